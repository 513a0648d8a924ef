#include "app/common/sequence_matcher.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

#include <random>

void PrintTo(const SequenceMatcher::Block& b, std::ostream* os) {
    *os << "{" << b.a << ", " << b.b << ", " << b.size << "}";
}

namespace {

using Blocks = std::vector<SequenceMatcher::Block>;

QString repeat(const char* unit, int times) { return utf8(unit).repeated(times); }

TEST(SequenceMatcher, MatchesAndRatiosByTable) {
    struct Case {
        const char* name;
        QString a;
        QString b;
        int matched;       // elements in all matching blocks
        qsizetype length;  // len a + len b in code points
    };
    const Case cases[] = {
        {"both empty", "", "", 0, 0},
        {"one empty", "abc", "", 0, 3},
        {"nothing shared", "abc", "xyz", 0, 6},
        {"equal", "abc", "abc", 3, 6},
        {"one longest run", "abcd", "bcde", 3, 8},
        // "ab" is taken first (leftmost in a), then "cd" right of it.
        {"recursion on the right", "qabxcd", "abycdf", 4, 12},
        {"recursion on the left", "zab", "zxab", 3, 7},
        // After "ab" (a 2, b 0) nothing is left of it in b, so the "z" before it in a is lost.
        {"match lost across the longest", "zxab", "abz", 2, 7},
        {"name plus one character", utf8("青雲城"), utf8("青雲城外"), 3, 7},
        {"surrogate pair is one element", utf8("𠀋a"), utf8("𠀋b"), 1, 4},
        // 199 elements: below the popular rule, so the one "x" still matches.
        {"199 long second text", "qx", repeat("x", 4) + repeat("y", 195), 1, 201},
        // 200 elements, "x" 3 times: popular means more than 200 / 100 + 1 = 3.
        {"three of 200 not popular", "qx", repeat("x", 3) + repeat("y", 197), 1, 202},
        // "x" 4 times in 200 is popular: it cannot start a match, and "q" stops the extension
        // from the first position.
        {"four of 200 popular", "qx", repeat("x", 4) + repeat("y", 196), 0, 202},
        {"five of 300 popular", "qx", repeat("x", 5) + repeat("y", 295), 0, 302},
        {"four of 300 not popular", "qx", repeat("x", 4) + repeat("y", 296), 1, 302},
        // With no match found at all, the empty block at the start still grows over equal elements.
        {"popular run at the start", "xxxx", repeat("x", 200), 4, 204},
        // "ab" is found from non-popular elements, then grown backwards over the popular "x".
        {"block grows over popular", "qxab", repeat("x", 198) + "ab", 3, 204},
        // The popular rule applies to the second text only.
        {"popular rule is one sided", repeat("x", 4) + repeat("y", 196), "qx", 1, 202},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SequenceMatcher matcher(c.a, c.b);
        int total = 0;
        for (const auto& block : matcher.matching_blocks()) total += block.size;
        EXPECT_EQ(total, c.matched);
        const double expected = c.length == 0 ? 1.0 : 2.0 * c.matched / double(c.length);
        EXPECT_DOUBLE_EQ(matcher.ratio(), expected);
        EXPECT_DOUBLE_EQ(similarity_ratio(c.a, c.b), expected);
        const auto a = SequenceMatcher::code_points(c.a);
        const auto b = SequenceMatcher::code_points(c.b);
        EXPECT_LE(matcher.ratio(), SequenceMatcher::quick_ratio(a, b));
        EXPECT_LE(matcher.ratio(), SequenceMatcher::length_bound(a.size(), b.size()));
    }
}

TEST(SequenceMatcher, BlocksAreLeftmostMergedAndEndWithTheSentinel) {
    struct Case {
        const char* name;
        QString a;
        QString b;
        Blocks blocks;
    };
    const Case cases[] = {
        {"leftmost in b", "ab", "abab", {{0, 0, 2}, {2, 4, 0}}},
        {"leftmost in a", "abab", "ab", {{0, 0, 2}, {4, 2, 0}}},
        {"gap in a", "abxcd", "abcd", {{0, 0, 2}, {3, 2, 2}, {5, 4, 0}}},
        {"left and right of the longest", "qabxcd", "abycdf", {{1, 0, 2}, {4, 3, 2}, {6, 6, 0}}},
        {"grown over popular", "qxab", repeat("x", 198) + "ab", {{1, 197, 3}, {4, 200, 0}}},
        {"empty", "", "", {{0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SequenceMatcher(c.a, c.b).matching_blocks(), c.blocks);
    }
}

TEST(SequenceMatcher, QuickRatioCountsSharedElementsWithRepeats) {
    const auto bound = [](const char* a, const char* b) {
        return SequenceMatcher::quick_ratio(SequenceMatcher::code_points(utf8(a)), SequenceMatcher::code_points(utf8(b)));
    };
    EXPECT_DOUBLE_EQ(bound("aab", "abb"), 2.0 * 2 / 6);
    EXPECT_DOUBLE_EQ(bound("ab", "ba"), 1.0);  // the ratio itself is 0.5
    EXPECT_DOUBLE_EQ(bound("", ""), 1.0);
    EXPECT_DOUBLE_EQ(SequenceMatcher::length_bound(3, 4), 6.0 / 7);
}

// Longest common run by trying every pair of starts, the first in a then in b winning a tie,
// recursing left and right: the algorithm without the popular rule, written the slow way.
int slow_matched(const std::u32string& a, const std::u32string& b) {
    int best_a = 0, best_b = 0, best = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) {
            int k = 0;
            while (i + k < a.size() && j + k < b.size() && a[i + k] == b[j + k]) ++k;
            if (k > best) best_a = int(i), best_b = int(j), best = k;
        }
    if (best == 0) return 0;
    return best + slow_matched(a.substr(0, best_a), b.substr(0, best_b)) +
           slow_matched(a.substr(best_a + best), b.substr(best_b + best));
}

TEST(SequenceMatcher, AgreesWithTheSlowSearchOnShortTexts) {
    std::mt19937 random(19);
    for (int round = 0; round < 2000; ++round) {
        std::u32string a, b;
        const int alphabet = 2 + round % 4;
        for (int n = int(random() % 14); n > 0; --n) a.push_back(U'a' + random() % alphabet);
        for (int n = int(random() % 14); n > 0; --n) b.push_back(U'a' + random() % alphabet);
        const int expected = slow_matched(a, b);
        const SequenceMatcher matcher(a, b);
        int total = 0;
        for (const auto& block : matcher.matching_blocks()) total += block.size;
        ASSERT_EQ(total, expected) << "round " << round;
    }
}

}  // namespace
