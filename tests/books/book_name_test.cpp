/*
 * Checks validate_book_name against a table of names, each expecting either no message or the
 * message of the first rule it breaks. The rules run in a fixed order: empty after trimming, more
 * than 80 characters counted as code points, ending in a blank or a point, a forbidden character,
 * and a reserved device name. A name breaking several rules gets the earlier rule's message, as
 * the cases labelled "beats" show.
 */
#include "app/books/book_manager.h"

#include <gtest/gtest.h>

namespace {

const QString EMPTY = QStringLiteral("新書名稱不可為空。");
const QString TOO_LONG = QStringLiteral("新書名稱不可超過 80 個字元。");
const QString BAD_END = QStringLiteral("新書名稱不可用空白或句點結尾。");
const QString BAD_CHAR = QStringLiteral("新書名稱包含 Windows 不允許的字元。");
const QString RESERVED = QStringLiteral("這是 Windows 保留名稱，請使用其他名稱。");

// One table row; an empty message means the name must be accepted.
struct NameCase {
    const char* label;
    QString name;
    QString message;  // empty: accepted
};

// Builds names of an exact length for the 80 and 81 character limits.
QString repeated(const QString& piece, int times) { return piece.repeated(times); }

class BookNameRules : public ::testing::TestWithParam<NameCase> {};

// validate_book_name returns an optional message instead of throwing; value_or puts an unexpected
// message into the failure output, and ASSERT_TRUE stops before an empty optional is dereferenced.
TEST_P(BookNameRules, FirstFailingRuleGivesItsMessage) {
    const NameCase& c = GetParam();
    const auto message = BookManager::validate_book_name(c.name);
    if (c.message.isEmpty()) {
        EXPECT_FALSE(message.has_value()) << c.label << ": " << message.value_or(QString()).toStdString();
    } else {
        ASSERT_TRUE(message.has_value()) << c.label;
        EXPECT_EQ(*message, c.message) << c.label;
    }
}

// Trimming covers ASCII blanks, tabs, newlines and ideographic spaces, and the length limit
// applies to the trimmed name. Reserved names are matched case-insensitively on the part before
// the first point, so "aux.a.b" and "Con.txt" are refused while "a.CON", "CONSOLE" and "NULL"
// pass. COM1, COM9 and LPT1 are refused, but COM0, LPT0 and COM10 are not. A control character
// inside the name is accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, BookNameRules,
    ::testing::Values(
        NameCase{"plain", QStringLiteral("我的小說"), {}},
        NameCase{"blanks around", QStringLiteral("  星河彼岸 \t"), {}},
        NameCase{"ideographic spaces around", QStringLiteral("\u3000星河\u3000"), {}},
        NameCase{"empty", QString(), EMPTY},
        NameCase{"only white space", QStringLiteral(" \u3000\n"), EMPTY},
        NameCase{"80 CJK", repeated(QStringLiteral("書"), 80), {}},
        NameCase{"81 CJK", repeated(QStringLiteral("書"), 81), TOO_LONG},
        // Counted in code points: 80 characters outside the BMP are 160 UTF-16 units.
        NameCase{"80 astral", repeated(QStringLiteral("😀"), 80), {}},
        NameCase{"81 astral", repeated(QStringLiteral("😀"), 81), TOO_LONG},
        NameCase{"80 after trimming", QStringLiteral("  ") + repeated(QStringLiteral("a"), 80) + QStringLiteral("  "), {}},
        NameCase{"too long beats bad end", repeated(QStringLiteral("a"), 80) + QStringLiteral("."), TOO_LONG},
        NameCase{"ends with point", QStringLiteral("第一部."), BAD_END},
        NameCase{"blank then point", QStringLiteral("第一部 ."), BAD_END},
        NameCase{"bad end beats bad char", QStringLiteral("a?."), BAD_END},
        NameCase{"less than", QStringLiteral("a<b"), BAD_CHAR},
        NameCase{"greater than", QStringLiteral("a>b"), BAD_CHAR},
        NameCase{"colon", QStringLiteral("a:b"), BAD_CHAR},
        NameCase{"double quote", QStringLiteral("a\"b"), BAD_CHAR},
        NameCase{"slash", QStringLiteral("a/b"), BAD_CHAR},
        NameCase{"backslash", QStringLiteral("a\\b"), BAD_CHAR},
        NameCase{"vertical bar", QStringLiteral("a|b"), BAD_CHAR},
        NameCase{"question mark", QStringLiteral("a?b"), BAD_CHAR},
        NameCase{"asterisk", QStringLiteral("a*b"), BAD_CHAR},
        NameCase{"bad char beats reserved", QStringLiteral("CON*"), BAD_CHAR},
        NameCase{"CON", QStringLiteral("CON"), RESERVED},
        NameCase{"con", QStringLiteral("con"), RESERVED},
        NameCase{"Con.txt", QStringLiteral("Con.txt"), RESERVED},
        NameCase{"NUL.novel", QStringLiteral("NUL.novel"), RESERVED},
        NameCase{"prn", QStringLiteral("prn"), RESERVED},
        NameCase{"aux.a.b", QStringLiteral("aux.a.b"), RESERVED},
        NameCase{"Com1.txt", QStringLiteral("Com1.txt"), RESERVED},
        NameCase{"COM9", QStringLiteral("COM9"), RESERVED},
        NameCase{"lpt1", QStringLiteral("lpt1"), RESERVED},
        NameCase{"COM0", QStringLiteral("COM0"), {}},
        NameCase{"LPT0", QStringLiteral("LPT0"), {}},
        NameCase{"COM10", QStringLiteral("COM10"), {}},
        NameCase{"CONSOLE", QStringLiteral("CONSOLE"), {}},
        NameCase{"NULL", QStringLiteral("NULL"), {}},
        NameCase{"reserved word later", QStringLiteral("a.CON"), {}},
        NameCase{"control character", QStringLiteral("a") + QChar(0x01) + QStringLiteral("b"), {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
