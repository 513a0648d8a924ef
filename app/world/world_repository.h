#pragma once
// The book's world entries, data/world.json: {"format_version": 1, "entries": [...]} in the
// author's order (a bare list of entries is read too). The file has no byte or count limit, and
// ids are not checked for repeats. Keeps nothing but its path; every call reads or writes the
// whole file.
#include "app/world/world_entry.h"

#include <QByteArray>
#include <QList>
#include <QString>

class WorldRepository {
public:
    static constexpr int FORMAT_VERSION = 1;

    explicit WorldRepository(const QString& storage_path);

    // Resolved to an absolute path; its path_lock serialises read-modify-write of the file.
    const QString& storage_path() const { return path_; }

    // The entries in stored order; a missing file gives none. RuntimeError: "無法讀取設定資料庫：" +
    // cause, "設定資料必須是 JSON 清單", or "設定資料內容不正確：" + the entry's message. An entry
    // stored without an id gets one derived from its place and content, the same at every read.
    QList<WorldEntry> load_all() const;
    // Writes the list in its order; "無法儲存設定資料庫：" + cause with the old file kept.
    void save_all(const QList<WorldEntry>& entries) const;

    // The entries of a file's bytes, with the checks and messages of load_all.
    static QList<WorldEntry> entries_from_bytes(const QByteArray& bytes);

private:
    QString path_;
};
