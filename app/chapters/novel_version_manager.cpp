#include "app/chapters/novel_version_manager.h"

#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/json_store.h"
#include "app/common/time_util.h"

#include <QDir>
#include <QFileInfo>

namespace {
QString absolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }
}  // namespace

NovelVersionManager::NovelVersionManager(const QString& project_root_, const QString& storage_path_)
    : project_root(absolute(project_root_)),
      storage_path(absolute(storage_path_)),
      history_root(BookPaths(project_root).novel_history_dir()) {}

QString NovelVersionManager::create_snapshot(const QString& prefix) const {
    if (!QFileInfo::exists(storage_path)) {
        throw RuntimeError(QStringLiteral("找不到小說資料檔，無法建立版本備份"));
    }
    const QString name = prefix + "_" + local_file_stamp() + "_" + random_hex(8) + ".json";
    const QString path = history_root + "/" + name;
    // Written through a synced temporary file, so that a crash never leaves a partial snapshot
    // that could later be restored over the manuscript.
    write_file_atomically(path, read_file_bytes(storage_path));
    return path;
}

void NovelVersionManager::restore_snapshot(const QString& snapshot_path) const {
    const QString source = resolved_path(snapshot_path);
    if (!path_is_inside(source, history_root)) {
        throw RuntimeError(QStringLiteral("版本備份路徑未通過安全驗證"));
    }
    try {
        AtomicWriteOptions options;
        options.temp_prefix = BookPaths::NOVEL_RESTORE_TEMP_PREFIX;
        write_file_atomically(storage_path, read_file_bytes(source), options);
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("版本還原失敗：") + error_message(error));
    }
}
