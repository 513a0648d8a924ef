#include "app/books/book_opening_checks.h"

#include "app/books/book_files.h"
#include "app/books/book_manager.h"
#include "app/books/journal_file.h"
#include "app/books/operation_journal.h"
#include "app/books/restore_journal.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/json_store.h"
#include "app/common/json_text.h"
#include "app/common/time_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace book_opening {

namespace {

const QString CUT_SHORT = QStringLiteral("上次的完整新書還原在%1時被中斷（例如程式被強制結束或電腦斷電）");
const QString RESTORE_AGAIN = QStringLiteral("請到「資料安全／版本復原」頁再還原一次");

bool is_real_folder(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

QString named_backup(const RestoreJournal& journal) {
    return journal.backup_file.isEmpty() ? QStringLiteral("要還原的備份")
                                         : QStringLiteral("備份「") + journal.backup_file + QStringLiteral("」");
}

// A new folder in restore_rollbacks for data that a settlement sets aside.
QString new_failed_restore_folder(const BookPaths& book) {
    return book.restore_rollbacks_dir() + QLatin1Char('/') + RestoreJournal::new_failed_restore_folder_name(local_file_stamp());
}

// Moves a folder named by the journal, refusing (RuntimeError) when either end leads out of the book.
void move_inside_book(const BookPaths& book, const QString& source, const QString& target) {
    require_inside_book(source, book.root());
    require_inside_book(target, book.root());
    book_files::move_durably(source, target);
}

// Moves the staged copy of the archive into restore_rollbacks for inspection; its path, or empty
// when there was none or it could not be moved (the archive itself stays in book_backups). A
// staged copy that lies outside the book is left where it is.
QString keep_staged_copy(const BookPaths& book, const QString& staging) {
    const QString staged_data = BookPaths(staging).data_dir();
    if (!is_real_folder(staged_data)) return {};
    const QString kept = new_failed_restore_folder(book);
    try {
        move_inside_book(book, staged_data, kept);
    } catch (const RuntimeError&) {
        return {};
    }
    return kept;
}

OpeningNotice put_back_notice(const RestoreJournal& journal, const QString& kept) {
    QString text = CUT_SHORT.arg(QStringLiteral("替換資料")) + QStringLiteral("，") +
                   QStringLiteral("這本新書的資料夾 data 沒有完整換成備份的內容。\n\n"
                                  "系統已把還原前的資料放回這本新書，內容與開始還原前相同；") +
                   named_backup(journal) + QStringLiteral("的內容沒有套用。\n\n如仍要使用那份備份，") + RESTORE_AGAIN +
                   QStringLiteral("。");
    if (!kept.isEmpty()) text += QStringLiteral("\n\n中斷時暫存的備份內容保留在：") + kept;
    return {true, QStringLiteral("完整新書還原未完成"), text};
}

// The newest folder of former data in restore_rollbacks, else the folder itself, else a staging
// folder's data: where the author's data most likely lies when data/ is gone.
QString likely_former_data(const BookPaths& book, const QStringList& staging_folders) {
    const QDir rollbacks(book.restore_rollbacks_dir());
    const QStringList former = rollbacks.entryList({BookPaths::ROLLBACK_FOLDER_PREFIX + QLatin1Char('*')},
                                                   QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (!former.isEmpty()) return rollbacks.filePath(former.last());  // the time stamp sorts by name
    if (rollbacks.exists()) return rollbacks.path();
    return staging_folders.isEmpty() ? QString() : BookPaths(staging_folders.first()).data_dir();
}

ValueError damaged(const QString& former_data) {
    return ValueError(QStringLiteral("這本新書缺少資料夾 data，而隱藏資料夾裡還留有完整新書還原的資料夾，可能是還原被中斷了。"
                                     "為了不蓋掉作者的資料，系統沒有建立空白資料檔，也沒有開啟這本新書。\n\n"
                                     "還原前的資料可能在：") +
                      former_data +
                      QStringLiteral("\n請確認內容後，把它移回新書資料夾並命名為 data，再開啟這本新書。"));
}

QStringList staging_folders(const BookPaths& book) {
    QStringList folders;
    const QDir hidden(book.hidden_dir());
    for (const QString& name : hidden.entryList({BookPaths::RESTORE_STAGING_PREFIX + QLatin1Char('*')},
                                                QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name))
        if (RestoreJournal::is_staging_folder_name(name)) folders << hidden.filePath(name);
    return folders;
}

// The journal goes once the notice of what was done is kept for the window.
OpeningNotice settled(const BookPaths& book, const RestoreJournal& journal, const OpeningNotice& notice) {
    QString settles = BookPaths::RESTORE_JOURNAL_FILE + QLatin1Char(' ') + journal.rollback_folder;
    // A restore cut short while an operation's journal stands was a step of that operation (its
    // take-back, or the settlement of it at an earlier opening). The opening puts that operation
    // back next, and its notice takes this one's place: the author started no restore, and the
    // advice to restore again would put the data back without the operation's other files.
    try {
        if (const std::optional<OperationJournal> operation = OperationJournal::read(book)) settles = operation->settles_key();
    } catch (const RuntimeError&) {
        // The operation's settlement will say that its journal cannot be read: both are told.
    }
    const OpeningNotice told = keep_until_shown(book, settles, notice);
    RestoreJournal::remove(book);
    return told;
}

bool readable_book(const BookPaths& book) {
    try {
        BookManager::validate_book_root(book.root());
        return true;
    } catch (const ValueError&) {
        return false;
    }
}

}  // namespace

std::optional<OpeningNotice> merged(const std::optional<OpeningNotice>& first, const std::optional<OpeningNotice>& second) {
    if (!first) return second;
    if (!second) return first;
    return OpeningNotice{first->warning || second->warning, second->title, first->text + QStringLiteral("\n\n") + second->text,
                         first->kept && second->kept};
}

namespace {

constexpr int NOTICE_FORMAT_VERSION = 1;
constexpr qint64 MAX_NOTICE_BYTES = 1024 * 1024;

struct KeptNotice {
    QString settles;
    OpeningNotice notice;
};

// The kept notices; RuntimeError when the file cannot be read.
QList<KeptNotice> read_kept_notices(const BookPaths& book) {
    const QString name = QStringLiteral("開啟通知檔");
    const std::optional<ordered_json> payload =
        journal_file::read(book.opening_notice(), MAX_NOTICE_BYTES, NOTICE_FORMAT_VERSION, name);
    QList<KeptNotice> kept;
    if (!payload) return kept;
    const auto notices = payload->find("notices");
    if (notices == payload->end() || !notices->is_array()) throw RuntimeError(name + QStringLiteral("格式不正確"));
    for (const ordered_json& item : *notices) {
        const auto warning = item.is_object() ? item.find("warning") : item.end();
        if (!item.is_object() || warning == item.end() || !warning->is_boolean())
            throw RuntimeError(name + QStringLiteral("格式不正確"));
        kept.append({json_text_field(item, "settles"),
                     OpeningNotice{warning->get<bool>(), json_text_field(item, "title"), json_text_field(item, "text"), true}});
    }
    return kept;
}

}  // namespace

OpeningNotice keep_until_shown(const BookPaths& book, const QString& settles, OpeningNotice notice) {
    QList<KeptNotice> kept;
    try {
        kept = read_kept_notices(book);
    } catch (const RuntimeError&) {
        // A file that cannot be read tells nobody anything: it is written anew.
    }
    const auto same = std::find_if(kept.begin(), kept.end(), [&](const KeptNotice& k) { return k.settles == settles; });
    if (same != kept.end()) same->notice = notice;
    else kept.append({settles, notice});
    ordered_json notices = ordered_json::array();
    for (const KeptNotice& k : kept) {
        ordered_json item = ordered_json::object();
        item["settles"] = to_std(k.settles);
        item["warning"] = k.notice.warning;
        item["title"] = to_std(k.notice.title);
        item["text"] = to_std(k.notice.text);
        notices.push_back(std::move(item));
    }
    ordered_json payload = ordered_json::object();
    payload["format_version"] = NOTICE_FORMAT_VERSION;
    payload["notices"] = std::move(notices);
    JsonWriteOptions options;
    options.file.create_parent = false;
    try {
        write_json_file(book.opening_notice(), payload, options);
        notice.kept = true;
    } catch (const std::exception&) {
        notice.kept = false;
    }
    return notice;
}

std::optional<OpeningNotice> unshown_notice(const BookPaths& book) {
    std::optional<OpeningNotice> told;
    try {
        for (const KeptNotice& k : read_kept_notices(book)) told = merged(told, k.notice);
    } catch (const RuntimeError&) {
        return std::nullopt;
    }
    return told;
}

void notice_shown(const BookPaths& book) {
    if (hidden_folder_elsewhere(book)) return;
    if (QFile::remove(book.opening_notice())) sync_folder(book.hidden_dir());
}

std::optional<OpeningNotice> hidden_folder_elsewhere(const BookPaths& book) {
    if (!book_files::exists_at(book.hidden_dir()) || path_is_inside(book.hidden_dir(), book.root())) return std::nullopt;
    return OpeningNotice{true, QStringLiteral("隱藏資料夾指向新書之外"),
                         QStringLiteral("這本新書的隱藏資料夾 .solvane 經由符號連結指向新書資料夾之外：") +
                             resolved_path(book.hidden_dir()) +
                             QStringLiteral("\n\n那裡可能是另一本新書的資料。為了不動到不屬於這本新書的檔案，這次開啟沒有處理那裡的"
                                            "還原紀錄或操作紀錄，也沒有清除或刪除那裡的任何檔案；如果這本新書有上次中斷的操作，"
                                            "這次也沒有放回。\n\n請關閉這本新書，把 .solvane 換成這本新書自己的資料夾（不是連結）後再開啟。")};
}

std::optional<OpeningNotice> settle_interrupted_restore(const BookPaths& book) {
    const QString data = book.data_dir();
    const bool has_data = book_files::exists_at(data);
    std::optional<RestoreJournal> journal;
    try {
        journal = RestoreJournal::read(book);
    } catch (const RuntimeError&) {
        // A journal that cannot be used says nothing about the folders: it is judged as absent,
        // and once data/ stands it has no restore left to settle.
        if (has_data) RestoreJournal::remove(book);
    }

    if (!journal) {
        if (has_data) return std::nullopt;
        const QStringList staging = staging_folders(book);
        if (QFileInfo(book.restore_rollbacks_dir()).isDir() || !staging.isEmpty())
            throw damaged(likely_former_data(book, staging));
        return std::nullopt;
    }

    const QString rollback = book.restore_rollbacks_dir() + QLatin1Char('/') + journal->rollback_folder;
    const QString staging = book.hidden_dir() + QLatin1Char('/') + journal->staging_folder;
    try {
        if (!has_data) {
            // Cut short between setting the former data aside and moving the restored copy in.
            if (!is_real_folder(rollback)) throw damaged(likely_former_data(book, staging_folders(book)));
            move_inside_book(book, rollback, data);
            const QString kept = keep_staged_copy(book, staging);
            return settled(book, *journal, put_back_notice(*journal, kept));
        }
        if (is_real_folder(rollback)) {
            if (!readable_book(book)) {
                const QString kept = new_failed_restore_folder(book);
                require_inside_book(rollback, book.root());  // before data/ moves: both moves or none
                move_inside_book(book, data, kept);
                move_inside_book(book, rollback, data);
                return settled(book, *journal, put_back_notice(*journal, kept));
            }
            return settled(book, *journal,
                           {false, QStringLiteral("完整新書還原已完成"),
                            CUT_SHORT.arg(QStringLiteral("收尾")) + QStringLiteral("，但") + named_backup(*journal) +
                                QStringLiteral("的內容已經完整放入這本新書，還原已經完成。\n\n還原前的資料保留在：") + rollback});
        }
        return settled(book, *journal,
                       {false, QStringLiteral("完整新書還原沒有進行"),
                        CUT_SHORT.arg(QStringLiteral("替換資料前")) +
                            QStringLiteral("，這本新書的資料沒有變更，仍是還原前的內容。\n\n如仍要還原") + named_backup(*journal) +
                            QStringLiteral("，") + RESTORE_AGAIN + QStringLiteral("。")});
    } catch (const RuntimeError& error) {
        throw RuntimeError(QStringLiteral("無法完成上次中斷的完整新書還原：") + error.message());
    }
}

int remove_leftovers(const BookPaths& book) {
    // The random part of every temporary name: eight lower-case hex digits, then ".tmp".
    const QString random = QStringLiteral("[0-9a-f]{8}\\.tmp$");
    const auto prefixed = [&](const QString& prefix) {
        return QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix) + random);
    };
    // The store routine's own name: "." + the target's file name + "." + random + ".tmp".
    const QRegularExpression store(QStringLiteral("^\\..+\\.json\\.") + random);
    const QRegularExpression exported(QStringLiteral("^\\..+\\.(txt|md|json|docx)\\.") + random);
    // A segment of the AI context cache: "." + the segment's name + "-cache." + random + ".tmp".
    const QRegularExpression segment(QStringLiteral("^\\.[a-z_]+-cache\\.") + random);
    // A store being put back from a snapshot: "." + the store's file name + "." + 8 hex + ".restore".
    const QRegularExpression snapshot_restore(QStringLiteral("^\\..+\\.json\\.[0-9a-f]{8}\\.restore$"));
    const QList<QRegularExpression> data_names = {store, snapshot_restore, prefixed(BookPaths::NOVEL_RESTORE_TEMP_PREFIX),
                                                  prefixed(BookPaths::AI_QUALITY_HISTORY_FILE + QLatin1Char('.'))};
    // A snapshot being written (by write_file_atomically, under the store routine's name):
    // "." + "<prefix><local file stamp>_<8 hex>.zip" + "." + random + ".tmp".
    const auto snapshot_temporary = [&](const QString& prefix) {
        return QRegularExpression(QStringLiteral("^\\.") + QRegularExpression::escape(prefix) +
                                  QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}_[0-9a-f]{8}\\.zip\\.") + random);
    };
    struct Rule {
        QString folder;
        QList<QRegularExpression> names;
    };
    QList<Rule> rules = {
        {book.data_dir(), data_names},
        {book.hidden_dir(), {store}},
        {book.recovery_dir(), {prefixed(BookPaths::RECOVERY_TEMP_PREFIX)}},
        {book.book_backups_dir(), {prefixed(BookPaths::BACKUP_TEMP_PREFIX)}},
        {book.novel_history_dir(), {store}},
        {book.linked_updates_dir(), {store}},
        {book.cache_dir(), {store, prefixed(QStringLiteral(".fast-cache."))}},
        {book.segment_cache_dir(), {segment}},
        {book.manuscript_classification_cache_dir(), {store}},
        {book.exports_dir(), {exported}},
        {book.analysis_import_history_dir(),
         {snapshot_temporary(BookPaths::ANALYSIS_IMPORT_SNAPSHOT_PREFIX),
          snapshot_temporary(BookPaths::STORES_FOUND_SNAPSHOT_PREFIX)}},
    };
    // A restore moves a whole data/ into restore_rollbacks, a killed write's temporary file with it.
    const QDir rollbacks(book.restore_rollbacks_dir());
    for (const QString& name : rollbacks.entryList(QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot))
        rules.append({rollbacks.filePath(name), data_names});
    // A folder that leads out of the book (a symbolic link, or one on its path) is not the
    // program's: nothing is removed there.
    const auto ours_to_clean = [&](const QString& folder) {
        return QFileInfo(folder).isDir() && path_is_inside(folder, book.root());
    };
    int removed = 0;
    for (const auto& rule : rules) {
        const QDir folder(rule.folder);
        if (!ours_to_clean(rule.folder)) continue;
        for (const QString& name : folder.entryList({QStringLiteral("*.tmp"), QStringLiteral("*.restore")},
                                                    QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
            const bool ours = std::any_of(rule.names.begin(), rule.names.end(),
                                          [&](const QRegularExpression& pattern) { return pattern.match(name).hasMatch(); });
            if (ours && QFile::remove(folder.filePath(name))) ++removed;
        }
    }
    if (!ours_to_clean(book.hidden_dir())) return removed;
    for (const QString& staging : staging_folders(book))
        if (QDir(staging).removeRecursively()) ++removed;
    // The copies an operation keeps are its journal's: without the journal (killed before writing
    // it, or settled) they are left over. The journal itself is never a leftover.
    if (!book_files::exists_at(book.operation_journal())) {
        const QDir hidden(book.hidden_dir());
        for (const QString& name : hidden.entryList({BookPaths::OPERATION_KEPT_FILE_PREFIX + QLatin1Char('*')},
                                                    QDir::Files | QDir::Hidden | QDir::NoSymLinks))
            if (OperationJournal::is_kept_file_name(name) && QFile::remove(hidden.filePath(name))) ++removed;
    }
    return removed;
}

}  // namespace book_opening
