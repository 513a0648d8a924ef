#include "app/cascade/cascade_relationship_service.h"

#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/books/data_store_locks.h"
#include "app/books/operation_journal.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/data_safety/journalled_book_write.h"
#include "app/entity_links/entity_types.h"
#include "app/world/world_schema_registry.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

const QString CASCADE_AFTER = QStringLiteral("連帶關係已清除；原始資料保留");
const QString CASCADE_SOURCE = QStringLiteral("人工確認");
const QChar CASCADE_COLON = u'：';
const QChar CASCADE_ITEM_SEPARATOR = u'、';

// The four stores as read; a clean-up changes them in memory, then writes them back.
struct CascadeBook {
    QList<EntityLink> links;
    RelationshipGraph graph;
    QList<Character> characters;
    QList<WorldEntry> world;
};

// The record whose references are counted or cleared.
struct CascadeRecord {
    QString type;
    QString id;
    QString name;
    bool character = false;
};

// The lines of a relationships text, each trimmed, blank ones dropped.
QStringList cascade_relationship_lines(const QString& relationships) {
    QStringList lines;
    for (const QString& line : relationships.split(u'\n')) {
        QString trimmed = text::trimmed(line);
        if (!trimmed.isEmpty()) lines.append(std::move(trimmed));
    }
    return lines;
}

// A line is about the record when it starts with its name and a full-width colon ("王五：師父");
// the name elsewhere ("師父：王五") is not a reference.
bool cascade_line_refers(const QString& line, const QString& name) {
    return line.size() > name.size() && line.startsWith(name) && line[name.size()] == CASCADE_COLON;
}

// The names listed in a reference field: commas, semicolons (either width) and line feeds all
// separate like "、"; items trimmed, empty ones dropped.
QStringList cascade_name_list(const QString& value) {
    QString normalised = value;
    for (const QChar separator : {QChar(u','), QChar(u'，'), QChar(u';'), QChar(u'；'), QChar(u'\n')})
        normalised.replace(separator, CASCADE_ITEM_SEPARATOR);
    QStringList items;
    for (const QString& item : normalised.split(CASCADE_ITEM_SEPARATOR)) {
        QString trimmed = text::trimmed(item);
        if (!trimmed.isEmpty()) items.append(std::move(trimmed));
    }
    return items;
}

// The reference field keys of each category, worked out once per preview or clean-up from the
// registry read for it: the built-in table's keys, then every field whose label holds a
// relationship word.
class CascadeReferenceKeys {
public:
    explicit CascadeReferenceKeys(const WorldSchemaRegistry& registry) : registry_(registry) {}

    // The keys of the entry's category that the entry has.
    QStringList of(const WorldEntry& entry) {
        auto found = by_category_.constFind(entry.category);
        if (found == by_category_.cend()) found = by_category_.insert(entry.category, of_category(entry.category));
        QStringList keys;
        for (const QString& key : *found)
            if (std::any_of(entry.fields.cbegin(), entry.fields.cend(), [&](const auto& field) { return field.first == key; }))
                keys.append(key);
        return keys;
    }

private:
    QStringList of_category(const QString& category) const {
        QStringList keys;
        for (const auto& [key, fields] : CascadeRelationshipService::REFERENCE_FIELDS)
            if (key == category) keys = fields;
        for (const auto& [key, label] : registry_.fields(category)) {
            const bool worded = std::any_of(CascadeRelationshipService::RELATIONSHIP_WORDS.cbegin(),
                                            CascadeRelationshipService::RELATIONSHIP_WORDS.cend(),
                                            [&](const QString& word) { return label.contains(word); });
            if (worded && !keys.contains(key)) keys.append(key);
        }
        return keys;
    }

    const WorldSchemaRegistry& registry_;
    QHash<QString, QStringList> by_category_;
};

// Removes the references to the record from the book in memory and counts them. One routine for
// the preview and the clean-up, so that the preview counts exactly what a clean-up removes.
CascadePreview cascade_clear(CascadeBook& book, const CascadeRecord& record, const WorldSchemaRegistry& registry) {
    CascadePreview::Fields counts{.entity_type = record.type, .entity_id = record.id, .entity_name = record.name};

    const EntityKey key{record.type, record.id};
    counts.entity_links = static_cast<int>(
        book.links.removeIf([&](const EntityLink& link) { return link.source_key() == key || link.target_key() == key; }));

    if (record.character) {
        QSet<QString> nodes;
        for (const CharacterNode& node : book.graph.nodes)
            if (node.character_id == record.id) nodes.insert(node.node_id);
        counts.graph_relations = static_cast<int>(book.graph.relations.removeIf([&](const CharacterRelation& relation) {
            return nodes.contains(relation.source_node_id) || nodes.contains(relation.target_node_id);
        }));
    }

    // Only the record's own character and those that lose a line are rewritten: the text of every
    // other character stays exactly as the author typed it.
    for (Character& character : book.characters) {
        QStringList lines = cascade_relationship_lines(character.relationships);
        if (record.character && character.character_id == record.id) {
            counts.character_fields += static_cast<int>(lines.size());
            character.relationships.clear();
            continue;
        }
        const qsizetype removed = lines.removeIf([&](const QString& line) { return cascade_line_refers(line, record.name); });
        if (removed == 0) continue;
        counts.character_fields += static_cast<int>(removed);
        character.relationships = lines.join(u'\n');
    }

    CascadeReferenceKeys reference_keys(registry);
    for (WorldEntry& entry : book.world) {
        const bool own = !record.character && entry.entry_id == record.id;
        bool changed = false;
        for (const QString& field_key : reference_keys.of(entry)) {
            const QString value = entry.field(field_key);
            if (own) {
                if (text::trimmed(value).isEmpty()) continue;
                entry.set_field(field_key, QString());
            } else {
                QStringList items = cascade_name_list(value);
                if (items.removeAll(record.name) == 0) continue;
                entry.set_field(field_key, items.join(CASCADE_ITEM_SEPARATOR));
            }
            ++counts.world_fields;
            changed = true;
        }
        if (changed) entry.touch();
    }
    return CascadePreview(std::move(counts));
}

}  // namespace

const QList<QPair<QString, QStringList>> CascadeRelationshipService::REFERENCE_FIELDS = {
    {QStringLiteral("item"), {QStringLiteral("owner")}},
    {QStringLiteral("equipment"), {QStringLiteral("owner")}},
    {QStringLiteral("monster"), {QStringLiteral("habitat")}},
    {QStringLiteral("pet"),
     {QStringLiteral("owner"), QStringLiteral("species"), QStringLiteral("location"), QStringLiteral("abilities"),
      QStringLiteral("equipment")}},
    {QStringLiteral("timeline"), {QStringLiteral("location"), QStringLiteral("participants")}},
    {QStringLiteral("location"), {QStringLiteral("region"), QStringLiteral("residents"), QStringLiteral("connections")}},
    {QStringLiteral("faction"),
     {QStringLiteral("allies"), QStringLiteral("leader"), QStringLiteral("enemies"), QStringLiteral("members"),
      QStringLiteral("territory")}},
    {QStringLiteral("race"), {QStringLiteral("homeland"), QStringLiteral("relations")}},
    {QStringLiteral("skill"), {QStringLiteral("users")}},
    {QStringLiteral("upgrade"), {QStringLiteral("system"), QStringLiteral("branches")}},
    {QStringLiteral("talent"), {QStringLiteral("holder"), QStringLiteral("synergy")}},
    {QStringLiteral("stat"), {QStringLiteral("holder"), QStringLiteral("modifiers")}},
    {QStringLiteral("term"), {QStringLiteral("related")}},
};

const QStringList CascadeRelationshipService::RELATIONSHIP_WORDS = {
    QStringLiteral("持有"), QStringLiteral("使用者"), QStringLiteral("擁有者"), QStringLiteral("成員"),
    QStringLiteral("關係"), QStringLiteral("所屬"),   QStringLiteral("領袖"),   QStringLiteral("參與"),
    QStringLiteral("盟友"), QStringLiteral("敵對"),   QStringLiteral("地點"),   QStringLiteral("地區"),
    QStringLiteral("連動"), QStringLiteral("主人"),
};

CascadeRelationshipService::CascadeRelationshipService(const QString& project_root,
                                                       std::optional<GrowthTrackingService> growth_service)
    : CascadeRelationshipService(BookBackupService(project_root), std::move(growth_service)) {}

CascadeRelationshipService::CascadeRelationshipService(const ValidatedBookRoot& project_root,
                                                       std::optional<GrowthTrackingService> growth_service)
    : CascadeRelationshipService(BookBackupService(project_root), std::move(growth_service)) {}

CascadeRelationshipService::CascadeRelationshipService(BookBackupService backup,
                                                       std::optional<GrowthTrackingService> growth_service)
    : backup_(std::move(backup)),
      growth_(growth_service ? std::move(*growth_service)
                             : GrowthTrackingService(GrowthRecordRepository(BookPaths(backup_.book_root()).growth_history()))),
      links_(BookPaths(backup_.book_root()).entity_links()),
      graph_(BookPaths(backup_.book_root()).character_relations()),
      characters_(BookPaths(backup_.book_root()).characters()),
      world_(BookPaths(backup_.book_root()).world()) {}

namespace {

// The record by its type and id, with its name as the book holds it now.
CascadeRecord cascade_find(const CascadeBook& book, const QString& type, const QString& id) {
    if (type == entity_types::CHARACTER) {
        for (const Character& character : book.characters)
            if (character.character_id == id) return {type, id, character.name, true};
    } else if (type.startsWith(entity_types::WORLD_PREFIX)) {
        for (const WorldEntry& entry : book.world)
            if (entry.entry_id == id) return {type, id, entry.name, false};
    }
    throw RuntimeError(CascadeRelationshipService::NOT_FOUND);
}

// The four stores, the record's own store first: an id that no record has is said so before
// another store's damage is.
CascadeBook cascade_load(const EntityLinkRepository& links, const RelationshipGraphRepository& graph,
                         const CharacterRepository& characters, const WorldRepository& world, const QString& type,
                         const QString& id, CascadeRecord& record) {
    CascadeBook book;
    const bool character = type == entity_types::CHARACTER;
    if (character)
        book.characters = characters.load_all();
    else
        book.world = world.load_all();
    record = cascade_find(book, type, id);
    book.links = links.load_all();
    book.graph = graph.load();
    if (character)
        book.world = world.load_all();
    else
        book.characters = characters.load_all();
    return book;
}

bool cascade_known_type(const QString& type) {
    return type == entity_types::CHARACTER || type.startsWith(entity_types::WORLD_PREFIX);
}

}  // namespace

CascadePreview CascadeRelationshipService::preview(const QString& entity_type, const QString& entity_id) const {
    if (!cascade_known_type(entity_type)) throw RuntimeError(NOT_FOUND);
    CascadeRecord record;
    CascadeBook book = cascade_load(links_, graph_, characters_, world_, entity_type, entity_id, record);
    const WorldSchemaRegistry registry(backup_.book_root());
    return cascade_clear(book, record, registry);
}

CascadeDeleteResult CascadeRelationshipService::delete_related(const QString& entity_type,
                                                               const QString& entity_id) const {
    if (!cascade_known_type(entity_type)) throw RuntimeError(NOT_FOUND);
    // Every data file from the first read to the end of a restore: a restore puts back the whole of
    // data/, so a write to another store meanwhile (another page's AI call log) must wait for it
    // instead of being rolled back with the clean-up.
    const BookPaths book(backup_.book_root());
    const DataStoreLocks locks(book, {links_.path(), graph_.storage_path, characters_.path(), world_.storage_path(),
                                      growth_.repository().storage_path()});
    CascadeRecord record;
    CascadeBook counted = cascade_load(links_, graph_, characters_, world_, entity_type, entity_id, record);
    const WorldSchemaRegistry registry(backup_.book_root());
    const CascadePreview preview = cascade_clear(counted, record, registry);
    if (preview.total() == 0) return CascadeDeleteResult(preview);

    // Refused before its backup, so that a refused clean-up leaves nothing behind.
    OperationJournal::refuse_if_standing(book, OperationJournal::CASCADE_DELETE);
    const QString backup_path =
        backup_.create_backup(QStringLiteral("刪除「") + record.name + QStringLiteral("」連帶關係前"), BACKUP_PREFIX).path();
    const auto write = [&] {
        // Read again: the backup holds the files as they are now, and these are what is changed.
        CascadeRecord again;
        CascadeBook changed = cascade_load(links_, graph_, characters_, world_, entity_type, entity_id, again);
        cascade_clear(changed, record, registry);
        links_.save_all(changed.links);
        graph_.save(changed.graph.nodes, changed.graph.relations);
        characters_.save_all(changed.characters);
        world_.save_all(changed.world);
        growth_.record_event({.entity_type = record.type,
                              .entity_id = record.id,
                              .entity_name = record.name,
                              .event_type = OPERATION,
                              .before = preview.summary(),
                              .after = CASCADE_AFTER,
                              .source = CASCADE_SOURCE});
    };
    const auto failed = [&](const JournalledWriteFailure& failure) {
        if (!failure.restore_cause.isEmpty()) {
            growth_.record_error(OPERATION, failure.cause + QStringLiteral("；還原失敗：") + failure.restore_cause,
                                 {.entity_type = record.type, .entity_id = record.id, .entity_name = record.name});
            throw RuntimeError(QStringLiteral("連帶關係刪除失敗，且還原失敗：") + failure.cause + QStringLiteral("；") +
                               failure.restore_cause + QStringLiteral("。修改前的備份：") + backup_path +
                               QStringLiteral("，可在「資料安全／版本復原」頁還原。"));
        }
        // Written after the restore, so that the record stays in the restored log.
        growth_.record_error(OPERATION, failure.cause,
                             {.entity_type = record.type,
                              .entity_id = record.id,
                              .entity_name = record.name,
                              .context = preview.summary()});
        throw RuntimeError(QStringLiteral("連帶關係刪除失敗，已還原修改前資料：") + failure.cause);
    };
    // Killed between its writes, the clean-up is put back by the next opening from this journal.
    write_under_journal(backup_, backup_path, OperationJournal::CASCADE_DELETE, {}, write, failed);
    return CascadeDeleteResult(preview, backup_path);
}
