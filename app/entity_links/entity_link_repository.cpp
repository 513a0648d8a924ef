/*
 * Loads and saves the book's entity links as one JSON file. load_all first tries read_links_fast,
 * a scan of the common shape, and parses the whole file only when that scan gives up. Both paths
 * make each record through EntityLink's normalising constructor, then check_list enforces unique
 * ids and signatures on the finished list. save_all runs the same record and list checks before it
 * encodes and writes the whole file under the path's lock. update holds that lock across a load
 * and a save, so two read-modify-writes of one file in this process cannot interleave.
 */
#include "app/entity_links/entity_link_repository.h"

#include "app/common/errors.h"
#include "app/common/json_scanner.h"
#include "app/common/file_util.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"

#include <QMutexLocker>
#include <QSet>

#include <iterator>
#include <set>

namespace {

const QString TOO_LARGE = QStringLiteral("聯動資料超過安全大小限制。");
const QString BAD_CONTENT = QStringLiteral("聯動資料內容不正確：");
const QString READ_FAILED = QStringLiteral("無法讀取聯動資料：");
const StoreMessages MESSAGES = {TOO_LARGE, READ_FAILED, QStringLiteral("無法儲存聯動資料：")};

// One stored link object whose values are texts or null, as from_dict reads them (null and
// missing give empty).
EntityLinkFields link_fields(JsonScanner& reader) {
    EntityLinkFields fields;
    // members and KEYS are parallel: entry i of one is the field for key i of the other, so a key
    // added to one must go into the other at the same place.
    QString* const members[] = {&fields.link_id,   &fields.source_type, &fields.source_id,
                                &fields.relation_type, &fields.target_type, &fields.target_id,
                                &fields.description, &fields.created_at, &fields.updated_at};
    static const char* const KEYS[] = {"link_id",   "source_type", "source_id",  "relation_type", "target_type",
                                       "target_id", "description", "created_at", "updated_at"};
    // Tracks which of the nine keys this object has already given, so a repeat can be caught.
    bool seen[std::size(KEYS)] = {};
    reader.expect('{');
    reader.members([&](const QString& key) {
        for (size_t i = 0; i < std::size(KEYS); ++i) {
            if (key != QLatin1String(KEYS[i])) continue;
            // A key given twice gives up the fast read and leaves the whole file to the general
            // path.
            if (seen[i]) throw JsonScanGiveUp{};
            seen[i] = true;
            *members[i] = reader.text_or_null();
            return;
        }
        // Any key outside the nine is skipped, whatever its value.
        reader.skip_value(4);
    });
    return fields;
}

// The stored values of the links of a file in its common shape (the object form or a bare array,
// every link an object of texts), or nullopt for the general path to read.
std::optional<QList<EntityLinkFields>> read_links_fast(const QByteArray& bytes) {
    QList<EntityLinkFields> links;
    try {
        JsonScanner reader(bytes);
        const auto read_list = [&] {
            reader.expect('[');
            reader.items([&] { links.append(link_fields(reader)); });
        };
        reader.skip_space();
        if (reader.peek() == '[') {
            read_list();
        } else {
            reader.expect('{');
            bool seen = false;
            reader.members([&](const QString& key) {
                // Every member but "links" is skipped, "format_version" included; an object with
                // no "links" member leaves the list empty, which is also what the general path
                // returns for it.
                if (key != QLatin1String("links")) return reader.skip_value(2);
                if (seen) throw JsonScanGiveUp{};
                seen = true;
                read_list();
            });
        }
        // Anything after the top-level value also gives up the fast read.
        reader.expect_end();
    } catch (const JsonScanGiveUp&) {
        return std::nullopt;
    }
    return links;
}

// The rules a list must keep to be stored, checked link by link in list order.
void check_list(const QList<EntityLink>& links) {
    QSet<QString> ids;
    std::set<EntityLinkSignature> signatures;
    for (const EntityLink& link : links) {
        // Ids are compared as stored and signatures as signature() builds them, so two links whose
        // relations differ only in case clash; the first offending link in list order decides
        // which error is raised.
        if (ids.contains(link.link_id)) throw RuntimeError(QStringLiteral("聯動資料包含重複識別碼。"));
        ids.insert(link.link_id);
        if (!signatures.insert(link.signature()).second)
            throw RuntimeError(QStringLiteral("相同資料之間已有同名聯動。"));
    }
}

}  // namespace

// lock_ is looked up by path_, which is ready first only because it is declared first; reordering
// the two members would hand path_lock an empty path.
EntityLinkRepository::EntityLinkRepository(const QString& storage_path)
    : path_(resolved_path(storage_path)), lock_(&path_lock(path_)) {}

QList<EntityLink> EntityLinkRepository::load_all() const {
    // Writes replace the file in one rename, so a read needs no lock to see a whole file.
    const std::optional<QByteArray> bytes =
        read_store_bytes(path_, JsonReadOptions{.max_bytes = MAX_FILE_BYTES}, MESSAGES);
    QList<EntityLink> links;
    if (!bytes) return links;
    // The count is checked before any link is built, so an over-long file fails without
    // constructing its records.
    const auto check_count = [](size_t count) {
        if (count > static_cast<size_t>(MAX_LINKS)) throw RuntimeError(QStringLiteral("聯動資料筆數超過安全限制。"));
    };
    // Each record's ValueError becomes a RuntimeError with the content prefix: a 101-character
    // relation loads as "聯動資料內容不正確：聯動關係必須為 1 至 100 個字。".
    const auto add = [&links](auto&& make) {
        try {
            links.append(make());
        } catch (const ValueError& error) {
            throw RuntimeError(BAD_CONTENT + error.message());
        }
    };
    if (std::optional<QList<EntityLinkFields>> stored = read_links_fast(*bytes)) {
        check_count(static_cast<size_t>(stored->size()));
        links.reserve(stored->size());
        // Moving each fields value out is allowed because stored is not read again.
        for (EntityLinkFields& fields : *stored) add([&] { return EntityLink(std::move(fields)); });
    } else {
        ordered_json data;
        try {
            data = parse_json(*bytes);
        } catch (const std::exception& error) {
            throw RuntimeError(READ_FAILED + error_message(error));
        }
        const ordered_json* list = &data;
        if (data.is_object()) {
            const auto member = data.find("links");
            // An object without "links" gives an empty list, as the fast path does.
            if (member == data.end()) return links;
            list = &*member;
        }
        if (!list->is_array()) throw RuntimeError(QStringLiteral("聯動資料必須是 JSON 清單。"));
        check_count(list->size());
        links.reserve(static_cast<qsizetype>(list->size()));
        for (const ordered_json& item : *list) add([&] { return EntityLink::from_dict(item); });
    }
    // The list rules run only after every record has been made, on the normalised values.
    check_list(links);
    return links;
}

void EntityLinkRepository::save_all(const QList<EntityLink>& links) const {
    // The count comes first, so an over-long list fails before any link is validated.
    if (links.size() > MAX_LINKS) throw RuntimeError(QStringLiteral("最多只能保存 %1 筆聯動。").arg(MAX_LINKS));
    for (const EntityLink& link : links) {
        try {
            link.validate();
        } catch (const ValueError& error) {
            throw RuntimeError(BAD_CONTENT + error.message());
        }
    }
    check_list(links);

    ordered_json list = ordered_json::array();
    for (const EntityLink& link : links) list.push_back(link.to_dict());
    ordered_json data = ordered_json::object();
    data["format_version"] = FORMAT_VERSION;
    data["links"] = std::move(list);

    JsonWriteOptions options;
    options.max_bytes = MAX_FILE_BYTES;
    // The lock covers only the write; the checks and the encoding above work on the caller's list.
    // The lock is recursive, so update can call this while it already holds it.
    QMutexLocker locker(lock_);
    write_store_json(path_, data, options, MESSAGES);
}

void EntityLinkRepository::update(const std::function<bool(QList<EntityLink>&)>& change) const {
    // Taking the lock before load_all keeps every other update of this file in the process from
    // writing between this read and this write. When change returns false, or load_all or change
    // throws, the file is left as it was.
    QMutexLocker locker(lock_);
    QList<EntityLink> links = load_all();
    if (change(links)) save_all(links);
}
