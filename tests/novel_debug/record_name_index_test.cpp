/*
 * Tests two name lookups. NameContainmentIndex tells whether a text contains any non-empty name,
 * or is contained in one. ClosestNameIndex picks the candidate most similar to a value once both
 * are normalised. The closest-name search is checked against fixed cases and, over random inputs,
 * against slow_closest, a plain scan with no bounds, so any pruning inside the index must keep the
 * same winner.
 */
#include "app/novel_debug/record_name_index.h"
#include "app/common/sequence_matcher.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(NameContainmentIndex, NameInTextOrTextInName) {
    // The empty name is dropped; otherwise every text would count as containing it, and 青雲宗 would
    // overlap.
    const NameContainmentIndex index({utf8("青雲門"), QString(), utf8("林凡")});
    struct Case {
        QString text;
        bool overlaps;
    };
    const Case cases[] = {
        {utf8("青雲門"), true},           // equal
        {utf8("加入青雲門的弟子"), true},  // a name inside the text
        {utf8("雲門"), true},             // the text inside a name
        {utf8("門林"), false},            // across two names of the joined list
        {utf8("林凡") + QChar(0xFFFF), true},
        {utf8("門") + QChar(0xFFFF) + utf8("林"), false},  // would match the joined list itself
        {QString(), false},
        {utf8("青雲宗"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(index.overlaps(c.text), c.overlaps) << c.text.toStdString();
    EXPECT_FALSE(NameContainmentIndex({QString()}).overlaps(utf8("任何")));
}

// The ratio is 2 × matching characters over both lengths together. 青雲城 against 青雲城外 gives 6/7. The
// threshold pair gives 18/25, while 16/23 in the next case falls below. A candidate equal to the
// value after normalising is skipped, so no answer comes back.
TEST(ClosestNameIndex, NormalisesAndKeepsTheFirstOfTheBest) {
    struct Case {
        const char* name;
        QString value;
        QStringList candidates;
        QString closest;
    };
    const Case cases[] = {
        {"equal after removing an inner blank", utf8("青雲城"), {utf8("青 雲城")}, QString()},
        {"one more character: six sevenths", utf8("青雲城"), {utf8("青雲城外")}, utf8("青雲城外")},
        {"one character is never compared", utf8("城"), {utf8("城外")}, QString()},
        {"one character after normalising", utf8("城-·"), {utf8("城外")}, QString()},
        {"below the threshold", utf8("青雲城"), {utf8("青雲山莊")}, QString()},
        {"case and dashes folded", "Black-Tower", {"blacktowers"}, "blacktowers"},
        {"first of equal ratios", "abcd", {"abcde", "abcdf", "xabcd"}, "abcde"},
        {"higher ratio later wins", "abcdef", {"abcdefxy", "abcdefx"}, "abcdefx"},
        {"empty candidate skipped", "ab", {"", "-", "abc"}, "abc"},
        // 18 of 25: exactly the threshold.
        {"at the threshold", "abcdefghijkl", {"abcdefghixyzw"}, "abcdefghixyzw"},
        {"just below the threshold", "abcdefghijk", {"abcdefghxyzw"}, QString()},
    };
    for (const Case& c : cases) EXPECT_EQ(ClosestNameIndex(c.candidates).closest(c.value), c.closest) << c.name;
}

// The same search without any bound.
QString slow_closest(const QString& value, const QStringList& candidates) {
    // Like the index, a value of fewer than two code points after normalising is never compared.
    const QString normal = ClosestNameIndex::normalised(value);
    if (SequenceMatcher::code_points(normal).size() < 2) return {};
    double best = 0;
    QString kept;
    for (const QString& candidate : candidates) {
        const QString other = ClosestNameIndex::normalised(candidate);
        // An empty candidate, or one equal to the value after normalising, is skipped rather than
        // returned.
        if (other.isEmpty() || other == normal) continue;
        const double ratio = similarity_ratio(normal, other);
        // Strict > keeps the first candidate of the best ratio, as the first-of-equal-ratios case
        // needs.
        if (ratio > best) best = ratio, kept = candidate;
    }
    return best >= ClosestNameIndex::CLOSE_NAME_RATIO ? kept : QString();
}

TEST(ClosestNameIndex, BoundsNeverChangeTheWinner) {
    // A fixed seed draws the same 400 rounds on every run. The alphabet mixes CJK, a blank, a dash
    // and two letters, so both normalising and repeated characters come into play.
    std::mt19937 random(72);
    const QString letters = utf8("青雲城門山 -ab");
    const auto word = [&](int longest) {
        QString out;
        // Words run from 1 to longest characters, so some are single characters and some normalise
        // to nothing.
        for (int n = 1 + int(random() % longest); n > 0; --n) out += letters[int(random() % letters.size())];
        return out;
    };
    for (int round = 0; round < 400; ++round) {
        QStringList candidates;
        // Between 0 and 29 candidates, so empty candidate lists are covered too.
        for (int n = int(random() % 30); n > 0; --n) candidates << word(9);
        const QString value = word(9);
        ASSERT_EQ(ClosestNameIndex(candidates).closest(value), slow_closest(value, candidates)) << "round " << round;
    }
}

}  // namespace
