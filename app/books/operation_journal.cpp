/*
 * Keeps the journal of a multi-store operation in the hidden folder: the operation's name, what
 * puts its data back (a backup's file name in the book's backups folder, or a snapshot zip inside
 * the hidden folder with the data stores it holds), numbered copies of the hidden-folder files the
 * operation may change, and its start time. begin or begin_with_snapshot first refuses while
 * another journal stands, then writes the copies and the journal; finish removes the journal and
 * then every copy. read checks a journal's every field before any of it is used, and
 * put_back_kept_files and mark_data_restored serve putting an interrupted operation back.
 */
#include "app/books/operation_journal.h"

#include "app/books/book_files.h"
#include "app/books/journal_file.h"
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

namespace {

// read refuses a larger journal through journal_file::read, whose message says the journal is too
// large.
constexpr qint64 MAX_JOURNAL_BYTES = 64 * 1024;
// read refuses more kept-file entries than this, and finish removes the copies numbered 1 up to
// this.
constexpr int MAX_KEPT_FILES = 8;
// A snapshot journal must name between 1 and this many stores.
constexpr size_t MAX_SNAPSHOT_STORES = 32;

// A path relative to the hidden folder made of plain names only.
bool is_relative_inside(const QString& path) {
    // "snapshots/a.zip" gives two plain parts and passes; "../a.zip" fails on "..", and "a//b" or
    // a trailing slash fails on an empty part.
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::all_of(parts.begin(), parts.end(), journal_file::is_plain_name);
}

// A store's file name in data/: a plain name of a JSON file.
bool is_store_name(const QString& name) {
    // The suffix is compared case-sensitively, so "notes.JSON" is refused.
    return journal_file::is_plain_name(name) && name.endsWith(QStringLiteral(".json"));
}

QString hidden_path(const BookPaths& book, const QString& relative) { return book.hidden_dir() + QLatin1Char('/') + relative; }

void remove_file(const QString& path) {
    QFile file(path);
    // A missing file is no error; only a removal that fails throws, with Qt's error text and the
    // path.
    if (file.exists() && !file.remove()) throw RuntimeError(file.errorString() + QStringLiteral("：") + path);
}

}  // namespace

QString OperationJournal::backup_path(const BookPaths& book) const {
    return book.book_backups_dir() + QLatin1Char('/') + backup_file;
}

// The journal's file name, the snapshot's or backup's file name and the start time, joined by
// spaces; two journals over the same backup differ by start time.
QString OperationJournal::settles_key() const {
    return BookPaths::OPERATION_JOURNAL_FILE + QLatin1Char(' ') +
           (restores_snapshot() ? QFileInfo(snapshot_file).fileName() : backup_file) + QLatin1Char(' ') + started_at;
}

QString OperationJournal::snapshot_path(const BookPaths& book) const { return hidden_path(book, snapshot_file); }

bool OperationJournal::is_kept_file_name(const QString& name) {
    // The prefix is escaped so any dot in it matches only itself, and the number has no leading
    // zero: prefix + "1.json" and prefix + "12.json" match, prefix + "0.json" and prefix +
    // "01.json" do not.
    static const QRegularExpression pattern(QStringLiteral("^") +
                                            QRegularExpression::escape(BookPaths::OPERATION_KEPT_FILE_PREFIX) +
                                            QStringLiteral("[1-9][0-9]*\\.json$"));
    return pattern.match(name).hasMatch();
}

std::optional<QString> OperationJournal::standing_operation(const BookPaths& book) {
    const QString path = book.operation_journal();
    if (!book_files::exists_at(path)) return std::nullopt;
    // A link is never followed: it may lead anywhere, and its name is all that is needed here.
    if (!QFileInfo(path).isSymLink()) {
        // A journal that fails its checks still stands; only its operation name is lost and the
        // generic wording below is given.
        try {
            if (const std::optional<OperationJournal> journal = read(book))
                return QStringLiteral("上次的「") + journal->operation + QStringLiteral("」");
        } catch (const std::exception&) {
        }
    }
    return QStringLiteral("上次的一項操作");
}

// Returns quietly when no journal stands; otherwise nothing is written and the message names both
// this operation and the standing one.
void OperationJournal::refuse_if_standing(const BookPaths& book, const QString& operation) {
    const std::optional<QString> standing = standing_operation(book);
    if (!standing) return;
    throw StandingJournalError(
        QStringLiteral("「") + operation + QStringLiteral("」沒有進行，資料沒有變更：") + *standing +
        QStringLiteral("在寫入途中被中斷，還沒有放回操作之前的狀態（操作紀錄檔：") + book.operation_journal() +
        QStringLiteral("）。在它結束之前，其他會寫入多份資料的操作都不會進行，以免它再也無法復原。\n\n"
                       "請關閉程式（或先切換到另一本新書）後再重新開啟這本新書，開啟時系統會再試一次把它放回操作之前的狀態。"
                       "如果開啟時仍無法復原（例如操作前的備份已不存在），請到「資料安全／版本復原」頁還原一份完整新書備份，"
                       "還原後這項中斷的操作就此結束。"));
}

void OperationJournal::begin(const BookPaths& book, const QString& operation, const QString& backup_path,
                             const QStringList& outside_files) {
    // Backup mode: no snapshot and no stores.
    begin_journal(book, operation, Before{backup_path, QString(), {}}, outside_files);
}

void OperationJournal::begin_with_snapshot(const BookPaths& book, const QString& operation, const QString& snapshot_path,
                                           const QStringList& stores) {
    // Snapshot mode keeps no outside files.
    begin_journal(book, operation, Before{QString(), snapshot_path, stores}, {});
}

void OperationJournal::begin_journal(const BookPaths& book, const QString& operation, const Before& before,
                                     const QStringList& outside_files) {
    // Before anything is written: the kept copies below would replace the standing journal's.
    refuse_if_standing(book, operation);
    try {
        // Any failure while writing copies or journal is rethrown with the operation's name and
        // the statement that data was not changed.
        write_journal(book, operation, before, outside_files);
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("無法寫入操作紀錄檔，「") + operation + QStringLiteral("」沒有進行，資料沒有變更：") +
                           error_message(error));
    }
}

void OperationJournal::write_journal(const BookPaths& book, const QString& operation, const Before& before,
                                     const QStringList& outside_files) {
    // Made absolute so that the relative paths below are taken against the same form the absolute
    // paths have.
    const QString hidden = QFileInfo(book.hidden_dir()).absoluteFilePath();
    // A path inside the hidden folder, relative to it, made of plain names only.
    const auto inside_hidden = [&](const QString& path) {
        const QString absolute = QFileInfo(path).absoluteFilePath();
        const QString relative = QDir(hidden).relativeFilePath(absolute);
        // Both tests are needed: the relative form also refuses "..", "." and empty parts.
        if (!path_is_inside(absolute, hidden) || !is_relative_inside(relative))
            throw RuntimeError(QStringLiteral("操作紀錄只能記載隱藏資料夾裡的檔案：") + path);
        return relative;
    };
    OperationJournal journal;
    journal.operation = operation;
    // The i-th outside file gets copy number i + 1; put_back_kept_files relies on this same order.
    for (int i = 0; i < outside_files.size(); ++i) {
        const QString absolute = QFileInfo(outside_files[i]).absoluteFilePath();
        const QString relative = inside_hidden(outside_files[i]);
        const QString copy = book.operation_kept_file(i + 1);
        // A file absent now is recorded with existed false and any copy left under its number is
        // removed.
        const bool existed = QFileInfo(absolute).isFile();
        if (existed) {
            AtomicWriteOptions options;
            // The copy's folder must already exist; the write fails rather than make folders.
            options.create_parent = false;
            write_file_atomically(copy, read_file_bytes(absolute), options);
        } else {
            remove_file(copy);
        }
        journal.kept_files.append({relative, existed});
    }
    // Only the backup's file name is kept; backup_path later joins it onto the book's backups
    // folder.
    if (before.snapshot_path.isEmpty()) {
        journal.backup_file = QFileInfo(before.backup_path).fileName();
    } else {
        journal.snapshot_file = inside_hidden(before.snapshot_path);
        // Each store must be a plain name ending in ".json", else the journal is not written.
        for (const QString& store : before.snapshot_stores)
            if (!is_store_name(store)) throw RuntimeError(QStringLiteral("操作紀錄只能記載資料夾裡的資料檔：") + store);
        journal.snapshot_stores = before.snapshot_stores;
    }
    journal.started_at = utc_now_iso();
    // The journal is written only after every copy, so a journal on disk has its copies already in
    // place.
    journal.write(book);
}

void OperationJournal::write(const BookPaths& book) const {
    ordered_json kept = ordered_json::array();
    for (const KeptFile& file : kept_files) {
        ordered_json entry = ordered_json::object();
        entry["path"] = to_std(file.path);
        entry["existed"] = file.existed;
        kept.push_back(std::move(entry));
    }
    ordered_json payload = ordered_json::object();
    payload["format_version"] = FORMAT_VERSION;
    payload["operation"] = to_std(operation);
    // The journal holds either the backup's name or the snapshot and its stores, as
    // restores_snapshot decides.
    if (!restores_snapshot()) {
        payload["backup_file"] = to_std(backup_file);
    } else {
        payload["snapshot_file"] = to_std(snapshot_file);
        ordered_json stores = ordered_json::array();
        for (const QString& store : snapshot_stores) stores.push_back(to_std(store));
        payload["snapshot_stores"] = std::move(stores);
    }
    payload["kept_files"] = std::move(kept);
    payload["started_at"] = to_std(started_at);
    // Written only when true; read takes the field's absence as false.
    if (data_restored) {
        payload["data_restored"] = true;
        payload["interrupted_data"] = to_std(interrupted_data);
    }
    JsonWriteOptions options;
    options.file.create_parent = false;
    write_json_file(book.operation_journal(), payload, options);
}

void OperationJournal::mark_data_restored(const BookPaths& book, const QString& interrupted) {
    // The marked copy is written first and this object changes only after that write succeeded, so
    // a failure leaves object and file alike.
    OperationJournal marked = *this;
    marked.data_restored = true;
    marked.interrupted_data = interrupted;
    marked.write(book);
    *this = marked;
}

void OperationJournal::finish(const BookPaths& book, const QString& operation) {
    QFile journal(book.operation_journal());
    // The journal goes before the copies, so if it cannot be removed the copies are still there
    // for putting the operation back.
    if (journal.exists() && !journal.remove())
        throw RuntimeError(QStringLiteral("「") + operation + QStringLiteral("」已完成，但操作紀錄檔無法移除（") +
                           journal.errorString() + QStringLiteral("）：") + book.operation_journal() +
                           QStringLiteral("\n下次開啟這本新書時，系統會把它放回「") + operation +
                           QStringLiteral("」之前的備份；如要保留這次的結果，請先移除這個檔案。"));
    // sync_folder runs on the hidden folder before any copy is deleted.
    sync_folder(book.hidden_dir());
    // Every number up to the limit is removed whatever the journal held; failures here are
    // ignored.
    for (int number = 1; number <= MAX_KEPT_FILES; ++number) QFile::remove(book.operation_kept_file(number));
}

std::optional<OperationJournal> OperationJournal::read(const BookPaths& book) {
    const std::optional<ordered_json> payload =
        journal_file::read(book.operation_journal(), MAX_JOURNAL_BYTES, FORMAT_VERSION, QStringLiteral("操作紀錄檔"));
    if (!payload) return std::nullopt;
    OperationJournal journal;
    journal.operation = json_text_field(*payload, "operation");
    journal.backup_file = json_text_field(*payload, "backup_file");
    journal.started_at = json_text_field(*payload, "started_at");
    journal.snapshot_file = json_text_field(*payload, "snapshot_file");
    const auto restored = payload->find("data_restored");
    // Only a JSON boolean true counts; a string "true" reads as false.
    journal.data_restored = restored != payload->end() && restored->is_boolean() && restored->get<bool>();
    journal.interrupted_data = json_text_field(*payload, "interrupted_data");
    if (journal.operation.isEmpty()) throw RuntimeError(QStringLiteral("操作紀錄檔沒有記載操作名稱"));
    // The snapshot must sit in a sub-folder: "snapshots/a.zip" passes, a bare "a.zip" beside the
    // control files is refused, and so is a journal naming a backup as well.
    if (journal.restores_snapshot()) {
        // A snapshot in a folder of the hidden folder, never one of the book's own control files.
        if (!journal.backup_file.isEmpty() || !is_relative_inside(journal.snapshot_file) ||
            !journal.snapshot_file.contains(QLatin1Char('/')) || !journal.snapshot_file.endsWith(QStringLiteral(".zip")))
            throw RuntimeError(QStringLiteral("操作紀錄檔記載的快照檔名不正確"));
        const auto stores = payload->find("snapshot_stores");
        if (stores == payload->end() || !stores->is_array() || stores->empty() || stores->size() > MAX_SNAPSHOT_STORES)
            throw RuntimeError(QStringLiteral("操作紀錄檔格式不正確"));
        for (const ordered_json& store : *stores) {
            const QString name = store.is_string() ? json_to_text(store) : QString();
            // A non-string entry becomes empty and fails; a name given twice is refused.
            if (!is_store_name(name) || journal.snapshot_stores.contains(name))
                throw RuntimeError(QStringLiteral("操作紀錄檔記載的資料檔不正確：") + name);
            journal.snapshot_stores.append(name);
        }
    } else if (!journal_file::is_plain_name(journal.backup_file) || !journal.backup_file.endsWith(QStringLiteral(".zip"))) {
        throw RuntimeError(QStringLiteral("操作紀錄檔記載的備份檔名不正確"));
    }
    const auto kept = payload->find("kept_files");
    // kept_files may be absent, meaning no kept files.
    if (kept != payload->end()) {
        if (!kept->is_array() || kept->size() > static_cast<size_t>(MAX_KEPT_FILES))
            throw RuntimeError(QStringLiteral("操作紀錄檔格式不正確"));
        for (const ordered_json& item : *kept) {
            if (!item.is_object()) throw RuntimeError(QStringLiteral("操作紀錄檔格式不正確"));
            const auto existed = item.find("existed");
            // existed is false unless it is a JSON boolean true.
            KeptFile file{json_text_field(item, "path"), existed != item.end() && existed->is_boolean() && existed->get<bool>()};
            // Never a file of data/ (the backup puts those back) nor anything outside the hidden folder.
            if (!is_relative_inside(file.path) || file.path == BookPaths::OPERATION_JOURNAL_FILE ||
                file.path == BookPaths::RESTORE_JOURNAL_FILE || file.path == BookPaths::BOOK_LOCK_FILE ||
                file.path == BookPaths::BOOK_LOCK_GUARD_FILE || file.path == BookPaths::OPENING_NOTICE_FILE ||
                is_kept_file_name(file.path))
                throw RuntimeError(QStringLiteral("操作紀錄檔記載的檔案不正確：") + file.path);
            journal.kept_files.append(file);
        }
    }
    return journal;
}

void OperationJournal::require_kept_files_inside_book(const BookPaths& book) const {
    for (int i = 0; i < kept_files.size(); ++i) {
        // Every target, and every copy that should exist, is checked before any file is put back.
        require_inside_book(hidden_path(book, kept_files[i].path), book.root());
        if (kept_files[i].existed) require_inside_book(book.operation_kept_file(i + 1), book.root());
    }
}

QStringList OperationJournal::put_back_kept_files(const BookPaths& book) const {
    require_kept_files_inside_book(book);
    QStringList gone;
    for (int i = 0; i < kept_files.size(); ++i) {
        const QString target = hidden_path(book, kept_files[i].path);
        if (kept_files[i].existed) {
            const QString copy = book.operation_kept_file(i + 1);
            // A missing copy is reported in the returned list and the remaining files are still
            // put back.
            if (!book_files::exists_at(copy)) {
                gone << kept_files[i].path;
                continue;
            }
            AtomicWriteOptions options;
            // Unlike when the copies were written, the target's folders are made if they are gone.
            options.create_parent = true;
            write_file_atomically(target, read_file_bytes(copy), options);
        } else {
            // A file that did not exist before the operation is removed again, and its folder
            // synced.
            remove_file(target);
            sync_folder(QFileInfo(target).absolutePath());
        }
    }
    return gone;
}
