/*
 * Tests WritingReferenceEngine, which ranks reference entries for one chapter from the novel, the
 * character, world and map records and the story design, taking field labels from a
 * WorldSchemaRegistry. chapter_from_reference turns a chapter reference into a 1-based position.
 * The build results are checked as category, title and relevance triples in order, along with the
 * summary and detail texts of chosen entries. The last test builds from a book saved on disk and
 * expects each unreadable store to raise a RuntimeError with that store's message.
 */
#include "app/chapters/desk/writing_reference_engine.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character.h"
#include "app/map_editor/map_entry.h"
#include "app/novel_debug/tracker_rules.h"
#include "app/story_design/story_design_document.h"
#include "app/world/world_entry.h"
#include "app/world/world_schema_registry.h"
#include "tests/chapter_desk/desk_store_messages.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"
#include "tests/support/utf8.h"


#include <gtest/gtest.h>

// Each test file keeps its helpers in a namespace of its own: the area is also built as one unit.
namespace writing_reference_engine_test {

namespace {

// Summary and notes default to empty, so most specs give only a title and content.
struct ChapterSpec {
    const char* title;
    const char* content;
    const char* summary = "";
    const char* notes = "";
};

// Chapters with the ids c1, c2, ...
NovelDocument reference_book(const std::vector<ChapterSpec>& chapters) {
    // The id is computed from the size before the append, so the first chapter is c1.
    NovelDocument document(utf8("霧港紀事"));
    for (const ChapterSpec& c : chapters)
        document.chapters.append(Chapter(utf8(c.title), utf8(c.content), utf8(c.summary), utf8(c.notes),
                                         QStringLiteral("c%1").arg(document.chapters.size() + 1)));
    return document;
}

// The inputs build takes besides the novel and the chapter id.
struct Records {
    QList<Character> characters;
    QList<WorldEntry> world;
    QList<MapEntry> map;
    StoryDesignDocument design;
};

// "category|title|relevance" of every entry, in result order.
QStringList digest(const WritingReferenceResult& result) {
    QStringList out;
    for (const WritingReferenceEntry& entry : result.entries)
        out << entry.category() + u'|' + entry.title() + u'|' + QString::number(entry.relevance());
    return out;
}

// Returns the first match; a missing entry adds a failure and returns null.
const WritingReferenceEntry* entry_titled(const WritingReferenceResult& result, const QString& category,
                                          const QString& title) {
    for (const WritingReferenceEntry& entry : result.entries)
        if (entry.category() == category && entry.title() == title) return &entry;
    ADD_FAILURE() << "no entry " << category.toStdString() << " " << title.toStdString();
    return nullptr;
}

// The entry id is "m-" followed by the name.
MapEntry map_place(const char* name, const QString& kind = MapEntry::CITY) {
    MapEntry::Init init;
    init.kind = kind;
    init.name = utf8(name);
    init.entry_id = QStringLiteral("m-") + utf8(name);
    return MapEntry(init);
}

class WritingReferenceEngineTest : public ::testing::Test {
public:
    TempFolder book;
    // The registry is built on the temporary book folder's path, and the world field labels in the
    // details come from it.
    WorldSchemaRegistry registry{book.path()};

    WritingReferenceResult build(const NovelDocument& document, const QString& chapter_id, const Records& records) const {
        return WritingReferenceEngine().build(document, chapter_id, records.characters, records.world, records.map,
                                              records.design, registry);
    }
};

}  // namespace

TEST(WritingReferenceRule, ChapterFromReference) {
    NovelDocument document = reference_book({{"第一回", ""}, {"第二回", ""}, {"第三回", ""}, {"第四回", ""}, {"第3章", ""}});
    const TrackerChapterIndex chapters(document);
    struct Case {
        QString reference;
        std::optional<int> position;
    };
    // Positions are 1-based and must lie in 1..5, so 第0章 and 第6章 give nothing. c4 resolves to 4,
    // the position of the chapter with that id. Thirty-nine zeros then a 4 resolve to 4, so
    // leading zeros do not push a reference out of range.
    const std::vector<Case> cases = {
        {utf8("第2章"), 2},
        {utf8(" 第3章 "), 5},           // the exact title wins over the number it holds
        {utf8("第３章"), 3},            // full-width digits
        {utf8("第三章"), std::nullopt},  // Chinese numerals are not read
        {utf8("第三回"), 3},            // but an exact title is
        {QStringLiteral("c4"), 4},
        {QString(40, u'7'), std::nullopt},  // forty digits: out of range, no overflow
        {QStringLiteral("0000000000000000000000000000000000000004"), 4},
        {utf8("第0章"), std::nullopt},
        {utf8("第6章"), std::nullopt},
        {utf8("  "), std::nullopt},
        {utf8("二回"), std::nullopt},  // no substring match
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference.toStdString());
        EXPECT_EQ(WritingReferenceEngine::chapter_from_reference(chapters, c.reference), c.position);
    }
}

TEST(WritingReferenceEntry, LabelsRelatedAndSearch) {
    // Relevance 80 counts as related and 79 does not.
    const WritingReferenceEntry entry(QStringLiteral("world"), utf8("Straße"), utf8("物品"), utf8("持有者：林風"), 80);
    EXPECT_EQ(entry.category_label(), utf8("世界設定"));
    EXPECT_TRUE(entry.related());
    EXPECT_FALSE(WritingReferenceEntry(QStringLiteral("map"), {}, {}, {}, 79).related());
    EXPECT_EQ(WritingReferenceEntry(QStringLiteral("other"), {}, {}, {}).category_label(), QStringLiteral("other"));
    // Matching trims the keyword, lets a blank one match, and ignores case, so STRASSE finds
    // Straße. It searches the label 世界設定, the summary 物品 and the detail holding 林風. The raw
    // category key world and a keyword with an inner space do not match.
    for (const char* keyword : {"", "  ", "STRASSE", "世界", "林風", " 物品 "}) EXPECT_TRUE(entry.matches(utf8(keyword))) << keyword;
    for (const char* keyword : {"地圖", "world", "林 風"}) EXPECT_FALSE(entry.matches(utf8(keyword))) << keyword;
}

TEST_F(WritingReferenceEngineTest, RelevanceAndOrder) {
    const NovelDocument document = reference_book({
        {"第一回", "港口"},
        {"第二回", "林風拿著玉珮走進霧港，赤霄劍在鞘中。阿青、小青跟在後面。", "玉珮之夜", "注意北門"},
        {"第三回", "結局"},
    });
    Records r;
    r.characters = {Character({.name = utf8("林風"), .age = utf8("十七"), .role = utf8("主角"), .character_id = QStringLiteral("p1")}),
                    Character({.name = utf8("青兒"), .alias = utf8("阿青、小青"), .character_id = QStringLiteral("p2")}),
                    Character({.name = utf8("白鷺"), .alias = utf8("小青、阿青"), .character_id = QStringLiteral("p3")}),
                    Character({.name = utf8("沈舟"), .character_id = QStringLiteral("p4")}),
                    Character({.name = utf8("韓九"), .character_id = QStringLiteral("p5")})};
    r.world = {WorldEntry(QStringLiteral("item"), utf8("赤霄"), {}, {}, QStringLiteral("w1")),
               WorldEntry(QStringLiteral("faction"), utf8("北門會"), {}, {utf8("北門")}, QStringLiteral("w2")),
               WorldEntry(QStringLiteral("location"), utf8("雲台"), {}, {utf8("  ")}, QStringLiteral("w3"))};
    r.map = {map_place("霧港"), map_place("雲台")};
    r.design.beats = {PlotBeat({.title = utf8("入港"), .chapter_ref = utf8("第2章"), .purpose = utf8("抵達"),
                                .related_entities = utf8("韓九"), .order = 2}),
                      PlotBeat({.title = utf8("離港"), .chapter_ref = utf8("第三章"), .outcome = utf8("出海"), .order = 1}),
                      PlotBeat({.title = utf8("序"), .order = 1})};
    r.design.foreshadows = {ForeshadowItem({.title = utf8("韓九的信"), .item_id = QStringLiteral("f0")}),
                            ForeshadowItem({.title = utf8("玉珮"), .item_id = QStringLiteral("f1")}),
                            ForeshadowItem({.title = utf8("黑船"), .payoff_chapter = utf8("第２回"), .item_id = QStringLiteral("f2")}),
                            ForeshadowItem({.title = utf8("鐘聲"), .planted_chapter = utf8("第1章"), .item_id = QStringLiteral("f3")})};

    // When nothing links an entry to the chapter, the base scores are outline 25, foreshadow 30,
    // state 25, character 20, world 10 and map 10. 鐘聲, planted in chapter 1, stays at 30. 北門會 is
    // raised only by 北門 in the chapter's notes, and 雲台's blank tag matches nothing.
    const WritingReferenceResult result = build(document, QStringLiteral("c2"), r);
    EXPECT_EQ(result.chapter_title, utf8("第二回"));
    // Ties are broken by a fixed category order (outline before state at 25; outline, world, map
    // at 10) and then by title. 沈舟, 白鷺 and 青兒 come in code-point order, not record order. 黑船
    // reaches 115 through 第２回 resolving to chapter 2. 離港's 第三章 resolves nowhere, so it drops to
    // 10, below 序 with no reference.
    EXPECT_EQ(digest(result), utf8_list({
                                  "overview|本章與前後章銜接|200",
                                  "outline|2. 入港|120",
                                  "foreshadow|黑船|115",
                                  "character|林風|110",
                                  "character|青兒|110",  // by its whole alias text
                                  "character|韓九|110",  // named only in the current beat's related entities
                                  "state|林風|105",
                                  "state|韓九|105",
                                  "world|北門會|100",  // by its tag
                                  "world|赤霄|100",
                                  "map|霧港|100",
                                  "foreshadow|玉珮|95",  // its title is in the chapter
                                  "foreshadow|鐘聲|30",
                                  "foreshadow|韓九的信|30",  // the beat's extra text does not count here
                                  "outline|1. 序|25",
                                  "state|沈舟|25",
                                  "state|白鷺|25",
                                  "state|青兒|25",  // a state is related by the name alone
                                  "character|沈舟|20",
                                  "character|白鷺|20",  // both its alias names occur, the alias text does not
                                  "outline|1. 離港|10",
                                  "world|雲台|10",
                                  "map|雲台|10",
                              }));
    // The entries at 80 or more are 200, 120, 115, three at 110, two at 105, three at 100 and one
    // at 95, making 12.
    EXPECT_EQ(result.related_count(), 12);
    const WritingReferenceEntry* beat = entry_titled(result, QStringLiteral("outline"), utf8("2. 入港"));
    ASSERT_NE(beat, nullptr);
    // The current beat's summary prefixes its purpose. 離港, having only an outcome, shows the
    // outcome, and 序, with neither, shows a placeholder.
    EXPECT_EQ(beat->summary(), utf8("本章目標｜抵達"));
    EXPECT_EQ(beat->source_id(), r.design.beats[0].beat_id);
    EXPECT_EQ(entry_titled(result, QStringLiteral("outline"), utf8("1. 離港"))->summary(), utf8("出海"));
    EXPECT_EQ(entry_titled(result, QStringLiteral("outline"), utf8("1. 序"))->summary(), utf8("尚未填寫節點目的"));
    EXPECT_EQ(entry_titled(result, QStringLiteral("foreshadow"), utf8("黑船"))->summary(), utf8("預計埋設｜重要度 3/5"));
    // Role then age, joined by ｜; a character with neither gets 人物完整資料.
    EXPECT_EQ(entry_titled(result, QStringLiteral("character"), utf8("林風"))->summary(), utf8("主角｜十七"));
    EXPECT_EQ(entry_titled(result, QStringLiteral("character"), utf8("沈舟"))->summary(), utf8("人物完整資料"));
    EXPECT_EQ(entry_titled(result, QStringLiteral("map"), utf8("霧港"))->summary(), QStringLiteral("city"));
    EXPECT_EQ(entry_titled(result, QStringLiteral("world"), utf8("赤霄"))->summary(), utf8("物品"));

    // A chapter that no longer exists gives no entries.
    const WritingReferenceResult gone = build(document, QStringLiteral("c9"), r);
    // The result keeps the requested id even when no chapter matches.
    EXPECT_EQ(gone.chapter_id, QStringLiteral("c9"));
    EXPECT_TRUE(gone.chapter_title.isEmpty());
    EXPECT_TRUE(gone.entries.isEmpty());
}

TEST_F(WritingReferenceEngineTest, DetailTexts) {
    // Chapter two has 1,234 ASCII a's and notes but no summary; chapter three's content has
    // spaces, a newline and U+3000 to collapse.
    const NovelDocument document = reference_book({
        {"第一回", "序", "", ""},
        {"第二回", QByteArray(1234, 'a').constData(), "", "帶傘"},
        {"第三回", "  雨  落\n在\u3000港口  ", "", ""},
    });
    Records r;
    r.characters = {Character({.name = utf8("林風"), .alias = utf8("阿風"), .age = utf8("17"), .role = utf8("主角"),
                               .status = utf8("  "), .goals = utf8("出海"), .notes = utf8("左撇子"), .character_id = QStringLiteral("p1")})};
    // rarity holds only a space and is left out of the item's detail below.
    r.world = {WorldEntry(QStringLiteral("item"), utf8("赤霄"), {{QStringLiteral("owner"), utf8("林風")}, {QStringLiteral("rarity"), utf8(" ")},
                                                                 {QStringLiteral("odd_key"), utf8("值")}},
                          {utf8("劍"), utf8("古物")}, QStringLiteral("w1"))};

    const WritingReferenceResult second = build(document, QStringLiteral("c2"), r);
    const WritingReferenceEntry* overview = entry_titled(second, QStringLiteral("overview"), utf8("本章與前後章銜接"));
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview->summary(), utf8("第 2 章《第二回》"));
    EXPECT_EQ(overview->detail(), utf8("目前：第 2 章《第二回》\n本章摘要：尚未填寫\n本章備註：帶傘\n正文字數：1,234\n"
                                       "上一章《第一回》：序\n下一章《第三回》：雨 落 在 港口"));
    const WritingReferenceEntry* person = entry_titled(second, QStringLiteral("character"), utf8("林風"));
    ASSERT_NE(person, nullptr);
    // The status holding only spaces gets no line.
    EXPECT_EQ(person->detail(), utf8("姓名：林風\n別名：阿風\n年齡：17\n定位：主角\n目標：出海\n備註：左撇子"));
    const WritingReferenceEntry* item = entry_titled(second, QStringLiteral("world"), utf8("赤霄"));
    ASSERT_NE(item, nullptr);
    // Field labels from the registry, in the entry's stored order; an unknown key stands as itself.
    EXPECT_EQ(item->detail(), utf8("分類：物品\n名稱：赤霄\n標籤：劍、古物\n持有者：林風\nodd_key：值"));
    const WritingReferenceEntry* state = entry_titled(second, QStringLiteral("state"), utf8("林風"));
    ASSERT_NE(state, nullptr);
    // 赤霄 is listed because its owner field names 林風, since no chapter text mentions it. The age
    // gets 歲 appended.
    EXPECT_EQ(state->detail(), utf8("截至《第二回》結束的保守推論狀態\n人物：林風\n年齡：17 歲\n生命：存活｜傷勢：未記錄\n"
                                    "位置：未知\n物品／裝備：赤霄\n已知技能：未設定\n正文使用技能：未追蹤到"));
    EXPECT_EQ(state->source_id(), QStringLiteral("p1"));

    // For c1 there is no previous-chapter line, and the next chapter's 1,234 a's are cut to 120
    // with an ellipsis.
    const QString first = build(document, QStringLiteral("c1"), r).entries.first().detail();
    EXPECT_FALSE(first.contains(utf8("上一章")));
    EXPECT_TRUE(first.contains(utf8("下一章《第二回》：") + QString(120, u'a') + utf8("…")));
    EXPECT_FALSE(build(document, QStringLiteral("c3"), r).entries.first().detail().contains(utf8("下一章")));
}

TEST_F(WritingReferenceEngineTest, StoredBookAndItsFailures) {
    const BookPaths paths(book.path());
    // The saved book has no records besides the novel, so the build gives the overview entry
    // alone.
    NovelRepository(paths.novel()).save(reference_book({{"第一回", "林風"}}));
    const WritingReferenceResult result = WritingReferenceEngine().build_from_stored_book(book.path(), QStringLiteral("c1"));
    EXPECT_EQ(digest(result), utf8_list({"overview|本章與前後章銜接|200"}));

    // The result is discarded; only the exception matters here.
    const auto build = [&] { WritingReferenceEngine().build_from_stored_book(book.path(), QStringLiteral("c1")); };
    // Each store is made unreadable in turn, and build_from_stored_book must then throw a
    // RuntimeError carrying that store's message.
    testenv::with_each_store_unreadable(book.path(), reference_store_messages(paths), [&](const QString& message) {
        testenv::expect_store_message(message_of<RuntimeError>(build), message, true);
    });
}

}  // namespace writing_reference_engine_test
