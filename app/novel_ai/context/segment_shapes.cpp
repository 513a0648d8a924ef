/*
 * Checks a segment payload against fixed tables of required members, one table per kind of row,
 * where each entry names a key and the kind of value it must hold. row_has passes an object only
 * when every listed key is there with that kind, rows_have applies one table to every element of
 * an array, and segment_payload_has_shape chooses by segment name which tables apply to which
 * parts of the payload. Keys beyond a table are not looked at, so a row with extra members still
 * passes, and an unknown segment name yields false.
 */
#include "app/novel_ai/context/segment_shapes.h"

#include <initializer_list>

namespace {

// Texts and TextMap check every element, so an empty list or an empty object passes.
enum class Kind {
    Text,     // a string
    Whole,    // an integer
    Number,   // any number
    Texts,    // a list of strings
    TextMap,  // an object of strings
};

// One required key of a row and the kind its value must have.
struct Member {
    const char* key;
    Kind kind;
};
using Members = std::initializer_list<Member>;

// Whole accepts only JSON integers (signed or unsigned), so 3.0 fails where Number takes it; the
// return after the switch covers a value outside the enum.
bool has_kind(const ordered_json& value, Kind kind) {
    switch (kind) {
    case Kind::Text: return value.is_string();
    case Kind::Whole: return value.is_number_integer();
    case Kind::Number: return value.is_number();
    case Kind::Texts:
        if (!value.is_array()) return false;
        for (const ordered_json& item : value)
            if (!item.is_string()) return false;
        return true;
    case Kind::TextMap:
        if (!value.is_object()) return false;
        for (const auto& item : value.items())
            if (!item.value().is_string()) return false;
        return true;
    }
    return false;
}

// Fails on a row that is not an object, or at the first listed key that is absent or of the wrong
// kind; the order of the table decides nothing but where checking stops.
bool row_has(const ordered_json& row, Members members) {
    if (!row.is_object()) return false;
    for (const Member& member : members) {
        const auto found = row.find(member.key);
        if (found == row.end() || !has_kind(*found, member.kind)) return false;
    }
    return true;
}

// An empty array passes, having no row to reject; anything that is not an array fails, including
// the null that member returns for an absent key.
bool rows_have(const ordered_json& rows, Members members) {
    if (!rows.is_array()) return false;
    for (const ordered_json& row : rows)
        if (!row_has(row, members)) return false;
    return true;
}

// The member `key` of an object, or null.
const ordered_json& member(const ordered_json& object, const char* key) {
    // Static so the returned reference outlives the call; it is a null value, so every kind test
    // on it fails and an absent member is rejected just like a wrong one.
    static const ordered_json none;
    if (!object.is_object()) return none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

// Short alias so the tables below stay readable; most members are plain strings.
constexpr Kind T = Kind::Text;

// All members are strings except custom_fields, which must be an object whose every value is a
// string.
const Members CHARACTER = {{"name", T},  {"alias", T},        {"age", T},        {"role", T},
                           {"status", T}, {"appearance", T},  {"personality", T}, {"goals", T},
                           {"abilities", T}, {"weaknesses", T}, {"background", T}, {"relationships", T},
                           {"secrets", T}, {"tags", T},        {"notes", T},      {"custom_fields", Kind::TextMap},
                           {"character_id", T}};
// index and word_count must be integers, as chapter_payload writes them from an int and a qint64.
const Members CHAPTER = {{"index", Kind::Whole}, {"chapter_id", T}, {"title", T}, {"summary", T},
                         {"notes", T}, {"word_count", Kind::Whole}, {"content_preview", T}};
// category_label and field_labels are not part of an entry's dict: world_payload adds them to
// every row, so a file without them fails.
const Members WORLD = {{"entry_id", T}, {"category", T}, {"name", T}, {"fields", Kind::TextMap},
                       {"tags", Kind::Texts}, {"created_at", T}, {"updated_at", T}, {"category_label", T},
                       {"field_labels", Kind::TextMap}};
// Position and size accept any number, integer or float.
const Members MAP = {{"entry_id", T}, {"kind", T}, {"name", T}, {"x", Kind::Number}, {"y", Kind::Number},
                     {"width", Kind::Number}, {"height", Kind::Number}, {"color", T}, {"affiliation", T},
                     {"description", T}, {"created_at", T}, {"updated_at", T}};
const Members NODE = {{"node_id", T}, {"character_id", T}, {"name", T}, {"subtitle", T}, {"x", Kind::Number},
                      {"y", Kind::Number}, {"color", T}, {"notes", T}, {"created_at", T}, {"updated_at", T}};
const Members RELATION = {{"relation_id", T}, {"source_node_id", T}, {"target_node_id", T}, {"relation_type", T},
                          {"direction", T}, {"color", T}, {"description", T}, {"created_at", T}, {"updated_at", T}};
const Members LINK = {{"link_id", T}, {"source_type", T}, {"source_id", T}, {"relation_type", T}, {"target_type", T},
                      {"target_id", T}, {"description", T}, {"created_at", T}, {"updated_at", T}};
// The shape of each value of the timeline's states object, not of an array element.
const Members STATE = {{"character_id", T}, {"character_name", T}, {"age", T}, {"life", T}, {"health", T},
                       {"location", T}, {"items", Kind::Texts}, {"known_skills", Kind::Texts},
                       {"used_skills", Kind::Texts}};
const Members STATE_EVENT = {{"chapter_index", Kind::Whole}, {"chapter_id", T}, {"chapter_title", T},
                             {"character_id", T}, {"character_name", T}, {"type", T}, {"before", T}, {"after", T},
                             {"evidence", T}};
// status_label is added to each row by foreshadow_payload, so it is required here as well.
const Members FORESHADOW = {{"title", T}, {"setup", T}, {"planted_chapter", T}, {"clues", T}, {"payoff_plan", T},
                            {"payoff_chapter", T}, {"related_entities", T}, {"notes", T}, {"status", T},
                            {"importance", Kind::Whole}, {"item_id", T}, {"created_at", T}, {"updated_at", T},
                            {"status_label", T}};
const Members BLUEPRINT = {{"genre", T}, {"target_reader", T}, {"premise", T}, {"theme", T}, {"core_conflict", T},
                           {"opening", T}, {"climax", T}, {"ending", T}, {"timeline_rules", T}, {"constraints", T},
                           {"notes", T}};
const Members STYLE = {{"viewpoint", T}, {"tense", T}, {"tone", T}, {"vocabulary", T}, {"sentence_rhythm", T},
                       {"pace", T}, {"description_focus", T}, {"dialogue_style", T}, {"emotional_intensity", T},
                       {"humor_style", T}, {"forbidden", T}, {"custom_rules", T}};
const Members BEAT = {{"title", T}, {"act", T}, {"chapter_ref", T}, {"purpose", T}, {"conflict", T},
                      {"turning_point", T}, {"outcome", T}, {"related_entities", T}, {"notes", T},
                      {"order", Kind::Whole}, {"beat_id", T}, {"created_at", T}, {"updated_at", T}};
const Members ARTICLE = {{"reference_id", T}, {"source_type", T}, {"source_type_label", T}, {"author", T},
                         {"book_title", T}, {"genre", T}, {"style_categories", Kind::Texts}, {"tags", Kind::Texts},
                         {"style_traits", T}, {"craft_analysis", Kind::TextMap}, {"guidance_mode", T},
                         {"guidance_mode_label", T}, {"updated_at", T}};
// Each chapter's state_changes list is not in this table; event_index_has_shape checks it against
// STATE_CHANGE separately.
const Members EVENT_ROW = {{"index", Kind::Whole}, {"chapter_id", T}, {"title", T}, {"time", Kind::Texts},
                           {"locations", Kind::Texts}, {"characters", Kind::Texts}, {"event", T},
                           {"items", Kind::Texts}, {"skills", Kind::Texts}, {"factions", Kind::Texts},
                           {"monsters", Kind::Texts}, {"pets", Kind::Texts}, {"foreshadows", Kind::Texts},
                           {"word_count", Kind::Whole}};
const Members STATE_CHANGE = {{"character", T}, {"type", T}, {"before", T}, {"after", T}, {"evidence", T}};

// states must be an object whose every value is a STATE row (an empty object passes), and events
// an array of STATE_EVENT rows.
bool timeline_has_shape(const ordered_json& data) {
    const ordered_json& states = member(data, "states");
    if (!states.is_object()) return false;
    for (const auto& state : states.items())
        if (!row_has(state.value(), STATE)) return false;
    return rows_have(member(data, "events"), STATE_EVENT);
}

// Besides the EVENT_ROW members, every chapter row must hold a state_changes array of STATE_CHANGE
// rows; inverted_index must map each term to an array of integers, whose values are not checked
// against the chapters.
bool event_index_has_shape(const ordered_json& data) {
    const ordered_json& chapters = member(data, "chapters");
    if (!rows_have(chapters, EVENT_ROW)) return false;
    for (const ordered_json& row : chapters)
        if (!rows_have(member(row, "state_changes"), STATE_CHANGE)) return false;
    const ordered_json& index = member(data, "inverted_index");
    if (!index.is_object()) return false;
    for (const auto& term : index.items()) {
        if (!term.value().is_array()) return false;
        for (const ordered_json& chapter : term.value())
            if (!chapter.is_number_integer()) return false;
    }
    return true;
}

}  // namespace

// Character, world, map, foreshadow and article_style payloads are bare arrays of rows; chapter,
// relationship, timeline, style and event are objects whose named parts are checked one by one.
bool segment_payload_has_shape(const QString& segment, const ordered_json& data) {
    if (segment == QLatin1String("character")) return rows_have(data, CHARACTER);
    // The title must be a string too, so a payload with valid chapters but no novel_title fails.
    if (segment == QLatin1String("chapter"))
        return member(data, "novel_title").is_string() && rows_have(member(data, "chapters"), CHAPTER);
    if (segment == QLatin1String("world")) return rows_have(data, WORLD);
    if (segment == QLatin1String("map")) return rows_have(data, MAP);
    if (segment == QLatin1String("relationship"))
        return rows_have(member(data, "nodes"), NODE) && rows_have(member(data, "relations"), RELATION) &&
               rows_have(member(data, "entity_links"), LINK);
    if (segment == QLatin1String("timeline")) return timeline_has_shape(data);
    if (segment == QLatin1String("foreshadow")) return rows_have(data, FORESHADOW);
    // blueprint and style are single objects checked with row_has, while beats is an array of
    // rows.
    if (segment == QLatin1String("style"))
        return row_has(member(data, "blueprint"), BLUEPRINT) && row_has(member(data, "style"), STYLE) &&
               rows_have(member(data, "beats"), BEAT);
    if (segment == QLatin1String("article_style")) return rows_have(data, ARTICLE);
    if (segment == QLatin1String("event")) return event_index_has_shape(data);
    return false;
}
