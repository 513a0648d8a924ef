/*
 * Builds the list of records a link can point at. `load` reads the stores one after another
 * through their repositories and appends one EntityReference per record, each with a type key, a
 * label, a name and a one-line summary made in a way that differs per store. It also turns every
 * relationship-graph line into text, then sorts the whole list for display. The world registry is
 * reloaded on each load, so world labels follow the categories as they stand at that moment. The
 * snapshot's helpers rebuild their lookups from `entities` each time they are called.
 */
#include "app/entity_catalog/entity_catalog.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/file_util.h"
#include "app/common/text.h"
#include "app/map_editor/map_repository.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_repository.h"

#include <QSet>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

const QString SUMMARY_SEPARATOR = QStringLiteral("｜");
// Used for map descriptions and graph-node notes; world summaries get the longer
// WORLD_SUMMARY_LENGTH.
constexpr qsizetype SHORT_SUMMARY_LENGTH = 120;
constexpr qsizetype WORLD_SUMMARY_LENGTH = 220;
constexpr int WORLD_SUMMARY_FIELDS = 2;

// Empty parts are dropped before joining, so no separator is doubled: {"主角", "", "失蹤"} gives
// "主角｜失蹤", and three empty parts give an empty summary.
QString join_non_empty(const QStringList& parts) {
    QStringList kept;
    for (const QString& part : parts)
        if (!part.isEmpty()) kept.append(part);
    return kept.join(SUMMARY_SEPARATOR);
}

// The chapter's own summary, or "約 12,345 字" counting the characters that are not white space.
QString chapter_summary(const Chapter& chapter) {
    if (!chapter.summary.isEmpty()) return chapter.summary;
    qint64 count = 0;
    // Counting over UCS-4 makes a character outside the BMP (a surrogate pair in UTF-16) count
    // once; content "a b" gives a count of 2.
    for (const char32_t c : QStringView(chapter.content).toUcs4())
        if (!text::is_space(c)) ++count;
    return QStringLiteral("約 ") + text::with_thousands(count) + QStringLiteral(" 字");
}

// The first two field values that are not blank, trimmed, joined and cut.
QString world_summary(const WorldEntry& entry) {
    QStringList values;
    // "First" follows the iteration order of `fields`; values that are blank after trimming do not
    // count toward the two.
    for (const auto& [key, value] : entry.fields) {
        const QString trimmed = text::trimmed(value);
        if (trimmed.isEmpty()) continue;
        values.append(trimmed);
        if (values.size() == WORLD_SUMMARY_FIELDS) break;
    }
    // The cut comes after the join, so a long first value can push the second out entirely.
    return text::left(values.join(SUMMARY_SEPARATOR), WORLD_SUMMARY_LENGTH);
}

QString map_type_label(const QString& kind) {
    // Linear search; a kind with no label shows its raw key as the label.
    for (const auto& [key, label] : entity_types::MAP_KIND_LABELS)
        if (key == kind) return label;
    return kind;
}

// Stable sort by type label, then case-folded name, each compared by code point (a locale's
// collation or UTF-16 order would put records of one type apart from run to run or machine to
// machine).
void sort_for_display(QList<EntityReference>& entities) {
    struct SortKey {
        std::u32string label;
        std::u32string name;
    };
    // Keys are worked out once per entity rather than in every comparison, so case folding and the
    // UTF-32 conversion run n times instead of O(n log n) times.
    std::vector<SortKey> keys;
    keys.reserve(static_cast<size_t>(entities.size()));
    for (const EntityReference& reference : entities)
        keys.push_back({reference.type_label.toStdU32String(), text::case_fold(reference.name).toStdU32String()});
    // Indices are sorted instead of the entities, so `keys[i]` stays aligned with `entities[i]`
    // throughout the sort.
    std::vector<qsizetype> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const SortKey& left = keys[static_cast<size_t>(a)];
        const SortKey& right = keys[static_cast<size_t>(b)];
        if (left.label != right.label) return left.label < right.label;
        return left.name < right.name;
    });
    QList<EntityReference> sorted;
    sorted.reserve(entities.size());
    // Each entity is moved out exactly once; `entities` holds moved-from values only until the
    // assignment below replaces it.
    for (const qsizetype index : order) sorted.append(std::move(entities[index]));
    entities = std::move(sorted);
}

}  // namespace

QString EntityReference::display_name() const { return QStringLiteral("【") + type_label + QStringLiteral("】") + name; }

QHash<EntityKey, EntityReference> EntityCatalogSnapshot::by_key() const {
    QHash<EntityKey, EntityReference> references;
    references.reserve(entities.size());
    for (const EntityReference& reference : entities) references.insert(reference.key(), reference);
    return references;
}

QList<QPair<QString, QString>> EntityCatalogSnapshot::types() const {
    QList<QPair<QString, QString>> found;
    // Keyed by entity_type only, so the label kept is the one from the first reference of that
    // type.
    QSet<QString> seen;
    for (const EntityReference& reference : entities) {
        if (seen.contains(reference.entity_type)) continue;
        seen.insert(reference.entity_type);
        found.append({reference.entity_type, reference.type_label});
    }
    return found;
}

EntityNameLookup EntityCatalogSnapshot::display_names() const {
    // The hash is built once and shared, so every copy of the returned lookup uses the same hash,
    // and the hash stays valid after the snapshot itself is gone.
    auto references = std::make_shared<const QHash<EntityKey, EntityReference>>(by_key());
    return [references](const EntityKey& key) -> std::optional<QString> {
        const auto it = references->constFind(key);
        if (it == references->cend()) return std::nullopt;
        return it->display_name();
    };
}

EntityCatalog::EntityCatalog(const QString& project_root)
    : project_root_(resolved_path(project_root)), registry_(project_root_) {}

EntityCatalogSnapshot EntityCatalog::load() { return load(NovelRepository(BookPaths(project_root_).novel()).load()); }

EntityCatalogSnapshot EntityCatalog::load(const NovelDocument& novel) {
    const BookPaths paths(project_root_);
    EntityCatalogSnapshot snapshot;
    QList<EntityReference>& entities = snapshot.entities;

    for (const Chapter& chapter : novel.chapters)
        entities.append({entity_types::CHAPTER, chapter.chapter_id, entity_types::CHAPTER_LABEL, chapter.title,
                         chapter_summary(chapter)});

    // Gathered so that graph nodes bound to one of these characters can be left out further down.
    QSet<QString> character_ids;
    for (const Character& character : CharacterRepository(paths.characters()).load_all()) {
        character_ids.insert(character.character_id);
        entities.append({entity_types::CHARACTER, character.character_id, entity_types::CHARACTER_LABEL, character.name,
                         join_non_empty({character.role, character.alias, character.status})});
    }

    for (const MapEntry& entry : MapRepository(paths.map()).load_all()) {
        // Affiliation wins; only without it does the description, cut to 120 characters, stand in.
        const QString summary =
            entry.affiliation.isEmpty() ? text::left(entry.description, SHORT_SUMMARY_LENGTH) : entry.affiliation;
        entities.append({entity_types::map_type(entry.kind), entry.entry_id, map_type_label(entry.kind), entry.name, summary});
    }

    // A category added or relabelled since the catalog was built shows its current label.
    registry_.reload();
    for (const WorldEntry& entry : WorldRepository(paths.world()).load_all())
        entities.append({entity_types::world_type(entry.category), entry.entry_id, registry_.label(entry.category),
                         entry.name, world_summary(entry)});

    for (const ForeshadowItem& item : StoryDesignRepository(paths.story_design()).load().foreshadows)
        entities.append({entity_types::FORESHADOW, item.item_id, entity_types::FORESHADOW_LABEL, item.title,
                         item.setup.isEmpty() ? item.status : item.setup});

    // node_names takes every node, including the ones skipped as entities, so relation texts can
    // still name nodes bound to characters.
    const RelationshipGraph graph = RelationshipGraphRepository(paths.character_relations()).load();
    QHash<QString, QString> node_names;
    for (const CharacterNode& node : graph.nodes) {
        node_names.insert(node.node_id, node.name);
        // A node of an existing character is already listed as that character.
        if (!node.character_id.isEmpty() && character_ids.contains(node.character_id)) continue;
        entities.append({entity_types::GRAPH_CHARACTER, node.node_id, entity_types::GRAPH_CHARACTER_LABEL, node.name,
                         node.subtitle.isEmpty() ? text::left(node.notes, SHORT_SUMMARY_LENGTH) : node.subtitle});
    }
    for (const CharacterRelation& relation : graph.relations)
        snapshot.graph_relationships.append(relation.to_context(node_names));

    // Sorting happens after everything is appended; ties keep the read order: chapters,
    // characters, map, world, foreshadows, graph nodes.
    sort_for_display(entities);
    return snapshot;
}
