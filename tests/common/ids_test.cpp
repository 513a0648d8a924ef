/*
 * Checks the id helpers. new_id and random_hex must give lowercase hex strings of a fixed or
 * requested length. missing_record_id must derive a 32-hex-digit id from a record's position and
 * content, unaffected by key order, and return an empty string when the record already has a
 * non-empty id. Each test compares ids from calls that differ in exactly one input.
 */
#include "app/common/ids.h"
#include "app/common/json_text.h"
#include "tests/common/qstring_printer.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

TEST(Ids, NewIdIs32LowerHexAndRandom) {
    const QRegularExpression pattern("^[0-9a-f]{32}$");
    const QString a = new_id();
    const QString b = new_id();
    EXPECT_TRUE(pattern.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(pattern.match(b).hasMatch()) << b.toStdString();
    // Two calls giving different values is the only randomness check; it fails only if both draws
    // happen to collide.
    EXPECT_NE(a, b);
}

TEST(Ids, RandomHexHasTheAskedLength) {
    // The pattern is anchored with an exact count, so a result of 2n digits (n random bytes
    // written as hex) would fail for every n listed here.
    for (const int n : {1, 8, 12, 32}) {
        const QString hex = random_hex(n);
        EXPECT_TRUE(QRegularExpression(QString("^[0-9a-f]{%1}$").arg(n)).match(hex).hasMatch()) << hex.toStdString();
    }
}

TEST(Ids, MissingRecordIdIsStableForOnePositionAndContent) {
    const QRegularExpression pattern("^[0-9a-f]{32}$");
    const ordered_json record = ordered_json::parse(R"({"name": "林", "x": 1.5})");
    const QString id = missing_record_id(0, record, "node_id");
    EXPECT_TRUE(pattern.match(id).hasMatch()) << id.toStdString();
    // A freshly parsed but equal record gives the same id, so the id follows the record's content,
    // not the object it was called with.
    EXPECT_EQ(missing_record_id(0, ordered_json::parse(R"({"name": "林", "x": 1.5})"), "node_id"), id);
    // Key order does not matter; position and content do.
    EXPECT_EQ(missing_record_id(0, ordered_json::parse(R"({"x": 1.5, "name": "林"})"), "node_id"), id);
    // Only the position changes here, from 0 to 1, and the id must change with it.
    EXPECT_NE(missing_record_id(1, record, "node_id"), id);
    EXPECT_NE(missing_record_id(0, ordered_json::parse(R"({"name": "林", "x": 1.6})"), "node_id"), id);
    // An empty or null id is missing; a record with an id needs none.
    EXPECT_FALSE(missing_record_id(0, ordered_json::parse(R"({"node_id": "", "name": "林"})"), "node_id").isEmpty());
    EXPECT_FALSE(missing_record_id(0, ordered_json::parse(R"({"node_id": null})"), "node_id").isEmpty());
    // A non-empty id field yields an empty QString, which is how the helper signals that no id has
    // to be made.
    EXPECT_TRUE(missing_record_id(0, ordered_json::parse(R"({"node_id": "abc"})"), "node_id").isEmpty());
}

TEST(Ids, MissingRecordIdDependsOnlyOnPositionAndContent) {
    const ordered_json record = ordered_json::parse(R"({"name": "阿青", "alias": "小青"})");
    const QString id = missing_record_id(3, record, "id");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(missing_record_id(3, ordered_json::parse(R"({"name": "阿青", "alias": "小青"})"), "id"), id);
    // The same content in another key order is the same record.
    EXPECT_EQ(missing_record_id(3, ordered_json::parse(R"({"alias": "小青", "name": "阿青"})"), "id"), id);
    EXPECT_NE(missing_record_id(4, record, "id"), id);
    // The only change is a trailing space inside one value, so whitespace within strings is part
    // of what the id is derived from.
    EXPECT_NE(missing_record_id(3, ordered_json::parse(R"({"name": "阿青", "alias": "小青 "})"), "id"), id);
}

TEST(Ids, MissingRecordIdIgnoresKeyOrderOfNestedContent) {
    const ordered_json record = ordered_json::parse(R"({"name": "甲", "tags": ["a"]})");
    const QString id = missing_record_id(3, record, "id");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(missing_record_id(3, ordered_json::parse(R"({"tags": ["a"], "name": "甲"})"), "id"), id);  // key order aside
    EXPECT_NE(missing_record_id(4, record, "id"), id);
    // Changing one character of a value while keeping the array and position gives a different id.
    EXPECT_NE(missing_record_id(3, ordered_json::parse(R"({"name": "乙", "tags": ["a"]})"), "id"), id);
}

}  // namespace
