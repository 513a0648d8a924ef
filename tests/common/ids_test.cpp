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
    EXPECT_NE(a, b);
}

TEST(Ids, RandomHexHasTheAskedLength) {
    for (const int n : {1, 8, 12, 32}) {
        const QString hex = random_hex(n);
        EXPECT_TRUE(QRegularExpression(QString("^[0-9a-f]{%1}$").arg(n)).match(hex).hasMatch()) << hex.toStdString();
    }
}

TEST(Ids, StableRecordIdDependsOnlyOnPositionAndContent) {
    const ordered_json record = ordered_json::parse(R"({"name": "阿青", "alias": "小青"})");
    const QString id = stable_record_id(3, record);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(stable_record_id(3, ordered_json::parse(R"({"name": "阿青", "alias": "小青"})")), id);
    // The same content in another key order is the same record.
    EXPECT_EQ(stable_record_id(3, ordered_json::parse(R"({"alias": "小青", "name": "阿青"})")), id);
    EXPECT_NE(stable_record_id(4, record), id);
    EXPECT_NE(stable_record_id(3, ordered_json::parse(R"({"name": "阿青", "alias": "小青 "})")), id);
}

}  // namespace
