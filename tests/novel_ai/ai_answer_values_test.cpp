/*
 * Tests the helpers that turn values from a parsed AI answer into text, whole numbers and lists of
 * texts, checking tables of literal JSON and single cases against fixed results. Each input is
 * parsed with answer_json and passed straight to the helper under test.
 */
#include "app/novel_ai/ai_answer_values.h"

#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

ordered_json answer_json(const char* text) { return ordered_json::parse(text); }

TEST(AIAnswerValues, TextOfEveryKindOfValue) {
    struct Case {
        const char* value;
        const char* expected;
    };
    // A top-level string comes back untrimmed, yet list items are trimmed; zero, booleans, null
    // and objects give empty text; a list keeps its strings and nonzero numbers, drops empty,
    // null, boolean, nested and object items, and joins the rest with "、".
    const Case cases[] = {
        {R"("  林月  ")", "  林月  "},
        {R"("")", ""},
        {"3", "3"},
        {"-7", "-7"},
        {"2.5", "2.5"},
        {"0", ""},
        {"0.0", ""},
        {"null", ""},
        {"false", ""},
        {"true", ""},
        {R"({"name":"林月"})", ""},
        {R"([" 林月 ", "", 3, true, null, ["巢狀"], {"x":1}, "白鴉"])", "林月、3、白鴉"},
        {"[]", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ai_text(answer_json(c.value)), QString::fromUtf8(c.expected)) << c.value;
}

TEST(AIAnswerValues, TextMemberIsTrimmedAndCutByCodePoints) {
    const ordered_json object = answer_json(R"({"title":"\u3000𠀋𠀋𠀋林\n", "n":12, "missing_not":null})");
    // The ideographic space and newline are trimmed; each 𠀋 is two UTF-16 units but counts as one
    // code point, so a limit of 3 keeps all three and drops 林.
    EXPECT_EQ(ai_text_member(object, "title", 3), QStringLiteral("𠀋𠀋𠀋"));
    EXPECT_EQ(ai_text_member(object, "title", 100), QStringLiteral("𠀋𠀋𠀋林"));
    // Numbers become text before the cut: 12 with limit 1 gives "1".
    EXPECT_EQ(ai_text_member(object, "n", 1), QStringLiteral("1"));
    // A missing member, or a container that is not an object, gives a null QString.
    EXPECT_EQ(ai_text_member(object, "absent", 10), QString());
    EXPECT_EQ(ai_text_member(answer_json("[1]"), "title", 10), QString());
}

TEST(AIAnswerValues, WholeNumbersTakeTheFallbackForWhatIsNoNumber) {
    struct Case {
        const char* value;
        qint64 expected;  // fallback 4, bounds 1..9
    };
    // Fractions truncate toward zero and then clamp: 2.9 gives 2, and -0.5 gives 0, raised to 1. A
    // text counts only if its trimmed form is a whole number, so "8.0" takes the fallback.
    const Case cases[] = {
        {"3", 3},      {"2.9", 2},      {"-0.5", 1},    {R"(" 7 ")", 7}, {R"("8.0")", 4}, {R"("x")", 4},
        {R"("")", 4},  {"true", 4},     {"false", 4},   {"null", 4},     {"[5]", 4},      {R"({"v":5})", 4},
        {"20000", 9},  {"-3", 1},       {"0", 1},       {"1e300", 9},    {R"("-12")", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ai_whole_number(answer_json(c.value), 4, 1, 9), c.expected) << c.value;
    // A fallback outside the bounds is held too; so is a missing member's.
    EXPECT_EQ(ai_whole_number(answer_json("true"), 0, 1, 5), 1);
    EXPECT_EQ(ai_whole_number_member(answer_json(R"({"a":2})"), "a", 3, 1, 5), 2);
    // A missing member takes the fallback 30, lowered to the upper bound 5.
    EXPECT_EQ(ai_whole_number_member(answer_json(R"({"a":2})"), "b", 30, 1, 5), 5);
    EXPECT_EQ(ai_whole_number_member(answer_json("[]"), "a", 3, 1, 5), 3);
    // 2^64−1 does not fit qint64 and clamps to the upper bound rather than wrapping negative.
    EXPECT_EQ(ai_whole_number(answer_json("18446744073709551615"), 0, 0, std::numeric_limits<qint64>::max()),
              std::numeric_limits<qint64>::max());
}

TEST(AIAnswerValues, TextListsCountOnlyLists) {
    const ordered_json object = answer_json(R"({
        "items": [" 一 ", "", null, 2, ["甲", "乙"], {"x": 1}, "三四五六", "七"],
        "text": "不是清單", "object": {"a": "b"}})");
    // Limits of 100 items and 3 code points per item: "三四五六" becomes "三四五", and the nested list is
    // joined as one item.
    EXPECT_EQ(ai_text_list_member(object, "items", 100, 3), (QStringList{"一", "2", "甲、乙", "三四五"}) + QStringList{"七"});
    // The item limit counts the items looked at, empty ones included.
    EXPECT_EQ(ai_text_list_member(object, "items", 4, 500), (QStringList{"一", "2"}));
    EXPECT_TRUE(ai_text_list_member(object, "text", 10, 500).isEmpty());
    EXPECT_TRUE(ai_text_list_member(object, "object", 10, 500).isEmpty());
    EXPECT_TRUE(ai_text_list_member(object, "absent", 10, 500).isEmpty());
}

}  // namespace
