/*
 * Finds the first free backup name and copies the database there, turning any RuntimeError of the
 * folder or copy step into one that carries the backup message.
 */
#include "app/style_library/style_library_backup.h"

#include "app/books/book_files.h"
#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/time_util.h"

#include <QDir>
#include <QFileInfo>

namespace style_library_backup {

QString backup_library(const QString& storage_path, const QDateTime& now) {
    const QFileInfo library(storage_path);
    if (!library.exists()) return {};
    const QString folder = library.dir().filePath(BookPaths::LIBRARY_BACKUPS_FOLDER);
    const QString stem = BACKUP_PREFIX + local_file_stamp(now);
    try {
        book_files::make_folders(folder);
        // Tries the bare stem first, then "_2", "_3" and so on; the loop ends only by returning a
        // copied path or by a thrown error.
        for (int number = 1;; ++number) {
            const QString name = number == 1 ? stem : stem + QStringLiteral("_%1").arg(number);
            const QString target = QDir(folder).filePath(name + QStringLiteral(".json"));
            if (book_files::exists_at(target)) continue;
            book_files::copy_new_file(storage_path, target);
            return target;
        }
    } catch (const RuntimeError& error) {
        throw RuntimeError(QStringLiteral("無法備份小說文章資料庫：") + error.message());
    }
}

}  // namespace style_library_backup
