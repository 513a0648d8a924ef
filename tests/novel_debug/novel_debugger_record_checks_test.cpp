/*
 * Checks the record-level findings of NovelDebugger by writing small books into temporary folders
 * and comparing the issues it reports. Each test builds a RecordBook, saves only the stores its
 * case needs through their repositories, runs the debugger, and flattens the report with lines()
 * into one pipe-separated string per issue, filtered to a few categories. Table-driven tests cover
 * character and world records. Other tests cover story-design chapter references,
 * relationship-graph nodes, map affiliations, entity links and the static name-suggestion helpers.
 * Some tests keep one debugger alive across runs, so a run must see files written after the
 * debugger was built.
 */
#include "app/novel_debug/novel_debugger.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_document.h"
#include "app/characters/character.h"
#include "app/entity_links/entity_link.h"
#include "app/map_editor/map_entry.h"
#include "app/relationship_graph/relationship_graph_records.h"
#include "app/story_design/story_design_document.h"
#include "app/world/custom_category_definition.h"
#include "app/world/custom_category_repository.h"
#include "app/world/world_entry.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

// A book on disk holding only what a case writes; every other store is missing (read as empty).
class RecordBook {
public:
    // The initializer reads folder.path() before paths exists, which works only because folder is
    // declared above paths and so is constructed first. The data directory is created up front so
    // that every repository save below has a directory to write into.
    RecordBook() : paths(folder.path()) { QDir().mkpath(paths.data_dir()); }

    // Chapter titles are the prefix plus a 1-based index, so contents {"a", "b"} become two
    // chapters numbered 1 and 2 with those bodies. The book title is fixed, and the whole novel is
    // saved as one document built from this list.
    void chapters(const QStringList& contents) {
        QList<Chapter> list;
        for (int i = 0; i < contents.size(); ++i)
            list.append(Chapter(utf8("章") + QString::number(i + 1), contents[i]));
        NovelRepository(paths.novel()).save(NovelDocument(utf8("青雲記"), list));
    }
    // This is the reverse of chapters(): the caller picks the titles and every body is the same
    // fixed text. Story-design tests use it because they refer to chapters by title or by number.
    void titled_chapters(const QStringList& titles) {
        QList<Chapter> list;
        for (const QString& title : titles) list.append(Chapter(title, utf8("正文")));
        NovelRepository(paths.novel()).save(NovelDocument(utf8("青雲記"), list));
    }
    void characters(const QList<Character>& list) { CharacterRepository(paths.characters()).save_all(list); }
    void world(const QList<WorldEntry>& list) { WorldRepository(paths.world()).save_all(list); }
    void map(const QList<MapEntry>& list) { MapRepository(paths.map()).save_all(list); }
    void graph(const QList<CharacterNode>& nodes, const QList<CharacterRelation>& relations) {
        RelationshipGraphRepository(paths.character_relations()).save(nodes, relations);
    }
    void links(const QList<EntityLink>& list) { EntityLinkRepository(paths.entity_links()).save_all(list); }
    void design(const StoryDesignDocument& document) { StoryDesignRepository(paths.story_design()).save(document); }

    // A new NovelDebugger is built from the folder path on each call, so each case's report
    // reflects only what was saved before this call.
    DebugReport run() const { return NovelDebugger(folder.path()).run(); }

    TempFolder folder;
    BookPaths paths;
};

// The issues of the given categories, one line each: severity|category|location|message|target,
// the target as type:id (empty when none); the suggestion only when `with_suggestion`.
QStringList lines(const DebugReport& report, const QStringList& categories, bool with_suggestion = false) {
    QStringList out;
    for (const NovelIssue& issue : report.issues) {
        if (!categories.contains(issue.category())) continue;
        // The target field is written only when a type is present. A type of "character" with id
        // "a" gives "character:a".
        QString line = issue.severity() + u'|' + issue.category() + u'|' + issue.location() + u'|' + issue.message() +
                       u'|' + (issue.target_type().isEmpty() ? QString() : issue.target_type() + u':' + issue.target_id());
        if (with_suggestion) line += u'|' + issue.suggestion();
        out.append(line);
    }
    return out;
}

// The name and id always overwrite whatever the given fields held, so callers can pass complete()
// or a changed copy without setting them.
Character person(const QString& name, const QString& id, CharacterFields fields = {}) {
    fields.name = name;
    fields.character_id = id;
    return Character(std::move(fields));
}

// A character with every checked field filled, so that only the case's own values can show.
CharacterFields complete(const QString& alias = QString()) {
    CharacterFields f;
    f.alias = alias;
    f.role = utf8("主角");
    f.personality = utf8("沉穩");
    f.relationships = utf8("某人：友");
    return f;
}

// Only these categories are compared. Issues from other checks on the same book, such as the style
// warning for an empty world store, are filtered out.
const QStringList CHARACTER_CATEGORIES = {utf8("人物"), utf8("人物資料"), utf8("人物關係"), utf8("人物矛盾"), utf8("人物命名")};

TEST(NovelDebuggerCharacters, EdgeCasesByTable) {
    struct Case {
        const char* name;
        QStringList chapters;
        QList<Character> characters;
        QStringList expected;
    };
    // Takes the fields by value, applies one change and returns the copy. Each case therefore
    // starts from complete() and differs only in what its lambda sets.
    const auto with = [](CharacterFields f, auto change) {
        change(f);
        return f;
    };
    // Each expected list is in report order. An empty list means none of the character categories
    // may report anything for that book.
    const Case cases[] = {
        {"one character never needs relationships", {utf8("林凡來了。")},
         {person(utf8("林凡"), "a", with(complete(), [](auto& f) { f.relationships = {}; }))}, {}},
        {"two characters: blank relationships",
         {utf8("林凡與阿青。")},
         {person(utf8("林凡"), "a", with(complete(), [](auto& f) { f.relationships = utf8(" \n　"); })),
          person(utf8("阿青"), "b", complete())},
         {utf8("info|人物關係|林凡|尚未填寫人物關係，關係圖也無法依據資料建立連線。|character:a")}},
        {"ages: field, notes, full-width; Chinese numerals and four digits add nothing",
         {utf8("林凡")},
         {person(utf8("林凡"), "a", with(complete(), [](auto& f) {
                     // Per the expected message, the full-width " １８ " with spaces is still read
                     // as 18 and the notes add only 19. The Chinese numerals, the four-digit
                     // number, 0 and 200 contribute no ages, so the conflict names exactly two
                     // values.
                     f.age = utf8(" １８ ");
                     f.notes = utf8("十九歲那年，他 19 歲；1234歲是傳說；0歲與200歲不算。");
                     f.background = utf8("二十歲離家");
                 }))},
         {utf8("warning|人物矛盾|林凡|人物資料中出現互相衝突的年齡：18 歲、19 歲|character:a")}},
        {"one age written twice is no conflict", {utf8("林凡")},
         {person(utf8("林凡"), "a", with(complete(), [](auto& f) {
              // The same age appears in the age field and in the notes. A repeated value is not
              // treated as a conflict.
              f.age = "18";
              f.notes = utf8("18歲");
          }))},
         {}},
        {"dead and alive", {utf8("林凡")},
         {person(utf8("林凡"), "a", with(complete(), [](auto& f) {
              f.status = utf8("已死");
              f.notes = utf8("傳聞仍活著");
          }))},
         {utf8("warning|人物矛盾|林凡|人物狀態同時包含死亡與存活描述。|character:a")}},
        {"absent unless name or alias occurs; empty fields", {utf8("阿凡說話。"), utf8("第二章")},
         {person(utf8("林凡"), "a", with(complete(utf8("阿凡")), [](auto&) {})),
          person(utf8("趙四"), "b", with(complete(), [](auto& f) {
              // Clearing role and personality on a character already absent from the text adds two
              // more info issues. The expected lines show their order: absence first, then role,
              // then profile.
              f.role = {};
              f.personality = {};
          }))},
         {utf8("info|人物|趙四|人物尚未在任何章節正文中出現。|character:b"),
          utf8("info|人物|趙四|尚未設定角色定位與目標。|character:b"),
          utf8("info|人物資料|趙四|性格、背景、能力與弱點都尚未設定。|character:b")}},
        {"no chapters: nobody is absent", {}, {person(utf8("林凡"), "a", complete())}, {}},
        {"two empty chapters join into a line feed, which is text", {QString(), QString()},
         {person(utf8("林凡"), "a", complete())},
         {utf8("info|人物|林凡|人物尚未在任何章節正文中出現。|character:a")}},
        {"alias equals another name but for case",
         {"Qing Lin"},
         {person("Qing", "a", complete()), person("Lin", "b", complete(" qing "))},
         {utf8("warning|人物命名|人物資料庫|姓名或別名互相衝突：Qing的姓名「Qing」、Lin的別名「qing」|"),
          utf8("warning|人物命名|Lin|別名「qing」與其他人物的姓名或別名衝突。|character:b")}},
        {"a character's own alias equal to its name is no clash", {utf8("林凡")},
         {person(utf8("林凡"), "a", complete(utf8("林凡")))}, {}},
        {"repeated id",
         {utf8("甲乙")},
         {person(utf8("甲"), "0123456789abcdef", complete()), person(utf8("乙"), "0123456789abcdef", complete())},
         {utf8("error|人物資料|甲、乙|多個人物使用相同識別碼 0123456789ab。|")}},
    };
    // Every case gets a fresh book. Chapters are saved only when the case lists some, so the "no
    // chapters" case has no novel store at all. Two empty strings still write a novel, and those
    // chapters join into a line feed, which counts as text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordBook book;
        if (!c.chapters.isEmpty()) book.chapters(c.chapters);
        book.characters(c.characters);
        EXPECT_EQ(lines(book.run(), CHARACTER_CATEGORIES), c.expected);
    }
}

// The id defaults to empty. Cases that need a target in the expected line pass an id such as "u"
// so it shows as "world:u".
WorldEntry entry(const QString& category, const QString& name, const WorldFields& fields = {},
                 const QString& id = QString()) {
    return WorldEntry(category, name, fields, {}, id);
}

// The world categories this test compares. Character and map categories are dropped by lines(), so
// the single stored character cannot add lines.
const QStringList WORLD_CATEGORIES = {utf8("文風"),     utf8("設定分類"),   utf8("設定欄位"),   utf8("設定完整度"),
                                      utf8("能力／技能"), utf8("升級／成長"), utf8("時間／事件"), utf8("人物聯動"),
                                      utf8("命名"),     utf8("設定資料"),   utf8("時間線衝突"), utf8("物品"),
                                      utf8("自訂")};

TEST(NovelDebuggerWorld, EdgeCasesByTable) {
    // Almost every case includes this style entry, so the missing-style warning appears only in
    // the first case, which has no entries at all.
    const WorldEntry style = entry("style", utf8("主文風"), {{"tone", utf8("冷")}});
    struct Case {
        const char* name;
        QList<WorldEntry> entries;
        QStringList expected;
    };
    const Case cases[] = {
        {"no entries still want a style", {}, {utf8("warning|文風|設定庫|尚未建立風格／文筆規則。|")}},
        {"upgrade: one of the two is enough", {style, entry("upgrade", utf8("青雲劍"), {{"gains", utf8("劍氣")}}, "u")}, {}},
        {"upgrade: neither lists both",
         {style, entry("upgrade", utf8("青雲劍"), {{"level", "1"}}, "u")},
         {utf8("info|升級／成長|青雲劍|尚未填寫建議欄位：升級條件、升級獲得。|world:u")}},
        {"timeline without time warns, skill without effect informs",
         {style, entry("timeline", utf8("青雲劍"), {{"result", "x"}}, "t"),
          entry("skill", utf8("青雲劍"), {{"users", utf8("林凡")}, {"limits", "x"}, {"time", " "}}, "s")},
         {utf8("warning|時間／事件|青雲劍|尚未填寫建議欄位：時間。|world:t"),
          utf8("info|能力／技能|青雲劍|尚未填寫建議欄位：效果。|world:s"),
          utf8("warning|命名|青雲劍|不同設定分類使用了相同名稱。|")}},
        {"unknown category skips the rest; old fields; name only",
         {style, entry("custom_0123456789ab", utf8("青雲劍"), {}, "c"),
          entry("item", utf8("青雲劍"), {{"legacy", "x"}, {"owner", utf8("林凡")}, {"gone", " "}}, "i"),
          entry("item", utf8("青雲劍"), {{"type", " "}}, "j")},
         {utf8("error|設定分類|青雲劍|找不到分類定義：custom_0123456789ab|world:c"),
          utf8("warning|設定欄位|青雲劍|包含目前分類無法顯示的舊欄位：legacy|world:i"),
          utf8("info|設定完整度|青雲劍|只有名稱，尚未填寫任何詳細欄位。|world:j"),
          utf8("warning|命名|青雲劍|不同設定分類使用了相同名稱。|")}},
        {"person reference matches a name inside, or inside a name, else informs",
         {style, entry("item", utf8("青雲劍"), {{"owner", utf8("林凡之師")}}),
          entry("item", utf8("青雲劍"), {{"owner", utf8("凡")}}),
          entry("item", utf8("青雲劍"), {{"owner", utf8(" 張三")}, {"holder", utf8("李四 ")}}, "p")},
         {utf8("warning|設定欄位|青雲劍|包含目前分類無法顯示的舊欄位：holder|world:p"),
          utf8("info|人物聯動|青雲劍|人物欄位「張三  李四」未對應到現有人物姓名或別名。|world:p")}},
        {"same id and timeline times",
         {style, entry("timeline", utf8("大戰"), {{"time", utf8("春")}}, "d"),
          entry("timeline", utf8("大戰"), {{"time", utf8(" 冬 ")}}, "d"), entry("timeline", utf8("大戰"), {{"time", ""}}, "e")},
         {utf8("info|設定完整度|大戰|只有名稱，尚未填寫任何詳細欄位。|world:e"),
          utf8("warning|時間／事件|大戰|尚未填寫建議欄位：時間。|world:e"),
          utf8("error|設定資料|大戰、大戰|多筆設定使用相同識別碼 d。|"),
          utf8("warning|時間線衝突|大戰|同名事件出現不同時間：冬、春|world:d"),
          utf8("warning|時間線衝突|大戰|同名事件出現不同時間：冬、春|world:d"),
          utf8("warning|時間線衝突|大戰|同名事件出現不同時間：冬、春|world:e")}},
    };
    // Each case gets a new book holding the same single character and that case's entries.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordBook book;
        // Person-reference fields are matched against this one character. An owner of "林凡之師"
        // contains the name and "凡" is inside it, so both match; " 張三" and "李四 " match nothing and
        // are reported together.
        book.characters({person(utf8("林凡"), "a", complete())});
        book.world(c.entries);
        EXPECT_EQ(lines(book.run(), WORLD_CATEGORIES), c.expected);
    }
}

TEST(NovelDebuggerWorld, EntryAbsentFromTextUnlessStyleAndCategoryCreatedAfterTheDebugger) {
    RecordBook book;
    book.chapters({utf8("林凡拔出青雲劍。")});
    const WorldFields filled = {{"type", "x"}};
    // The sword appears in the chapter text and gets no absence note. The iron entry does not
    // appear and is reported. The custom entry refers to a category id that has no definition yet.
    book.world({entry("style", utf8("主文風"), {{"tone", "x"}}), entry("item", utf8("青雲劍"), filled),
                entry("item", utf8("玄鐵"), filled, "m"), entry("custom_00000000000a", utf8("青雲"), {{"field_0000000001", "x"}}, "c")});
    // One debugger is reused for both runs. The second run must therefore pick up the category
    // file saved between them.
    NovelDebugger debugger(book.folder.path());
    EXPECT_EQ(lines(debugger.run(), {utf8("物品"), utf8("設定分類")}),
              QStringList({utf8("info|物品|玄鐵|此設定尚未在正文中以相同名稱出現。|world:m"),
                           utf8("error|設定分類|青雲|找不到分類定義：custom_00000000000a|world:c")}));

    // The author creates the category while the debug page (and its debugger) stay open.
    CustomCategoryRepository(book.paths.custom_categories())
        .save_all({CustomCategoryDefinition("custom_00000000000a", utf8("門派"), {{"field_0000000001", utf8("宗旨")}})});
    // After the definition exists, the category error is gone, and its field no longer counts as
    // an old field either, as the empty 設定欄位 and 門派 results show.
    const DebugReport report = debugger.run();
    EXPECT_EQ(lines(report, {utf8("物品"), utf8("設定分類"), utf8("設定欄位"), utf8("門派")}),
              QStringList({utf8("info|物品|玄鐵|此設定尚未在正文中以相同名稱出現。|world:m")}));
}

const QStringList DESIGN_CATEGORIES = {utf8("故事藍圖"), utf8("大綱"), utf8("大綱順序"), utf8("伏筆"), utf8("伏筆章節")};

// Checks references against five chapters. Numbered forms must name chapter 1 to 5; leading zeros
// and inner spaces of either width are accepted, but full-width digits and Chinese numerals are
// not. A number too large to fit is false. Text forms match by containment in either direction,
// ignoring letter case: "入" is inside 入門, " 入門篇 " contains it, and "DARK" is inside Dark Tower.
// Blank and empty references are false.
TEST(NovelDebuggerStoryDesign, ChapterReferenceForms) {
    const NovelDocument five(utf8("書"), {Chapter(utf8("序幕")), Chapter(utf8("入門")), Chapter(utf8("試煉")),
                                          Chapter(utf8("Dark Tower")), Chapter(utf8("終章"))});
    struct Case {
        QString reference;
        bool exists;
    };
    const Case cases[] = {
        {utf8("第5章"), true},     {utf8("5 章"), true},     {utf8("第05章"), true},  {utf8("第 5　章"), true},
        {utf8("第12章"), false},   {utf8("第15章"), false},  {utf8("第0章"), false},  {utf8("第6章"), false},
        {utf8("５章"), false},      // only the digits 0-9 count here
        {utf8("入門"), true},      {utf8(" 入門篇 "), true}, {utf8("入"), true},     {utf8("dark tower"), true},
        {utf8("DARK"), true},      {utf8("第三章"), false},  {utf8("   "), false},   {QString(), false},
        {utf8("第99999999999999999999999章"), false},
    };
    // The reference is streamed with the failure so a failing row can be told apart from the
    // others.
    for (const Case& c : cases)
        EXPECT_EQ(NovelDebugger::chapter_reference_exists(c.reference, five), c.exists) << c.reference.toStdString();
}

// With two chapters, "第3章" is out of range and "入門" resolves by title. Duplicate orders are
// grouped, one warning per order, and each lists both beat titles. A beat with no chapter
// reference gets no target warning. The foreshadow "序" matches 序幕 by containment, so the last item
// raises nothing.
TEST(NovelDebuggerStoryDesign, BlueprintBeatsAndForeshadows) {
    RecordBook book;
    book.titled_chapters({utf8("序幕"), utf8("入門")});
    StoryDesignDocument design;
    const auto beat = [](const QString& title, int order, const QString& ref, const QString& purpose) {
        return PlotBeat(PlotBeat::Init{.title = title, .chapter_ref = ref, .purpose = purpose, .order = order});
    };
    design.beats = {beat(utf8("開場"), 1, utf8("第2章"), "x"), beat(utf8("轉折"), 2, utf8("第3章"), {}),
                    beat(utf8("高潮"), 2, {}, "x"), beat(utf8("收尾"), 1, utf8("入門"), "x")};
    const auto item = [](const QString& title, const QString& status, int importance, const QString& planted,
                         const QString& payoff, const QString& plan) {
        return ForeshadowItem(ForeshadowItem::Init{.title = title, .planted_chapter = planted, .payoff_plan = plan,
                                                   .payoff_chapter = payoff, .status = status, .importance = importance});
    };
    design.foreshadows = {item(utf8("玉佩"), "planted", 3, {}, {}, {}), item(utf8("斷劍"), "resolved", 5, {}, {}, {}),
                          item(utf8("血書"), "abandoned", 4, utf8("第9章"), utf8("序幕"), {}),
                          item(utf8("舊信"), "developing", 5, utf8("序"), utf8("第2章"), "x")};
    book.design(design);
    EXPECT_EQ(lines(book.run(), DESIGN_CATEGORIES),
              QStringList({
                  utf8("info|故事藍圖|故事設計|已有章節，但尚未設定核心概念。|"),
                  utf8("info|故事藍圖|故事設計|尚未設定核心衝突。|"),
                  utf8("warning|大綱|轉折|目標章節「第3章」找不到對應章節。|"),
                  utf8("info|大綱|轉折|節點目的、衝突與結果都尚未填寫。|"),
                  utf8("warning|大綱順序|順序 1|多個大綱節點使用相同順序：開場、收尾|"),
                  utf8("warning|大綱順序|順序 2|多個大綱節點使用相同順序：轉折、高潮|"),
                  utf8("warning|伏筆|玉佩|標記為已埋下或發展中，但沒有埋設章節。|"),
                  utf8("warning|伏筆|斷劍|標記為已回收，但沒有回收章節。|"),
                  utf8("warning|伏筆|血書|高重要度伏筆尚未規劃回收方式。|"),
                  utf8("warning|伏筆章節|血書|埋設章節「第9章」找不到對應章節。|"),
              }));

    // The same design in a book with no chapters must produce no blueprint issues. The other
    // design checks are not compared here.
    RecordBook empty;
    empty.design(design);
    const QStringList found = lines(empty.run(), {utf8("故事藍圖")});
    EXPECT_TRUE(found.isEmpty()) << "a book without chapters needs no blueprint yet";
}

// Node n2 links to b under a different name, and n3 also links to b, so 阿青 is reported as having
// several nodes. n4 links to an id with no record. n5 links to nothing and draws no record issue.
// 趙四 is on no node. The single relation joins n1 and n2, which leaves three nodes with no
// relation.
TEST(NovelDebuggerRelationshipGraph, NodesAgainstCharacters) {
    RecordBook book;
    book.characters({person(utf8("林凡"), "a", complete()), person(utf8("阿青"), "b", complete()),
                     person(utf8("趙四"), "c", complete())});
    const auto node = [](const QString& name, const QString& character, const QString& id) {
        return CharacterNode(CharacterNode::Init{.name = name, .character_id = character, .node_id = id});
    };
    const QList<CharacterNode> nodes = {node(utf8("林凡"), "a", "n1"), node(utf8("小青"), "b", "n2"),
                                        node(utf8("阿青"), "b", "n3"), node(utf8("鬼影"), "gone", "n4"),
                                        node(utf8("路人"), {}, "n5")};
    book.graph(nodes, {CharacterRelation(CharacterRelation::Init{.source_node_id = "n1", .target_node_id = "n2",
                                                                 .relation_type = utf8("師徒")})});
    EXPECT_EQ(lines(book.run(), {utf8("人物關係圖")}),
              QStringList({
                  utf8("warning|人物關係圖|小青|節點名稱與人物資料「阿青」不一致。|"),
                  utf8("error|人物關係圖|鬼影|節點連到已不存在的人物資料。|"),
                  utf8("warning|人物關係圖|阿青|同一人物被連結到多個關係圖節點。|"),
                  utf8("info|人物關係圖|關係圖|有 1 位人物尚未加入關係圖：趙四|"),
                  utf8("info|人物關係圖|關係圖|有 3 個節點沒有任何關係線：阿青、鬼影、路人|"),
              }));
}

// The map entries are compared with the world locations and factions. 青雲城 gets a similarity note
// against 青雲城外, while 白石城 is taken as equal to the spaced world name and gets none. Both 青雲城
// cities draw one naming warning with no target. The region's affiliation matches the map faction.
TEST(NovelDebuggerMap, AffiliationsSimilarNamesAndClashes) {
    RecordBook book;
    book.world({entry("style", utf8("主文風"), {{"tone", "x"}}), entry("location", utf8("青雲城外")),
                entry("location", utf8("白 石城")), entry("faction", utf8("玄天劍宗"))});
    const auto place = [](const QString& kind, const QString& name, const QString& affiliation, const QString& id) {
        return MapEntry(MapEntry::Init{.kind = kind, .name = name, .affiliation = affiliation, .entry_id = id});
    };
    book.map({place("city", utf8("青雲城"), utf8("玄天劍宗外門"), "m1"),  // faction inside the affiliation
              place("city", utf8("白石城"), utf8("天劍"), "m2"),        // affiliation inside a faction; equal name
              place("region", utf8("北"), utf8("黑風寨"), "m3"),        // a map faction's name; one character
              place("faction", utf8("黑風寨"), utf8("玄天劍宋"), "m4"),  // unknown, but close to a world faction
              place("city", utf8("青雲城"), {}, "m5")});
    EXPECT_EQ(lines(book.run(), {utf8("地圖"), utf8("名稱一致性"), utf8("地圖命名")}, true),
              QStringList({
                  utf8("info|名稱一致性|青雲城|地圖名稱與設定庫的「青雲城外」高度相似但不一致。|map:m1|"
                       "核對正文慣用名稱，選擇一個正式名稱；識別碼不會改變。"),
                  utf8("info|地圖|黑風寨|隸屬／控制「玄天劍宋」找不到同名勢力。|map:m4|"
                       "可能對應「玄天劍宗」；請核對後統一名稱並建立聯動。"),
                  utf8("info|名稱一致性|青雲城|地圖名稱與設定庫的「青雲城外」高度相似但不一致。|map:m5|"
                       "核對正文慣用名稱，選擇一個正式名稱；識別碼不會改變。"),
                  utf8("warning|地圖命名|青雲城|地圖上有同類型同名項目。||確認是否重複建立，或使用更清楚的名稱。"),
              }));

    // With no world factions, nothing is close enough to suggest, so the affiliation issue carries
    // the generic suggestion instead of a "possibly matches" one.
    RecordBook unknown;
    unknown.map({place("city", utf8("北城"), utf8("黑風寨"), "m1")});
    EXPECT_EQ(lines(unknown.run(), {utf8("地圖")}, true),
              QStringList({utf8("info|地圖|北城|隸屬／控制「黑風寨」找不到同名勢力。|map:m1|"
                                "確認名稱一致，並在聯動中心連結地點與勢力。")}));
}

// One link points to a deleted character and another starts from a missing item, giving one error
// each. The equipment is linked and the skill is not, so only the skill is listed as unlinked
// growth. The character and the skill share 青雲 with no link between them and are reported. The
// character and item named 林凡 are linked, so they are not.
TEST(NovelDebuggerEntityLinks, DeletedEndsUnlinkedGrowthAndSameNames) {
    RecordBook book;
    book.characters({person(utf8("青雲"), "a", complete()), person(utf8("林凡"), "b", complete())});
    book.world({entry("style", utf8("主文風"), {{"tone", "x"}}, "w0"), entry("skill", utf8("青雲"), {}, "w1"),
                entry("equipment", utf8("玄鐵劍"), {}, "w2"), entry("item", utf8("林凡"), {}, "w3")});
    book.links({EntityLink("character", "b", utf8("持有"), "world:equipment", "w2"),
                EntityLink("character", "b", utf8("師承"), "character", "deleted"),
                EntityLink("world:item", "gone", utf8("屬於"), "character", "a"),
                EntityLink("character", "b", utf8("同名"), "world:item", "w3")});
    EXPECT_EQ(lines(book.run(), {utf8("資料聯動"), utf8("同名資料")}),
              QStringList({
                  utf8("error|資料聯動|師承|聯動目標已不存在。|"),
                  utf8("error|資料聯動|屬於|聯動來源已不存在。|"),
                  utf8("info|資料聯動|聯動中心|有 1 筆成長／裝備資料尚未連動：【能力／技能】青雲|"),
                  utf8("info|同名資料|聯動中心|不同頁面存在同名資料但尚未連動：【人物】青雲／【能力／技能】青雲|"),
              }));
}

// The debugger exists before the malformed category file is written, so its run meets the broken
// file. The link catalog cannot be built, and the expected result is one error with a repair
// suggestion. The check's name must still be listed in report.checks, and after the map check.
TEST(NovelDebuggerEntityLinks, CatalogThatCannotBeBuiltIsOneErrorAndTheCheckNameStays) {
    RecordBook book;
    book.characters({person(utf8("林凡"), "a", complete())});
    NovelDebugger debugger(book.folder.path());
    // The category file is written after construction; only the run that follows reads it.
    testenv::write_file(book.paths.custom_categories(), "{not json");
    const DebugReport report = debugger.run();
    const QStringList found = lines(report, {utf8("資料聯動")}, true);
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(found[0].startsWith(utf8("error|資料聯動|聯動中心|無法建立聯動索引：")));
    EXPECT_TRUE(found[0].endsWith(utf8("||先修復錯誤中指出的資料檔，再重新執行小說檢查。")));
    EXPECT_TRUE(report.checks.contains(utf8("孤立聯動與跨頁面同名資料")));
    EXPECT_GT(report.checks.indexOf(utf8("孤立聯動與跨頁面同名資料")), report.checks.indexOf(utf8("地圖命名與勢力隸屬")));
}

// A faction name one character away from a known faction yields a suggestion naming it. A name
// close to neither returns the fallback text unchanged. closest_different_name returns empty when
// the only close candidate equals the query itself.
TEST(NovelDebuggerRecordChecks, ClosestNameSuggestion) {
    const QStringList factions = {utf8("玄天劍宗"), utf8("青雲門")};
    EXPECT_EQ(NovelDebugger::closest_name_suggestion(utf8("玄天劍宋"), factions, "fallback"),
              utf8("可能對應「玄天劍宗」；請核對後統一名稱並建立聯動。"));
    EXPECT_EQ(NovelDebugger::closest_name_suggestion(utf8("黑風寨"), factions, "fallback"), "fallback");
    EXPECT_EQ(NovelDebugger::closest_different_name(utf8("青雲門"), factions), QString()) << "equal is not different";
}

}  // namespace
