/*
 * Text helpers that count and cut by code point instead of by UTF-16 unit, test white space and
 * line breaks with fixed tables, fold case through ICU behind fast paths for ASCII and caseless
 * CJK text, and format numbers. The cutting functions share utf16_index, which turns a code-point
 * position into a unit index. The rounding functions share fixed_digits, so the string and the
 * double they give come from the same digits.
 */
#include "app/common/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace text {

qsizetype length(const QString& s) { return length(QStringView(s)); }

// Each place where pair_at reports a pair counts once and skips its second unit.
qsizetype length(QStringView s) {
    qsizetype n = 0;
    const qsizetype size = s.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (pair_at(s, i)) ++i;
        ++n;
    }
    return n;
}

qsizetype solid_length(QStringView s) {
    qsizetype n = 0;
    const qsizetype size = s.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (pair_at(s, i)) {
            // A pair is counted without asking is_space, which answers false for everything above
            // 0x3000.
            ++i;  // no white space lies outside the Basic Multilingual Plane
            ++n;
        } else if (!is_space(s[i].unicode())) {
            ++n;
        }
    }
    return n;
}

// Walks code points from the start and stops at the requested count or at the end, so positions
// past the end give s.size(). For "a", a surrogate pair, "b", position 2 gives index 3.
qsizetype utf16_index(const QString& s, qsizetype code_point_pos) {
    if (code_point_pos <= 0) return 0;
    const qsizetype size = s.size();
    qsizetype i = 0;
    qsizetype n = 0;
    while (i < size && n < code_point_pos) {
        if (pair_at(s, i)) ++i;
        ++i;
        ++n;
    }
    return i;
}

QString left(const QString& s, qsizetype n) {
    if (n <= 0) return QString();
    if (n >= s.size()) return s;  // never more code points than UTF-16 units: nothing to cut
    return s.left(utf16_index(s, n));
}

// Counts all code points first so the cut can be found from the start; with 5 code points and n =
// 2 the text is cut at the unit index of code point 3.
QString right(const QString& s, qsizetype n) {
    if (n <= 0) return QString();
    const qsizetype total = length(s);
    if (n >= total) return s;
    return s.mid(utf16_index(s, total - n));
}

// The count n is taken within the tail, so n code points starting at pos are returned; a negative
// n keeps everything from pos on.
QString mid(const QString& s, qsizetype pos, qsizetype n) {
    if (pos < 0) pos = 0;
    const qsizetype start = utf16_index(s, pos);
    if (n < 0) return s.mid(start);
    const QString tail = s.mid(start);
    return tail.left(utf16_index(tail, n));
}

bool is_space(char32_t c) {
    // Most characters of a Chinese text lie above every white space character.
    if (c > 0x3000) return false;
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // Besides the listed code points, the range 0x2000 to 0x200A counts as white space.
        return c >= 0x2000 && c <= 0x200A;
    }
}

QString trimmed_left(const QString& s) {
    qsizetype i = 0;
    while (i < s.size() && is_space(s.at(i).unicode())) ++i;  // no white space lies outside the BMP
    return s.mid(i);
}

QString trimmed_right(const QString& s) {
    qsizetype end = s.size();
    while (end > 0 && is_space(s.at(end - 1).unicode())) --end;
    return s.left(end);
}

// Trimming the right end first means the left trim works on the shorter copy; the result is the
// same either way.
QString trimmed(const QString& s) { return trimmed_left(trimmed_right(s)); }

QStringView trimmed_view(QStringView s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && is_space(s[begin].unicode())) ++begin;  // no white space lies outside the BMP
    while (end > begin && is_space(s[end - 1].unicode())) --end;
    // Returns a view into s without copying, so it is only valid while s's data lives.
    return s.sliced(begin, end - begin);
}

QString case_fold(const QString& s) {
    if (s.isEmpty()) return s;
    // Most texts folded here are keys and Chinese names: ASCII folds to lower case, and CJK
    // ideographs, kana and punctuation and the full-width signs before the letters have no case,
    // so such texts skip ICU's work. Every other text is folded by ICU's tables.
    const auto caseless = [](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x80 && !(u >= u'A' && u <= u'Z')) || (u >= 0x3000 && u <= 0x9FFF) || (u >= 0xFF01 && u <= 0xFF20);
    };
    // Such a text is returned unchanged: nothing in it has case.
    if (std::all_of(s.cbegin(), s.cend(), caseless)) return s;
    // Pure ASCII folds to plain lower case, so Qt's toLower gives the same as ICU would.
    if (std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 0x80; })) return s.toLower();
    const auto* source = reinterpret_cast<const UChar*>(s.utf16());
    const int32_t source_length = static_cast<int32_t>(s.size());
    // Folding can lengthen a text, so three units per source unit plus a margin are reserved; on
    // overflow ICU reports the size needed and the call is repeated with exactly that much.
    std::vector<UChar> buffer(static_cast<size_t>(source_length) * 3 + 8);
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = u_strFoldCase(buffer.data(), static_cast<int32_t>(buffer.size()), source, source_length,
                                    U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        buffer.resize(static_cast<size_t>(written) + 1);
        status = U_ZERO_ERROR;
        written = u_strFoldCase(buffer.data(), static_cast<int32_t>(buffer.size()), source, source_length,
                                U_FOLD_CASE_DEFAULT, &status);
    }
    // If ICU still fails, Qt's own case folding is used.
    if (U_FAILURE(status)) return s.toCaseFolded();
    return QString(reinterpret_cast<const QChar*>(buffer.data()), written);
}

bool equals_case_insensitive(const QString& a, const QString& b) { return case_fold(a) == case_fold(b); }

// Both texts are folded before searching; folding can change lengths, so positions found in the
// folded text need not match the original.
bool contains_case_insensitive(const QString& haystack, const QString& needle) {
    return case_fold(haystack).contains(case_fold(needle));
}

// Masking with 0xF800 leaves 0xD800 exactly for units from 0xD800 to 0xDFFF, high and low
// surrogates alike.
bool has_surrogate(QStringView s) {
    const char16_t* units = s.utf16();
    const qsizetype size = s.size();
    qsizetype i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // Eight units at a time: most texts that are tested hold none.
    const __m128i high_bits = _mm_set1_epi16(short(0xF800));
    const __m128i surrogate = _mm_set1_epi16(short(0xD800));
    const auto any_in_eight = [&](qsizetype at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
        // The byte mask is non-zero when any of the eight 16-bit lanes matched.
        return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high_bits), surrogate)) != 0;
    };
    for (; i + 8 <= size; i += 8)
        if (any_in_eight(i)) return true;
    // The last units of a text of eight or more: the last eight, some of them tested already.
    if (i < size && size >= 8) return any_in_eight(size - 8);
#endif
    // Without SSE2, or for texts shorter than eight units, every unit is tested here one at a
    // time.
    for (; i < size; ++i)
        if ((units[i] & 0xF800) == 0xD800) return true;
    return false;
}

// Units are mapped by unit_in_code_point_order before comparing; when one text is a prefix of the
// other, the shorter one sorts first.
int compare_code_points(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ua = unit_in_code_point_order(a[i].unicode());
        const char16_t ub = unit_in_code_point_order(b[i].unicode());
        if (ua != ub) return ua < ub ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Only upper-case hex digits are accepted: "#FF0000" passes, "#ff0000" does not.
bool is_hex_color(const QString& s) {
    if (s.size() != 7 || s.at(0) != QLatin1Char('#')) return false;
    return std::all_of(s.cbegin() + 1, s.cend(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    });
}

namespace {

// The exact binary value rounded to `decimals` places, ties to even, in fixed notation, like
// Python's round() and format(): scaling by 10^decimals first would round twice (242858.85 * 10
// becomes exactly 2428588.5).
std::string fixed_digits(double value, int decimals) {
    // The room covers the 309 integer digits of the largest double, a sign and a point, plus the
    // decimals; negative decimals are treated as 0.
    std::string buffer(static_cast<size_t>(std::max(decimals, 0)) + 330, '\0');
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                                      std::max(decimals, 0));
    buffer.resize(static_cast<size_t>(result.ptr - buffer.data()));
    return buffer;
}

}  // namespace

QString round_half_even(double value, int decimals) {
    if (!std::isfinite(value)) return QString::number(value);
    QString out = QString::fromStdString(fixed_digits(value, decimals));
    // A value that rounds to zero is shown without a sign.
    const bool zero = std::all_of(out.cbegin(), out.cend(), [](QChar c) { return c == '-' || c == '.' || c == '0'; });
    if (zero && out.startsWith('-')) out.remove(0, 1);
    return out;
}

// The value is parsed back from the same digits round_half_even shows, so both agree; if parsing
// fails the input value is returned.
double round_to(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    const std::string digits = fixed_digits(value, decimals);
    double result = value;
    std::from_chars(digits.data(), digits.data() + digits.size(), result);
    return result;
}

QString with_thousands(qint64 value) {
    const bool negative = value < 0;
    // Negating after the cast to unsigned keeps the smallest qint64 representable.
    QString digits = QString::number(negative ? -static_cast<quint64>(value) : static_cast<quint64>(value));
    // Commas go in from the right: "1234567" becomes "1234,567", then "1,234,567".
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, ',');
    return negative ? "-" + digits : digits;
}

QString byte_size_label(qint64 bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    // 1536 bytes gives 1.5, shown as "1.5 KB".
    if (bytes < 1024 * 1024) return round_half_even(bytes / 1024.0, 1) + QStringLiteral(" KB");
    return round_half_even(bytes / (1024.0 * 1024.0), 1) + QStringLiteral(" MB");
}

bool is_line_break(char16_t c) {
    switch (c) {
    case u'\n': case u'\r': case u'\x0b': case u'\x0c': case u'\x1c': case u'\x1d': case u'\x1e':
    case u'\x85': case u'\u2028': case u'\u2029':
        return true;
    default:
        return false;
    }
}

// "\r\n" counts as one break; other breaks in a row give empty lines. A break at the very end adds
// no empty last line, and an empty text gives an empty list: "a\r\nb\n" gives "a" and "b".
QStringList split_lines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (!is_line_break(c)) continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.append(text.mid(start));
    return lines;
}

}  // namespace text
