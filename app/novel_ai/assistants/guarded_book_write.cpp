#include "app/novel_ai/assistants/guarded_book_write.h"

#include "app/common/errors.h"
#include "app/data_safety/book_backup_service.h"

void write_or_restore(const BookBackupService& backups, const QString& backup_path, const std::function<void()>& write,
                      const QString& restored_prefix, const QString& failed_prefix) {
    try {
        write();
    } catch (const std::exception& error) {
        const QString cause = error_message(error);
        try {
            backups.restore_backup(backup_path);
        } catch (const std::exception& restore_error) {
            throw RuntimeError(failed_prefix + cause + QStringLiteral("｜") + error_message(restore_error) +
                               QStringLiteral("｜寫入前備份：") + backup_path);
        }
        throw RuntimeError(restored_prefix + cause);
    }
}
