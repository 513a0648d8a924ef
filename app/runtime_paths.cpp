#include "app/runtime_paths.h"

#include "app/books/book_files.h"
#include "app/books/book_manager.h"
#include "app/data_safety/operation_settlement.h"
#include "app/common/file_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

std::optional<RuntimeOverride>& runtime_override() {
    static std::optional<RuntimeOverride> value;
    return value;
}

QString executable_dir() {
    const auto& forced = runtime_override();
    if (forced && !forced->executable_dir.isEmpty()) return QDir(forced->executable_dir).absolutePath();
    return QCoreApplication::applicationDirPath();
}

QString source_root() {
    const auto& forced = runtime_override();
    if (forced && !forced->source_root.isEmpty()) return resolved_path(forced->source_root);
    return resolved_path(QStringLiteral(SOLVANE_SOURCE_ROOT));
}

// Where `cmake --install` puts the resources relative to the binary in <prefix>/bin.
QString installed_resource_dir() {
    const QString relative = QStringLiteral(SOLVANE_PACKAGE_DATA_DIR);
    if (QDir::isAbsolutePath(relative)) return QDir::cleanPath(relative);
    return QDir::cleanPath(executable_dir() + QStringLiteral("/../") + relative);
}

// In the default book: the per-user folder of a packaged run, the checkout of a source run.
QString references_folder() {
    return is_packaged_run() ? BookPaths(writable_app_root()).references_dir()
                             : BookPaths(bundled_root()).hidden_references_dir();
}

}  // namespace

void set_runtime_override(std::optional<RuntimeOverride> value) { runtime_override() = std::move(value); }

bool is_packaged_run() {
    const auto& forced = runtime_override();
    if (forced && forced->packaged) return *forced->packaged;
    return QFileInfo(installed_resource_dir()).isDir();
}

QString bundled_root() {
    if (!is_packaged_run()) return source_root();
    const QString resources = installed_resource_dir();
    return resolved_path(QFileInfo(resources).isDir() ? resources : executable_dir());
}

bool is_customer_release() {
    return is_packaged_run() && QFileInfo(QDir(executable_dir()).filePath(CUSTOMER_RELEASE_MARKER)).isFile();
}

QString writable_app_root() {
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    const QString base = local.isEmpty()
                             ? QDir(QDir::homePath()).filePath(QStringLiteral(".") + APP_FOLDER_NAME)
                             : QDir(local).filePath(APP_FOLDER_NAME);
    const QString root = QDir(base).absolutePath();
    return is_customer_release() ? QDir(root).filePath(CUSTOMER_DATA_FOLDER) : root;
}

namespace {

// Fills the packaged default book with any missing package data files, then blank files.
void fill_default_book(const QString& root) {
    const BookPaths book(root);
    book_files::make_folders(book.data_dir());
    if (!is_customer_release()) {
        // The package's own data folder has a book's layout.
        const BookPaths package(bundled_root());
        for (const QString& name : DEFAULT_DATA_FILES) {
            const QString source = package.data_file(name);
            const QString target = book.data_file(name);
            if (!book_files::exists_at(target) && QFileInfo(source).isFile()) {
                book_files::copy_new_file(source, target);
            }
        }
    }
    BookManager::write_missing_blank_files(root, QStringLiteral("未命名新書"));
}

}  // namespace

OpenedBook open_default_book() {
    // A source run's book is the checkout itself, opened as it is.
    if (!is_packaged_run())
        return BookManager::open_book(bundled_root(),
                                      BookOpening{.settle_operation = book_opening::settle_interrupted_operation});
    const QString root = writable_app_root();
    book_files::make_folders(root);
    // The opening checks run first: no file is written into a book whose restore was cut short.
    return BookManager::open_book(root, BookOpening{.held_lock = nullptr,
                                                    .fill_missing = fill_default_book,
                                                    .settle_operation = book_opening::settle_interrupted_operation});
}

QString writable_project_root() {
    // A source run's book is the checkout itself, opened (and so validated) by the window.
    if (!is_packaged_run()) return bundled_root();
    return open_default_book().root.path();
}

QString shared_style_library_path() {
    const QDir folder(references_folder());
    const QString database = folder.filePath(BookPaths::STYLE_LIBRARY_FILE);
    const QString older = folder.filePath(BookPaths::OLDER_STYLE_LIBRARY_FILE);
    if (!book_files::exists_at(database) && QFileInfo(older).isFile()) {
        book_files::make_folders(folder.path());
        book_files::copy_new_file(older, database);
    }
    return database;
}

QString shared_research_library_path() {
    return QDir(references_folder()).filePath(BookPaths::RESEARCH_LIBRARY_FILE);
}
