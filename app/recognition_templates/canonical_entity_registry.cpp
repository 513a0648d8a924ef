/*
 * Builds the canon index by reading the character, world and map stores in that order, making each
 * record a CanonicalEntity whose tokens are its name, aliases and titles, and indexing it both by
 * id and by trimmed, case-folded token. The three lookups only read those indexes, which hold
 * places in the append-only entities_ list, so a stored place keeps pointing at the same entity.
 * Equipment is stored as item at registration, and category_fits lets a query for either name find
 * the other.
 */
#include "app/recognition_templates/canonical_entity_registry.h"

#include "app/books/book_paths.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/text.h"
#include "app/map_editor/map_repository.h"
#include "app/world/world_repository.h"

#include <QSet>

namespace {

const QString ITEM = QStringLiteral("item");
const QString EQUIPMENT = QStringLiteral("equipment");

// Adds each part of each value once, in order, to `out`.
void add_unique(QStringList& out, const QStringList& values) {
    for (const QString& value : values)
        if (!out.contains(value)) out.append(value);
}

// An empty wanted category accepts every entity, which is how resolve works without a category.
bool category_fits(const QString& entity_category, const QString& wanted) {
    if (wanted.isEmpty() || entity_category == wanted) return true;
    // Equipment entries are registered as items: either name finds the other.
    return (wanted == ITEM && entity_category == EQUIPMENT) || (wanted == EQUIPMENT && entity_category == ITEM);
}

}  // namespace

constinit const RulePatternConstant CanonicalEntityRegistry::ALIAS_SPLIT_PATTERN{u"[、,，;/；|\\s]+"};

const QStringList CanonicalEntityRegistry::TITLE_FIELD_NAMES = {
    QStringLiteral("title"), QStringLiteral("titles"), QStringLiteral("epithet"), QStringLiteral("epithets"),
    QStringLiteral("代稱"),  QStringLiteral("外號"),   QStringLiteral("稱呼"),    QStringLiteral("稱號"),
    QStringLiteral("綽號"),  QStringLiteral("頭銜"),
};

const QStringList CanonicalEntityRegistry::ALIAS_FIELD_NAMES = {
    QStringLiteral("alias"), QStringLiteral("aliases"), QStringLiteral("別名")};

// The canonical name goes in first and unconditionally, even when empty; register_entity skips
// empty keys. add_unique drops only exact repeats, so a name differing from the canonical one only
// by case stays here and is merged later by the folded key.
CanonicalEntity::CanonicalEntity(Fields fields) : f_(std::move(fields)) {
    tokens_.append(f_.canonical_name);
    add_unique(tokens_, f_.aliases);
    add_unique(tokens_, f_.titles);
}

QStringList CanonicalEntityRegistry::split_value(const QString& value) {
    QStringList parts;
    for (const QString& part : ALIAS_SPLIT_PATTERN->split(value)) {
        const QString clean = text::trimmed(part);
        if (!clean.isEmpty()) parts.append(clean);
    }
    return parts;
}

// The reading order fixes the order of places under each token, and so the order of resolve's
// candidates: characters come before world entries, which come before map entries.
CanonicalEntityRegistry::CanonicalEntityRegistry(const QString& project_root)
    : project_root_(resolved_path(project_root)) {
    const BookPaths paths(project_root_);
    read_characters(paths.characters());
    read_world(paths.world());
    read_map(paths.map());
}

// A failed load returns before the loop, so that store adds no entity at all, only its message.
void CanonicalEntityRegistry::read_characters(const QString& path) {
    QList<Character> characters;
    try {
        characters = CharacterRepository(path).load_all();
    } catch (const std::exception& error) {
        read_errors_.append(error_message(error));
        return;
    }
    for (const Character& character : characters) {
        QStringList titles;
        // Whitespace is also a separator, so a title field holding "Old Li/Saint" gives the titles
        // "Old", "Li" and "Saint", each then a token of its own.
        for (const auto& [label, value] : character.custom_fields)
            if (TITLE_FIELD_NAMES.contains(text::case_fold(text::trimmed(label)))) add_unique(titles, split_value(value));
        register_entity(CanonicalEntity({
            .entity_id = QStringLiteral("character:") + character.character_id,
            .category = QStringLiteral("character"),
            .canonical_name = character.name,
            .aliases = split_value(character.alias),
            .titles = titles,
            .source = BookPaths::CHARACTERS_FILE,
        }));
    }
}

void CanonicalEntityRegistry::read_world(const QString& path) {
    QList<WorldEntry> entries;
    try {
        entries = WorldRepository(path).load_all();
    } catch (const std::exception& error) {
        read_errors_.append(error_message(error));
        return;
    }
    for (const WorldEntry& entry : entries) {
        QStringList aliases;
        QStringList titles;
        // A key is checked against both lists separately; a world entry's aliases come only from
        // its fields, never from a dedicated member.
        for (const auto& [key, value] : entry.fields) {
            const QString name = text::case_fold(text::trimmed(key));
            if (ALIAS_FIELD_NAMES.contains(name)) add_unique(aliases, split_value(value));
            if (TITLE_FIELD_NAMES.contains(name)) add_unique(titles, split_value(value));
        }
        register_entity(CanonicalEntity({
            .entity_id = QStringLiteral("world:") + entry.entry_id,
            .category = entry.category == EQUIPMENT ? ITEM : entry.category,
            .canonical_name = entry.name,
            .aliases = aliases,
            .titles = titles,
            .source = BookPaths::WORLD_FILE,
        }));
    }
}

void CanonicalEntityRegistry::read_map(const QString& path) {
    QList<MapEntry> entries;
    try {
        entries = MapRepository(path).load_all();
    } catch (const std::exception& error) {
        read_errors_.append(error_message(error));
        return;
    }
    // Map entries carry no aliases or titles, so they are found by name only; any kind other than
    // FACTION is registered as a location.
    for (const MapEntry& entry : entries) {
        register_entity(CanonicalEntity({
            .entity_id = QStringLiteral("map:") + entry.entry_id,
            .category = entry.kind == MapEntry::FACTION ? QStringLiteral("faction") : QStringLiteral("location"),
            .canonical_name = entry.name,
            .source = BookPaths::MAP_FILE,
        }));
    }
}

// The place is taken before the append, so it is the new entity's index. by_id_.insert replaces an
// earlier place under the same id, which is why get returns the last one.
void CanonicalEntityRegistry::register_entity(CanonicalEntity entity) {
    const qsizetype place = entities_.size();
    entities_.append(std::move(entity));
    const CanonicalEntity& added = entities_.last();
    by_id_.insert(added.entity_id(), place);
    for (const QString& token : added.tokens()) {
        const QString key = text::case_fold(text::trimmed(token));
        if (key.isEmpty()) continue;
        // operator[] creates an empty list for a new key, so the presence check below needs no
        // separate branch.
        QList<qsizetype>& places = by_token_[key];
        bool present = false;
        // The check compares whole entities, not places: two tokens of this entity that fold to
        // one key add the place once, and an earlier entity with identical fields already under
        // the key keeps this one out, so exact duplicate records do not make the token ambiguous.
        for (const qsizetype other : places) present = present || entities_[other] == added;
        if (!present) places.append(place);
    }
}

// Example: " Li " is trimmed to "Li" and folded for the lookup; if two characters list it, both
// become candidates, the match type is AMBIGUOUS and entity stays empty.
CanonicalResolution CanonicalEntityRegistry::resolve(const QString& token, const QString& category) const {
    CanonicalResolution result;
    result.token = text::trimmed(token);
    if (result.token.isEmpty()) return result;
    const QString key = text::case_fold(result.token);
    const auto found = by_token_.constFind(key);
    if (found == by_token_.cend()) return result;
    for (const qsizetype place : *found)
        if (category_fits(entities_[place].category(), category)) result.candidates.append(entities_[place]);
    // With no candidates, either the key is unknown or the category filter removed them all, and
    // match_type keeps its NONE default.
    if (result.candidates.size() != 1) {
        if (result.candidates.size() > 1) result.match_type = CanonicalResolution::AMBIGUOUS;
        return result;
    }
    const CanonicalEntity& entity = result.candidates.first();
    result.entity = entity;
    const auto equals = [&key](const QStringList& names) {
        for (const QString& name : names)
            if (text::case_fold(name) == key) return true;
        return false;
    };
    // The key was found through one of the entity's tokens, so if it is neither the name nor an
    // alias it is taken as a title; the name is checked first, so a token that is both name and
    // alias reports CANONICAL.
    if (text::case_fold(entity.canonical_name()) == key) result.match_type = CanonicalResolution::CANONICAL;
    else if (equals(entity.aliases())) result.match_type = CanonicalResolution::ALIAS;
    else result.match_type = CanonicalResolution::TITLE;
    return result;
}

std::optional<CanonicalEntity> CanonicalEntityRegistry::get(const QString& entity_id) const {
    const auto found = by_id_.constFind(entity_id);
    if (found == by_id_.cend()) return std::nullopt;
    return entities_[*found];
}

// Unlike resolve, the category must match exactly. Example: if "Li" names one character and one
// location, it is kept for "character"; if it names two characters, it is left out for
// "character".
QHash<QString, CanonicalEntity> CanonicalEntityRegistry::tokens_for_category(const QString& category) const {
    QHash<QString, CanonicalEntity> result;
    for (auto it = by_token_.cbegin(); it != by_token_.cend(); ++it) {
        const CanonicalEntity* only = nullptr;
        int count = 0;
        for (const qsizetype place : it.value()) {
            if (entities_[place].category() != category) continue;
            only = &entities_[place];
            ++count;
        }
        if (count == 1) result.insert(it.key(), *only);
    }
    return result;
}
