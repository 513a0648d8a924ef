/*
 * Loads the named segments of a book's cache, each taken from memory, from its file, or rebuilt.
 * For each segment the fingerprint of its source files comes first, from the memory by their
 * stamps or else by hashing them; a payload held in memory or read from a file carrying that
 * fingerprint, the right version and the right shape is used as it is. Otherwise the segment's
 * builder runs with what the previous build left in a RowBuild, and the payload is written to its
 * file and remembered with the inputs the builder recorded. One SegmentSources serves every
 * segment of a load, so files shared by several segments are read once and the ledger runs once.
 */
#include "app/novel_ai/context/segmented_novel_cache.h"

#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_document.h"
#include "app/characters/character.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/hashing.h"
#include "app/common/json_store.h"
#include "app/common/json_text_list.h"
#include "app/common/json_text_nested.h"
#include "app/common/store_json_writer.h"
#include "app/common/text.h"
#include "app/entity_links/entity_link.h"
#include "app/map_editor/map_entry.h"
#include "app/novel_ai/context/chapter_event_index.h"
#include "app/novel_ai/context/segment_memory.h"
#include "app/novel_ai/context/segment_shapes.h"
#include "app/novel_ai/context/segment_sources.h"
#include "app/novel_debug/state_event.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/runtime_paths.h"
#include "app/story_design/story_design_document.h"
#include "app/style_library/style_reference.h"
#include "app/world/world_entry.h"
#include "app/world/world_schema_registry.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

// Every segment's source files in hashing order; the list's order is also the order load_segments
// uses when given no names and the order invalidate walks.
const QList<QPair<QString, QStringList>> SegmentedNovelCache::SEGMENT_SOURCES = {
    {QStringLiteral("character"), {BookPaths::CHARACTERS_FILE}},
    {QStringLiteral("chapter"), {BookPaths::NOVEL_FILE}},
    {QStringLiteral("world"), {BookPaths::WORLD_FILE, BookPaths::CUSTOM_CATEGORIES_FILE}},
    {QStringLiteral("map"), {BookPaths::MAP_FILE}},
    // Lists characters.json though its payload does not read it: every character edit rebuilds it.
    {QStringLiteral("relationship"),
     {BookPaths::CHARACTERS_FILE, BookPaths::CHARACTER_RELATIONS_FILE, BookPaths::ENTITY_LINKS_FILE}},
    {QStringLiteral("timeline"),
     {BookPaths::NOVEL_FILE, BookPaths::CHARACTERS_FILE, BookPaths::WORLD_FILE, BookPaths::MAP_FILE,
      BookPaths::STORY_EVENTS_FILE}},
    {QStringLiteral("foreshadow"), {BookPaths::STORY_DESIGN_FILE}},
    {QStringLiteral("style"), {BookPaths::STORY_DESIGN_FILE}},
    {QStringLiteral("article_style"), {SegmentedNovelCache::ARTICLE_DATABASE_MARKER}},
    {QStringLiteral("event"),
     {BookPaths::NOVEL_FILE, BookPaths::CHARACTERS_FILE, BookPaths::WORLD_FILE, BookPaths::MAP_FILE,
      BookPaths::STORY_DESIGN_FILE, BookPaths::STORY_EVENTS_FILE}},
};

namespace {

// Null for an unknown segment; fingerprint_of dereferences the result, so names are checked
// against this before it is called.
const QStringList* sources_of(const QString& segment) {
    for (const auto& [name, sources] : SegmentedNovelCache::SEGMENT_SOURCES)
        if (name == segment) return &sources;
    return nullptr;
}

ordered_json texts_json(const QStringList& list) { return json_text_array(list); }

// Each record's to_dict in order; an empty range gives an empty array, never null, which is what
// rows_have requires.
template <typename Records>
ordered_json dicts(const Records& records) {
    ordered_json out = ordered_json::array();
    for (const auto& record : records) out.push_back(record.to_dict());
    return out;
}

// One rebuild of a segment: what the previous build left, and what this one records of its rows.
struct RowBuild {
    // Taken from the memory before the build and reset right after it, so the old payload is let
    // go before the file is written.
    PreviousSegmentBuild previous;
    // Set only by builders that record their rows' inputs (chapter, timeline, and the event index
    // through its pointer); for the others it stays null.
    std::shared_ptr<const SegmentRowInputs> recorded;
};

// Ignores the RowBuild: character rows are always built afresh and nothing is recorded.
ordered_json character_payload(SegmentSources& sources, RowBuild&) { return dicts(*sources.characters()); }

// Everything a chapter row is made of.
struct ChapterRowInput {
    // The 1-based position is part of the input because the row holds it; inserting a chapter at
    // the front changes every later index, so no row after it is taken over.
    int index = 0;
    // The full content is compared though the row keeps only its solid length and first 1500
    // characters, so any edit of a chapter's content rebuilds its row.
    QString chapter_id, title, summary, notes, content;
    // Defaulted equality compares every field, which is what RowReuse needs to decide a row is
    // unchanged.
    bool operator==(const ChapterRowInput&) const = default;
};

ordered_json chapter_payload(SegmentSources& sources, RowBuild& build) {
    const std::shared_ptr<const NovelDocument> novel = sources.novel();
    QList<ChapterRowInput> inputs;
    inputs.reserve(novel->chapters.size());
    for (const Chapter& chapter : novel->chapters)
        inputs.append({int(inputs.size()) + 1, chapter.chapter_id, chapter.title, chapter.summary, chapter.notes,
                       chapter.content});
    // E.g. ten chapters before and after with the fourth edited: prefix 3, suffix 6, so only index
    // 3 is built and the other nine rows are taken over.
    RowReuse<ChapterRowInput> reuse(&build.previous, "chapters", inputs);
    ordered_json chapters = ordered_json::array();
    chapters.get_ref<ordered_json::array_t&>().reserve(size_t(inputs.size()));
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        // row() returns either the old row, moved out when the previous payload is referenced
        // nowhere else and copied otherwise, or the closure's result.
        chapters.push_back(reuse.row(i, [&] {
            const ChapterRowInput& chapter = inputs[i];
            ordered_json row = json_object_with_room(7);
            append_json_member(row, "index", chapter.index);
            append_json_member(row, "chapter_id", to_std(chapter.chapter_id));
            append_json_member(row, "title", to_std(chapter.title));
            append_json_member(row, "summary", to_std(chapter.summary));
            append_json_member(row, "notes", to_std(chapter.notes));
            // Same value and kind as the shape check requires: an integer, not a float.
            append_json_member(row, "word_count", qint64(text::solid_length(chapter.content)));
            append_json_member(row, "content_preview", to_std(text::left(chapter.content, 1500)));
            return row;
        }));
    }
    // Recorded only after the loop because the closures read inputs by index; moving it earlier
    // would leave them reading an emptied list.
    build.recorded = std::make_shared<const RowInputList<ChapterRowInput>>(std::move(inputs));
    ordered_json payload = json_object_with_room(2);
    append_json_member(payload, "novel_title", to_std(novel->novel_title));
    append_json_member(payload, "chapters", std::move(chapters));
    return payload;
}

ordered_json world_payload(SegmentSources& sources, RowBuild&) {
    // Supplies the labels of each category and of its fields, which each row carries next to the
    // entry's own dict.
    const WorldSchemaRegistry registry(sources.project_root());
    ordered_json out = ordered_json::array();
    // Held by name: the range of a for loop does not keep a temporary pointer's records alive.
    const std::shared_ptr<const QList<WorldEntry>> entries = sources.world();
    for (const WorldEntry& entry : *entries) {
        ordered_json row = entry.to_dict();
        // category_label and field_labels are what the world shape check requires beyond the
        // entry's dict.
        row["category_label"] = to_std(registry.label(entry.category));
        ordered_json labels = ordered_json::object();
        for (const auto& [key, label] : registry.fields(entry.category)) labels[to_std(key)] = to_std(label);
        row["field_labels"] = std::move(labels);
        out.push_back(std::move(row));
    }
    return out;
}

ordered_json map_payload(SegmentSources& sources, RowBuild&) { return dicts(*sources.map()); }

ordered_json relationship_payload(SegmentSources& sources, RowBuild&) {
    const std::shared_ptr<const RelationshipGraph> graph = sources.graph();
    ordered_json payload = json_object_with_room(3);
    append_json_member(payload, "nodes", dicts(graph->nodes));
    append_json_member(payload, "relations", dicts(graph->relations));
    append_json_member(payload, "entity_links", dicts(*sources.links()));
    return payload;
}

ordered_json timeline_payload(SegmentSources& sources, RowBuild& build) {
    const std::shared_ptr<const StateLedgerResult> ledger = sources.ledger();
    // Keyed by character id through operator[], so a repeated id replaces the earlier row.
    ordered_json states = json_object_with_room(size_t(ledger->states.size()));
    for (const CharacterState& state : ledger->states) {
        ordered_json row = json_object_with_room(9);
        append_json_member(row, "character_id", to_std(state.character_id()));
        append_json_member(row, "character_name", to_std(state.character_name()));
        append_json_member(row, "age", to_std(state.age()));
        append_json_member(row, "life", to_std(state.life()));
        append_json_member(row, "health", to_std(state.health()));
        append_json_member(row, "location", to_std(state.location()));
        append_json_member(row, "items", texts_json(state.items()));
        append_json_member(row, "known_skills", texts_json(state.known_skills()));
        append_json_member(row, "used_skills", texts_json(state.used_skills()));
        states[to_std(state.character_id())] = std::move(row);
    }
    // An event's row is made of the event alone: the rows of events equal to the last build's are
    // taken over (a resumed ledger keeps most of them).
    RowReuse<StateEvent> reuse(&build.previous, "events", ledger->events);
    ordered_json events = ordered_json::array();
    events.get_ref<ordered_json::array_t&>().reserve(size_t(ledger->events.size()));
    for (qsizetype i = 0; i < ledger->events.size(); ++i) {
        events.push_back(reuse.row(i, [&] {
            const StateEvent& event = ledger->events[i];
            ordered_json row = json_object_with_room(9);
            append_json_member(row, "chapter_index", event.chapter_index());
            append_json_member(row, "chapter_id", to_std(event.chapter_id()));
            append_json_member(row, "chapter_title", to_std(event.chapter_title()));
            append_json_member(row, "character_id", to_std(event.character_id()));
            append_json_member(row, "character_name", to_std(event.character_name()));
            append_json_member(row, "type", to_std(event.event_type()));
            append_json_member(row, "before", to_std(event.before()));
            append_json_member(row, "after", to_std(event.after()));
            append_json_member(row, "evidence", to_std(event.evidence()));
            return row;
        }));
    }
    // Recorded from the ledger's own list, which is const and shared by the event segment of this
    // load.
    build.recorded = std::make_shared<const RowInputList<StateEvent>>(ledger->events);
    ordered_json payload = json_object_with_room(2);
    append_json_member(payload, "states", std::move(states));
    append_json_member(payload, "events", std::move(events));
    return payload;
}

ordered_json foreshadow_payload(SegmentSources& sources, RowBuild&) {
    ordered_json out = ordered_json::array();
    const std::shared_ptr<const StoryDesignDocument> design = sources.design();
    for (const ForeshadowItem& item : design->foreshadows) {
        ordered_json row = item.to_dict();
        row["status_label"] = to_std(foreshadow_status_label(item.status));
        out.push_back(std::move(row));
    }
    return out;
}

ordered_json style_payload(SegmentSources& sources, RowBuild&) {
    const std::shared_ptr<const StoryDesignDocument> design = sources.design();
    ordered_json payload = json_object_with_room(3);
    append_json_member(payload, "blueprint", design->blueprint.to_dict());
    append_json_member(payload, "style", design->style.to_dict());
    append_json_member(payload, "beats", dicts(design->beats));
    return payload;
}

ordered_json article_style_payload(SegmentSources& sources, RowBuild&) {
    ordered_json out = ordered_json::array();
    const std::shared_ptr<const QList<StyleReference>> entries = sources.articles();
    for (const StyleReference& entry : *entries) {
        // Disabled references are left out of the payload altogether, not marked.
        if (!entry.enabled) continue;
        ordered_json row = ordered_json::object();
        row["reference_id"] = to_std(entry.reference_id);
        row["source_type"] = to_std(entry.source_type);
        row["source_type_label"] = to_std(entry.source_type_label());
        row["author"] = to_std(entry.author);
        row["book_title"] = to_std(entry.book_title);
        row["genre"] = to_std(entry.genre);
        row["style_categories"] = texts_json(entry.style_categories);
        row["tags"] = texts_json(entry.tags);
        row["style_traits"] = to_std(entry.style_traits);
        ordered_json cards = ordered_json::object();
        // Stored as an object of strings, matching the TextMap kind of craft_analysis.
        for (const auto& [key, card] : entry.craft_analysis) cards[to_std(key)] = to_std(card);
        row["craft_analysis"] = std::move(cards);
        row["guidance_mode"] = to_std(entry.guidance_mode);
        row["guidance_mode_label"] = to_std(entry.guidance_mode_label());
        row["updated_at"] = to_std(entry.updated_at);
        out.push_back(std::move(row));
    }
    return out;
}

// Delegates to the event index builder, handing it the ledger's events, the memory's chapter
// matches and both halves of the RowBuild, so that it takes over rows and records inputs itself.
ordered_json event_payload(SegmentSources& sources, RowBuild& build) {
    const std::shared_ptr<const NovelDocument> novel = sources.novel();
    const std::shared_ptr<const QList<Character>> characters = sources.characters();
    const std::shared_ptr<const QList<WorldEntry>> world = sources.world();
    const std::shared_ptr<const QList<MapEntry>> map = sources.map();
    const std::shared_ptr<const StoryDesignDocument> design = sources.design();
    const std::shared_ptr<const StateLedgerResult> ledger = sources.ledger();
    return chapter_event_index::build(*novel, *characters, *world, *map, *design, ledger->events,
                                      sources.memory().chapter_matches(), &build.previous, &build.recorded);
}

// Builders are looked up by name in a static table; an unknown segment yields a null JSON value,
// which load_segments never reaches because it rejects unknown names first.
ordered_json build_payload(const QString& segment, SegmentSources& sources, RowBuild& build) {
    using Builder = ordered_json (*)(SegmentSources&, RowBuild&);
    static const QList<QPair<QString, Builder>> builders = {
        {QStringLiteral("character"), character_payload},   {QStringLiteral("chapter"), chapter_payload},
        {QStringLiteral("world"), world_payload},           {QStringLiteral("map"), map_payload},
        {QStringLiteral("relationship"), relationship_payload}, {QStringLiteral("timeline"), timeline_payload},
        {QStringLiteral("foreshadow"), foreshadow_payload}, {QStringLiteral("style"), style_payload},
        {QStringLiteral("article_style"), article_style_payload}, {QStringLiteral("event"), event_payload},
    };
    for (const auto& [name, builder] : builders)
        if (name == segment) return builder(sources, build);
    return ordered_json();
}

// The segment must be known. Only when the memory has no fingerprint for these stamps are the
// files read and hashed, and the result is then remembered under the same stamps.
QString fingerprint_of(const QString& segment, SegmentSources& sources) {
    const QStringList& names = *sources_of(segment);
    SourceStamps stamps;
    for (const QString& source : names) stamps.push_back(sources.stamp(source));
    if (std::optional<QString> known = sources.memory().fingerprint(segment, stamps)) return *known;
    const QString fingerprint = sources.fingerprint(names);
    sources.memory().remember_fingerprint(segment, stamps, fingerprint);
    return fingerprint;
}

// A float is accepted when equal to the version, e.g. 3.0 for version 3; any other kind of value
// fails.
bool is_format_version(const ordered_json& value) {
    if (value.is_number_integer()) return value.get<qint64>() == SegmentedNovelCache::FORMAT_VERSION;
    return value.is_number_float() && value.get<double>() == SegmentedNovelCache::FORMAT_VERSION;
}

// The payload of a usable segment file holding the fingerprint; null for anything else (a missing,
// oversized, unreadable or malformed file, another version, segment or fingerprint).
SegmentPayloadPtr read_segment_file(const QString& path, const QString& segment, const QString& fingerprint) {
    const QFileInfo info(path);
    // The size is checked before reading so an oversized file is never parsed; the read itself is
    // capped at the same limit.
    if (!info.isFile() || info.size() > SegmentedNovelCache::MAX_SEGMENT_BYTES) return nullptr;
    try {
        ordered_json file = parse_json(read_file_bytes(path, SegmentedNovelCache::MAX_SEGMENT_BYTES));
        if (!file.is_object()) return nullptr;
        const auto version = file.find("format_version");
        const auto name = file.find("segment");
        const auto stored = file.find("source_fingerprint");
        const auto data = file.find("data");
        // The envelope's four members must all be present and match; the payload's shape is
        // checked last, so no reader meets a value of the wrong kind.
        if (version == file.end() || !is_format_version(*version) || name == file.end() || !name->is_string() ||
            to_q(name->get<std::string>()) != segment || stored == file.end() || !stored->is_string() ||
            to_q(stored->get<std::string>()) != fingerprint || data == file.end() ||
            !segment_payload_has_shape(segment, *data)) {
            return nullptr;
        }
        // The data member is moved out of the parsed file instead of being copied.
        return SegmentPayload::make(std::move(*data));
    } catch (const std::exception&) {
        return nullptr;  // unreadable or not JSON: rebuilt
    }
}

void write_segment_file(const QString& path, const QString& segment, const QString& fingerprint,
                        const ordered_json& payload) {
    // The payload's text is written straight into the file's text, after the envelope's head and
    // before its closing line, so that neither the payload nor its text (megabytes) is copied.
    StoreJsonWriter head;
    head.begin_object();
    head.key("format_version");
    head.value(qint64(SegmentedNovelCache::FORMAT_VERSION));
    head.key("segment");
    head.value(segment);
    head.key("source_fingerprint");
    head.value(fingerprint);
    head.key("data");
    // An empty encoded value for data leaves the head ending exactly where the payload text goes.
    head.encoded_value(std::string_view());
    head.end_object();
    std::string text = head.take();
    static constexpr std::string_view closing = "\n}";  // what end_object() wrote
    // Cuts off what end_object() wrote so that the payload can be dumped in its place and the
    // closing put back after it.
    text.resize(text.size() - closing.size());
    dump_json_into_at(text, payload, JsonTextOptions::store(), 1);
    text += closing;
    JsonWriteOptions options;
    // Temporary names carry the segment, so writes of different segments use different temporary
    // files.
    options.file.temp_prefix = QStringLiteral(".") + segment + QStringLiteral("-cache.");
    options.file.temp_suffix = QStringLiteral(".tmp");
    // Derived from the stores: a file a power cut damaged is unusable and simply built again.
    options.file.durable = false;
    try {
        write_json_text(path, std::move(text), options);
    } catch (const RuntimeError& error) {
        // Any write failure is rethrown as a RuntimeError with a prefix that names the cache
        // segment, keeping the store's message.
        throw RuntimeError(QStringLiteral("無法儲存快取分區：") + error.message());
    }
}

}  // namespace

// First entry of that name in load order; null when the segment was not loaded.
const SegmentPayload* SegmentedCacheResult::segment(const QString& name) const {
    for (const auto& [segment_name, payload] : data)
        if (segment_name == name) return payload.get();
    return nullptr;
}

// The root is validated before any path under it is derived.
SegmentedNovelCache::SegmentedNovelCache(const QString& project_root)
    : SegmentedNovelCache(BookManager::validated_book_root(project_root)) {}

SegmentedNovelCache::SegmentedNovelCache(const ValidatedBookRoot& project_root)
    : root_(project_root.path()),
      data_dir_(BookPaths(root_).data_dir()),
      cache_dir_(BookPaths(root_).segment_cache_dir()),
      article_database_(resolved_path(shared_style_library_path())),
      memory_(BookSegmentMemory::of(cache_dir_)) {}

SegmentedNovelCache::~SegmentedNovelCache() = default;
SegmentedNovelCache::SegmentedNovelCache(const SegmentedNovelCache&) = default;
SegmentedNovelCache& SegmentedNovelCache::operator=(const SegmentedNovelCache&) = default;

// An empty list means every segment in SEGMENT_SOURCES order; otherwise names are kept in the
// given order, duplicates included.
SegmentedCacheResult SegmentedNovelCache::load_segments(const QStringList& names, bool force) const {
    QStringList requested;
    if (names.isEmpty()) {
        for (const auto& segment : SEGMENT_SOURCES) requested.append(segment.first);
    } else {
        requested = names;
    }
    QStringList unknown;
    for (const QString& name : requested)
        if (!sources_of(name) && !unknown.contains(name)) unknown.append(name);
    // Every unknown name is reported at once, before any source is looked at or anything is built.
    if (!unknown.isEmpty()) throw ValueError(QStringLiteral("不支援的快取分區：") + unknown.join(QStringLiteral("、")));

    SegmentSources sources(root_, data_dir_, article_database_, *memory_);
    SegmentedCacheResult result;
    for (const QString& segment : requested) {
        const QString fingerprint = fingerprint_of(segment, sources);
        const QString path = BookPaths(root_).segment_cache_file(segment);
        SegmentPayloadPtr payload;
        // force skips both memory and file, so every requested segment is rebuilt.
        if (!force) {
            const FileStamp file = FileStamp::of(path);
            // Memory is asked first under the file's stamp and fingerprint; a payload read from
            // the file is remembered under the stamp taken before the read.
            payload = memory_->payload(segment, file, fingerprint);
            if (!payload && (payload = read_segment_file(path, segment, fingerprint)))
                memory_->remember_payload(segment, file, fingerprint, payload);
        }
        if (payload) {
            result.cached_segments.append(segment);
        } else {
            // The previous build is taken out of the memory, so it serves this one rebuild only.
            RowBuild build{memory_->take_previous_build(segment), nullptr};
            payload = SegmentPayload::make(build_payload(segment, sources, build));
            build.previous = PreviousSegmentBuild();  // what is left of the old payload is freed here
            // Written before it is remembered, so the memory holds the stamp of the file as just
            // written.
            write_segment_file(path, segment, fingerprint, payload->data());
            // The recorded row inputs go along with the payload, for the next rebuild of this
            // segment to compare against.
            memory_->remember_payload(segment, FileStamp::of(path), fingerprint, payload, std::move(build.recorded));
            result.rebuilt_segments.append(segment);
        }
        result.data.append({segment, std::move(payload)});
    }
    return result;
}

// An empty list clears every segment; names that are not segments are passed over without error.
void SegmentedNovelCache::invalidate(const QStringList& names) const {
    for (const auto& [segment, sources] : SEGMENT_SOURCES) {
        if (!names.isEmpty() && !names.contains(segment)) continue;
        QFile file(BookPaths(root_).segment_cache_file(segment));
        // A broken symlink still counts as present and is removed; a file that does not exist is
        // skipped.
        if (!QFileInfo::exists(file.fileName()) && !QFileInfo(file.fileName()).isSymLink()) continue;
        // A failed remove throws only when the file is still there afterwards.
        if (!file.remove() && QFileInfo::exists(file.fileName()))
            throw RuntimeError(QStringLiteral("無法刪除快取分區：") + file_error_text(file, file.fileName()));
    }
}

// Gives the fingerprint a load would compare against, without reading or building any payload.
QString SegmentedNovelCache::fingerprint(const QString& name) const {
    if (!sources_of(name)) throw ValueError(QStringLiteral("不支援的快取分區：") + name);
    SegmentSources sources(root_, data_dir_, article_database_, *memory_);
    return fingerprint_of(name, sources);
}
