#pragma once
// The difference of two lists of lines in the unified format: a "---" and a "+++" line naming the
// two sides, then hunks "@@ -start,count +start,count @@" of lines marked " " (kept), "-" (only
// in the old list) and "+" (only in the new list), each hunk with up to `context` kept lines
// around its changes. Lines are matched as whole lines by SequenceMatcher (with its treatment of
// popular lines), and a run of kept lines longer than twice the context splits two hunks.
// No line carries a terminator; two equal lists give no lines at all.
#include "app/common/sequence_matcher.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace diff {

// One step that turns old[a_start, a_end) into new[b_start, b_end).
struct Opcode {
    enum class Tag { Equal, Replace, Delete, Insert };
    Tag tag = Tag::Equal;
    int a_start = 0;
    int a_end = 0;
    int b_start = 0;
    int b_end = 0;

    bool operator==(const Opcode& other) const = default;
};

// The steps between the matching blocks (as SequenceMatcher gives them, ending with the empty
// block), in order; a change between two blocks that removes and adds is one Replace.
std::vector<Opcode> opcodes(const std::vector<SequenceMatcher::Block>& blocks);

// The steps cut into hunks: kept runs at either end shortened to `context` lines, and a kept run
// longer than 2 × `context` split into the end of one hunk and the start of the next. No hunk
// when nothing changed.
std::vector<std::vector<Opcode>> grouped_opcodes(std::vector<Opcode> codes, int context);

// The steps that turn `old_lines` into `new_lines`, lines matched whole.
std::vector<Opcode> line_opcodes(const QStringList& old_lines, const QStringList& new_lines);

// The lines of the unified difference of `old_lines` and `new_lines`.
QStringList unified_diff(const QStringList& old_lines, const QStringList& new_lines, const QString& old_name,
                         const QString& new_name, int context = 3);

}  // namespace diff
