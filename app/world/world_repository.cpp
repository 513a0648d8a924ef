#include "app/world/world_repository.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/json_scanner.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"
#include "app/common/store_json_writer.h"

#include <QMutexLocker>

namespace {

const QString READ_ERROR = QStringLiteral("無法讀取設定資料庫：");
// The world store has no byte limit, so it has no message for one.
const StoreMessages WORLD_MESSAGES = {QString(), READ_ERROR, QStringLiteral("無法儲存設定資料庫：")};

// One stored entry, for the well-formed common case: texts, field values and tags that are strings
// or null. Anything else gives up, and so does an entry without an id (whose derived id the
// general path makes) or one that the record refuses (whose message the general path gives).
WorldEntry scan_entry(JsonScanner& in) {
    QString category, name, entry_id, created_at, updated_at;
    WorldFields fields;
    QStringList tags;
    // The members read so far, one bit each: a repeated one is left to the general path. (Other
    // members are skipped, and the general path would skip them too, repeated or not.)
    unsigned seen = 0;
    const auto first_time = [&seen](const QString& key, const char* name, unsigned bit) {
        if (key != QLatin1String(name)) return false;
        if (seen & bit) throw JsonScanGiveUp{};
        seen |= bit;
        return true;
    };
    in.expect('{');
    in.members([&](const QString& key) {
        if (first_time(key, "category", 1u << 0)) category = in.text_or_null();
        else if (first_time(key, "name", 1u << 1)) name = in.text_or_null();
        else if (first_time(key, "entry_id", 1u << 2)) entry_id = in.text_or_null();
        else if (first_time(key, "created_at", 1u << 3)) created_at = in.text_or_null();
        else if (first_time(key, "updated_at", 1u << 4)) updated_at = in.text_or_null();
        else if (first_time(key, "fields", 1u << 5)) {
            in.expect('{');
            // A repeated field key keeps its first place and its last value, in the record as in
            // the general parser.
            in.members([&](const QString& field_key) { fields.append({field_key, in.text_or_null()}); });
        } else if (first_time(key, "tags", 1u << 6)) {
            in.expect('[');
            in.items([&] { tags.append(in.text_or_null()); });
        } else {
            in.skip_value(3);
        }
    });
    if (entry_id.isEmpty()) throw JsonScanGiveUp{};
    try {
        return WorldEntry(category, name, std::move(fields), std::move(tags), entry_id, created_at, updated_at);
    } catch (const ValueError&) {
        throw JsonScanGiveUp{};
    }
}

// The entries of a well-formed file of valid entries (the object form or a bare list), read in one
// pass; nullopt for anything the general path must look at (its messages included).
std::optional<QList<WorldEntry>> scan_entries(const QByteArray& bytes) {
    try {
        JsonScanner in(bytes);
        QList<WorldEntry> entries;
        in.keyed_or_bare_list(QLatin1String("entries"), [&] { entries.append(scan_entry(in)); });
        return entries;
    } catch (const JsonScanGiveUp&) {
        return std::nullopt;
    }
}

}  // namespace

WorldRepository::WorldRepository(const QString& storage_path) : path_(resolved_path(storage_path)) {}

QList<WorldEntry> WorldRepository::load_all() const {
    const std::optional<QByteArray> bytes = read_store_bytes(path_, JsonReadOptions{}, WORLD_MESSAGES);
    return bytes ? entries_from_bytes(*bytes) : QList<WorldEntry>{};
}

QList<WorldEntry> WorldRepository::entries_from_bytes(const QByteArray& bytes) {
    if (std::optional<QList<WorldEntry>> scanned = scan_entries(bytes)) return std::move(*scanned);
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
            entries.append(WorldEntry::from_dict(item, lacks_id ? missing_record_id(position, item, "entry_id") : QString()));
        } catch (const ValueError& error) {
            throw RuntimeError(QStringLiteral("設定資料內容不正確：") + error.message());
        }
        ++position;
    }
    return entries;
}

void WorldRepository::save_all(const QList<WorldEntry>& entries) const {
    std::string text = store_list_text(FORMAT_VERSION, "entries", entries, store_size_hint(path_));
    QMutexLocker locker(&path_lock(path_));
    write_store_text(path_, std::move(text), JsonWriteOptions{}, WORLD_MESSAGES);
}
