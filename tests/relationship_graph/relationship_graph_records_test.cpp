/*
 * Checks how CharacterNode and CharacterRelation read a JSON object through from_dict, normalise
 * and validate it, and write it back through to_dict and to_context. Each table test starts from a
 * default record that reads without error, applies a case's edits through with_changes, and then
 * does one of two things: it expects the exact ValueError message, or it writes the result back
 * through to_dict and compares one field as text. Cases that combine two faults fix the order in
 * which from_dict checks fields, because only the first failing check's message is thrown.
 */
#include "app/common/errors.h"
#include "app/relationship_graph/relationship_graph_records.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <optional>

namespace {

using testenv::OLD_TIME;

// Applies a case's edits to a copy of a default record. Each key overwrites or adds its value,
// except a key that starts with '-' and has a null value, which erases the key named without the
// dash. For example, {"-color": null} drops "color", while {"x": null} stores a JSON null under
// "x" so that the null-number check is reached.
ordered_json with_changes(ordered_json data, const ordered_json& changes) {
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null() && key.front() == '-') data.erase(key.substr(1));  // "-key": remove the key
        else data[key] = value;
    }
    return data;
}

// A node that from_dict accepts unchanged, for tests to alter one or two fields. Both timestamps
// are OLD_TIME, so a test can tell when from_dict replaced one.
ordered_json node_object(const ordered_json& changes = ordered_json::object()) {
    return with_changes({{"node_id", "n1"}, {"character_id", ""}, {"name", "林青"}, {"subtitle", ""}, {"x", 100.0},
                         {"y", 200.0}, {"color", "#4F81BD"}, {"notes", ""}, {"created_at", to_std(OLD_TIME)},
                         {"updated_at", to_std(OLD_TIME)}},
                        changes);
}

// A relation from n1 to n2 that reads without error. Its ends differ, so the self-relation and
// missing-pair cases have to change one of them.
ordered_json relation_object(const ordered_json& changes = ordered_json::object()) {
    return with_changes({{"relation_id", "r1"}, {"source_node_id", "n1"}, {"target_node_id", "n2"},
                         {"relation_type", "師徒"}, {"direction", "forward"}, {"color", "#666666"},
                         {"description", ""}, {"created_at", to_std(OLD_TIME)}, {"updated_at", to_std(OLD_TIME)}},
                        changes);
}

// A read that succeeds (error empty, and the field checked when given) or fails with the message.
struct Case {
    // Passed to SCOPED_TRACE, so a failed expectation names its case.
    const char* name;
    ordered_json changes;
    // Empty means from_dict must succeed; otherwise it holds the exact ValueError text expected.
    QString error;
    // When nullopt, a successful case only checks that the read does not throw.
    std::optional<std::pair<const char*, QString>> field = std::nullopt;  // key of to_dict, its text
};

// at() throws when to_dict leaves the key out, so a missing field fails the test instead of
// comparing as empty. json_to_text gives numbers in their stored form, such as 1000.0.
QString field_text(const ordered_json& stored, const char* key) { return json_to_text(stored.at(key)); }

}  // namespace

// Covers length limits at their edges, trimming, upper-casing and defaults of the colour, clamping
// and defaults of the position, and the order of the checks.
TEST(CharacterNode, FromDictNormalisesAndChecksInOrder) {
    // 𠮷 lies outside the BMP and takes two UTF-16 units, so a name of 200 of them passing shows
    // the name limit counts code points, not QString units.
    const QString name_200 = QStringLiteral("𠮷").repeated(200);
    const QString no_number = QStringLiteral("人物節點位置必須是數字。");
    const QString bad_name = QStringLiteral("人物節點名稱必須為 1 至 200 個字。");
    const QString too_long = QStringLiteral("人物節點說明超過安全長度限制。");
    const QString bad_color = QStringLiteral("人物節點顏色格式不正確。");
    // The cases show that 0 as a name fails like an empty one, while 5 is stored as the text "5"
    // and false as a character id reads as empty. Missing x and y read as the centre, x = 800.0.
    // Numeric text such as "12.5" is accepted, but null or non-numeric text fails with no_number.
    const Case cases[] = {
        {"name of 200 characters", {{"name", to_std(name_200)}}, {}},
        {"name of 201 characters", {{"name", to_std(name_200 + "甲")}}, bad_name},
        {"blank name", {{"name", "\u3000 "}}, bad_name},
        {"zero as name", {{"name", 0}}, bad_name},
        {"number as name", {{"name", 5}}, {}, std::pair{"name", QStringLiteral("5")}},
        {"subtitle of 300", {{"subtitle", to_std(QStringLiteral("角").repeated(300))}}, {}},
        {"subtitle of 301", {{"subtitle", to_std(QStringLiteral("角").repeated(301))}}, too_long},
        {"notes of 3000", {{"notes", to_std(QStringLiteral("記").repeated(3000))}}, {}},
        {"notes of 3001", {{"notes", to_std(QStringLiteral("記").repeated(3001))}}, too_long},
        {"texts trimmed", {{"subtitle", " 掌門\n"}, {"character_id", " c1 "}}, {}, std::pair{"character_id", QStringLiteral("c1")}},
        {"false character id", {{"character_id", false}}, {}, std::pair{"character_id", QString()}},
        {"lower-case colour", {{"color", "#a1b2c3"}}, {}, std::pair{"color", QStringLiteral("#A1B2C3")}},
        {"missing colour", {{"-color", nullptr}}, {}, std::pair{"color", QStringLiteral("#4F81BD")}},
        {"colour name", {{"color", "red"}}, bad_color},
        {"five hex digits", {{"color", "#12345"}}, bad_color},
        {"x and y outside the canvas", {{"x", -20}, {"y", 1200}}, {}, std::pair{"y", QStringLiteral("1000.0")}},
        {"missing x and y", {{"-x", nullptr}, {"-y", nullptr}}, {}, std::pair{"x", QStringLiteral("800.0")}},
        {"x as text", {{"x", "12.5"}}, {}, std::pair{"x", QStringLiteral("12.5")}},
        {"null x", {{"x", nullptr}}, no_number},
        {"x that is no number", {{"y", "上方"}}, no_number},
        {"empty node id is made", {{"node_id", ""}}, {}},
        // The order of the checks: name, subtitle and notes, colour, position.
        {"name before lengths", {{"name", ""}, {"notes", to_std(QStringLiteral("記").repeated(3001))}}, bad_name},
        {"lengths before colour", {{"subtitle", to_std(QStringLiteral("角").repeated(301))}, {"color", "red"}}, too_long},
        {"colour before position", {{"color", "red"}, {"x", nullptr}}, bad_color},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ordered_json data = node_object(c.changes);
        // A case with a message must throw ValueError with exactly that text, and the loop then
        // skips the stored-field check.
        if (!c.error.isEmpty()) {
            EXPECT_EQ(message_of<ValueError>([&] { CharacterNode::from_dict(data); }), c.error);
            continue;
        }
        // A successful read is written back through to_dict, so the field compared is what would
        // be stored, not just what from_dict holds.
        const ordered_json stored = CharacterNode::from_dict(data).to_dict();
        if (c.field) {
            EXPECT_EQ(field_text(stored, c.field->first), c.field->second);
        }
    }
    // An array in place of an object fails before any field check, with its own message.
    EXPECT_EQ(message_of<ValueError>([] { CharacterNode::from_dict(ordered_json::array()); }),
              QStringLiteral("人物節點資料格式不正確。"));

    // Clamping sends x = -20 to 0.0 and y = 1200 to 1000.0, the bounds of the position on each
    // axis.
    const CharacterNode clamped = CharacterNode::from_dict(node_object({{"x", -20}, {"y", 1200}}));
    EXPECT_EQ(std::pair(clamped.x, clamped.y), std::pair(0.0, 1000.0));
    // An empty node_id is replaced by 32 lower-case hex digits, and a null created_at by a time
    // other than OLD_TIME.
    const CharacterNode made = CharacterNode::from_dict(node_object({{"node_id", ""}, {"created_at", nullptr}}));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(made.node_id).hasMatch());
    EXPECT_NE(made.created_at, OLD_TIME);
    // The second argument of from_dict supplies the id used when node_id is empty.
    EXPECT_EQ(CharacterNode::from_dict(node_object({{"node_id", ""}}), QStringLiteral("given")).node_id, "given");
}

// to_dict rounds coordinates to two decimals and keeps .0 on whole numbers, while to_context
// prints them rounded to whole numbers.
TEST(CharacterNode, ToDictRoundsAndToContextPrintsWholeNumbers) {
    const CharacterNode node = CharacterNode::from_dict(node_object({{"x", 100.456}, {"y", 800}, {"subtitle", "掌門"}}));
    // The store options give two-space indentation in the fixed field order of to_dict. In this
    // output x = 100.456 becomes 100.46 and y = 800 becomes 800.0.
    EXPECT_EQ(dump_json(node.to_dict(), JsonTextOptions::store()),
              "{\n"
              "  \"node_id\": \"n1\",\n"
              "  \"character_id\": \"\",\n"
              "  \"name\": \"林青\",\n"
              "  \"subtitle\": \"掌門\",\n"
              "  \"x\": 100.46,\n"
              "  \"y\": 800.0,\n"
              "  \"color\": \"#4F81BD\",\n"
              "  \"notes\": \"\",\n"
              "  \"created_at\": \"2020-01-01T00:00:00+00:00\",\n"
              "  \"updated_at\": \"2020-01-01T00:00:00+00:00\"\n"
              "}");
    // x = 100.456 prints as 100, and empty notes print as 無.
    EXPECT_EQ(node.to_context(), "人物節點：林青\n定位：掌門\n圖上位置：(100, 800)\n備註：無");
    // Ties print to the even neighbour.
    const CharacterNode tie = CharacterNode::from_dict(node_object({{"x", 100.5}, {"y", 101.5}, {"notes", "左撇子"}}));
    // 100.5 prints as 100 and 101.5 as 102, which is round-half-to-even. An empty subtitle prints
    // as 未設定.
    EXPECT_EQ(tie.to_context(), "人物節點：林青\n定位：未設定\n圖上位置：(100, 102)\n備註：左撇子");
}

// Source and target ids are trimmed before they are compared, so " n1 " as the target equals n1
// and gives the self-relation message.
TEST(CharacterRelation, FromDictChecksInOrder) {
    const QString no_pair = QStringLiteral("人物關係必須選擇兩個人物。");
    const QString bad_type = QStringLiteral("關係名稱必須為 1 至 100 個字。");
    const QString bad_direction = QStringLiteral("人物關係方向不正確。");
    const QString bad_color = QStringLiteral("人物關係顏色格式不正確。");
    const QString too_long = QStringLiteral("人物關係說明超過安全長度限制。");
    // The direction must be one of the lower-case words forward, reverse or both, after trimming.
    // An empty or missing direction becomes both, while "Both" or "up" fails.
    const Case cases[] = {
        {"no source", {{"source_node_id", " "}}, no_pair},
        {"no target", {{"-target_node_id", nullptr}}, no_pair},
        {"one node at both ends", {{"target_node_id", " n1 "}}, QStringLiteral("人物不能與自己建立關係線。")},
        {"relation type of 100", {{"relation_type", to_std(QStringLiteral("關").repeated(100))}}, {}},
        {"relation type of 101", {{"relation_type", to_std(QStringLiteral("關").repeated(101))}}, bad_type},
        {"blank relation type", {{"relation_type", "  "}}, bad_type},
        {"capitalised direction", {{"direction", "Both"}}, bad_direction},
        {"unknown direction", {{"direction", "up"}}, bad_direction},
        {"empty direction", {{"direction", ""}}, {}, std::pair{"direction", QStringLiteral("both")}},
        {"missing direction", {{"-direction", nullptr}}, {}, std::pair{"direction", QStringLiteral("both")}},
        {"direction with blanks", {{"direction", " reverse "}}, {}, std::pair{"direction", QStringLiteral("reverse")}},
        {"lower-case colour", {{"color", "#abcdef"}}, {}, std::pair{"color", QStringLiteral("#ABCDEF")}},
        {"missing colour", {{"-color", nullptr}}, {}, std::pair{"color", QStringLiteral("#666666")}},
        {"bad colour", {{"color", "#GG0000"}}, bad_color},
        {"description of 3000", {{"description", to_std(QStringLiteral("說").repeated(3000))}}, {}},
        {"description of 3001", {{"description", to_std(QStringLiteral("說").repeated(3001))}}, too_long},
        {"missing id is made", {{"relation_id", nullptr}}, {}},
        // The order of the checks.
        {"pair before type", {{"source_node_id", ""}, {"relation_type", ""}}, no_pair},
        {"type before direction", {{"relation_type", ""}, {"direction", "up"}}, bad_type},
        {"direction before colour", {{"direction", "up"}, {"color", "red"}}, bad_direction},
        {"colour before description", {{"color", "red"}, {"description", to_std(QStringLiteral("說").repeated(3001))}}, bad_color},
    };
    // Same pattern as the node table: either the expected message, or a read written back through
    // to_dict with one field compared as text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ordered_json data = relation_object(c.changes);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(message_of<ValueError>([&] { CharacterRelation::from_dict(data); }), c.error);
            continue;
        }
        const ordered_json stored = CharacterRelation::from_dict(data).to_dict();
        if (c.field) {
            EXPECT_EQ(field_text(stored, c.field->first), c.field->second);
        }
    }
    // A JSON string in place of an object fails with the relation's format message.
    EXPECT_EQ(message_of<ValueError>([] { CharacterRelation::from_dict("關係"); }),
              QStringLiteral("人物關係資料格式不正確。"));
    // An empty relation_id is replaced by a generated id of 32 lower-case hex digits, as for
    // nodes.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$")
                    .match(CharacterRelation::from_dict(relation_object({{"relation_id", ""}})).relation_id)
                    .hasMatch());
}

// to_dict keeps the relation's field order. to_context looks up node names in the given map and
// draws → for forward, ← for reverse and ↔ for both.
TEST(CharacterRelation, ToDictAndToContext) {
    const CharacterRelation relation = CharacterRelation::from_dict(relation_object({{"description", "傳授劍法"}}));
    EXPECT_EQ(dump_json(relation.to_dict(), JsonTextOptions::store()),
              "{\n"
              "  \"relation_id\": \"r1\",\n"
              "  \"source_node_id\": \"n1\",\n"
              "  \"target_node_id\": \"n2\",\n"
              "  \"relation_type\": \"師徒\",\n"
              "  \"direction\": \"forward\",\n"
              "  \"color\": \"#666666\",\n"
              "  \"description\": \"傳授劍法\",\n"
              "  \"created_at\": \"2020-01-01T00:00:00+00:00\",\n"
              "  \"updated_at\": \"2020-01-01T00:00:00+00:00\"\n"
              "}");
    const QHash<QString, QString> names = {{"n1", "林青"}, {"n2", "白霜"}};
    EXPECT_EQ(relation.to_context(names), "關係：林青 → 白霜\n類型：師徒\n說明：傳授劍法");
    const CharacterRelation reverse = CharacterRelation::from_dict(relation_object({{"direction", "reverse"}}));
    EXPECT_EQ(reverse.to_context(names), "關係：林青 ← 白霜\n類型：師徒\n說明：無");
    const CharacterRelation mutual = CharacterRelation::from_dict(relation_object({{"direction", "both"}}));
    // Ids missing from the map print as 未知人物, and an empty description prints as 無.
    EXPECT_EQ(mutual.to_context({}), "關係：未知人物 ↔ 未知人物\n類型：師徒\n說明：無");
}
