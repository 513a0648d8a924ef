// Checks 5 to 10 of the novel check: the story database and the story design.
#include "app/novel_debug/debug_messages.h"
#include "app/novel_debug/diagnostic_text.h"
#include "app/novel_debug/novel_debugger.h"
#include "app/novel_debug/record_name_index.h"

#include "app/common/errors.h"
#include "app/common/rule_pattern.h"
#include "app/common/text.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <set>

namespace {
namespace record_checks {

using Id = DebugMessageId;

// One to three digits that no digit precedes, then optional spaces and 歲. "17歲" captures 17, but
// "1234歲" gives no match: the lookbehind stops a match from starting inside the number, and three
// digits followed by "4" never reach 歲.
constinit RulePatternConstant AGE_PATTERN(u"(?<!\\d)(\\d{1,3})\\s*歲");
// Ages outside 1 to 199 are dropped. "0歲" and "250歲" both match the pattern, but neither counts.
constexpr qint64 MIN_AGE = 1;
constexpr qint64 MAX_AGE = 199;
// Ids in messages are cut to their first 12 characters.
constexpr qsizetype ID_SHOWN_LENGTH = 12;
constexpr qsizetype PERSON_REFERENCE_SHOWN_LENGTH = 80;
// A world entry reports at most 10 stale field keys, even when more are filled.
constexpr int STALE_FIELDS_LISTED = 10;
constexpr int NAMES_LISTED = 10;
constexpr int SAME_NAME_ITEMS_LISTED = 8;
constexpr int SAME_NAME_ENTITIES_SHOWN = 3;
// Foreshadows of importance 4 or more must have a payoff plan until they are resolved.
constexpr int HIGH_IMPORTANCE = 4;

// The kind words appear inside the clash message, and ALIAS_KIND also decides which members of a
// clash get their own alias issue.
const QString ALIAS_KIND = QStringLiteral("別名");
const QString NAME_KIND = QStringLiteral("姓名");
const QString STYLE_CATEGORY = QStringLiteral("style");
const QString TIMELINE_CATEGORY = QStringLiteral("timeline");
const QString FACTION_CATEGORY = QStringLiteral("faction");
const QString LOCATION_CATEGORY = QStringLiteral("location");
const QString LIST_SEPARATOR = QStringLiteral("、");

// Words of a status or note that say the character is dead, and that it is alive.
const QStringList DEATH_WORDS = {QStringLiteral("死亡"), QStringLiteral("已死"), QStringLiteral("身亡")};
// When status plus notes hold a word from each list, the character is reported as both dead and
// alive.
const QStringList ALIVE_WORDS = {QStringLiteral("存活"), QStringLiteral("生還"), QStringLiteral("仍活著")};

// Detail fields a category should have filled; with `either` one filled key of the set is enough.
struct RecommendedFields {
    QString category;
    QStringList keys;
    bool either = false;
};
// For categories without `either`, every listed key must be filled: a skill with only effect lists
// the labels of users and limits. An upgrade passes with requirements or gains filled, and is
// reported only when both are blank. Categories not listed here get no recommendation.
const QList<RecommendedFields> RECOMMENDED_FIELDS = {
    {QStringLiteral("skill"), {QStringLiteral("effect"), QStringLiteral("users"), QStringLiteral("limits")}},
    {QStringLiteral("upgrade"), {QStringLiteral("requirements"), QStringLiteral("gains")}, true},
    {QStringLiteral("talent"), {QStringLiteral("effect"), QStringLiteral("holder"), QStringLiteral("weakness")}},
    {QStringLiteral("stat"), {QStringLiteral("base_value"), QStringLiteral("current_value")}, true},
    {QStringLiteral("equipment"), {QStringLiteral("abilities"), QStringLiteral("owner"), QStringLiteral("limits")}},
    {TIMELINE_CATEGORY, {QStringLiteral("time")}},
};

// The detail fields naming who owns, uses or holds an entry.
const QStringList PERSON_FIELDS = {QStringLiteral("owner"), QStringLiteral("users"), QStringLiteral("holder")};

// Entity types of the growth and equipment records that should be linked to someone.
const QSet<QString> GROWTH_TYPES = {QStringLiteral("world:stat"), QStringLiteral("world:skill"),
                                    QStringLiteral("world:talent"), QStringLiteral("world:upgrade"),
                                    QStringLiteral("world:equipment")};

// Whitespace-only text counts as blank here. The role, goals and profile tests of check 5 use
// isEmpty instead, so there a single space counts as filled.
bool is_blank(const QString& value) { return text::trimmed_view(value).isEmpty(); }

// Every issue of checks 5 to 10 goes through debug_issue, so its message text comes from the id
// and the values.
void add_issue(DebugReport& report, Id id, const DebugIssueValues& values = {}) { report.add(debug_issue(id, values)); }

// The indexes 0..count-1 grouped by key, the groups in the order of their first member.
template <typename Key, typename KeyOf>
QList<QList<int>> groups_in_order(qsizetype count, KeyOf key_of) {
    // Maps each key to the position of its group in `groups`. Example: keys a, b, a give [[0, 2],
    // [1]].
    QHash<Key, int> group_of;
    QList<QList<int>> groups;
    for (int i = 0; i < count; ++i) {
        const Key key = key_of(i);
        auto it = group_of.find(key);
        if (it == group_of.end()) {
            // The insert returns an iterator to the new key, so the append below reaches the group
            // just created.
            it = group_of.insert(key, int(groups.size()));
            groups.append(QList<int>());
        }
        groups[*it].append(i);
    }
    return groups;
}

// The names of the records at the indexes, the first `limit` of them (all for -1), joined.
template <typename Record, typename NameOf>
QString names_of(const QList<Record>& records, const QList<int>& indexes, NameOf name_of, qsizetype limit = -1,
                 const QString& separator = LIST_SEPARATOR) {
    QStringList names;
    for (const int i : indexes) {
        // A negative limit lists every name, and a limit of 0 gives an empty text.
        if (limit >= 0 && names.size() >= limit) break;
        names.append(name_of(records[i]));
    }
    return names.join(separator);
}

// Whole ages from 1 to 199 written in a character's age, background and notes.
std::set<qint64> ages_of(const Character& character) {
    // A std::set, so the same age written twice counts once and the ages come out in ascending
    // order for the message.
    std::set<qint64> ages;
    const auto keep = [&](QStringView digits) {
        const auto value = WholeNumber::from_digits(digits);
        if (value && *value >= MIN_AGE && *value <= MAX_AGE) ages.insert(*value->to_int64());
    };
    // The age, background and notes are scanned as one text, with the age field included, so "17歲"
    // written in the age field is found too.
    const QString notes = character.age + u'\n' + character.background + u'\n' + character.notes;
    for (const RuleMatch& match : AGE_PATTERN->every_match(notes)) keep(match.captured(1));
    // The age field is also tried as bare digits, so an age of "17" counts when from_digits
    // accepts it. Example: age "17" and background "14歲" give {14, 17}.
    keep(text::trimmed_view(character.age));
    return ages;
}

}  // namespace record_checks
}  // namespace

using namespace record_checks;

// Must run before check_characters and check_world, which read only names_in_text_. The list holds
// every name and alias, blank ones included, and names_in_full_text answers one flag per entry in
// the same order.
void NovelDebugger::find_names_in_text(const NovelDocument& document, const QList<Character>& characters,
                                       const QList<WorldEntry>& entries) {
    QStringList names;
    for (const Character& character : characters) names << character.name << character.alias;
    for (const WorldEntry& entry : entries) names << entry.name;
    const std::vector<bool> present = names_in_full_text(document, names);
    // Cleared so that names found in an earlier run do not survive into this one.
    names_in_text_.clear();
    for (int i = 0; i < names.size(); ++i)
        if (present[std::size_t(i)]) names_in_text_.insert(names[i]);
}

void NovelDebugger::check_characters(const NovelDocument& document, const QList<Character>& characters,
                                     DebugReport& report) const {
    // When the book has no text, the absence check is skipped; otherwise every character would be
    // reported as absent.
    const bool text_empty = full_text_empty(document);
    for (const Character& character : characters) {
        const DebugIssueValues named{.location = {character.name}, .target_id = character.character_id};
        // An empty alias never counts as seen, even if an empty name somehow lands in the set.
        const bool alias_seen = !character.alias.isEmpty() && names_in_text_.contains(character.alias);
        if (!text_empty && !names_in_text_.contains(character.name) && !alias_seen)
            add_issue(report, Id::CHARACTER_ABSENT, named);
        if (character.role.isEmpty() && character.goals.isEmpty()) add_issue(report, Id::CHARACTER_WITHOUT_ROLE, named);
        if (character.personality.isEmpty() && character.background.isEmpty() && character.abilities.isEmpty() &&
            character.weaknesses.isEmpty())
            add_issue(report, Id::CHARACTER_WITHOUT_PROFILE, named);
        // Relationships are only expected when the book has at least two characters.
        if (characters.size() > 1 && is_blank(character.relationships))
            add_issue(report, Id::CHARACTER_WITHOUT_RELATIONSHIPS, named);

        const std::set<qint64> ages = ages_of(character);
        // Two or more distinct ages conflict. {14, 17} gives the message "14 歲、17 歲".
        if (ages.size() > 1) {
            QStringList shown;
            for (const qint64 age : ages) shown.append(QStringLiteral("%1 歲").arg(age));
            DebugIssueValues values = named;
            values.message = {shown.join(LIST_SEPARATOR)};
            add_issue(report, Id::CHARACTER_AGE_CONFLICT, values);
        }
        // Joined with a space so the word lists search both fields at once. Example: status "存活"
        // with notes "第十章死亡" is a conflict.
        const QString life = character.status + u' ' + character.notes;
        if (diagnostic_text::contains_any(life, DEATH_WORDS) && diagnostic_text::contains_any(life, ALIVE_WORDS))
            add_issue(report, Id::CHARACTER_LIFE_CONFLICT, named);
    }

    const auto name_of = [](const Character& character) { return character.name; };
    // Characters sharing a character_id form one issue: all their names, plus the id shown once.
    for (const QList<int>& holders : groups_in_order<QString>(
             characters.size(), [&](int i) { return characters[i].character_id; })) {
        if (holders.size() < 2) continue;
        add_issue(report, Id::DUPLICATE_CHARACTER_ID,
                  {.location = {names_of(characters, holders, name_of)},
                   .message = {text::left(characters[holders.front()].character_id, ID_SHOWN_LENGTH)}});
    }

    // Every name and alias, keyed by its folded form; a key shared by two characters is a clash.
    struct Contribution {
        int character;
        QString kind;
        QString value;
    };
    // Each trimmed, non-empty name and alias becomes one contribution, tagged with its character's
    // index and its kind.
    QList<Contribution> contributions;
    for (int i = 0; i < characters.size(); ++i) {
        const QString name = text::trimmed(characters[i].name);
        const QString alias = text::trimmed(characters[i].alias);
        if (!name.isEmpty()) contributions.append({i, NAME_KIND, name});
        if (!alias.isEmpty()) contributions.append({i, ALIAS_KIND, alias});
    }
    // Contributions are grouped by case-folded text. The group counts as a clash only when its
    // members belong to at least two distinct character_ids. So a character whose alias equals its
    // own name is never reported, and neither are two records sharing one id.
    for (const QList<int>& clash : groups_in_order<QString>(
             contributions.size(), [&](int i) { return text::case_fold(contributions[i].value); })) {
        QSet<QString> owners;
        for (const int c : clash) owners.insert(characters[contributions[c].character].character_id);
        if (owners.size() < 2) continue;
        QStringList listed;
        // Example: A named 林月 with alias 小月, and B named 小月. The message reads
        // "林月的別名「小月」、小月的姓名「小月」", and A also gets an alias clash.
        for (const int c : clash) {
            const Contribution& it = contributions[c];
            listed.append(characters[it.character].name + QStringLiteral("的") + it.kind + QStringLiteral("「") + it.value +
                          QStringLiteral("」"));
        }
        add_issue(report, Id::CHARACTER_NAME_CLASH, {.message = {listed.join(LIST_SEPARATOR)}});
        // Each alias in a clash gets its own issue aimed at its owner; a name that clashes gets no
        // separate issue.
        for (const int c : clash) {
            const Contribution& it = contributions[c];
            if (it.kind != ALIAS_KIND) continue;
            const Character& owner = characters[it.character];
            add_issue(report, Id::CHARACTER_ALIAS_CLASH,
                      {.location = {owner.name}, .message = {it.value}, .target_id = owner.character_id});
        }
    }
    // The check is recorded as run even when it found nothing.
    report.checks.append(debug_checks::CHARACTERS);
}

void NovelDebugger::check_world(const NovelDocument& document, const QList<WorldEntry>& entries,
                                const QList<Character>& characters, DebugReport& report) const {
    const bool text_empty = full_text_empty(document);
    // Non-blank names and aliases of every character; owner, users and holder text is tested
    // against them.
    QStringList character_names;
    for (const Character& character : characters) {
        if (!is_blank(character.name)) character_names.append(character.name);
        if (!is_blank(character.alias)) character_names.append(character.alias);
    }
    const NameContainmentIndex person_names(character_names);

    // Only one issue is raised when the book has no style entry, and it is raised even when there
    // are no entries at all.
    if (std::none_of(entries.begin(), entries.end(), [](const WorldEntry& e) { return e.category == STYLE_CATEGORY; }))
        add_issue(report, Id::WORLD_WITHOUT_STYLE);

    for (const WorldEntry& entry : entries) {
        const DebugIssueValues named{.location = {entry.name}, .target_id = entry.entry_id};
        // An entry of an unknown category gets only this issue. Every later per-entry test is
        // skipped for it, but it still takes part in the name, id and timeline groups below.
        if (!schema_registry.has_category(entry.category)) {
            DebugIssueValues values = named;
            values.message = {entry.category};
            add_issue(report, Id::WORLD_UNKNOWN_CATEGORY, values);
            continue;
        }
        const CategoryFields category_fields = schema_registry.fields(entry.category);
        const QString category_label = schema_registry.label(entry.category);
        // Falls back to the raw key when the category's schema has no label for it.
        const auto field_label = [&](const QString& key) {
            for (const auto& [field_key, label] : category_fields)
                if (field_key == key) return label;
            return key;
        };
        const auto is_category_field = [&](const QString& key) {
            return std::any_of(category_fields.begin(), category_fields.end(),
                               [&](const auto& field) { return field.first == key; });
        };

        QStringList stale;
        bool any_filled = false;
        // Every filled field sets any_filled, whether or not the schema knows it. Only keys
        // outside the schema are listed as stale.
        for (const auto& [key, value] : entry.fields) {
            if (is_blank(value)) continue;
            any_filled = true;
            if (!is_category_field(key) && stale.size() < STALE_FIELDS_LISTED) stale.append(key);
        }
        if (!stale.isEmpty()) {
            DebugIssueValues values = named;
            values.message = {stale.join(LIST_SEPARATOR)};
            add_issue(report, Id::WORLD_STALE_FIELDS, values);
        }
        if (!any_filled) add_issue(report, Id::WORLD_NAME_ONLY, named);

        for (const RecommendedFields& recommended : RECOMMENDED_FIELDS) {
            if (recommended.category != entry.category) continue;
            QStringList missing;
            for (const QString& key : recommended.keys)
                if (is_blank(entry.field(key))) missing.append(field_label(key));
            // Skipped when nothing is missing, or when an `either` set still has at least one
            // filled key.
            if (missing.isEmpty() || (recommended.either && missing.size() < recommended.keys.size())) continue;
            DebugIssueValues values = named;
            values.message = {missing.join(LIST_SEPARATOR)};
            values.category = category_label;
            add_issue(report,
                      entry.category == TIMELINE_CATEGORY ? Id::WORLD_TIMELINE_WITHOUT_TIME : Id::WORLD_RECOMMENDED_FIELDS,
                      values);
        }

        // Owner, users and holder are joined and tested as one text. The test only runs when that
        // text is not blank and the book has character names, and it reports when the overlap test
        // finds no name or alias in it.
        QStringList person_values;
        for (const QString& key : PERSON_FIELDS) person_values.append(entry.field(key));
        const QString person = text::trimmed(person_values.join(u' '));
        if (!person.isEmpty() && !person_names.empty() && !person_names.overlaps(person)) {
            DebugIssueValues values = named;
            values.message = {text::left(person, PERSON_REFERENCE_SHOWN_LENGTH)};
            add_issue(report, Id::WORLD_PERSON_REFERENCE, values);
        }

        // Style entries are exempt from the absence test, as they describe the writing rather than
        // things in it.
        if (!text_empty && entry.category != STYLE_CATEGORY && !names_in_text_.contains(entry.name)) {
            DebugIssueValues values = named;
            values.category = category_label;
            add_issue(report, Id::WORLD_ABSENT, values);
        }
    }

    const auto folded_name = [&](int i) { return text::case_fold(entries[i].name); };
    const auto name_of = [](const WorldEntry& entry) { return entry.name; };
    // Same folded name in two or more categories is a clash. The same name repeated within one
    // category is not reported here.
    for (const QList<int>& same_name : groups_in_order<QString>(entries.size(), folded_name)) {
        QSet<QString> categories;
        for (const int i : same_name) categories.insert(entries[i].category);
        if (categories.size() >= 2) add_issue(report, Id::WORLD_NAME_CLASH, {.location = {entries[same_name.front()].name}});
    }
    for (const QList<int>& holders :
         groups_in_order<QString>(entries.size(), [&](int i) { return entries[i].entry_id; })) {
        if (holders.size() < 2) continue;
        add_issue(report, Id::DUPLICATE_WORLD_ID,
                  {.location = {names_of(entries, holders, name_of)},
                   .message = {text::left(entries[holders.front()].entry_id, ID_SHOWN_LENGTH)}});
    }

    // Timeline entries are grouped by folded name. A group is reported when its trimmed, non-empty
    // times hold at least two distinct values.
    QList<int> timeline;
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].category == TIMELINE_CATEGORY) timeline.append(i);
    for (const QList<int>& group :
         groups_in_order<QString>(timeline.size(), [&](int t) { return folded_name(timeline[t]); })) {
        if (group.size() < 2) continue;
        QStringList times;
        for (const int t : group) {
            const QString time = text::trimmed(entries[timeline[t]].field(QStringLiteral("time")));
            if (!time.isEmpty() && !times.contains(time)) times.append(time);
        }
        if (times.size() < 2) continue;
        // Sorted by code point so the message does not depend on entry order. Times "Y2" and "Y1"
        // read "Y1、Y2", and every entry of the group gets that same message.
        std::sort(times.begin(), times.end(),
                  [](const QString& a, const QString& b) { return text::compare_code_points(a, b) < 0; });
        for (const int t : group) {
            const WorldEntry& entry = entries[timeline[t]];
            add_issue(report, Id::TIMELINE_CONFLICT,
                      {.location = {entry.name}, .message = {times.join(LIST_SEPARATOR)}, .target_id = entry.entry_id});
        }
    }
    report.checks.append(debug_checks::WORLD);
}

void NovelDebugger::check_story_design(const NovelDocument& document, const StoryDesignDocument& story_design,
                                       DebugReport& report) const {
    // The premise and core conflict are only demanded once the book has chapters.
    const bool has_chapters = !document.chapters.isEmpty();
    if (has_chapters && story_design.blueprint.premise.isEmpty()) add_issue(report, Id::DESIGN_WITHOUT_PREMISE);
    if (has_chapters && story_design.blueprint.core_conflict.isEmpty()) add_issue(report, Id::DESIGN_WITHOUT_CONFLICT);

    // The index is built once from the document and serves every beat and foreshadow reference
    // below.
    const ChapterReferenceIndex chapters(document);
    const QList<PlotBeat>& beats = story_design.beats;
    for (const PlotBeat& beat : beats) {
        // Only a non-empty chapter_ref is checked; a beat with no reference passes.
        if (!beat.chapter_ref.isEmpty() && !chapters.names_a_chapter(beat.chapter_ref))
            add_issue(report, Id::BEAT_CHAPTER_MISSING, {.location = {beat.title}, .message = {beat.chapter_ref}});
        if (beat.purpose.isEmpty() && beat.conflict.isEmpty() && beat.outcome.isEmpty())
            add_issue(report, Id::BEAT_EMPTY, {.location = {beat.title}});
    }
    const auto title_of = [](const PlotBeat& beat) { return beat.title; };
    // Beats are grouped by their integer order; two or more beats with one order are reported with
    // all their titles.
    for (const QList<int>& same_order : groups_in_order<int>(beats.size(), [&](int i) { return beats[i].order; })) {
        if (same_order.size() < 2) continue;
        add_issue(report, Id::BEAT_ORDER_CLASH,
                  {.location = {QString::number(beats[same_order.front()].order)},
                   .message = {names_of(beats, same_order, title_of)}});
    }

    for (const ForeshadowItem& item : story_design.foreshadows) {
        const DebugIssueValues named{.location = {item.title}};
        // Any other status is neither under way nor resolved, so only the importance test applies
        // to it.
        const bool under_way = item.status == QStringLiteral("planted") || item.status == QStringLiteral("developing");
        const bool resolved = item.status == QStringLiteral("resolved");
        if (under_way && item.planted_chapter.isEmpty()) add_issue(report, Id::FORESHADOW_WITHOUT_PLANTED_CHAPTER, named);
        if (resolved && item.payoff_chapter.isEmpty()) add_issue(report, Id::FORESHADOW_WITHOUT_PAYOFF_CHAPTER, named);
        if (item.importance >= HIGH_IMPORTANCE && !resolved && item.payoff_plan.isEmpty())
            add_issue(report, Id::FORESHADOW_WITHOUT_PAYOFF_PLAN, named);
        // Both references are tested against the same chapter index. The message carries the
        // field's label and the unmatched reference.
        const QList<QPair<QString, QString>> references = {{QStringLiteral("埋設章節"), item.planted_chapter},
                                                           {QStringLiteral("回收章節"), item.payoff_chapter}};
        for (const auto& [label, reference] : references) {
            if (reference.isEmpty() || chapters.names_a_chapter(reference)) continue;
            add_issue(report, Id::FORESHADOW_CHAPTER_MISSING, {.location = {item.title}, .message = {label, reference}});
        }
    }
    report.checks.append(debug_checks::STORY_DESIGN);
}

void NovelDebugger::check_relationship_graph(const QList<Character>& characters, const QList<CharacterNode>& nodes,
                                             const QList<CharacterRelation>& relations, DebugReport& report) const {
    // A repeated character id names its first holder (check 5 reports the repeat itself).
    QHash<QString, int> character_of;
    // The first index wins for a repeated id, so later holders are never compared with a node.
    for (int i = 0; i < characters.size(); ++i)
        if (!character_of.contains(characters[i].character_id)) character_of.insert(characters[i].character_id, i);
    QSet<QString> related;
    // Every node id that appears on either end of any relation; nodes outside this set are
    // isolated.
    for (const CharacterRelation& relation : relations) related << relation.source_node_id << relation.target_node_id;

    QList<int> tied;  // nodes that carry a character id
    for (int i = 0; i < nodes.size(); ++i) {
        const CharacterNode& node = nodes[i];
        // A node without a character_id is skipped here and in the grouping below, but it still
        // counts for the isolation test.
        if (node.character_id.isEmpty()) continue;
        tied.append(i);
        const auto found = character_of.constFind(node.character_id);
        if (found == character_of.constEnd()) {
            add_issue(report, Id::GRAPH_NODE_WITHOUT_CHARACTER, {.location = {node.name}});
        } else if (node.name != characters[*found].name) {
            add_issue(report, Id::GRAPH_NODE_NAME_DIFFERS,
                      {.location = {node.name}, .message = {characters[*found].name}});
        }
    }
    QSet<QString> on_graph;
    // Nodes are grouped by character_id. Every id seen on a node is put in on_graph, even one with
    // no character, and a group of two or more nodes is reported once.
    for (const QList<int>& same :
         groups_in_order<QString>(tied.size(), [&](int t) { return nodes[tied[t]].character_id; })) {
        const CharacterNode& first = nodes[tied[same.front()]];
        on_graph.insert(first.character_id);
        if (same.size() < 2) continue;
        const auto found = character_of.constFind(first.character_id);
        // The location is the character's name when the id is known, otherwise the first node's
        // own name.
        const QString location = found == character_of.constEnd() ? first.name : characters[*found].name;
        add_issue(report, Id::GRAPH_CHARACTER_ON_SEVERAL_NODES, {.location = {location}});
    }

    // Characters whose id is on no node are reported together: the count plus at most the first 10
    // names.
    QList<int> missing;
    for (int i = 0; i < characters.size(); ++i)
        if (!on_graph.contains(characters[i].character_id)) missing.append(i);
    if (!missing.isEmpty()) {
        const auto name_of = [](const Character& character) { return character.name; };
        add_issue(report, Id::GRAPH_CHARACTERS_MISSING,
                  {.message = {QString::number(missing.size()), names_of(characters, missing, name_of, NAMES_LISTED)}});
    }
    QList<int> isolated;
    for (int i = 0; i < nodes.size(); ++i)
        if (!related.contains(nodes[i].node_id)) isolated.append(i);
    if (!isolated.isEmpty()) {
        const auto name_of = [](const CharacterNode& node) { return node.name; };
        add_issue(report, Id::GRAPH_ISOLATED_NODES,
                  {.message = {QString::number(isolated.size()), names_of(nodes, isolated, name_of, NAMES_LISTED)}});
    }
    report.checks.append(debug_checks::RELATIONSHIP_GRAPH);
}

void NovelDebugger::check_map(const QList<MapEntry>& map_entries, const QList<WorldEntry>& world_entries,
                              DebugReport& report) const {
    // Folded names from both the map's factions and the world's faction entries serve as known
    // affiliations. The unfolded world names feed the similarity suggestions.
    QStringList known_factions;
    QStringList world_factions;
    QStringList world_locations;
    for (const MapEntry& entry : map_entries)
        if (entry.kind == MapEntry::FACTION) known_factions.append(text::case_fold(entry.name));
    for (const WorldEntry& entry : world_entries) {
        if (entry.category == FACTION_CATEGORY) {
            known_factions.append(text::case_fold(entry.name));
            world_factions.append(entry.name);
        } else if (entry.category == LOCATION_CATEGORY) {
            world_locations.append(entry.name);
        }
    }
    const NameContainmentIndex factions(known_factions);
    const ClosestNameIndex faction_names(world_factions);
    const ClosestNameIndex location_names(world_locations);

    for (const MapEntry& entry : map_entries) {
        const QString affiliation = text::trimmed(entry.affiliation);
        // The affiliation is folded too, so both sides of the overlap test compare folded text.
        if (!affiliation.isEmpty() && !factions.overlaps(text::case_fold(affiliation))) {
            const QString closest = faction_names.closest(affiliation);
            add_issue(report, Id::MAP_UNKNOWN_AFFILIATION,
                      {.location = {entry.name},
                       .message = {affiliation},
                       .target_id = entry.entry_id,
                       .suggestion = closest.isEmpty() ? QString() : CLOSEST_NAME_SUGGESTION.arg(closest)});
        }
        // Faction map entries are compared with world factions, and every other kind with world
        // locations. A name equal after normalisation never comes back as closest, so an exact
        // match raises no issue.
        const ClosestNameIndex& candidates = entry.kind == MapEntry::FACTION ? faction_names : location_names;
        const QString closest = candidates.closest(entry.name);
        if (!closest.isEmpty())
            add_issue(report, Id::MAP_NAME_SIMILAR,
                      {.location = {entry.name}, .message = {closest}, .target_id = entry.entry_id});
    }
    // The key pairs kind with folded name, so a faction and a location of the same name do not
    // clash.
    for (const QList<int>& same : groups_in_order<std::pair<QString, QString>>(map_entries.size(), [&](int i) {
             return std::pair(map_entries[i].kind, text::case_fold(map_entries[i].name));
         })) {
        if (same.size() >= 2) add_issue(report, Id::MAP_NAME_CLASH, {.location = {map_entries[same.front()].name}});
    }
    report.checks.append(debug_checks::MAP);
}

// Not const, because loading the catalog runs here; the constructor's failure rule does not cover
// this load.
void NovelDebugger::check_entity_links(const QList<EntityLink>& links, DebugReport& report) {
    // The catalog reads its categories again on every load, so a category created since the
    // debugger was built is known.
    EntityCatalogSnapshot catalog;
    // Records the failure and still marks the check as run, since the early return skips the
    // append at the end.
    const auto catalog_failed = [&](const std::exception& error) {
        add_issue(report, Id::LINK_CATALOG_FAILED, {.message = {error_message(error)}});
        report.checks.append(debug_checks::ENTITY_LINKS);
    };
    // Only runtime_error and invalid_argument become an issue; any other exception passes to
    // run()'s caller.
    try {
        catalog = entity_catalog.load();
    } catch (const std::runtime_error& error) {
        return catalog_failed(error);
    } catch (const std::invalid_argument& error) {
        return catalog_failed(error);
    }

    const QHash<EntityKey, EntityReference> by_key = catalog.by_key();
    QSet<EntityKey> linked;
    // Both orders are stored so the same-name test below can look up a pair without knowing the
    // link's direction.
    QSet<std::pair<EntityKey, EntityKey>> linked_pairs;  // each pair in both orders
    for (const EntityLink& link : links) {
        const EntityKey source = link.source_key();
        const EntityKey target = link.target_key();
        linked << source << target;
        linked_pairs << std::pair(source, target) << std::pair(target, source);
        // Each end is checked separately, so a link with both ends missing gives two issues.
        if (!by_key.contains(source)) add_issue(report, Id::LINK_SOURCE_MISSING, {.location = {link.relation_type}});
        if (!by_key.contains(target)) add_issue(report, Id::LINK_TARGET_MISSING, {.location = {link.relation_type}});
    }

    const QList<EntityReference>& entities = catalog.entities;
    QList<int> unlinked;
    // A growth or equipment entity counts as linked when it appears at either end of any link.
    for (int i = 0; i < entities.size(); ++i)
        if (GROWTH_TYPES.contains(entities[i].entity_type) && !linked.contains(entities[i].key())) unlinked.append(i);
    const auto display_name_of = [](const EntityReference& entity) { return entity.display_name(); };
    if (!unlinked.isEmpty())
        add_issue(report, Id::LINK_UNLINKED_GROWTH,
                  {.message = {QString::number(unlinked.size()),
                               names_of(entities, unlinked, display_name_of, NAMES_LISTED)}});

    // Entities sharing a folded name across two or more types are reported, unless the group's
    // first entity is linked to another member. Links between two later members are not checked.
    // Each item shows at most 3 names joined by ／, and at most 8 items are joined by ；.
    QStringList items;
    for (const QList<int>& same : groups_in_order<QString>(
             entities.size(), [&](int i) { return text::case_fold(entities[i].name); })) {
        QSet<QString> types;
        for (const int i : same) types.insert(entities[i].entity_type);
        if (types.size() < 2) continue;
        const EntityKey first = entities[same.front()].key();
        const bool joined = std::any_of(same.begin() + 1, same.end(), [&](int i) {
            return linked_pairs.contains(std::pair(first, entities[i].key()));
        });
        if (joined) continue;
        items.append(names_of(entities, same, display_name_of, SAME_NAME_ENTITIES_SHOWN, QStringLiteral("／")));
    }
    if (!items.isEmpty())
        add_issue(report, Id::LINK_SAME_NAMES, {.message = {items.mid(0, SAME_NAME_ITEMS_LISTED).join(QStringLiteral("；"))}});
    report.checks.append(debug_checks::ENTITY_LINKS);
}

QString NovelDebugger::closest_different_name(const QString& value, const QStringList& candidates) {
    // A new index is built on every call; callers testing many values pay that cost each time.
    return ClosestNameIndex(candidates).closest(value);
}

QString NovelDebugger::closest_name_suggestion(const QString& value, const QStringList& candidates,
                                               const QString& fallback) {
    const QString name = closest_different_name(value, candidates);
    return name.isEmpty() ? fallback : CLOSEST_NAME_SUGGESTION.arg(name);
}

bool NovelDebugger::chapter_reference_exists(const QString& reference, const NovelDocument& document) {
    // The index is built per call, and the rule matches the one check 7 uses for beats and
    // foreshadows.
    return ChapterReferenceIndex(document).names_a_chapter(reference);
}
