/*
 * Tests `BookConceptionService::create_book` and its static row parsers on real temporary folders.
 * Plans are built from `Fields` through pointer-to-member pairs. The tests check the validation
 * messages raised before anything is written, and the content of every store of a created book:
 * novel, characters, world, map layout, entity links and story design. They also check that any
 * failure after the book folder was made removes that folder and nothing else.
 * `SeamedConceptionService` overrides the service's hook that runs before the written stores are
 * verified, and its folder removal. This lets tests tamper with a finished book, throw
 * mid-creation or make cleanup fail.
 */
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/books/conception/book_conception_service.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/map_editor/map_repository.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_repository.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <tuple>

namespace {

using Fields = BookConceptionPlan::Fields;
using PlanText = QString Fields::*;

// Starts from default `Fields`, sets the name and then assigns each listed member; a member not
// listed keeps its default.
BookConceptionPlan plan_with(const QString& book_name, const std::vector<std::pair<PlanText, QString>>& texts = {}) {
    Fields fields;
    fields.book_name = book_name;
    for (const auto& [member, value] : texts) fields.*member = value;
    return BookConceptionPlan(std::move(fields));
}

// `count` lines made from `pattern` with %1 replaced by the line's number.
QString numbered_rows(int count, const QString& pattern) {
    // For example, a count of 3 with `物品%1` gives `物品1\n物品2\n物品3`, with no trailing newline.
    QStringList lines;
    for (int i = 1; i <= count; ++i) lines << pattern.arg(i);
    return lines.join(QLatin1Char('\n'));
}

// Lists hidden and system entries too, but not `.` and `..`, so an empty list means nothing at all
// was left in the folder.
QStringList entries_of(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The path where `create_book` is expected to place the book. Tests use it to check the return
// value and to set up files or failures at that path beforehand.
QString book_name_in(const QString& parent) { return QDir(resolved_path(parent)).filePath(QStringLiteral("月城之書")); }

// A service whose test seams run the test's own steps.
class SeamedConceptionService : public BookConceptionService {
public:
    // Called with the book root once the stores are written and before they are read back; it may
    // change files or throw.
    std::function<void(const QString&)> on_verification;
    bool refuse_removal = false;

protected:
    void before_verification(const QString& book_root) const override {
        if (on_verification) on_verification(book_root);
    }
    // When `refuse_removal` is set, removal reports failure and touches nothing, so the test can
    // check the message that names the leftover folder.
    bool remove_folder(const QString& folder) const override {
        return refuse_removal ? false : BookConceptionService::remove_folder(folder);
    }
};

// A link as names: (source type, source name, relation, target type, target name).
using NamedLink = std::tuple<QString, QString, QString, QString, QString>;

// Maps ids to names across characters, world entries and map entries, and then renders each stored
// link with names in place of ids. Map names get a prefix so they differ from the world entry of
// the same name. An id found in none of the stores renders as an empty string.
QList<NamedLink> named_links(const QString& book) {
    const BookPaths paths(book);
    QHash<QString, QString> names;
    for (const Character& c : CharacterRepository(paths.characters()).load_all()) names.insert(c.character_id, c.name);
    for (const WorldEntry& e : WorldRepository(paths.world()).load_all()) names.insert(e.entry_id, e.name);
    for (const MapEntry& e : MapRepository(paths.map()).load_all()) names.insert(e.entry_id, QStringLiteral("地圖:") + e.name);
    QList<NamedLink> links;
    for (const EntityLink& link : EntityLinkRepository(paths.entity_links()).load_all())
        links << NamedLink{link.source_type, names.value(link.source_id), link.relation_type, link.target_type,
                           names.value(link.target_id)};
    return links;
}

}  // namespace

TEST(BookConceptionRowsTest, RefusedRowTextsGiveTheirMessageAndCreateNothing) {
    struct Case {
        const char* name;
        std::vector<std::pair<PlanText, QString>> texts;
        QString message;
    };
    const std::vector<Case> cases = {
        {"character without a name, blank line counted", {{&Fields::characters_text, QStringLiteral("林夜\n\n｜主角｜冷靜")}},
         QStringLiteral("人物第 3 行缺少姓名。")},
        {"item without a name", {{&Fields::items_text, QStringLiteral("月痕劍\n  |  兵器")}}, QStringLiteral("物品第 2 行缺少名稱。")},
        {"faction without a name", {{&Fields::factions_text, QStringLiteral("｜首領")}}, QStringLiteral("勢力第 1 行缺少名稱。")},
        {"location without a name", {{&Fields::locations_text, QStringLiteral("月城\r\n\n\u3000\n ｜北境")}},
         QStringLiteral("地區第 4 行缺少名稱。")},
        {"outline row without a title", {{&Fields::outline_text, QStringLiteral("第一章\n｜目的")}},
         QStringLiteral("大綱第 2 行缺少章節名稱。")},
        {"characters in another letter case", {{&Fields::characters_text, QStringLiteral("Lin Ye｜主角\nlin ye｜配角")}},
         QStringLiteral("人物姓名重複：lin ye")},
        {"items in another letter case", {{&Fields::items_text, QStringLiteral("Moon Blade\nMOON BLADE｜兵器")}},
         QStringLiteral("物品名稱重複：MOON BLADE")},
        {"factions in another letter case", {{&Fields::factions_text, QStringLiteral("Guild\nguild")}},
         QStringLiteral("勢力名稱重複：guild")},
        {"locations that fold alike", {{&Fields::locations_text, QStringLiteral("Straße\nSTRASSE")}},
         QStringLiteral("地區名稱重複：STRASSE")},
        {"outline titles in another letter case", {{&Fields::outline_text, QStringLiteral("Chapter One\nchapter one")}},
         QStringLiteral("大綱章節名稱重複：chapter one")},
        {"101 characters", {{&Fields::characters_text, numbered_rows(101, QStringLiteral("人物%1｜配角"))}},
         QStringLiteral("新書構思最多先建立 100 位人物。")},
        {"201 items", {{&Fields::items_text, numbered_rows(201, QStringLiteral("物品%1"))}},
         QStringLiteral("新書構思最多先建立 200 筆物品。")},
        {"201 factions", {{&Fields::factions_text, numbered_rows(201, QStringLiteral("勢力%1"))}},
         QStringLiteral("新書構思最多先建立 200 筆勢力。")},
        {"201 locations", {{&Fields::locations_text, numbered_rows(201, QStringLiteral("地區%1"))}},
         QStringLiteral("新書構思最多先建立 200 筆地區。")},
        {"301 outline rows", {{&Fields::outline_text, numbered_rows(301, QStringLiteral("第%1章"))}},
         QStringLiteral("新書構思最多先建立 300 個大綱節點。")},
        {"a repeat counts before the row count", {{&Fields::items_text, numbered_rows(200, QStringLiteral("物品%1")) + QStringLiteral("\n物品1")}},
         QStringLiteral("物品名稱重複：物品1")},
        {"the characters are read first",
         {{&Fields::items_text, QStringLiteral("｜")}, {&Fields::characters_text, QStringLiteral("A\na")}},
         QStringLiteral("人物姓名重複：a")},
    };
    // Each case gets a fresh parent and must fail with a `ValueError` before any file or folder is
    // created there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder parent;
        const BookConceptionPlan plan = plan_with(QStringLiteral("月城之書"), c.texts);
        EXPECT_EQ(message_of<ValueError>([&] { BookConceptionService().create_book(parent.path(), plan); }),
                  c.message);
        EXPECT_TRUE(entries_of(parent.path()).isEmpty());
    }
}

TEST(BookConceptionRowsTest, MixedBarsExtraPartsAndRowsAtTheLimitsAreRead) {
    // ASCII and full-width bars both split fields, and each field is trimmed. A bar inside the
    // sixth field, relationships, stays in it. The blank line between the rows is skipped.
    const QList<Character> characters = BookConceptionService::parse_characters(
        QStringLiteral("  林夜 ｜ 主角|冷靜謹慎｜查明真相 |收容所｜白霜：同伴|舊識  \n\n白霜"));
    ASSERT_EQ(characters.size(), 2);
    EXPECT_EQ(characters[0].name, QStringLiteral("林夜"));
    EXPECT_EQ(characters[0].role, QStringLiteral("主角"));
    EXPECT_EQ(characters[0].personality, QStringLiteral("冷靜謹慎"));
    EXPECT_EQ(characters[0].goals, QStringLiteral("查明真相"));
    EXPECT_EQ(characters[0].background, QStringLiteral("收容所"));
    EXPECT_EQ(characters[0].relationships, QStringLiteral("白霜：同伴|舊識"));
    // A name-only row is a character with every other field default; its generated id is copied
    // across so the dictionaries can be compared.
    EXPECT_EQ(characters[1].to_dict(), Character({.name = QStringLiteral("白霜"), .character_id = characters[1].character_id}).to_dict());

    const QList<ConceptionRow> outline = BookConceptionService::parse_outline(QStringLiteral("第一章｜目的"));
    ASSERT_EQ(outline.size(), 1);
    // An outline row always carries the same four keys in this order, with missing fields empty.
    EXPECT_EQ(outline[0].fields, (QList<QPair<QString, QString>>{{QStringLiteral("title"), QStringLiteral("第一章")},
                                                                  {QStringLiteral("purpose"), QStringLiteral("目的")},
                                                                  {QStringLiteral("conflict"), QString()},
                                                                  {QStringLiteral("outcome"), QString()}}));
    // Rows exactly at each limit (100 characters, 200 locations, 300 outline rows) are all read,
    // and empty text gives no rows.
    EXPECT_EQ(BookConceptionService::parse_characters(numbered_rows(100, QStringLiteral("人物%1"))).size(), 100);
    EXPECT_EQ(BookConceptionService::parse_locations(numbered_rows(200, QStringLiteral("地區%1"))).size(), 200);
    EXPECT_EQ(BookConceptionService::parse_outline(numbered_rows(300, QStringLiteral("第%1章"))).size(), 300);
    EXPECT_TRUE(BookConceptionService::parse_items(QString()).isEmpty());
}

TEST(BookConceptionServiceTest, NamesThatBreakTheRulesAreRefusedBeforeAnythingIsMade) {
    // Cases in turn: a name that is only spaces, 81 characters against an 80-character limit, a
    // trailing dot, a character Windows forbids, and a reserved device name that still counts when
    // given an extension.
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("  "), QStringLiteral("新書名稱不可為空。")},
        {QString(81, QChar(0x4E00)), QStringLiteral("新書名稱不可超過 80 個字元。")},
        {QStringLiteral("月城."), QStringLiteral("新書名稱不可用空白或句點結尾。")},
        {QStringLiteral("月<城"), QStringLiteral("新書名稱包含 Windows 不允許的字元。")},
        {QStringLiteral("lpt9.txt"), QStringLiteral("這是 Windows 保留名稱，請使用其他名稱。")},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name.toStdString());
        TempFolder parent;
        EXPECT_EQ(message_of<ValueError>([&] { BookConceptionService().create_book(parent.path(), plan_with(name)); }),
                  message);
        EXPECT_TRUE(entries_of(parent.path()).isEmpty());
    }
}

TEST(BookConceptionServiceTest, WritesEveryStoreOfTheConceivedBook) {
    TempFolder parent;
    TempFolder blank_parent;
    // A book made the plain way, whose untouched stores are compared byte for byte at the end.
    const BookPaths blank(BookManager::create_book(blank_parent.path(), QStringLiteral("月城之書")));
    Fields fields;
    // The padding is trimmed both from the folder name and from the novel title.
    fields.book_name = QStringLiteral("  月城之書  ");
    fields.genre = QStringLiteral("奇幻");
    fields.target_reader = QStringLiteral("青少年");
    fields.premise = QStringLiteral("少年尋找失蹤的姐姐");
    fields.theme = QStringLiteral("記憶");
    fields.core_conflict = QStringLiteral("月城吞噬記憶");
    fields.opening = QStringLiteral("收容所的夜");
    fields.climax = QStringLiteral("月蝕之戰");
    fields.ending = QStringLiteral("姐弟重逢");
    fields.characters_text = QStringLiteral("林夜｜主角｜冷靜｜查明真相｜收容所長大\n白霜｜同伴");
    fields.items_text = QStringLiteral("月痕劍｜兵器｜林夜、白霜｜斬斷記憶｜折壽｜古城\n無主石｜礦石｜無人");
    fields.factions_text = QStringLiteral("守夜會｜林夜｜守護月城｜月城，月痕劍｜白霜、林夜｜影盟");
    fields.locations_text = QStringLiteral("月城｜北境｜高原｜守夜會｜月石｜北門");
    // The blank line before the third chapter is skipped, so the outline gives three chapters.
    fields.outline_text = QStringLiteral("第一章 月光下的少年｜介紹主角｜神秘人追捕｜月痕首次發亮\n第二章｜逃亡\n\n第三章");

    const QString book = BookConceptionService().create_book(parent.path(), BookConceptionPlan(fields));
    EXPECT_EQ(book, book_name_in(parent.path()));
    // The created folder passes the manager's book check unchanged, so it is a book the
    // application can open.
    EXPECT_EQ(BookManager::validate_book_root(book), book);
    const BookPaths paths(book);

    const NovelDocument novel = NovelRepository(paths.novel()).load();
    EXPECT_EQ(novel.novel_title, QStringLiteral("月城之書"));
    ASSERT_EQ(novel.chapters.size(), 3);
    const QStringList titles = {QStringLiteral("第一章 月光下的少年"), QStringLiteral("第二章"), QStringLiteral("第三章")};
    // A chapter's summary comes from the outline row's purpose column; a row without one gets an
    // empty summary.
    const QStringList summaries = {QStringLiteral("介紹主角"), QStringLiteral("逃亡"), QString()};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(novel.chapters[i].title, titles[i]);
        EXPECT_EQ(novel.chapters[i].summary, summaries[i]);
        EXPECT_TRUE(novel.chapters[i].content.isEmpty());
        EXPECT_TRUE(novel.chapters[i].notes.isEmpty());
    }

    const QList<Character> characters = CharacterRepository(paths.characters()).load_all();
    ASSERT_EQ(characters.size(), 2);
    EXPECT_EQ(characters[0].background, QStringLiteral("收容所長大"));
    EXPECT_EQ(characters[1].name, QStringLiteral("白霜"));
    EXPECT_EQ(characters[1].role, QStringLiteral("同伴"));

    const QList<WorldEntry> world = WorldRepository(paths.world()).load_all();
    // World entries come in the order items, factions, locations, each kept in row order, and
    // every one is tagged as coming from the conception.
    ASSERT_EQ(world.size(), 4);
    const QStringList categories = {QStringLiteral("item"), QStringLiteral("item"), QStringLiteral("faction"), QStringLiteral("location")};
    const QStringList names = {QStringLiteral("月痕劍"), QStringLiteral("無主石"), QStringLiteral("守夜會"), QStringLiteral("月城")};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(world[i].category, categories[i]);
        EXPECT_EQ(world[i].name, names[i]);
        EXPECT_EQ(world[i].tags, QStringList{QStringLiteral("新書構思")});
    }
    // Item columns after the name map to type, owner, abilities, limits and origin.
    EXPECT_EQ(world[0].fields, (WorldFields{{QStringLiteral("type"), QStringLiteral("兵器")},
                                            {QStringLiteral("owner"), QStringLiteral("林夜、白霜")},
                                            {QStringLiteral("abilities"), QStringLiteral("斬斷記憶")},
                                            {QStringLiteral("limits"), QStringLiteral("折壽")},
                                            {QStringLiteral("origin"), QStringLiteral("古城")}}));
    // The second item gave only a type and an owner, yet all five keys are stored.
    EXPECT_EQ(world[1].fields.size(), 5);  // the empty fields are kept
    EXPECT_EQ(world[1].field(QStringLiteral("limits")), QString());

    const QList<MapEntry> map = MapRepository(paths.map()).load_all();
    ASSERT_EQ(map.size(), 2);
    // The map holds factions first and then locations, laid out on one shared grid. The first
    // faction takes the first slot, 170 by 100, and the location takes the second slot, 520 = 170
    // + 350, at 230 by 140.
    EXPECT_EQ(map[0].kind, MapEntry::FACTION);
    EXPECT_EQ(map[0].name, QStringLiteral("守夜會"));
    EXPECT_EQ(std::make_tuple(map[0].x, map[0].y, map[0].width, map[0].height), std::make_tuple(170.0, 140.0, 170.0, 100.0));
    EXPECT_EQ(map[0].color, QStringLiteral("#9B59B6"));
    // The faction's territory column becomes the map affiliation and its purpose becomes the
    // description. For the location, the fourth column becomes the affiliation and the terrain
    // becomes the description.
    EXPECT_EQ(map[0].affiliation, QStringLiteral("月城，月痕劍"));
    EXPECT_EQ(map[0].description, QStringLiteral("守護月城"));
    EXPECT_EQ(map[1].kind, MapEntry::REGION);
    EXPECT_EQ(std::make_tuple(map[1].x, map[1].y, map[1].width, map[1].height), std::make_tuple(520.0, 140.0, 230.0, 140.0));
    EXPECT_EQ(map[1].color, QStringLiteral("#4F81BD"));
    EXPECT_EQ(map[1].affiliation, QStringLiteral("守夜會"));
    EXPECT_EQ(map[1].description, QStringLiteral("高原"));

    // The owner that names nobody and the territory that names an item give no link; the leader
    // named again among the members only leads.
    const QString map_name = QStringLiteral("地圖:");
    // The expected order is owner links, then each faction's map link, leader, members and
    // territories, then each location's map link.
    EXPECT_EQ(named_links(book),
              (QList<NamedLink>{
                  {QStringLiteral("character"), QStringLiteral("林夜"), QStringLiteral("持有"), QStringLiteral("world:item"), QStringLiteral("月痕劍")},
                  {QStringLiteral("character"), QStringLiteral("白霜"), QStringLiteral("持有"), QStringLiteral("world:item"), QStringLiteral("月痕劍")},
                  {QStringLiteral("world:faction"), QStringLiteral("守夜會"), QStringLiteral("地圖對應"), QStringLiteral("map:faction"), map_name + QStringLiteral("守夜會")},
                  {QStringLiteral("character"), QStringLiteral("林夜"), QStringLiteral("領導"), QStringLiteral("world:faction"), QStringLiteral("守夜會")},
                  {QStringLiteral("character"), QStringLiteral("白霜"), QStringLiteral("隸屬"), QStringLiteral("world:faction"), QStringLiteral("守夜會")},
                  {QStringLiteral("world:faction"), QStringLiteral("守夜會"), QStringLiteral("控制"), QStringLiteral("world:location"), QStringLiteral("月城")},
                  {QStringLiteral("world:location"), QStringLiteral("月城"), QStringLiteral("地圖對應"), QStringLiteral("map:region"), map_name + QStringLiteral("月城")},
              }));
    // Links made by the conception carry no description.
    for (const EntityLink& link : EntityLinkRepository(paths.entity_links()).load_all()) EXPECT_TRUE(link.description.isEmpty());

    const StoryDesignDocument design = StoryDesignRepository(paths.story_design()).load();
    // The blueprint expected is the one holding exactly the plan's eight story fields; the style
    // stays default and there are no foreshadows.
    StoryBlueprint::Init blueprint;
    blueprint.genre = fields.genre;
    blueprint.target_reader = fields.target_reader;
    blueprint.premise = fields.premise;
    blueprint.theme = fields.theme;
    blueprint.core_conflict = fields.core_conflict;
    blueprint.opening = fields.opening;
    blueprint.climax = fields.climax;
    blueprint.ending = fields.ending;
    EXPECT_EQ(design.blueprint, StoryBlueprint(blueprint));
    EXPECT_EQ(design.style, StyleProfile());
    EXPECT_TRUE(design.foreshadows.isEmpty());
    // Each beat mirrors a chapter: same title, a reference to that chapter's title, and its order
    // counted from 1.
    ASSERT_EQ(design.beats.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(design.beats[i].title, titles[i]);
        EXPECT_EQ(design.beats[i].chapter_ref, titles[i]);
        EXPECT_EQ(design.beats[i].order, i + 1);
    }
    EXPECT_EQ(design.beats[0].purpose, QStringLiteral("介紹主角"));
    EXPECT_EQ(design.beats[0].conflict, QStringLiteral("神秘人追捕"));
    EXPECT_EQ(design.beats[0].outcome, QStringLiteral("月痕首次發亮"));

    // The stores the conception does not fill stay as a blank book has them.
    for (const QString& file : {BookPaths::CUSTOM_CATEGORIES_FILE, BookPaths::CHARACTER_RELATIONS_FILE,
                                BookPaths::GROWTH_HISTORY_FILE, BookPaths::STORY_EVENTS_FILE,
                                BookPaths::RECOGNITION_TEMPLATES_FILE})
        EXPECT_EQ(testenv::read_file(paths.data_file(file)), testenv::read_file(blank.data_file(file))) << file.toStdString();
}

TEST(BookConceptionServiceTest, EmptyRowTextsGiveABookWithOnlyItsBlueprint) {
    TempFolder parent;
    const QString book = BookConceptionService().create_book(
        parent.path(), plan_with(QStringLiteral("月城之書"), {{&Fields::premise, QStringLiteral("少年尋找姐姐")}, {&Fields::characters_text, QStringLiteral("\n \n")}}));
    const BookPaths paths(book);
    EXPECT_TRUE(NovelRepository(paths.novel()).load().chapters.isEmpty());
    EXPECT_TRUE(CharacterRepository(paths.characters()).load_all().isEmpty());
    EXPECT_TRUE(WorldRepository(paths.world()).load_all().isEmpty());
    EXPECT_TRUE(MapRepository(paths.map()).load_all().isEmpty());
    EXPECT_TRUE(EntityLinkRepository(paths.entity_links()).load_all().isEmpty());
    const StoryDesignDocument design = StoryDesignRepository(paths.story_design()).load();
    EXPECT_EQ(design.blueprint.premise, QStringLiteral("少年尋找姐姐"));
    EXPECT_TRUE(design.beats.isEmpty());
}

TEST(BookConceptionServiceTest, FactionsAndLocationsFillFourColumnsAndThenTheBottomEdge) {
    TempFolder parent;
    const QString book = BookConceptionService().create_book(
        parent.path(), plan_with(QStringLiteral("月城之書"), {{&Fields::factions_text, numbered_rows(12, QStringLiteral("勢力%1"))},
                                                           {&Fields::locations_text, numbered_rows(8, QStringLiteral("地區%1"))}}));
    const QList<MapEntry> map = MapRepository(BookPaths(book).map()).load_all();
    ASSERT_EQ(map.size(), 20);
    // Slots are filled across four columns and then down: x = 170 + 350 × (i mod 4) and y = 140 +
    // 220 × (i / 4) for the first 16 entries. Entries past 16 all sit at y = 1000. For example,
    // entry 13 (the second location) lands at (520, 800) and entry 17 at (520, 1000).
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(map[i].kind, i < 12 ? MapEntry::FACTION : MapEntry::REGION);
        EXPECT_EQ(map[i].x, 170.0 + 350.0 * (i % 4));
        EXPECT_EQ(map[i].y, i < 16 ? 140.0 + 220.0 * (i / 4) : 1000.0);
    }
}

TEST(BookConceptionServiceTest, TheLeaderTestComparesTokensExactly) {
    TempFolder parent;
    const QString book = BookConceptionService().create_book(
        parent.path(), plan_with(QStringLiteral("月城之書"), {{&Fields::characters_text, QStringLiteral("Lin")},
                                                           {&Fields::factions_text, QStringLiteral("Guild｜Lin｜｜｜lin / Lin ; LIN")}}));
    QStringList relations;
    for (const NamedLink& link : named_links(book)) relations << std::get<2>(link);
    EXPECT_EQ(relations, (QStringList{QStringLiteral("地圖對應"), QStringLiteral("領導"), QStringLiteral("隸屬")}));
}

TEST(BookConceptionServiceTest, AFailureAfterTheFolderWasMadeLeavesNoFolderBehind) {
    const QString all_characters = numbered_rows(100, QStringLiteral("人物%1"));
    // All 100 character names joined with 、. Twenty-one items each owned by everyone would need
    // 2100 owner links, more than the 2000 the link store accepts.
    const QString everyone = numbered_rows(100, QStringLiteral("人物%1")).replace(QLatin1Char('\n'), QStringLiteral("、"));
    struct Case {
        const char* name;
        std::vector<std::pair<PlanText, QString>> texts;
        QString failing_file;  // a store whose write fails halfway (ENOSPC)
        QString message;
        bool followed_by_cause = false;
    };
    const std::vector<Case> cases = {
        {"residents too long for the map", {{&Fields::locations_text, QStringLiteral("月城｜北境｜高原｜") + QString(301, QChar(0x5C45))}}, {},
         QStringLiteral("地圖說明超過安全長度限制。")},
        {"a faction name too long for the map", {{&Fields::factions_text, QString(201, QChar(0x6703))}}, {},
         QStringLiteral("地圖名稱必須為 1 至 200 個字。")},
        {"more links than the link store takes",
         {{&Fields::characters_text, all_characters}, {&Fields::items_text, numbered_rows(21, QStringLiteral("物品%1｜｜") + everyone)}}, {},
         QStringLiteral("最多只能保存 2000 筆聯動。")},
        {"novel.json", {{&Fields::outline_text, QStringLiteral("第一章")}}, BookPaths::NOVEL_FILE, QStringLiteral("無法儲存小說資料："), true},
        {"characters.json", {}, BookPaths::CHARACTERS_FILE, QStringLiteral("無法儲存人物資料："), true},
        {"world.json", {}, BookPaths::WORLD_FILE, QStringLiteral("無法儲存設定資料庫："), true},
        {"map.json", {}, BookPaths::MAP_FILE, QStringLiteral("無法儲存地圖資料："), true},
        {"entity_links.json", {}, BookPaths::ENTITY_LINKS_FILE, QStringLiteral("無法儲存聯動資料："), true},
        {"story_design.json", {}, BookPaths::STORY_DESIGN_FILE, QStringLiteral("無法儲存故事設計資料："), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder parent;
        // A sibling book with a file must survive each failure, which proves the cleanup deletes
        // only the folder it made.
        testenv::write_file(parent.file(QStringLiteral("其他書/notes.txt")), "kept");
        const BookConceptionPlan plan = plan_with(QStringLiteral("月城之書"), c.texts);
        std::optional<ScopedWriteFailure> failure;
        // The write failure is armed at the path the book will have, before `create_book` runs.
        if (!c.failing_file.isEmpty()) failure.emplace(BookPaths(book_name_in(parent.path())).data_file(c.failing_file), ENOSPC);
        const QString message = message_of([&] { BookConceptionService().create_book(parent.path(), plan); });
        // Checks that the message starts with the expected text, followed by the underlying cause
        // when the case says so.
        testenv::expect_store_message(message, c.message, c.followed_by_cause);
        EXPECT_EQ(entries_of(parent.path()), QStringList{QStringLiteral("其他書")});
        EXPECT_EQ(testenv::read_file(parent.file(QStringLiteral("其他書/notes.txt"))), QByteArray("kept"));
    }
}

TEST(BookConceptionServiceTest, ACountThatDiffersOrAStoreThatCannotBeReadBackDeletesTheFolder) {
    struct Case {
        const char* name;
        std::function<void(const BookPaths&)> tamper;
        QString message;
        bool followed_by_cause = false;
    };
    // Each tamper changes one store after writing and before read-back. The plan gives one
    // character, one location and two chapters, so every store has an entry to add to or remove.
    const std::vector<Case> cases = {
        {"one character more",
         [](const BookPaths& p) {
             CharacterRepository(p.characters()).update([](QList<Character>& all) {
                 all << Character({.name = QStringLiteral("外人")});
                 return true;
             });
         },
         QStringLiteral("人物構思寫入後核對不一致。")},
        {"one chapter less",
         [](const BookPaths& p) {
             NovelDocument novel = NovelRepository(p.novel()).load();
             novel.chapters.removeLast();
             NovelRepository(p.novel()).save(novel);
         },
         QStringLiteral("大綱構思寫入後核對不一致。")},
        {"one beat less",
         [](const BookPaths& p) { StoryDesignRepository(p.story_design()).update([](StoryDesignDocument& d) { d.beats.removeLast(); }); },
         QStringLiteral("大綱構思寫入後核對不一致。")},
        {"one world entry less",
         [](const BookPaths& p) {
             QList<WorldEntry> world = WorldRepository(p.world()).load_all();
             world.removeFirst();
             WorldRepository(p.world()).save_all(world);
         },
         QStringLiteral("世界與地圖構思寫入後核對不一致。")},
        {"one map entry less",
         [](const BookPaths& p) {
             MapRepository(p.map()).update([](QList<MapEntry>& all) {
                 all.removeLast();
                 return true;
             });
         },
         QStringLiteral("世界與地圖構思寫入後核對不一致。")},
        {"one link less",
         [](const BookPaths& p) {
             EntityLinkRepository(p.entity_links()).update([](QList<EntityLink>& all) {
                 all.removeLast();
                 return true;
             });
         },
         QStringLiteral("構思資料聯動寫入後核對不一致。")},
        {"a map that cannot be read", [](const BookPaths& p) { testenv::write_file(p.map(), "["); },
         QStringLiteral("無法讀取地圖資料："), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder parent;
        SeamedConceptionService service;
        // The tamper runs at the seam with the new book's root, between writing and verifying.
        service.on_verification = [&](const QString& book) { c.tamper(BookPaths(book)); };
        const BookConceptionPlan plan = plan_with(QStringLiteral("月城之書"), {{&Fields::characters_text, QStringLiteral("林夜")},
                                                                              {&Fields::locations_text, QStringLiteral("月城｜｜｜林夜")},
                                                                              {&Fields::outline_text, QStringLiteral("第一章\n第二章")}});
        testenv::expect_store_message(message_of<RuntimeError>([&] { service.create_book(parent.path(), plan); }),
                                      c.message, c.followed_by_cause);
        // A mismatch found in verification still leaves the parent empty.
        EXPECT_TRUE(entries_of(parent.path()).isEmpty());
    }
}

TEST(BookConceptionServiceTest, AnExistingFolderOrAMissingParentIsRefusedAndLeftAsItWas) {
    TempFolder parent;
    // The existing folder at the book's name is not a book created here. Its contents must come
    // through the refused call byte for byte.
    testenv::write_file(book_name_in(parent.path()) + QStringLiteral("/data/novel.json"), "not a book, but the author's");
    testenv::write_file(book_name_in(parent.path()) + QStringLiteral("/notes.txt"), "old notes");
    const testenv::Files before = testenv::files_under(parent.path());
    // The padded name still refers to that folder once trimmed.
    const BookConceptionPlan plan = plan_with(QStringLiteral(" 月城之書 "), {{&Fields::characters_text, QStringLiteral("林夜")}});
    EXPECT_EQ(message_of<ValueError>([&] { BookConceptionService().create_book(parent.path(), plan); }),
              QStringLiteral("同名的新書資料夾已經存在。"));
    EXPECT_EQ(testenv::files_under(parent.path()), before);

    // A missing parent is refused and is not created as a side effect.
    const QString missing = parent.file(QStringLiteral("沒有這個資料夾"));
    EXPECT_EQ(message_of<ValueError>([&] { BookConceptionService().create_book(missing, plan); }),
              QStringLiteral("選擇的上層資料夾不存在。"));
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(BookConceptionServiceTest, TheCleanUpRemovesOnlyTheFolderItMadeAndNamesWhatItLeaves) {
    const BookConceptionPlan plan = plan_with(QStringLiteral("月城之書"), {{&Fields::characters_text, QStringLiteral("林夜")}});
    // Appended to the error message, followed by the folder path, whenever cleanup cannot delete
    // the folder.
    const QString addition = QStringLiteral("\n\n建立失敗的新書資料夾無法自動刪除，請手動刪除：");
    {
        SCOPED_TRACE("links inside the folder are removed, never followed");
        TempFolder parent;
        TempFolder outside;
        testenv::write_file(outside.file(QStringLiteral("keep.txt")), "outside");
        SeamedConceptionService service;
        service.on_verification = [&](const QString& book) {
            // A link inside the book pointing outside it is removed during cleanup, and the
            // target's file stays as it was.
            QFile::link(outside.path(), book + QStringLiteral("/outside_link"));
            throw RuntimeError(QStringLiteral("核對前失敗"));
        };
        EXPECT_EQ(message_of<RuntimeError>([&] { service.create_book(parent.path(), plan); }), QStringLiteral("核對前失敗"));
        EXPECT_TRUE(entries_of(parent.path()).isEmpty());
        EXPECT_EQ(testenv::read_file(outside.file(QStringLiteral("keep.txt"))), QByteArray("outside"));
    }
    {
        SCOPED_TRACE("a folder that cannot be deleted is named, the error keeping its kind");
        TempFolder parent;
        SeamedConceptionService service;
        // Removal is blocked, so the folder stays. The `ValueError` keeps its kind, and its
        // message gains the addition and the path.
        service.refuse_removal = true;
        service.on_verification = [](const QString&) { throw ValueError(QStringLiteral("核對前失敗")); };
        EXPECT_EQ(message_of<ValueError>([&] { service.create_book(parent.path(), plan); }),
                  QStringLiteral("核對前失敗") + addition + book_name_in(parent.path()));
        EXPECT_TRUE(QFileInfo(book_name_in(parent.path())).isDir());
    }
    {
        SCOPED_TRACE("another folder put at the book's name is never deleted");
        TempFolder parent;
        SeamedConceptionService service;
        service.on_verification = [&](const QString& book) {
            // The book folder is moved away and a new folder appears at the same path. Cleanup
            // leaves that stranger folder and its file in place, and only names the path.
            ASSERT_TRUE(QDir().rename(book, parent.file(QStringLiteral("moved"))));
            testenv::write_file(book + QStringLiteral("/someone_else.txt"), "theirs");
            throw RuntimeError(QStringLiteral("核對前失敗"));
        };
        EXPECT_EQ(message_of<RuntimeError>([&] { service.create_book(parent.path(), plan); }),
                  QStringLiteral("核對前失敗") + addition + book_name_in(parent.path()));
        EXPECT_EQ(testenv::read_file(book_name_in(parent.path()) + QStringLiteral("/someone_else.txt")), QByteArray("theirs"));
    }
}
