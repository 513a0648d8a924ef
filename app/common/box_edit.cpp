#include "app/common/box_edit.h"

#include "app/common/unified_diff.h"

#include <QStringList>

#include <vector>

namespace {

struct GivenLine {
    QStringView text;
    QStringView line_break;  // empty for the last line
};

// The characters at which a plain-text box starts a new paragraph or line.
bool is_box_break(char16_t c) {
    return c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029' || c == u'\uFDD0' || c == u'\uFDD1';
}

// The lines of `given` as a box lays them out: CR LF is one break.
std::vector<GivenLine> given_lines(QStringView given) {
    std::vector<GivenLine> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < given.size(); ++i) {
        if (!is_box_break(given[i].unicode())) continue;
        const qsizetype width = given[i] == u'\r' && i + 1 < given.size() && given[i + 1] == u'\n' ? 2 : 1;
        lines.push_back({given.sliced(start, i - start), given.sliced(i, width)});
        i += width - 1;
        start = i + 1;
    }
    lines.push_back({given.sliced(start), {}});
    return lines;
}

QString as_shown(QStringView line) {
    QString shown = line.toString();
    shown.replace(QChar::Nbsp, QLatin1Char(' '));
    return shown;
}

}  // namespace

namespace box_edit {

QString text_to_write(const QString& given, const QString& shown, const QString& now) {
    if (now == shown) return given;
    const std::vector<GivenLine> lines = given_lines(given);
    const QStringList shown_lines = shown.split(u'\n');
    if (qsizetype(lines.size()) != shown_lines.size()) return now;
    for (qsizetype i = 0; i < shown_lines.size(); ++i)
        if (as_shown(lines[std::size_t(i)].text) != shown_lines[i]) return now;

    // For each line of `now`: the given line it was left as (none for a line the author wrote or
    // changed), and the given break that stands after it. A changed line takes the break of the
    // given line it replaces, so that an edit inside one line leaves the breaks around it alone.
    const QStringList now_lines = now.split(u'\n');
    std::vector<int> kept(std::size_t(now_lines.size()), -1);
    std::vector<QStringView> breaks(std::size_t(now_lines.size()));
    for (const diff::Opcode& code : diff::line_opcodes(shown_lines, now_lines)) {
        for (int k = 0; k < code.b_end - code.b_start; ++k) {
            const auto at = std::size_t(code.b_start + k);
            if (code.tag == diff::Opcode::Tag::Equal) kept[at] = code.a_start + k;
            if (code.a_start + k < code.a_end) breaks[at] = lines[std::size_t(code.a_start + k)].line_break;
        }
    }
    QString written;
    written.reserve(now.size());
    for (qsizetype i = 0; i < now_lines.size(); ++i) {
        const auto at = std::size_t(i);
        if (i > 0) {
            const QStringView before = breaks[at - 1];
            if (before.isEmpty()) written += QLatin1Char('\n');
            else written += before;
        }
        if (kept[at] >= 0) written += lines[std::size_t(kept[at])].text;
        else written += now_lines[i];
    }
    return written;
}

}  // namespace box_edit
