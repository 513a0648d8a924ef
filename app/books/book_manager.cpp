#include "app/books/book_manager.h"

#include "app/books/book_files.h"
#include "app/books/book_lock.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/json_store.h"
#include "app/common/text.h"

#include <QDir>
#include <QFileInfo>


const QStringList BookManager::REQUIRED_FILES = {BookPaths::CHARACTERS_FILE, BookPaths::NOVEL_FILE,
                                                 BookPaths::WORLD_FILE};

namespace {

const QString DEFAULT_TITLE = QStringLiteral("未命名新書");
constexpr qsizetype MAX_NAME_LENGTH = 80;

ordered_json blank_canvas() { return ordered_json{{"width", 1600}, {"height", 1000}}; }

// The stem before the first point, compared upper-cased against the names Windows reserves.
bool is_reserved_windows_name(const QString& name) {
    const QString stem = name.section(QLatin1Char('.'), 0, 0).toUpper();
    static const QStringList FIXED = {QStringLiteral("CON"), QStringLiteral("PRN"),
                                       QStringLiteral("AUX"), QStringLiteral("NUL")};
    if (FIXED.contains(stem)) return true;
    if (stem.size() != 4) return false;
    const bool device = stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"));
    return device && stem[3] >= QLatin1Char('1') && stem[3] <= QLatin1Char('9');
}

}  // namespace

QList<QPair<QString, ordered_json>> BookManager::initial_data(const QString& book_name) {
    QString title = text::trimmed(book_name);
    if (title.isEmpty()) title = DEFAULT_TITLE;
    const auto versioned = [](std::initializer_list<std::pair<const char*, ordered_json>> members) {
        ordered_json object = ordered_json::object();
        object["format_version"] = 1;
        for (const auto& [key, value] : members) object[key] = value;
        return object;
    };
    const ordered_json empty_list = ordered_json::array();
    const ordered_json empty_object = ordered_json::object();
    return {
        {BookPaths::CHARACTERS_FILE, empty_list},
        {BookPaths::NOVEL_FILE, versioned({{"novel_title", to_std(title)}, {"chapters", empty_list}})},
        {BookPaths::WORLD_FILE, versioned({{"entries", empty_list}})},
        {BookPaths::CUSTOM_CATEGORIES_FILE, versioned({{"categories", empty_list}})},
        {BookPaths::MAP_FILE, versioned({{"canvas", blank_canvas()}, {"entries", empty_list}})},
        {BookPaths::CHARACTER_RELATIONS_FILE,
         versioned({{"canvas", blank_canvas()}, {"nodes", empty_list}, {"relations", empty_list}})},
        {BookPaths::ENTITY_LINKS_FILE, versioned({{"links", empty_list}})},
        {BookPaths::GROWTH_HISTORY_FILE, versioned({{"events", empty_list}, {"errors", empty_list}})},
        {BookPaths::STORY_EVENTS_FILE, versioned({{"events", empty_list}})},
        {BookPaths::STORY_DESIGN_FILE,
         versioned({{"blueprint", empty_object}, {"style", empty_object}, {"beats", empty_list},
                    {"foreshadows", empty_list}})},
        {BookPaths::RECOGNITION_TEMPLATES_FILE, versioned({{"templates", empty_list}})},
    };
}

QString BookManager::ensure_blank_book_root(const QString& book_root, const QString& book_name) {
    return validate_book_root(write_missing_blank_files(book_root, book_name));
}

QString BookManager::write_missing_blank_files(const QString& book_root, const QString& book_name) {
    const QString root = resolved_path(book_root);
    const BookPaths paths(root);
    book_files::make_folders(paths.data_dir());
    for (const auto& [file_name, payload] : initial_data(book_name)) {
        const QString path = paths.data_file(file_name);
        if (book_files::exists_at(path)) continue;
        QByteArray bytes = dump_json_bytes(payload, JsonTextOptions::store());
        bytes.append('\n');
        book_files::write_new_file(path, bytes);
    }
    return root;
}

QString BookManager::create_book(const QString& parent_directory, const QString& book_name) {
    if (const auto message = validate_book_name(book_name)) throw ValueError(*message);
    const QString parent = resolved_path(parent_directory);
    if (!QFileInfo(parent).isDir()) throw ValueError(QStringLiteral("選擇的上層資料夾不存在。"));
    const QString name = text::trimmed(book_name);
    const QString folder = QDir(parent).filePath(name);
    if (book_files::exists_at(folder)) throw ValueError(QStringLiteral("同名的新書資料夾已經存在。"));

    book_files::make_folder(folder);
    try {
        return ensure_blank_book_root(folder, name);
    } catch (...) {
        // Remove only the folder made here: still a real folder (not a link elsewhere) directly
        // in the parent. Links inside it are removed, never followed.
        const QString resolved = resolved_path(folder);
        if (QFileInfo(folder).isDir() && resolved == folder && QFileInfo(resolved).absolutePath() == parent) {
            QDir(resolved).removeRecursively();
        }
        throw;
    }
}

namespace {

// The resolved folder when it holds every required data file; ValueError otherwise.
QString root_with_required_files(const QString& book_root) {
    const QString root = resolved_path(book_root);
    if (!QFileInfo(root).isDir()) throw ValueError(QStringLiteral("選擇的新書資料夾不存在。"));
    const BookPaths paths(root);
    QStringList missing;
    for (const QString& name : BookManager::REQUIRED_FILES) {
        if (!QFileInfo(paths.data_file(name)).isFile()) missing << name;
    }
    if (!missing.isEmpty()) {
        throw ValueError(QStringLiteral("這不是有效的 Solvane 新書資料夾，缺少：") + missing.join(QStringLiteral("、")));
    }
    return root;
}

// Checks that each required data file parses, in order; ValueError naming the first that does not.
void parse_required_files(const QString& root) {
    const BookPaths paths(root);
    for (const QString& name : BookManager::REQUIRED_FILES) {
        try {
            // Validity alone needs no document tree, which keeps a large manuscript cheap to check;
            // whatever the quick check refuses is parsed for the parser's own message.
            const QByteArray bytes = read_file_bytes(paths.data_file(name));
            if (bytes.startsWith("\xEF\xBB\xBF") || !nlohmann::json::accept(bytes.cbegin(), bytes.cend())) parse_json(bytes);
            else check_json_depth(bytes);
        } catch (const std::exception& error) {
            throw ValueError(QStringLiteral("資料檔無法讀取：") + name + QStringLiteral("（") +
                             error_message(error) + QStringLiteral("）"));
        }
    }
}

}  // namespace

QString BookManager::validate_book_root(const QString& book_root) { return validated_book_root(book_root).path(); }

QString BookManager::book_root_with_required_files(const QString& book_root) {
    return root_with_required_files(book_root);
}

ValidatedBookRoot BookManager::validated_book_root(const QString& book_root) {
    const QString root = root_with_required_files(book_root);
    parse_required_files(root);
    return ValidatedBookRoot(root);
}

namespace {

// The book's novel as the chapter editor reads it, once; a novel.json that cannot be read gives
// its store's message instead (the same that the editor's later reloads give).
struct ReadNovel {
    NovelDocument novel;
    FileVersion version;  // of the bytes read
    QString error;
};

ReadNovel read_opened_novel(const QString& root) {
    ReadNovel read;
    try {
        read.novel = NovelRepository(BookPaths(root).novel()).load(&read.version);
    } catch (const RuntimeError& error) {
        read.error = error.message();
    }
    return read;
}

template <typename Error>
[[noreturn]] void rethrow_with_notice(const Error& error, const std::optional<OpeningNotice>& notice) {
    if (!notice) throw;  // called from the handler: the error as it was
    throw Error(error.message() + QStringLiteral("\n\n") + notice->text);
}

}  // namespace

OpenedBook BookManager::open_book(const QString& book_root, const BookOpening& how) {
    const QString root = resolved_path(book_root);
    if (!QFileInfo(root).isDir()) throw ValueError(QStringLiteral("選擇的新書資料夾不存在。"));
    const BookPaths paths(root);
    // The lock lives in the hidden folder: a folder that has none and is no book is refused
    // before anything is written into it.
    if (!how.fill_missing && !QFileInfo(paths.hidden_dir()).isDir()) root_with_required_files(root);

    // Under the lock no other window writes the book, so what the checks find is left over. The
    // caller's own book opened again is the exception: a temporary file there may be a write of
    // this very process still under way, and its leftovers went at the first opening.
    const bool reopened = how.held_lock && how.held_lock->book_root() == root;
    std::shared_ptr<BookLock> lock = reopened ? how.held_lock : BookLock::acquire(root);
    // A hidden folder that leads out of the book holds what is not this book's (another book's
    // journals, notices and temporary files): nothing there is settled, cleaned or removed.
    std::optional<OpeningNotice> notice = book_opening::hidden_folder_elsewhere(paths);
    if (!notice) {
        std::optional<OpeningNotice> settled[2] = {book_opening::settle_interrupted_restore(paths), std::nullopt};
        // The caller's own book opened again may hold the journal of an operation of this very
        // process still under way: only a first opening settles one.
        if (!reopened && book_files::exists_at(paths.operation_journal())) {
            if (!how.settle_operation)
                throw ValueError(QStringLiteral("這本新書有上次中斷、尚未復原的操作（") + paths.operation_journal() +
                                 QStringLiteral("），請用 Solvane Novel 的主視窗開啟它，以便先放回操作前的狀態。"));
            settled[1] = how.settle_operation(paths);
        }
        if (!reopened) book_opening::remove_leftovers(paths);
        // What was settled, this time or at an opening whose window never showed it, is kept until
        // the window has; what was not settled is found again at the next opening.
        notice = book_opening::unshown_notice(paths);
        for (const std::optional<OpeningNotice>& told : settled)
            if (told && !told->kept) notice = book_opening::merged(notice, told);
    }
    try {
        if (how.fill_missing) how.fill_missing(root);
        root_with_required_files(root);
        ReadNovel read = read_opened_novel(root);
        return OpenedBook{ValidatedBookRoot(root), std::move(read.novel), std::move(read.version), std::move(read.error),
                          std::move(lock), notice};
    } catch (const ValueError& error) {
        rethrow_with_notice(error, notice);
    } catch (const RuntimeError& error) {
        rethrow_with_notice(error, notice);
    }
}

std::optional<QString> BookManager::validate_book_name(const QString& name) {
    const QString cleaned = text::trimmed(name);
    if (cleaned.isEmpty()) return QStringLiteral("新書名稱不可為空。");
    if (text::length(cleaned) > MAX_NAME_LENGTH) return QStringLiteral("新書名稱不可超過 80 個字元。");
    if (cleaned.endsWith(QLatin1Char(' ')) || cleaned.endsWith(QLatin1Char('.'))) {
        return QStringLiteral("新書名稱不可用空白或句點結尾。");
    }
    static const QString FORBIDDEN = QStringLiteral("<>:\"/\\|?*");
    for (const QChar c : cleaned) {
        if (FORBIDDEN.contains(c)) return QStringLiteral("新書名稱包含 Windows 不允許的字元。");
    }
    if (is_reserved_windows_name(cleaned)) return QStringLiteral("這是 Windows 保留名稱，請使用其他名稱。");
    return std::nullopt;
}
