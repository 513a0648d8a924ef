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

}  // namespace
