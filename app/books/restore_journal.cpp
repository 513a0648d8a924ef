/*
 * Writes, reads and removes the journal of a whole-book restore, and makes the folder names a
 * restore uses. write stores the four fields as a JSON object under FORMAT_VERSION at
 * book.restore_journal(). read takes it back through journal_file::read, capped at 64 KiB, and
 * throws unless the rollback and staging names have the shapes these functions produce. remove
 * deletes the file and then syncs the hidden folder.
 */
#include "app/books/restore_journal.h"
#include "app/common/file_util.h"

#include "app/books/book_files.h"
#include "app/books/journal_file.h"
#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/json_store.h"

#include <QFile>
#include <QRegularExpression>

bool RestoreJournal::is_staging_folder_name(const QString& name) {
    // The prefix is escaped so that it matches literally, and the anchors make the whole name
    // match: prefix + "a1B2c3" passes, while prefix + "a1B2c3x" or prefix + "a1/b2c" fails.
    static const QRegularExpression pattern(QStringLiteral("^") + QRegularExpression::escape(BookPaths::RESTORE_STAGING_PREFIX) +
                                            QStringLiteral("[A-Za-z0-9]{6}$"));
    return pattern.match(name).hasMatch();
}

QString RestoreJournal::new_rollback_folder_name(const QString& stamp) {
    // The random suffix after the stamp keeps two restores with the same stamp from sharing a
    // folder.
    return BookPaths::ROLLBACK_FOLDER_PREFIX + stamp + QLatin1Char('_') + random_hex(8);
}

QString RestoreJournal::new_failed_restore_folder_name(const QString& stamp) {
    return BookPaths::FAILED_RESTORE_PREFIX + stamp + QLatin1Char('_') + random_hex(8);
}

void RestoreJournal::write(const BookPaths& book, const RestoreJournal& journal) {
    ordered_json payload = ordered_json::object();
    payload["format_version"] = FORMAT_VERSION;
    payload["backup_file"] = to_std(journal.backup_file);
    payload["rollback_folder"] = to_std(journal.rollback_folder);
    payload["staging_folder"] = to_std(journal.staging_folder);
    payload["started_at"] = to_std(journal.started_at);
    JsonWriteOptions options;
    // The hidden folder must already exist; without it the write fails and no folder is created.
    options.file.create_parent = false;
    write_json_file(book.restore_journal(), payload, options);
}

std::optional<RestoreJournal> RestoreJournal::read(const BookPaths& book) {
    const std::optional<ordered_json> payload =
        journal_file::read(book.restore_journal(), 64 * 1024, FORMAT_VERSION, QStringLiteral("還原紀錄檔"));
    if (!payload) return std::nullopt;
    RestoreJournal journal;
    journal.backup_file = json_text_field(*payload, "backup_file");
    journal.rollback_folder = json_text_field(*payload, "rollback_folder");
    journal.staging_folder = json_text_field(*payload, "staging_folder");
    journal.started_at = json_text_field(*payload, "started_at");
    // The opening moves or deletes these folders, so each must be a plain name of the expected
    // form; anything else throws before any folder is touched.
    if (!journal_file::is_plain_name(journal.rollback_folder) || !journal.rollback_folder.startsWith(BookPaths::ROLLBACK_FOLDER_PREFIX) ||
        !is_staging_folder_name(journal.staging_folder))
        throw RuntimeError(QStringLiteral("還原紀錄檔記載的資料夾不正確"));
    if (!journal_file::is_plain_name(journal.backup_file)) journal.backup_file.clear();  // only ever shown, never opened
    return journal;
}

bool RestoreJournal::remove(const BookPaths& book) {
    QFile file(book.restore_journal());
    // A journal that is already gone counts as removed; the folder sync makes the removal durable.
    if (file.exists() && !file.remove()) return false;
    sync_folder(book.hidden_dir());
    return true;
}
