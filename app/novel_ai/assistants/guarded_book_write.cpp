#include "app/novel_ai/assistants/guarded_book_write.h"

#include "app/books/book_paths.h"
#include "app/books/operation_journal.h"
#include "app/common/errors.h"
#include "app/data_safety/book_backup_service.h"

void write_or_restore(const BookBackupService& backups, const QString& backup_path, const QString& operation,
                      const std::function<void()>& write, const QString& restored_prefix,
                      const QString& failed_prefix) {
    const BookPaths book(backups.book_root());
    OperationJournal::begin(book, operation, backup_path);
    try {
        write();
    } catch (const std::exception& error) {
        const QString cause = error_message(error);
        try {
            backups.restore_backup(backup_path);
        } catch (const std::exception& restore_error) {
            // The author is told what to restore by hand; a later opening must not roll back what
            // is written after this message, so the journal goes here too.
            OperationJournal::finish(book, operation);
            throw RuntimeError(failed_prefix + cause + QStringLiteral("｜") + error_message(restore_error) +
                               QStringLiteral("｜寫入前備份：") + backup_path);
        }
        OperationJournal::finish(book, operation);
        throw RuntimeError(restored_prefix + cause);
    }
    OperationJournal::finish(book, operation);
}
