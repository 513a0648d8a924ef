/*
 * Checks StyleReference from the outside: how construction trims and caps texts, lists and craft
 * cards and fills in defaults; which inputs it refuses and with which messages; the fixed key
 * order of to_dict; how leniently from_dict reads stored JSON; and which fields matches searches.
 * The helpers in the anonymous namespace build the inputs these tests share, and `read` puts raw
 * JSON through the same from_dict path that stored records take.
 */
#include "app/common/errors.h"
#include "app/style_library/style_reference.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Fills only the two texts that construction requires, so each case below can change a single
// field and fail for one reason only.
StyleReference::Init valid_init() {
    StyleReference::Init init;
    init.author = QStringLiteral("林遠");
    init.book_title = QStringLiteral("北境");
    return init;
}

// Builds `count` distinct items, for example numbered("類", 3) gives 類0, 類1 and 類2, so a list can
// be made exactly at a cap or one item past it.
QStringList numbered(const QString& stem, int count) {
    QStringList items;
    for (int n = 0; n < count; ++n) items << stem + QString::number(n);
    return items;
}

// Parsing and from_dict happen in one call, so a bad top-level shape and a failed validation both
// surface from `read` as the same kind of exception.
StyleReference read(const QByteArray& json) { return StyleReference::from_dict(parse_json(json)); }

}  // namespace

TEST(StyleReferenceTest, ConstructionCleansTextsListsCardsAndDefaults) {
    StyleReference::Init init = valid_init();
    // The leading ideographic space and the trailing newline are both expected to be trimmed away.
    init.author = QStringLiteral("\u3000 林遠 \n");
    init.genre = QStringLiteral(" 奇幻 ");
    // An unknown source type and an unknown guidance mode are not refused; the expectations below
    // show each falls back to a default value.
    init.source_type = QStringLiteral("friend");
    init.guidance_mode = QStringLiteral("copy_all");
    // The expected result shows the fullwidth comma, the ASCII comma and the ideographic comma all
    // split items, while the semicolon does not; blank items and the second 懸疑 are dropped.
    init.style_categories = StyleReference::split_list_text(QStringLiteral("懸疑，推理、懸疑;冷硬, ,"));
    // The padded " 雨 " trims to the same text as "雨", so only one is kept, and the 90-character
    // tag is expected back shortened to 80.
    init.tags = {QStringLiteral(" 雨 "), QStringLiteral("雨"), QStringLiteral("長").repeated(90)};
    // Expected outcome: "other" is not a known card and is dropped, the blank "style" card is
    // dropped, "hook" is trimmed and the 5000-character "foreshadow" is cut to 3000.
    init.craft_analysis = {{QStringLiteral("other"), QStringLiteral("x")},
                           {QStringLiteral("hook"), QStringLiteral(" 懸念 ")},
                           {QStringLiteral("style"), QStringLiteral("  ")},
                           {QStringLiteral("foreshadow"), QStringLiteral("伏").repeated(5000)}};
    const StyleReference entry(init);
    EXPECT_EQ(entry.author, QStringLiteral("林遠"));
    EXPECT_EQ(entry.genre, QStringLiteral("奇幻"));
    EXPECT_EQ(entry.source_type, QStringLiteral("external_author"));
    EXPECT_EQ(entry.guidance_mode, QStringLiteral("analysis_only"));
    EXPECT_EQ(entry.style_categories, (QStringList{"懸疑", "推理", "懸疑;冷硬"}));
    EXPECT_EQ(entry.tags, (QStringList{"雨", QStringLiteral("長").repeated(80)}));
    // Only the known cards, in table order; the one place where a long text is cut.
    EXPECT_EQ(entry.craft_analysis, (CraftCards{{"foreshadow", QStringLiteral("伏").repeated(3000)}, {"hook", "懸念"}}));
    // With no id or times given, a 32-character id is generated and both timestamps get the same
    // value.
    EXPECT_EQ(entry.reference_id.size(), 32);
    EXPECT_FALSE(entry.created_at.isEmpty());
    EXPECT_EQ(entry.created_at, entry.updated_at);
    EXPECT_EQ(entry.source_type_label(), QStringLiteral("其他作者作品"));
    EXPECT_EQ(entry.guidance_mode_label(), QStringLiteral("只供分析"));
}

// Each case changes one field of a valid input; an empty message means construction must succeed,
// anything else must match the thrown ValueError text exactly.
TEST(StyleReferenceTest, ConstructionRefusesWithTheAuthorsMessages) {
    const QString emoji = QString::fromUcs4(U"😀");
    struct Case {
        const char* name;
        std::function<void(StyleReference::Init&)> change;
        QString message;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"author of blanks", [](auto& i) { i.author = QStringLiteral(" \u3000 "); }, "作者名稱不可空白。"},
        {"blank title", [](auto& i) { i.book_title = ""; }, "書名不可空白。"},
        {"both blank: author first", [](auto& i) { i.author = i.book_title = ""; }, "作者名稱不可空白。"},
        {"article at its limit", [](auto& i) {
             // Both article cases confirm permission so that the length check, not the permission
             // check, decides; 80000 passes and 80001 fails, so the limit is inclusive.
             i.article_text = QStringLiteral("文").repeated(80000);
             i.permission_confirmed = true;
         }, ""},
        {"article one over", [](auto& i) {
             i.article_text = QStringLiteral("文").repeated(80001);
             i.permission_confirmed = true;
         }, "article_text 超過 80000 字限制。"},
        {"limits count code points", [&](auto& i) { i.author = emoji.repeated(200); }, ""},
        {"author over", [](auto& i) { i.author = QStringLiteral("甲").repeated(201); }, "author 超過 200 字限制。"},
        {"first text over its limit wins", [](auto& i) {
             // Both notes and genre are too long here, yet the genre message is expected, so genre
             // is checked before notes.
             i.notes = QStringLiteral("甲").repeated(2001);
             i.genre = QStringLiteral("甲").repeated(201);
         }, "genre 超過 200 字限制。"},
        {"excerpt over", [](auto& i) {
             i.excerpt = QStringLiteral("甲").repeated(6001);
             i.permission_confirmed = true;
         }, "excerpt 超過 6000 字限制。"},
        {"source key over", [](auto& i) { i.source_key = QStringLiteral("k").repeated(501); }, "source_key 超過 500 字限制。"},
        {"excerpt without permission", [](auto& i) { i.excerpt = "節錄"; }, "保存文章或節錄前，必須確認你有權使用該內容。"},
        {"article without permission", [](auto& i) { i.article_text = "全文"; }, "保存文章或節錄前，必須確認你有權使用該內容。"},
        {"20 categories", [](auto& i) { i.style_categories = numbered("類", 20); }, ""},
        {"21 categories", [](auto& i) { i.style_categories = numbered("類", 21); }, "分類或標籤最多只能保存 20 項。"},
        {"21 with a repeat", [](auto& i) { i.style_categories = numbered("類", 20) << "類0"; }, ""},
        {"31 tags", [](auto& i) { i.tags = numbered("標", 31); }, "分類或標籤最多只能保存 30 項。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StyleReference::Init init = valid_init();
        c.change(init);
        if (c.message.isEmpty()) {
            EXPECT_NO_THROW(StyleReference{init});
        } else {
            EXPECT_EQ(message_of<ValueError>([&] { StyleReference{init}; }).toStdString(), c.message.toStdString());
        }
    }
}

// to_dict must write all nineteen keys in this order; compact separators with ensure_ascii off
// make the exact text comparable. The cards come out narration before character although the input
// listed character first, and from_dict on the result must equal the original entry.
TEST(StyleReferenceTest, WritesTheNineteenMembersInOrder) {
    StyleReference::Init init = valid_init();
    init.source_type = StyleReference::OWN_WORK;
    init.tags = {"雨"};
    init.craft_analysis = {{"character", "人"}, {"narration", "敘"}};
    init.enabled = true;
    init.reference_id = "r1";
    init.created_at = "c";
    init.updated_at = "u";
    const ordered_json dict = StyleReference(init).to_dict();
    EXPECT_EQ(dump_json(dict, JsonTextOptions{.item_separator = ",", .key_separator = ":", .ensure_ascii = false}),
              R"({"reference_id":"r1","author":"林遠","book_title":"北境","genre":"","style_traits":"","excerpt":"",)"
              R"("source":"","notes":"","source_type":"own_work","style_categories":[],"tags":["雨"],"article_text":"",)"
              R"("source_key":"","craft_analysis":{"narration":"敘","character":"人"},"guidance_mode":"analysis_only",)"
              R"("enabled":true,"permission_confirmed":false,"created_at":"c","updated_at":"u"})");
    EXPECT_EQ(StyleReference::from_dict(dict), StyleReference(init));
}

TEST(StyleReferenceTest, ReadsStoredValuesTheRecordsWay) {
    struct Case {
        const char* name;
        QByteArray json;
        std::function<void(const StyleReference&)> check;
    };
    const std::vector<Case> cases = {
        {"own-work marker without a type",
         R"({"author": "a", "book_title": "b", "source_type": " ", "source": "Solvane 自有作品｜x"})",
         [](const StyleReference& e) { EXPECT_EQ(e.source_type, "own_work"); }},
        {"an unknown type wins over the marker",
         R"({"author": "a", "book_title": "b", "source_type": "blog", "source": "Solvane 自有作品｜x"})",
         [](const StyleReference& e) { EXPECT_EQ(e.source_type, "external_author"); }},
        {"switches only for the literal true",
         R"({"author": "a", "book_title": "b", "enabled": "true", "permission_confirmed": 1})",
         [](const StyleReference& e) {
             EXPECT_FALSE(e.enabled);
             EXPECT_FALSE(e.permission_confirmed);
         }},
        {"categories as a number, tags as an object",
         R"({"author": "a", "book_title": "b", "style_categories": 7, "tags": {"x": "y"}})",
         [](const StyleReference& e) {
             EXPECT_EQ(e.style_categories, QStringList{"7"});
             EXPECT_TRUE(e.tags.isEmpty());
         }},
        {"list items of every kind",
         R"({"author": "a", "book_title": "b", "style_categories": ["x,y", 3, 0, null, false, [1], {"k": 1}, 2.5]})",
         [](const StyleReference& e) { EXPECT_EQ(e.style_categories, (QStringList{"x,y", "3", "2.5"})); }},
        {"false values read as empty texts",
         R"({"author": "a", "book_title": 7, "genre": 0, "notes": false, "source": null, "craft_analysis": [1]})",
         [](const StyleReference& e) {
             EXPECT_EQ(e.book_title, "7");
             EXPECT_EQ(e.genre, "");
             EXPECT_EQ(e.notes, "");
             EXPECT_TRUE(e.craft_analysis.isEmpty());
         }},
        {"missing id and times",
         R"({"author": "a", "book_title": "b", "reference_id": ""})",
         [](const StyleReference& e) {
             EXPECT_EQ(e.reference_id.size(), 32);
             EXPECT_FALSE(e.updated_at.isEmpty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(read(c.json));
    }
    // A top level that is not an object is refused, and stored records still pass the permission
    // rule, so an excerpt without confirmation cannot be loaded.
    EXPECT_EQ(message_of<ValueError>([] { read("[1]"); }), QStringLiteral("小說文章資料格式不正確。"));
    EXPECT_EQ(message_of<ValueError>([] { read(R"({"author": "a", "book_title": "b", "excerpt": "x"})"); }),
              QStringLiteral("保存文章或節錄前，必須確認你有權使用該內容。"));
    // The second argument supplies the id when the stored record has none.
    EXPECT_EQ(StyleReference::from_dict(parse_json(R"({"author": "a", "book_title": "b"})"), "given").reference_id,
              QStringLiteral("given"));
}

// The hits show that a blank query matches everything, that each space-separated word only needs
// to occur in some field ("疑 推" spans two categories), that case folding maps ß to ss, and that
// the source type label is searched; the misses show that the excerpt and the guidance mode label
// are not.
TEST(StyleReferenceTest, MatchesSearchesTheNamedFieldsCaseFolded) {
    StyleReference::Init init = valid_init();
    init.excerpt = QStringLiteral("只在節錄");
    init.permission_confirmed = true;
    init.guidance_mode = QStringLiteral("primary_template");
    init.style_categories = {"懸疑", "推理"};
    init.craft_analysis = {{"hook", "STRASSE 鉤子"}};
    const StyleReference entry(init);
    for (const char* hit : {"", "  ", "林遠", "疑 推", "strasse", "straße", "其他作者"})
        EXPECT_TRUE(entry.matches(QString::fromUtf8(hit))) << hit;
    for (const char* miss : {"只在節錄", "主要風格", "不存在"}) EXPECT_FALSE(entry.matches(QString::fromUtf8(miss))) << miss;
}
