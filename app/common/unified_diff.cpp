/*
 * Builds a unified diff of two line lists. Each line becomes a number, and one hash is shared by
 * both lists so that equal lines get equal numbers. SequenceMatcher then finds matching blocks of
 * these numbers. `opcodes` turns the gaps between the blocks into Replace, Delete or Insert steps
 * around Equal steps. `grouped_opcodes` trims and splits the steps into hunks, and `unified_diff`
 * prints the headers and the marked lines.
 */
#include "app/common/unified_diff.h"

#include <QHash>

#include <algorithm>
#include <string>

namespace {

// Each line as a number, equal lines as equal numbers, so that the matcher compares whole lines.
std::u32string line_numbers(const QStringList& lines, QHash<QString, char32_t>& numbers) {
    std::u32string out;
    out.reserve(std::size_t(lines.size()));
    for (const QString& line : lines) {
        const auto found = numbers.constFind(line);
        if (found != numbers.constEnd()) {
            out.push_back(*found);
        } else {
            // A new line gets the count of distinct lines seen so far, so numbers run 0, 1, 2… in
            // the order lines first appear in either list.
            const char32_t number = char32_t(numbers.size());
            numbers.insert(line, number);
            out.push_back(number);
        }
    }
    return out;
}

// "start,count" of a hunk side counted from 1; a single line is its number alone, and an empty side
// names the line before it.
QString hunk_range(int start, int end) {
    const int count = end - start;
    // For example, (4,5) gives "5", (4,7) gives "5,3", and an empty side (4,4) gives "4,0".
    if (count == 1) return QString::number(start + 1);
    return QString::number(count == 0 ? start : start + 1) + QLatin1Char(',') + QString::number(count);
}

}  // namespace

namespace diff {

std::vector<Opcode> opcodes(const std::vector<SequenceMatcher::Block>& blocks) {
    std::vector<Opcode> codes;
    int i = 0;
    int j = 0;
    for (const SequenceMatcher::Block& block : blocks) {
        // A gap before this block becomes one step. For example, i=2, block.a=4, j=2, block.b=2 is
        // Delete of old [2,4).
        if (i < block.a || j < block.b) {
            const Opcode::Tag tag = i < block.a && j < block.b ? Opcode::Tag::Replace
                                    : i < block.a               ? Opcode::Tag::Delete
                                                                : Opcode::Tag::Insert;
            codes.push_back({tag, i, block.a, j, block.b});
        }
        i = block.a + block.size;
        j = block.b + block.size;
        // The closing empty block adds no Equal step but still closes a gap at the end.
        if (block.size > 0) codes.push_back({Opcode::Tag::Equal, block.a, i, block.b, j});
    }
    return codes;
}

std::vector<std::vector<Opcode>> grouped_opcodes(std::vector<Opcode> codes, int context) {
    using Tag = Opcode::Tag;
    // With no steps, a placeholder Equal step gives the trimming below a front and a back. It ends
    // as a lone Equal group and is dropped further down.
    if (codes.empty()) codes.push_back({Tag::Equal, 0, 1, 0, 1});
    Opcode& first = codes.front();
    if (first.tag == Tag::Equal) {
        first.a_start = std::max(first.a_start, first.a_end - context);
        first.b_start = std::max(first.b_start, first.b_end - context);
    }
    Opcode& last = codes.back();
    if (last.tag == Tag::Equal) {
        last.a_end = std::min(last.a_end, last.a_start + context);
        last.b_end = std::min(last.b_end, last.b_start + context);
    }
    std::vector<std::vector<Opcode>> groups;
    std::vector<Opcode> group;
    for (Opcode code : codes) {
        if (code.tag == Tag::Equal && code.a_end - code.a_start > 2 * context) {
            group.push_back({Tag::Equal, code.a_start, std::min(code.a_end, code.a_start + context), code.b_start,
                             std::min(code.b_end, code.b_start + context)});
            groups.push_back(std::move(group));
            group.clear();
            code.a_start = std::max(code.a_start, code.a_end - context);
            code.b_start = std::max(code.b_start, code.b_end - context);
        }
        group.push_back(code);
    }
    // A group holding only one Equal step means nothing changed, so it yields no hunk.
    if (!group.empty() && !(group.size() == 1 && group.front().tag == Tag::Equal)) groups.push_back(std::move(group));
    return groups;
}

std::vector<Opcode> line_opcodes(const QStringList& old_lines, const QStringList& new_lines) {
    QHash<QString, char32_t> numbers;
    std::u32string a = line_numbers(old_lines, numbers);
    std::u32string b = line_numbers(new_lines, numbers);
    const SequenceMatcher matcher(std::move(a), std::move(b));
    return opcodes(matcher.matching_blocks());
}

QStringList unified_diff(const QStringList& old_lines, const QStringList& new_lines, const QString& old_name,
                         const QString& new_name, int context) {
    const std::vector<std::vector<Opcode>> groups = grouped_opcodes(line_opcodes(old_lines, new_lines), context);

    QStringList out;
    // Equal lists give no hunks, so not even the "---" and "+++" lines are written.
    if (groups.empty()) return out;
    out << QStringLiteral("--- ") + old_name << QStringLiteral("+++ ") + new_name;
    for (const std::vector<Opcode>& group : groups) {
        // A hunk's range runs from its first step's start to its last step's end, on each side.
        out << QStringLiteral("@@ -") + hunk_range(group.front().a_start, group.back().a_end) + QStringLiteral(" +") +
                   hunk_range(group.front().b_start, group.back().b_end) + QStringLiteral(" @@");
        for (const Opcode& code : group) {
            if (code.tag == Opcode::Tag::Equal) {
                for (int i = code.a_start; i < code.a_end; ++i) out << QLatin1Char(' ') + old_lines[i];
                continue;
            }
            // A Replace prints all its removed lines before all its added lines.
            for (int i = code.a_start; i < code.a_end; ++i) out << QLatin1Char('-') + old_lines[i];
            for (int j = code.b_start; j < code.b_end; ++j) out << QLatin1Char('+') + new_lines[j];
        }
    }
    return out;
}

}  // namespace diff
