/*
 * Builds a fixed test book in memory and writes it into a book folder. build_woven_book settles
 * the story design first, because the novel's woven sentences quote foreshadow and beat titles
 * from it; it makes the world list before the links, because links point at world entries by their
 * place in that list. Every name comes from compose, so one index gives the same name in the text,
 * the records, the graph and the story events, and that shared naming ties them together.
 * write_woven_book saves each store and makes the story events only while writing them.
 * write_woven_book_in sets the runtime override before it creates the book's root.
 */
#include "bench/woven_book.h"

#include "app/books/book_manager.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_debug/novel_consistency_engine.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/story_design/story_design_repository.h"
#include "app/story_events/story_event_repository.h"
#include "app/runtime_paths.h"
#include "app/world/world_repository.h"
#include "bench/large_book.h"
#include "bench/story_book.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int CHAPTERS = 500;
// Spread over CHAPTERS this gives 3,000,000 / 500 = 6,000 characters a chapter, which woven_novel
// aims at.
constexpr int BOOK_CHARACTERS = 3'000'000;
constexpr int WOVEN_PER_CHAPTER = 40;
constexpr int SKILLS = 500;
constexpr int ITEMS = 1000;
constexpr int EQUIPMENT = 500;
constexpr int LOCATIONS = 500;
constexpr int TIMELINE = 500;
constexpr int LINKS = 2000;
// STORY_EVENTS / CHAPTERS = 40 events a chapter, the divisor write_woven_story_events uses for
// chapter and sequence.
constexpr int STORY_EVENTS = 20000;
// Used for every created and updated time, so each build writes the same bytes.
const QString FIXED_TIME = QStringLiteral("2026-03-01T14:05:09+00:00");

// Distinct names from small syllable tables (i written in the mixed radix of the tables' sizes),
// so that one name is seldom part of another.
QString compose(int i, std::initializer_list<const char*> tables) {
    // Each table gives one character: i modulo the table's size picks it, then i is divided by
    // that size for the next table. For example, person_name(23) takes the fourth surname (23 % 20
    // = 3), then the second given character (1 % 15 = 1), then the first of the last table (0).
    QString name;
    for (const char* table : tables) {
        const QString t = QString::fromUtf8(table);
        name += t[i % t.size()];
        i /= int(t.size());
    }
    return name;
}
// 20 surnames, 15 given characters and a last table of 5 give 1,500 distinct person names before
// they repeat.
const char* const SURNAMES = "林周蘇陳王李張趙吳鄭孫馬朱胡郭何高羅梁宋";
const char* const GIVEN = "月星雲風雪青玄霜凌寒晨嵐若清墨";
QString person_name(int i) { return compose(i, {SURNAMES, GIVEN, "兒然之遠岳"}); }
// With two tables only, aliases repeat every 20 × 15 = 300 indices.
QString person_alias(int i) { return QStringLiteral("小") + compose(i, {SURNAMES, GIVEN}); }
QString map_name(int i) { return compose(i, {"東西南北中上下前後左右內外新舊長短高低遠近大小", "石松柏楓桃柳竹梅蘭菊", "城鎮堡關"}) + QStringLiteral("地"); }
// 10 × 10 × 5 = 500 distinct location names, one for each of the LOCATIONS entries.
QString location_name(int i) { return compose(i, {"赤橙黃綠藍靛紫黑白灰", "峰谷崖洞泉林原丘溪灘", "一二三四五"}) + QStringLiteral("處"); }
// 10 × 10 × 10 × 2 = 2,000 distinct names, enough for the ITEMS + EQUIPMENT = 1,500 item and
// equipment entries.
QString item_name(int i) { return compose(i, {"金銀銅鐵玉石骨木火冰", "龍鳳虎豹鷹蛇龜鶴狼熊", "劍刀槍盾環珠鏡符甲靴", "甲乙"}) + QStringLiteral("器"); }
// 10 × 10 × 5 = 500 distinct skill names, matching SKILLS.
QString skill_name(int i) { return compose(i, {"天地玄黃宇宙洪荒日月", "雷電風火山澤水木光影", "訣斬印掌陣"}) + QStringLiteral("術"); }
QString timeline_name(int i) { return compose(i, {"春夏秋冬晨暮朝夕", "之城山川原野關塞", "戰盟約變亂", "前後"}) + QStringLiteral("事件"); }

// The sentence woven in as number j of chapter k.
QString woven_sentence(int k, int j, const StoryDesignDocument& design) {
    // a and b sit at neighbouring cast indices, so a sentence never pairs a person with themselves
    // while the cast has more than one member.
    const QString a = person_name((k * 13 + j * 7) % BENCH_CAST_SIZE);
    const QString b = person_name((k * 13 + j * 7 + 1) % BENCH_CAST_SIZE);
    // One person of the chapter moves between places and is wounded and then well again.
    const QString regular = person_name((k * 17 + 5) % BENCH_CAST_SIZE);
    // j % 10 picks one of ten kinds, so each kind appears 4 times in a chapter's 40 sentences.
    switch (j % 10) {
    // The age rises by one every 50 chapters: chapters 0 to 49 give 15 and chapters 450 to 499
    // give 24.
    case 0: return a + QStringLiteral("今年") + QString::number(15 + k / 50) + QStringLiteral("歲。");
    case 1: return regular + QStringLiteral("來到") + map_name(k * 3 + j) + QStringLiteral("。");
    case 2: return a + QStringLiteral("施展") + skill_name(k + j) + QStringLiteral("。");
    case 3: return a + QStringLiteral("把") + item_name(k * 2 + j) + QStringLiteral("交給") + b + QStringLiteral("。");
    // The ITEMS offset lands among the names that woven_world gives to equipment, indices 1,000 to
    // 1,499.
    case 4: return a + QStringLiteral("拿起") + item_name(ITEMS + (k + j) % EQUIPMENT) + QStringLiteral("。");
    // The person dies in chapters 0, 25, 50 and so on; in the rest the sentence only draws a
    // sword.
    case 5: return a + (k % 25 == 0 ? QStringLiteral("身亡。") : QStringLiteral("拔劍迎敵。"));
    // j / 10 runs from 0 to 3, so a chapter brings back up to four consecutive foreshadows; the
    // modulo needs at least one foreshadow.
    case 6: return design.foreshadows[(k + j / 10) % design.foreshadows.size()].title + QStringLiteral("的線索再次浮現，") + a +
                   QStringLiteral("想起往事。");
    // Kind 7 falls on j = 7 and 17 (wounded) and on j = 27 and 37 (unhurt), so the regular is
    // wounded and then well again within one chapter.
    case 7: return regular + (j < 20 ? QStringLiteral("受傷了。") : QStringLiteral("毫髮無傷地走來。"));
    // Indexes beats by chapter, so the design needs at least CHAPTERS beats.
    case 8: return timeline_name((k + j) % TIMELINE) + QStringLiteral("的消息傳來，") + design.beats[k].title + QStringLiteral("。");
    default: return a + QStringLiteral("在") + location_name(k + j) + QStringLiteral("與") + b + QStringLiteral("會合。");
    }
}

NovelDocument woven_novel(const StoryDesignDocument& design) {
    ProseCutter prose;
    NovelDocument document(QStringLiteral("長篇測試"));
    int woven_length = 0;
    for (int j = 0; j < WOVEN_PER_CHAPTER; ++j) woven_length += int(woven_sentence(0, j, design).size());
    // The woven length is measured on chapter 0 only, so other chapters land near 6,000 characters
    // but not exactly on it.
    const int prose_per_chapter = BOOK_CHARACTERS / CHAPTERS - woven_length - 12;
    for (int k = 0; k < CHAPTERS; ++k) {
        QString content = prose.next(prose_per_chapter);
        // Every other chapter without travel words, so that moves there go unexplained.
        if (k % 2)
            for (const QString& word : NovelConsistencyEngine::MOVEMENT_MARKERS) content.replace(word, QStringLiteral("走"));
        // Woven sentences after the sentence end nearest to each even share of the chapter.
        for (int j = WOVEN_PER_CHAPTER - 1; j >= 0; --j) {
            qsizetype at = content.indexOf(u'。', qsizetype(prose_per_chapter) * j / WOVEN_PER_CHAPTER);
            // If no 。 follows the start, the sentence is appended at the chapter's end; otherwise
            // it goes right after the 。.
            at = at < 0 ? content.size() : at + 1;
            content.insert(at, woven_sentence(k, j, design));
        }
        // The story day runs on, stepping back every 40th chapter.
        content.prepend(QStringLiteral("第 %1 天。").arg(k % 40 == 39 ? k - 5 : k + 1));
        document.chapters.append(Chapter(QStringLiteral("第%1章").arg(k + 1), content, QStringLiteral("摘要"), QString(),
                                         QStringLiteral("c%1").arg(k + 1), FIXED_TIME, FIXED_TIME));
    }
    return document;
}

QList<Character> woven_cast() {
    QList<Character> cast;
    for (int i = 0; i < BENCH_CAST_SIZE; ++i) {
        // Age is set for every third person only (i = 0, 3, 6 …) and runs 16 to 20; every 50th
        // person (0, 50, 100 …) is dead.
        cast.append(Character({.name = person_name(i),
                               .alias = person_alias(i),
                               .age = i % 3 ? QString() : QString::number(16 + i % 5),
                               .status = i % 50 ? QStringLiteral("健在") : QStringLiteral("死亡"),
                               .abilities = QStringLiteral("擅長") + skill_name(i),
                               .character_id = bench_character_id(i)}));
    }
    return cast;
}

QList<WorldEntry> woven_world() {
    QList<WorldEntry> world;
    int id = 0;
    // Ids are given in order of appending, so entry wN sits at index N. woven_links depends on
    // this layout: skills at 0 to 499, then items and equipment from 500.
    const auto add = [&](const char* category, const QString& name, const WorldFields& fields) {
        world.append(WorldEntry(QString::fromLatin1(category), name, fields, {}, QStringLiteral("w%1").arg(id++), FIXED_TIME,
                                FIXED_TIME));
    };
    for (int i = 0; i < SKILLS; ++i)
        add("skill", skill_name(i),
            {{QStringLiteral("users"), i % 2 ? person_name(i % BENCH_CAST_SIZE) : QString()},
             {QStringLiteral("conditions"), i % 5 ? QString() : QStringLiteral("需要滿月與夜晚")}});
    for (int i = 0; i < ITEMS + EQUIPMENT; ++i)
        add(i < ITEMS ? "item" : "equipment", item_name(i), {{QStringLiteral("owner"), person_name((i * 11) % BENCH_CAST_SIZE)}});
    for (int i = 0; i < LOCATIONS; ++i) add("location", location_name(i), {});
    for (int i = 0; i < TIMELINE; ++i)
        add("timeline", timeline_name(i), {{QStringLiteral("time"), QStringLiteral("王曆 %1 年").arg(100 + (i * 37) % 400)}});
    ProseCutter prose;
    // The fixed records make 3,000 entries; the rest, up to BENCH_WORLD_ENTRIES, alternate between
    // term and monster and are named after their index, so each name differs.
    while (world.size() < BENCH_WORLD_ENTRIES)
        add(world.size() % 2 ? "monster" : "term", QStringLiteral("設定%1").arg(world.size()), {{QStringLiteral("description"), prose.next(60)}});
    return world;
}

QList<MapEntry> woven_map() {
    QList<MapEntry> map;
    for (int i = 0; i < 500; ++i) {
        MapEntry::Init init;
        init.kind = MapEntry::MAP_KINDS[i % 3];
        init.name = map_name(i);
        // x falls in 0 … 1599 and y in 0 … 999.
        init.x = (i * 97) % 1600;
        init.y = (i * 61) % 1000;
        init.entry_id = QStringLiteral("m%1").arg(i);
        init.created_at = init.updated_at = FIXED_TIME;
        map.append(MapEntry(init));
    }
    return map;
}

QList<EntityLink> woven_links(const QList<WorldEntry>& world) {
    QList<EntityLink> links;
    for (int i = 0; i < LINKS; ++i) {
        // No two links join the same pair: the store refuses a repeated link.
        const WorldEntry& target = world[i % 2 ? (i / 2) % SKILLS : SKILLS + i % ITEMS];
        links.append(EntityLink(EntityLink::Init{.source_type = QStringLiteral("character"),
                                                 .source_id = bench_character_id(i % BENCH_CAST_SIZE),
                                                 .relation_type = i % 2 ? QStringLiteral("修習") : QStringLiteral("持有"),
                                                 .target_type = QStringLiteral("world:") + target.category,
                                                 .target_id = target.entry_id,
                                                 .link_id = QStringLiteral("l%1").arg(i),
                                                 .created_at = FIXED_TIME,
                                                 .updated_at = FIXED_TIME}));
    }
    return links;
}

}  // namespace

WovenBook build_woven_book() {
    WovenBook book;
    book.design = build_full_design();
    // The payoff is 40 chapters after the foreshadow's index, capped at the last chapter:
    // foreshadow 0 pays off in 第40章 and foreshadow 460 and later in 第500章. These titles match the
    // chapter titles that woven_novel makes.
    for (int i = 0; i < book.design.foreshadows.size(); ++i)
        book.design.foreshadows[i].payoff_chapter = QStringLiteral("第%1章").arg(std::min(CHAPTERS, i + 40));
    book.document = woven_novel(book.design);
    book.characters = woven_cast();
    book.world = woven_world();
    book.map = woven_map();
    book.links = woven_links(book.world);
    qsizetype characters = 0;
    // Counts QString code units; each Chinese character here is a single unit.
    for (const Chapter& chapter : book.document.chapters) characters += chapter.content.size();
    std::printf("book: %lld chapters, %lld characters; %lld characters, %lld world entries, %lld map entries, "
                "%lld links, %lld beats, %lld foreshadows\n",
                static_cast<long long>(book.document.chapters.size()), static_cast<long long>(characters),
                static_cast<long long>(book.characters.size()), static_cast<long long>(book.world.size()),
                static_cast<long long>(book.map.size()), static_cast<long long>(book.links.size()),
                static_cast<long long>(book.design.beats.size()), static_cast<long long>(book.design.foreshadows.size()));
    return book;
}

// 40 approved events a chapter at its first sentences. An event of the store's file takes about
// 1,000 bytes even with empty texts, so ids, the source and the names are kept short and a place
// is named only by a location event: all 20,000 then fit under the byte limit with their approval
// times.
void write_woven_story_events(const WovenBook& book, const StoryEventRepository& store) {
    static const QStringList TYPES = {QStringLiteral("location"), QStringLiteral("health"), QStringLiteral("item_gain"),
                                      QStringLiteral("skill_use"), QStringLiteral("age")};
    QList<StoryEvent> events;
    for (int i = 0; i < STORY_EVENTS; ++i) {
        // Every run of 40 events shares a chapter: i = 0 … 39 fall in chapter 0 with sequence 1 …
        // 40, and i = 40 starts chapter 1 again at sequence 1.
        const int k = i / (STORY_EVENTS / CHAPTERS);
        StoryEvent::Fields f;
        f.chapter_id = book.document.chapters[k].chapter_id;
        f.chapter_title = book.document.chapters[k].title;
        f.sequence = i % (STORY_EVENTS / CHAPTERS) + 1;
        f.event_type = TYPES[i % TYPES.size()];
        f.actor_name = person_name(i % BENCH_CAST_SIZE);
        // Only location events name a place, drawn from the 500 names that woven_map uses.
        if (f.event_type == QLatin1String("location")) f.location_name = map_name(i % 500);
        // Health events carry a wound, item_gain an item name and skill_use a skill name; location
        // and age events leave the object empty.
        f.object_name = f.event_type == QLatin1String("health") ? QStringLiteral("輕傷")
                        : f.event_type == QLatin1String("item_gain") ? item_name(i % ITEMS)
                        : f.event_type == QLatin1String("skill_use") ? skill_name(i % SKILLS)
                                                                       : QString();
        f.content = f.event_type == QLatin1String("age") ? QStringLiteral("20 歲") : QString();
        f.source = QStringLiteral("作者");
        f.status = StoryEvent::APPROVED;
        f.event_id = QStringLiteral("e%1").arg(i);
        f.created_at = f.updated_at = FIXED_TIME;
        events.append(StoryEvent(std::move(f)));
    }
    store.save_all(events);
    // The count is read back through load_approved, so it shows what the store returns, not what
    // was passed in.
    std::printf("story_events.json: %lld approved events, %lld bytes (limit %lld)\n",
                static_cast<long long>(store.load_approved().size()),
                static_cast<long long>(QFile(store.storage_path()).size()),
                static_cast<long long>(StoryEventRepository::MAX_FILE_BYTES));
}

void write_woven_book(const WovenBook& book, const BookPaths& paths) {
    // Creates the folder that holds the novel file before any store writes.
    QDir().mkpath(QFileInfo(paths.novel()).absolutePath());
    NovelRepository(paths.novel()).save(book.document);
    CharacterRepository(paths.characters()).save_all(book.characters);
    WorldRepository(paths.world()).save_all(book.world);
    MapRepository(paths.map()).save_all(book.map);
    StoryDesignRepository(paths.story_design()).save(book.design);
    EntityLinkRepository(paths.entity_links()).save_all(book.links);
    RelationshipGraph graph = build_bench_graph(60, 40);
    for (CharacterNode& node : graph.nodes)
        if (!node.character_id.isEmpty()) node.name = person_name(int(node.character_id.toInt(nullptr, 16)));
    RelationshipGraphRepository(paths.character_relations()).save(graph.nodes, graph.relations);
    write_woven_story_events(book, StoryEventRepository(paths.story_events()));
}

QString write_woven_book_in(const WovenBook& book, const QString& folder) {
    // Set before the book root is made, so the per-user files that creation touches go under
    // folder/checkout.
    set_runtime_override(RuntimeOverride{QString(), QDir(folder).filePath(QStringLiteral("checkout")), false});
    const QString root = BookManager::ensure_blank_book_root(QDir(folder).filePath(QStringLiteral("book")));
    write_woven_book(book, BookPaths(root));
    return root;
}
