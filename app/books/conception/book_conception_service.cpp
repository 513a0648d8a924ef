/*
 * Creates a whole new book folder from a BookConceptionPlan. create_book checks the name and
 * parses all five row texts before anything touches the disk. It then makes the folder, writes six
 * stores in a fixed order (novel, characters, world, map, entity links, story design), and reads
 * them back to compare their counts. Entity links are built from the ids of the characters and
 * world entries made in the same call, so they are built after those entries. On any failure the
 * folder is removed only if it is still the one this call made; otherwise the error is raised
 * again with a note asking the user to delete it by hand.
 */
#include "app/books/conception/book_conception_service.h"

#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/file_version.h"
#include "app/common/text.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/map_editor/map_repository.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_repository.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <optional>

namespace {

// The five parsed row texts of a plan.
struct ParsedConception {
    QList<Character> characters;
    QList<ConceptionRow> items;
    QList<ConceptionRow> factions;
    QList<ConceptionRow> locations;
    QList<ConceptionRow> outline;
};

// How many records each store must hold once written.
struct ExpectedCounts {
    // All counts start at zero, so an empty plan expects empty stores.
    qsizetype characters = 0;
    qsizetype outline = 0;
    qsizetype world = 0;
    qsizetype map = 0;
    qsizetype links = 0;
};

// A world entry made from a row, and the map entry placed for it (factions and locations only).
struct ConceivedWorldEntry {
    WorldEntry entry;
    std::optional<MapEntry> map_entry;
};

// Factions and locations share one grid of four columns; rows from the fifth on lie beyond the
// canvas and are held on its bottom edge by the map entry's own rules.
constexpr int MAP_COLUMNS = 4;
constexpr double MAP_LEFT = 170;
constexpr double MAP_TOP = 140;
constexpr double MAP_COLUMN_STEP = 350;
constexpr double MAP_ROW_STEP = 220;

const QString LINK_MAP = QStringLiteral("地圖對應");
const QString LINK_HOLDS = QStringLiteral("持有");
const QString LINK_LEADS = QStringLiteral("領導");
const QString LINK_BELONGS = QStringLiteral("隸屬");
const QString LINK_CONTROLS = QStringLiteral("控制");

WorldEntry conceived_world_entry(const QString& category, const ConceptionRow& row) {
    WorldFields fields;
    // Field 0 is the name, passed on its own, so the world entry gets only the remaining fields,
    // in the row's order.
    for (qsizetype i = 1; i < row.fields.size(); ++i) fields.append(row.fields[i]);
    return WorldEntry(category, row.name(), std::move(fields), {BookConceptionService::WORLD_TAG});
}

MapEntry conceived_map_entry(const ConceptionRow& row, bool faction, int slot) {
    MapEntry::Init init;
    init.kind = faction ? MapEntry::FACTION : MapEntry::REGION;
    init.name = row.name();
    // For example, slot 5 lies in column 5 % 4 = 1 and row 5 / 4 = 1, so x = 170 + 350 = 520 and y
    // = 140 + 220 = 360.
    init.x = MAP_LEFT + MAP_COLUMN_STEP * (slot % MAP_COLUMNS);
    init.y = MAP_TOP + MAP_ROW_STEP * (slot / MAP_COLUMNS);
    init.width = faction ? 170 : 230;
    init.height = faction ? 100 : 140;
    init.color = faction ? QStringLiteral("#9B59B6") : QStringLiteral("#4F81BD");
    // A faction's territory and a region's residents become the map affiliation; the description
    // comes from the faction's goal or the region's terrain.
    init.affiliation = row.value(faction ? QStringLiteral("territory") : QStringLiteral("residents"));
    init.description = row.value(faction ? QStringLiteral("goal") : QStringLiteral("terrain"));
    return MapEntry(std::move(init));  // its value errors (a name, affiliation or description too long) fail the creation
}

// Items, then factions, then locations, each group in row order; the map entries of the factions
// and locations are made here too, so a text too long for the map fails at this point.
QList<ConceivedWorldEntry> conceived_world(const ParsedConception& parsed) {
    QList<ConceivedWorldEntry> world;
    world.reserve(parsed.items.size() + parsed.factions.size() + parsed.locations.size());
    for (const ConceptionRow& row : parsed.items) world.append(ConceivedWorldEntry{conceived_world_entry(QStringLiteral("item"), row), std::nullopt});
    // One slot counter runs over factions and then locations, so the two kinds never share a grid
    // cell; with two factions, the locations start at slot 2.
    int slot = 0;
    for (const ConceptionRow& row : parsed.factions)
        world.append(ConceivedWorldEntry{conceived_world_entry(QStringLiteral("faction"), row), conceived_map_entry(row, true, slot++)});
    for (const ConceptionRow& row : parsed.locations)
        world.append(ConceivedWorldEntry{conceived_world_entry(QStringLiteral("location"), row), conceived_map_entry(row, false, slot++)});
    return world;
}

// The tokens of a field that may list names.
QStringList conception_name_tokens(const QString& value) {
    // A token is ended by each of these separators; spaces around a token are trimmed and empty
    // tokens are dropped. For example, "林夜、白霜, " gives "林夜" and "白霜".
    static const QString SEPARATORS = QStringLiteral("、，,/；;");
    QStringList tokens;
    QString current;
    const auto flush = [&] {
        const QString token = text::trimmed(current);
        if (!token.isEmpty()) tokens << token;
        current.clear();
    };
    for (const QChar c : value) {
        if (SEPARATORS.contains(c)) flush();
        else current.append(c);
    }
    flush();
    return tokens;
}

// The links the names in the rows imply, in world-entry order, without repeats.
class ConceptionLinkBuilder {
public:
    ConceptionLinkBuilder(const QList<Character>& characters, const QList<ConceivedWorldEntry>& world) {
        // Names are already unique after case-folding because the parsers refuse repeats, so no
        // character id replaces another in this map.
        for (const Character& character : characters) character_ids_.insert(text::case_fold(character.name), character.character_id);
        for (const ConceivedWorldEntry& conceived : world)
            if (conceived.entry.category == QLatin1String("location"))
                location_ids_.insert(text::case_fold(conceived.entry.name), conceived.entry.entry_id);
    }

    // Links are added in world-entry order, so a faction's links appear after those of every item.
    // Each name is matched case-folded, and a token that names no character or location is
    // skipped.
    QList<EntityLink> build(const QList<ConceivedWorldEntry>& world) {
        for (const ConceivedWorldEntry& conceived : world) {
            const WorldEntry& entry = conceived.entry;
            const QString type = entity_types::world_type(entry.category);
            if (conceived.map_entry)
                add(type, entry.entry_id, LINK_MAP, entity_types::map_type(conceived.map_entry->kind), conceived.map_entry->entry_id);
            if (entry.category == QLatin1String("item")) {
                for (const QString& token : conception_name_tokens(entry.field(QStringLiteral("owner"))))
                    if (const QString id = character_ids_.value(text::case_fold(token)); !id.isEmpty())
                        add(entity_types::CHARACTER, id, LINK_HOLDS, type, entry.entry_id);
            } else if (entry.category == QLatin1String("faction")) {
                const QStringList leaders = conception_name_tokens(entry.field(QStringLiteral("leader")));
                // Leaders come first, and a token is tested against the leader list by exact
                // spelling: a name in both lists gets only LINK_LEADS, because the second
                // identical link is dropped by add.
                const QStringList people = leaders + conception_name_tokens(entry.field(QStringLiteral("members")));
                for (const QString& token : people)
                    if (const QString id = character_ids_.value(text::case_fold(token)); !id.isEmpty())
                        add(entity_types::CHARACTER, id, leaders.contains(token) ? LINK_LEADS : LINK_BELONGS, type,
                            entry.entry_id);
                // A territory token that names a conceived location gives a faction-to-location
                // control link; the same text is also the faction's map affiliation.
                for (const QString& token : conception_name_tokens(entry.field(QStringLiteral("territory"))))
                    if (const QString id = location_ids_.value(text::case_fold(token)); !id.isEmpty())
                        add(type, entry.entry_id, LINK_CONTROLS, entity_types::world_type(QStringLiteral("location")), id);
            }
        }
        return links_;
    }

private:
    void add(const QString& source_type, const QString& source_id, const QString& relation, const QString& target_type,
             const QString& target_id) {
        // Types, ids and these relations never hold a zero character.
        const QString key = QStringList{source_type, source_id, relation, target_type, target_id}.join(QChar(0));
        // Only the first occurrence of each link is kept, so the list keeps the order in which
        // links were first found.
        if (seen_.contains(key)) return;
        seen_.insert(key);
        links_.append(EntityLink(source_type, source_id, relation, target_type, target_id));
    }

    QHash<QString, QString> character_ids_;  // case-folded name -> id
    QHash<QString, QString> location_ids_;
    QSet<QString> seen_;
    QList<EntityLink> links_;
};

NovelDocument conceived_novel(const BookConceptionPlan& plan, const QList<ConceptionRow>& outline) {
    QList<Chapter> chapters;
    chapters.reserve(outline.size());
    // Each outline row becomes one chapter with the row's name and its purpose, and an empty
    // second argument.
    for (const ConceptionRow& row : outline) chapters.append(Chapter(row.name(), QString(), row.value(QStringLiteral("purpose"))));
    // The name is trimmed again here, so the book title has no outer spaces even when the plan was
    // built without the dialog.
    return NovelDocument(text::trimmed(plan.book_name()), chapters);
}

StoryDesignDocument conceived_design(const BookConceptionPlan& plan, const QList<ConceptionRow>& outline) {
    StoryBlueprint::Init blueprint;
    blueprint.genre = plan.genre();
    blueprint.target_reader = plan.target_reader();
    blueprint.premise = plan.premise();
    blueprint.theme = plan.theme();
    blueprint.core_conflict = plan.core_conflict();
    blueprint.opening = plan.opening();
    blueprint.climax = plan.climax();
    blueprint.ending = plan.ending();
    StoryDesignDocument design;
    design.blueprint = StoryBlueprint(std::move(blueprint));
    int order = 0;
    for (const ConceptionRow& row : outline) {
        PlotBeat::Init beat;
        beat.title = row.name();
        // chapter_ref is the same text as the chapter name, which ties each beat to the chapter
        // made from the same row.
        beat.chapter_ref = row.name();
        beat.purpose = row.value(QStringLiteral("purpose"));
        beat.conflict = row.value(QStringLiteral("conflict"));
        beat.outcome = row.value(QStringLiteral("outcome"));
        // Beats are numbered from 1 in row order; the third row gets order 3.
        beat.order = ++order;
        design.beats.append(PlotBeat(std::move(beat)));
    }
    return design;
}

// Writes the six stores in their order; gives what each must hold when read back.
ExpectedCounts write_conceived_stores(const BookPaths& paths, const BookConceptionPlan& plan, const ParsedConception& parsed) {
    // Stores are written one after another; if any write throws, the stores before it are already
    // on disk, which is why create_book removes the folder on failure.
    NovelRepository(paths.novel()).save(conceived_novel(plan, parsed.outline));
    CharacterRepository(paths.characters()).save_all(parsed.characters);

    const QList<ConceivedWorldEntry> world = conceived_world(parsed);
    QList<WorldEntry> entries;
    QList<MapEntry> map_entries;
    entries.reserve(world.size());
    for (const ConceivedWorldEntry& conceived : world) {
        entries.append(conceived.entry);
        if (conceived.map_entry) map_entries.append(*conceived.map_entry);
    }
    WorldRepository(paths.world()).save_all(entries);
    MapRepository(paths.map()).save_all(map_entries);

    // The builder needs the ids from the world entries and characters already made, so it runs
    // after those are built and before the links are saved.
    const QList<EntityLink> links = ConceptionLinkBuilder(parsed.characters, world).build(world);
    EntityLinkRepository(paths.entity_links()).save_all(links);
    StoryDesignRepository(paths.story_design()).save(conceived_design(plan, parsed.outline));
    // The counts come from what was handed to each save, for verify_conceived_stores to compare
    // with what is read back.
    return {parsed.characters.size(), parsed.outline.size(), entries.size(), map_entries.size(), links.size()};
}

void verify_conceived_stores(const BookPaths& paths, const ExpectedCounts& expected) {
    const auto check = [](bool same, const char* message) {
        if (!same) throw RuntimeError(QString::fromUtf8(message));
    };
    check(CharacterRepository(paths.characters()).load_all().size() == expected.characters, "人物構思寫入後核對不一致。");
    const qsizetype chapters = NovelRepository(paths.novel()).load().chapters.size();
    const qsizetype beats = StoryDesignRepository(paths.story_design()).load().beats.size();
    // The novel's chapters and the design's beats both come from the outline rows, so both must
    // match the outline count.
    check(chapters == expected.outline && beats == expected.outline, "大綱構思寫入後核對不一致。");
    const qsizetype world = WorldRepository(paths.world()).load_all().size();
    const qsizetype map = MapRepository(paths.map()).load_all().size();
    check(world == expected.world && map == expected.map, "世界與地圖構思寫入後核對不一致。");
    check(EntityLinkRepository(paths.entity_links()).load_all().size() == expected.links, "構思資料聯動寫入後核對不一致。");
}

// The error again, of the same kind, its message followed by `addition`.
[[noreturn]] void rethrow_with(const std::exception_ptr& error, const QString& addition) {
    try {
        std::rethrow_exception(error);
    } catch (const ValueError& e) {
        // A ValueError stays a ValueError; any other std::exception becomes a RuntimeError. An
        // exception of another type leaves rethrow_exception unchanged and without the addition.
        throw ValueError(e.message() + addition);
    } catch (const std::exception& e) {
        throw RuntimeError(error_message(e) + addition);
    }
}

}  // namespace

QString BookConceptionService::create_book(const QString& parent_directory, const BookConceptionPlan& plan) const {
    // Everything that can refuse the plan runs before the folder exists, so a bad name or row
    // leaves nothing on disk.
    if (const auto message = BookManager::validate_book_name(plan.book_name())) throw ValueError(*message);
    ParsedConception parsed;
    parsed.characters = parse_characters(plan.characters_text());
    parsed.items = parse_items(plan.items_text());
    parsed.factions = parse_factions(plan.factions_text());
    parsed.locations = parse_locations(plan.locations_text());
    parsed.outline = parse_outline(plan.outline_text());

    const QString parent = resolved_path(parent_directory);
    // Refuses a missing parent and a folder that is already there, before making anything.
    const QString folder = BookManager::create_book(parent, plan.book_name());
    // The stamp is taken right after creation, so clean_up can tell whether the folder at this
    // path is still the one made here.
    const FileStamp made = FileStamp::of(folder);
    try {
        const BookPaths paths(folder);
        const ExpectedCounts expected = write_conceived_stores(paths, plan, parsed);
        // Called between writing and reading back; here it does nothing.
        before_verification(folder);
        verify_conceived_stores(paths, expected);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // When cleanup succeeds or there was nothing to remove, the original exception is raised
        // again unchanged; otherwise its message gets the folder path added.
        if (clean_up(folder, parent, made)) throw;
        rethrow_with(error, QStringLiteral("\n\n建立失敗的新書資料夾無法自動刪除，請手動刪除：") + QDir::toNativeSeparators(folder));
    }
    return folder;
}

void BookConceptionService::before_verification(const QString&) const {}

bool BookConceptionService::remove_folder(const QString& folder) const { return QDir(folder).removeRecursively(); }

bool BookConceptionService::clean_up(const QString& folder, const QString& parent, const FileStamp& made) const {
    const QFileInfo info(folder);
    // A missing path counts as cleaned up; a symlink whose target is gone reports exists() as
    // false, so it is tested separately and not taken as removed.
    if (!info.exists() && !info.isSymLink()) return true;
    // Only the folder made by this call: the same folder on disk (not another one put at its name
    // meanwhile), still a real folder (not a link) directly in the parent.
    const FileStamp now = FileStamp::of(folder);
    // Device and inode must both match the stamp, the path must equal its resolved form, and the
    // folder's absolute parent must be the parent passed in.
    const bool ours = info.isDir() && !info.isSymLink() && now.device == made.device && now.inode == made.inode &&
                      resolved_path(folder) == folder && info.absolutePath() == parent;
    // Removal succeeds only if removeRecursively reports success and the path is then really gone.
    return ours && remove_folder(folder) && !QFileInfo::exists(folder);
}
