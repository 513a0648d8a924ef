/*
 * Tests MapEntry's reading and writing of one map record. from_dict trims the kind, upper-cases
 * the colour, parses numbers given as text, clamps positions to the canvas and sizes to their
 * limits, and fills defaults. It throws ValueError with a fixed message at the first rule a record
 * breaks, checking kind, name, colour, lengths and numbers in that order. Further tests cover
 * to_dict's key order and two-decimal rounding, touch, the display text of to_context and the
 * per-kind DEFAULTS. Each read case starts from one complete valid object from entry_object and
 * changes only the keys it names, so a failure points at those keys.
 */
#include "app/common/errors.h"
#include "app/map_editor/map_entry.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <optional>

namespace {

using testenv::OLD_TIME;
// The message every unreadable number gives, shared by four cases.
const QString NOT_A_NUMBER = QStringLiteral("地圖位置與大小必須是數字。");

QString repeated(const QString& unit, int count) { return unit.repeated(count); }

// An entry object with every key; `changes` replaces or adds members.
ordered_json entry_object(const ordered_json& changes = ordered_json::object()) {
    // OLD_TIME in both stamps lets tests see whether a step rewrote updated_at while keeping
    // created_at.
    ordered_json data = {{"entry_id", "e1"}, {"kind", "city"}, {"name", "臨安"},   {"x", 100.0},
                         {"y", 200.0},      {"width", 26.0},   {"height", 26.0},   {"color", "#C00000"},
                         {"affiliation", ""}, {"description", ""}, {"created_at", to_std(OLD_TIME)},
                         {"updated_at", to_std(OLD_TIME)}};
    // A null value replaces the member rather than removing it, so the "missing kind" case reads a
    // key that holds null.
    for (const auto& [key, value] : changes.items()) data[key] = value;
    return data;
}

struct ReadCase {
    const char* name;
    ordered_json changes;
    QString error;  // empty: accepted
    // Without an expected value a case only checks that reading does not throw.
    std::optional<MapEntryFields> expected = std::nullopt;
};

// Reads the unchanged base object, keeps only its MapEntryFields part and applies one edit, so the
// expected value differs from the base in the edited member alone; the function pointer takes the
// captureless lambdas the cases pass.
MapEntryFields fields_with(void (*change)(MapEntryFields&)) {
    MapEntry base = MapEntry::from_dict(entry_object());
    MapEntryFields fields = base;
    change(fields);
    return fields;
}

}  // namespace

TEST(MapEntry, FromDictNormalisesAndChecksInOrder) {
    // 𠮷 lies outside the Basic Multilingual Plane and takes two UTF-16 units, so this name is 400
    // units long; its acceptance shows the limit of 200 counts code points.
    const QString name_200 = repeated(QStringLiteral("𠮷"), 200);  // code points, not UTF-16 units
    // Clamping in the rows below: x of -5 becomes 0 and 2000 becomes 1600, y of 1000.5 becomes
    // 1000, a width of 5 rises to 12 and a height of 1000 falls to 800.
    const ReadCase cases[] = {
        {"lower-case kind", {{"kind", "city"}}, {}},
        {"kind with blanks around it", {{"kind", " region "}}, {}, fields_with([](MapEntryFields& f) { f.kind = "region"; })},
        {"capitalised kind", {{"kind", "City"}}, QStringLiteral("不支援的地圖項目類型。")},
        {"missing kind", {{"kind", nullptr}}, QStringLiteral("不支援的地圖項目類型。")},
        {"lower-case colour", {{"color", "#70ad47"}}, {}, fields_with([](MapEntryFields& f) { f.color = "#70AD47"; })},
        {"empty colour is the default", {{"color", ""}}, {}, fields_with([](MapEntryFields& f) { f.color = "#4F81BD"; })},
        {"three-digit colour", {{"color", "#FFF"}}, QStringLiteral("地圖顏色格式不正確。")},
        {"colour without #", {{"color", "70AD47"}}, QStringLiteral("地圖顏色格式不正確。")},
        {"blank colour", {{"color", "   "}}, QStringLiteral("地圖顏色格式不正確。")},
        {"x below the canvas", {{"x", -5}}, {}, fields_with([](MapEntryFields& f) { f.x = 0; })},
        {"x beyond the canvas", {{"x", 2000}}, {}, fields_with([](MapEntryFields& f) { f.x = 1600; })},
        {"y beyond the canvas", {{"y", 1000.5}}, {}, fields_with([](MapEntryFields& f) { f.y = 1000; })},
        {"width too small", {{"width", 5}}, {}, fields_with([](MapEntryFields& f) { f.width = 12; })},
        {"height too large", {{"height", 1000}}, {}, fields_with([](MapEntryFields& f) { f.height = 800; })},
        {"number as text", {{"x", " 12.5 "}}, {}, fields_with([](MapEntryFields& f) { f.x = 12.5; })},
        {"null number", {{"x", nullptr}}, NOT_A_NUMBER},
        {"text that is no number", {{"width", "寬"}}, NOT_A_NUMBER},
        {"list as a number", {{"height", ordered_json::array({1})}}, NOT_A_NUMBER},
        {"NaN as text", {{"y", "nan"}}, NOT_A_NUMBER},
        {"name of 200 characters", {{"name", to_std(name_200)}}, {}},
        {"name of 201 characters", {{"name", to_std(name_200 + "甲")}}, QStringLiteral("地圖名稱必須為 1 至 200 個字。")},
        {"blank name", {{"name", " \u3000 "}}, QStringLiteral("地圖名稱必須為 1 至 200 個字。")},
        {"false name", {{"name", false}}, QStringLiteral("地圖名稱必須為 1 至 200 個字。")},
        {"affiliation of 300", {{"affiliation", to_std(repeated("勢", 300))}}, {}},
        {"affiliation of 301", {{"affiliation", to_std(repeated("勢", 301))}}, QStringLiteral("地圖說明超過安全長度限制。")},
        {"description of 3000", {{"description", to_std(repeated("說", 3000))}}, {}},
        {"description of 3001", {{"description", to_std(repeated("說", 3001))}}, QStringLiteral("地圖說明超過安全長度限制。")},
        // The order of the checks: kind, name, colour, lengths, numbers.
        {"kind before name", {{"kind", "town"}, {"name", ""}}, QStringLiteral("不支援的地圖項目類型。")},
        {"name before colour", {{"name", ""}, {"color", "red"}}, QStringLiteral("地圖名稱必須為 1 至 200 個字。")},
        {"colour before lengths", {{"color", "red"}, {"description", to_std(repeated("說", 3001))}}, QStringLiteral("地圖顏色格式不正確。")},
        {"lengths before numbers", {{"affiliation", to_std(repeated("勢", 301))}, {"x", nullptr}}, QStringLiteral("地圖說明超過安全長度限制。")},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ordered_json data = entry_object(c.changes);
        if (!c.error.isEmpty()) {
            // message_of runs the lambda and yields the message of the ValueError it throws;
            // continue skips the checks meant for accepted records.
            EXPECT_EQ(message_of<ValueError>([&] { MapEntry::from_dict(data); }), c.error);
            continue;
        }
        const MapEntry entry = MapEntry::from_dict(data);
        if (c.expected) {
            // The cast compares only the MapEntryFields part of the entry.
            EXPECT_EQ(static_cast<const MapEntryFields&>(entry), *c.expected);
        }
    }
    // A JSON value that is not an object, whether null, a list or a string, is refused with its
    // own message.
    for (const ordered_json& not_an_object : {ordered_json(nullptr), ordered_json::array(), ordered_json("城")})
        EXPECT_EQ(message_of<ValueError>([&] { MapEntry::from_dict(not_an_object); }),
                  QStringLiteral("地圖資料格式不正確。"));
}

TEST(MapEntry, MissingKeysTakeTheDefaults) {
    // Only kind and name are given: the position (800, 500) and the size 120 × 80 are the reading
    // defaults, not the region's row of DEFAULTS (280 × 190) tested below.
    const MapEntry entry = MapEntry::from_dict({{"kind", "region"}, {"name", "北境"}});
    EXPECT_EQ(entry.x, 800);
    EXPECT_EQ(entry.y, 500);
    EXPECT_EQ(entry.width, 120);
    EXPECT_EQ(entry.height, 80);
    EXPECT_EQ(entry.color, "#4F81BD");
    EXPECT_EQ(entry.affiliation, "");
    // A new id is 32 lower-case hex digits; both stamps are UTC to the second with a +00:00
    // offset.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(entry.entry_id).hasMatch());
    const QRegularExpression utc("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00$");
    EXPECT_TRUE(utc.match(entry.created_at).hasMatch()) << entry.created_at.toStdString();
    EXPECT_TRUE(utc.match(entry.updated_at).hasMatch());
    // A stored id is kept; the id for a record without one is taken when given, else made new.
    EXPECT_EQ(MapEntry::from_dict(entry_object(), QStringLiteral("given")).entry_id, "e1");
    EXPECT_EQ(MapEntry::from_dict(entry_object({{"entry_id", ""}}), QStringLiteral("given")).entry_id, "given");
    EXPECT_NE(MapEntry::from_dict(entry_object({{"entry_id", nullptr}})).entry_id,
              MapEntry::from_dict(entry_object({{"entry_id", nullptr}})).entry_id);
}

TEST(MapEntry, ToDictWritesRoundedRealNumbersInKeyOrder) {
    // Stored numbers keep two decimals: 123.456 is written as 123.46, and 12.125, exactly halfway,
    // as 12.12, so a tie goes to the even digit; whole numbers are written as reals, 800 as 800.0.
    MapEntry entry = MapEntry::from_dict(entry_object({{"x", 123.456}, {"y", 800}, {"width", 26}, {"height", 12.125}}));
    EXPECT_EQ(entry.x, 123.456);  // the record keeps the value; only the stored form is rounded
    EXPECT_EQ(dump_json(entry.to_dict(), JsonTextOptions::store()),
              "{\n"
              "  \"entry_id\": \"e1\",\n"
              "  \"kind\": \"city\",\n"
              "  \"name\": \"臨安\",\n"
              "  \"x\": 123.46,\n"
              "  \"y\": 800.0,\n"
              "  \"width\": 26.0,\n"
              "  \"height\": 12.12,\n"
              "  \"color\": \"#C00000\",\n"
              "  \"affiliation\": \"\",\n"
              "  \"description\": \"\",\n"
              "  \"created_at\": \"2020-01-01T00:00:00+00:00\",\n"
              "  \"updated_at\": \"2020-01-01T00:00:00+00:00\"\n"
              "}");
    // touch renews updated_at only.
    entry.touch();
    EXPECT_NE(entry.updated_at, OLD_TIME);
    EXPECT_EQ(entry.created_at, OLD_TIME);
}

TEST(MapEntry, ToContext) {
    // The context text shows whole numbers: 100.5 gives 100 and 101.5 gives 102, ties again going
    // to the even number, while 26.4 and 25.6 both give 26; an empty affiliation and description
    // show as 未設定 and 無.
    const MapEntry bare = MapEntry::from_dict(entry_object({{"x", 100.5}, {"y", 101.5}, {"width", 26.4}, {"height", 25.6}}));
    EXPECT_EQ(bare.to_context(),
              "類型：城市\n名稱：臨安\n位置：(100, 102)\n分布大小：26 × 26\n隸屬／控制：未設定\n說明：無");
    const MapEntry full = MapEntry::from_dict(
        entry_object({{"kind", "faction"}, {"affiliation", "北盟"}, {"description", "控制北方三州"}}));
    EXPECT_EQ(full.to_context(),
              "類型：勢力\n名稱：臨安\n位置：(100, 200)\n分布大小：26 × 26\n隸屬／控制：北盟\n說明：控制北方三州");
    // kind_label is the word the context text's first line shows for a kind.
    EXPECT_EQ(MapEntry::kind_label(MapEntry::REGION), "地區");
}

TEST(MapEntry, DefaultsOfANewEntryByKind) {
    const struct {
        QString kind;
        double width;
        double height;
        const char* color;
    } cases[] = {{"region", 280, 190, "#70AD47"}, {"faction", 340, 230, "#ED7D31"}, {"city", 26, 26, "#C00000"}};
    // Exactly three kinds have defaults; each row below is the size and colour the dialog gives a
    // new entry of that kind.
    ASSERT_EQ(MapEntry::DEFAULTS.size(), 3);
    for (const auto& c : cases) {
        const MapKindDefaults defaults = MapEntry::DEFAULTS.value(c.kind);
        EXPECT_EQ(defaults.width, c.width) << c.kind.toStdString();
        EXPECT_EQ(defaults.height, c.height);
        EXPECT_EQ(defaults.color, c.color);
    }
}
