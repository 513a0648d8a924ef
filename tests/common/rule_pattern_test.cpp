#include "app/common/rule_pattern.h"
#include "tests/support/utf8.h"
#include "app/common/text.h"
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// One search and what it must find: the match's span in code points and its text (no match: -1).
struct SearchCase {
    const char* name;
    QString pattern;
    QString text;
    // start and end are code point offsets, end one past the last. Both are -1 when nothing
    // matches, and matched is then a null QString.
    qsizetype start;
    qsizetype end;
    QString matched;
};

TEST(RulePattern, DialectTable) {
    // A high surrogate with no low half after it. The table expects it to take one code point, so
    // 林凡 after it starts at 1.
    const QString lone_high = QString(QChar(0xD83D));
    const SearchCase cases[] = {
        {"supplementary character before: code points", utf8("林凡"), utf8("😀😀林凡"), 2, 4, utf8("林凡")},
        {"\\u escape in a class", utf8("[\\u4e00-\\u9fff]+"), utf8("ab林凡cd"), 2, 4, utf8("林凡")},
        {"\\s at U+3000", utf8("林\\s凡"), utf8("林\u3000凡"), 0, 3, utf8("林\u3000凡")},
        {"\\s at U+001C (text.h white space)", utf8("a\\sb"), utf8("a\x1c" "b"), 0, 3, utf8("a\x1c" "b")},
        {"\\s not at U+180E", utf8("a\\sb"), utf8("a\u180eb"), -1, -1, QString()},
        {"\\s inside a class", utf8("[\\s，]+"), utf8("林\u3000，\u3000凡"), 1, 4, utf8("\u3000，\u3000")},
        {"\\S skips white space", utf8("\\S+"), utf8("\u3000 林凡 "), 2, 4, utf8("林凡")},
        {"$ before a final line feed", utf8("了$"), utf8("他笑了\n"), 2, 3, utf8("了")},
        {"$ not before an inner line feed", utf8("了$"), utf8("他笑了\n她"), -1, -1, QString()},
        {"$ not before a final carriage return", utf8("了$"), utf8("他笑了\r"), -1, -1, QString()},
        {". crosses a carriage return", utf8("他.+。"), utf8("他說\r好。"), 0, 5, utf8("他說\r好。")},
        {". stops at a line feed", utf8("他.+。"), utf8("他說\n好。"), -1, -1, QString()},
        {"first alternative wins, not the longest", utf8("說|說道"), utf8("他說道"), 1, 2, utf8("說")},
        {"lazy quantifier", utf8("(?P<p>[\\u4e00-\\u9fff]{1,18}?)說"), utf8("林凡說說"), 0, 3, utf8("林凡說")},
        {"greedy quantifier", utf8("(?P<p>[\\u4e00-\\u9fff]{1,18})說"), utf8("林凡說說"), 0, 4, utf8("林凡說說")},
        {"{m,n} counts code points", utf8("^.{2}$"), utf8("😀😀"), 0, 2, utf8("😀😀")},
        {"lookbehind", utf8("(?<=[。！])蘇"), utf8("林。蘇蘇！蘇"), 2, 3, utf8("蘇")},
        {"escaped straight quote", utf8("[「\\\"]林"), utf8("說\"林"), 1, 3, utf8("\"林")},
        {"lone surrogate matched as U+FFFD", utf8("林凡"), lone_high + utf8("林凡"), 1, 3, utf8("林凡")},
        {"full-width digits are \\d", utf8("\\d+"), utf8("第１２章"), 1, 3, utf8("１２")},
    };
    // Each case builds its own pattern, and every failure names its row.
    for (const auto& c : cases) {
        const RuleMatch m = RulePattern(c.pattern).search(c.text);
        EXPECT_EQ(m.start(), c.start) << c.name;
        EXPECT_EQ(m.end(), c.end) << c.name;
        EXPECT_EQ(m.captured(), c.matched) << c.name;
    }
}

TEST(RulePattern, WhiteSpaceIsExactlyTheProgramsWhiteSpace) {
    const RulePattern space(utf8("^\\s$"));
    const RulePattern not_space(utf8("^\\S$"));
    const RulePattern in_class(utf8("^[。\\s]$"));
    // Covers the Basic Multilingual Plane and skips surrogate units, which are not characters
    // alone. \s, \S and \s inside a class must each agree with text::is_space. ASSERT ends the
    // test at the first code point that differs.
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (c == 0x0A) continue;  // "$" would also match before it
        const QString s{QChar(char16_t(c))};  // fromUcs4 would drop U+FEFF as a byte-order mark
        ASSERT_EQ(space.found_in(s), text::is_space(c)) << std::hex << uint(c);
        ASSERT_EQ(not_space.found_in(s), !text::is_space(c)) << std::hex << uint(c);
        ASSERT_EQ(in_class.found_in(s), text::is_space(c) || c == U'。') << std::hex << uint(c);
    }
}

TEST(RulePattern, GroupsByNameAndNumberInCodePoints) {
    // The lazy {2,8}? makes source as short as it can be. The emoji and the comma take code points
    // 0 and 1, so source is 林凡 at 2..4, verb is 4..6 and target 青雲劍 is 6..9.
    const RulePattern pattern(utf8("(?P<source>[\\u4e00-\\u9fff]{2,8}?)(?P<verb>獲得|拿到)(?P<target>\\w+)?(x)?"));
    const RuleMatch m = pattern.search(utf8("😀，林凡獲得青雲劍"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m.captured(u"source"), utf8("林凡"));
    EXPECT_EQ(m.start(u"source"), 2);
    EXPECT_EQ(m.start(u"verb"), 4);
    EXPECT_EQ(m.end(u"verb"), 6);
    EXPECT_EQ(m.captured(3), utf8("青雲劍"));
    EXPECT_EQ(m.end(3), 9);
    // The count includes the named groups. Group 4, (x), takes no part, so its start is -1 and its
    // text is null.
    EXPECT_EQ(m.group_count(), 4);
    // A group that took no part.
    EXPECT_EQ(m.start(4), -1);
    EXPECT_TRUE(m.captured(4).isNull());
    // A search that finds nothing.
    const RuleMatch none = pattern.search(utf8("什麼也沒有"));
    EXPECT_FALSE(none);
    EXPECT_EQ(none.start(), -1);
    EXPECT_TRUE(none.captured(u"source").isNull());
}

TEST(RulePattern, LoneSurrogateKeepsItsPlaceAndIsReturnedAsWritten) {
    const QString lone = QString(QChar(0xDC00));
    const QString text = utf8("😀") + lone + utf8("林凡。") + lone;
    const RulePattern pattern(utf8(".凡"));
    const RuleMatch m = pattern.search(text);
    ASSERT_TRUE(m);
    // The lone surrogate keeps one place after the emoji, so 林凡 sits at code points 2 to 4.
    EXPECT_EQ(m.start(), 2);
    EXPECT_EQ(m.end(), 4);
    // The empty match after 。 splits the text in two. The trailing lone surrogate comes back as
    // the same unit, not as U+FFFD.
    const QStringList pieces = RulePattern(utf8("(?<=。)")).split(text);
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_EQ(pieces[0], utf8("😀") + lone + utf8("林凡。"));
    EXPECT_EQ(pieces[1], lone);
    // The whole text stays searchable past the surrogate (Qt alone would find nothing).
    EXPECT_TRUE(RulePattern(utf8("。.$")).found_in(text));
}

TEST(RulePattern, SearchFromAPositionStillSeesWhatComesBefore) {
    const RulePattern start(utf8("^林"));
    EXPECT_TRUE(start.search(utf8("林林"), 0));
    EXPECT_FALSE(start.search(utf8("林林"), 1));  // ^ is the start of the text, not of the search
    const RulePattern behind(utf8("(?<=😀)林"));
    const RuleMatch m = behind.search(utf8("林😀林"), 2);
    EXPECT_EQ(m.start(), 2);
    EXPECT_FALSE(behind.search(utf8("林😀林"), 3));
    // A start beyond the end of the text gives no match rather than an error.
    EXPECT_FALSE(RulePattern(utf8("林")).search(utf8("林"), 5));
    // A match anchored at a position.
    EXPECT_EQ(RulePattern(utf8("凡")).match_at(utf8("😀林凡"), 2).end(), 3);
    // match_at must match at the position itself: 凡 is at 2, so a try at 1, on 林, fails although 凡
    // follows.
    EXPECT_FALSE(RulePattern(utf8("凡")).match_at(utf8("😀林凡"), 1));
}

TEST(RulePattern, EveryMatchTakesEmptyMatchesAsPerlDoes) {
    // For x* over axb, the empty match at 0 is kept and x is taken at 1..2. An empty match right
    // after it at 2 is kept, and so is the one at the end. 凡凡 over 凡凡凡 gives one span, because
    // matches never overlap.
    const struct {
        const char* pattern;
        const char* text;
        std::vector<std::pair<qsizetype, qsizetype>> spans;
    } cases[] = {
        {"x*", "axb", {{0, 0}, {1, 2}, {2, 2}, {3, 3}}},
        {"x*", "😀x", {{0, 0}, {1, 2}, {2, 2}}},
        {"林凡|蘇雪", "林凡見蘇雪，林凡", {{0, 2}, {3, 5}, {6, 8}}},
        {"凡凡", "凡凡凡", {{0, 2}}},
        {"z", "abc", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<qsizetype, qsizetype>> spans;
        for (const RuleMatch& m : RulePattern(utf8(c.pattern)).every_match(utf8(c.text))) spans.emplace_back(m.start(), m.end());
        EXPECT_EQ(spans, c.spans) << c.pattern << " / " << c.text;
    }
}

TEST(RulePattern, SplitFollowsPythonsRules) {
    // An empty match still splits. After 。 the lookbehind splits at 5, and then \n+ matches from
    // that same place, leaving an empty piece between them. A final sentence mark leaves an empty
    // last piece. With groups, every group's text goes between the pieces, and a null QString
    // stands for a group that took no part.
    const struct {
        const char* pattern;
        QString text;
        QStringList pieces;
    } cases[] = {
        {"(?<=[。！？!?])|\\n+", utf8("林凡笑了。\n\n蘇雪走來！她看向他？"),
         {utf8("林凡笑了。"), utf8(""), utf8("蘇雪走來！"), utf8("她看向他？"), utf8("")}},
        {"(?<=[。！？!?])|\\n+", utf8("「走吧。」林凡說。"), {utf8("「走吧。"), utf8("」林凡說。"), utf8("")}},
        {"(?<=[。！？!?])|\\n+", utf8("沒有句號"), {utf8("沒有句號")}},
        {"(?<=[。！？!?])|\\n+", utf8(""), {utf8("")}},
        {"，", utf8("，a，"), {utf8(""), utf8("a"), utf8("")}},
        {"(，)|(；)", utf8("a，b；c"), {utf8("a"), utf8("，"), QString(), utf8("b"), QString(), utf8("；"), utf8("c")}},
    };
    for (const auto& c : cases) EXPECT_EQ(RulePattern(utf8(c.pattern)).split(c.text), c.pieces) << c.pattern;
}

TEST(RulePattern, RemovesTheFirstOrEveryMatch) {
    const RulePattern trailing(utf8("(?:了|著|一眼)$"));
    EXPECT_EQ(trailing.remove_first(utf8("林凡看了一眼")), utf8("林凡看了"));
    // Only one match is removed. In 了了 the $ anchors the match to the last 了, so the first one
    // stays.
    EXPECT_EQ(trailing.remove_first(utf8("了了")), utf8("了"));
    EXPECT_EQ(trailing.remove_first(utf8("林凡")), utf8("林凡"));
    const RulePattern leading(utf8("^(?:[「『]?)(?:隨後|接著)+"));
    // The + takes 隨後接著 in one match, together with the optional quote. The later 隨後 stays because
    // ^ holds the match to the start.
    EXPECT_EQ(leading.remove_first(utf8("「隨後接著林凡隨後")), utf8("林凡隨後"));
    EXPECT_EQ(RulePattern(utf8("\\s+")).remove_all(utf8(" 林 凡\u3000")), utf8("林凡"));
    EXPECT_EQ(RulePattern(utf8("x*")).remove_all(utf8("axxb")), utf8("ab"));
}

TEST(RulePattern, AlternationEscapesAndPutsTheLongestFirst) {
    // Words are ordered longest first, so each is tried before its own prefixes. Words of equal
    // length keep their given order, as 蘇雪 before 林凡.
    EXPECT_EQ(RulePattern::alternation({utf8("林"), utf8("林凡凡"), utf8("蘇雪"), utf8("林凡")}),
              utf8("(?:林凡凡|蘇雪|林凡|林)"));
    // An empty list, or one holding only a null text, gives (?!), which matches nowhere, not even
    // in an empty text.
    EXPECT_EQ(RulePattern::alternation({}), utf8("(?!)"));
    EXPECT_EQ(RulePattern::alternation({QString()}), utf8("(?!)"));
    EXPECT_FALSE(RulePattern(RulePattern::alternation({})).found_in(utf8("")));
    // Words that hold pattern syntax match only themselves.
    const QStringList words = {utf8("a.b"), utf8("(林)"), utf8("x|y"), utf8("\\s"), utf8("\\u4e00"), utf8("[^]"), utf8("$^*+?{}")};
    const RulePattern any(utf8("^") + RulePattern::alternation(words) + utf8("$"));
    for (const QString& w : words) EXPECT_TRUE(any.found_in(w)) << w.toStdString();
    for (const char* other : {"axb", "林", "x", " ", "一", "]"}) EXPECT_FALSE(any.found_in(utf8(other))) << other;
    // A lone surrogate in a word matches the same lone surrogate in a text.
    const QString lone = utf8("林") + QChar(0xD800);
    EXPECT_TRUE(RulePattern(RulePattern::alternation({lone})).found_in(utf8("說") + lone + utf8("。")));
    // The longest word wins although the first alternative wins.
    EXPECT_EQ(RulePattern(RulePattern::alternation({utf8("林凡"), utf8("林凡凡")})).search(utf8("林凡凡")).end(), 3);
}

TEST(RulePattern, InvalidPatternThrowsNamingIt) {
    // Each bad pattern must throw a logic_error whose message contains the pattern; a pattern that
    // compiles is a failure. [\S] is refused, although \S alone is accepted elsewhere.
    for (const char* bad : {"(?P<name>林", "[林", "\\u4e0", "\\uzzzz", "[\\S]", "a{2,1}"}) {
        try {
            RulePattern pattern{utf8(bad)};
            ADD_FAILURE() << "accepted " << bad;
        } catch (const std::logic_error& error) {
            EXPECT_NE(QString::fromUtf8(error.what()).indexOf(utf8(bad)), -1) << error.what();
        }
    }
}

TEST(RulePattern, ReadsDigitsOfAnyScript) {
    // Decimal digits of any script count: ASCII, full-width, Arabic-Indic and mathematical bold.
    // CJK numerals, Roman numerals, superscripts and values past U+10FFFF give -1.
    EXPECT_EQ(digit_value(U'7'), 7);
    EXPECT_EQ(digit_value(U'７'), 7);
    EXPECT_EQ(digit_value(U'٣'), 3);
    EXPECT_EQ(digit_value(U'𝟗'), 9);
    for (const char32_t c : {U'a', U'七', U'Ⅶ', U'²', char32_t(0x110000)}) EXPECT_EQ(digit_value(c), -1) << uint(c);
    // read_digits may mix scripts but needs at least one digit and nothing else. A sign, a space
    // or a value past qint64's maximum gives no value.
    EXPECT_EQ(read_digits(u"１２3"), 123);
    EXPECT_EQ(read_digits(u"0"), 0);
    EXPECT_EQ(read_digits(u"9223372036854775807"), std::numeric_limits<qint64>::max());
    for (const char16_t* bad : {u"", u"12a", u"-1", u" 1", u"9223372036854775808", u"十二"})
        EXPECT_FALSE(read_digits(bad).has_value());
}

}  // namespace

namespace {

// constinit needs constant initialization, so the bad pattern cannot fail here; it must fail when
// used.
constinit const RulePatternConstant GOOD_CONSTANT{u"林(?P<rest>凡)"};
constinit const RulePatternConstant BAD_CONSTANT{u"(林"};

TEST(RulePatternConstant, CompilesOnFirstUseAndFailsLoudlyEachTime) {
    EXPECT_EQ(GOOD_CONSTANT->search(QString::fromUtf8("蘇林凡")).start(u"rest"), 2);
    // get hands back the same object on every call.
    EXPECT_EQ(&GOOD_CONSTANT.get(), &GOOD_CONSTANT.get());
    // The bad constant throws on every call, not only the first.
    EXPECT_THROW(BAD_CONSTANT.get(), std::logic_error);
    EXPECT_THROW(BAD_CONSTANT.get(), std::logic_error);
}

}  // namespace
