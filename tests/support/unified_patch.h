#pragma once
// Applies the lines of a unified difference to the old lines, checking every hunk against them:
// the tests and the fuzz target of the difference use it to prove that the hunks turn the old text
// into the new one. nullopt when the difference is malformed or does not fit the old lines.
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace unified_patch {

struct Range {
    int start = 0;  // index of the first line of the side
    int count = 0;
};

inline std::optional<Range> range_of(const QString& start, const QString& count) {
    bool ok = true;
    const int number = start.toInt(&ok);
    if (!ok) return std::nullopt;
    const int lines = count.isEmpty() ? 1 : count.toInt(&ok);
    if (!ok || number < 0 || lines < 0) return std::nullopt;
    // An empty side names the line before it; any other starts at its first line, counted from 1.
    if (lines == 0) return Range{number, 0};
    if (number == 0) return std::nullopt;
    return Range{number - 1, lines};
}

inline std::optional<QStringList> apply(const QStringList& old_lines, const QStringList& diff, const QString& old_name,
                                        const QString& new_name) {
    if (diff.isEmpty()) return old_lines;
    if (diff.size() < 3 || diff[0] != "--- " + old_name || diff[1] != "+++ " + new_name) return std::nullopt;
    static const QRegularExpression header(QStringLiteral(R"(^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@$)"));
    QStringList out;
    int position = 0;
    int at = 2;
    while (at < diff.size()) {
        const QRegularExpressionMatch match = header.match(diff[at++]);
        if (!match.hasMatch()) return std::nullopt;
        const std::optional<Range> from = range_of(match.captured(1), match.captured(2));
        const std::optional<Range> to = range_of(match.captured(3), match.captured(4));
        if (!from || !to || from->start < position || from->start + from->count > old_lines.size()) return std::nullopt;
        while (position < from->start) out.append(old_lines[position++]);
        if (to->start != out.size()) return std::nullopt;
        int removed = 0;
        int added = 0;
        while (at < diff.size() && !diff[at].startsWith("@@")) {
            const QString& line = diff[at++];
            if (line.isEmpty()) return std::nullopt;
            const QString body = line.mid(1);
            if (line[0] == ' ' || line[0] == '-') {
                if (position >= old_lines.size() || old_lines[position] != body) return std::nullopt;
                ++position;
                ++removed;
                if (line[0] == ' ') {
                    out.append(body);
                    ++added;
                }
            } else if (line[0] == '+') {
                out.append(body);
                ++added;
            } else {
                return std::nullopt;
            }
        }
        if (removed != from->count || added != to->count) return std::nullopt;
    }
    while (position < old_lines.size()) out.append(old_lines[position++]);
    return out;
}

}  // namespace unified_patch
