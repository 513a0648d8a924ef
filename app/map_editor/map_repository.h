#pragma once
// The book's map, data/map.json: {"format_version": 1, "canvas": {"width", "height"}, "entries"}
// read and written whole, under a byte limit and a count limit that protect every reader. The
// store keeps nothing but its path; every call reads or writes the file again.
//
// Reading needs no lock (a save replaces the file in one step). A caller that reads the map in
// order to write it back holds the file's lock from the read to the write (`update` does), so a
// worker thread and the GUI thread never interleave on the file.
#include "app/map_editor/map_entry.h"

#include <QList>
#include <QString>

#include <functional>

class MapRepository {
public:
    static constexpr qint64 MAX_FILE_BYTES = 5'000'000;
    static constexpr int MAX_ENTRIES = 500;
    static constexpr int FORMAT_VERSION = 1;

    explicit MapRepository(const QString& storage_path);

    // The entries in stored order; a missing file gives none. Raises RuntimeError, in this order:
    // "地圖資料超過安全大小限制。" (before reading), "無法讀取地圖資料：" + cause, "地圖資料必須是
    // JSON 清單。", "地圖項目數量超過安全限制。", "地圖資料內容不正確：" + the entry's message. Of an
    // object "entries" is taken, any other top level is the list itself. Ids are not checked. An
    // entry stored without an id gets one that stays the same at every read of the unchanged file.
    QList<MapEntry> load_all() const;
    // Writes the list whole, in its order. Raises RuntimeError, in this order, before anything is
    // written: "地圖最多只能保存 500 個項目。", "地圖資料包含重複識別碼。", "地圖資料超過安全大小限制。";
    // and "無法儲存地圖資料：" + cause when writing fails, the previous file then left as it was.
    void save_all(const QList<MapEntry>& entries) const;
    // Under the file's lock: reads the entries, lets `change` edit them and saves them when it
    // returns true. Raises what load_all, save_all and `change` raise.
    void update(const std::function<bool(QList<MapEntry>&)>& change) const;

    // The absolute path of map.json; PathLockGuard on it serialises a caller's read-modify-write.
    QString storage_path;
};
