#include "app/common/ids.h"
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
    EXPECT_NE(a, b);
}

TEST(Ids, RandomHexHasTheAskedLength) {
    for (const int n : {1, 8, 12, 32}) {
        const QString hex = random_hex(n);
        EXPECT_TRUE(QRegularExpression(QString("^[0-9a-f]{%1}$").arg(n)).match(hex).hasMatch()) << hex.toStdString();
    }
}

TEST(Ids, DerivedRecordIdDependsOnPlaceAndContentOnly) {
    const ordered_json record = ordered_json::parse(R"({"name": "甲", "tags": ["a"]})");
    const QString id = derived_record_id(3, record);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(derived_record_id(3, ordered_json::parse(R"({"tags": ["a"], "name": "甲"})")), id);  // key order aside
    EXPECT_NE(derived_record_id(4, record), id);
    EXPECT_NE(derived_record_id(3, ordered_json::parse(R"({"name": "乙", "tags": ["a"]})")), id);
}

}  // namespace
