#pragma once
// Text helpers that count and cut by Unicode code points, never by UTF-16 units.
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace text {

// Number of code points.
qsizetype length(const QString& s);
qsizetype length(QStringView s);
// Number of code points that are not Unicode white space (what the author sees as characters).
qsizetype solid_length(QStringView s);
// The first n code points (all when n exceeds the length; none for n <= 0).
QString left(const QString& s, qsizetype n);
// The last n code points.
QString right(const QString& s, qsizetype n);
// Code points from position pos (in code points), at most n of them (n < 0: to the end).
QString mid(const QString& s, qsizetype pos, qsizetype n = -1);
// UTF-16 index of code point position pos (clamped to the string's end).
qsizetype utf16_index(const QString& s, qsizetype code_point_pos);

// Whether the text holds a surrogate (paired or lone): without one, every unit is a code point.
bool has_surrogate(QStringView s);
// Whether a surrogate pair (one code point in two units) starts at UTF-16 index i.
inline bool pair_at(QStringView s, qsizetype i) {
    return s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate();
}
// The code point at UTF-16 index i and the units it takes; a lone surrogate is itself, one unit.
struct CodePoint {
    char32_t value;
    int units;
};
inline CodePoint code_point_at(QStringView s, qsizetype i) {
    if (pair_at(s, i)) return {QChar::surrogateToUcs4(s[i], s[i + 1]), 2};
    return {char32_t(s[i].unicode()), 1};
}

// Unicode white space (incl. U+3000 and line breaks), as Python's str.isspace().
bool is_space(char32_t c);
// A line break as Python's str.splitlines() knows it (LF, CR, VT, FF, FS, GS, RS, NEL, U+2028,
// U+2029; CR LF is one break).
bool is_line_break(char16_t c);
// The lines of a text split at every such break; a break at the very end adds no empty line.
QStringList split_lines(const QString& text);
// Strips Unicode white space at both ends.
QString trimmed(const QString& s);
// The same part of `s` as trimmed(), without copying it.
QStringView trimmed_view(QStringView s);
// Python's str.strip() semantics for each end separately.
QString trimmed_left(const QString& s);
QString trimmed_right(const QString& s);

// Full Unicode case folding (ICU u_strFoldCase, U_FOLD_CASE_DEFAULT).
QString case_fold(const QString& s);
bool equals_case_insensitive(const QString& a, const QString& b);
bool contains_case_insensitive(const QString& haystack, const QString& needle);

// Compares by code point (not UTF-16 unit): <0, 0, >0.
int compare_code_points(QStringView a, QStringView b);
// A UTF-16 unit moved so that comparing texts unit by unit in these values orders them by code
// point: surrogates go above U+E000..U+FFFF.
inline char16_t unit_in_code_point_order(char16_t u) {
    return u < 0xD800 ? u : u >= 0xE000 ? char16_t(u - 0x800) : char16_t(u + 0x2000);
}

// "#" followed by exactly six characters 0-9 or A-F (a colour as the stores keep it).
bool is_hex_color(const QString& s);

// Rounds half to even and formats with the given number of decimals.
QString round_half_even(double value, int decimals = 0);
// Python's round(value, decimals) of a float: the exact binary value rounded to that many decimals,
// ties to even, as the nearest float (round(2.675, 2) is 2.67; 0.125 gives 0.12).
double round_to(double value, int decimals);
// Whole number with "," every three digits.
QString with_thousands(qint64 value);
// A file size for lists: "1023 B", "1.0 KB", "1.0 MB" (one decimal, halves to even).
QString byte_size_label(qint64 bytes);

}  // namespace text
