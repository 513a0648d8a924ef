/*
 * Tests diff::unified_diff, which turns two line lists and two labels into unified-diff lines with
 * "---"/"+++" headers and "@@" hunks, and diff::opcodes, which turns a SequenceMatcher's matching
 * blocks into tagged ranges. Every table case and every random edit is also applied back with
 * unified_patch::apply, so the hunks must rebuild the new lines exactly, not just look right. The
 * random test covers many repeated lines, where the matcher's pairing can vary.
 */
#include "app/common/text.h"
#include "app/common/unified_diff.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/unified_patch.h"

#include <gtest/gtest.h>

#include <random>

namespace unified_diff_test {

// The two labels appear in the "---" and "+++" header lines of every non-empty diff.
const QString OLD = QStringLiteral("目前正文");
const QString NEW = QStringLiteral("AI 草稿");

// Both ends are inclusive: numbered(1, 10) gives "1" to "10", so index 4 holds "5".
QStringList numbered(int from, int to) {
    QStringList lines;
    for (int i = from; i <= to; ++i) lines.append(QString::number(i));
    return lines;
}

// Takes the list by value, so the caller's list stays unchanged and cases can be built from one
// base list.
QStringList with(QStringList lines, int index, const QString& line) {
    lines[index] = line;
    return lines;
}

TEST(UnifiedDiff, HunksByTable) {
    const QStringList ten = numbered(1, 10);
    const QStringList twenty = numbered(1, 20);
    const QString head = "--- 目前正文\n+++ AI 草稿\n";
    const struct {
        const char* name;
        QStringList old_lines;
        QStringList new_lines;
        QString expected;  // lines joined by "\n"
    } cases[] = {
        {"equal", ten, ten, ""},
        {"both empty", {}, {}, ""},
        {"all new", {}, {"甲", "乙"}, head + "@@ -0,0 +1,2 @@\n+甲\n+乙"},
        {"all removed", {"甲", "乙"}, {}, head + "@@ -1,2 +0,0 @@\n-甲\n-乙"},
        {"one line each", {"甲"}, {"乙"}, head + "@@ -1 +1 @@\n-甲\n+乙"},
        {"three lines of context", ten, with(ten, 4, "五"),
         head + "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+五\n 6\n 7\n 8"},
        {"insert at the start", {"甲"}, {"序", "甲"}, head + "@@ -1 +1,2 @@\n+序\n 甲"},
        {"insert at the end", {"a", "b", "c", "d", "e"}, {"a", "b", "c", "d", "e", "f"},
         head + "@@ -3,3 +3,4 @@\n c\n d\n e\n+f"},
        {"delete in the middle", {"a", "b", "c"}, {"a", "c"}, head + "@@ -1,3 +1,2 @@\n a\n-b\n c"},
        {"a replace lists removals before additions", {"a", "b", "c", "d"}, {"a", "x", "y", "d"},
         head + "@@ -1,4 +1,4 @@\n a\n-b\n-c\n+x\n+y\n d"},
        // Six kept lines between two changes (twice the context) keep one hunk...
        {"changes six apart", numbered(1, 12), with(with(numbered(1, 12), 1, "B"), 8, "I"),
         head + "@@ -1,12 +1,12 @@\n 1\n-2\n+B\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+I\n 10\n 11\n 12"},
        // ...seven split it.
        {"changes seven apart", numbered(1, 13), with(with(numbered(1, 13), 1, "B"), 9, "J"),
         head + "@@ -1,5 +1,5 @@\n 1\n-2\n+B\n 3\n 4\n 5\n@@ -7,7 +7,7 @@\n 7\n 8\n 9\n-10\n+J\n 11\n 12\n 13"},
        {"two far changes", twenty, with(with(twenty, 1, "B"), 18, "S"),
         head + "@@ -1,5 +1,5 @@\n 1\n-2\n+B\n 3\n 4\n 5\n@@ -16,5 +16,5 @@\n 16\n 17\n 18\n-19\n+S\n 20"},
        {"empty and spaced lines are lines", {"", "　林夜", ""}, {"", "林夜", ""},
         head + "@@ -1,3 +1,3 @@\n \n-　林夜\n+林夜\n "},
    };
    // An empty expected string means no lines at all, since joining an empty list gives "".
    for (const auto& c : cases) {
        const QStringList got = diff::unified_diff(c.old_lines, c.new_lines, OLD, NEW);
        EXPECT_EQ(got.join('\n'), c.expected) << c.name;
        // The round trip catches hunks whose text is right but whose line numbers would place them
        // wrongly.
        EXPECT_EQ(unified_patch::apply(c.old_lines, got, OLD, NEW), c.new_lines) << c.name;
    }
}

TEST(UnifiedDiff, ContextWidthAndOpcodes) {
    const QStringList ten = numbered(1, 10);
    EXPECT_EQ(diff::unified_diff(ten, with(ten, 4, "五"), OLD, NEW, 1).join('\n'),
              "--- 目前正文\n+++ AI 草稿\n@@ -4,3 +4,3 @@\n 4\n-5\n+五\n 6");
    EXPECT_EQ(diff::unified_diff(ten, with(ten, 4, "五"), OLD, NEW, 0).join('\n'),
              "--- 目前正文\n+++ AI 草稿\n@@ -5 +5 @@\n-5\n+五");

    using Tag = diff::Opcode::Tag;
    // Compares two strings character by character: "q" is deleted, "ab" kept, "x" replaced by "y",
    // "cd" kept and "f" inserted; ranges are half-open, old side first, then new side.
    const std::vector<diff::Opcode> codes =
        diff::opcodes(SequenceMatcher(QStringLiteral("qabxcd"), QStringLiteral("abycdf")).matching_blocks());
    const std::vector<diff::Opcode> expected = {{Tag::Delete, 0, 1, 0, 0}, {Tag::Equal, 1, 3, 0, 2},
                                                {Tag::Replace, 3, 4, 2, 3}, {Tag::Equal, 4, 6, 3, 5},
                                                {Tag::Insert, 6, 6, 5, 6}};
    EXPECT_EQ(codes, expected);
}

// Chapters edited at random: many repeated (popular) lines, lines moved, removed and added. Whatever
// the matcher pairs, the hunks must rebuild the new text from the old one.
TEST(UnifiedDiff, HunksRebuildTheNewTextOfRandomEdits) {
    // A fixed seed makes every round reproducible, so a failing round number can be rerun.
    std::mt19937 random(46);
    // Three empty entries and a few repeated sentences make many identical lines across the
    // chapter.
    const QStringList pool = {"", "", "", "　　雨還在下。", "林夜停下腳步。", "「走吧。」", "青城的燈火熄了。", "他想起師父。"};
    for (int round = 0; round < 60; ++round) {
        QStringList old_lines;
        const int size = int(random() % 400);
        // One line in three gets its index appended and becomes unique; the rest repeat pool
        // entries.
        for (int i = 0; i < size; ++i) old_lines.append(pool[random() % pool.size()] + (random() % 3 ? "" : QString::number(i)));
        QStringList new_lines = old_lines;
        for (int edits = int(random() % 12); edits > 0; --edits) {
            // On an empty list the position is 0, where an insert still works and removals and
            // changes are skipped.
            const int at = new_lines.isEmpty() ? 0 : int(random() % new_lines.size());
            switch (random() % 3) {
            case 0: new_lines.insert(at, pool[random() % pool.size()] + "新"); break;
            case 1: if (!new_lines.isEmpty()) new_lines.removeAt(at); break;
            default: if (!new_lines.isEmpty()) new_lines[at] += "改"; break;
            }
        }
        const QStringList got = diff::unified_diff(old_lines, new_lines, OLD, NEW);
        ASSERT_EQ(unified_patch::apply(old_lines, got, OLD, NEW), new_lines) << "round " << round;
        // The diff must be empty exactly when the lists are equal, and non-empty for any real
        // change.
        EXPECT_EQ(got.isEmpty(), old_lines == new_lines) << "round " << round;
        // Each returned entry is one line of diff text, with no line break inside it.
        for (const QString& line : got) EXPECT_FALSE(line.contains('\n') || line.contains('\r')) << "round " << round;
    }
}

}  // namespace unified_diff_test
