/*
 * Tests helpers that read values from a parsed AI answer under an explicit code-point limit: text
 * of one value, readable text that also flattens lists and objects, lists of texts, and bounded
 * whole numbers. The tables are checked both on the bare value and on the same value stored as the
 * member "field" of an object, so each member form is held to the same result as the direct form.
 */
#include "app/novel_ai/ai_json_values.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// A JSON literal and the UTF-8 text expected from it; an empty expectation means the value gives
// no text.
struct AiValueCase {
    const char* json;
    const char* expected;
};

}  // namespace

TEST(AiJsonValuesTest, TurnsEveryKindOfValueIntoTextByOneRule) {
    // Here strings are trimmed, newline and ideographic space included, so a string of only such
    // spaces gives empty text; zero, null, booleans, lists and objects give empty text too.
    const AiValueCase cases[] = {
        {R"("  短句為主\n")", "短句為主"},
        {R"("")", ""},
        {R"("\u3000　")", ""},
        {"7", "7"},
        {"-3", "-3"},
        {"2.5", "2.5"},
        {"0", ""},
        {"0.0", ""},
        {"null", ""},
        {"true", ""},
        {"false", ""},
        {R"(["第一人稱", "近距離"])", ""},
        {R"({"視角": "第一人稱"})", ""},
    };
    for (const AiValueCase& c : cases) {
        const ordered_json value = ordered_json::parse(c.json);
        EXPECT_EQ(ai_text(value, 100), QString::fromUtf8(c.expected)) << c.json;
        const ordered_json object = {{"field", value}};
        EXPECT_EQ(ai_text_member(object, "field", 100), QString::fromUtf8(c.expected)) << c.json;
    }
    // A missing member, or a container that is not an object, gives a null QString.
    EXPECT_EQ(ai_text_member(ordered_json::parse(R"({"other": "x"})"), "field", 100), QString());
    EXPECT_EQ(ai_text_member(ordered_json::parse(R"(["field"])"), "field", 100), QString());
}

TEST(AiJsonValuesTest, ReadableTextReadsListsAndObjectsAsTheOtherValues) {
    // List items are trimmed, and blank or null items are dropped, then joined with "、". Object
    // members become "key：value" joined with "；"; an empty value is dropped, and a blank key
    // leaves the value alone. Nested empty lists and objects give empty text.
    const AiValueCase cases[] = {
        {R"(" 林夜 ")", "林夜"},
        {"0", ""},
        {"true", ""},
        {R"(["林夜", " ", null, "白霜", 3])", "林夜、白霜、3"},
        {R"({"首領": "林夜", "成員": ["白霜", "紅蓮"], "空": "", " ": "無名"})", "首領：林夜；成員：白霜、紅蓮；無名"},
        {R"([[], {}, [[]]])", ""},
    };
    for (const AiValueCase& c : cases) EXPECT_EQ(ai_readable_text(ordered_json::parse(c.json), 100), QString::fromUtf8(c.expected)) << c.json;
    // A long list stops growing past its limit instead of joining every item first.
    ordered_json names = ordered_json::array();
    // With a limit of 10, four names joined already take 11 characters, so the result stops just
    // past the limit instead of joining all 100,000 items.
    for (int i = 0; i < 100000; ++i) names.push_back("林夜");
    const QString cut = ai_readable_text(names, 10);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("林夜、林夜、林夜、林夜")));
    EXPECT_LT(cut.size(), 40);
}

TEST(AiJsonValuesTest, CutsByCodePointsAfterTrimming) {
    // Three characters outside the Basic Multilingual Plane: two UTF-16 units each.
    const ordered_json value = "  \U00020000\U00020001\U00020002  ";
    // A limit of 2 keeps two code points, four UTF-16 units; a limit of 0 gives empty text.
    EXPECT_EQ(ai_text(value, 2), QString::fromUtf8("\U00020000\U00020001"));
    EXPECT_EQ(ai_text(value, 0), QString());
}

TEST(AiJsonValuesTest, ListsKeepTheirFirstItemsAsTextAndDropEmptyOnes) {
    const ordered_json list = ordered_json::parse(R"([" 優勢一 ", "", 3, true, ["巢狀"], {"a": 1}, null, "優勢二", "第九項"])");
    // Here a nested list, an object, true and null are dropped as items rather than joined.
    EXPECT_EQ(ai_text_list(list, 20, 500), (QStringList{"優勢一", "3", "優勢二", "第九項"}));
    // The item limit counts the list's items, empty ones included.
    EXPECT_EQ(ai_text_list(list, 8, 500), (QStringList{"優勢一", "3", "優勢二"}));
    // The second limit cuts each item to 2 code points.
    EXPECT_EQ(ai_text_list(ordered_json::parse(R"(["長長長長"])"), 5, 2), QStringList{"長長"});
    for (const char* not_a_list : {R"("一段文字")", "{}", "null", "5"})
        EXPECT_TRUE(ai_text_list(ordered_json::parse(not_a_list), 20, 500).isEmpty()) << not_a_list;
}

TEST(AiJsonValuesTest, WholeNumbersTakeTheFallbackForWhatIsNoNumber) {
    struct WholeCase {
        const char* json;
        qint64 expected;  // fallback 4, bounds 1..9
    };
    // Fallback 4, bounds 1 to 9: fractions truncate toward zero and then clamp, a trimmed text
    // that is a whole number is read, and any other value takes the fallback.
    const WholeCase cases[] = {
        {"3", 3},     {"2.9", 2},     {"-0.5", 1},   {R"(" 7 ")", 7}, {R"("8.0")", 4}, {R"("x")", 4},
        {R"("")", 4}, {"true", 4},    {"false", 4},  {"null", 4},     {"[5]", 4},      {R"({"v":5})", 4},
        {"20000", 9}, {"-3", 1},      {"0", 1},      {"1e300", 9},    {R"("-12")", 1},
    };
    for (const WholeCase& c : cases) {
        EXPECT_EQ(ai_whole_number(ordered_json::parse(c.json), 4, 1, 9), c.expected) << c.json;
        const ordered_json object = {{"field", ordered_json::parse(c.json)}};
        EXPECT_EQ(ai_whole_number_member(object, "field", 4, 1, 9), c.expected) << c.json;
    }
    // A fallback outside the bounds is held too, a missing member's as well.
    EXPECT_EQ(ai_whole_number(ordered_json::parse("true"), 0, 1, 5), 1);
    // The fallback for a missing member, 30, is lowered to the bound 5; a non-object container
    // gives 3, already within bounds.
    EXPECT_EQ(ai_whole_number_member(ordered_json::parse(R"({"a":2})"), "b", 30, 1, 5), 5);
    EXPECT_EQ(ai_whole_number_member(ordered_json::parse("[]"), "a", 3, 1, 5), 3);
    // The largest unsigned 64-bit value clamps to qint64's maximum rather than wrapping.
    EXPECT_EQ(ai_whole_number(ordered_json::parse("18446744073709551615"), 0, 0, std::numeric_limits<qint64>::max()),
              std::numeric_limits<qint64>::max());
}
