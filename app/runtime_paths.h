#pragma once
// Where the program finds its resources, the default book and the libraries shared by every book.
// Every function works its path out again on each call.
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"

#include <QString>
#include <QStringList>
#include <optional>

inline const QString APP_FOLDER_NAME = QStringLiteral("SolvaneNovel");
inline const QString CUSTOMER_DATA_FOLDER = QStringLiteral("CustomerData");
inline const QString CUSTOMER_RELEASE_MARKER = QStringLiteral("SolvaneNovel.customer-release");
// The data files the package's own data folder may supply to the packaged default book.
inline const QStringList DEFAULT_DATA_FILES = {BookPaths::CHARACTERS_FILE, BookPaths::NOVEL_FILE,
                                               BookPaths::WORLD_FILE, BookPaths::CUSTOM_CATEGORIES_FILE};

// Test seam: stands in for what the running process would report. Empty fields keep the real value.
struct RuntimeOverride {
    QString executable_dir;          // instead of QCoreApplication::applicationDirPath()
    QString source_root;             // instead of the checkout the program was built from
    std::optional<bool> packaged;    // force the run kind instead of detecting it
};
void set_runtime_override(std::optional<RuntimeOverride> runtime_override);

// The resource root: the installed resource folder (or the executable's folder when there is none)
// in a packaged run, the source checkout in a source run. Absolute.
QString bundled_root();
// A packaged run: the installed resource folder <executable dir>/../<package data dir> exists.
bool is_packaged_run();
// A packaged run whose executable's folder holds the customer-release marker as a regular file.
bool is_customer_release();
// The per-user folder (LOCALAPPDATA/SolvaneNovel, else ~/.SolvaneNovel; its CustomerData subfolder
// in a customer release). Absolute; not created.
QString writable_app_root();
// The default book: the source root in a source run (nothing created); in a packaged run the
// per-user folder, opened as below (its lock is released again on return: not for a process that
// has the default book open).
QString writable_project_root();
// The default book opened (see BookManager::open_book), with its novel read once for the window to
// show; in a packaged run the per-user folder, filled after the opening checks with any missing
// package data files and blank files.
OpenedBook open_default_book();
// The shared article database of style references; an older style_references.json beside it is
// copied to the new name once, when the database does not exist yet.
QString shared_style_library_path();
// The shared research library (nothing copied or created).
QString shared_research_library_path();
