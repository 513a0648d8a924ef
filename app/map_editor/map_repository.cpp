/*
 * Loads and saves the map's entries as one JSON document at the resolved path. load_all reads the
 * file through read_store_json under the byte limit. It takes either a bare list or an object's
 * "entries", caps the count and builds each MapEntry, turning entry ValueErrors into RuntimeError.
 * save_all checks the count and id uniqueness, builds an object with the format version, canvas
 * size and entries, and writes it while holding the path lock. update takes that lock first, then
 * runs load_all, the caller's change and, if the change returns true, save_all.
 */
#include "app/map_editor/map_repository.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"

#include <QSet>

namespace {

const StoreMessages MESSAGES = {
    QStringLiteral("地圖資料超過安全大小限制。"),
    QStringLiteral("無法讀取地圖資料："),
    QStringLiteral("無法儲存地圖資料："),
};

}  // namespace

MapRepository::MapRepository(const QString& path) : storage_path(resolved_path(path)) {}

QList<MapEntry> MapRepository::load_all() const {
    const std::optional<ordered_json> data =
        read_store_json(storage_path, JsonReadOptions{.max_bytes = MAX_FILE_BYTES}, MESSAGES);
    QList<MapEntry> entries;
    if (!data) return entries;

    // Static, so the pointer taken below stays valid after this block; an object without "entries"
    // reads as an empty list.
    static const ordered_json no_entries = ordered_json::array();
    const ordered_json* list = &*data;
    if (data->is_object()) {
        const auto it = data->find("entries");
        list = it == data->end() ? &no_entries : &*it;
    }
    if (!list->is_array()) throw RuntimeError(QStringLiteral("地圖資料必須是 JSON 清單。"));
    if (list->size() > static_cast<size_t>(MAX_ENTRIES)) throw RuntimeError(QStringLiteral("地圖項目數量超過安全限制。"));

    entries.reserve(static_cast<qsizetype>(list->size()));
    try {
        qsizetype position = 0;
        for (const ordered_json& item : *list) {
            // position is the item's index in the stored list; it is passed so that an entry
            // without "entry_id" gets its id from missing_record_id.
            entries.append(MapEntry::from_dict(item, missing_record_id(position, item, "entry_id")));
            ++position;
        }
    } catch (const ValueError& error) {
        throw RuntimeError(QStringLiteral("地圖資料內容不正確：") + error.message());
    }
    return entries;
}

void MapRepository::save_all(const QList<MapEntry>& entries) const {
    if (entries.size() > MAX_ENTRIES)
        throw RuntimeError(QStringLiteral("地圖最多只能保存 %1 個項目。").arg(MAX_ENTRIES));
    QSet<QString> ids;
    ids.reserve(entries.size());
    for (const MapEntry& entry : entries) {
        if (ids.contains(entry.entry_id)) throw RuntimeError(QStringLiteral("地圖資料包含重複識別碼。"));
        ids.insert(entry.entry_id);
    }

    ordered_json list = ordered_json::array();
    for (const MapEntry& entry : entries) list.push_back(entry.to_dict());
    ordered_json data = ordered_json::object();
    data["format_version"] = FORMAT_VERSION;
    data["canvas"] = ordered_json{{"width", MAP_WIDTH}, {"height", MAP_HEIGHT}};
    data["entries"] = std::move(list);

    JsonWriteOptions options;
    options.max_bytes = MAX_FILE_BYTES;
    PathLockGuard lock(storage_path);
    write_store_json(storage_path, data, options, MESSAGES);
}

void MapRepository::update(const std::function<bool(QList<MapEntry>&)>& change) const {
    PathLockGuard lock(storage_path);
    QList<MapEntry> entries = load_all();
    if (change(entries)) save_all(entries);
}
