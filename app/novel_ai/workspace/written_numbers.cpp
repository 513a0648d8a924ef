/*
 * Finds a chapter number ("第 3 章") and a target length ("約 1,500 字") written inside free text by
 * walking its code points once from the start and returning the first match. Each digit run is
 * turned into a WholeNumber from its decimal digits alone, so separators never reach the number.
 */
#include "app/novel_ai/workspace/written_numbers.h"

#include "app/common/rule_pattern.h"
#include "app/common/text.h"

#include <QList>

namespace written_numbers {

namespace {

bool is_digit(char32_t c) { return digit_value(c) >= 0; }

// Index of the first code point at or after `i` that is not white space.
qsizetype skip_space(const QList<uint>& points, qsizetype i) {
    while (i < points.size() && text::is_space(points[i])) ++i;
    return i;
}

// Keeps only the digit code points between `from` and `to`, so "1,500" yields "1500"; the commas
// that length_before_zi lets into a run are dropped here.
QString digits_of(const QList<uint>& points, qsizetype from, qsizetype to) {
    QString digits;
    for (qsizetype i = from; i < to; ++i)
        if (is_digit(points[i])) digits.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&points[i]), 1));
    return digits;
}

}  // namespace

std::optional<WholeNumber> chapter_number(QStringView text) {
    const QList<uint> points = text.toUcs4();
    for (qsizetype i = 0; i < points.size(); ++i) {
        // A "第" that is not followed by digits and "章" is passed over and the search goes on at
        // the next code point, so in "第一章，第 12 章" the first "第" fails and 12 is returned.
        if (points[i] != U'第') continue;
        const qsizetype start = skip_space(points, i + 1);
        qsizetype end = start;
        while (end < points.size() && is_digit(points[end])) ++end;
        if (end == start) continue;
        const qsizetype after = skip_space(points, end);
        if (after < points.size() && points[after] == U'章') return WholeNumber::from_digits(digits_of(points, start, end));
    }
    return std::nullopt;
}

std::optional<WholeNumber> length_before_zi(QStringView text) {
    const QList<uint> points = text.toUcs4();
    // Both the ASCII and the full-width comma are allowed inside a digit run, so "1，500 字" is read
    // like "1,500 字".
    const auto in_run = [](char32_t c) { return is_digit(c) || c == U',' || c == U'，'; };
    qsizetype i = 0;
    while (i < points.size()) {
        if (!in_run(points[i])) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < points.size() && in_run(points[i])) ++i;
        const QString digits = digits_of(points, start, i);
        const qsizetype after = skip_space(points, i);
        // A run made only of commas has no digits and is skipped, as is a run not followed by "字".
        // The scan goes on after the run, so in "3 章 800 字" the 3 is passed over and 800 is
        // returned.
        if (!digits.isEmpty() && after < points.size() && points[after] == U'字') return WholeNumber::from_digits(digits);
    }
    return std::nullopt;
}

}  // namespace written_numbers
