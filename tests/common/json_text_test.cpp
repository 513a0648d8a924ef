/*
 * Tests the JSON text helpers against what Python's json module and built-ins would give. It
 * covers dump_json and dump_json_bytes in three styles; parse_json with its key order, repeated
 * keys, depth limits, BOM handling and Chinese error messages; and conversions such as
 * json_whole_number, json_to_float, json_is_truthy, json_to_text and the member readers. DOCUMENT
 * and KEYS are shared inputs: DUMP_CASES pairs them with a Style, which options_for turns into a
 * JsonTextOptions preset. Each test stands alone. Failures are compared either as dumped bytes or
 * as the exact text of a ValueError message, so any change to the library's message wording must
 * be mirrored here.
 */
#include "app/common/errors.h"
#include "app/common/json_text.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// Every kind of value the writer has to get right in one document: nested empty containers,
// control characters (\u007f is escaped only in ASCII mode), quotes and backslashes, CJK text,
// an emoji, 64-bit integers and floats as Python's repr() spells them.
const char* const DOCUMENT = R"json({"title": "中文「標題」", "empty_list": [], "empty_obj": {},
 "nested": {"a": [[], {}, [1, [2, []]]], "b": {"c": {}}},
 "ctrl": "\u0000\u0001\b\t\n\u000b\f\r\u001f\u007f", "quote": "say \"hi\" \\ a/b", "emoji": "😀 ok",
 "ints": [0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615],
 "floats": [800.0, 100.46, 1e-05, 1e+16, 0.1, -0.0, 1e15, 1234567890123456.0, 0.0001, 2.5e-300],
 "flags": [true, false, null]})json";

// Keys that sort differently by UTF-16 unit and by code point (U+FF5E before U+1F600), upper case
// before lower case, digits as text, the empty key, and a nested object that is sorted too.
const char* const KEYS = R"json({"b": 1, "a": {"z": [], "y": {"β": 0, "B": 1}}, "B": 3, "é": 4, "中": 5,
 "😀": 6, "～": 7, "_": 8, "10": 9, "9": 10, "": 11})json";

// Lets a table row name one of the three JsonTextOptions presets; options_for maps it back to the
// preset.
enum class Style { store, canonical, python_default };

// Maps each Style to its preset. The default-constructed return after the switch is reached only
// for a value outside the enumerators, and it keeps control from falling off the end of the
// function.
JsonTextOptions options_for(Style style) {
    switch (style) {
    case Style::store: return JsonTextOptions::store();
    case Style::canonical: return JsonTextOptions::canonical();
    case Style::python_default: return JsonTextOptions::python_default();
    }
    return {};
}

// One row of DUMP_CASES: the input is parsed with ordered_json::parse so its key order is kept,
// then dumped with the row's style and compared byte for byte.
struct DumpCase {
    const char* name;
    Style style;
    const char* input;
    std::string expected;  // json.dumps(json.loads(input), ...) in Python, byte for byte
};

// The expected texts show how the styles differ. Store indents by two spaces, keeps input key
// order and writes non-ASCII and U+007F raw (the \177 octal escape in the C string). Canonical has
// no spaces, sorts keys by code point and also writes UTF-8 raw, so "～" (U+FF5E) comes before "😀"
// (U+1F600). Python_default uses ", " and ": " separators and escapes everything above ASCII, the
// emoji as a surrogate pair. Empty containers stay [] and {} even when indenting. In every style
// 1e15 becomes 1000000000000000.0 while 1e+16 keeps its exponent.
const std::vector<DumpCase> DUMP_CASES = {
    {"store document", Style::store, DOCUMENT,
     "{\n  \"title\": \"中文「標題」\",\n  \"empty_list\": [],\n  \"empty_obj\": {},\n"
     "  \"nested\": {\n    \"a\": [\n      [],\n      {},\n      [\n        1,\n        [\n          2,\n"
     "          []\n        ]\n      ]\n    ],\n    \"b\": {\n      \"c\": {}\n    }\n  },\n"
     "  \"ctrl\": \"\\u0000\\u0001\\b\\t\\n\\u000b\\f\\r\\u001f\177\",\n"
     "  \"quote\": \"say \\\"hi\\\" \\\\ a/b\",\n  \"emoji\": \"😀 ok\",\n"
     "  \"ints\": [\n    0,\n    -1,\n    9223372036854775807,\n    -9223372036854775808,\n"
     "    18446744073709551615\n  ],\n"
     "  \"floats\": [\n    800.0,\n    100.46,\n    1e-05,\n    1e+16,\n    0.1,\n    -0.0,\n"
     "    1000000000000000.0,\n    1234567890123456.0,\n    0.0001,\n    2.5e-300\n  ],\n"
     "  \"flags\": [\n    true,\n    false,\n    null\n  ]\n}"},
    {"store keeps key order", Style::store, KEYS,
     "{\n  \"b\": 1,\n  \"a\": {\n    \"z\": [],\n    \"y\": {\n      \"β\": 0,\n      \"B\": 1\n    }\n  },\n"
     "  \"B\": 3,\n  \"é\": 4,\n  \"中\": 5,\n  \"😀\": 6,\n  \"～\": 7,\n  \"_\": 8,\n  \"10\": 9,\n"
     "  \"9\": 10,\n  \"\": 11\n}"},
    {"store string", Style::store, R"("x")", "\"x\""},
    {"store empty list", Style::store, "[]", "[]"},
    {"store empty object", Style::store, "{}", "{}"},
    {"store null", Style::store, "null", "null"},
    {"store true", Style::store, "true", "true"},
    {"store negative", Style::store, "-5", "-5"},
    {"store float", Style::store, "0.1", "0.1"},
    {"store list of empty list", Style::store, "[[]]", "[\n  []\n]"},
    {"store object of empty object", Style::store, R"({"a": {}})", "{\n  \"a\": {}\n}"},

    {"canonical document", Style::canonical, DOCUMENT,
     "{\"ctrl\":\"\\u0000\\u0001\\b\\t\\n\\u000b\\f\\r\\u001f\177\",\"emoji\":\"😀 ok\",\"empty_list\":[],"
     "\"empty_obj\":{},\"flags\":[true,false,null],\"floats\":[800.0,100.46,1e-05,1e+16,0.1,-0.0,"
     "1000000000000000.0,1234567890123456.0,0.0001,2.5e-300],\"ints\":[0,-1,9223372036854775807,"
     "-9223372036854775808,18446744073709551615],\"nested\":{\"a\":[[],{},[1,[2,[]]]],\"b\":{\"c\":{}}},"
     "\"quote\":\"say \\\"hi\\\" \\\\ a/b\",\"title\":\"中文「標題」\"}"},
    {"canonical sorts by code point", Style::canonical, KEYS,
     "{\"\":11,\"10\":9,\"9\":10,\"B\":3,\"_\":8,\"a\":{\"y\":{\"B\":1,\"β\":0},\"z\":[]},\"b\":1,\"é\":4,"
     "\"中\":5,\"～\":7,\"😀\":6}"},
    {"canonical list of empty list", Style::canonical, "[[]]", "[[]]"},
    {"canonical object of empty object", Style::canonical, R"({"a": {}})", "{\"a\":{}}"},

    {"python default document", Style::python_default, DOCUMENT,
     "{\"title\": \"\\u4e2d\\u6587\\u300c\\u6a19\\u984c\\u300d\", \"empty_list\": [], \"empty_obj\": {}, "
     "\"nested\": {\"a\": [[], {}, [1, [2, []]]], \"b\": {\"c\": {}}}, "
     "\"ctrl\": \"\\u0000\\u0001\\b\\t\\n\\u000b\\f\\r\\u001f\\u007f\", \"quote\": \"say \\\"hi\\\" \\\\ a/b\", "
     "\"emoji\": \"\\ud83d\\ude00 ok\", "
     "\"ints\": [0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615], "
     "\"floats\": [800.0, 100.46, 1e-05, 1e+16, 0.1, -0.0, 1000000000000000.0, 1234567890123456.0, 0.0001, "
     "2.5e-300], \"flags\": [true, false, null]}"},
    {"python default escapes keys", Style::python_default, KEYS,
     "{\"b\": 1, \"a\": {\"z\": [], \"y\": {\"\\u03b2\": 0, \"B\": 1}}, \"B\": 3, \"\\u00e9\": 4, "
     "\"\\u4e2d\": 5, \"\\ud83d\\ude00\": 6, \"\\uff5e\": 7, \"_\": 8, \"10\": 9, \"9\": 10, \"\": 11}"},
    {"python default object of empty object", Style::python_default, R"({"a": {}})", "{\"a\": {}}"},
};

// Checks both writers for every row, so the std::string and QByteArray outputs must agree. The
// QByteArray is copied into a std::string by explicit length, so every byte is compared exactly.
TEST(JsonText, DumpMatchesPythonJsonDumps) {
    for (const auto& c : DUMP_CASES) {
        SCOPED_TRACE(c.name);
        // ordered_json keeps members in insertion order, which the store and python_default rows
        // depend on.
        const ordered_json value = ordered_json::parse(c.input);
        const JsonTextOptions options = options_for(c.style);
        EXPECT_EQ(dump_json(value, options), c.expected);
        const QByteArray bytes = dump_json_bytes(value, options);
        EXPECT_EQ(std::string(bytes.constData(), static_cast<size_t>(bytes.size())), c.expected);
    }
}

// Python's repr writes plain digits for decimal exponents from -4 to 15 and switches to exponent
// form outside that range. The exponent always has a sign and at least two digits: 0.0001 stays
// plain, 1e-05 and 1e+16 do not, and 1e+100 keeps all three digits. Whole values in plain form
// gain ".0", as in 800.0.
TEST(JsonText, FloatsAsPythonRepr) {
    // Where Python's repr() switches to the exponent, and values whose shortest round-trip digits
    // a Grisu-style printer misses.
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {800.0, "800.0"},
        {100.46, "100.46"},
        {0.1, "0.1"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {1.5e-07, "1.5e-07"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {2905011221249542.5, "2905011221249542.5"},
        {1e16, "1e+16"},
        {5.299064834871378e+16, "5.299064834871378e+16"},
        {7.036870839547745e+177, "7.036870839547745e+177"},
        {1.7102156117518561e-177, "1.7102156117518561e-177"},
        {-6016.951217939863, "-6016.951217939863"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-0.0, "-0.0"},
        {1e100, "1e+100"},
    };
    // Each value is dumped alone as a top-level number with the canonical preset, and the row is
    // traced by its expected text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(dump_json(ordered_json(c.value), JsonTextOptions::canonical()), c.expected);
    }
}

// Goes through parse_json rather than ordered_json::parse. It checks three things: the first key
// stays "b" (input order, not sorted); a store dump that is re-parsed and re-dumped comes out
// identical; and whitespace and newlines around the document are accepted.
TEST(JsonText, ParseKeepsOrderAndRoundTrips) {
    const ordered_json value = parse_json(QByteArray(KEYS));
    EXPECT_EQ(value.begin().key(), "b");
    EXPECT_EQ(dump_json(parse_json(dump_json_bytes(value, JsonTextOptions::store())), JsonTextOptions::store()),
              dump_json(value, JsonTextOptions::store()));
    EXPECT_EQ(parse_json(" \n{\"a\": [1, 2.5, \"中\"]}\n ")["a"][2], "中");
}

// Builds {"dup": 1, "k0": 0, ..., "dup": [2], "k0": "last"}. As in a Python dict, each repeated
// key stays at its first place and takes its last value. With keys = 3 the members are dup, k0, k1
// and k2, and the last of them is reached by advancing begin() by 3.
TEST(JsonText, RepeatedKeysKeepTheirFirstPlaceAndLastValue) {
    // Narrow objects and wide ones (which the parser indexes) behave alike.
    for (const int keys : {3, 5000}) {
        QByteArray text = "{\"dup\": 1";
        for (int i = 0; i < keys; ++i) text += ", \"k" + QByteArray::number(i) + "\": " + QByteArray::number(i);
        text += ", \"dup\": [2], \"k0\": \"last\"}";
        const ordered_json value = parse_json(text);
        SCOPED_TRACE(keys);
        // The two repeated keys add no members, so the size is the keys plus one for "dup".
        ASSERT_EQ(value.size(), static_cast<size_t>(keys + 1));
        EXPECT_EQ(value.begin().key(), "dup");
        EXPECT_EQ(value["dup"], ordered_json::parse("[2]"));
        EXPECT_EQ(value["k0"], "last");
        EXPECT_EQ(std::next(value.begin(), keys).key(), "k" + std::to_string(keys - 1));
    }
}

// Wide input must parse in reasonable time; deep input must be refused with the nesting message
// instead of being parsed.
TEST(JsonText, HostileShapesAreReadQuicklyOrRefused) {
    // 400,000 keys in one object: a quadratic key search would take hours.
    QByteArray wide = "{";
    // Builds {"0":0,"1":0,...}; only the first key goes without a leading comma.
    for (int i = 0; i < 400'000; ++i) wide += (i ? ",\"" : "\"") + QByteArray::number(i) + "\":0";
    wide += "}";
    EXPECT_EQ(parse_json(wide).size(), 400'000u);

    // Gives depth opening characters followed by depth closing ones; depth 2 with brackets gives
    // [[]].
    const auto nested = [](int depth, char open, char close) {
        return QByteArray(depth, open) + QByteArray(depth, close);
    };
    // Exactly MAX_JSON_DEPTH levels are accepted.
    EXPECT_NO_THROW(parse_json(nested(MAX_JSON_DEPTH, '[', ']')));
    // The object wrapper adds one level, so MAX_JSON_DEPTH arrays inside it go over the limit just
    // as MAX_JSON_DEPTH + 1 bare arrays do.
    for (const QByteArray& deep : {nested(MAX_JSON_DEPTH + 1, '[', ']'), nested(2'000'000, '[', ']'),
                                   "{\"a\": " + nested(MAX_JSON_DEPTH, '[', ']') + "}"}) {
        try {
            parse_json(deep);
            ADD_FAILURE() << "parsed " << deep.size() << " bytes of nesting";
        } catch (const ValueError& error) {
            // Only the start and end of the message are checked, because the column in the middle
            // differs from input to input.
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("JSON 格式錯誤：第 1 行第 "))) << error.message().toStdString();
            EXPECT_TRUE(error.message().endsWith(QStringLiteral("字，清單與物件的層次超過 1000 層"))) << error.message().toStdString();
        }
    }
}

// Mirrors Python int() applied to the loaded value. Bools give 1 and 0, floats truncate toward
// zero, and values outside qint64 clamp to its limits. Strings may have surrounding whitespace, a
// sign, leading zeros, Unicode decimal digits and single underscores between digits. Null, arrays,
// objects and malformed text give nullopt.
TEST(JsonText, WholeNumbersAsPythonsIntReadsThem) {
    const struct {
        const char* json;
        std::optional<qint64> expected;
    } cases[] = {
        {"7", 7},
        {"-7", -7},
        {"true", 1},
        {"false", 0},
        {"3.99", 3},
        {"-3.99", -3},
        {"1e3", 1000},
        {"18446744073709551615", std::numeric_limits<qint64>::max()},
        {"-1e300", std::numeric_limits<qint64>::min()},
        {"\" 42\\n\"", 42},
        {"\"-0012\"", -12},
        {"\"\uff11\uff12\"", 12},  // full-width digits
        {"\"1_000\"", 1000},
        {"\"9223372036854775807\"", std::numeric_limits<qint64>::max()},
        {"\"-9223372036854775808\"", std::numeric_limits<qint64>::min()},
        {"\"99999999999999999999999\"", std::numeric_limits<qint64>::max()},
        {"\"\"", std::nullopt},
        {"\"+\"", std::nullopt},
        {"\"1.0\"", std::nullopt},
        {"\"_1\"", std::nullopt},
        {"\"1_\"", std::nullopt},
        {"\"1__0\"", std::nullopt},
        {"\"\u2165\"", std::nullopt},  // a Roman numeral is a number, not a decimal digit
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(json_whole_number(ordered_json::parse(c.json)), c.expected) << c.json;
}

// parse_json refuses a leading UTF-8 BOM by default; with allow_bom set to true it skips the mark
// and the rest parses as usual.
TEST(JsonText, ByteOrderMarkRefusedUnlessAllowed) {
    const QByteArray with_bom = QByteArray("\xEF\xBB\xBF") + R"({"a": 1})";
    try {
        parse_json(with_bom);
        FAIL() << "a BOM was accepted";
    } catch (const ValueError& error) {
        EXPECT_FALSE(error.message().isEmpty());
    }
    EXPECT_EQ(parse_json(with_bom, /*allow_bom=*/true), ordered_json::parse(R"({"a": 1})"));
}

// Every failure reaches the author in Chinese with its place (line and character, counted in
// characters), never as the parser's English nor with the bytes it read.
TEST(JsonText, InvalidInputGivesTheCauseInChineseWithItsPlace) {
    // Cause texts shared by several rows below.
    const QString syntax = QStringLiteral("缺少或多出標點符號（例如逗號、冒號、引號或括號）");
    const QString unknown = QStringLiteral("有無法辨識的內容（文字須以雙引號括住）");
    const QString encoding = QStringLiteral("文字編碼不正確（不是有效的 UTF-8）");
    const QString cut = QStringLiteral("內容在此中斷，檔案可能不完整");
    const struct {
        const char* name;
        QByteArray bytes;
        QString place;  // "L:C", empty for none
        QString cause;
    } cases[] = {
        {"empty", "", "", QStringLiteral("檔案沒有任何內容")},
        {"white space only", " \n", "", QStringLiteral("檔案沒有任何內容")},
        {"unclosed object", "{", "1:2", cut},
        {"cut inside a text", "{\"a\": \"abc", "1:11", cut},
        {"cut on the second line", "{\n  \"名字\": [1, ", "2:13", cut},
        {"trailing comma", "[1,]", "1:4", syntax},
        {"missing colon", R"({"a" 1})", "1:6", syntax},
        {"single quotes", "{'a': 1}", "1:2", unknown},
        {"NaN", "NaN", "1:1", unknown},
        {"two values", "1 2", "1:3", QStringLiteral("資料結尾之後還有多餘的內容")},
        {"bad number", "[-a]", "1:3", QStringLiteral("數字的寫法不正確")},
        {"bad escape", "\"\\x\"", "1:3", QStringLiteral("文字的跳脫寫法不正確")},
        {"raw control character in string", "\"a\nb\"", "1:3", QStringLiteral("文字中有未跳脫的控制字元（例如直接換行）")},
        {"invalid UTF-8 byte", "\"\xff\"", "1:2", encoding},
        {"truncated UTF-8 sequence", "{\"a\": \"\xE4\xB8\"}", "1:8", encoding},
        {"overlong UTF-8", "\"\xC0\xAF\"", "1:2", encoding},
        {"UTF-8 encoded surrogate", "\"\xED\xA0\x80\"", "1:2", encoding},
        {"invalid UTF-8 outside strings", "[1, \xff]", "1:5", encoding},
        {"bad byte after Chinese on line 2", "{\n  \"名字\": \"林\xff\"\n}", "2:11", encoding},
        {"a bad byte after an earlier fault", "[1,] \"\xff\"", "1:4", syntax},
        {"byte-order mark", "\xEF\xBB\xBF{}", "1:1", QStringLiteral("檔案開頭有不允許的位元組順序標記（BOM）")},
        {"nesting", QByteArray(1001, '[') + QByteArray(1001, ']'), "1:1001", QStringLiteral("清單與物件的層次超過 1000 層")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString place;
        if (!c.place.isEmpty()) {
            const QStringList at = c.place.split(u':');
            // Turns "L:C" into the place clause that the messages contain, followed by the cause.
            place = QStringLiteral("第 %1 行第 %2 字，").arg(at[0], at[1]);
        }
        try {
            parse_json(c.bytes);
            ADD_FAILURE() << "parsed";
        } catch (const ValueError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("JSON 格式錯誤：") + place + c.cause);
            // Decoding an invalid input byte into a QString would show up as U+FFFD, so its
            // absence means the message did not take the bytes it read.
            EXPECT_FALSE(error.message().contains(QChar(0xFFFD)));
        }
    }
    // After an allowed byte-order mark the places count as an editor shows the text.
    EXPECT_EQ(message_of<ValueError>([] { parse_json("\xEF\xBB\xBF[1,]", /*allow_bom=*/true); }),
              QStringLiteral("JSON 格式錯誤：第 1 行第 4 字，") + syntax);
}

// The JSON library's own failures, met where a reader uses it directly, are said in Chinese too.
TEST(JsonText, LibraryFailuresAreSaidInChinese) {
    const ordered_json number = 5;
    const ordered_json object = ordered_json::object();
    const struct {
        const char* name;
        std::function<void()> fail;
        QString message;
    } cases[] = {
        {"wrong type", [&] { (void)number.get<std::string>(); }, QStringLiteral("JSON 資料型別不正確：應為文字，實際為數字")},
        {"missing key", [&] { (void)object.at("x"); }, QStringLiteral("JSON 資料缺少必要的欄位或項目")},
        {"parse without the text", [] { [[maybe_unused]] const ordered_json parsed = ordered_json::parse("{\n  \"a\": "); },
         QStringLiteral("JSON 格式錯誤：第 2 行第 8 字，內容在此中斷，檔案可能不完整")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.fail();
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& error) {
            EXPECT_EQ(error_message(error), c.message);
        }
    }
}

// Nesting is counted over the raw bytes before any value is built. Strings are skipped with their
// escapes honoured, so the 5000 brackets after an escaped quote stay text.
TEST(JsonText, NestingIsCappedBeforeParsing) {
    auto nested = [](int depth, char open, char close) {
        return QByteArray(depth, open) + QByteArray(depth, close);
    };
    EXPECT_NO_THROW(parse_json(nested(MAX_JSON_DEPTH, '[', ']')));
    // Repeating {"a": MAX_JSON_DEPTH times makes exactly MAX_JSON_DEPTH object levels, which is
    // allowed.
    const QByteArray objects = QByteArray("{\"a\":").repeated(MAX_JSON_DEPTH) + "1" + QByteArray(MAX_JSON_DEPTH, '}');
    EXPECT_NO_THROW(parse_json(objects));
    // Brackets inside strings, escaped quotes included, are text and do not count.
    EXPECT_NO_THROW(parse_json("[\"\\\"" + QByteArray(5000, '[') + "\"]"));

    // Copying, writing or printing a value recurses once per level: far deeper input never gets that far.
    // A string ending in an escaped backslash is closed by the quote after it.
    for (const QByteArray& deep : {nested(MAX_JSON_DEPTH + 1, '[', ']'), nested(200000, '[', ']'),
                                   "{\"a\": " + nested(200000, '{', '}'), QByteArray(200000, '['),
                                   "[\"\\\\\", " + nested(200000, '[', ']') + "]"}) {
        // The last input starts with a string holding one escaped backslash. Its closing quote
        // really closes it, so the nesting after it counts and is refused; a scan that took that
        // quote as escaped would treat the nesting as text. Openers with no closers at all are
        // refused too.
        EXPECT_THROW(parse_json(deep), ValueError);
    }
}

// Python bool(): null, false, zero of either sign, the empty string, the empty list and the empty
// object are falsy. Everything else is truthy, including the string "0", a list holding 0 and an
// object whose only value is null.
TEST(JsonText, TruthinessIsPythons) {
    for (const char* falsy : {"null", "false", "0", "0.0", "-0.0", "\"\"", "[]", "{}"})
        EXPECT_FALSE(json_is_truthy(ordered_json::parse(falsy))) << falsy;
    for (const char* truthy : {"true", "1", "-1", "0.5", "18446744073709551615", "\" \"", "\"0\"", "[0]", "{\"a\": null}"})
        EXPECT_TRUE(json_is_truthy(ordered_json::parse(truthy))) << truthy;
}

// Uses the literal 1000 so the accepted and refused depths line up with the number the message
// names.
TEST(JsonText, NestingRefusalNamesTheLimit) {
    const auto nested = [](int depth, char open, char close) {
        return QByteArray(depth, open) + QByteArray(depth, close);
    };
    EXPECT_NO_THROW(parse_json(nested(1000, '[', ']')));
    // The object wrapper plus 999 arrays comes to exactly 1000 levels.
    EXPECT_NO_THROW(parse_json("{\"a\": " + nested(999, '[', ']') + "}"));
    // Brackets inside strings, escaped quotes included, do not count.
    EXPECT_NO_THROW(parse_json("[\"" + QByteArray(5000, '[') + "\\\"" + QByteArray(5000, '{') + "\"]"));
    // Refused, also after a string that ends in an escaped backslash (its closing quote counts).
    for (const QByteArray& bytes : {nested(1001, '[', ']'), "{\"a\": " + nested(1000, '[', ']') + "}",
                                    "[\"a\\\\\", " + nested(1000, '[', ']') + "]",
                                    QByteArray(100'000, '['), QByteArray(200'000, '{')}) {
        // Each refusal has to carry the nesting message, whichever shape of input caused it.
        try {
            parse_json(bytes);
            ADD_FAILURE() << "parsed " << bytes.size() << " bytes";
        } catch (const ValueError& error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("JSON 格式錯誤：第 1 行第 "))) << error.message().toStdString();
            EXPECT_TRUE(error.message().endsWith(QStringLiteral("字，清單與物件的層次超過 1000 層"))) << error.message().toStdString();
        }
    }
}

TEST(JsonText, JsonToTextIsPythonStr) {
    const struct {
        const char* input;
        QString expected;
    } cases[] = {
        {R"("text")", "text"},
        {R"("中文 😀")", "中文 😀"},
        {"null", "None"},
        {"true", "True"},
        {"false", "False"},
        {"5", "5"},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"800.0", "800.0"},
        {"1e16", "1e+16"},
        {"1e15", "1000000000000000.0"},
        {"0.1", "0.1"},
        {R"([1, "a", null, true, 2.5, {}])", "[1, 'a', None, True, 2.5, {}]"},
        {R"({"k": "it's", "n": {"x": []}, "q": "a\"b'c"})", R"({'k': "it's", 'n': {'x': []}, 'q': 'a"b\'c'})"},
        {R"(["a\u3000b\n", "\\", "\u00a0\u2028\u0085\u200b\u007f\t", "中😀é", "\udb40\udc01"])",
         R"(['a\u3000b\n', '\\', '\xa0\u2028\x85\u200b\x7f\t', '中😀é', '\U000e0001'])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Each input is parsed with ordered_json::parse, so object members come out in input
        // order.
        EXPECT_EQ(json_to_text(ordered_json::parse(c.input)), c.expected);
    }
}

// json_text_field gives json_to_text of the member. The fallback is used when the member is null
// or missing, or when the value is not an object. A number gives its own text ("5") rather than
// the fallback, and a list gives its str form.
TEST(JsonText, TextFieldFallsBackOnMissingOrNull) {
    const ordered_json object = ordered_json::parse(R"({"name": "林", "count": 5, "none": null, "list": [1]})");
    EXPECT_EQ(json_text_field(object, "name"), "林");
    EXPECT_EQ(json_text_field(object, "count", "x"), "5");
    EXPECT_EQ(json_text_field(object, "list"), "[1]");
    EXPECT_EQ(json_text_field(object, "none", "預設"), "預設");
    EXPECT_EQ(json_text_field(object, "missing", "預設"), "預設");
    EXPECT_EQ(json_text_field(ordered_json::array({1}), "name", "預設"), "預設");
}

// Each row checks truthiness, then wraps the value as member "k" and checks json_text_or_empty. A
// falsy value such as 0, false or [] must give an empty text, and any other value its
// json_to_text.
TEST(JsonText, TruthinessAndTextOrEmptyAsPython) {
    const struct {
        const char* input;
        bool truthy;
    } cases[] = {
        {"null", false}, {"false", false}, {"true", true},   {"0", false},     {"-3", true},
        {"0.0", false},  {"0.5", true},    {R"("")", false}, {R"("0")", true}, {"18446744073709551615", true},
        {"[]", false},   {"[0]", true},    {"{}", false},    {R"({"a": null})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const ordered_json value = ordered_json::parse(c.input);
        EXPECT_EQ(json_is_truthy(value), c.truthy);
        // str(data.get(key) or "")
        const ordered_json object = {{"k", value}};
        EXPECT_EQ(json_text_or_empty(object, "k"), c.truthy ? json_to_text(value) : QString());
    }
    // A missing key and a value that is not an object both give an empty text.
    EXPECT_EQ(json_text_or_empty(ordered_json::object(), "k"), QString());
    EXPECT_EQ(json_text_or_empty(ordered_json::array({1}), "k"), QString());
}

// Python float(). Numbers and bools convert directly. Strings may have surrounding Unicode
// whitespace (U+3000 included), a sign, a leading or trailing point, underscores between digits,
// Unicode decimal digits and inf/Infinity spellings, and they overflow to inf or underflow to 0.
// Hex, inner spaces, a bare point or exponent, null, arrays and objects give nullopt.
TEST(JsonText, ToFloatAsPythonFloat) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* input;
        std::optional<double> expected;  // float(json.loads(input)) in Python; nullopt where it raises
    } cases[] = {
        {"12", 12.0},
        {"-7.25", -7.25},
        {"18446744073709551615", 18446744073709551615.0},
        {"true", 1.0},
        {"false", 0.0},
        {R"("3.5")", 3.5},
        {R"(" \u3000 -2.5e1\n")", -25.0},
        {R"("+.5")", 0.5},
        {R"("5.")", 5.0},
        {R"("1_000.2_5")", 1000.25},
        {R"("１２３．５")", std::nullopt},  // the full-width point is no decimal point
        {R"("１２３")", 123.0},
        {R"("٣")", 3.0},
        {R"("-Infinity")", -inf},
        {R"("inf")", inf},
        {R"("1e999")", inf},
        {R"("1e-999")", 0.0},
        {R"("")", std::nullopt},
        {R"("  ")", std::nullopt},
        {R"("abc")", std::nullopt},
        {R"("1 2")", std::nullopt},
        {R"("_1")", std::nullopt},
        {R"("1__0")", std::nullopt},
        {R"("1_")", std::nullopt},
        {R"(".")", std::nullopt},
        {R"("1e")", std::nullopt},
        {R"("0x10")", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {R"({"a": 1})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(json_to_float(ordered_json::parse(c.input)), c.expected);
    }
    // NaN is kept out of the table because it never compares equal to itself; isnan checks it
    // instead.
    const std::optional<double> nan = json_to_float(ordered_json("NaN"));
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));

    // A missing key gives the default 800, while a present null gives nullopt rather than the
    // default.
    const ordered_json object = {{"x", 4}, {"n", nullptr}};
    EXPECT_EQ(json_float_member(object, "x", 800), 4.0);
    EXPECT_EQ(json_float_member(object, "missing", 800), 800.0);
    EXPECT_EQ(json_float_member(object, "n", 800), std::nullopt);  // a null is no number
}

// check_json_depth takes the bytes and an optional limit, with MAX_JSON_DEPTH as the default the
// first calls rely on. Openers without closers are refused as soon as they go past the limit.
TEST(JsonText, DepthCheckRefusesDeepNestingOnly) {
    const auto nested = [](int depth, char open, char close) {
        return QByteArray(depth, open) + QByteArray(depth, close);
    };
    EXPECT_NO_THROW(check_json_depth(nested(MAX_JSON_DEPTH, '[', ']')));
    EXPECT_THROW(check_json_depth(nested(MAX_JSON_DEPTH + 1, '[', ']')), ValueError);
    EXPECT_THROW(check_json_depth(QByteArray(5'000'000, '{')), ValueError);
    // Four levels against a limit of 3 are refused.
    EXPECT_THROW(check_json_depth(nested(4, '[', ']'), 3), ValueError);
    // Brackets inside texts, escaped quotes included, do not count.
    EXPECT_NO_THROW(check_json_depth(R"(["[[[[\"[[[[", "{{{{"])", 1));
    // A text ending in an escaped backslash is closed by the quote after it.
    EXPECT_THROW(check_json_depth(R"(["a\\", [1]])", 1), ValueError);
    // With limit 1 only the outer list fits. The string ends in an escaped backslash and its next
    // quote closes it, so [1] is a real second level and needs limit 2.
    EXPECT_NO_THROW(check_json_depth(R"(["a\\", [1]])", 2));
}

// A U+FEFF at the start of a string value is text, not a byte-order mark. It survives the
// to_std/to_q round trip, and parse_json keeps it in the value, since only a mark before the
// document is refused.
TEST(JsonText, ATextBeginningWithAByteOrderMarkKeepsIt) {
    const QString text = QChar(0xFEFF) + QStringLiteral("境");
    EXPECT_EQ(to_q(to_std(text)), text);
    EXPECT_EQ(json_text_field(parse_json("{\"a\": \"\xEF\xBB\xBF\xE5\xA2\x83\"}"), "a"), text);
}

}  // namespace
