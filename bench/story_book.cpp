/*
 * Builds the records of a large benchmark book and writes them through each store's repository, so
 * every benchmark starts from the same stored book. Each builder cuts its texts from prose: either
 * its own ProseCutter or chapters of a generated novel, cut at fixed lengths. Ids come from the
 * loop index, and links, graph nodes and growth events name people through bench_character_id, so
 * they point at the cast that build_bench_cast makes. The growth log and the story-event store are
 * not written by write_bench_story_book; they each have their own writer, which searches for the
 * longest texts that still fit. BookDataCopy takes the data files after writing and puts them back
 * between runs that change them.
 */
#include "bench/story_book.h"

#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/growth/growth_record_repository.h"
#include "app/map_editor/map_repository.h"
#include "app/story_design/story_design_repository.h"
#include "app/story_events/story_event_repository.h"
#include "app/story_events/story_event_types.h"
#include "app/world/custom_category_repository.h"
#include "app/world/world_categories.h"
#include "app/world/world_repository.h"
#include "bench/large_book.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

const QString FIXED_TIME = QStringLiteral("2026-03-01T14:05:09+00:00");
constexpr int CAST_FIELD_CHARACTERS = 150;    // each of the fifteen text fields
constexpr int CAST_CUSTOM_PAIRS = 10;
constexpr int CAST_CUSTOM_CHARACTERS = 80;    // each custom value
constexpr int DESIGN_FIELD_CHARACTERS = 340;  // four such texts a record: about 4.7 MB in all
constexpr int LINK_DESCRIPTION_CHARACTERS = 650;
constexpr int WORLD_FIELDS_PER_ENTRY = 8;
constexpr int WORLD_FIELD_CHARACTERS = 60;

}  // namespace

// A 32-digit, zero-padded hexadecimal number: person 255 gets thirty zeros followed by "ff".
QString bench_character_id(int i) { return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')); }

QList<Character> build_bench_cast() {
    // 15 × 150 + 10 × 80 = 3,050 characters a person. The novel is asked for one chapter per
    // person of that length, and each person's texts are cut in turn from their own chapter.
    constexpr int PER_CHARACTER = 15 * CAST_FIELD_CHARACTERS + CAST_CUSTOM_PAIRS * CAST_CUSTOM_CHARACTERS;
    const NovelDocument prose = build_large_novel(BENCH_CAST_SIZE, BENCH_CAST_SIZE * PER_CHARACTER);
    QList<Character> cast;
    for (int i = 0; i < BENCH_CAST_SIZE; ++i) {
        const QString& text = prose.chapters[i].content;
        qsizetype at = 0;
        // Advances `at` by n even when the chapter is shorter, so a short chapter yields short or
        // empty pieces rather than overlapping ones.
        const auto take = [&](int n) {
            const QString piece = text.mid(at, n);
            at += n;
            return piece;
        };
        Character::Init init;
        // Fills every text field listed in TEXT_FIELDS through its member pointer, in list order,
        // each with the next 150 characters.
        for (const Character::TextField& field : Character::TEXT_FIELDS) init.*field.member = take(CAST_FIELD_CHARACTERS);
        init.name = QStringLiteral("人物%1").arg(i);
        for (int k = 0; k < CAST_CUSTOM_PAIRS; ++k)
            init.custom_fields.append({QStringLiteral("欄位%1").arg(k), take(CAST_CUSTOM_CHARACTERS)});
        init.character_id = bench_character_id(i);
        cast.append(Character(init));
    }
    return cast;
}

StoryDesignDocument build_full_design() {
    ProseCutter prose;
    StoryDesignDocument document;
    StoryBlueprint::Init blueprint;
    blueprint.genre = QStringLiteral("奇幻");
    blueprint.premise = prose.next(DESIGN_FIELD_CHARACTERS);
    document.blueprint = StoryBlueprint(blueprint);
    StyleProfile::Init style;
    style.tone = prose.next(DESIGN_FIELD_CHARACTERS);
    document.style = StyleProfile(style);
    for (int i = 0; i < StoryDesignRepository::MAX_BEATS; ++i) {
        PlotBeat::Init init;
        init.title = QStringLiteral("第%1節點").arg(i + 1);
        // Groups beats by hundreds: beats 0 to 99 are in act 1, and beat 250 is in act 3.
        init.act = QStringLiteral("第%1幕").arg(i / 100 + 1);
        init.chapter_ref = QStringLiteral("第%1章").arg(i + 1);
        init.purpose = prose.next(DESIGN_FIELD_CHARACTERS);
        init.conflict = prose.next(DESIGN_FIELD_CHARACTERS);
        init.outcome = prose.next(DESIGN_FIELD_CHARACTERS);
        init.notes = prose.next(DESIGN_FIELD_CHARACTERS);
        // Keeps order between 1 and 9999; below 9,999 beats it is simply the index plus one.
        init.order = i % 9999 + 1;
        // Decimal, 32 digits wide. Foreshadows reuse the same numbers, but in their own list.
        init.beat_id = QStringLiteral("%1").arg(i, 32, 10, QChar('0'));
        init.created_at = init.updated_at = FIXED_TIME;
        document.beats.append(PlotBeat(init));
    }
    for (int i = 0; i < StoryDesignRepository::MAX_FORESHADOWS; ++i) {
        ForeshadowItem::Init init;
        init.title = QStringLiteral("第%1伏筆").arg(i + 1);
        init.setup = prose.next(DESIGN_FIELD_CHARACTERS);
        init.clues = prose.next(DESIGN_FIELD_CHARACTERS);
        init.payoff_plan = prose.next(DESIGN_FIELD_CHARACTERS);
        init.notes = prose.next(DESIGN_FIELD_CHARACTERS);
        init.planted_chapter = QStringLiteral("第%1章").arg(i + 1);
        // Cycles through the status labels and stores each label's key (`first`).
        init.status = FORESHADOW_STATUS_LABELS[i % FORESHADOW_STATUS_LABELS.size()].first;
        // Importance cycles 1, 2, 3, 4, 5.
        init.importance = i % 5 + 1;
        init.item_id = QStringLiteral("%1").arg(i, 32, 10, QChar('0'));
        init.created_at = init.updated_at = FIXED_TIME;
        document.foreshadows.append(ForeshadowItem(init));
    }
    return document;
}

QList<MapEntry> build_bench_map(int name, int affiliation, int description) {
    QList<MapEntry> entries;
    for (int i = 0; i < MapRepository::MAX_ENTRIES; ++i) {
        MapEntry::Init init;
        init.kind = MapEntry::MAP_KINDS[i % 3];
        // Pads the name with one fixed character, or truncates it, to exactly `name` characters.
        // With name 6, a four-character name gets two fill characters.
        init.name = QStringLiteral("地名%1").arg(i).leftJustified(name, QChar(0x5730), true);
        init.x = 3.17 * i;
        init.y = 1.93 * i;
        // Width runs 40 to 339 and height 30 to 229, repeating every 300 and 200 entries.
        init.width = 40 + i % 300;
        init.height = 30 + i % 200;
        init.affiliation = QStringLiteral("勢").repeated(affiliation);
        // Repeats the 8-character phrase until it is long enough, then cuts it. For description
        // 200 that is 26 repeats (208 characters) cut to 200.
        init.description = QStringLiteral("河川環繞的古城，").repeated(description / 8 + 1).left(description);
        entries << MapEntry(std::move(init));
    }
    return entries;
}

RelationshipGraph build_bench_graph(int notes, int description) {
    RelationshipGraph graph;
    const int nodes = RelationshipGraphRepository::MAX_NODES;
    for (int i = 0; i < nodes; ++i) {
        CharacterNode::Init init;
        init.name = QStringLiteral("人物%1").arg(i);
        init.x = 5.31 * i;
        init.y = 3.07 * i;
        init.subtitle = QStringLiteral("青雲門弟子");
        // The phrase is 10 characters; notes 60 gives 7 repeats (70 characters) cut to 60.
        init.notes = QStringLiteral("自幼習劍，性情剛直。").repeated(notes / 10 + 1).left(notes);
        // Odd nodes stay unlinked with an empty id; even node i carries person i's id.
        init.character_id = i % 2 ? QString() : bench_character_id(i);
        graph.nodes << CharacterNode(std::move(init));
    }
    for (int i = 0; i < RelationshipGraphRepository::MAX_RELATIONS; ++i) {
        CharacterRelation::Init init;
        init.source_node_id = graph.nodes[i % nodes].node_id;
        // The target is (7i + 1) mod nodes. With 300 nodes, relation 43 runs from node 43 to node
        // 2 (302 mod 300).
        init.target_node_id = graph.nodes[(i * 7 + 1) % nodes].node_id;
        init.relation_type = QStringLiteral("師徒");
        init.direction = CharacterRelation::DIRECTIONS[i % 3];
        // The phrase is 7 characters; description 40 gives 6 repeats (42 characters) cut to 40.
        init.description = QStringLiteral("同門學藝多年，").repeated(description / 7 + 1).left(description);
        graph.relations << CharacterRelation(std::move(init));
    }
    return graph;
}

QList<EntityLink> build_bench_links() {
    // One chapter per link, at 650 characters each, so every description is its own slice of
    // prose.
    const NovelDocument prose =
        build_large_novel(EntityLinkRepository::MAX_LINKS, EntityLinkRepository::MAX_LINKS * LINK_DESCRIPTION_CHARACTERS);
    QList<EntityLink> links;
    for (int i = 0; i < EntityLinkRepository::MAX_LINKS; ++i) {
        links.append(EntityLink(EntityLink::Init{
            .source_type = QStringLiteral("character"),
            .source_id = bench_character_id(i % BENCH_CAST_SIZE),
            .relation_type = QStringLiteral("持有"),
            .target_type = QStringLiteral("world:item"),
            .target_id = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')),
            .description = text::left(prose.chapters[i].content, LINK_DESCRIPTION_CHARACTERS),
            .link_id = QStringLiteral("%1").arg(i + 100'000, 32, 16, QLatin1Char('0')),
            .created_at = FIXED_TIME,
            .updated_at = FIXED_TIME,
        }));
    }
    return links;
}

BenchWorld build_bench_world() {
    BenchWorld world;
    ProseCutter prose;
    for (int c = 0; c < BENCH_CUSTOM_CATEGORIES; ++c) {
        CategoryFields fields;
        for (int f = 0; f < BENCH_FIELDS_PER_CATEGORY; ++f)
            fields.append({QStringLiteral("field_%1").arg(c * 100 + f, 10, 10, QChar('0')), QStringLiteral("欄位%1").arg(f)});
        world.definitions.append(CustomCategoryDefinition(QStringLiteral("custom_%1").arg(c, 12, 10, QChar('0')),
                                                          QStringLiteral("自訂分類%1").arg(c), fields));
    }
    const auto cut = [&](qsizetype length) { return prose.next(length); };
    for (int i = 0; i < BENCH_WORLD_ENTRIES; ++i) {
        // Half in built-in categories, half in custom ones.
        const bool custom = i % 2;
        const CategorySchema& builtin = CATEGORY_SCHEMAS[i % CATEGORY_SCHEMAS.size()];
        const CustomCategoryDefinition& own = world.definitions[i % BENCH_CUSTOM_CATEGORIES];
        const CategoryFields& keys = custom ? own.fields() : builtin.fields;
        WorldFields fields;
        // Takes up to eight keys of the chosen schema, and fewer when the schema has fewer.
        for (int f = 0; f < WORLD_FIELDS_PER_ENTRY && f < keys.size(); ++f)
            fields.append({keys[f].first, cut(WORLD_FIELD_CHARACTERS)});
        world.entries.append(WorldEntry(custom ? own.category_id() : builtin.key, QStringLiteral("設定%1").arg(i), fields,
                                        {cut(2), cut(3)}, QStringLiteral("%1").arg(i, 32, 10, QChar('0')), FIXED_TIME,
                                        FIXED_TIME));
    }
    return world;
}

void write_bench_story_book(const BookPaths& paths) {
    NovelRepository(paths.novel()).save(build_large_novel());
    CharacterRepository(paths.characters()).save_all(build_bench_cast());
    StoryDesignRepository(paths.story_design()).save(build_full_design());
    MapRepository(paths.map()).save_all(build_bench_map(6, 8, 200));
    const RelationshipGraph graph = build_bench_graph(60, 40);
    RelationshipGraphRepository(paths.character_relations()).save(graph.nodes, graph.relations);
    EntityLinkRepository(paths.entity_links()).save_all(build_bench_links());
    const BenchWorld world = build_bench_world();
    CustomCategoryRepository(paths.custom_categories()).save_all(world.definitions);
    WorldRepository(paths.world()).save_all(world.entries);
}

void write_bench_growth_log(const GrowthRecordRepository& log) {
    ProseCutter prose;
    // The log: events of one size, as large as lets all of them and the errors fit.
    QList<GrowthError> errors;
    // Errors come first and stay the same in every probe below, so only the event texts change the
    // file's size.
    for (int i = 0; i < GrowthRecordRepository::MAX_ERRORS; ++i)
        errors.append(GrowthError({.operation = QStringLiteral("記錄人物成長"),
                                   .message = QStringLiteral("無法儲存成長紀錄：") + prose.next(20),
                                   .error_id = QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0')),
                                   .created_at = FIXED_TIME}));
    // Every call continues the same cutter, so each probe gets fresh prose of the requested
    // lengths.
    const auto events_of = [&](int text_characters) {
        QList<GrowthEvent> events;
        for (int i = 0; i < GrowthRecordRepository::MAX_EVENTS; ++i)
            events.append(GrowthEvent({.entity_type = QStringLiteral("character"),
                                       .entity_id = bench_character_id(i % BENCH_CAST_SIZE),
                                       .entity_name = QStringLiteral("人物%1").arg(i % BENCH_CAST_SIZE),
                                       .event_type = QStringLiteral("更新人物關係"),
                                       .before = prose.next(text_characters),
                                       .after = prose.next(text_characters),
                                       .evidence = prose.next(text_characters / 2),
                                       .source = QStringLiteral("manual"),
                                       .event_id = QStringLiteral("e%1").arg(i, 31, 10, QLatin1Char('0')),
                                       .created_at = FIXED_TIME}));
        return events;
    };
    int text = 40;
    // Each pass saves events 4 characters longer than `text` as a probe. If the file comes within
    // 120,000 bytes of the limit, or a load returns fewer than every event, the loop stops with
    // `text` as the last length that passed. If the first probe at 44 fails, the log is written at
    // 40.
    for (;; text += 4) {
        log.save(events_of(text + 4), errors);
        const qint64 size = QFileInfo(log.storage_path()).size();
        if (size > GrowthRecordRepository::MAX_FILE_BYTES - 120'000 ||
            log.load().events.size() < GrowthRecordRepository::MAX_EVENTS)
            break;
    }
    // Rewrites the log at the accepted length, replacing the probe that failed.
    log.save(events_of(text), errors);
    const GrowthLog stored = log.load();
    std::printf("growth_history.json: %lld events, %lld errors, %lld bytes (limit %lld)\n",
                static_cast<long long>(stored.events.size()), static_cast<long long>(stored.errors.size()),
                static_cast<long long>(QFileInfo(log.storage_path()).size()),
                static_cast<long long>(GrowthRecordRepository::MAX_FILE_BYTES));
}

void write_bench_story_events(const StoryEventRepository& store) {
    constexpr int CHAPTERS = 500;
    // With 20,000 events over 500 chapters this is 40 a chapter: event 85 goes to chapter c2 with
    // sequence 6.
    constexpr int EVENTS_PER_CHAPTER = StoryEventRepository::MAX_EVENTS / CHAPTERS;
    // An event with empty texts already takes about 1,000 bytes of the file, so the texts stay
    // short: try lengths from the longest down until all events fit.
    for (int text = 8;; --text) {
        // A new cutter and event list for each attempt, so a failed attempt leaves nothing behind
        // in the next one.
        ProseCutter prose;
        QList<StoryEvent> events;
        for (int i = 0; i < StoryEventRepository::MAX_EVENTS; ++i) {
            StoryEvent::Fields f;
            f.chapter_id = QStringLiteral("c%1").arg(i / EVENTS_PER_CHAPTER);
            f.chapter_title = QStringLiteral("第%1章").arg(i / EVENTS_PER_CHAPTER + 1);
            f.sequence = i % EVENTS_PER_CHAPTER + 1;
            // Event types cycle through STORY_EVENT_TYPES by index.
            f.event_type = STORY_EVENT_TYPES[i % STORY_EVENT_TYPES.size()].key;
            f.actor_name = QStringLiteral("人物%1").arg(i % BENCH_CAST_SIZE);
            f.content = prose.next(text);
            f.evidence = prose.next(text);
            f.status = StoryEvent::PENDING;  // no approval time: it would not fit
            f.event_id = QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0'));
            f.created_at = FIXED_TIME;
            f.updated_at = FIXED_TIME;
            events.append(StoryEvent(std::move(f)));
        }
        try {
            store.save_all(events);
        } catch (const RuntimeError&) {
            if (text == 0) throw;
            continue;
        }
        std::printf("story_events.json: %lld events, %lld bytes, %d characters of content and evidence (limit %lld)\n",
                    static_cast<long long>(events.size()),
                    static_cast<long long>(QFileInfo(store.storage_path()).size()), text,
                    static_cast<long long>(StoryEventRepository::MAX_FILE_BYTES));
        return;
    }
}

qint64 BookDataCopy::take(const BookPaths& paths, bool print_each) {
    qint64 total = 0;
    // Reads each regular file of the data folder, keyed by file name. A second take replaces the
    // bytes of names already held, and the total counts only this pass.
    for (const QFileInfo& info : QDir(paths.data_dir()).entryInfoList(QDir::Files)) {
        QFile file(info.filePath());
        file.open(QIODevice::ReadOnly);
        files.insert(info.fileName(), file.readAll());
        total += info.size();
        if (print_each) std::printf("%s: %lld bytes\n", qPrintable(info.fileName()), static_cast<long long>(info.size()));
    }
    return total;
}

void BookDataCopy::put_back(const BookPaths& paths) const {
    // Writes back only the files held, truncating each one. Files that runs created after take are
    // left in place.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(paths.data_file(it.key()));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(it.value());
    }
    // Removes the backup and rollback folders, so leftovers from one run do not carry into the
    // next.
    QDir(paths.book_backups_dir()).removeRecursively();
    QDir(paths.restore_rollbacks_dir()).removeRecursively();
}
