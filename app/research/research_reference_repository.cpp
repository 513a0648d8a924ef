/*
 * Keeps the research library as one JSON file and makes each change a locked read-modify-write.
 * load_all reads the bytes under a size limit and hands them to entries_from_bytes. That function
 * accepts an object holding "entries" or a bare list, and gives a missing or repeated id one
 * derived from place and content. save_all checks the count and the uniqueness of ids before
 * writing the versioned object. approve_results, set_enabled and remove each take the path lock,
 * load the whole library, change it in memory and save it back, so a throw before save_all leaves
 * the file as it was.
 */
#include "app/research/research_reference_repository.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"
#include "app/common/record_removed.h"
#include "app/common/text.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <optional>
#include <utility>

namespace {

// The over-size message, the read-failure prefix and the write-failure prefix, shared by reading
// and writing.
const StoreMessages LIBRARY_MESSAGES = {QStringLiteral("研究參考庫超過安全大小限制。"),
                                        QStringLiteral("無法讀取研究參考庫："), QStringLiteral("無法儲存研究參考庫：")};

}  // namespace

ResearchReferenceRepository::ResearchReferenceRepository(const QString& storage_path)
    : path_(resolved_path(storage_path)) {}

QList<ResearchReference> ResearchReferenceRepository::load_all() const {
    const std::optional<QByteArray> bytes =
        read_store_bytes(path_, JsonReadOptions{.max_bytes = MAX_FILE_BYTES}, LIBRARY_MESSAGES);
    return bytes ? entries_from_bytes(*bytes) : QList<ResearchReference>();
}

QList<ResearchReference> ResearchReferenceRepository::entries_from_bytes(const QByteArray& bytes) {
    std::optional<ordered_json> data;
    try {
        data = parse_json(bytes);
    } catch (const ValueError& error) {
        // A parse failure becomes a RuntimeError with the read prefix, so callers see one error
        // kind for a broken file.
        throw RuntimeError(LIBRARY_MESSAGES.read_prefix + error.message());
    }
    const ordered_json none = ordered_json::array();
    // A bare list is used as it is. An object without "entries" reads as the empty list `none`,
    // which lives until the function returns.
    const ordered_json* list = &*data;
    if (data->is_object()) {
        const auto entries = data->find("entries");
        list = entries == data->end() ? &none : &*entries;
    }
    if (!list->is_array()) throw RuntimeError(QStringLiteral("研究參考庫必須是 JSON 清單。"));
    // The count is checked before any entry is parsed.
    if (list->size() > static_cast<size_t>(MAX_ENTRIES)) throw RuntimeError(QStringLiteral("研究參考庫筆數超過安全限制。"));
    QList<ResearchReference> entries;
    entries.reserve(static_cast<qsizetype>(list->size()));
    QSet<QString> ids;
    qsizetype position = 0;
    for (const ordered_json& item : *list) {
        try {
            const QString stored_id = item.is_object() ? json_text_field(item, "reference_id") : QString();
            // With stored ids "a", "a", "" the first entry keeps "a", while the entries at
            // positions 1 and 2 are read without an id and given missing_record_id of their place
            // and content.
            if (item.is_object() && (stored_id.isEmpty() || ids.contains(stored_id))) {
                // Read as if it had no id, with one derived from its place and content.
                ordered_json without_id = item;
                // Erasing the key makes from_dict fall back to the derived id instead of the
                // repeated one.
                without_id.erase("reference_id");
                entries.append(ResearchReference::from_dict(without_id, missing_record_id(position, without_id, "reference_id")));
            } else {
                entries.append(ResearchReference::from_dict(item));
            }
        } catch (const ValueError& error) {
            // The first invalid entry stops the read; no partial list is returned.
            throw RuntimeError(QStringLiteral("研究參考庫內容不正確：") + error.message());
        }
        // The final id is recorded, including a derived one, so a later stored id equal to a
        // derived id is also treated as a repeat.
        ids.insert(entries.last().reference_id);
        ++position;
    }
    return entries;
}

void ResearchReferenceRepository::save_all(const QList<ResearchReference>& entries) const {
    if (entries.size() > MAX_ENTRIES)
        throw RuntimeError(QStringLiteral("研究參考庫最多只能保存 %1 筆。").arg(MAX_ENTRIES));
    QSet<QString> ids;
    for (const ResearchReference& entry : entries) {
        // Two entries with the same id are refused even when all their fields are equal.
        if (ids.contains(entry.reference_id)) throw RuntimeError(QStringLiteral("研究參考庫包含重複識別碼。"));
        ids.insert(entry.reference_id);
    }
    ordered_json list = ordered_json::array();
    for (const ResearchReference& entry : entries) list.push_back(entry.to_dict());
    ordered_json file = ordered_json::object();
    file["format_version"] = FORMAT_VERSION;
    file["entries"] = std::move(list);
    JsonWriteOptions options;
    options.max_bytes = MAX_FILE_BYTES;
    write_store_json(path_, file, options, LIBRARY_MESSAGES);
}

QList<ResearchReference> ResearchReferenceRepository::upsert_results(const QList<ResearchResult>& results,
                                                                     const QString& topic) const {
    return approve_results(results, topic).affected;
}

ResearchReferenceRepository::Approval ResearchReferenceRepository::approve_results(
    const QList<ResearchResult>& results, const QString& topic, const std::function<bool()>& cancel_check) const {
    // The lock spans load, change and save, so two approvals cannot each overwrite the other's
    // result.
    const PathLockGuard lock(path_);
    QList<ResearchReference> entries = load_all();
    QHash<QString, qsizetype> by_address;
    // Stored addresses are already trimmed by the constructor. If a hand-edited file repeats an
    // address, insert keeps the later index, so that entry is the one refreshed.
    for (qsizetype i = 0; i < entries.size(); ++i) by_address.insert(entries[i].url, i);
    QList<qsizetype> affected;
    for (const ResearchResult& result : results) {
        // Trimmed to match the constructor's trimmed url; a result whose address differs only by
        // surrounding spaces finds the stored entry.
        const QString address = text::trimmed(result.url);
        const auto known = by_address.constFind(address);
        if (known != by_address.cend()) {
            entries[known.value()].update_from_result(result, topic);
            affected.append(known.value());
        } else {
            entries.append(ResearchReference::from_result(result, topic));
            // Registering the new address lets a repeat later in the same batch refresh it. For a
            // batch [A, A] with A not yet stored, one entry is appended at index n and affected is
            // [n, n].
            by_address.insert(entries.last().url, entries.size() - 1);
            affected.append(entries.size() - 1);
        }
    }
    // A page or book gone while the job waited for the lock or read the library writes nothing.
    if (cancel_check && cancel_check()) throw GenerationCancelledError(QStringLiteral("已取消核准，參考庫沒有變更。"));
    save_all(entries);
    Approval out;
    // Entries are only ever appended, so the recorded indices still point at the entries as
    // written.
    for (const qsizetype place : affected) out.affected.append(entries[place]);
    out.library = std::move(entries);
    return out;
}

void ResearchReferenceRepository::set_enabled(const QString& reference_id, bool enabled) const {
    const PathLockGuard lock(path_);
    QList<ResearchReference> entries = load_all();
    record_to_edit(entries, [&](const ResearchReference& each) { return each.reference_id == reference_id; }).enabled =
        enabled;
    save_all(entries);
}

void ResearchReferenceRepository::remove(const QString& reference_id) const {
    const PathLockGuard lock(path_);
    QList<ResearchReference> entries = load_all();
    // removeIf deletes every match; when it deletes none, the error comes before any write.
    if (entries.removeIf([&](const ResearchReference& each) { return each.reference_id == reference_id; }) == 0)
        throw RecordRemovedError();
    save_all(entries);
}
