/*
 * Tests how Character builds and checks itself from JSON through from_dict and from Init through
 * the constructor. It covers name trimming and refusal, custom-field cleaning, capping and
 * merging, and the fixed seventeen-key order to_dict writes. It also checks a fresh id for a
 * missing one and keyword matching. Inputs are ordered_json, so their key order is kept, and the
 * merge and fifty-pair cases depend on that order.
 */
#include "app/characters/character.h"
#include "app/common/errors.h"
#include "tests/characters/character_printer.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

ordered_json json(const char* text) { return ordered_json::parse(text); }

// `count` custom pairs "l0" -> "v0", ... as a JSON object.
ordered_json numbered_pairs(int count) {
    ordered_json pairs = ordered_json::object();
    // Pairs are l0→v0 … in insertion order, which ordered_json keeps; 'l' + std::string builds the
    // key.
    for (int i = 0; i < count; ++i) pairs['l' + std::to_string(i)] = 'v' + std::to_string(i);
    return pairs;
}

// A fixed valid name keeps from_dict from refusing the record, so only custom_fields varies.
Character from_custom(const ordered_json& custom) {
    ordered_json data = {{"name", "阿青"}};
    data["custom_fields"] = custom;
    return Character::from_dict(data);
}

TEST(Character, CustomFieldsAreCutTrimmedAndMerged) {
    const QString wide = QString::fromUcs4(U"\U00020000");  // one code point, two UTF-16 units
    const struct {
        const char* name;
        ordered_json custom;
        CustomFields expected;
    } cases[] = {
        {"an array is no map", json(R"(["a", "b"])"), {}},
        {"a text is no map", json(R"("a：b")"), {}},
        {"labels and values trimmed", json(R"({" 身高\u3000": " 一八〇 \n"})"), {{"身高", "一八〇"}}},
        {"a blank label drops its pair", json(R"({" ": "x", "武器": "劍"})"), {{"武器", "劍"}}},
        {"null value is empty, numbers are text", json(R"({"a": null, "b": 12, "c": 1.5})"),
         {{"a", ""}, {"b", "12"}, {"c", "1.5"}}},
        {"equal after trimming: the later value in the earlier place", json(R"({"甲": "1", "乙": "2", " 甲": "3"})"),
         {{"甲", "3"}, {"乙", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(from_custom(c.custom).custom_fields, c.expected);
    }

    // Sixty pairs keep the first fifty; a blank label still counts toward them.
    const CustomFields fifty = from_custom(numbered_pairs(60)).custom_fields;
    // The first fifty pairs are kept in input order, so the last kept is l49.
    ASSERT_EQ(fifty.size(), 50);
    EXPECT_EQ(fifty.last(), (QPair<QString, QString>{"l49", "v49"}));
    ordered_json with_blank = ordered_json::object();
    with_blank[" "] = "blank";
    with_blank.update(numbered_pairs(60));
    // The blank-labelled pair comes first and uses one of the fifty places though it is dropped,
    // leaving l0 … l48.
    EXPECT_EQ(from_custom(with_blank).custom_fields.last().first, "l48");

    // Labels cut to 80 and values to 20,000 code points, never inside a surrogate pair; labels
    // equal after the cut merge.
    Character::Init init{.name = "阿青"};
    // The first label, 100 wide characters, is cut to 80. The second, 80 wide plus x, is also cut
    // to 80, so the two merge. The later value, 20,001 wide characters, replaces the earlier one
    // and is cut to 20,000.
    init.custom_fields = {{wide.repeated(100), QStringLiteral("字").repeated(25'000)},
                          {wide.repeated(80) + "x", wide.repeated(20'001)}};
    const Character cut(init);
    ASSERT_EQ(cut.custom_fields.size(), 1);
    EXPECT_EQ(cut.custom_fields[0].first, wide.repeated(80));
    EXPECT_EQ(cut.custom_fields[0].second, wide.repeated(20'000));
}

TEST(Character, NameIsTrimmedAndRequiredOtherFieldsStayAsGiven) {
    // The name loses the ideographic space and newline, while alias and age keep their spaces.
    const Character character(Character::Init{.name = "\u3000 阿青 \n", .alias = " 小青 ", .age = " 十七 "});
    EXPECT_EQ(character.name, "阿青");
    EXPECT_EQ(character.alias, " 小青 ");
    EXPECT_EQ(character.age, " 十七 ");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(character.character_id).hasMatch());

    const struct {
        const char* name;
        ordered_json data;
        const char* message;
    } refused[] = {
        {"missing name", json(R"({"alias": "小青"})"), "人物姓名不可空白"},
        {"blank name", json(R"({"name": " \u3000\t"})"), "人物姓名不可空白"},
        {"null name", json(R"({"name": null})"), "人物姓名不可空白"},
        {"a list", json(R"([{"name": "阿青"}])"), "人物資料格式不正確"},
        {"a text", json(R"("阿青")"), "人物資料格式不正確"},
        {"null", json("null"), "人物資料格式不正確"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Each refusal is a ValueError. A missing, blank or null name gives the blank-name
        // message, and any non-object input gives the format message.
        EXPECT_EQ(message_of<ValueError>([&] { Character::from_dict(c.data); }), QString::fromUtf8(c.message));
    }
}

TEST(Character, DictionaryHasEverySeventeenKeysInOrder) {
    // Keys arrive out of order, with an extra key, a numeric age and a null role.
    const Character character = Character::from_dict(json(R"({
        "character_id": "c1", "notes": "n", "name": "阿青", "age": 17, "role": null, "extra": "dropped",
        "custom_fields": {"武器": "青霜劍", "身份": "劍客"}
    })"));
    EXPECT_EQ(character.age, "17");  // a number reads as its decimal text
    EXPECT_EQ(character.role, "");
    const ordered_json data = character.to_dict();
    std::vector<std::string> keys;
    for (const auto& item : data.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "alias", "age", "role", "status", "appearance", "personality",
                                              "goals", "abilities", "weaknesses", "background", "relationships",
                                              "secrets", "tags", "notes", "custom_fields", "character_id"}));
    // Custom pairs keep their input order in the dictionary.
    EXPECT_EQ(data["custom_fields"].begin().key(), "武器");
    EXPECT_EQ(data["character_id"], "c1");
    // Reading the written dictionary back gives an equal character.
    EXPECT_EQ(Character::from_dict(data), character);
}

TEST(Character, AMissingIdIsNewAtEveryBuild) {
    const ordered_json data = json(R"({"name": "阿青", "character_id": ""})");
    // An empty id counts as missing and is replaced by a different new one at each call.
    EXPECT_NE(Character::from_dict(data).character_id, Character::from_dict(data).character_id);
    EXPECT_EQ(Character::from_dict(json(R"({"name": "阿青", "character_id": "keep"})")).character_id, "keep");
}

TEST(Character, MatchesByFullCaseFoldingInAnyTextOrCustomPair) {
    Character::Init init{.name = "阿青", .tags = "Straße", .notes = "loves the sea"};
    init.custom_fields = {{"Weapon", "green frost"}, {"身份", "劍客"}};
    const Character character(init);
    const struct {
        const char* keyword;
        bool matches;
    } cases[] = {
        {"", true},         {" \u3000", true},    {"SEA", true},      {"STRASSE", true},  // ß folds to ss
        {"weapon", true},   {"FROST", true},      {" 劍客 ", true},   {"阿青", true},
        {"ocean", false},   {"身份：劍客", false},
    };
    // A blank keyword matches everything. Name, text and custom labels and values are searched one
    // by one, so 身份：劍客, which spans a label and its value, finds nothing.
    for (const auto& c : cases) EXPECT_EQ(character.matches(QString::fromUtf8(c.keyword)), c.matches) << c.keyword;
}

}  // namespace
