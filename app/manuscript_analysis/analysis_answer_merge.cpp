/*
 * Merges the JSON answers of an AI manuscript analysis, one chunk at a time, into deduplicated
 * lists of characters, world entries, map entries, links and warnings. The builders turn one
 * answer item into a record and throw ValueError for an item they reject; merge_answer turns each
 * such error into a warning and goes on with the next item. Every record is keyed by its folded
 * name, with the key's parts joined by a separator character, and index hashes map those keys to
 * positions in the lists. The rule fallback and the identity reveals add further records under the
 * same keys. apply_canon_filter drops what the book's canon registry already knows and rebuilds
 * every index, so records added afterwards are still deduplicated correctly.
 */
#include "app/manuscript_analysis/analysis_answer_merge.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/manuscript_analysis/fast_classification_result.h"
#include "app/novel_ai/ai_json_values.h"
#include "app/recognition_templates/canonical_entity_registry.h"
#include "app/world/world_schema_registry.h"

#include <algorithm>

namespace {

// The ASCII unit separator keeps the parts of every merge key apart, so a category and a name
// cannot run together into the key of another pair.
const QChar MERGE_KEY_SEPARATOR(0x1F);

// The items of one of an answer's lists; none when it is missing or not a list.
const ordered_json& answer_list(const ordered_json& answer, const char* key) {
    // A static empty array, so a missing or non-list member is iterated as zero items and the
    // returned reference stays valid after the call.
    static const ordered_json none = ordered_json::array();
    const ordered_json& value = ai_member(answer, key);
    return value.is_array() ? value : none;
}

// Trims before cutting, so the limit applies to the text itself rather than to surrounding spaces.
QString cut(const QString& value, qsizetype limit) { return text::left(text::trimmed(value), limit); }

// Two names that differ only in letter case or surrounding spaces give the same key and count as
// one record.
QString folded(const QString& name) { return text::case_fold(text::trimmed(name)); }

QString world_key(const QString& category, const QString& name) { return category + MERGE_KEY_SEPARATOR + folded(name); }

// The category under which the canon registry looks up a name of a link end of this type; empty:
// any category.
QString canon_category_of_type(const QString& type) {
    // The more specific types are tested before the prefixes: "world:equipment" gives "item"
    // before the "world:" rule could give "equipment", and "map:faction" gives "faction" before
    // every other "map:" type falls to "location". "world:skill" gives "skill".
    if (type == QLatin1String("character") || type == QLatin1String("graph_character")) return QStringLiteral("character");
    if (type == QLatin1String("world:equipment")) return QStringLiteral("item");
    if (type.startsWith(QLatin1String("world:"))) return type.mid(6);
    if (type == QLatin1String("map:faction")) return QStringLiteral("faction");
    if (type.startsWith(QLatin1String("map:"))) return QStringLiteral("location");
    return QString();
}

// The stage-1 categories that the rule fallback turns into world entries.
const QStringList FALLBACK_WORLD_CATEGORIES = {
    ClassificationCandidate::EQUIPMENT, ClassificationCandidate::SKILL,    ClassificationCandidate::MONSTER,
    ClassificationCandidate::PET,       ClassificationCandidate::LOCATION, ClassificationCandidate::FACTION,
};

}  // namespace

AnalysisAnswerMerge::AnalysisAnswerMerge(const WorldSchemaRegistry& schema_registry, const QSet<QString>& allowed_link_types)
    : schema_registry_(schema_registry), allowed_link_types_(allowed_link_types) {}

// Objects and arrays are dumped as JSON text with non-ASCII left unescaped, so Chinese text stays
// readable in the field; scalars go through json_truthy_text. Either result is trimmed and cut to
// `limit`.
QString AnalysisAnswerMerge::answer_text(const ordered_json& value, qsizetype limit) {
    if (value.is_object() || value.is_array()) {
        JsonTextOptions options;
        options.ensure_ascii = false;
        return cut(QString::fromStdString(dump_json(value, options)), limit);
    }
    return cut(json_truthy_text(value), limit);
}

// Lays entries out in rows of five cells, 280 apart from x 160 and 190 apart from y 140. Position
// 7 gives column 2 and row 1, which is (720, 330). Each coordinate is clamped to 80 short of the
// map size, so late positions pile up along the right or bottom edge.
QPointF AnalysisAnswerMerge::grid_position(int position) {
    const double x = 160 + (position % 5) * 280;
    const double y = 140 + double(position / 5) * 190;
    return {std::min<double>(x, MAP_WIDTH - 80), std::min<double>(y, MAP_HEIGHT - 80)};
}

// Types are compared exactly, while names and the relation are folded. The description is not part
// of the key, so links that differ only in their description are repeats, and the first one
// stands.
QString AnalysisAnswerMerge::link_signature(const LinkSpec& link) {
    return link.source_type() + MERGE_KEY_SEPARATOR + folded(link.source_name()) + MERGE_KEY_SEPARATOR + folded(link.relation_type()) +
           MERGE_KEY_SEPARATOR + link.target_type() + MERGE_KEY_SEPARATOR + folded(link.target_name());
}

// The set rejects repeats, and the list keeps the warnings in the order they first appeared.
void AnalysisAnswerMerge::add_warning(const QString& warning) {
    if (warning_set_.contains(warning)) return;
    warning_set_.insert(warning);
    warnings_.append(warning);
}

// --- Builders ---

Character AnalysisAnswerMerge::build_character(const ordered_json& item) {
    // The first entry of TEXT_FIELDS is taken as the name and cut to NAME_CHARS; every other field
    // is cut to CHARACTER_FIELD_CHARS.
    if (!item.is_object()) throw ValueError(QStringLiteral("人物必須是物件"));
    Character::Init init;
    for (const Character::TextField& field : Character::TEXT_FIELDS) {
        const bool is_name = &field == &Character::TEXT_FIELDS[0];
        init.*field.member = answer_text(ai_member(item, field.key), is_name ? NAME_CHARS : CHARACTER_FIELD_CHARS);
    }
    return Character(std::move(init));
}

// An unknown category is a ValueError, which merge_answer turns into a warning. Only the fields
// the schema defines for the category are kept, in the answer's order, and empty values are
// dropped.
WorldEntry AnalysisAnswerMerge::build_world_entry(const ordered_json& item) const {
    if (!item.is_object()) throw ValueError(QStringLiteral("設定必須是物件"));
    const QString category = answer_text(ai_member(item, "category"), CATEGORY_CHARS);
    if (!schema_registry_.has_category(category)) throw ValueError(QStringLiteral("不支援的分類 ") + category);
    const QString name = answer_text(ai_member(item, "name"), NAME_CHARS);

    WorldFields fields;
    const ordered_json& given = ai_member(item, "fields");
    if (given.is_object()) {
        QSet<QString> keys;
        for (const auto& field : schema_registry_.fields(category)) keys.insert(field.first);
        for (auto it = given.begin(); it != given.end(); ++it) {
            const QString key = to_q(it.key());
            if (!keys.contains(key)) continue;
            const QString value = answer_text(it.value(), WORLD_FIELD_CHARS);
            if (!value.isEmpty()) fields.append({key, value});
        }
    }

    QStringList raw_tags;
    const ordered_json& tags = ai_member(item, "tags");
    // A single string is split on both the ASCII comma and the full-width comma, so "火系，稀有" gives
    // two tags.
    if (tags.is_string()) {
        QString joined = to_q(tags.get_ref<const std::string&>());
        joined.replace(QStringLiteral("，"), QStringLiteral(","));
        for (const QString& part : joined.split(QLatin1Char(','))) raw_tags.append(cut(part, TAG_CHARS));
    } else if (tags.is_array()) {
        for (const ordered_json& tag : tags) raw_tags.append(answer_text(tag, TAG_CHARS));
    }
    // Empty tags are skipped and at most MAX_TAGS are kept; any later ones are ignored.
    QStringList kept_tags;
    for (const QString& tag : raw_tags) {
        if (tag.isEmpty()) continue;
        kept_tags.append(tag);
        if (kept_tags.size() == MAX_TAGS) break;
    }
    return WorldEntry(category, name, std::move(fields), std::move(kept_tags));
}

// The kind must be one of MAP_KINDS. Size and colour come from that kind's defaults, and the
// centre comes from the grid cell at `position`.
MapEntry AnalysisAnswerMerge::build_map_entry(const ordered_json& item, int position) {
    if (!item.is_object()) throw ValueError(QStringLiteral("地圖項目必須是物件"));
    MapEntry::Init init;
    init.kind = answer_text(ai_member(item, "kind"), MAP_KIND_CHARS);
    if (!MapEntry::MAP_KINDS.contains(init.kind)) throw ValueError(QStringLiteral("不支援的地圖類型 ") + init.kind);
    init.name = answer_text(ai_member(item, "name"), NAME_CHARS);
    init.affiliation = answer_text(ai_member(item, "affiliation"), AFFILIATION_CHARS);
    init.description = answer_text(ai_member(item, "description"), DESCRIPTION_CHARS);
    const MapKindDefaults& defaults = MapEntry::DEFAULTS[init.kind];
    init.width = defaults.width;
    init.height = defaults.height;
    init.color = defaults.color;
    const QPointF centre = grid_position(position);
    init.x = centre.x();
    init.y = centre.y();
    return MapEntry(std::move(init));
}

// Both end types must be in the allowed set; a rejected item, like any ValueError from LinkSpec,
// becomes a warning in merge_answer.
LinkSpec AnalysisAnswerMerge::build_link(const ordered_json& item) const {
    if (!item.is_object()) throw ValueError(QStringLiteral("聯動必須是物件"));
    const QString source_type = answer_text(ai_member(item, "source_type"), LINK_TYPE_CHARS);
    if (!allowed_link_types_.contains(source_type)) throw ValueError(QStringLiteral("不支援的來源類型 ") + source_type);
    const QString target_type = answer_text(ai_member(item, "target_type"), LINK_TYPE_CHARS);
    if (!allowed_link_types_.contains(target_type)) throw ValueError(QStringLiteral("不支援的目標類型 ") + target_type);
    return LinkSpec(source_type, answer_text(ai_member(item, "source_name"), NAME_CHARS),
                    answer_text(ai_member(item, "relation_type"), RELATION_CHARS), target_type,
                    answer_text(ai_member(item, "target_name"), NAME_CHARS),
                    answer_text(ai_member(item, "description"), DESCRIPTION_CHARS));
}

// --- Adding records ---

bool AnalysisAnswerMerge::add_character_if_new(Character character) {
    // The index stores the record's position in characters_. Returns false, and keeps nothing,
    // when a character with the same folded name is already held.
    const QString key = folded(character.name);
    if (character_index_.contains(key)) return false;
    character_index_.insert(key, characters_.size());
    characters_.append(std::move(character));
    return true;
}

bool AnalysisAnswerMerge::add_world_entry_if_new(WorldEntry entry) {
    const QString key = world_key(entry.category, entry.name);
    if (world_index_.contains(key)) return false;
    world_index_.insert(key, world_entries_.size());
    world_entries_.append(std::move(entry));
    return true;
}

bool AnalysisAnswerMerge::add_link_if_new(LinkSpec link) {
    const QString key = link_signature(link);
    if (link_keys_.contains(key)) return false;
    link_keys_.insert(key);
    links_.append(std::move(link));
    return true;
}

// The first chunk's record is kept, and a later chunk only fills fields the first left empty. If
// the first gave no alias and a later one gives "Lin", the alias becomes "Lin"; notes that both
// give stay as the first wrote them. The name field is skipped because it is the key.
void AnalysisAnswerMerge::merge_character(Character character) {
    const auto found = character_index_.constFind(folded(character.name));
    if (found == character_index_.cend()) {
        add_character_if_new(std::move(character));
        return;
    }
    // A later chunk only fills what the first one left empty.
    Character& kept = characters_[*found];
    for (const Character::TextField& field : Character::TEXT_FIELDS) {
        if (&field == &Character::TEXT_FIELDS[0]) continue;
        if ((kept.*field.member).isEmpty() && !(character.*field.member).isEmpty())
            kept.*field.member = character.*field.member;
    }
}

void AnalysisAnswerMerge::merge_world_entry(WorldEntry entry) {
    const auto found = world_index_.constFind(world_key(entry.category, entry.name));
    if (found == world_index_.cend()) {
        add_world_entry_if_new(std::move(entry));
        return;
    }
    // Fields are filled only where the kept entry has none. Tags are added on an exact match test,
    // so two tags that differ only in case are both kept.
    WorldEntry& kept = world_entries_[*found];
    for (const auto& [key, value] : entry.fields)
        if (kept.field(key).isEmpty() && !value.isEmpty()) kept.set_field(key, value);
    for (const QString& tag : entry.tags)
        if (!kept.tags.contains(tag)) kept.tags.append(tag);
}

// Each list is processed in turn, and one bad item only skips that item, never the rest of the
// list or the answer.
void AnalysisAnswerMerge::merge_answer(const ordered_json& answer) {
    for (const ordered_json& item : answer_list(answer, "characters")) {
        try {
            merge_character(build_character(item));
        } catch (const ValueError& error) {
            add_warning(QStringLiteral("略過無效人物資料：") + error.message());
        }
    }
    for (const ordered_json& item : answer_list(answer, "world_entries")) {
        try {
            merge_world_entry(build_world_entry(item));
        } catch (const ValueError& error) {
            add_warning(QStringLiteral("略過無效設定資料：") + error.message());
        }
    }
    for (const ordered_json& item : answer_list(answer, "map_entries")) {
        try {
            // The position is the current count of kept map entries, so each new entry takes the
            // next grid cell. A repeat is built but dropped, so it does not advance the grid.
            MapEntry entry = build_map_entry(item, int(map_entries_.size()));
            const QString key = entry.kind + MERGE_KEY_SEPARATOR + folded(entry.name);
            // A repeat is dropped whole: the first description and place stand.
            if (map_keys_.contains(key)) continue;
            map_keys_.insert(key);
            map_entries_.append(std::move(entry));
        } catch (const ValueError& error) {
            add_warning(QStringLiteral("略過無效地圖資料：") + error.message());
        }
    }
    for (const ordered_json& item : answer_list(answer, "links")) {
        try {
            add_link_if_new(build_link(item));
        } catch (const ValueError& error) {
            add_warning(QStringLiteral("略過無效聯動資料：") + error.message());
        }
    }
    // The AI's own warnings are cut to WARNING_CHARS, blank ones are skipped, and repeats of any
    // warning, including this merge's own, are dropped.
    for (const ordered_json& item : answer_list(answer, "warnings")) {
        const QString warning = answer_text(item, WARNING_CHARS);
        if (!warning.isEmpty()) add_warning(warning);
    }
}

// --- Rule fallback ---

void AnalysisAnswerMerge::add_rule_fallback(const QList<ClassificationCandidate>& candidates) {
    using Candidate = ClassificationCandidate;
    // A later candidate of a name overrides the category an earlier one gave it.
    QHash<QString, QString> category_of_name;
    // Link candidates are left out because this hash is used to find the category of a link's
    // target name.
    for (const Candidate& candidate : candidates)
        if (candidate.category != Candidate::LINK) category_of_name.insert(folded(candidate.name), candidate.category);

    // Only candidates whose status is NEW or REVIEW propose anything, and the note tells the
    // author which of the two applied.
    for (const Candidate& candidate : candidates) {
        const bool review = candidate.status == Candidate::REVIEW;
        if (!review && candidate.status != Candidate::NEW) continue;
        const QString name = text::trimmed(candidate.name);
        if (name.isEmpty()) continue;

        QString note = review ? QStringLiteral("第一階段規則引擎候選，需作者確認。")
                              : QStringLiteral("第一階段規則引擎候選，已通過名稱與句型檢查。");
        // Only the first evidence is quoted: its chapter title, then its excerpt cut to
        // FALLBACK_EXCERPT_CHARS.
        if (!candidate.evidences.isEmpty()) {
            const ClassificationEvidence& evidence = candidate.evidences.first();
            note += QStringLiteral(" 證據：") + evidence.chapter_title + QStringLiteral("｜") +
                    text::left(evidence.excerpt, FALLBACK_EXCERPT_CHARS);
        }

        // A link candidate's name is split into source, relation and target. The target must be
        // the name of a non-link candidate, and it is typed "character" or "world:" plus that
        // candidate's category, so a skill target gives "world:skill", which must be an allowed
        // type. The source is always typed as a character.
        if (candidate.category == Candidate::LINK) {
            const std::optional<Candidate::LinkParts> parts = Candidate::link_parts(candidate.name);
            if (!parts || parts->source.isEmpty() || parts->target.isEmpty()) continue;
            const auto& [source, relation, target] = *parts;
            const auto target_category = category_of_name.constFind(folded(target));
            if (target_category == category_of_name.cend()) continue;
            const QString target_type = *target_category == Candidate::CHARACTER ? QStringLiteral("character")
                                                                                : QStringLiteral("world:") + *target_category;
            if (!allowed_link_types_.contains(target_type)) continue;
            try {
                add_link_if_new(LinkSpec(QStringLiteral("character"), source, relation, target_type, target, note));
            } catch (const ValueError&) {
                // A link name without a relation proposes nothing.
            }
        } else if (candidate.category == Candidate::CHARACTER) {
            // A character already present, whether from an AI answer or from an earlier candidate,
            // is left as it is, so the answer's data wins over the rule engine.
            if (character_index_.contains(folded(name))) continue;
            Character::Init init;
            init.name = name;
            init.notes = note;
            add_character_if_new(Character(std::move(init)));
        } else if (FALLBACK_WORLD_CATEGORIES.contains(candidate.category)) {
            // The note goes into the schema's "notes" field when the category has one. The tags
            // are the rule-engine label and the candidate's confidence.
            if (!schema_registry_.has_category(candidate.category)) continue;
            if (world_index_.contains(world_key(candidate.category, name))) continue;
            WorldFields fields;
            for (const auto& field : schema_registry_.fields(candidate.category))
                if (field.first == QLatin1String("notes")) fields.append({field.first, note});
            add_world_entry_if_new(WorldEntry(candidate.category, name, std::move(fields),
                                              {QStringLiteral("規則引擎候選"), candidate.confidence}));
        }
    }
}

// --- Identity reveals ---

QStringList AnalysisAnswerMerge::identity_candidate_names(const QList<ClassificationCandidate>& candidates) {
    // Character candidates other than CONFLICT are returned, with their names as given, untrimmed.
    QStringList names;
    for (const ClassificationCandidate& candidate : candidates)
        if (candidate.category == ClassificationCandidate::CHARACTER && candidate.status != ClassificationCandidate::CONFLICT)
            names.append(candidate.name);
    return names;
}

// An update is recorded once per pair of folded previous and canonical names, but the character
// step below runs for every update. The alias merge makes a repeated update change nothing.
void AnalysisAnswerMerge::add_identity_reveals(const QList<CharacterIdentityUpdate>& updates) {
    for (const CharacterIdentityUpdate& update : updates) {
        const QString key = folded(update.previous_name()) + MERGE_KEY_SEPARATOR + folded(update.canonical_name());
        if (!identity_keys_.contains(key)) {
            identity_keys_.insert(key);
            identity_updates_.append(update);
        }
        const auto found = character_index_.constFind(folded(update.canonical_name()));
        // A canonical name not yet held becomes a new character, with its aliases joined by "、"
        // and a note that quotes the evidence and asks the author to confirm.
        if (found == character_index_.cend()) {
            Character::Init init;
            init.name = update.canonical_name();
            init.alias = update.aliases().join(QStringLiteral("、"));
            init.notes = text::trimmed(QStringLiteral("身分揭露候選；須由作者確認。\n證據：") + update.evidence());
            add_character_if_new(Character(std::move(init)));
            continue;
        }
        // The kept aliases come first and the update's trimmed aliases follow. Empty aliases and
        // exact repeats are dropped, so applying the same update twice leaves the alias text
        // unchanged.
        Character& kept = characters_[*found];
        QStringList aliases;
        const auto add_alias = [&aliases](const QString& alias) {
            if (!alias.isEmpty() && !aliases.contains(alias)) aliases.append(alias);
        };
        for (const QString& alias : CanonicalEntityRegistry::split_value(kept.alias)) add_alias(alias);
        for (const QString& alias : update.aliases()) add_alias(text::trimmed(alias));
        kept.alias = aliases.join(QStringLiteral("、"));
    }
}

// --- Canon filter ---

void AnalysisAnswerMerge::apply_canon_filter(const CanonicalEntityRegistry& canon) {
    const auto known = [&canon](const QString& name, const QString& category) {
        return canon.resolve(name, category).entity.has_value();
    };
    // A record is removed when the registry resolves its name in the matching category: characters
    // as "character", equipment as "item", map factions as "faction", and every other map kind as
    // "location".
    qsizetype removed = characters_.removeIf(
        [&](const Character& character) { return known(character.name, QStringLiteral("character")); });
    // The registry holds equipment among the items.
    removed += world_entries_.removeIf([&](const WorldEntry& entry) {
        return known(entry.name, entry.category == QLatin1String("equipment") ? QStringLiteral("item") : entry.category);
    });
    removed += map_entries_.removeIf([&](const MapEntry& entry) {
        return known(entry.name, entry.kind == MapEntry::FACTION ? QStringLiteral("faction") : QStringLiteral("location"));
    });
    // removeIf shifts positions in the lists, so every index and key set is rebuilt. Without this,
    // the index hashes would point at the wrong records, or past the ends of the lists, in later
    // merges.
    character_index_.clear();
    for (qsizetype i = 0; i < characters_.size(); ++i) character_index_.insert(folded(characters_[i].name), i);
    world_index_.clear();
    for (qsizetype i = 0; i < world_entries_.size(); ++i)
        world_index_.insert(world_key(world_entries_[i].category, world_entries_[i].name), i);
    map_keys_.clear();
    for (const MapEntry& entry : map_entries_) map_keys_.insert(entry.kind + MERGE_KEY_SEPARATOR + folded(entry.name));

    // Links stay, under the book's own names where a name settles on one record.
    const auto canonical = [&canon](const QString& name, const QString& type) {
        const CanonicalResolution resolution = canon.resolve(name, canon_category_of_type(type));
        return resolution.entity ? resolution.entity->canonical_name() : name;
    };
    // The list is moved out and then cleared, so links_ is certain to be empty before the links
    // are re-added.
    QList<LinkSpec> links = std::move(links_);
    links_.clear();
    link_keys_.clear();
    // The links are re-added through add_link_if_new, so two links that become identical after
    // renaming collapse into one. A link is never removed, even when the registry knows both of
    // its ends.
    for (const LinkSpec& link : links)
        add_link_if_new(LinkSpec(link.source_type(), canonical(link.source_name(), link.source_type()), link.relation_type(),
                                 link.target_type(), canonical(link.target_name(), link.target_type()), link.description()));

    // The count covers the removed characters, world entries and map entries; merged links are not
    // counted, and nothing is reported when none was removed.
    if (removed > 0)
        add_warning(QStringLiteral("已與原有正典名稱、別名及識別碼比對，略過 ") + QString::number(removed) +
                    QStringLiteral(" 筆重複資料；人物、物品的持有、位置、關係與成長聯動仍保留供確認。"));
}
