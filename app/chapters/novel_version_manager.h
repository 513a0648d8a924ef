#pragma once
// Byte copies of novel.json kept in the book's hidden folder before an AI draft or an import is
// written, and putting such a copy back. Snapshots are never pruned here.
#include <QString>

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

    QString project_root;  // absolute
    QString storage_path;  // absolute
    QString history_root;  // the book's novel_history folder
};
