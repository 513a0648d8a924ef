#include "app/style_library/style_reference_repository.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/file_version.h"
#include "app/common/ids.h"
#include "app/common/json_scanner.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"
#include "app/common/store_json_writer.h"
#include "app/common/text.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

const QString LIBRARY_READ_ERROR = QStringLiteral("無法讀取小說文章資料庫：");
const QString LIBRARY_CONTENT_ERROR = QStringLiteral("小說文章資料內容不正確：");
const StoreMessages LIBRARY_MESSAGES = {QStringLiteral("小說文章資料庫超過安全大小限制。"), LIBRARY_READ_ERROR,
                                        QStringLiteral("無法儲存小說文章資料庫：")};

// Reads a switch: only the literal true is true; anything but true, false or null gives up.
bool scan_switch(JsonScanner& in) {
    switch (in.peek()) {
    case 't': in.literal("true"); return true;
    case 'f': in.literal("false"); return false;
    default:
        if (!in.null_next()) throw JsonScanGiveUp{};
        return false;
    }
}

// Categories or tags: one text (split into items), a list of texts, or null.
QStringList scan_list(JsonScanner& in) {
    if (in.null_next()) return {};
    if (in.peek() == '"') return StyleReference::split_list_text(in.text_or_null());
    QStringList items;
    in.expect('[');
    in.items([&] { items.append(in.text_or_null()); });
    return items;
}

CraftCards scan_craft_cards(JsonScanner& in) {
    CraftCards cards;
    if (in.null_next()) return cards;
    in.expect('{');
    in.members([&](const QString& key) {
        for (const auto& card : cards)
            if (card.first == key) throw JsonScanGiveUp{};
        cards.append({key, in.text_or_null()});
    });
    return cards;
}

// One stored entry, for the well-formed common case: texts that are strings or null, switches
// that are true, false or null, lists of texts, craft cards of texts. Anything else gives up, and
// so does an entry without an id or with an id seen before (whose derived id the general path
// makes) or one that the record refuses (whose message the general path gives).
StyleReference scan_reference(JsonScanner& in, QSet<QString>& ids) {
    StyleReference::Init init;
    QSet<QString> seen;
    in.expect('{');
    in.members([&](const QString& key) {
        if (seen.contains(key)) throw JsonScanGiveUp{};
        seen.insert(key);
        static const QHash<QString, QString StyleReferenceFields::*> texts = {
            {QStringLiteral("reference_id"), &StyleReferenceFields::reference_id},
            {QStringLiteral("author"), &StyleReferenceFields::author},
            {QStringLiteral("book_title"), &StyleReferenceFields::book_title},
            {QStringLiteral("genre"), &StyleReferenceFields::genre},
            {QStringLiteral("style_traits"), &StyleReferenceFields::style_traits},
            {QStringLiteral("excerpt"), &StyleReferenceFields::excerpt},
            {QStringLiteral("source"), &StyleReferenceFields::source},
            {QStringLiteral("notes"), &StyleReferenceFields::notes},
            {QStringLiteral("source_type"), &StyleReferenceFields::source_type},
            {QStringLiteral("article_text"), &StyleReferenceFields::article_text},
            {QStringLiteral("source_key"), &StyleReferenceFields::source_key},
            {QStringLiteral("guidance_mode"), &StyleReferenceFields::guidance_mode},
            {QStringLiteral("created_at"), &StyleReferenceFields::created_at},
            {QStringLiteral("updated_at"), &StyleReferenceFields::updated_at},
        };
        if (const auto text = texts.constFind(key); text != texts.cend()) init.*(*text) = in.text_or_null();
        else if (key == QLatin1String("style_categories")) init.style_categories = scan_list(in);
        else if (key == QLatin1String("tags")) init.tags = scan_list(in);
        else if (key == QLatin1String("craft_analysis")) init.craft_analysis = scan_craft_cards(in);
        else if (key == QLatin1String("enabled")) init.enabled = scan_switch(in);
        else if (key == QLatin1String("permission_confirmed")) init.permission_confirmed = scan_switch(in);
        else in.skip_value(3);
    });
    if (!seen.contains(QStringLiteral("source_type"))) init.source_type.clear();
    init.source_type = StyleReference::stored_source_type(init.source_type, init.source);
    if (init.reference_id.isEmpty() || ids.contains(init.reference_id)) throw JsonScanGiveUp{};
    ids.insert(init.reference_id);
    try {
        return StyleReference(std::move(init));
    } catch (const ValueError&) {
        throw JsonScanGiveUp{};
    }
}

// The entries of a well-formed file of valid entries (the object form or a bare list), read in one
// pass; nullopt for anything the general path must look at (its messages included).
std::optional<QList<StyleReference>> scan_references(const QByteArray& bytes) {
    try {
        JsonScanner in(bytes);
        QList<StyleReference> entries;
        QSet<QString> ids;
        in.keyed_or_bare_list(QLatin1String("entries"), [&] {
            if (entries.size() == StyleReferenceRepository::MAX_ENTRIES) throw JsonScanGiveUp{};
            entries.append(scan_reference(in, ids));
        });
        return entries;
    } catch (const JsonScanGiveUp&) {
        return std::nullopt;
    }
}

// The file's text up to its first entry, and after its last.
void write_library_head(StoreJsonWriter& out) {
    out.begin_object();
    out.key("format_version");
    out.value(StyleReferenceRepository::FORMAT_VERSION);
    out.key("database_type");
    out.value(StyleReferenceRepository::DATABASE_TYPE);
    out.key("entries");
    out.begin_array();
}

std::string finish_library_text(StoreJsonWriter& out) {
    out.end_array();
    out.end_object();
    std::string text = out.take();
    text += '\n';
    return text;
}

}  // namespace

namespace {

// The file as last read or written here (its stamp and digest, not its bytes: a library of many
// chapters runs to tens of megabytes) and the entries it holds. Replaced whole, never changed, so a
// caller may keep using the one it took while another call replaces it.
struct LibrarySnapshot {
    FileVersion version;
    QList<StyleReference> entries;
    // Where each entry's encoding lies in the file: known when this process wrote it, so that the
    // next save copies the unchanged entries from the file instead of encoding them again; empty
    // otherwise.
    std::vector<std::pair<size_t, size_t>> spans;
};

// The file's bytes when it still holds what `known` describes, read again from the disk; nullopt
// when it was changed or cannot be read (a save then encodes every entry).
std::optional<QByteArray> known_bytes_on_disk(const QString& path, const FileVersion& known) {
    const FileStamp before = FileStamp::of(path);
    if (!before.exists || !before.regular || before.size != known.stamp.size) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    if (before == known.stamp && FileStamp::of(path) == known.stamp) return bytes;
    // Touched, or replaced by the same text: only the same bytes may serve.
    if (FileVersion::of(before, bytes).same_content(known)) return bytes;
    return std::nullopt;
}

}  // namespace

struct StyleReferenceRepository::Parsed {
    QMutex mutex;
    std::shared_ptr<const LibrarySnapshot> snapshot;

    std::shared_ptr<const LibrarySnapshot> get() {
        QMutexLocker locker(&mutex);
        return snapshot;
    }
    void set(std::shared_ptr<const LibrarySnapshot> next) {
        QMutexLocker locker(&mutex);
        snapshot = std::move(next);
    }
};

StyleReferenceRepository::StyleReferenceRepository(const QString& path)
    : storage_path(resolved_path(path)), parsed_(std::make_shared<Parsed>()) {}

QList<StyleReference> StyleReferenceRepository::load_all() const {
    // A file untouched since it was last read or written here costs one stat; one touched but
    // holding the same bytes, a read and a digest; only other bytes are parsed.
    const std::shared_ptr<const LibrarySnapshot> known = parsed_->get();
    try {
        if (known && !changed_file_version(known->version, storage_path)) return known->entries;
    } catch (const RuntimeError&) {
        // Unreadable now: the read below reports why.
    }
    // Stamped before reading: a write landing in between leaves a stamp that no longer matches.
    const FileStamp stamp = FileStamp::of(storage_path);
    std::optional<QByteArray> bytes =
        read_store_bytes(storage_path, JsonReadOptions{.max_bytes = MAX_FILE_BYTES}, LIBRARY_MESSAGES);
    if (!bytes) return {};
    auto read = std::make_shared<LibrarySnapshot>();
    read->entries = entries_from_bytes(*bytes);
    read->version = FileVersion::of(stamp, *bytes);
    parsed_->set(read);
    return read->entries;
}

QList<StyleReference> StyleReferenceRepository::entries_from_bytes(const QByteArray& bytes) {
    QList<StyleReference> entries = parsed_entries(bytes);
    // A short article is its own excerpt: the two read as one shared text instead of two copies.
    for (StyleReference& entry : entries)
        if (!entry.excerpt.isEmpty() && entry.excerpt == entry.article_text) entry.excerpt = entry.article_text;
    return entries;
}

QList<StyleReference> StyleReferenceRepository::parsed_entries(const QByteArray& bytes) {
    if (std::optional<QList<StyleReference>> scanned = scan_references(bytes)) return std::move(*scanned);
    ordered_json data;
    try {
        data = parse_json(bytes);
    } catch (const ValueError& error) {
        throw RuntimeError(LIBRARY_READ_ERROR + error.message());
    }
    const ordered_json* list = &data;
    const ordered_json none = ordered_json::array();
    if (data.is_object()) {
        const auto it = data.find("entries");
        list = it == data.end() ? &none : &*it;
    }
    if (!list->is_array()) throw RuntimeError(QStringLiteral("小說文章資料庫必須是 JSON 清單。"));
    if (list->size() > static_cast<size_t>(MAX_ENTRIES))
        throw RuntimeError(QStringLiteral("小說文章資料筆數超過安全限制。"));
    QList<StyleReference> entries;
    entries.reserve(static_cast<qsizetype>(list->size()));
    QSet<QString> ids;
    qsizetype position = 0;
    for (const ordered_json& item : *list) {
        try {
            const QString stored_id = item.is_object() ? json_text_or_empty(item, "reference_id") : QString();
            if (item.is_object() && (stored_id.isEmpty() || ids.contains(stored_id))) {
                // Read as if it had no id, with one derived from its place and content: the same
                // at every read of this file.
                ordered_json without_id = item;
                without_id.erase("reference_id");
                entries.append(
                    StyleReference::from_dict(without_id, missing_record_id(position, without_id, "reference_id")));
            } else {
                entries.append(StyleReference::from_dict(item));
            }
        } catch (const ValueError& error) {
            throw RuntimeError(LIBRARY_CONTENT_ERROR + error.message());
        }
        ids.insert(entries.last().reference_id);
        ++position;
    }
    return entries;
}

void StyleReferenceRepository::save_all(const QList<StyleReference>& entries) const {
    if (entries.size() > MAX_ENTRIES)
        throw RuntimeError(QStringLiteral("小說文章最多只能保存 %1 筆。").arg(MAX_ENTRIES));
    QSet<QString> ids;
    ids.reserve(entries.size());
    for (const StyleReference& entry : entries) {
        if (ids.contains(entry.reference_id)) throw RuntimeError(QStringLiteral("小說文章資料包含重複識別碼。"));
        ids.insert(entry.reference_id);
    }
    // The entries of the last text written here, by id, with their pieces of that text.
    const std::shared_ptr<const LibrarySnapshot> known = parsed_->get();
    QHash<QString, qsizetype> known_places;
    std::optional<QByteArray> known_bytes;
    if (known && !known->spans.empty()) known_bytes = known_bytes_on_disk(storage_path, known->version);
    if (known_bytes)
        for (qsizetype i = 0; i < known->entries.size(); ++i) known_places.insert(known->entries[i].reference_id, i);

    auto written = std::make_shared<LibrarySnapshot>();
    written->spans.reserve(static_cast<size_t>(entries.size()));
    // Whether every entry reads back from the file exactly as it is here: only then may the next
    // read of these bytes give these entries without parsing them.
    bool reads_back_alike = true;
    StoreJsonWriter out(store_size_hint(storage_path));
    write_library_head(out);
    for (const StyleReference& entry : entries) {
        const size_t before = out.size();
        const qsizetype place = known_places.value(entry.reference_id, -1);
        if (place >= 0 && known->entries[place] == entry) {
            const auto& [start, end] = known->spans[static_cast<size_t>(place)];
            out.encoded_value(std::string_view(known_bytes->constData() + start, end - start));
        } else {
            // An entry changed in memory into one that the record refuses would make the whole
            // file unreadable for every book: such a save is refused instead.
            try {
                reads_back_alike = reads_back_alike && StyleReference(StyleReference::Init(entry)) == entry;
            } catch (const ValueError& error) {
                throw RuntimeError(LIBRARY_CONTENT_ERROR + error.message());
            }
            entry.write_json(out);
        }
        written->spans.emplace_back(before, out.size());
    }
    known_bytes.reset();
    const std::string text = finish_library_text(out);
    for (auto& [start, end] : written->spans) start = text.find('{', start);
    if (text.size() > static_cast<size_t>(MAX_FILE_BYTES)) throw RuntimeError(LIBRARY_MESSAGES.too_large);
    const QByteArray text_bytes = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));

    QMutexLocker file_locker(&path_lock(storage_path));
    parsed_->set(nullptr);
    try {
        // The store routine itself, on the text kept for the next read and save.
        write_file_atomically(storage_path, text_bytes);
    } catch (const std::exception& error) {
        throw RuntimeError(LIBRARY_MESSAGES.write_prefix + error_message(error));
    }
    if (!reads_back_alike) return;
    // Stamped after the write, under the lock every writer here takes.
    written->version = FileVersion::of(FileStamp::of(storage_path), text_bytes);
    written->entries = entries;
    parsed_->set(std::move(written));
}

std::string StyleReferenceRepository::text_of(const QList<StyleReference>& entries, size_t expected_bytes) {
    StoreJsonWriter out(expected_bytes);
    write_library_head(out);
    for (const StyleReference& entry : entries) entry.write_json(out);
    return finish_library_text(out);
}

QList<StyleReference> StyleReferenceRepository::search(const QString& keyword, const QString& source_type,
                                                       const QString& category, bool enabled_only) const {
    QList<StyleReference> found;
    for (const StyleReference& entry : load_all()) {
        if (!source_type.isEmpty() && entry.source_type != source_type) continue;
        if (!category.isEmpty() && !entry.style_categories.contains(category) && entry.genre != category) continue;
        if (enabled_only && !entry.enabled) continue;
        if (!entry.matches(keyword)) continue;
        found.append(entry);
    }
    std::stable_sort(found.begin(), found.end(), [](const StyleReference& a, const StyleReference& b) {
        return text::compare_code_points(a.updated_at, b.updated_at) > 0;
    });
    return found;
}

QMap<QString, qint64> StyleReferenceRepository::statistics() const {
    QMap<QString, qint64> counts = {{QStringLiteral("total"), 0},   {QStringLiteral("own_work"), 0},
                                    {QStringLiteral("external_author"), 0}, {QStringLiteral("enabled"), 0},
                                    {QStringLiteral("article_characters"), 0}};
    for (const StyleReference& entry : load_all()) {
        ++counts[QStringLiteral("total")];
        if (entry.source_type == StyleReference::OWN_WORK) ++counts[QStringLiteral("own_work")];
        else ++counts[QStringLiteral("external_author")];
        if (entry.enabled) ++counts[QStringLiteral("enabled")];
        counts[QStringLiteral("article_characters")] += text::length(entry.article_text);
    }
    return counts;
}
