#include "app/world/world_repository.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"

#include <QMutexLocker>

namespace {

const QString READ_ERROR = QStringLiteral("無法讀取設定資料庫：");

}  // namespace

WorldRepository::WorldRepository(const QString& storage_path) : path_(resolved_path(storage_path)) {}

QList<WorldEntry> WorldRepository::load_all() const {
    std::optional<QByteArray> bytes;
    try {
        bytes = read_store_bytes(path_);
    } catch (const std::exception& error) {
        throw RuntimeError(READ_ERROR + error_message(error));
    }
    return bytes ? entries_from_bytes(*bytes) : QList<WorldEntry>{};
}

QList<WorldEntry> WorldRepository::entries_from_bytes(const QByteArray& bytes) {
    ordered_json data;
    try {
        data = parse_json(bytes);
    } catch (const ValueError& error) {
        throw RuntimeError(READ_ERROR + error.message());
    }
    const ordered_json* list = &data;
    ordered_json none = ordered_json::array();
    if (data.is_object()) {
        const auto it = data.find("entries");
        list = it == data.end() ? &none : &*it;
    }
    if (!list->is_array()) throw RuntimeError(QStringLiteral("設定資料必須是 JSON 清單"));
    QList<WorldEntry> entries;
    entries.reserve(static_cast<qsizetype>(list->size()));
    qsizetype position = 0;
    for (const ordered_json& item : *list) {
        try {
            const bool lacks_id = item.is_object() && json_text_field(item, "entry_id").isEmpty();
            entries.append(WorldEntry::from_dict(item, lacks_id ? derived_record_id(position, item) : QString()));
        } catch (const ValueError& error) {
            throw RuntimeError(QStringLiteral("設定資料內容不正確：") + error.message());
        }
        ++position;
    }
    return entries;
}

void WorldRepository::save_all(const QList<WorldEntry>& entries) const {
    ordered_json list = ordered_json::array();
    for (const WorldEntry& entry : entries) list.push_back(entry.to_dict());
    ordered_json data = ordered_json::object();
    data["format_version"] = FORMAT_VERSION;
    data["entries"] = std::move(list);
    QMutexLocker locker(&path_lock(path_));
    try {
        write_json_file(path_, data);
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("無法儲存設定資料庫：") + error_message(error));
    }
}
