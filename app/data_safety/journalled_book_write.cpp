/*
 * A write runs while an operation journal stands for it. When the write fails, the backup at
 * backup_path is restored, the journal is finished, and the failure is handed to `failed` before a
 * RuntimeError is thrown. write_or_restore passes a `failed` that always throws its own prefixed
 * message, so in that path the final throw is never reached.
 */
#include "app/data_safety/journalled_book_write.h"

#include "app/books/book_paths.h"
#include "app/books/operation_journal.h"
#include "app/common/errors.h"
#include "app/data_safety/book_backup_service.h"

void write_under_journal(const BookBackupService& backups, const QString& backup_path, const QString& operation,
                         const QStringList& outside_files, const std::function<void()>& write,
                         const std::function<void(const JournalledWriteFailure&)>& failed) {
    const BookPaths book(backups.book_root());
    OperationJournal::begin(book, operation, backup_path, outside_files);
    JournalledWriteFailure failure;
    bool written = false;
    try {
        write();
        written = true;
    } catch (const std::exception& error) {
        failure.cause = error_message(error);
    }
    if (written) {
        // A journal that cannot be removed is said so as it is; the stores stay as written.
        OperationJournal::finish(book, operation);
        return;
    }
    // A failed restore is recorded rather than thrown, so the journal below is still finished.
    try {
        backups.restore_backup(backup_path);
    } catch (const std::exception& restore_error) {
        failure.restore_cause = error_message(restore_error);
    }
    OperationJournal::finish(book, operation);
    failed(failure);
    // This throw is reached only when `failed` returns normally.
    throw RuntimeError(failure.cause);
}

void write_or_restore(const BookBackupService& backups, const QString& backup_path, const QString& operation,
                      const std::function<void()>& write, const QString& restored_prefix,
                      const QString& failed_prefix) {
    write_under_journal(backups, backup_path, operation, {}, write, [&](const JournalledWriteFailure& failure) {
        // An empty restore_cause means the backup was put back, so the message uses
        // restored_prefix; otherwise it carries both causes and the backup's path.
        if (failure.restore_cause.isEmpty()) throw RuntimeError(restored_prefix + failure.cause);
        throw RuntimeError(failed_prefix + failure.cause + QStringLiteral("｜") + failure.restore_cause +
                           QStringLiteral("｜寫入前備份：") + backup_path);
    });
}
