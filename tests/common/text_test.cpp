/*
 * Tests the text helpers, which count in code points rather than UTF-16 units and follow Python's
 * string rules. They cover length, surrogate search, white space, line splitting, cuts, trimming,
 * case folding, comparison, rounding and number formatting. Most tests are tables of inputs and
 * expected results. is_space is checked against Python's white space over the whole code point
 * range.
 */
#include "app/common/text.h"
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace {

// 5 code points, 7 UTF-16 units: a cut by units would split an emoji.
const QString MIXED = QString::fromUtf8("a😀中😀b");

TEST(Text, LengthCountsCodePoints) {
    const struct {
        QString s;
        qsizetype expected;
    } cases[] = {
        {"", 0}, {"abc", 3}, {QString::fromUtf8("中文"), 2}, {QString::fromUtf8("😀😀"), 2}, {MIXED, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::length(c.s), c.expected) << c.s.toStdString();
        EXPECT_EQ(text::length(QStringView(c.s)), c.expected) << c.s.toStdString();
    }
}

// Texts are searched several units at a time: a surrogate is found at every place of a long text,
// paired or lone, and so are its neighbours in the range (U+D7FF and U+E000 are not surrogates).
TEST(Text, HasSurrogateFindsEitherHalfAnywhere) {
    // Inserting at every index from 0 to 40 puts the surrogate at both ends of the text as well as
    // between.
    const QString plain(40, u'字');
    EXPECT_FALSE(text::has_surrogate(QString()));
    EXPECT_FALSE(text::has_surrogate(plain + QChar(0xD7FF) + QChar(0xE000) + QChar(0xFFFF)));
    for (qsizetype at = 0; at <= plain.size(); ++at) {
        for (const char16_t unit : {char16_t(0xD800), char16_t(0xDBFF), char16_t(0xDC00), char16_t(0xDFFF)}) {
            QString s = plain;
            s.insert(at, QChar(unit));
            EXPECT_TRUE(text::has_surrogate(s)) << at << " " << int(unit);
        }
    }
}

TEST(Text, SolidLengthCountsCodePointsOtherThanWhiteSpace) {
    const struct {
        QString s;
        qsizetype expected;
    } cases[] = {
        {"", 0},
        {QString::fromUtf8(" \t\n\u3000\u00a0"), 0},
        {QString::fromUtf8("他走了。\n\n　她說：「好。」"), 11},
        {QString::fromUtf8(" 😀 中 "), 2},
        {MIXED, 5},
    };
    // In the third case, the line feeds and the ideographic space are left out: 4 code points
    // before them and 7 after make 11.
    for (const auto& c : cases) EXPECT_EQ(text::solid_length(c.s), c.expected) << c.s.toStdString();
}

TEST(Text, SplitsLikePythonSplitlines) {
    // As in Python, a final break adds no empty line, and \r\n is one break while \n\r\n is two,
    // leaving an empty line between. A lone \n gives one empty line and an empty text gives none.
    // Breaks include VT, FF, 1C to 1E, NEL, U+2028 and U+2029, but not tab.
    const struct {
        QString text;
        QStringList lines;
    } cases[] = {
        {QString(), {}},
        {QStringLiteral("\n"), {QString()}},
        {QStringLiteral("a"), {"a"}},
        {QStringLiteral("a\n"), {"a"}},
        {QStringLiteral("a\n\nb"), {"a", "", "b"}},
        {QStringLiteral("a\r\nb\rc\n"), {"a", "b", "c"}},
        {QStringLiteral("a\n\r\nb"), {"a", "", "b"}},
        {QStringLiteral("a\x0b" "b\x0c" "c\x1c" "d\x1d" "e\x1e" "f"), {"a", "b", "c", "d", "e", "f"}},
        {QStringLiteral("a\u0085b\u2028c\u2029d"), {"a", "b", "c", "d"}},
        {QStringLiteral("tab\tstays"), {"tab\tstays"}},
    };
    for (const auto& c : cases) EXPECT_EQ(text::split_lines(c.text), c.lines) << c.text.toStdString();
}

TEST(Text, CutsNeverSplitASurrogatePair) {
    // Counts are clamped: a negative left is empty, a count past the end gives the rest, and a mid
    // starting past the end is empty.
    const struct {
        const char* name;
        QString actual;
        const char* expected;
    } cases[] = {
        {"left 2", text::left(MIXED, 2), "a😀"},
        {"left 4", text::left(MIXED, 4), "a😀中😀"},
        {"left 0", text::left(MIXED, 0), ""},
        {"left negative", text::left(MIXED, -1), ""},
        {"left past end", text::left(MIXED, 99), "a😀中😀b"},
        {"right 1", text::right(MIXED, 1), "b"},
        {"right 2", text::right(MIXED, 2), "😀b"},
        {"right 4", text::right(MIXED, 4), "😀中😀b"},
        {"right 0", text::right(MIXED, 0), ""},
        {"right past end", text::right(MIXED, 99), "a😀中😀b"},
        {"mid 1,1", text::mid(MIXED, 1, 1), "😀"},
        {"mid 1 to end", text::mid(MIXED, 1), "😀中😀b"},
        {"mid 2,2", text::mid(MIXED, 2, 2), "中😀"},
        {"mid 3 past end", text::mid(MIXED, 3, 5), "😀b"},
        {"mid 0 count", text::mid(MIXED, 1, 0), ""},
        {"mid past end", text::mid(MIXED, 10), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, QString::fromUtf8(c.expected)) << c.name;

    // Index 2 skips a and the two-unit emoji, giving unit 3, and index 4 gives 1+2+1+2 = 6. An
    // index past the end gives the text's size.
    EXPECT_EQ(text::utf16_index(MIXED, 2), 3);
    EXPECT_EQ(text::utf16_index(MIXED, 4), 6);
    EXPECT_EQ(text::utf16_index(MIXED, 99), MIXED.size());
}

TEST(Text, IsSpaceMatchesPythonIsspace) {
    // Every code point for which Python's str.isspace() is true.
    const std::set<char32_t> python_space = {9,    10,   11,   12,   13,   28,   29,   30,   31,   32,
                                             133,  160,  5760, 8192, 8193, 8194, 8195, 8196, 8197, 8198,
                                             8199, 8200, 8201, 8202, 8232, 8233, 8239, 8287, 12288};
    // Runs to U+10FFFF, the whole code point range. ASSERT ends the test at the first mismatch.
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        ASSERT_EQ(text::is_space(c), python_space.count(c) == 1) << "U+" << std::hex << static_cast<unsigned>(c);
}

TEST(Text, TrimmedStripsUnicodeWhiteSpaceOnly) {
    // Each input is trimmed on both sides, on the left only and on the right only. White space
    // inside, such as U+3000 between a and b, stays.
    const struct {
        const char* input;
        const char* both;
        const char* left;
        const char* right;
    } cases[] = {
        {"\u3000\u00a0 正文\n\u2028", "正文", "正文\n\u2028", "\u3000\u00a0 正文"},
        {"\t\r\n\x0b\x0c\x1c\x1f\u0085\u1680\u2000\u200a\u2029\u202f\u205fx y\u3000", "x y", "x y\u3000",
         "\t\r\n\x0b\x0c\x1c\x1f\u0085\u1680\u2000\u200a\u2029\u202f\u205fx y"},
        {"a\u3000b", "a\u3000b", "a\u3000b", "a\u3000b"},
        // Zero-width space, BOM and ideographic full stop are not white space.
        {"\u200b x \u200b", "\u200b x \u200b", "\u200b x \u200b", "\u200b x \u200b"},
        {"\ufeffx\u3002", "\ufeffx\u3002", "\ufeffx\u3002", "\ufeffx\u3002"},
        {" 😀 ", "😀", "😀 ", " 😀"},
        {"\u3000 \n", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        const QString input = QString::fromUtf8(c.input);
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(text::trimmed(input), QString::fromUtf8(c.both));
        EXPECT_EQ(text::trimmed_view(input).toString(), QString::fromUtf8(c.both));
        EXPECT_EQ(text::trimmed_left(input), QString::fromUtf8(c.left));
        EXPECT_EQ(text::trimmed_right(input), QString::fromUtf8(c.right));
    }
}

TEST(Text, CaseFoldIsFullFolding) {
    // Full folding can change the length: ß becomes ss, and the ﬁ ligature becomes fi. Final sigma
    // folds to σ, and İ becomes i plus a combining dot. CJK text and punctuation pass unchanged.
    const struct {
        const char* input;
        const char* folded;
    } cases[] = {
        {"Straße", "strasse"},
        {"ﬁle", "file"},
        {"ς", "σ"},
        {"ὈΔΥΣΣΕΎΣ", "ὀδυσσεύσ"},
        {"İstanbul", "i\u0307stanbul"},
        {"ABC 中文 😀", "abc 中文 😀"},
        {"KEY_42", "key_42"},
        {"天劍宗。「一」１", "天劍宗。「一」１"},
        {"林凡ＡＢ", "林凡ａｂ"},  // full-width capitals fold too
        {"\u212A\u2126", "k\u03C9"},  // Kelvin and ohm signs
    };
    for (const auto& c : cases) EXPECT_EQ(text::case_fold(QString::fromUtf8(c.input)), QString::fromUtf8(c.folded)) << c.input;

    const struct {
        const char* a;
        const char* b;
        bool equal;
    } pairs[] = {
        {"Straße", "STRASSE", true},
        {"ﬁle", "FILE", true},
        {"ὈΔΥΣΣΕΎΣ", "ὀδυσσεύς", true},
        {"Ａ", "ａ", true},
        {"a", "b", false},
        {"Straße", "STRASE", false},
    };
    // Equality compares folded texts, so Straße equals STRASSE but not STRASE, and a word ending
    // in ς equals one ending in Σ.
    for (const auto& p : pairs)
        EXPECT_EQ(text::equals_case_insensitive(QString::fromUtf8(p.a), QString::fromUtf8(p.b)), p.equal) << p.a << " / " << p.b;

    // Containment is also judged on folded texts, so straße is found in STRASSE and FI in the ﬁ
    // ligature.
    EXPECT_TRUE(text::contains_case_insensitive(QString::fromUtf8("Die STRASSE hier"), QString::fromUtf8("straße")));
    EXPECT_TRUE(text::contains_case_insensitive(QString::fromUtf8("ﬁnal"), "FI"));
    EXPECT_FALSE(text::contains_case_insensitive(QString::fromUtf8("Straße"), "strasz"));
}

TEST(Text, CompareByCodePointNotUtf16Unit) {
    const QString fullwidth_tilde = QString::fromUtf8("～");  // U+FF5E, one unit 0xFF5E
    const QString emoji = QString::fromUtf8("😀");            // U+1F600, units 0xD83D 0xDE00
    ASSERT_GT(QString::compare(fullwidth_tilde, emoji), 0);   // UTF-16 order is the other way round

    const struct {
        QString a;
        QString b;
        int sign;
    } cases[] = {
        {fullwidth_tilde, emoji, -1},
        {emoji, fullwidth_tilde, 1},
        {QString(QChar(0xFFFF)), emoji, -1},
        {QString::fromUtf8("中"), emoji, -1},
        {"a", "b", -1},
        {"B", "a", -1},
        {"a", "a", 0},
        {emoji, emoji, 0},
        {"a", "ab", -1},
        {"", "a", -1},
        {"ab", "a", 1},
    };
    // Only the sign is checked. B before a shows plain code point order with no folding, and a
    // prefix sorts before the longer text.
    for (const auto& c : cases) {
        const int result = text::compare_code_points(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a.toStdString() << " vs " << c.b.toStdString();
    }
}

TEST(Text, RoundHalfEvenAsPython) {
    // Expected values are Python's format(round(value, decimals), f".{decimals}f").
    const struct {
        double value;
        int decimals;
        const char* expected;
    } cases[] = {
        {0.5, 0, "0"},
        {1.5, 0, "2"},
        {2.5, 0, "2"},
        {-2.5, 0, "-2"},
        {1234.5, 0, "1234"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {2.675, 2, "2.67"},  // stored as 2.67499999...
        {1.005, 2, "1.00"},
        {100.46, 1, "100.5"},
        // Stored just above the half: scaling first would make an exact tie and round down.
        {242858.85, 1, "242858.9"},
        {-8574.965, 2, "-8574.97"},
        {3.0, 2, "3.00"},
        {0.0, 1, "0.0"},
        {-0.4, 0, "0"},  // no "-0" on screen
        {-0.0004, 3, "0.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::round_half_even(c.value, c.decimals), c.expected) << c.value << " at " << c.decimals;
}

TEST(Text, RoundToIsPythonRoundOfAFloat) {
    // Expected values are Python's round(value, decimals).
    const struct {
        // The result is a double compared exactly with Python's. 1e300 comes back unchanged, and
        // 1e-7 becomes 0.0.
        double value;
        int decimals;
        double expected;
    } cases[] = {
        {123.456, 2, 123.46}, {800.0, 2, 800.0},     {0.125, 2, 0.12},  {0.375, 2, 0.38},
        {2.675, 2, 2.67},     {100.456, 2, 100.46},  {1.005, 2, 1.0},   {-8574.965, 2, -8574.97},
        {2.5, 0, 2.0},        {1e300, 2, 1e300},     {1e-7, 2, 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(text::round_to(c.value, c.decimals), c.expected) << c.value;
}

TEST(Text, HexColor) {
    // A colour is # and six upper-case hex digits. Lower case, a missing #, a wrong length, a
    // leading space and a full-width digit are all refused.
    for (const char* good : {"#000000", "#4F81BD", "#FFFFFF"}) EXPECT_TRUE(text::is_hex_color(good)) << good;
    for (const char* bad : {"", "#4f81bd", "4F81BD", "#4F81B", "#4F81BDA", "#GGGGGG", " #4F81BD", "#４F81BD"})
        EXPECT_FALSE(text::is_hex_color(QString::fromUtf8(bad))) << bad;
}

TEST(Text, WithThousands) {
    // Both qint64 limits are included, and the minimum has no positive counterpart in qint64.
    const struct {
        qint64 value;
        const char* expected;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {-999, "-999"},
        {-1000, "-1,000"},
        {-1234567, "-1,234,567"},
        {1234567890, "1,234,567,890"},
        {std::numeric_limits<qint64>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<qint64>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::with_thousands(c.value), c.expected) << c.value;
}

}  // namespace
