#include "app/common/box_edit.h"
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

namespace box_edit_test {

// What a plain-text box shows of the given texts below: no-break spaces as spaces, every break as LF.
// (The widget test of the AI creation page checks the same against a real box.)
TEST(BoxEdit, WritesTheGivenTextWhereTheAuthorLeftItAlone) {
    const QString given = QStringLiteral("一\u00a0二\r\n三\u2028四\u2029五\r六");
    const QString shown = QStringLiteral("一 二\n三\n四\n五\n六");
    const struct {
        const char* name;
        QString now;
        QString written;
    } cases[] = {
        {"untouched", shown, given},
        {"one line changed: the breaks around it and the other lines stay",
         QStringLiteral("一 二\n三改\n四\n五\n六"), QStringLiteral("一\u00a0二\r\n三改\u2028四\u2029五\r六")},
        {"the line with the no-break space changed takes what the box holds",
         QStringLiteral("一 二二\n三\n四\n五\n六"), QStringLiteral("一 二二\r\n三\u2028四\u2029五\r六")},
        {"a line added at the end", shown + QStringLiteral("\n七"), given + QStringLiteral("\n七")},
        {"a line added in the middle", QStringLiteral("一 二\n新\n三\n四\n五\n六"),
         QStringLiteral("一\u00a0二\r\n新\n三\u2028四\u2029五\r六")},
        {"lines removed at the end", QStringLiteral("一 二\n三"), QStringLiteral("一\u00a0二\r\n三")},
        {"the first line removed", QStringLiteral("三\n四\n五\n六"), QStringLiteral("三\u2028四\u2029五\r六")},
        {"everything replaced", QStringLiteral("全新"), QStringLiteral("全新")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(box_edit::text_to_write(given, shown, c.now), c.written);
    }
}

TEST(BoxEdit, EndsAndFrameMarksAreBreaksAndAStrangeBoxIsTakenAsItStands) {
    // A break at the very end, CR LF as one break, Qt's frame marks as breaks.
    EXPECT_EQ(box_edit::text_to_write(QStringLiteral("甲\r\n"), QStringLiteral("甲\n"), QStringLiteral("甲\n乙")),
              QStringLiteral("甲\r\n乙"));
    EXPECT_EQ(box_edit::text_to_write(QStringLiteral("甲\uFDD0乙\uFDD1丙"), QStringLiteral("甲\n乙\n丙"),
                                      QStringLiteral("甲\n乙\n丙丙")),
              QStringLiteral("甲\uFDD0乙\uFDD1丙丙"));
    EXPECT_EQ(box_edit::text_to_write(QString(), QString(), QStringLiteral("新")), QStringLiteral("新"));
    // When the shown text is not the box's form of the given one, nothing is carried over.
    EXPECT_EQ(box_edit::text_to_write(QStringLiteral("甲\r\n乙"), QStringLiteral("甲\n\n乙"), QStringLiteral("甲\n\n乙乙")),
              QStringLiteral("甲\n\n乙乙"));
    EXPECT_EQ(box_edit::text_to_write(QStringLiteral("甲\u00a0"), QStringLiteral("甲"), QStringLiteral("甲乙")),
              QStringLiteral("甲乙"));
}

}  // namespace box_edit_test
