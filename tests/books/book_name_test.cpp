#include "app/books/book_manager.h"

#include <gtest/gtest.h>

namespace {

const QString kEmpty = QStringLiteral("新書名稱不可為空。");
const QString kTooLong = QStringLiteral("新書名稱不可超過 80 個字元。");
const QString kBadEnd = QStringLiteral("新書名稱不可用空白或句點結尾。");
const QString kBadChar = QStringLiteral("新書名稱包含 Windows 不允許的字元。");
const QString kReserved = QStringLiteral("這是 Windows 保留名稱，請使用其他名稱。");

struct NameCase {
    const char* label;
    QString name;
    QString message;  // empty: accepted
};

QString repeated(const QString& piece, int times) { return piece.repeated(times); }

class BookNameRules : public ::testing::TestWithParam<NameCase> {};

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

INSTANTIATE_TEST_SUITE_P(
    Table, BookNameRules,
    ::testing::Values(
        NameCase{"plain", QStringLiteral("我的小說"), {}},
        NameCase{"blanks around", QStringLiteral("  星河彼岸 \t"), {}},
        NameCase{"ideographic spaces around", QStringLiteral("\u3000星河\u3000"), {}},
        NameCase{"empty", QString(), kEmpty},
        NameCase{"only white space", QStringLiteral(" \u3000\n"), kEmpty},
        NameCase{"80 CJK", repeated(QStringLiteral("書"), 80), {}},
        NameCase{"81 CJK", repeated(QStringLiteral("書"), 81), kTooLong},
        // Counted in code points: 80 characters outside the BMP are 160 UTF-16 units.
        NameCase{"80 astral", repeated(QStringLiteral("😀"), 80), {}},
        NameCase{"81 astral", repeated(QStringLiteral("😀"), 81), kTooLong},
        NameCase{"80 after trimming", QStringLiteral("  ") + repeated(QStringLiteral("a"), 80) + QStringLiteral("  "), {}},
        NameCase{"too long beats bad end", repeated(QStringLiteral("a"), 80) + QStringLiteral("."), kTooLong},
        NameCase{"ends with point", QStringLiteral("第一部."), kBadEnd},
        NameCase{"blank then point", QStringLiteral("第一部 ."), kBadEnd},
        NameCase{"bad end beats bad char", QStringLiteral("a?."), kBadEnd},
        NameCase{"less than", QStringLiteral("a<b"), kBadChar},
        NameCase{"greater than", QStringLiteral("a>b"), kBadChar},
        NameCase{"colon", QStringLiteral("a:b"), kBadChar},
        NameCase{"double quote", QStringLiteral("a\"b"), kBadChar},
        NameCase{"slash", QStringLiteral("a/b"), kBadChar},
        NameCase{"backslash", QStringLiteral("a\\b"), kBadChar},
        NameCase{"vertical bar", QStringLiteral("a|b"), kBadChar},
        NameCase{"question mark", QStringLiteral("a?b"), kBadChar},
        NameCase{"asterisk", QStringLiteral("a*b"), kBadChar},
        NameCase{"bad char beats reserved", QStringLiteral("CON*"), kBadChar},
        NameCase{"CON", QStringLiteral("CON"), kReserved},
        NameCase{"con", QStringLiteral("con"), kReserved},
        NameCase{"Con.txt", QStringLiteral("Con.txt"), kReserved},
        NameCase{"NUL.novel", QStringLiteral("NUL.novel"), kReserved},
        NameCase{"prn", QStringLiteral("prn"), kReserved},
        NameCase{"aux.a.b", QStringLiteral("aux.a.b"), kReserved},
        NameCase{"Com1.txt", QStringLiteral("Com1.txt"), kReserved},
        NameCase{"COM9", QStringLiteral("COM9"), kReserved},
        NameCase{"lpt1", QStringLiteral("lpt1"), kReserved},
        NameCase{"COM0", QStringLiteral("COM0"), {}},
        NameCase{"LPT0", QStringLiteral("LPT0"), {}},
        NameCase{"COM10", QStringLiteral("COM10"), {}},
        NameCase{"CONSOLE", QStringLiteral("CONSOLE"), {}},
        NameCase{"NULL", QStringLiteral("NULL"), {}},
        NameCase{"reserved word later", QStringLiteral("a.CON"), {}},
        NameCase{"control character", QStringLiteral("a") + QChar(0x01) + QStringLiteral("b"), {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
