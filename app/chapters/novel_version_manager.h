#pragma once
// Byte copies of novel.json kept in the book's hidden folder before an AI draft or an import is
// written, and putting such a copy back. Snapshots are never pruned here.
#include <QList>
#include <QString>

// One snapshot file found in the history folder.
struct NovelSnapshotEntry {
    QString path;       // absolute
    QString file_name;
    QString prefix;     // why it was taken: "auto_write", "before_import", ...
    QString taken_at;   // the local time of its name, as "2026-03-01 14:05:09"
    qint64 size = 0;    // bytes
};

class NovelVersionManager {
public:
    NovelVersionManager(const QString& project_root, const QString& storage_path);

    // Copies novel.json to history_root as prefix_<local time>_<8 hex>.json and returns that path.
    // Raises RuntimeError "找不到小說資料檔，無法建立版本備份" when novel.json is missing, and the
    // operating system's cause for other failures.
    QString create_snapshot(const QString& prefix = QStringLiteral("novel")) const;
    // Puts a snapshot's bytes back as novel.json, unparsed. Refuses a path that does not resolve
    // to inside history_root ("版本備份路徑未通過安全驗證"); other failures raise
    // "版本還原失敗：" + cause and leave novel.json as it was.
    void restore_snapshot(const QString& snapshot_path) const;
    // The snapshots of history_root, newest first by the time in their names, then by name. Only
    // regular files named like a snapshot count; a missing folder gives an empty list.
    QList<NovelSnapshotEntry> list_snapshots() const;

    QString project_root;  // absolute
    QString storage_path;  // absolute
    QString history_root;  // the book's novel_history folder
};
