#include "app/characters/character.h"
#include "tests/support/utf8.h"
#include "app/common/rule_pattern.h"
#include "app/novel_debug/diagnostic_text.h"
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

#include <random>

// Each test file keeps its helpers in a namespace of its own: the area is also built as one unit.
namespace diagnostic_text_test {

namespace {

QStringList list(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* s : items) out.append(utf8(s));
    return out;
}

TEST(DiagnosticTextTest, SplitsSentences) {
    const struct {
        const char* text;
        QStringList sentences;
    } cases[] = {
        {"", {}},
        {"他來了。她走了！真的？", list({"他來了。", "她走了！", "真的？"})},
        {"沒有句號", list({"沒有句號"})},
        {"  前後空白　。\n\n  ", list({"前後空白　。"})},
        {"第一行\n第二行", list({"第一行", "第二行"})},
        // Repeated end marks: the extra ones are skipped, except on the last line.
        {"什麼？！真的\n好。", list({"什麼？", "真的", "好。"})},
        {"好。。再見", list({"好。", "。再見"})},
        {"好。。\n", list({"好。", "。"})},
        {"。開頭", list({"。開頭"})},
        {"Hi! ok?\r\nnext", list({"Hi!", "ok?", "next"})},
        {"a。\r\nb", list({"a。", "b"})},
        {"。。\n。b\nc", list({"b", "c"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diagnostic_text::split_sentences(utf8(c.text)), c.sentences) << c.text;
}

// What the pattern that the hand-written scanner stands for gives.
QStringList pattern_sentences(const QString& sample) {
    static const RulePattern pattern(QStringLiteral("[^。！？!?\\n]+[。！？!?]?|[^\\n]+$"));
    QStringList expected;
    for (const RuleMatch& m : pattern.every_match(sample)) {
        const QString sentence = m.captured().trimmed();
        if (!sentence.isEmpty()) expected.append(sentence);
    }
    return expected;
}

// The scanner against the pattern on every text of up to six characters over an alphabet of the
// characters that decide a split.
TEST(DiagnosticTextTest, SplitAgreesWithThePatternOnAllShortTexts) {
    const QString alphabet = QStringLiteral("字。！?\n ");
    std::vector<int> digits;
    for (int length = 0; length <= 6; ++length) {
        digits.assign(length, 0);
        while (true) {
            QString sample;
            for (int d : digits) sample.append(alphabet[d]);
            ASSERT_EQ(diagnostic_text::split_sentences(sample), pattern_sentences(sample)) << sample.toStdString();
            int k = 0;
            while (k < length && ++digits[k] == alphabet.size()) digits[k++] = 0;
            if (k == length) break;
        }
    }
}

// Long runs are searched several units at a time: random texts with every end mark, line feeds
// and white space of both widths, mostly ideographs so that runs are long.
TEST(DiagnosticTextTest, SplitAgreesWithThePatternOnLongRandomTexts) {
    const QString alphabet = QStringLiteral("字字字字字字字字字字字。！？!?\n 　a");
    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        QString sample;
        const int length = int(random() % 80);
        for (int i = 0; i < length; ++i) sample.append(alphabet[int(random() % alphabet.size())]);
        ASSERT_EQ(diagnostic_text::split_sentences(sample), pattern_sentences(sample)) << sample.toStdString();
    }
}

TEST(DiagnosticTextTest, SplitsAMegabyteLineWithoutEndMark) {
    const QString line(1'000'000, u'字');
    const QStringList sentences = diagnostic_text::split_sentences(line + u'\n');
    ASSERT_EQ(sentences.size(), 1);
    EXPECT_EQ(sentences.first().size(), line.size());
    // A megabyte of end marks before a further line: each mark is skipped without searching the
    // rest of the line again.
    EXPECT_EQ(diagnostic_text::split_sentences(QString(1'000'000, u'。') + QStringLiteral("\n好")), QStringList{QStringLiteral("好")});
}

TEST(DiagnosticTextTest, CharacterTokensAreNameAndWholeAlias) {
    EXPECT_EQ(diagnostic_text::character_tokens(utf8(" 林凡 "), utf8("小凡、凡哥")), list({"林凡", "小凡、凡哥"}));
    EXPECT_EQ(diagnostic_text::character_tokens(utf8("林凡"), utf8("　林凡\t")), list({"林凡"}));
    EXPECT_EQ(diagnostic_text::character_tokens(utf8(""), utf8("阿凡")), list({"阿凡"}));
    EXPECT_EQ(diagnostic_text::character_tokens(utf8("  "), utf8("")), QStringList());
    const Character character(Character::Init{.name = utf8("蘇雪"), .alias = utf8("雪兒, 小雪")});
    EXPECT_EQ(diagnostic_text::character_tokens(character), list({"蘇雪", "雪兒, 小雪"}));
}

TEST(DiagnosticTextTest, CollapsesWhiteSpaceRunsAndTrimsBothEnds) {
    const struct {
        const char* text;
        const char* collapsed;
    } cases[] = {
        {"  林凡\t\t 走\r\n\n來了  ", "林凡 走 來了"},
        {"　全形　　空白　", "全形 空白"},
        {"無空白", "無空白"},
        {"𠀋 \u00a0𠀋", "𠀋 𠀋"},  // a character outside the basic plane is kept whole
    };
    for (const auto& c : cases)
        EXPECT_EQ(diagnostic_text::collapse_white_space(utf8(c.text)), utf8(c.collapsed)) << c.text;
    // Nothing left is an empty text, never a null one (callers use null for "not made yet").
    for (const char* blank : {"", " \n\t　"}) {
        const QString collapsed = diagnostic_text::collapse_white_space(utf8(blank));
        EXPECT_TRUE(collapsed.isEmpty() && !collapsed.isNull()) << blank;
    }
}

TEST(WholeNumberTest, ReadsDigitRunsExactly) {
    const struct {
        const char* text;
        const char* value;  // nullptr: no digit run
    } cases[] = {
        {"第12章", "12"},
        {"第００７天", "7"},
        {"ch 0", "0"},
        {"١٢٣", "123"},                     // Arabic-Indic digits
        {"\xF0\x9D\x9F\x8F\xF0\x9D\x9F\x90", "12"},  // mathematical bold digits, outside the basic plane
        {"第2章 回憶3", "2"},
        {"1234567890123456789012345678901234567890天", "1234567890123456789012345678901234567890"},
        {"0000000000000000000000000000000000000042", "42"},
        {"第三章", nullptr},
        {"", nullptr},
        {"Ⅻ", nullptr},  // a numeral, not a decimal digit
    };
    for (const auto& c : cases) {
        const auto number = WholeNumber::first_digit_run(utf8(c.text));
        if (!c.value) {
            EXPECT_FALSE(number) << c.text;
            continue;
        }
        ASSERT_TRUE(number) << c.text;
        EXPECT_EQ(number->to_string(), utf8(c.value)) << c.text;
    }
}

TEST(WholeNumberTest, ComparesAsTheNumberItIs) {
    const auto huge = *WholeNumber::from_digits(u"1234567890123456789012345678901234567890");
    const auto nine = *WholeNumber::from_digits(u"0009");
    EXPECT_GT(huge, nine);
    EXPECT_GT(huge, std::numeric_limits<qint64>::max());
    EXPECT_FALSE(huge.to_int64());
    EXPECT_LT(nine, 10);
    EXPECT_EQ(nine, 9);
    EXPECT_GT(*WholeNumber::from_digits(u"10"), nine);
    EXPECT_EQ(*WholeNumber::from_digits(u"９２２３３７２０３６８５４７７５８０７"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(WholeNumber::from_digits(u"9223372036854775808")->to_int64(), std::nullopt);
    EXPECT_EQ(WholeNumber::from_digits(u"000")->to_string(), utf8("0"));
    EXPECT_FALSE(WholeNumber::from_digits(u"12a"));
    EXPECT_FALSE(WholeNumber::from_digits(u""));
}

}  // namespace

}  // namespace diagnostic_text_test
