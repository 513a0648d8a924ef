/*
 * Tests parse_ai_json_object, which takes one JSON object out of a free-form AI answer, against
 * one table of cases. Each Case holds an answer and either the object expected or the
 * AIJSONParseError message expected; ok and fails build the two kinds. The cases fix the order of
 * the search: leading byte-order marks and white space are skipped, the content of the first
 * closed code fence is read if there is one, and otherwise the whole text is read and then each
 * balanced brace span. Each candidate is read as lenient JSON or else in a looser literal syntax,
 * with at most 200 levels of nesting.
 */
#include "app/novel_ai/ai_json.h"

#include "app/common/errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// EMPTY is the entire message for an answer with nothing but white space and byte-order marks;
// UNREADABLE is followed by the last read's error, which ends with a line and column.
const QString EMPTY = QStringLiteral("AI 沒有回傳可解析的內容。");
const QString UNREADABLE = QStringLiteral("AI 回傳格式無法解析：");

struct Case {
    const char* name;
    QString answer;
    // Exactly one of expected and error is set: ok fills the first, fails the second.
    std::optional<ordered_json> expected;  // the object returned, or
    QString error;                         // the message of the AIJSONParseError
};

Case ok(const char* name, const QString& answer, const char* expected_json) {
    return {name, answer, ordered_json::parse(expected_json), {}};
}

Case fails(const char* name, const QString& answer, const QString& error) { return {name, answer, std::nullopt, error}; }

QString repeated(const QString& piece, int times) { return piece.repeated(times); }

// `depth` objects nested under the key "a" (`quote` around it), the innermost empty.
QString nested_objects(int depth, const QString& quote = QStringLiteral("\"")) {
    // nested_objects(3) gives {"a":{"a":{}}}. Each opener `{"a":` is five characters, with either
    // quote, so the 201st level opens at column 200 × 5 + 1 = 1001, the column the failing depth
    // cases report.
    return repeated(QStringLiteral("{%1a%1:").arg(quote), depth - 1) + QStringLiteral("{}") + repeated(QStringLiteral("}"), depth - 1);
}

ordered_json nested_objects_value(int depth) {
    ordered_json value = ordered_json::object();
    // Builds the same value from the inside out: depth 1 is {}, and each pass wraps it once more
    // under "a".
    for (int i = 1; i < depth; ++i) value = ordered_json{{"a", std::move(value)}};
    return value;
}

// About 1 MB of Chinese prose with braces in it, and the object at the very end.
QString long_answer() {
    // The line holds a balanced span that does not read and a stray closing brace; it is repeated
    // 1,000,000 divided by its UTF-8 size times, so roughly 1 MB of prose comes before the one
    // object that reads.
    const QString prose = QStringLiteral("他推開門，屋裡只剩{一盞燈}還亮著，窗外的雨}下個不停。\n");
    return repeated(prose, 1'000'000 / static_cast<int>(prose.toUtf8().size())) +
           QStringLiteral("結果如下：{\"title\": \"雨夜\", \"beats\": [{\"order\": 1}, {\"order\": 2},],}");
}

// One object of about 1 MB: 20,000 members.
QString large_object(ordered_json& expected) {
    QString answer = QStringLiteral("{");
    expected = ordered_json::object();
    // Appended directly: ordered_json's own insertion would search all earlier keys each time.
    auto& members = static_cast<ordered_json::object_t::Container&>(expected.get_ref<ordered_json::object_t&>());
    for (int i = 0; i < 20'000; ++i) {
        const QString key = QStringLiteral("k%1").arg(i);
        const QString value = QStringLiteral("第%1段，內容很長的一段說明文字").arg(i);
        answer += QStringLiteral("\"%1\": \"%2\", ").arg(key, value);
        members.emplace_back(key.toStdString(), value.toStdString());
    }
    // Assigning "k0" again replaces the value at the first position, matching how the parser
    // treats the repeated key.
    answer += QStringLiteral("\"k0\": \"最後\"}");  // a repeated key keeps its place, takes the last value
    expected["k0"] = "最後";
    return answer;
}

// Positions count from the candidate that was read: in "前言 {壞掉} 後記" the span "{壞掉}" fails at
// column 2, and that is the read reported. When no balanced span exists, as with an unclosed
// object, the error is the whole text's, at column 1.
std::vector<Case> cases() {
    ordered_json large_expected;
    const QString large = large_object(large_expected);
    // An apostrophe is taken as opening a quoted string, so the braces after "It's" are never seen
    // as a span and the whole text's error is reported; fenced content still reads. Under 100,000
    // brackets the whole text fails at the 201st level, column 201, but the balanced scan still
    // finds the object. A lone surrogate becomes U+FFFD, 2^64−1 and −2^63 stay integers, and a
    // 30-digit number becomes a float.
    return {
        // Empty answers.
        fails("absent answer", QString(), EMPTY),
        fails("white space only", QStringLiteral(" \n\t\u3000 "), EMPTY),
        fails("byte-order marks only", QStringLiteral("\uFEFF\uFEFF"), EMPTY),
        fails("byte-order marks then white space", QStringLiteral("\uFEFF\uFEFF \r\n"), EMPTY),
        ok("byte-order mark before the object", QStringLiteral("\uFEFF  {\"a\": 1}"), R"({"a": 1})"),

        // The first code fence.
        ok("json fence inside prose", QStringLiteral("以下是結果：\n```json\n{\"a\": 1, \"b\": \"乙\"}\n```\n希望有幫助。"),
           R"({"a": 1, "b": "乙"})"),
        ok("JSON tag", QStringLiteral("```JSON {\"a\": 1}```"), R"({"a": 1})"),
        ok("javascript tag", QStringLiteral("```javascript\n{\"a\": 1}\n```"), R"({"a": 1})"),
        ok("python tag with literal syntax", QStringLiteral("```python\n{'a': True, 'b': None}\n```"),
           R"({"a": true, "b": null})"),
        ok("untagged fence", QStringLiteral("看這裡\n```\n{\"a\": [1, 2]}\n```"), R"({"a": [1, 2]})"),
        ok("another tag stays in the content; the object is found in it",
           QStringLiteral("```js\n{\"a\": 1}\n```"), R"({"a": 1})"),
        ok("only the first fence counts", QStringLiteral("```json\n{\"first\": 1}\n```\n```json\n{\"second\": 2}\n```"),
           R"({"first": 1})"),
        ok("fence without its closing marks is no fence", QStringLiteral("```json\n{\"a\": 1}"), R"({"a": 1})"),
        ok("fence content comes before the whole text",
           QStringLiteral("{\"outer\": \"```json {'inner': 2} ```\"}"), R"({"inner": 2})"),
        fails("an object after a fence without one is not searched",
              QStringLiteral("```\n沒有物件\n```\n{\"a\": 1}"), UNREADABLE + QStringLiteral("這裡應該是一個值（第 1 行第 1 字）")),
        fails("empty fence leaves nothing to search", QStringLiteral("```json\n```\n{\"a\": 1}"),
              UNREADABLE + QStringLiteral("這裡應該是一個值（第 1 行第 1 字）")),

        // The whole text and the balanced objects.
        ok("whole text", QStringLiteral("  {\"a\": {\"b\": [true, false, null, -1.5e2, \"c\"]}}  "),
           R"({"a": {"b": [true, false, null, -150.0, "c"]}})"),
        ok("object with a trailing comma between sentences",
           QStringLiteral("結果如下 {\"a\": 1, \"b\": [1, 2,],} 請查收。"), R"({"a": 1, "b": [1, 2]})"),
        ok("list of two objects gives the first", QStringLiteral("[{\"a\": 1}, {\"b\": 2}]"), R"({"a": 1})"),
        ok("first balanced object that reads", QStringLiteral("先 {壞掉} 再 {\"b\": {\"c\": 2}} 又 {\"d\": 3}"),
           R"({"b": {"c": 2}})"),
        ok("braces inside strings do not end the object", QStringLiteral("答：{\"a\": \"}{\\\"}\", 'b': '}'} 完"),
           R"({"a": "}{\"}", "b": "}"})"),
        fails("an apostrophe in prose hides the object", QStringLiteral("It's done: {\"a\": 1}"),
              UNREADABLE + QStringLiteral("無法辨識的名稱「It」（第 1 行第 1 字）")),
        ok("the fenced object is still read after an apostrophe",
           QStringLiteral("Here's it:\n```json\n{\"a\": 1}\n```"), R"({"a": 1})"),
        ok("a closing brace before any opening one is ignored", QStringLiteral("} 好 {\"a\": 1}"), R"({"a": 1})"),

        // Lenient JSON.
        ok("raw line break and tab inside a string", QStringLiteral("{\"a\": \"第一行\n第二行\t完\"}"),
           "{\"a\": \"第一行\\n第二行\\t完\"}"),
        ok("escapes, surrogate pairs and a lone surrogate",
           QStringLiteral(R"({"s": "\u4e2d\ud83d\ude00\/\"\\\b\f\n\r\t", "lone": "\ud800x"})"),
           "{\"s\": \"中😀/\\\"\\\\\\b\\f\\n\\r\\t\", \"lone\": \"\uFFFDx\"}"),
        ok("a repeated key keeps its place and takes the last value",
           QStringLiteral("{\"a\": 1, \"b\": 2, \"a\": 3}"), R"({"a": 3, "b": 2})"),
        ok("integers beyond 64 bits become floats",
           QStringLiteral("{\"u\": 18446744073709551615, \"i\": -9223372036854775808, \"big\": 123456789012345678901234567890}"),
           R"({"u": 18446744073709551615, "i": -9223372036854775808, "big": 1.2345678901234568e29})"),

        // The looser literal syntax.
        ok("single quotes and True", QStringLiteral("{'a': 'x', 'ok': True}"), R"({"a": "x", "ok": true})"),
        fails("single quotes and lower-case true", QStringLiteral("{'a': 'x', 'ok': true}"),
              UNREADABLE + QStringLiteral("無法辨識的名稱「true」（第 1 行第 18 字）")),
        ok("literal forms",
           QStringLiteral(R"({'t': '''多
行''', "d": """雙""", 'n': -1_000, 'p': + 5, 'h': 0x1F, 'o': 0o17, 'b': 0b101, 'f': 1.5e3, 'g': .5,
 'tuple': (1, 2,), 'one': (1,), 'paren': (1), 'empty': (), 'cat': 'a' "b" u'c' r'\d', 1: 'number key',
 2.5: 'float key', 'esc': '\t\x41\101\u4e2d\U0001F600\q', 'z': None, 'f2': False,  # comment
})"),
           R"({"t": "多\n行", "d": "雙", "n": -1000, "p": 5, "h": 31, "o": 15, "b": 5, "f": 1500.0, "g": 0.5,
               "tuple": [1, 2], "one": [1], "paren": 1, "empty": [], "cat": "ab\u0063\\d", "1": "number key",
               "2.5": "float key", "esc": "\tAA中😀\\q", "z": null, "f2": false})"),
        ok("a repeated literal key takes the last value", QStringLiteral("{'a': 1, 'b': 2, 'a': 3,}"), R"({"a": 3, "b": 2})"),
        fails("a raw line break ends a single-quoted string", QStringLiteral("{'a': '第一\n第二'}"),
              UNREADABLE + QStringLiteral("字串沒有結尾（第 1 行第 7 字）")),
        fails("leading zeros", QStringLiteral("{'a': 007}"), UNREADABLE + QStringLiteral("無效的數字（第 1 行第 7 字）")),
        fails("byte strings", QStringLiteral("{'a': b'x'}"), UNREADABLE + QStringLiteral("不支援的字串前綴「b」（第 1 行第 7 字）")),
        fails("a list as a key", QStringLiteral("{[1]: 2}"), UNREADABLE + QStringLiteral("鍵名只能是字串或數字（第 1 行第 2 字）")),
        fails("position on a later line", QStringLiteral("{\n  'a': tru\n}"),
              UNREADABLE + QStringLiteral("無法辨識的名稱「tru」（第 2 行第 8 字）")),

        // Trailing commas are removed as text, inside strings too.
        ok("trailing comma removal also changes strings", QStringLiteral("{\"a\": \"x, ]\", \"b\": true,}"),
           R"({"a": "x]", "b": true})"),
        ok("JSON refuses a trailing comma in a list", QStringLiteral("{\"a\": \"x, ]\", \"b\": [true,]}"),
           R"({"a": "x]", "b": [true]})"),

        // Failure details.
        fails("null reads in JSON but not in the literal syntax", QStringLiteral("null"),
              UNREADABLE + QStringLiteral("無法辨識的名稱「null」（第 1 行第 1 字）")),
        fails("a list of numbers holds no object", QStringLiteral("[1, 2, 3]"), UNREADABLE + QStringLiteral("找不到 JSON 物件")),
        fails("a number holds no object", QStringLiteral("  42 "), UNREADABLE + QStringLiteral("找不到 JSON 物件")),
        fails("the last failed read is reported", QStringLiteral("前言 {壞掉} 後記"),
              UNREADABLE + QStringLiteral("無法辨識的名稱「壞掉」（第 1 行第 2 字）")),
        fails("an unclosed object is no balanced object", QStringLiteral("前言 {\"a\": 1 後記"),
              UNREADABLE + QStringLiteral("無法辨識的名稱「前言」（第 1 行第 1 字）")),
        fails("an unclosed object", QStringLiteral("{\"a\": 1"), UNREADABLE + QStringLiteral("這裡應該是「,」或「}」（第 1 行第 8 字）")),
        fails("an unterminated string", QStringLiteral("{\"a\": \"abc"), UNREADABLE + QStringLiteral("字串沒有結尾（第 1 行第 7 字）")),
        fails("prose only", QStringLiteral("抱歉，我無法完成這個要求。"),
              UNREADABLE + QStringLiteral("無法辨識的名稱「抱歉」（第 1 行第 1 字）")),

        // Depth.
        fails("100,000 opening brackets", repeated(QStringLiteral("["), 100'000),
              UNREADABLE + QStringLiteral("巢狀層數超過 200 層（第 1 行第 201 字）")),
        fails("100,000 opening braces", repeated(QStringLiteral("{"), 100'000),
              UNREADABLE + QStringLiteral("巢狀層數超過 200 層（第 1 行第 201 字）")),
        ok("an object deep inside too deep a list is still found",
           repeated(QStringLiteral("["), 100'000) + QStringLiteral("{\"a\": 1}") + repeated(QStringLiteral("]"), 100'000),
           R"({"a": 1})"),
        {"200 nested objects", nested_objects(200), nested_objects_value(200), {}},
        fails("201 nested objects", nested_objects(201),
              UNREADABLE + QStringLiteral("巢狀層數超過 200 層（第 1 行第 1001 字）")),
        {"200 nested literal objects", nested_objects(200, QStringLiteral("'")), nested_objects_value(200), {}},
        fails("201 nested literal objects", nested_objects(201, QStringLiteral("'")),
              UNREADABLE + QStringLiteral("巢狀層數超過 200 層（第 1 行第 1001 字）")),

        // Size.
        ok("1 MB answer with the object at the end", long_answer(), R"({"title": "雨夜", "beats": [{"order": 1}, {"order": 2}]})"),
        {"1 MB object", large, large_expected, {}},
    };
}

TEST(AiJsonTest, ReadsTheFirstObjectOrFailsWithItsMessage) {
    // cases() builds the whole table on each call, including the 1 MB answers.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        try {
            const ordered_json result = parse_ai_json_object(c.answer);
            // A case that returns must expect an object; a failure prints the first 200 characters
            // of what was returned.
            ASSERT_TRUE(c.expected.has_value()) << "returned " << result.dump().substr(0, 200);
            EXPECT_EQ(result, *c.expected);
            // The dump comparison separates an integer from an equal float, such as -1.5e2, which
            // must come out as -150.0.
            EXPECT_EQ(result.dump(), c.expected->dump());  // also tells integers from floats
        } catch (const AIJSONParseError& error) {
            // A case that throws must expect no object, and its message must match in full.
            EXPECT_FALSE(c.expected.has_value()) << qPrintable(error.message());
            EXPECT_EQ(error.message(), c.error);
        }
    }
}

}  // namespace
