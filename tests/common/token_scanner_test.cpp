#include "app/common/token_scanner.h"
#include "tests/support/utf8.h"
#include "app/common/text.h"
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

void PrintTo(const TokenScanner::Occurrence& o, std::ostream* os) {
    *os << "{" << o.token << ", " << o.start << ", " << o.end << "}";
}

namespace {

using Found = std::vector<TokenScanner::Occurrence>;

// Every occurrence by plain substring search over code points, in the scanner's promised order.
Found brute_force(const QStringList& tokens, const QString& text) {
    Found found;
    const qsizetype length = text::length(text);
    for (int t = 0; t < tokens.size(); ++t) {
        const qsizetype token_length = text::length(tokens[t]);
        if (token_length == 0) continue;
        for (qsizetype start = 0; start + token_length <= length; ++start) {
            if (text::mid(text, start, token_length) == tokens[t]) found.push_back({t, start, start + token_length});
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::tuple(a.end, a.start, a.token) < std::tuple(b.end, b.start, b.token);
    });
    return found;
}

// The words of the occurrences, one per occurrence, sorted: what occurring_words must give in
// some order.
std::vector<int> words_of(const Found& found) {
    std::vector<int> words;
    for (const auto& o : found) words.push_back(o.token);
    std::sort(words.begin(), words.end());
    return words;
}

std::vector<int> sorted_words(const TokenScanner& scanner, const QString& text) {
    std::vector<int> words{-1};  // the list is cleared first
    scanner.occurring_words(text, words);
    std::sort(words.begin(), words.end());
    return words;
}

TEST(TokenScanner, FindsEveryOccurrenceInCodePoints) {
    struct Case {
        const char* name;
        QStringList tokens;
        QString text;
        Found expected;
    };
    const Case cases[] = {
        {"no tokens", {}, utf8("林凡"), {}},
        {"empty token never occurs", {QString(), utf8("凡")}, utf8("林凡"), {{1, 1, 2}}},
        {"nested names, longer first at one end", {utf8("小明"), utf8("王小明")}, utf8("王小明對小明說"),
         {{1, 0, 3}, {0, 1, 3}, {0, 4, 6}}},
        {"overlapping repeats of one token", {utf8("阿阿")}, utf8("阿阿阿"), {{0, 0, 2}, {0, 1, 3}}},
        {"suffix found through the fail chain", {utf8("林凡"), utf8("凡哥"), utf8("哥")}, utf8("林凡哥"),
         {{0, 0, 2}, {1, 1, 3}, {2, 2, 3}}},
        {"supplementary characters count one", {utf8("林凡"), utf8("😀")}, utf8("𠀋😀林凡"), {{1, 1, 2}, {0, 2, 4}}},
        {"supplementary character inside a token", {utf8("𠀋凡")}, utf8("林𠀋凡"), {{0, 1, 3}}},
        {"lone surrogate counts one", {utf8("林凡")}, QString(QChar(0xD800)) + utf8("林凡"), {{0, 1, 3}}},
        {"same word twice occurs under both indexes", {utf8("林"), utf8("林")}, utf8("林"), {{0, 0, 1}, {1, 0, 1}}},
        {"a character no word holds breaks a match", {utf8("林凡"), utf8("凡凡")}, utf8("林x凡凡林凡"),
         {{1, 2, 4}, {0, 4, 6}}},
    };
    for (const auto& c : cases) {
        const TokenScanner scanner(c.tokens);
        EXPECT_EQ(scanner.occurrences(c.text), c.expected) << c.name;
        // Marking keeps what an earlier text marked and adds this text's words.
        std::vector<bool> present(c.tokens.size() + 1, false);
        present.back() = true;
        scanner.mark_present(c.text, present);
        std::vector<bool> expected(c.tokens.size() + 1, false);
        expected.back() = true;
        for (const auto& o : c.expected) expected[std::size_t(o.token)] = true;
        EXPECT_EQ(present, expected) << c.name;
        EXPECT_EQ(sorted_words(scanner, c.text), words_of(c.expected)) << c.name;
    }
}

// Small alphabets make many shared prefixes and suffixes, the cases where fail links go wrong; a
// large list over many characters makes a root with many children, nodes with many branches and a
// large start filter, where words of one, two and more code points share the filter's words. Long
// texts run the filter over several blocks of the basic plane; one character beyond it anywhere
// hands the text to the scan by code points.
TEST(TokenScanner, AgreesWithPlainSearchOnRandomTexts) {
    struct Setup {
        const char* name;
        int letters;      // with `wide`, the first is 😀, outside the basic plane; the rest ideographs from 林
        bool wide;
        bool lone;        // lone halves of surrogate pairs among the letters, which may also meet as a pair
        int rounds;
        int max_words;
        int min_word_length;
        int max_word_length;
        int max_text_length;
    };
    const Setup setups[] = {
        {"small alphabet, few words", 4, true, false, 300, 6, 0, 4, 30},
        {"lone surrogates", 6, true, true, 300, 6, 0, 4, 30},
        {"many letters, many words", 400, true, false, 10, 3000, 0, 5, 700},
        {"few letters, many words", 40, true, false, 20, 2000, 0, 4, 400},
        {"long texts, words of two or more, rarely beyond the basic plane", 300, true, false, 12, 600, 2, 5, 1500},
        {"long texts in the basic plane, words of two or more", 300, false, false, 6, 600, 2, 5, 1500},
    };
    for (const Setup& setup : setups) {
        QStringList alphabet;
        if (setup.wide) alphabet.append(utf8("😀"));
        if (setup.lone) alphabet << QString(QChar(0xD800)) << QString(QChar(0xDC00));
        for (int i = 0; alphabet.size() < setup.letters; ++i) alphabet.append(QChar(char16_t(u'林' + i)));
        std::mt19937 random(7);
        auto random_text = [&](int min_length, int max_length) {
            QString s;
            const int length = min_length + int(random() % std::uint32_t(max_length - min_length + 1));
            for (int i = 0; i < length; ++i) s += alphabet[int(random() % alphabet.size())];
            return s;
        };
        for (int round = 0; round < setup.rounds; ++round) {
            QStringList tokens;
            const int count = 1 + int(random() % std::uint32_t(setup.max_words));
            for (int i = 0; i < count; ++i) tokens.append(random_text(setup.min_word_length, setup.max_word_length));
            const QString text = random_text(0, setup.max_text_length);
            const Found expected = brute_force(tokens, text);
            const TokenScanner scanner(tokens);
            const std::string what = std::string(setup.name) + ", round " + std::to_string(round);
            ASSERT_EQ(scanner.occurrences(text), expected) << what;
            ASSERT_EQ(sorted_words(scanner, text), words_of(expected)) << what;
            std::vector<bool> present;
            scanner.mark_present(text, present);
            std::vector<bool> expected_present(std::size_t(tokens.size()), false);
            for (const auto& o : expected) expected_present[std::size_t(o.token)] = true;
            ASSERT_EQ(present, expected_present) << what;
        }
    }
}

// The scan reads ahead of the place it tests; wherever a word or a character beyond the basic plane
// falls in a long text, the scanner must agree with the plain search.
TEST(TokenScanner, AgreesWithPlainSearchWhereverTheWordsFallInALongText) {
    const QStringList tokens = {utf8("凡凡林"), utf8("凡林"), utf8("林😀"), utf8("😀凡"), utf8("林林")};
    const TokenScanner scanner(tokens);
    for (int run = 0; run < 700; ++run) {
        for (const QString& tail : {utf8("林😀凡"), utf8("林林凡")}) {
            const QString text = QString(run, u'凡') + tail + QString(run % 7, u'凡');
            const Found expected = brute_force(tokens, text);
            ASSERT_EQ(scanner.occurrences(text), expected) << run << " " << tail.toStdString();
            ASSERT_EQ(sorted_words(scanner, text), words_of(expected)) << run << " " << tail.toStdString();
        }
    }
}

}  // namespace
