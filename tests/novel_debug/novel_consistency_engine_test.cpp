/*
 * Tests NovelConsistencyEngine on several levels: its static helpers for sentences, chapter
 * references, time values and foreshadow keywords; each of its own checks; the order in which the
 * whole analysis joins its issues with the foreshadow and outline trackers' issues, the time order
 * and the state ledger; and very long or odd input. Books come from novel(), which gives chapter
 * ids c1, c2, …, and from Book, whose analyze passes every list to a fresh engine, optionally
 * rooted at a book folder. issues_in keeps only the named categories and flattens each issue to
 * one line. A single comparison can then check severity, location, message, chapter and target,
 * all in engine order.
 */
#include "app/novel_debug/novel_consistency_engine.h"
#include "tests/support/utf8.h"

#include "app/chapters/novel_document.h"
#include "app/characters/character.h"
#include "app/entity_links/entity_link.h"
#include "app/map_editor/map_entry.h"
#include "app/story_design/story_design_document.h"
#include "app/books/book_paths.h"
#include "app/story_events/story_event_repository.h"
#include "app/world/world_entry.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

// Each test file keeps its helpers in a namespace of its own: the area is also built as one unit.
namespace novel_consistency_engine_test {

namespace {

QStringList list(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* s : texts) out.append(utf8(s));
    return out;
}

struct ChapterText {
    const char* title;
    const char* content;
    const char* summary = "";
};

// Chapters with the ids c1, c2, ...
NovelDocument novel(const std::vector<ChapterText>& chapters) {
    QList<Chapter> list;
    for (const ChapterText& c : chapters)
        list.append(Chapter(utf8(c.title), utf8(c.content), utf8(c.summary), {}, QStringLiteral("c%1").arg(list.size() + 1)));
    return NovelDocument(utf8("測試"), list);
}

// The character id is "id-" plus the name, which the EntityLink objects in SkillUsersAndConditions
// point at.
Character person(const char* name, const char* age = "", const char* abilities = "", const char* alias = "") {
    return Character({.name = utf8(name), .alias = utf8(alias), .age = utf8(age), .abilities = utf8(abilities),
                      .character_id = QStringLiteral("id-") + utf8(name)});
}

WorldEntry entry(const char* category, const char* name, const WorldFields& fields = {}, const char* id = "") {
    // An empty id becomes "w-" plus the name; a given id such as "ice" lets links name the entry.
    return WorldEntry(utf8(category), utf8(name), fields, {}, id[0] ? utf8(id) : QStringLiteral("w-") + utf8(name));
}

// x and y are the map position. The reported distances come from these positions: 青石鎮 at (0,0) and
// 白雲城 at (450.5,0) are reported as about 450.
MapEntry place(const char* kind, const char* name, double x, double y) {
    MapEntry::Init init;
    init.kind = utf8(kind);
    init.name = utf8(name);
    init.x = x;
    init.y = y;
    return MapEntry(init);
}

ForeshadowItem foreshadow(const char* title, const char* status, const char* planted, const char* payoff,
                          const char* setup = "") {
    ForeshadowItem::Init init;
    init.title = utf8(title);
    init.setup = utf8(setup);
    init.planted_chapter = utf8(planted);
    init.payoff_chapter = utf8(payoff);
    init.status = utf8(status);
    // The id is "f-" plus the title, so items sharing a title also share a target id in the
    // expected issues.
    init.item_id = QStringLiteral("f-") + utf8(title);
    return ForeshadowItem(init);
}

// A small book: 林月 has the profile age 16, 星辰 and 青雲 have none.
struct Book {
    NovelDocument document;
    // Only 林月 has a profile age (16); tests that need other profiles replace the list.
    QList<Character> characters = {person("林月", "16"), person("星辰"), person("青雲")};
    QList<WorldEntry> world{};
    QList<MapEntry> map{};
    StoryDesignDocument design{};
    QList<EntityLink> links{};

    // An empty root means no book folder, so no stored events are read and the text rules alone
    // decide the character state.
    ConsistencyResult analyze(const QString& root = {}) const {
        return NovelConsistencyEngine(root).analyze(document, characters, world, map, design, links);
    }
};

// Each issue of the given categories as "severity location｜message @chapter_id [target]".
QStringList issues_in(const ConsistencyResult& result, const QStringList& categories) {
    // Issues of unlisted categories are dropped; the rest keep the engine's order.
    QStringList out;
    for (const NovelIssue& issue : result.issues) {
        if (!categories.contains(issue.category())) continue;
        QString line = issue.severity() + u' ' + issue.location() + utf8("｜") + issue.message() + utf8(" @") + issue.chapter_id();
        // The bracketed target is added only for issues with a target type, so issues without one
        // end at the chapter id.
        if (!issue.target_type().isEmpty()) line += utf8(" [") + issue.target_type() + u':' + issue.target_id() + u']';
        out.append(line);
    }
    return out;
}

QStringList issues_in(const ConsistencyResult& result, const char* category) { return issues_in(result, list({category})); }

// ---------------------------------------------------------------------------------------------
// Preparation

TEST(NovelConsistencyEngine, SentenceOccurrencesAreNumberedPerChapterInBookOrder) {
    // Chapter 2 is empty and yields nothing, but chapter 3 keeps chapter_index 3 and restarts
    // sentence numbering at 1.
    const NovelDocument document = novel({
        {"一", "林月醒來。  \n沒有句號的一行\n她問：真的嗎？！是的"},
        {"二", ""},
        {"三", "第一句！！\n第二句"},
    });
    const QList<SentenceOccurrence> occurrences = NovelConsistencyEngine::sentence_occurrences(document);
    QStringList seen;
    for (const SentenceOccurrence& o : occurrences)
        seen.append(QStringLiteral("%1/%2 %3 %4 %5").arg(o.chapter_index).arg(o.sentence_index).arg(o.chapter_id, o.chapter_title, o.text));
    // A line feed ends a sentence; a second end mark on the last line starts a match that runs to
    // the end; an extra mark before a line feed is skipped.
    EXPECT_EQ(seen, list({"1/1 c1 一 林月醒來。", "1/2 c1 一 沒有句號的一行", "1/3 c1 一 她問：真的嗎？",
                          "1/4 c1 一 ！是的", "3/1 c3 三 第一句！", "3/2 c3 三 第二句"}));
}

TEST(NovelConsistencyEngine, ChapterReferenceReadsTitlesThenChapterNumbers) {
    // Chapters in order: 序章 開端, 風起, 決戰之夜, 第12回 尾聲.
    const QList<Chapter> chapters = novel({{"序章 開端", ""}, {"風起", ""}, {"決戰之夜", ""}, {"第12回 尾聲", ""}}).chapters;
    struct Case {
        const char* reference;
        int expected;  // 1-based; 0 for none
    };
    const Case cases[] = {
        {"  風起 ", 2},          // trimmed, equal title
        {"決戰", 3},             // the title contains it
        {"序章 開端（修訂）", 1},  // it contains the title
        {"第3章", 3},            // no title holds it: the third chapter
        {"第 2 章", 2},
        {"4章", 4},
        {"第３章", 3},           // full-width digits
        {"第9章", 0},            // no such chapter
        {"第0章", 0},
        {"3", 0},                // a bare number is only a title fragment
        {"12", 4},               // the title 第12回 尾聲 contains it
        {"第三章", 0},           // Chinese numerals are not read
        {"第1234567890123456789012345678901234567890章", 0},
        {"", 0},
        {" \u3000", 0},
    };
    for (const Case& c : cases) {
        const std::optional<qsizetype> found =
            NovelConsistencyEngine::chapter_by_title_or_chapter_number(utf8(c.reference), chapters);
        // The zero-based index becomes one-based, and no match becomes 0.
        EXPECT_EQ(found ? int(*found) + 1 : 0, c.expected) << c.reference;
    }
    // The title rule wins over the number: 第2章 回憶 names the chapter titled 回憶 when there is one.
    const QList<Chapter> titled = novel({{"第一章", ""}, {"第二章", ""}, {"第2章 回憶", ""}}).chapters;
    // The exact title matches the third chapter (index 2). "第2章" also gives index 2, because that
    // title contains it, and not chapter 2 at index 1.
    EXPECT_EQ(NovelConsistencyEngine::chapter_by_title_or_chapter_number(utf8("第2章 回憶"), titled), 2);
    EXPECT_EQ(NovelConsistencyEngine::chapter_by_title_or_chapter_number(utf8("第2章"), titled), 2);
}

TEST(NovelConsistencyEngine, TimeValuesByDateThenDayThenYear) {
    struct Case {
        const char* text;
        const char* kind;  // "" for none
        const char* display;
    };
    const Case cases[] = {
        {"那天是2024年5月1日。", "date", "2024-05-01"},
        {"0999/5/1 清晨", "date", "0999-05-01"},
        {"第 2 天，2024-12-31", "date", "2024-12-31"},  // a date wins wherever it stands
        {"２０２４年５月１日", "date", "2024-05-01"},   // full-width digits
        {"2023年2月30日，也是王曆 5 年", "", ""},        // an invalid date gives nothing at all
        {"0000年1月1日", "", ""},                       // there is no year 0
        {"2024年13月1日", "", ""},
        {"12024年5月1日", "year", "2024 年"},             // five digits: no date; the year rule has no lookbehind
        {"第 3 天", "day", "第 3 天"},
        {"第0007天", "day", "第 7 天"},
        {"第١٢天", "day", "第 12 天"},                   // Arabic-Indic digits
        {"第1234567890123456789012345678901234567890天", "day", "第 1234567890123456789012345678901234567890 天"},
        {"王曆 5 年", "year", "5 年"},
        {"紀元5年春", "year", "5 年"},
        {"0042年", "year", "42 年"},
        {"他十六歲那年", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // An absent value is compared as an empty kind and display.
        const std::optional<StoryTimeValue> value = NovelConsistencyEngine::parse_time_value(utf8(c.text));
        EXPECT_EQ(value ? value->kind : QString(), utf8(c.kind)) << c.text;
        EXPECT_EQ(value ? value->display : QString(), utf8(c.display)) << c.text;
    }
    // Era words are not kept, dates compare by day and days by their exact number.
    EXPECT_EQ(NovelConsistencyEngine::parse_time_value(utf8("王曆 5 年"))->value,
              NovelConsistencyEngine::parse_time_value(utf8("紀元 5 年"))->value);
    EXPECT_LT(NovelConsistencyEngine::parse_time_value(utf8("1999-12-31"))->value,
              NovelConsistencyEngine::parse_time_value(utf8("2000-01-01"))->value);
    // Both numbers exceed 64 bits, yet they still compare by their exact value.
    EXPECT_LT(NovelConsistencyEngine::parse_time_value(utf8("第99999999999999999999天"))->value,
              NovelConsistencyEngine::parse_time_value(utf8("第100000000000000000000天"))->value);
}

TEST(NovelConsistencyEngine, ForeshadowKeywordsSplitAtSpaceAndPunctuation) {
    // The keywords are the title, then the setup, the clues and the payoff plan, split at spaces
    // and punctuation. Single characters (a, 甲) and repeats (古劍之謎, the second 星圖) are dropped, and
    // the first occurrence keeps its place.
    ForeshadowItem item = foreshadow("古劍之謎", "planned", "", "", "劍身刻著 星圖，（藏於）山洞【古劍之謎】a");
    item.clues = utf8("星圖!線索?甲\u3000乙丙");
    item.payoff_plan = utf8("揭開[真相]");
    EXPECT_EQ(NovelConsistencyEngine::foreshadow_keywords(item),
              list({"古劍之謎", "劍身刻著", "星圖", "藏於", "山洞", "線索", "乙丙", "揭開", "真相"}));

    QString many;
    // Thirty words 詞00 to 詞29. The list is capped at MAX_FORESHADOW_KEYWORDS with the title first
    // and 詞18 last, so the later words are cut.
    for (int i = 0; i < 30; ++i) many += QStringLiteral("詞%1 ").arg(i, 2, 10, QLatin1Char('0'));
    item.setup = many;
    const QStringList keywords = NovelConsistencyEngine::foreshadow_keywords(item);
    ASSERT_EQ(keywords.size(), NovelConsistencyEngine::MAX_FORESHADOW_KEYWORDS);
    EXPECT_EQ(keywords.first(), utf8("古劍之謎"));
    EXPECT_EQ(keywords.last(), utf8("詞18"));
}

// ---------------------------------------------------------------------------------------------
// The engine's own checks

TEST(NovelConsistencyEngine, CharacterTokensAreTheNameAndTheWholeAlias) {
    // The warning expected whenever 林月 is named with age 17.
    const QString warning = utf8("warning 一｜林月 的人物資料為 16 歲，正文卻寫成 17 歲。 @c1");
    struct Case {
        const char* alias;
        const char* content;
        bool named;
    };
    const Case cases[] = {
        {"小月、月兒", "小月 17 歲。", false},  // the alias is not split into names
        {"小月、月兒", "小月、月兒 17 歲。", true},
        {" 阿月\u3000", "阿月 17 歲。", true},  // trimmed
        {"\u3000", "他\u300017 歲。", false},  // a blank alias is no token
        {"林月", "林月 17 歲。林月說 17 歲。", true},
    };
    for (const Case& c : cases) {
        Book book{.document = novel({{"一", c.content}})};
        // The character is replaced so that only the alias changes from case to case.
        book.characters = {person("林月", "16", "", c.alias)};
        EXPECT_EQ(issues_in(book.analyze(), "一致性：人物年齡"), c.named ? QStringList{warning} : QStringList{}) << c.content;
    }

    // A skill's users field grants the character when it holds the whole alias.
    for (const char* users : {"小月、月兒", "小月"}) {
        Book book{.document = novel({{"一", "林月施展月華斬。"}})};
        book.characters = {person("林月", "", "", "小月、月兒")};
        book.world = {entry("skill", "月華斬", {{utf8("users"), utf8(users)}})};
        // The users field 小月 holds only part of the alias 小月、月兒, so it does not grant the skill
        // and the warning is expected.
        const QStringList expected =
            QByteArray(users) == "小月" ? list({"warning 一｜林月 使用「月華斬」，但技能資料與聯動中沒有授權此人物。 @c1"}) : QStringList{};
        EXPECT_EQ(issues_in(book.analyze(), "一致性：技能使用者"), expected) << users;
    }
}

TEST(NovelConsistencyEngine, AgesAgainstTheProfileAndBetweenMentions) {
    struct Case {
        const char* name;
        std::vector<ChapterText> chapters;
        QStringList expected;
    };
    const Case cases[] = {
        {"Chinese numerals are not read; one warning a chapter and age",
         {{"一", "林月十六歲。林月 17 歲。林月說自己17歲。"}, {"二", "林月17歲了。"}, {"三", "星辰 17 歲。"}},
         list({"warning 一｜林月 的人物資料為 16 歲，正文卻寫成 17 歲。 @c1",
               "warning 二｜林月 的人物資料為 16 歲，正文卻寫成 17 歲。 @c2"})},
        {"without a profile age, a change between mentions",
         {{"一", "星辰 12 歲。星辰 18 歲。"}}, list({"warning 一｜星辰 先前為 12 歲，本章變成 18 歲。 @c1"})},
        {"12, 18, 12, 18 in one chapter",
         {{"一", "星辰 12 歲。星辰 18 歲。星辰 12 歲。星辰 18 歲。"}},
         list({"warning 一｜星辰 先前為 12 歲，本章變成 18 歲。 @c1", "warning 一｜星辰 先前為 18 歲，本章變成 12 歲。 @c1"})},
        {"the ages of one sentence ascend",
         {{"一", "星辰 18 歲那年離家，如今 12 歲。"}}, list({"warning 一｜星辰 先前為 12 歲，本章變成 18 歲。 @c1"})},
        {"a change in a later chapter names the last age",
         {{"一", "星辰 12 歲。"}, {"二", "星辰今年 13 歲。"}}, list({"warning 二｜星辰 先前為 12 歲，本章變成 13 歲。 @c2"})},
        {"ages outside 1 to 199, four digits and unnamed sentences count for nothing",
         {{"一", "星辰 0 歲。星辰 250 歲。星辰 1000歲。他 30 歲。林月 16 歲。"}}, {}},
        {"white space before 歲, full-width and other digits",
         {{"一", "林月 16\u3000歲。林月１７歲。"}, {"二", "林月१८ 歲。"}},
         list({"warning 一｜林月 的人物資料為 16 歲，正文卻寫成 17 歲。 @c1",
               "warning 二｜林月 的人物資料為 16 歲，正文卻寫成 18 歲。 @c2"})},
        {"the issues come character by character",
         {{"一", "星辰 12 歲，林月 17 歲。"}, {"二", "星辰 13 歲。"}},
         list({"warning 一｜林月 的人物資料為 16 歲，正文卻寫成 12 歲。 @c1",
               "warning 一｜林月 的人物資料為 16 歲，正文卻寫成 17 歲。 @c1",
               "warning 一｜星辰 先前為 12 歲，本章變成 17 歲。 @c1",
               "warning 二｜星辰 先前為 17 歲，本章變成 13 歲。 @c2"})},
    };
    // Each case is a fresh book with the default three characters, so only 林月 has a profile age.
    for (const Case& c : cases) {
        Book book{.document = novel(c.chapters)};
        EXPECT_EQ(issues_in(book.analyze(), "一致性：人物年齡"), c.expected) << c.name;
    }
}

TEST(NovelConsistencyEngine, ProfileAgeIsTheFirstOneToThreeDigits) {
    struct Case {
        const char* age;
        const char* expected;  // the profile age named by the warning, "" for none
    };
    // Only the first one to three digits are read, and a value outside 1 to 199 counts as no
    // profile age. For example, "約 1000 歲" gives 100, while "0" and "200" give none. With no
    // profile age, a single mention of 150 raises nothing.
    const Case cases[] = {{"16", "16"}, {"約 1000 歲", "100"}, {"1234", "123"}, {"十六歲", ""}, {"0", ""},
                          {"200", ""}, {"199", "199"}, {"１６歲", "16"}, {"外表 20，實際 300", "20"}, {"", ""}};
    for (const Case& c : cases) {
        // Any valid profile age differs from the 150 in the text, so it shows up in the warning.
        Book book{.document = novel({{"一", "林月 150 歲。"}})};
        book.characters = {person("林月", c.age)};
        const QStringList expected =
            c.expected[0] ? QStringList{utf8("warning 一｜林月 的人物資料為 ") + utf8(c.expected) + utf8(" 歲，正文卻寫成 150 歲。 @c1")}
                          : QStringList{};
        EXPECT_EQ(issues_in(book.analyze(), "一致性：人物年齡"), expected) << c.age;
    }
}

TEST(NovelConsistencyEngine, DeadCharactersActingAgain) {
    Book book{.document = novel({
                  {"第一章", "林月和星辰目睹了敵將死亡。林月又站了起來。"},
                  {"第二章", "星辰拔劍迎敵。星辰再次出手。林月甦醒。"},
                  {"第三章", "林月拔劍。星辰的墓碑立在山上。星辰回憶往事。星辰現身。"},
                  {"第四章", "星辰復活了。星辰死去。"},
                  {"第五章", "青雲提到星辰的名字。星辰走來。"},
              })};
    // Both named in the death sentence count as dead; the death's own chapter never reports; a
    // revival clears it; non-active mentions report nothing; one error per character and chapter.
    EXPECT_EQ(issues_in(book.analyze(), "一致性：死亡狀態"),
              list({"error 第二章｜星辰 在「第一章」已死亡，但本章再次主動出現，且未偵測到復活或假死說明。 @c2",
                    "error 第三章｜星辰 在「第一章」已死亡，但本章再次主動出現，且未偵測到復活或假死說明。 @c3",
                    "error 第五章｜星辰 在「第四章」已死亡，但本章再次主動出現，且未偵測到復活或假死說明。 @c5"}));
}

TEST(NovelConsistencyEngine, SkillUsersAndConditions) {
    Book book;
    // 星辰's abilities name 風刃, which grants that skill even though its users field lists only 林月.
    book.characters = {person("林月"), person("星辰", "", "精通風刃與雷決"), person("青雲")};
    book.world = {
        entry("skill", "月華斬", {{utf8("users"), utf8("林月")}}),
        entry("skill", "風刃", {{utf8("users"), utf8("林月")}}),  // 星辰's abilities name it
        entry("skill", "火球", {}),                         // nobody restricted
        entry("skill", "冰封", {}, "ice"),                  // granted by links only
        entry("skill", "影遁", {{utf8("conditions"), utf8("需要滿月與夜晚")}}),
    };
    // Both links grant 冰封 (entry id ice): 星辰 through a link from the character, and 青雲 through a
    // link from the skill.
    book.links = {EntityLink(utf8("character"), utf8("id-星辰"), utf8("擁有"), utf8("world:skill"), utf8("ice")),
                  EntityLink(utf8("world:skill"), utf8("ice"), utf8("傳授"), utf8("character"), utf8("id-青雲"))};
    book.document = novel({
        {"一", "星辰施展月華斬。星辰施展月華斬。林月施展月華斬。星辰使出風刃。星辰施展火球。"},
        {"二", "林月發動冰封。星辰發動冰封。青雲發動冰封。林月和星辰施展月華斬。星辰看著月華斬。"},
        {"三", "星辰施展影遁。青雲施展影遁。"},           // no 滿月: the first condition is missing
        {"四", "滿月升起。星辰施展影遁。"},               // 滿月 but no night word
        {"五", "滿月之夜，星辰施展影遁。"},               // both hold
    });
    const ConsistencyResult result = book.analyze();
    // 星辰 uses 月華斬 twice in chapter 1 but gets one warning. In chapter 2 neither the joint use with
    // 林月 nor 看著 adds a warning for 星辰, and 林月 is warned for 冰封, which nothing grants to 林月.
    EXPECT_EQ(issues_in(result, "一致性：技能使用者"),
              list({"warning 一｜星辰 使用「月華斬」，但技能資料與聯動中沒有授權此人物。 @c1",
                    "warning 二｜林月 使用「冰封」，但技能資料與聯動中沒有授權此人物。 @c2"}));
    // Chapter 5 holds both 滿月 and 夜, so it raises nothing; each missing condition word is reported
    // once per chapter.
    EXPECT_EQ(issues_in(result, "一致性：技能條件"),
              list({"info 三｜「影遁」的條件包含「滿月」，本章使用時未找到對應描述。 @c3",
                    "info 四｜「影遁」的條件包含「夜晚」，本章使用時未找到對應描述。 @c4"}));
}

TEST(NovelConsistencyEngine, ItemHoldersAgainstTheRegisteredOwner) {
    struct Case {
        const char* owner;
        const char* content;
        QStringList expected;
    };
    const Case cases[] = {
        {"林月", "林月把寶劍交給星辰。", list({"warning 一｜正文顯示「寶劍」由 星辰 持有，設定庫登記的持有者卻是「林月」。 @c1"})},
        {" 星辰的佩劍 ", "林月把寶劍交給星辰。", {}},
        {"林月", "林月拿著寶劍。", {}},
        {"", "星辰拿著寶劍。", {}},
        {"林月", "星辰和青雲拿著寶劍。", {}},                    // several and no transfer word
        {"林月", "林月把寶劍交給星辰和青雲。", {}},              // two named after the transfer word
        {"林月", "星辰遞給林月一封信，又把寶劍交給青雲。",       // the transfer word with one name after it
         list({"warning 一｜正文顯示「寶劍」由 青雲 持有，設定庫登記的持有者卻是「林月」。 @c1"})},
        {"林月", "星辰撿起寶劍，星辰又拿起寶劍。", list({"warning 一｜正文顯示「寶劍」由 星辰 持有，設定庫登記的持有者卻是「林月」。 @c1"})},
        {"林月", "星辰看著寶劍。", {}},                           // no possession word
    };
    for (const Case& c : cases) {
        Book book{.document = novel({{"一", c.content}})};
        // The owner field is the registered holder; an owner that only contains the holder's name,
        // such as "星辰的佩劍", raises nothing.
        book.world = {entry("equipment", "寶劍", {{utf8("owner"), utf8(c.owner)}})};
        EXPECT_EQ(issues_in(book.analyze(), "一致性：物品持有"), c.expected) << c.content;
    }
}

TEST(NovelConsistencyEngine, MovesBetweenPlacesWithoutTravel) {
    const QList<MapEntry> map = {place("city", "青石鎮", 0, 0), place("region", "白雲城", 450.5, 0),
                                 place("faction", "天劍門", 1000, 1000), place("city", "近郊", 100, 0)};
    // World locations without map positions can still show a move within one chapter, but give no
    // distance.
    const QList<WorldEntry> world = {entry("location", "古廟"), entry("location", "小村")};
    struct Case {
        const char* name;
        std::vector<ChapterText> chapters;
        QStringList expected;
    };
    const Case cases[] = {
        {"far apart in adjacent chapters",
         {{"一", "林月在青石鎮。"}, {"二", "林月在白雲城。"}},
         list({"warning 二｜林月 從「青石鎮」出現在「白雲城」，兩地相距約 450 地圖單位，但未找到移動或時間經過描述。 @c2"})},
        {"explained by a movement word anywhere in the chapter",
         {{"一", "林月在青石鎮。"}, {"二", "林月在白雲城。翌日再說。"}}, {}},
        {"far apart but a chapter between", {{"一", "林月在青石鎮。"}, {"二", "無事。"}, {"三", "林月在白雲城。"}}, {}},
        {"near in adjacent chapters", {{"一", "林月在青石鎮。"}, {"二", "林月在近郊。"}}, {}},
        {"same chapter, near, distance named",
         {{"一", "林月在青石鎮。林月在近郊。林月在近郊。"}},
         list({"warning 一｜林月 從「青石鎮」出現在「近郊」，兩地相距約 100 地圖單位，但未找到移動或時間經過描述。 @c1"})},
        {"without positions only within one chapter",
         {{"一", "林月在古廟。星辰在天劍門。林月在小村。"}, {"二", "星辰在古廟。"}},
         list({"warning 一｜林月 從「古廟」出現在「小村」，但未找到移動或時間經過描述。 @c1"})},
        {"a sentence with two places is skipped",
         {{"一", "林月在青石鎮。"}, {"二", "林月從古廟望向白雲城。"}}, {}},
        {"every named character moves; one warning per character and chapter",
         {{"一", "林月和星辰在古廟。林月和星辰在小村。林月回到古廟。"}},
         list({"warning 一｜林月 從「古廟」出現在「小村」，但未找到移動或時間經過描述。 @c1",
               "warning 一｜星辰 從「古廟」出現在「小村」，但未找到移動或時間經過描述。 @c1"})},
    };
    for (const Case& c : cases) {
        // Every case uses the same map and world, so the places named in the chapters resolve the
        // same way each time.
        Book book{.document = novel(c.chapters), .world = world, .map = map};
        EXPECT_EQ(issues_in(book.analyze(), "一致性：人物位置"), c.expected) << c.name;
    }
}

TEST(NovelConsistencyEngine, ForeshadowChaptersAndKeywords) {
    Book book{.document = novel({
                  {"第一章 開端", "林月在井邊發現古劍。"},
                  {"第二章 風起", "風起雲湧。"},
                  {"第三章 終局", "古劍的秘密揭開。"},
              })};
    // The chapter references resolve as the earlier tests show: "開端" and "第1章" name chapter 1,
    // "第九章" and "第七章" name no chapter, "第二章" names a chapter before the last.
    book.design.foreshadows = {
        foreshadow("古劍", "abandoned", "", "第二章"),      // payoff before the last chapter: overdue
        foreshadow("古劍", "abandoned", "", "第三章"),      // the last chapter: nothing
        foreshadow("玉珮", "planned", "", "第九章"),        // names no chapter: nothing
        foreshadow("玉珮", "planted", "第八章", ""),        // no planting chapter
        foreshadow("玉珮", "developing", "開端", ""),       // planting chapter without keywords
        foreshadow("古劍", "developing", "第1章", ""),      // keywords found
        foreshadow("玉珮", "resolved", "第一章", "終局"),   // payoff chapter without keywords
        foreshadow("古劍", "resolved", "第一章", "第七章"), // no payoff chapter
        foreshadow("？！", "planted", "風起", "第2章"),      // no keywords: no keyword issue; overdue
    };
    // The expected issues follow the item order; the two identical "developing 玉珮" and "resolved
    // 玉珮" planting cases each give their own info line.
    EXPECT_EQ(issues_in(book.analyze(), list({"一致性：伏筆", "一致性：伏筆回收"})),
              list({"warning 第二章 風起｜伏筆「古劍」的預定回收章節已經過去，狀態仍不是已回收。 @ [foreshadow:f-古劍]",
                    "warning 玉珮｜伏筆標示為已埋設，但找不到有效的埋設章節。 @ [foreshadow:f-玉珮]",
                    "info 第一章 開端｜伏筆「玉珮」指定在本章埋設，但未找到名稱或線索關鍵字。 @c1 [foreshadow:f-玉珮]",
                    "info 第一章 開端｜伏筆「玉珮」指定在本章埋設，但未找到名稱或線索關鍵字。 @c1 [foreshadow:f-玉珮]",
                    "warning 第三章 終局｜伏筆「玉珮」標示為已回收，但回收章節未找到相關關鍵字。 @c3 [foreshadow:f-玉珮]",
                    "warning 古劍｜伏筆標示為已回收，但找不到有效的回收章節。 @ [foreshadow:f-古劍]",
                    "warning 第二章 風起｜伏筆「？！」的預定回收章節已經過去，狀態仍不是已回收。 @ [foreshadow:f-？！]"}));
}

TEST(NovelConsistencyEngine, StoryTimeRunningBackwards) {
    struct Case {
        const char* name;
        std::vector<ChapterText> chapters;
        QList<WorldEntry> world;
        QStringList expected;
    };
    // 大戰 and 和談 take their years from these entries, and the era words are not compared.
    const QList<WorldEntry> timeline = {
        entry("timeline", "大戰", {{utf8("time"), utf8("王曆 10 年")}}),
        entry("timeline", "和談", {{utf8("time"), utf8("紀元 5 年")}}),
        entry("timeline", "密約", {{utf8("time"), utf8("王曆 1 年")}}),  // named by no chapter
        entry("timeline", "傳說", {{utf8("time"), utf8("很久以前")}}),   // no time value
    };
    const Case cases[] = {
        {"days", {{"一", "第 3 天清晨。"}, {"二", "第 5 天。"}, {"三", "第 4 天。"}}, {},
         list({"warning 三｜本章時間「第 4 天」早於前面章節的「第 5 天」。 @c3"})},
        {"kinds are compared only among themselves",
         {{"一", "2024年5月1日"}, {"二", "第 2 天"}, {"三", "2023年1月1日"}, {"四", "第 1 天"}}, {},
         list({"warning 三｜本章時間「2023-01-01」早於前面章節的「2024-05-01」。 @c3",
               "warning 四｜本章時間「第 1 天」早於前面章節的「第 2 天」。 @c4"})},
        {"title and summary come before the content; only the content's first 2000 characters count",
         {{"第 9 天", "第 1 天"}, {"二", "", "第 8 天"}, {"三", "無事"}}, {},
         list({"warning 二｜本章時間「第 8 天」早於前面章節的「第 9 天」。 @c2"})},
        {"an equal value is no reversal and a smaller one does not become the reference",
         {{"一", "第 5 天"}, {"二", "第 5 天"}, {"三", "第 3 天"}, {"四", "第 4 天"}}, {},
         list({"warning 三｜本章時間「第 3 天」早於前面章節的「第 5 天」。 @c3",
               "warning 四｜本章時間「第 4 天」早於前面章節的「第 5 天」。 @c4"})},
        {"timeline entries at the first chapter naming them; the two lists apart",
         {{"一", "紀元 20 年，大戰爆發。"}, {"二", "第 1 天", "和談之後。大戰的餘波。"}}, timeline,
         list({"warning 二｜本章時間「5 年」早於前面章節的「10 年」。 @c2"})},
        {"a name across a sentence end, and a summary before a later content",
         {{"一", "大戰！和談開始。", "停戰"}, {"二", "停戰"}},
         {entry("timeline", "停戰", {{utf8("time"), utf8("王曆 3 年")}}), entry("timeline", "大戰！和談", {{utf8("time"), utf8("王曆 2 年")}})},
         list({"warning 一｜本章時間「2 年」早於前面章節的「3 年」。 @c1"})},
        {"text beyond the first 2000 characters is not read",
         {{"一", "第 5 天"}, {"二", nullptr}}, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<ChapterText> chapters = c.chapters;
        // 2000 filler characters come before 第 1 天, so this day lies past the part of the content
        // that is read.
        QString late = QString(2000, u'字') + utf8("第 1 天");
        const QByteArray late_bytes = late.toUtf8();
        // Null contents are replaced only here. late_bytes keeps the buffer alive until novel()
        // has copied it.
        for (ChapterText& chapter : chapters)
            if (!chapter.content) chapter.content = late_bytes.constData();
        Book book{.document = novel(chapters), .world = c.world};
        EXPECT_EQ(issues_in(book.analyze(), "一致性：時間順序"), c.expected) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// The whole analysis

QStringList categories_of(const QList<NovelIssue>& issues) {
    QStringList out;
    for (const NovelIssue& issue : issues) out.append(issue.category());
    return out;
}

TEST(NovelConsistencyEngine, IssuesAndChecksComeInTheOrderOfTheChecks) {
    Book book{.document = novel({
                  {"第一章", "第 5 天。林月 17 歲。星辰死亡。林月在古廟。林月在小村。星辰施展月華斬。林月把寶劍交給星辰。青雲拔劍。"},
                  {"第二章", "第 3 天。星辰拔劍。"},
              })};
    book.characters = {person("林月", "16"), person("星辰"),
                       Character({.name = utf8("青雲"), .status = utf8("死亡"), .character_id = utf8("id-青雲")})};
    book.world = {entry("skill", "月華斬", {{utf8("users"), utf8("林月")}}), entry("item", "寶劍", {{utf8("owner"), utf8("林月")}}),
                  entry("location", "古廟"), entry("location", "小村")};
    ForeshadowItem jade = foreshadow("玉珮", "planted", "第九章", "");
    jade.importance = 5;
    book.design.foreshadows = {jade};
    book.design.beats = {PlotBeat({.title = utf8("初遇"), .beat_id = utf8("b1")})};
    const ConsistencyResult result = book.analyze();

    // The engine's own checks, the trackers' issues unchanged, the time order, then the ledger.
    const QList<NovelIssue> foreshadow_issues = ForeshadowTrackerEngine().analyze(book.document, book.design).issues;
    const QList<NovelIssue> outline_issues = OutlineTrackerEngine().analyze(book.document, book.design).issues;
    ASSERT_FALSE(foreshadow_issues.isEmpty());
    ASSERT_FALSE(outline_issues.isEmpty());
    const qsizetype trackers = foreshadow_issues.size() + outline_issues.size();
    // Six issues from the engine's own checks, then every tracker issue, then one time-order issue
    // and one character-state issue.
    ASSERT_EQ(result.issues.size(), 6 + trackers + 2);
    EXPECT_EQ(categories_of(result.issues.mid(0, 6)),
              list({"一致性：人物年齡", "一致性：死亡狀態", "一致性：技能使用者", "一致性：物品持有", "一致性：人物位置", "一致性：伏筆"}));
    EXPECT_EQ(result.issues.mid(6, trackers), foreshadow_issues + outline_issues);
    EXPECT_EQ(categories_of(result.issues.mid(6 + trackers)), list({"一致性：時間順序", "一致性：人物狀態"}));

    const QStringList checks = list({"一致性：人物年齡與資料", "一致性：死亡、復活與再次出場", "一致性：能力、技能使用者與條件",
                                     "一致性：物品與裝備持有狀態", "一致性：人物位置、地圖距離與移動時間", "一致性：伏筆埋設、遞進與回收",
                                     "一致性：伏筆生命週期、提示間隔與回收順序", "一致性：大綱落地、章節目標與節點順序",
                                     "一致性：章節與事件時間順序", "一致性：人物狀態時間軸與傷勢過渡"});
    EXPECT_EQ(result.checks, checks);

    // An empty book runs every check and finds nothing.
    const ConsistencyResult empty = NovelConsistencyEngine().analyze(NovelDocument(), {}, {}, {}, StoryDesignDocument(), {});
    EXPECT_TRUE(empty.issues.isEmpty());
    EXPECT_EQ(empty.checks, checks);
}

TEST(NovelConsistencyEngine, EnginesRunAtOnceInThreadsGiveTheSameResult) {
    Book book{.document = novel({{"一", "第 5 天。林月 17 歲。星辰死亡。林月在古廟。林月在小村。"},
                                 {"二", "第 3 天。星辰拔劍。林月施展月華斬。"}}),
              .world = {entry("skill", "月華斬", {{utf8("users"), utf8("星辰")}}), entry("location", "古廟"), entry("location", "小村")}};
    const ConsistencyResult expected = book.analyze();
    ASSERT_GE(expected.issues.size(), 5);
    std::vector<ConsistencyResult> results(4);
    // Four threads call analyze on the same Book at once. Each result must match the one computed
    // on a single thread.
    testenv::run_in_threads(4, [&](int i) { results[std::size_t(i)] = book.analyze(); });
    for (const ConsistencyResult& result : results) {
        EXPECT_EQ(result.issues, expected.issues);
        EXPECT_EQ(result.checks, expected.checks);
    }
}

// ---------------------------------------------------------------------------------------------
// The state ledger's findings

TEST(NovelConsistencyEngine, LedgerIssuesAreDroppedOnlyWhenTheirKeyIsPresent) {
    const auto issue = [](const char* severity, const char* category, const char* location, const char* message,
                          const char* chapter, const char* suggestion = "建議", const char* target = "") {
        // target_type is "character" only when a target is given.
        return NovelIssue({.severity = utf8(severity), .category = utf8(category), .location = utf8(location),
                           .message = utf8(message), .suggestion = utf8(suggestion), .chapter_id = utf8(chapter),
                           .target_type = target[0] ? utf8("character") : QString(), .target_id = utf8(target)});
    };
    // The issue already in the result. A ledger issue is dropped only when it matches severity,
    // category, location, message and chapter id, while suggestion and target are ignored.
    const NovelIssue present = issue("warning", "一致性：人物狀態", "第一章", "林月 出現。", "c1", "建議", "a");
    struct Case {
        const char* name;
        NovelIssue ledger_issue;
        bool kept;
    };
    const Case cases[] = {
        {"same key, other suggestion and target", issue("warning", "一致性：人物狀態", "第一章", "林月 出現。", "c1", "另一個", "b"), false},
        {"other severity", issue("info", "一致性：人物狀態", "第一章", "林月 出現。", "c1"), true},
        {"other category", issue("warning", "一致性：傷勢狀態", "第一章", "林月 出現。", "c1"), true},
        {"other location", issue("warning", "一致性：人物狀態", "第二章", "林月 出現。", "c1"), true},
        {"other message", issue("warning", "一致性：人物狀態", "第一章", "星辰 出現。", "c1"), true},
        {"other chapter id", issue("warning", "一致性：人物狀態", "第一章", "林月 出現。", "c2"), true},
    };
    for (const Case& c : cases) {
        ConsistencyResult result{.issues = {present}};
        // Each ledger issue is appended twice. Even a kept one appears only once, because its
        // second copy meets the first copy's key.
        NovelConsistencyEngine::append_ledger_issues(result, {c.ledger_issue, c.ledger_issue});
        // The second copy always repeats the first one's key.
        const QList<NovelIssue> expected = c.kept ? QList<NovelIssue>{present, c.ledger_issue} : QList<NovelIssue>{present};
        EXPECT_EQ(result.issues, expected) << c.name;
    }
}

TEST(NovelConsistencyEngine, LedgerReadsTheApprovedEventsOfTheBookFolder) {
    QTemporaryDir folder;
    // The data folder is made first, so that the store file can be written beneath the book
    // folder.
    QDir(folder.path()).mkpath(QStringLiteral("data"));
    const QString store_path = BookPaths(folder.path()).story_events();
    Book book{.document = novel({{"一", "林月拔劍。"}})};
    book.characters = {Character({.name = utf8("林月"), .status = utf8("死亡"), .character_id = utf8("lin")})};
    // 林月's profile status is 死亡, so by the text rules alone, drawing a sword in chapter 1 raises
    // this warning.
    const QString dead_warning = utf8("warning 一｜林月 的人物資料標示為死亡，正文卻主動出現，且未偵測到復活或假死說明。 @c1 [character:lin]");

    // Without a folder, and with an unreadable store: no approved events, the text rules apply.
    testenv::write_file(store_path, QByteArray("{not json"));
    // With the default root and with the folder holding the unreadable store alike, the result is
    // the text-rule warning and the last check line.
    for (const QString& root : {QString(), folder.path()}) {
        const ConsistencyResult result = book.analyze(root);
        EXPECT_EQ(issues_in(result, "一致性：人物狀態"), QStringList{dead_warning}) << root.toStdString();
        EXPECT_EQ(result.checks.last(), utf8("一致性：人物狀態時間軸與傷勢過渡")) << root.toStdString();
    }
    // Analysis leaves the unreadable store as it was.
    EXPECT_EQ(testenv::read_file(store_path), QByteArray("{not json"));

    // An approved life event at that sentence takes precedence over the text.
    StoryEvent::Fields revived;
    // The event sits at chapter c1, sequence 1, the chapter's only sentence, and marks 林月 as
    // alive.
    revived.chapter_id = utf8("c1");
    revived.chapter_title = utf8("一");
    revived.sequence = 1;
    revived.event_type = utf8("life");
    revived.actor_name = utf8("林月");
    revived.content = utf8("存活");
    StoryEventRepository(store_path).save_all({StoryEvent(revived)});
    // With the approved event read from the folder, the death warning goes away.
    const ConsistencyResult result = book.analyze(folder.path());
    EXPECT_EQ(issues_in(result, "一致性：人物狀態"), QStringList{});
    // The extra check line follows the state check only when approved events were read.
    EXPECT_EQ(result.checks.mid(result.checks.size() - 2),
              list({"一致性：人物狀態時間軸與傷勢過渡", "結構化事件中心：已核准事件優先"}));
}

// ---------------------------------------------------------------------------------------------
// Bad input

TEST(NovelConsistencyEngine, BadTextInputGivesStatedResults) {
    // A million 走 follow the age, and the line has no end mark after them.
    const QString long_line = utf8("林月 17 歲，") + QString(1'000'000, u'走');
    const QByteArray long_line_bytes = long_line.toUtf8();
    // Forty digits. fewer_days has the first 39 of them, so it is the smaller day, and
    // forty_chapter is every case's planting chapter.
    const QByteArray forty = QByteArray("1234567890").repeated(4);
    const QByteArray forty_days = "第" + forty + "天\n";
    const QByteArray fewer_days = "第" + forty.left(39) + "天\n";
    const QByteArray forty_chapter = "第" + forty + "章";
    struct Case {
        const char* name;
        std::vector<ChapterText> chapters;
        const char* category;
        QStringList expected;
    };
    const Case cases[] = {
        {"a 1 MB line without an end mark is one sentence", {{"一", long_line_bytes.constData()}}, "一致性：人物年齡",
         list({"warning 一｜林月 的人物資料為 16 歲，正文卻寫成 17 歲。 @c1"})},
        {"CRLF line ends", {{"一", "林月在古廟。\r\n林月在小村。\r\n"}}, "一致性：人物位置",
         list({"warning 一｜林月 從「古廟」出現在「小村」，但未找到移動或時間經過描述。 @c1"})},
        {"full-width and other digits in ages", {{"一", "林月１７歲。"}, {"二", "林月 ١٨ 歲。"}}, "一致性：人物年齡",
         list({"warning 一｜林月 的人物資料為 16 歲，正文卻寫成 17 歲。 @c1",
               "warning 二｜林月 的人物資料為 16 歲，正文卻寫成 18 歲。 @c2"})},
        {"forty-digit days compare exactly", {{"一", forty_days.constData()}, {"二", fewer_days.constData()}},
         "一致性：時間順序",
         {utf8("warning 二｜本章時間「第 ") + QString::fromLatin1(forty.left(39)) + utf8(" 天」早於前面章節的「第 ") +
          QString::fromLatin1(forty) + utf8(" 天」。 @c2")}},
        {"invalid dates give no time", {{"一", "2024年1月1日"}, {"二", "2023年2月30日"}, {"三", "0000年1月1日"}},
         "一致性：時間順序", {}},
        {"four-digit ages are no ages", {{"一", "林月 1000 歲。星辰 1200歲。星辰 20 歲。"}}, "一致性：人物年齡", {}},
        {"a forty-digit chapter number names no chapter", {{"一", "井邊"}}, "一致性：伏筆",
         list({"warning 古劍｜伏筆標示為已埋設，但找不到有效的埋設章節。 @ [foreshadow:f-古劍]"})},
    };
    for (const Case& c : cases) {
        // Each case shares the two locations and the 古劍 item whose planting chapter has a
        // forty-digit number; only the category named by the case is compared.
        Book book{.document = novel(c.chapters), .world = {entry("location", "古廟"), entry("location", "小村")}};
        book.design.foreshadows = {foreshadow("古劍", "planted", forty_chapter.constData(), "")};
        EXPECT_EQ(issues_in(book.analyze(), c.category), c.expected) << c.name;
    }
}

}  // namespace

}  // namespace novel_consistency_engine_test
