/*
 * Checks that EntityCatalog collects the records of a book's stores (chapters, characters, map
 * entries, world entries, foreshadows and relationship-graph nodes) into one snapshot of
 * EntityReference values, plus text lines for graph relations. The fixture writes each store
 * through its own repository into a fresh temporary book. A catalog built on the book path is then
 * loaded, and its ordered entities, types(), by_key() and display_names() are compared with
 * written-out expectations. Each load() reads the stores again, so later changes to characters or
 * category labels show up. A damaged store fails the load with that store's own error.
 */
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/entity_links/entity_catalog.h"
#include "app/map_editor/map_repository.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_categories.h"
#include "app/world/world_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <gtest/gtest.h>

#include <functional>

// Lets gtest print a mismatched EntityReference as its five fields joined by " | ": type, id, type
// label, name and summary, in the order the expected lists below give them.
inline void PrintTo(const EntityReference& reference, std::ostream* out) {
    const QStringList fields = {reference.entity_type, reference.entity_id, reference.type_label, reference.name,
                                reference.summary};
    *out << fields.join(" | ").toStdString();
}

namespace {

// Fills only the fields the catalog uses for a character's name and summary; the defaults leave
// role, alias and status empty.
Character catalog_character(const QString& id, const QString& name, const QString& role = {}, const QString& alias = {},
                            const QString& status = {}) {
    Character::Init init;
    init.character_id = id;
    init.name = name;
    init.role = role;
    init.alias = alias;
    init.status = status;
    return Character(init);
}

MapEntry catalog_map_entry(const QString& id, const QString& kind, const QString& name, const QString& affiliation,
                           const QString& description) {
    MapEntry::Init init;
    init.entry_id = id;
    init.kind = kind;
    init.name = name;
    init.affiliation = affiliation;
    init.description = description;
    return MapEntry(std::move(init));
}

CharacterNode catalog_node(const QString& id, const QString& name, const QString& character_id,
                           const QString& subtitle = {}, const QString& notes = {}) {
    CharacterNode::Init init;
    init.node_id = id;
    init.name = name;
    init.character_id = character_id;
    init.subtitle = subtitle;
    init.notes = notes;
    return CharacterNode(std::move(init));
}

ForeshadowItem catalog_foreshadow(const QString& id, const QString& title, const QString& setup, const QString& status) {
    ForeshadowItem::Init init;
    init.item_id = id;
    init.title = title;
    init.setup = setup;
    init.status = status;
    return ForeshadowItem(init);
}

class EntityCatalogTest : public ::testing::Test {
protected:
    TempFolder book;
    BookPaths paths{book.path()};

    // Repositories write into data_dir, so the folder must exist first; a failed mkpath stops the
    // test before any store is touched.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(paths.data_dir())); }

    void save_characters(const QList<Character>& characters) const {
        CharacterRepository(paths.characters()).save_all(characters);
    }
    void save_graph(const QList<CharacterNode>& nodes, const QList<CharacterRelation>& relations = {}) const {
        RelationshipGraphRepository(paths.character_relations()).save(nodes, relations);
    }
    void save_world(const QList<WorldEntry>& entries) const { WorldRepository(paths.world()).save_all(entries); }
    // Appends one definition with a single field to the saved list and saves the whole list. It
    // returns the id the registry generated, which world entries use as their category key.
    QString add_custom_category(WorldSchemaRegistry& registry, const QString& label) const {
        QList<CustomCategoryDefinition> definitions = registry.custom_definitions();
        definitions.append(registry.create_definition(label, {QStringLiteral("產地")}));
        registry.save_definitions(definitions);
        return definitions.last().category_id();
    }
};

TEST_F(EntityCatalogTest, ListsEveryRecordWithItsSummaryInDisplayOrder) {
    // 130 characters, where the expected summary keeps 120, so a map description is cut at 120
    // characters.
    const QString long_description = QString(130, QChar(0x6CB3));  // 河 × 130
    // The count skips whitespace: "甲 乙\n丙" has five characters and three non-blank ones, so it
    // gives "約 3 字". Chapter two's 12345 characters give "約 12,345 字" with a thousands separator.
    // Chapter three's non-empty third argument is shown instead of a count.
    NovelRepository(paths.novel())
        .save(NovelDocument(QStringLiteral("書"), {Chapter(QStringLiteral("第一章"), QStringLiteral("甲 乙\n丙"), {}, {}, "c1"),
                                                  Chapter(QStringLiteral("第二章"), QString(12345, QChar(0x5B57)),
                                                          {}, {}, "c2"),
                                                  Chapter(QStringLiteral("第三章"), QStringLiteral("長文"),
                                                          QStringLiteral("主角出發"), {}, "c3")}));
    // Names sort by folded code point, so Straße, STRASSE, 阿青 (U+963F), Ｚ (U+FF3A) and U+1F600
    // follow in that order. A summary joins the non-empty role, alias and status with "｜", as p1's
    // "小青｜重傷" shows.
    save_characters({
        catalog_character("p1", QStringLiteral("阿青"), {}, QStringLiteral("小青"), QStringLiteral("重傷")),
        catalog_character("p2", QStringLiteral("Straße"), QStringLiteral("劍客")),
        catalog_character("p3", QStringLiteral("STRASSE")),  // folds like Straße: keeps its file order
        catalog_character("p4", QStringLiteral("\U0001F600")),
        catalog_character("p5", QStringLiteral("Ｚ")),  // before U+1F600 by code point, after it by UTF-16 unit
    });
    // A map entry shows its affiliation when present (m1 gives 雪國, not 冰原). Without one it shows
    // the description, cut to 120 characters.
    MapRepository(paths.map()).save_all({
        catalog_map_entry("m1", "region", QStringLiteral("北境"), QStringLiteral("雪國"), QStringLiteral("冰原")),
        catalog_map_entry("m2", "city", QStringLiteral("河城"), {}, long_description),
    });
    // The item's first value holds only a space and an ideographic space and is skipped. The
    // expected "x｜y" shows the rest trimmed and z left out. The rule's 300-character value is cut
    // to 220.
    save_world({WorldEntry("item", QStringLiteral("玄鐵劍"),
                           {{"rarity", QStringLiteral(" \u3000")}, {"effect", QStringLiteral(" x ")}, {"origin", "y"}, {"owner", "z"}},
                           {}, "w1"),
                WorldEntry("world_rule", QStringLiteral("天規"), {{"scope", QString(300, QChar(0x898F))}}, {}, "w2")});
    StoryDesignDocument design;
    // f2's setup becomes its summary; f1 has no setup, so its status is shown instead.
    design.foreshadows = {catalog_foreshadow("f1", QStringLiteral("斷劍"), {}, QStringLiteral("resolved")),
                          catalog_foreshadow("f2", QStringLiteral("古卷"), QStringLiteral("藏於山洞"), QStringLiteral("planned"))};
    StoryDesignRepository(paths.story_design()).save(design);
    // n1 points at an existing character and is left out in favour of it. n3 points at a missing
    // one and is listed with its subtitle. n2 has neither character nor subtitle, so its notes,
    // cut to 120, become its summary.
    save_graph({catalog_node("n1", QStringLiteral("阿青"), "p1", QStringLiteral("不應列出")),
                catalog_node("n2", QStringLiteral("路人"), {}, {}, QString(130, QChar(0x8A18))),
                catalog_node("n3", QStringLiteral("故人"), "gone", QStringLiteral("已逝"))});

    const EntityCatalogSnapshot snapshot = EntityCatalog(book.path()).load();

    // Ordered by type label by code point, then by name, as the chapters 第一章, 第三章, 第二章 show (一
    // U+4E00, 三 U+4E09, 二 U+4E8C).
    const QList<EntityReference> expected = {
        {"world:world_rule", "w2", QStringLiteral("世界規則"), QStringLiteral("天規"), QString(220, QChar(0x898F))},
        {"character", "p2", QStringLiteral("人物"), QStringLiteral("Straße"), QStringLiteral("劍客")},
        {"character", "p3", QStringLiteral("人物"), QStringLiteral("STRASSE"), {}},
        {"character", "p1", QStringLiteral("人物"), QStringLiteral("阿青"), QStringLiteral("小青｜重傷")},
        {"character", "p5", QStringLiteral("人物"), QStringLiteral("Ｚ"), {}},
        {"character", "p4", QStringLiteral("人物"), QStringLiteral("\U0001F600"), {}},
        {"foreshadow", "f2", QStringLiteral("伏筆"), QStringLiteral("古卷"), QStringLiteral("藏於山洞")},
        {"foreshadow", "f1", QStringLiteral("伏筆"), QStringLiteral("斷劍"), QStringLiteral("resolved")},
        {"map:region", "m1", QStringLiteral("地圖地區"), QStringLiteral("北境"), QStringLiteral("雪國")},
        {"map:city", "m2", QStringLiteral("城市"), QStringLiteral("河城"), QString(120, QChar(0x6CB3))},
        {"world:item", "w1", QStringLiteral("物品"), QStringLiteral("玄鐵劍"), QStringLiteral("x｜y")},
        {"chapter", "c1", QStringLiteral("章節"), QStringLiteral("第一章"), QStringLiteral("約 3 字")},
        {"chapter", "c3", QStringLiteral("章節"), QStringLiteral("第三章"), QStringLiteral("主角出發")},
        {"chapter", "c2", QStringLiteral("章節"), QStringLiteral("第二章"), QStringLiteral("約 12,345 字")},
        {"graph_character", "n3", QStringLiteral("關係圖人物"), QStringLiteral("故人"), QStringLiteral("已逝")},
        {"graph_character", "n2", QStringLiteral("關係圖人物"), QStringLiteral("路人"), QString(120, QChar(0x8A18))},
    };
    EXPECT_EQ(snapshot.entities, expected);
    EXPECT_EQ(snapshot.entities.front().display_name(), QStringLiteral("【世界規則】天規"));
}

TEST_F(EntityCatalogTest, TypesFollowTheCodePointOrderOfTheirLabels) {
    NovelRepository(paths.novel()).save(NovelDocument(QStringLiteral("書"), {Chapter(QStringLiteral("一"), {}, {}, {}, "c")}));
    save_characters({catalog_character("p", QStringLiteral("甲"))});
    MapRepository(paths.map()).save_all({catalog_map_entry("m1", "region", "a", {}, {}),
                                         catalog_map_entry("m2", "faction", "b", {}, {}),
                                         catalog_map_entry("m3", "city", "c", {}, {})});
    QList<WorldEntry> world;
    // One entry per built-in category key, with id "w-" plus the key, so every built-in world
    // label reaches types().
    for (const CategorySchema& schema : CATEGORY_SCHEMAS) world.append(WorldEntry(schema.key, "x", {}, {}, "w-" + schema.key));
    save_world(world);
    StoryDesignDocument design;
    design.foreshadows = {catalog_foreshadow("f", "f", {}, "planned")};
    StoryDesignRepository(paths.story_design()).save(design);
    // types() gives each label once, sorted by code point, whichever store it came from; the three
    // map kinds get three separate labels.
    save_graph({catalog_node("n", "n", {})});

    QStringList labels;
    for (const auto& [type, label] : EntityCatalog(book.path()).load().types()) labels.append(label);
    EXPECT_EQ(labels, QString("世界規則 人物 伏筆 勢力 升級／成長 地圖勢力 地圖地區 地圖／地點 城市 天賦 寵物／戰寵 專有名詞 怪物 "
                              "數值／屬性 時間／事件 物品 種族／族群 章節 能力／技能 裝備 關係圖人物 風格／文筆")
                          .split(' '));
}

TEST_F(EntityCatalogTest, GraphLinesNameEveryNodeAndDeletedCharactersReturnAsGraphPeople) {
    save_characters({catalog_character("p1", QStringLiteral("阿青"))});
    // Both relations join the same two nodes. The reverse one still names its source first but
    // uses ←, and its empty description is written as 無.
    CharacterRelation::Init forward;
    forward.source_node_id = "n1";
    forward.target_node_id = "n2";
    forward.relation_type = QStringLiteral("師徒");
    forward.direction = "forward";
    forward.description = QStringLiteral("傳授劍法");
    CharacterRelation::Init reverse;
    reverse.source_node_id = "n2";
    reverse.target_node_id = "n1";
    reverse.relation_type = QStringLiteral("仇敵");
    reverse.direction = "reverse";
    save_graph({catalog_node("n1", QStringLiteral("阿青"), "p1"), catalog_node("n2", QStringLiteral("老人"), {})},
               {CharacterRelation(forward), CharacterRelation(reverse)});
    EntityCatalog catalog(book.path());

    EntityCatalogSnapshot snapshot = catalog.load();
    EXPECT_EQ(snapshot.graph_relationships,
              QStringList({QStringLiteral("關係：阿青 → 老人\n類型：師徒\n說明：傳授劍法"),
                           QStringLiteral("關係：老人 ← 阿青\n類型：仇敵\n說明：無")}));
    EXPECT_FALSE(snapshot.by_key().contains({"graph_character", "n1"}));

    // With every character removed, n1's character is gone, so the same catalog object, reading
    // the stores again, lists n1 as a graph character.
    save_characters({});
    snapshot = catalog.load();
    ASSERT_TRUE(snapshot.by_key().contains({"graph_character", "n1"}));
    EXPECT_EQ(snapshot.by_key().value({"graph_character", "n1"}).type_label, QStringLiteral("關係圖人物"));
}

TEST_F(EntityCatalogTest, ACategoryMadeOrRelabelledAfterBuildingShowsItsCurrentLabel) {
    // Built before the custom category exists, so the label can only come from reading the
    // registry at load time.
    EntityCatalog catalog(book.path());
    WorldSchemaRegistry registry(book.path());
    const QString category = add_custom_category(registry, QStringLiteral("靈獸"));
    save_world({WorldEntry(category, QStringLiteral("白虎"), {}, {}, "w")});

    EXPECT_EQ(catalog.load().by_key().value({"world:" + category, "w"}).type_label, QStringLiteral("靈獸"));

    QList<CustomCategoryDefinition> definitions = registry.custom_definitions();
    // Given the existing definition, build_definition keeps its category id, so the key "world:"
    // plus id still matches the entry.
    definitions[0] = registry.build_definition(&definitions[0], QStringLiteral("神獸"), {QStringLiteral("產地")});
    registry.save_definitions(definitions);
    EXPECT_EQ(catalog.load().by_key().value({"world:" + category, "w"}).type_label, QStringLiteral("神獸"));

    // A category that no longer exists shows its key.
    registry.save_definitions({});
    EXPECT_EQ(catalog.load().by_key().value({"world:" + category, "w"}).type_label, category);
}

TEST_F(EntityCatalogTest, AnEmptyBookGivesEmptyLists) {
    // Only the empty data folder exists; missing store files read as empty rather than failing.
    const EntityCatalogSnapshot snapshot = EntityCatalog(book.path()).load();
    EXPECT_TRUE(snapshot.entities.isEmpty());
    EXPECT_TRUE(snapshot.graph_relationships.isEmpty());
    EXPECT_TRUE(snapshot.types().isEmpty());
}

TEST_F(EntityCatalogTest, KeysAndDisplayNamesServeLinks) {
    save_characters({catalog_character("p1", QStringLiteral("阿青"))});
    save_world({WorldEntry("item", QStringLiteral("玄鐵劍"), {}, {}, "w1")});
    const EntityCatalogSnapshot snapshot = EntityCatalog(book.path()).load();

    const EntityLink held("character", "p1", QStringLiteral("持有"), "world:item", "w1");
    const EntityLink dangling("character", "gone", QStringLiteral("持有"), "world:item", "w1");
    // to_context() looks up both ends in display_names(). A source key with no entry is written as
    // 已刪除的來源資料, while the target still shows its display name.
    EXPECT_EQ(held.to_context(snapshot.display_names()), QStringLiteral("【人物】阿青 —持有→ 【物品】玄鐵劍"));
    EXPECT_EQ(dangling.to_context(snapshot.display_names()), QStringLiteral("已刪除的來源資料 —持有→ 【物品】玄鐵劍"));

    // Of two references with one key the later wins; types keep their first appearance.
    EntityCatalogSnapshot twice = snapshot;
    twice.entities.append({"character", "p1", QStringLiteral("人物"), QStringLiteral("阿青二"), {}});
    EXPECT_EQ(twice.by_key().value({"character", "p1"}).name, QStringLiteral("阿青二"));
    EXPECT_EQ(twice.types(), (QList<QPair<QString, QString>>{{"character", QStringLiteral("人物")},
                                                             {"world:item", QStringLiteral("物品")}}));
}

// Each damaged store makes load() fail with that store's own error; the first in reading order
// wins when several are damaged.
TEST_F(EntityCatalogTest, TheFirstUnreadableStoreFailsTheLoadWithItsOwnMessage) {
    // Returns the RuntimeError's message, or an empty string when the call throws nothing; any
    // other exception escapes and fails the test.
    const auto message_of = [](const std::function<void()>& read) {
        try {
            read();
        } catch (const RuntimeError& error) {
            return error.message();
        }
        return QString();
    };
    EntityCatalog catalog(book.path());
    // Listed in the order load() reads the stores; each lambda reads one store alone, so the
    // expected message comes from that store's own code. Constructing a WorldSchemaRegistry is
    // what reads the custom category file.
    const QList<std::pair<QString, std::function<void()>>> stores = {
        {paths.novel(), [&] { NovelRepository(paths.novel()).load(); }},
        {paths.characters(), [&] { CharacterRepository(paths.characters()).load_all(); }},
        {paths.map(), [&] { MapRepository(paths.map()).load_all(); }},
        {paths.custom_categories(), [&] { WorldSchemaRegistry registry(book.path()); }},
        {paths.world(), [&] { WorldRepository(paths.world()).load_all(); }},
        {paths.story_design(), [&] { StoryDesignRepository(paths.story_design()).load(); }},
        {paths.character_relations(), [&] { RelationshipGraphRepository(paths.character_relations()).load(); }},
    };
    // Damaged from the last store to the first: each time the newly damaged one is the first.
    for (qsizetype i = stores.size() - 1; i >= 0; --i) {
        SCOPED_TRACE(stores[i].first.toStdString());
        // Truncated JSON. Every store after this one was damaged in an earlier pass, so only the
        // reading order decides which error load() reports.
        testenv::write_file(stores[i].first, "{\"broken\": ");
        const QString expected = message_of(stores[i].second);
        // Makes sure the store itself refuses the file, so the check below never compares two
        // empty strings.
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(message_of([&] { catalog.load(); }), expected);
    }
    // With every store damaged, even constructing a catalog throws, so the constructor reads at
    // least one store itself.
    EXPECT_FALSE(message_of([&] { EntityCatalog another(book.path()); }).isEmpty());
}

}  // namespace
