/*
 * Applies the ticked items of a generated proposal to the book's five stores. apply locks every
 * data store, recomputes the engine's data hash against the proposal, and keeps only the selected
 * items. It loads characters, world, story design, map and links in parallel and refuses duplicate
 * names. After a journal check and a whole-book backup, add_proposals builds the new records in
 * memory, adds a map entry for each new location or faction, and adds the links implied by owner,
 * leader and territory fields. write_or_restore then saves all five stores or restores the backup,
 * and the result counts the additions per category alongside the backup path.
 */
#include "app/novel_ai/assistants/ai_proposal_applier.h"

#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/books/data_store_locks.h"
#include "app/books/operation_journal.h"
#include "app/common/errors.h"
#include "app/common/parallel_tasks.h"
#include "app/common/text.h"
#include "app/data_safety/journalled_book_write.h"
#include "app/entity_links/entity_types.h"
#include "app/novel_ai/assistants/ai_data_proposal_engine.h"

#include <QHash>
#include <QSet>

#include <optional>
#include <set>

namespace {

// New map entries take a grid of five columns; rows past the canvas are held on its lower edge by
// the map entry's own rules.
constexpr int PROPOSAL_MAP_COLUMNS = 5;
// Example: slot 7 sits in column 7 % 5 = 2 and row 7 / 5 = 1, so x = 180 + 2 × 260 = 700 and y =
// 140 + 1 × 180 = 320.
constexpr double PROPOSAL_MAP_LEFT = 180;
constexpr double PROPOSAL_MAP_TOP = 140;
constexpr double PROPOSAL_MAP_COLUMN_STEP = 260;
constexpr double PROPOSAL_MAP_ROW_STEP = 180;

// A pet whose role type is in this set gets a contract link to its owner; any other role, empty
// included, gives the keeping link.
const QSet<QString> CONTRACT_PET_ROLES = {QStringLiteral("戰寵"), QStringLiteral("召喚獸"), QStringLiteral("契約獸")};

// The in-memory copy of the five stores that add_proposals extends and apply then saves back.
struct ProposalBook {
    QList<Character> characters;
    QList<WorldEntry> world;
    StoryDesignDocument story;
    QList<MapEntry> map;
    QList<EntityLink> links;
};

// Only locations and factions get map entries. Every other category yields an empty kind, which
// the callers read as "no map entry".
QString map_kind_for(const QString& category) {
    if (category == QLatin1String("location")) return MapEntry::REGION;
    if (category == QLatin1String("faction")) return MapEntry::FACTION;
    return {};
}

// The line feed separates the kind from the folded name, so map keys compare per kind and ignore
// case.
QString map_key(const QString& kind, const QString& name) { return kind + QLatin1Char('\n') + text::case_fold(name); }

// Refuses an item whose case-folded name is already taken in its category, by the book or by an
// earlier selected item.
void check_proposal_names(const ProposalBook& book, const QList<AIProposalItem>& items) {
    QHash<QString, QSet<QString>> taken;
    for (const Character& character : book.characters) taken[QStringLiteral("character")].insert(text::case_fold(character.name));
    // World entries are keyed by their own category, so one name may exist both as a location and
    // as an item. Plot beats are checked by their title.
    for (const WorldEntry& entry : book.world) taken[entry.category].insert(text::case_fold(entry.name));
    for (const PlotBeat& beat : book.story.beats) taken[QStringLiteral("plot")].insert(text::case_fold(beat.title));
    for (const AIProposalItem& item : items) {
        QSet<QString>& names = taken[item.category()];
        const QString folded = text::case_fold(item.name());
        // The selection is checked in order. Two selected items that share a folded name in one
        // category therefore refuse the whole apply, and the error names the second.
        if (names.contains(folded))
            throw RuntimeError(QStringLiteral("已有同名") + item.category_label() + QStringLiteral("：") + item.name());
        names.insert(folded);
    }
}

ordered_json proposal_object(const ProposalData& data) {
    ordered_json object = ordered_json::object();
    // Every value is stored as a JSON string, with keys kept in the proposal's order.
    for (const auto& [key, value] : data) object[to_std(key)] = to_std(value);
    return object;
}

PlotBeat proposal_beat(const AIProposalItem& item, int order) {
    PlotBeat::Init init;
    init.title = item.name();
    init.act = item.value(QStringLiteral("act"));
    init.chapter_ref = item.value(QStringLiteral("chapter_ref"));
    init.purpose = item.value(QStringLiteral("purpose"));
    init.conflict = item.value(QStringLiteral("conflict"));
    init.turning_point = item.value(QStringLiteral("turning_point"));
    init.outcome = item.value(QStringLiteral("outcome"));
    init.related_entities = item.value(QStringLiteral("related_entities"));
    init.notes = item.value(QStringLiteral("notes"));
    init.order = order;
    return PlotBeat(std::move(init));
}

WorldEntry proposal_world_entry(const AIProposalItem& item) {
    WorldFields fields;
    for (const auto& [key, value] : item.data())
        if (key != QLatin1String("name")) fields.append({key, value});
    return WorldEntry(item.category(), item.name(), std::move(fields), {AIProposalApplier::WORLD_TAG});
}

MapEntry proposal_map_entry(const WorldEntry& entry, const QString& kind, int slot) {
    const bool faction = kind == MapEntry::FACTION;
    MapEntry::Init init;
    init.kind = kind;
    init.name = entry.name;
    init.x = PROPOSAL_MAP_LEFT + PROPOSAL_MAP_COLUMN_STEP * (slot % PROPOSAL_MAP_COLUMNS);
    init.y = PROPOSAL_MAP_TOP + PROPOSAL_MAP_ROW_STEP * (slot / PROPOSAL_MAP_COLUMNS);
    // Factions get a smaller box and a different colour than regions. Territory or residents fill
    // the affiliation, and notes fill the description.
    init.width = faction ? 140 : 180;
    init.height = faction ? 90 : 110;
    init.color = faction ? QStringLiteral("#B55A30") : QStringLiteral("#4F81BD");
    init.affiliation = entry.field(faction ? QStringLiteral("territory") : QStringLiteral("residents"));
    init.description = entry.field(QStringLiteral("notes"));
    return MapEntry(std::move(init));
}

// Adds the selected items to the loaded lists, then the map entries and links they imply; the
// records' own value errors pass before anything is written. Returns the counts per category.
QHash<QString, int> add_proposals(ProposalBook& book, const QList<AIProposalItem>& items) {
    QHash<QString, int> counts;
    QList<WorldEntry> created;
    for (const AIProposalItem& item : items) {
        if (item.category() == QLatin1String("character")) {
            // Character::from_dict builds the record from the data as JSON; its value errors end
            // the apply before any save.
            book.characters.append(Character::from_dict(proposal_object(item.data())));
        } else if (item.category() == QLatin1String("plot")) {
            // New beats are numbered after the existing ones. With four beats in the book, the
            // first added beat gets order 5 and the next gets 6.
            book.story.beats.append(proposal_beat(item, static_cast<int>(book.story.beats.size()) + 1));
        } else {
            // Created world entries are kept in a separate list, because only they get map entries
            // and links below.
            created.append(proposal_world_entry(item));
            book.world.append(created.last());
        }
        ++counts[item.category()];
    }

    QSet<QString> existing_map;
    for (const MapEntry& entry : book.map) existing_map.insert(map_key(entry.kind, entry.name));
    // Slots start after the existing map entries, and position counts every created world entry,
    // so skipped entries leave gaps. Example: with 3 map entries and created entries item then
    // location, the location takes slot 3 + 1 = 4, at x = 180 + 4 × 260 = 1220 and y = 140.
    const int map_before = static_cast<int>(book.map.size());
    for (int position = 0; position < created.size(); ++position) {
        const WorldEntry& entry = created[position];
        const QString kind = map_kind_for(entry.category);
        // A location or faction whose kind and folded name already have a map entry gets no new
        // one; the map link below then points to the existing entry.
        if (kind.isEmpty() || existing_map.contains(map_key(kind, entry.name))) continue;
        book.map.append(proposal_map_entry(entry, kind, map_before + position));
    }

    QHash<QString, QString> character_ids, location_ids, map_ids;  // the last record of a name wins
    // These tables are built after the additions, so an owner, leader or territory may name a
    // record added in this same apply.
    for (const Character& character : book.characters) character_ids[text::case_fold(character.name)] = character.character_id;
    for (const WorldEntry& entry : book.world)
        if (entry.category == QLatin1String("location")) location_ids[text::case_fold(entry.name)] = entry.entry_id;
    for (const MapEntry& entry : book.map) map_ids[map_key(entry.kind, entry.name)] = entry.entry_id;

    std::set<EntityLinkSignature> signatures;
    // Existing link signatures are collected first, so add_link adds neither a stored link again
    // nor one already added earlier in this loop.
    for (const EntityLink& link : book.links) signatures.insert(link.signature());
    const auto add_link = [&](const QString& source_type, const QString& source_id, const QString& relation,
                              const QString& target_type, const QString& target_id) {
        EntityLink link(source_type, source_id, relation, target_type, target_id, QString());
        if (signatures.count(link.signature()) > 0) return;
        signatures.insert(link.signature());
        book.links.append(std::move(link));
    };
    const auto named = [](const QHash<QString, QString>& ids, const QString& value) -> std::optional<QString> {
        const auto found = ids.constFind(text::case_fold(value));
        // An empty field never matches, and the lookup ignores case through case_fold.
        if (value.isEmpty() || found == ids.constEnd()) return std::nullopt;
        return *found;
    };
    for (const WorldEntry& entry : created) {
        const QString world = entity_types::world_type(entry.category);
        const QString kind = map_kind_for(entry.category);
        if (!kind.isEmpty()) {
            const auto map_id = map_ids.constFind(map_key(kind, entry.name));
            if (map_id != map_ids.constEnd())
                add_link(world, entry.entry_id, QStringLiteral("地圖對應"), entity_types::map_type(kind), *map_id);
        }
        // Items link their owner as holder and pets link their owner by role type. Factions link
        // their leader and, through territory, a location.
        const QString owner = entry.field(QStringLiteral("owner"));
        if (entry.category == QLatin1String("item")) {
            if (const auto id = named(character_ids, owner))
                add_link(entity_types::CHARACTER, *id, QStringLiteral("持有"), world, entry.entry_id);
        } else if (entry.category == QLatin1String("pet")) {
            if (const auto id = named(character_ids, owner)) {
                const bool contract = CONTRACT_PET_ROLES.contains(entry.field(QStringLiteral("role_type")));
                add_link(entity_types::CHARACTER, *id, contract ? QStringLiteral("契約戰寵") : QStringLiteral("飼養"),
                         world, entry.entry_id);
            }
        } else if (entry.category == QLatin1String("faction")) {
            if (const auto id = named(character_ids, entry.field(QStringLiteral("leader"))))
                add_link(entity_types::CHARACTER, *id, QStringLiteral("領導"), world, entry.entry_id);
            if (const auto id = named(location_ids, entry.field(QStringLiteral("territory"))))
                add_link(world, entry.entry_id, QStringLiteral("控制"), entity_types::world_type(QStringLiteral("location")),
                         *id);
        }
    }
    return counts;
}

}  // namespace

AIProposalApplier::AIProposalApplier(const QString& project_root)
    : root_(BookManager::validate_book_root(project_root)),
      characters_(BookPaths(root_).characters()),
      world_(BookPaths(root_).world()),
      story_(BookPaths(root_).story_design()),
      map_(BookPaths(root_).map()),
      links_(BookPaths(root_).entity_links()),
      backups_(root_) {}

ProposalApplyResult AIProposalApplier::apply(const AIDataProposal& proposal, const QStringList& selected_ids,
                                             const std::function<bool()>& cancel_check) const {
    // Cancelling raises GenerationCancelledError. apply asks only before the backup and again
    // before the saves.
    const auto stop_if_cancelled = [&] {
        if (cancel_check && cancel_check()) throw GenerationCancelledError(QStringLiteral("提案收入已停止，小說資料沒有變更。"));
    };
    // Every data file, from the hash check to the end of a restore. The apply runs on a worker while
    // the author may go on typing: a failed write puts the whole of data/ back, so every store is held
    // (the manuscript, the AI call log of another page's job), and a write that comes meanwhile waits
    // and lands after the restore instead of being rolled back by it.
    const DataStoreLocks locks(BookPaths(root_), {characters_.path(), world_.storage_path(), story_.storage_path,
                                                  map_.storage_path, links_.path(), BookPaths(root_).novel()});
    // The hash is checked only after the locks are held, so the comparison and the saves see the
    // same data.
    if (AIDataProposalEngine::data_hash(root_) != proposal.source_hash)
        throw RuntimeError(QStringLiteral("提案產生後小說資料已有變更，請重新產生提案。"));
    QList<AIProposalItem> selected;
    // Items keep the proposal's order, and ids that match no item are ignored.
    for (const AIProposalItem& item : proposal.items)
        if (selected_ids.contains(item.item_id())) selected.append(item);
    if (selected.isEmpty()) throw ValueError(QStringLiteral("請至少勾選一筆要收入的提案。"));

    // The five stores are independent files: read at once (the first failure in this order is reported).
    ProposalBook book;
    run_parallel({[&] { book.characters = characters_.load_all(); }, [&] { book.world = world_.load_all(); },
                  [&] { book.story = story_.load(); }, [&] { book.map = map_.load_all(); },
                  [&] { book.links = links_.load_all(); }});
    // Names are checked before cancellation and the backup, so a clash refuses the apply with
    // nothing written and no backup made.
    check_proposal_names(book, selected);
    stop_if_cancelled();
    // The backup comes before the records and the map entries and links they imply are built; a
    // derived record that is invalid then ends the apply with the backup made and nothing written.
    OperationJournal::refuse_if_standing(BookPaths(root_), OperationJournal::AI_PROPOSAL);
    // The journal check comes first, so a refusal leaves no backup behind. The backup path is used
    // by the restore and returned in the result.
    const QString backup_path = backups_.create_backup(BACKUP_LABEL, BACKUP_PREFIX).path();
    const QHash<QString, int> added = add_proposals(book, selected);
    stop_if_cancelled();
    // The closure saves the stores in a fixed order. An exception inside it makes write_or_restore
    // restore the backup, and the two prefixes begin its error text.
    write_or_restore(
        backups_, backup_path, OperationJournal::AI_PROPOSAL,
        [&] {
            characters_.save_all(book.characters);
            world_.save_all(book.world);
            story_.save(book.story);
            map_.save_all(book.map);
            links_.save_all(book.links);
        },
        QStringLiteral("AI 提案寫入失敗，已自動還原："), QStringLiteral("AI 提案寫入失敗，且自動還原失敗："));
    QList<QPair<QString, int>> counts;
    // Every proposal category gets an entry, in proposal_categories order, with zero when nothing
    // was added to it.
    for (const ProposalCategory& category : proposal_categories()) counts.append({category.key, added.value(category.key)});
    return ProposalApplyResult(std::move(counts), backup_path);
}
