/*
 * Keeps byte copies of novel.json in the book's history folder. create_snapshot copies the file
 * under a name built from a prefix, the local time and random hex. list_snapshots reads those
 * names back with SNAPSHOT_NAME, drops files whose date or time is not real, and sorts them newest
 * first. restore_snapshot checks that the resolved path lies inside history_root before copying
 * its bytes over novel.json atomically. All paths are held absolute and cleaned, so comparisons
 * and the containment check work on a single form.
 */
#include "app/chapters/novel_version_manager.h"

#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/json_store.h"
#include "app/common/text.h"
#include "app/common/time_util.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>

namespace {

// Cleaning makes "book/./x/../novel.json" and "book/novel.json" the same string, resolved against
// the current directory when relative.
QString absolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// prefix, "_", local time "%Y-%m-%d_%H-%M-%S", "_", 8 hex digits, ".json"
const QRegularExpression SNAPSHOT_NAME(
    QStringLiteral("^(.+)_([0-9]{4}-[0-9]{2}-[0-9]{2})_([0-9]{2}-[0-9]{2}-[0-9]{2})_[0-9a-f]{8}\\.json$"));

}  // namespace

// history_root is taken from BookPaths of the already cleaned project_root. storage_path is
// cleaned separately and is not required to lie inside the project.
NovelVersionManager::NovelVersionManager(const QString& project_root_, const QString& storage_path_)
    : project_root(absolute(project_root_)),
      storage_path(absolute(storage_path_)),
      history_root(BookPaths(project_root).novel_history_dir()) {}

QString NovelVersionManager::create_snapshot(const QString& prefix) const {
    // Checked first, so a missing manuscript gives this specific message instead of a read error.
    if (!QFileInfo::exists(storage_path)) {
        throw RuntimeError(QStringLiteral("找不到小說資料檔，無法建立版本備份"));
    }
    // For example, prefix "auto_write" at 14:05:09 gives auto_write_<date>_14-05-09_<8 hex>.json.
    // The random part keeps two snapshots taken in the same second apart.
    const QString name = prefix + "_" + local_file_stamp() + "_" + random_hex(8) + ".json";
    const QString path = history_root + "/" + name;
    // Written through a synced temporary file, so that a crash never leaves a partial snapshot
    // that could later be restored over the manuscript.
    write_file_atomically(path, read_file_bytes(storage_path));
    return path;
}

void NovelVersionManager::restore_snapshot(const QString& snapshot_path) const {
    // The containment check runs on the resolved form of the path, not on the text as given.
    const QString source = resolved_path(snapshot_path);
    if (!path_is_inside(source, history_root)) {
        throw RuntimeError(QStringLiteral("版本備份路徑未通過安全驗證"));
    }
    try {
        AtomicWriteOptions options;
        options.temp_prefix = BookPaths::NOVEL_RESTORE_TEMP_PREFIX;
        // The bytes are copied unparsed, so restoring a snapshot that does not hold a valid novel
        // only shows up at the next load.
        write_file_atomically(storage_path, read_file_bytes(source), options);
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("版本還原失敗：") + error_message(error));
    }
}

QList<NovelSnapshotEntry> NovelVersionManager::list_snapshots() const {
    QList<NovelSnapshotEntry> snapshots;
    // Symbolic links are left out: a restore would refuse one that leads outside the folder.
    const QFileInfoList files = QDir(history_root).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& file : files) {
        const QRegularExpressionMatch match = SNAPSHOT_NAME.match(file.fileName());
        // Files whose names do not fit the pattern, such as notes.json, are ignored.
        if (!match.hasMatch()) continue;
        const QString date = match.captured(2);
        const QString time = match.captured(3);
        // The pattern accepts any digits, so a month of 13 or an hour of 25 would still match.
        // Such names are caught here and skipped.
        if (!QDate::fromString(date, QStringLiteral("yyyy-MM-dd")).isValid() ||
            !QTime::fromString(time, QStringLiteral("HH-mm-ss")).isValid())
            continue;
        // For taken_at, a time part of 14-05-09 becomes 14:05:09.
        QString clock = time;
        clock.replace(QLatin1Char('-'), QLatin1Char(':'));
        // The first capture is greedy and the rest of the pattern is anchored, so a prefix that
        // itself contains underscores, such as before_import, is kept whole.
        snapshots.append({file.absoluteFilePath(), file.fileName(), match.captured(1),
                          date + QLatin1Char(' ') + clock, file.size()});
    }
    // The fixed-width stamp sorts as text in time order.
    std::stable_sort(snapshots.begin(), snapshots.end(), [](const NovelSnapshotEntry& a, const NovelSnapshotEntry& b) {
        // A differing stamp puts the newer one first. Equal stamps fall back to ascending file
        // name by code point.
        if (a.taken_at != b.taken_at) return a.taken_at > b.taken_at;
        return text::compare_code_points(a.file_name, b.file_name) < 0;
    });
    return snapshots;
}
