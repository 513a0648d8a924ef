/*
 * Checks SharedRecognitionTemplateLibrary against book folders built on disk. It covers which
 * genre rows a genre text selects, how built-in, canon and custom rows score a token in a
 * sentence, how custom rows replace fixed ones, what the AI context block holds and how it is cut,
 * how unreadable stores are reported, and that the indexed resolve agrees with resolve_by_scan.
 * Each test first writes the story design, canon and template store files through BookPaths, and
 * only then constructs the library whose accessors it inspects.
 */
#include "app/books/book_paths.h"
#include "app/common/text.h"
#include "app/recognition_templates/shared_recognition_template_library.h"
#include "tests/common/qstring_printer.h"
#include "tests/recognition_templates/template_files.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Keeps the rows' order, so one EXPECT_EQ on the returned list checks both which templates exist
// and where they sit.
QStringList ids_of(const QList<RecognitionTemplate>& rows) {
    QStringList ids;
    for (const RecognitionTemplate& row : rows) ids << row.template_id();
    return ids;
}

// Fixed rule text that ai_context places after the genre line. Tests build whole expected blocks
// by concatenating these constants, so any wording change in the library must be mirrored here.
const QString RULE_LINES =
    "判讀順序：本書正典名稱／別名 > 已核准自訂範本 > 類型範本 > 通用範本。\n"
    "地區、城市、建築皆屬地點，但必須保留子類型與包含關係，不可混為同一層級。\n"
    "怪物是野生、敵對或生態中的生物；只有原文明確出現主人、飼養、收服、契約、召喚或戰寵身分時，才判為寵物／戰寵。\n"
    "未出現在正典中的新人物、能力、物品、地點或規則只能列為候選，必須由作者確認後才能寫入正典。\n";

// One hint line per built-in row, in the order of templates(). It has no trailing newline, so
// genre hint lines appended after it start with one.
const QString BUILTIN_HINTS =
    "- 人物/人物：常見尾詞 依上下文\n"
    "- 地點/地區：常見尾詞 國、州、省、市、區、郡、域、界\n"
    "- 地點/城市：常見尾詞 城、城市、鎮、村、聚落、要塞\n"
    "- 地點/具體地點：常見尾詞 街、路、巷、店、院、所、塔、宮\n"
    "- 物品/object：常見尾詞 刀、劍、槍、弓、杖、戒指、項鍊、鑰匙\n"
    "- 裝備/裝備：常見尾詞 甲、衣、袍、靴、冠、盔、面具、護腕\n"
    "- 技能／能力/能力：常見尾詞 術、訣、法、式、招、技能、能力、天賦\n"
    "- 勢力/組織：常見尾詞 會、盟、派、宗、門、團、軍、隊\n"
    "- 怪物/怪物：常見尾詞 獸、魔、妖、鬼、怪、龍、靈\n"
    "- 寵物／戰寵/寵物／戰寵：常見尾詞 寵物、戰寵、靈寵、獸寵、契約獸、召喚獸、坐騎\n"
    "- 種族/species：常見尾詞 族、種、裔";

class LibraryTest : public ::testing::Test {
protected:
    // Must stay declared before paths: members initialize in declaration order, and paths is built
    // from book.path().
    TempFolder book;
    BookPaths paths{book.path()};

    // The genre text is pasted into the JSON unescaped, so it must not contain quotes or
    // backslashes.
    void write_genre(const QByteArray& genre) const {
        testenv::write_file(paths.story_design(), "{\"blueprint\": {\"genre\": \"" + genre + "\"}}");
    }
    // rows is a comma-separated sequence of row objects, placed inside the templates array of a
    // format_version 1 file.
    void write_custom(const QByteArray& rows) const {
        testenv::write_file(paths.recognition_templates(), "{\"format_version\": 1, \"templates\": [" + rows + "]}");
    }
    // A character with an alias and a title, a map city and a world item.
    void write_canon() const {
        // The title in custom_fields repeats one alias, so the canon test can check that repeats
        // are dropped when aliases and titles merge.
        testenv::write_file(paths.characters(), R"([{"character_id": "c1", "name": "林凡", "alias": "小凡、劍聖",
            "custom_fields": {"稱號": "劍聖、北境之王"}}])");
        // The map kind becomes the book row's subtype: city for the first entry and faction for
        // the second.
        testenv::write_file(paths.map(), R"({"entries": [{"entry_id": "m1", "kind": "city", "name": "青石鎮"},
            {"entry_id": "m2", "kind": "faction", "name": "天劍宗"}]})");
        // Both world categories end up as item rows; the equipment entry checks that mapping.
        testenv::write_file(paths.world(), R"({"entries": [{"entry_id": "w1", "category": "item", "name": "青雲劍"},
            {"entry_id": "w2", "category": "equipment", "name": "寒鐵甲"}]})");
    }
};

// One expected outcome of resolve. When template_id is empty, only the absence of a match is
// checked and the later fields are ignored, which lets miss cases stop after it.
struct MatchCase {
    const char* name;
    const char* token;
    const char* sentence;
    QStringList allowed;
    const char* template_id;  // empty: no match
    int score = 0;
    const char* label = "";
    QStringList reasons = {};
    bool ambiguous = false;
};

// Runs each case through resolve and compares every field. The category and subtype of a match
// must equal those of its template.
void expect_matches(const SharedRecognitionTemplateLibrary& library, const std::vector<MatchCase>& cases) {
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TemplateMatch> match =
            library.resolve(QString::fromUtf8(c.token), QString::fromUtf8(c.sentence), c.allowed);
        // Dereferences the C string to test for an empty id.
        if (!*c.template_id) {
            // gtest streams the message only when the expectation fails, which is exactly when
            // match holds a value, so the dereference never touches an empty optional.
            EXPECT_FALSE(match.has_value()) << match->recognition_template.template_id().toStdString();
            continue;
        }
        // An ASSERT here returns from expect_matches, so a missed match leaves the later cases in
        // the same list unchecked.
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->recognition_template.template_id(), QString::fromUtf8(c.template_id));
        EXPECT_EQ(match->category, match->recognition_template.category());
        EXPECT_EQ(match->subtype, match->recognition_template.subtype());
        // Score, label and reasons must match exactly, with reasons in their order.
        EXPECT_EQ(match->score, c.score);
        EXPECT_EQ(match->label, QString::fromUtf8(c.label));
        EXPECT_EQ(match->reasons, c.reasons);
        EXPECT_EQ(match->ambiguous, c.ambiguous);
    }
}

}  // namespace

// A genre group is chosen when the trimmed text equals one of its aliases or contains one of its
// keys. Groups come out in the library's fixed order, not in the order they appear in the text, as
// the horror case shows. An alias inside longer text selects nothing.
TEST(GenreTemplatesTest, SelectsByWholeAliasOrContainedKey) {
    const std::pair<QString, QStringList> cases[] = {
        {"仙俠", {"genre_xianxia_faction", "genre_xianxia_skill", "genre_xianxia_item"}},
        {" 修仙 ", {"genre_xianxia_faction", "genre_xianxia_skill", "genre_xianxia_item"}},
        {"網遊", {"genre_game_location", "genre_game_faction"}},
        {"修仙玄幻", {"genre_xianxia_faction", "genre_xianxia_skill", "genre_xianxia_item", "genre_fantasy_skill"}},
        {"恐怖遊戲與靈異", {"genre_supernatural_monster", "genre_supernatural_place", "genre_horror_monster",
                            "genre_game_location", "genre_game_faction"}},
        {"都市修真", {}},  // an alias counts only as the whole text
        {"", {}},
    };
    for (const auto& [genre, ids] : cases) EXPECT_EQ(ids_of(genre_templates(genre)), ids) << genre.toStdString();
    // rows[1] is genre_xianxia_skill; its genre field holds the text that was requested.
    const QList<RecognitionTemplate> rows = genre_templates("修仙");
    EXPECT_EQ(rows[1].layer(), "genre");
    EXPECT_EQ(rows[1].genre(), "修仙");
    EXPECT_EQ(rows[1].source(), "Solvane 內建識別範本 V0.1");
    EXPECT_EQ(rows[1].action_terms(), QStringList({"修煉", "運轉", "領悟", "突破"}));
}

TEST_F(LibraryTest, AnEmptyBookHasTheBuiltInRowsAndTheirBlock) {
    // With no store files at all, the library still has the 11 built-in rows and reports no read
    // errors, so missing files are not treated as errors.
    const SharedRecognitionTemplateLibrary library(book.path());
    EXPECT_EQ(library.genre(), "");
    EXPECT_EQ(library.templates().size(), 11);
    EXPECT_TRUE(library.named_templates().isEmpty());
    EXPECT_TRUE(library.read_errors().isEmpty());
    // Index 9 is the pet row, matching the tenth hint line.
    const RecognitionTemplate& pet = library.templates()[9];
    EXPECT_EQ(pet.template_id(), "builtin_pet");
    EXPECT_EQ(pet.layer(), "builtin");
    EXPECT_EQ(pet.priority(), 78);
    EXPECT_EQ(pet.context_terms(), QStringList({"主人", "契約者", "夥伴", "跟隨", "忠誠"}));
    EXPECT_EQ(library.templates()[0].blocked_terms(), QStringList({"自己", "對方", "眾人", "有人", "沒人"}));

    // With no canon the block has no known-entity section, and a sentence naming nothing in the
    // canon leaves it unchanged.
    const QString block = "【系統與 AI 共用識別範本】\n本書類型：未設定（使用通用範本）\n" + RULE_LINES +
                          "啟用的判斷提示：\n" + BUILTIN_HINTS;
    EXPECT_EQ(library.ai_context(), block);
    EXPECT_EQ(library.ai_context("林凡走進青石鎮"), block);
    // The optional second argument caps the length with the same cut as text::left. A cap of 0
    // yields an empty string, and the default cap is larger than this block.
    EXPECT_EQ(library.ai_context("", 30), text::left(block, 30));
    EXPECT_EQ(library.ai_context("", 0), "");

    // layers counts active rows per layer; here every row is built-in.
    const TemplateLibrarySummary summary = library.summary();
    EXPECT_EQ(summary.active, 11);
    EXPECT_EQ(summary.pending, 0);
    EXPECT_EQ(summary.layers, (QList<QPair<QString, int>>{{"builtin", 11}}));
}

// With the built-in rows, a suffix plus an action word scores 57 with label 中, a suffix plus a
// context word scores 52 and an action plus a context word scores 45, both 低. A suffix alone, a
// blocked word, a blank token or a disallowed category gives no match, and an empty allowed list
// allows every category.
TEST_F(LibraryTest, BuiltInScoringFollowsTheEvidence) {
    const SharedRecognitionTemplateLibrary library(book.path());
    expect_matches(library, {
        {"suffix and context word", "青石鎮", "眾人抵達青石鎮。", {"location"}, "builtin_city", 52, "低",
         {"名稱尾詞「鎮」符合地點範本", "上下文詞「抵達」相符"}},
        {"a suffix alone fails", "天機城", "林凡走進天機城。", {"location"}, ""},
        {"suffix and action word", "玄鐵劍", "他撿起玄鐵劍。", {}, "builtin_item", 57, "中",
         {"名稱尾詞「劍」符合物品範本", "上下文動作「撿起」相符"}},
        {"action and context word", "林凡", "少年林凡回答。", {"character"}, "builtin_character", 45, "低",
         {"上下文動作「回答」相符", "上下文詞「少年」相符"}},
        {"a blocked word in the token", "對方", "少年對方回答。", {"character"}, ""},
        {"the first suffix in list order", "雲城市", "居民抵達雲城市", {}, "builtin_city", 52, "低",
         {"名稱尾詞「城市」符合地點範本", "上下文詞「抵達」相符"}},
        {"categories outside the allowed ones", "玄鐵劍", "他撿起玄鐵劍。", {"location", "skill"}, ""},
        {"suffixes are not case-folded", "Dragon龍", "遭遇Dragon龍", {}, "builtin_monster", 57, "中",
         {"名稱尾詞「龍」符合怪物範本", "上下文動作「遭遇」相符"}},
        {"an empty token", "  ", "他撿起玄鐵劍。", {}, ""},
    });
}

// Canon records become named book rows in the order characters, world, map, each at priority 100
// with its source file name. Exact canon names score 96 and aliases 90, both labelled 高, and need
// no context words, while the allowed categories still filter them out.
TEST_F(LibraryTest, CanonRecordsBecomeBookTemplatesThatWin) {
    write_canon();
    const SharedRecognitionTemplateLibrary library(book.path());
    const QList<RecognitionTemplate> named = library.named_templates();
    EXPECT_EQ(ids_of(named), QStringList({"book:character:c1", "book:world:w1", "book:world:w2", "book:map:m1", "book:map:m2"}));
    const RecognitionTemplate& lin = named[0];
    EXPECT_EQ(lin.subtype(), "person");
    EXPECT_EQ(lin.aliases(), QStringList({"小凡", "劍聖", "北境之王"}));  // aliases, then titles, repeats dropped
    EXPECT_EQ(lin.layer(), "book");
    EXPECT_EQ(lin.priority(), 100);
    EXPECT_EQ(lin.source(), "characters.json");
    EXPECT_EQ(named[1].subtype(), "object");
    EXPECT_EQ(named[2].category(), "item");  // equipment entries are items of the canon
    EXPECT_EQ(named[3].category(), "location");
    EXPECT_EQ(named[3].subtype(), "city");      // the map kind
    EXPECT_EQ(named[4].subtype(), "faction");
    EXPECT_EQ(named[4].source(), "map.json");

    // 青雲劍 with 撿起 would also fit the built-in item row by suffix and action word, but the canon
    // row's 96 wins.
    expect_matches(library, {
        {"a canon place", "青石鎮", "眾人抵達青石鎮。", {"location"}, "book:map:m1", 96, "高", {"符合正典名稱"}},
        {"a canon alias", "北境之王", "", {}, "book:character:c1", 90, "高", {"符合別名「北境之王」"}},
        {"a canon name beats the item row", "青雲劍", "他撿起青雲劍", {}, "book:world:w1", 96, "高",
         {"符合正典名稱"}},
        {"restricted away from the canon", "青石鎮", "眾人抵達青石鎮。", {"character"}, ""},
    });
}

TEST_F(LibraryTest, TiesBetweenCategoriesAreAmbiguousAndWithinOneCategoryGoByPriorityThenId) {
    // Within one category the higher priority wins, and equal priorities fall to the lower id.
    // Pending z_spell is passed over even though its priority 71 is higher. g1 is a named
    // genre-layer row and earns its genre reason although the book's genre is unset.
    write_custom(R"(
        {"category": "monster", "suffixes": ["影"], "action_terms": ["潛伏"], "priority": 60, "template_id": "shade_monster"},
        {"category": "pet", "suffixes": ["影"], "action_terms": ["潛伏"], "priority": 90, "template_id": "shade_pet"},
        {"category": "skill", "suffixes": ["咒"], "action_terms": ["念出"], "priority": 70, "template_id": "b_spell"},
        {"category": "skill", "suffixes": ["咒"], "action_terms": ["念出"], "priority": 70, "template_id": "a_spell"},
        {"category": "skill", "suffixes": ["咒"], "action_terms": ["念出"], "priority": 71, "template_id": "z_spell", "status": "pending"},
        {"category": "item", "name": "紫霄劍", "aliases": "紫霄、Zixiao", "layer": "genre", "genre": "修仙", "template_id": "g1"})");
    const SharedRecognitionTemplateLibrary library(book.path());
    // An alias of g1 scores 94, against 90 for a canon alias, the difference coming with the genre
    // reason. Its full name with an action word reaches the cap of 100.
    expect_matches(library, {
        {"two categories at the best score", "暗影", "暗影潛伏在門後", {}, "shade_pet", 54, "低",
         {"名稱尾詞「影」符合寵物／戰寵範本", "上下文動作「潛伏」相符"}, true},
        {"one of them allowed", "暗影", "暗影潛伏在門後", {"monster"}, "shade_monster", 57, "中",
         {"名稱尾詞「影」符合怪物範本", "上下文動作「潛伏」相符"}},
        {"same category and priority: the lower id", "定身咒", "他念出定身咒", {}, "a_spell", 57, "中",
         {"名稱尾詞「咒」符合技能／能力範本", "上下文動作「念出」相符"}},
        {"a named genre row adds its genre bonus", "紫霄", "", {}, "g1", 94, "高",
         {"符合別名「紫霄」", "符合「修仙」類型範本"}},
        {"aliases are compared case-folded", "ZIXIAO", "", {}, "g1", 94, "高",
         {"符合別名「Zixiao」", "符合「修仙」類型範本"}},
        {"the score is capped at 100", "紫霄劍", "他撿起紫霄劍", {}, "g1", 100, "高",
         {"符合已核准名稱", "符合「修仙」類型範本"}},
    });
    // The second-best of another category at a lower score does not make a result ambiguous.
    EXPECT_FALSE(library.resolve("定身咒", "他念出定身咒並潛伏")->ambiguous);
}

// Custom rows whose ids equal fixed rows replace them in place, and new ids are appended: 11
// built-in plus 2 網遊 genre rows plus p1 make 14. Rejected builtin_city and pending p1 stay in
// templates() but leave active_templates(), the layer counts, named_templates and the hints, which
// gives 12 active rows and makes the city match fail.
TEST_F(LibraryTest, CustomRowsReplaceFixedOnesInTheirPlace) {
    write_genre("網遊");
    write_custom(R"(
        {"category": "location", "subtype": "city", "layer": "builtin", "status": "rejected", "template_id": "builtin_city"},
        {"category": "faction", "subtype": "guild", "suffixes": "公會、團", "layer": "genre", "template_id": "genre_game_faction", "priority": 99},
        {"category": "pet", "name": "小白", "status": "pending", "template_id": "p1"})");
    const SharedRecognitionTemplateLibrary library(book.path());
    const QStringList ids = ids_of(library.templates());
    EXPECT_EQ(ids.size(), 14);
    EXPECT_EQ(ids[2], "builtin_city");
    EXPECT_EQ(library.templates()[2].status(), "rejected");
    EXPECT_EQ(ids[12], "genre_game_faction");
    EXPECT_EQ(library.templates()[12].priority(), 99);
    EXPECT_EQ(ids[13], "p1");
    EXPECT_EQ(library.active_templates().size(), 12);
    EXPECT_TRUE(library.named_templates().isEmpty());

    expect_matches(library, {{"the city row is out", "青石鎮", "眾人抵達青石鎮。", {"location"}, ""}});
    const TemplateLibrarySummary summary = library.summary();
    EXPECT_EQ(summary.genre, "網遊");
    EXPECT_EQ(summary.active, 12);
    EXPECT_EQ(summary.pending, 1);
    EXPECT_EQ(summary.layers, (QList<QPair<QString, int>>{{"builtin", 10}, {"genre", 2}}));
    EXPECT_FALSE(library.ai_context().contains("- 地點/城市"));
    // The replaced faction row keeps its place as the last hint but shows its new subtype and
    // suffixes.
    EXPECT_TRUE(library.ai_context().endsWith("\n- 地點/dungeon：常見尾詞 副本、關卡、迷宮\n- 勢力/guild：常見尾詞 公會、團"));
}

TEST_F(LibraryTest, TheBlockListsTheCanonThenTheRequestedNamesThenTheHints) {
    // The entity section lists the canon rows, and lists the named genre row g1 only when the
    // sentence contains its name or an alias. The equipment entry shows with the same label and
    // subtype as the item entry. g1 has no suffixes and adds no hint line, while the 仙俠 genre rows
    // add three after the built-in hints.
    write_canon();
    write_genre("仙俠");
    write_custom(R"({"category": "item", "subtype": "treasure", "name": "紫霄劍", "aliases": "紫霄", "layer": "genre",
                     "priority": 80, "template_id": "g1"})");
    const SharedRecognitionTemplateLibrary library(book.path());
    const QString head = "【系統與 AI 共用識別範本】\n本書類型：仙俠\n" + RULE_LINES + "本書已知實體：\n"
                         "- 林凡＝人物/人物；別名：小凡、劍聖、北境之王\n"
                         "- 天劍宗＝勢力/faction\n"
                         "- 寒鐵甲＝物品/object\n"
                         "- 青雲劍＝物品/object\n"
                         "- 青石鎮＝地點/城市\n";
    const QString tail = "啟用的判斷提示：\n" + BUILTIN_HINTS +
                         "\n- 勢力/sect：常見尾詞 宗、門、仙盟、聖地\n"
                         "- 技能／能力/cultivation：常見尾詞 訣、功、法、術、神通\n"
                         "- 物品/treasure：常見尾詞 丹、符、鼎、法寶、靈器";
    EXPECT_EQ(library.ai_context(), head + tail);
    EXPECT_EQ(library.ai_context("紫霄出鞘"), head + "- 紫霄劍＝物品/treasure；別名：紫霄\n" + tail);
}

TEST_F(LibraryTest, TheBlockKeepsFortyEntitiesAndNeverExceedsItsLimit) {
    // Sixty characters with 51-character aliases ending in an emoji overflow the block. Only 40
    // entities, 角色100 to 角色139, are listed, and the default call cuts the full text at 2400.
    QByteArray characters = "[";
    for (int i = 0; i < 60; ++i)
        characters += (i ? "," : "") + QByteArray("{\"character_id\": \"c") + QByteArray::number(i) +
                      "\", \"name\": \"角色" + QByteArray::number(100 + i) + "\", \"alias\": \"" + QByteArray("甲乙丙丁戊己庚辛壬癸").repeated(5) + "😀\"}";
    testenv::write_file(paths.characters(), characters + "]");
    const SharedRecognitionTemplateLibrary library(book.path());
    const QString whole = library.ai_context("", 100000);
    EXPECT_TRUE(whole.contains("- 角色139＝"));
    EXPECT_FALSE(whole.contains("- 角色140＝"));
    EXPECT_GT(text::length(whole), 2400);
    const QString block = library.ai_context();
    EXPECT_EQ(text::length(block), 2400);
    EXPECT_EQ(block, text::left(whole, 2400));
    // emoji is the text::length of everything before the first emoji. Requiring each cut to
    // measure exactly its limit means the surrogate pair counts as one unit and is never split.
    const int emoji = static_cast<int>(text::length(whole.left(whole.indexOf("😀"))));
    for (const int limit : {1, emoji, emoji + 1, emoji + 2}) {  // cuts before, after and past a surrogate pair
        const QString cut = library.ai_context("", limit);
        EXPECT_EQ(cut, text::left(whole, limit));
        EXPECT_EQ(text::length(cut), limit);
        EXPECT_FALSE(cut.back().isHighSurrogate());
    }
}

TEST_F(LibraryTest, UnreadableStoresLeaveTheirPartOutAndAreReported) {
    write_canon();
    // For each refused template store, the 11 built-in rows and 5 canon rows still load, exactly
    // one error is reported with the expected message, and the file stays byte for byte as
    // written.
    for (const testenv::BadStoreFile& file : template_files::refused()) {
        SCOPED_TRACE(file.name);
        testenv::write_file(paths.recognition_templates(), file.content);
        const SharedRecognitionTemplateLibrary library(book.path());
        EXPECT_EQ(library.templates().size(), 16);  // built-in and book rows only
        ASSERT_EQ(library.read_errors().size(), 1);
        testenv::expect_store_message(library.read_errors()[0], file.message, file.followed_by_cause);
        EXPECT_EQ(testenv::read_file(paths.recognition_templates()), file.content);
    }

    // Here the store is valid, the story design is a list and the characters file is an object.
    // The genre falls back to empty, character rows are dropped, the custom named rows t0 and t1
    // come before the book rows, and each bad file adds its own error in this order.
    testenv::write_file(paths.recognition_templates(), template_files::file_of(2));
    testenv::write_file(paths.story_design(), "[]");
    testenv::write_file(paths.characters(), "{}");
    const SharedRecognitionTemplateLibrary library(book.path());
    EXPECT_EQ(library.genre(), "");
    EXPECT_EQ(ids_of(library.named_templates()),
              QStringList({"t0", "t1", "book:world:w1", "book:world:w2", "book:map:m1", "book:map:m2"}));
    ASSERT_EQ(library.read_errors().size(), 2);
    EXPECT_TRUE(library.read_errors()[0].startsWith("無法讀取故事設計資料：")) << library.read_errors()[0].toStdString();
    EXPECT_EQ(library.read_errors()[1], "人物資料必須是 JSON 清單");

    // A map file of 5,000,001 bytes is refused for its size; the map rows vanish while the world
    // rows stay.
    testenv::write_file(paths.map(), QByteArray(5'000'001, ' '));
    const SharedRecognitionTemplateLibrary without_map(book.path());
    EXPECT_EQ(ids_of(without_map.named_templates()), QStringList({"t0", "t1", "book:world:w1", "book:world:w2"}));
    EXPECT_EQ(without_map.read_errors().count("地圖資料超過安全大小限制。"), 1);  // reported once
}

// The indexed lookup of resolve must give what scoring every template gives.
TEST_F(LibraryTest, IndexedResolveAgreesWithScoringEveryTemplate) {
    // Canon rows and a combined genre text put book and genre rows beside the built-in and random
    // custom ones.
    write_canon();
    write_genre("修仙靈異");
    // A fixed seed makes the rows and queries the same on every run, so a failure can be
    // reproduced.
    std::mt19937 random(20261215);
    // Ab and aB differ only in case, which exercises case-folded alias matching against suffixes
    // that are compared as written. The verbs mix action, context and blocked words of the
    // built-in rows.
    const QStringList pieces = {"青", "石", "鎮", "劍", "宗", "門", "影", "魔", "小", "凡", "Ab", "aB", "鬼", "城", "靈"};
    const QStringList verbs = {"撿起", "抵達", "施展", "出現", "加入", "修煉", "潛伏", "說", "封印", "主人", "少年", "對方"};
    const auto pick = [&](const QStringList& from) { return from[random() % from.size()]; };
    const auto word = [&](int parts) {
        QString out;
        for (int i = 0; i < parts; ++i) out += pick(pieces);
        return out;
    };
    const QStringList categories = {"item", "location", "monster", "pet", "skill", "faction"};
    QByteArray rows;
    // 120 rows get ids r0 to r99, so twenty ids appear twice and the read must still succeed.
    // Priorities are 60, 70 or 80, so equal-priority ties are frequent.
    for (int i = 0; i < 120; ++i) {
        ordered_json row = {{"category", to_std(pick(categories))}, {"template_id", 'r' + std::to_string(i % 100)},
                            {"priority", random() % 3 * 10 + 60}};
        if (random() % 2) row["name"] = to_std(word(2));
        if (random() % 2) row["aliases"] = to_std(word(1) + "、" + word(2));
        if (random() % 2) row["suffixes"] = to_std(word(1) + "、" + pick(pieces));
        if (random() % 2) row["action_terms"] = to_std(pick(verbs) + "、" + pick(verbs));
        if (random() % 2) row["context_terms"] = to_std(pick(verbs));
        // About one row in four gets a blocked term, one in five the genre layer and one in seven
        // pending status.
        if (random() % 4 == 0) row["blocked_terms"] = to_std(pick(pieces));
        if (random() % 5 == 0) row["layer"] = "genre";
        if (random() % 7 == 0) row["status"] = "pending";
        rows += (i ? "," : "") + QByteArray::fromStdString(row.dump());
    }
    write_custom(rows);
    const SharedRecognitionTemplateLibrary library(book.path());
    ASSERT_TRUE(library.read_errors().isEmpty()) << library.read_errors().join("\n").toStdString();

    int matched = 0;
    // About a quarter of the 4000 queries use the canon name, and each sentence surrounds the
    // token with verbs so action and context words can fire. About a third restrict the result to
    // two categories, possibly the same one twice.
    for (int i = 0; i < 4000; ++i) {
        const QString token = random() % 4 == 0 ? QStringLiteral("林凡") : word(1 + random() % 3);
        const QString sentence = pick(verbs) + token + pick(verbs) + word(1);
        QStringList allowed;
        if (random() % 3 == 0) allowed = {pick(categories), pick(categories)};
        const auto indexed = library.resolve(token, sentence, allowed);
        // The reference scores every row of templates() directly; the two lookups must agree on
        // presence and on every field of the match.
        const auto scanned = SharedRecognitionTemplateLibrary::resolve_by_scan(library.templates(), token, sentence, allowed);
        ASSERT_EQ(indexed.has_value(), scanned.has_value()) << token.toStdString() << " " << sentence.toStdString();
        if (!indexed) continue;
        ++matched;
        EXPECT_EQ(indexed->recognition_template, scanned->recognition_template) << token.toStdString();
        EXPECT_EQ(indexed->score, scanned->score);
        EXPECT_EQ(indexed->label, scanned->label);
        EXPECT_EQ(indexed->reasons, scanned->reasons);
        EXPECT_EQ(indexed->ambiguous, scanned->ambiguous);
    }
    EXPECT_GT(matched, 400);  // the fixture exercises matches, not only misses
}
