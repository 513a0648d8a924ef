#include "app/novel_debug/diagnostic_text.h"

#include "app/characters/character.h"
#include "app/common/rule_pattern.h"
#include "app/common/text.h"

#include <QChar>

#include <bit>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace diagnostic_text {

namespace {

bool is_end_mark(QChar c) {
    return c == u'。' || c == u'！' || c == u'？' || c == u'!' || c == u'?';
}

// Whether the unit ends a run of the first alternative (a line feed or an end mark). Most of a
// Chinese text lies between 。 (U+3002) and ！ (U+FF01), where neither is, so one range test
// answers it.
bool ends_run(QChar c) {
    const char16_t u = c.unicode();
    if (u > u'。' && u < u'！') return false;
    return u == u'\n' || is_end_mark(c);
}

// Where the run that starts at `from` ends: the first line feed or end mark at or after it, or
// the end of the text. Eight units are tested at a time where the processor allows it, as most
// of a text lies inside runs.
qsizetype run_end(QStringView text, qsizetype from) {
    const qsizetype size = text.size();
    qsizetype end = from;
#if defined(__SSE2__) || defined(_M_X64)
    const auto* units = reinterpret_cast<const char*>(text.utf16());
    const __m128i line_feed = _mm_set1_epi16(short(u'\n'));
    const __m128i full_stop = _mm_set1_epi16(short(u'。'));
    const __m128i wide_bang = _mm_set1_epi16(short(u'！'));
    const __m128i wide_question = _mm_set1_epi16(short(u'？'));
    const __m128i bang = _mm_set1_epi16(short(u'!'));
    const __m128i question = _mm_set1_epi16(short(u'?'));
    for (; end + 8 <= size; end += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * end));
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, line_feed), _mm_cmpeq_epi16(v, full_stop)),
                         _mm_or_si128(_mm_cmpeq_epi16(v, wide_bang), _mm_cmpeq_epi16(v, wide_question))),
            _mm_or_si128(_mm_cmpeq_epi16(v, bang), _mm_cmpeq_epi16(v, question)));
        const unsigned mask = unsigned(_mm_movemask_epi8(hit));
        if (mask != 0) return end + qsizetype(std::countr_zero(mask) / 2);
    }
#endif
    while (end < size && !ends_run(text[end])) ++end;
    return end;
}

void append_trimmed(QList<QStringView>& out, QStringView piece) {
    const QStringView sentence = text::trimmed_view(piece);
    if (!sentence.isEmpty()) out.append(sentence);
}

}  // namespace

QStringList split_sentences(QStringView text) {
    QStringList out;
    for (const QStringView sentence : sentence_views(text)) out.append(sentence.toString());
    return out;
}

QList<QStringView> sentence_views(QStringView text) {
    // Every character the pattern tests is in the basic plane, so scanning UTF-16 units never
    // splits a surrogate pair.
    QList<QStringView> out;
    const qsizetype size = text.size();
    // The first line feed at or after the scan position (size when none), kept while it is ahead,
    // so that a long line of end marks is not searched again for each mark.
    qsizetype line_end = -1;
    qsizetype i = 0;
    while (i < size) {
        const QChar c = text[i];
        if (c != u'\n' && !is_end_mark(c)) {
            // First alternative: a run without line feeds and end marks, then at most one end mark.
            qsizetype end = run_end(text, i + 1);
            if (end < size && is_end_mark(text[end])) ++end;
            append_trimmed(out, text.sliced(i, end - i));
            i = end;
            continue;
        }
        if (c != u'\n') {
            // Second alternative, on an end mark: the rest of the line when that line is the last
            // one (nothing or only the final line feed follows it).
            if (line_end < i) {
                line_end = text.indexOf(u'\n', i);
                if (line_end < 0) line_end = size;
            }
            if (line_end >= size - 1) {
                append_trimmed(out, text.sliced(i, line_end - i));
                i = line_end;
                continue;
            }
        }
        ++i;
    }
    return out;
}

QStringList character_tokens(const QString& name, const QString& alias) {
    QStringList tokens;
    for (const QString& raw : {name, alias}) {
        const QString token = text::trimmed(raw);
        if (!token.isEmpty() && !tokens.contains(token)) tokens.append(token);
    }
    return tokens;
}

QStringList character_tokens(const Character& character) {
    return character_tokens(character.name, character.alias);
}

bool contains_any(const QString& text, const QStringList& words) {
    for (const QString& word : words)
        if (!word.isEmpty() && text.contains(word)) return true;
    return false;
}

QString collapse_white_space(QStringView source) {
    QString out(source.size(), Qt::Uninitialized);
    QChar* const begin = out.data();
    QChar* at = begin;
    bool in_space = false;
    for (const QChar c : source) {  // all white space lies in the basic plane
        if (text::is_space(c.unicode())) {
            in_space = true;
            continue;
        }
        if (in_space && at != begin) *at++ = u' ';
        in_space = false;
        *at++ = c;
    }
    out.truncate(at - begin);
    return out.isNull() ? QStringLiteral("") : out;
}

}  // namespace diagnostic_text

WholeNumber::WholeNumber(qint64 value) : decimal_(QString::number(value < 0 ? 0 : value)) {}

std::optional<WholeNumber> WholeNumber::from_digits(QStringView digits) {
    if (digits.isEmpty()) return std::nullopt;
    QString decimal;
    for (qsizetype i = 0; i < digits.size();) {
        const text::CodePoint c = text::code_point_at(digits, i);
        i += c.units;
        const int value = digit_value(c.value);
        if (value < 0) return std::nullopt;
        if (value == 0 && decimal.isEmpty()) continue;  // a leading zero
        decimal.append(QChar(u'0' + value));
    }
    WholeNumber number;
    if (!decimal.isEmpty()) number.decimal_ = decimal;
    return number;
}

std::optional<WholeNumber> WholeNumber::first_digit_run(QStringView source) {
    for (qsizetype i = 0; i < source.size();) {
        const text::CodePoint c = text::code_point_at(source, i);
        if (digit_value(c.value) < 0) {
            i += c.units;
            continue;
        }
        qsizetype end = i + c.units;
        while (end < source.size()) {
            const text::CodePoint d = text::code_point_at(source, end);
            if (digit_value(d.value) < 0) break;
            end += d.units;
        }
        return from_digits(source.sliced(i, end - i));
    }
    return std::nullopt;
}

std::optional<qint64> WholeNumber::to_int64() const {
    bool ok = false;
    const qint64 value = decimal_.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

std::strong_ordering WholeNumber::operator<=>(const WholeNumber& other) const {
    if (decimal_.size() != other.decimal_.size()) return decimal_.size() <=> other.decimal_.size();
    const int c = decimal_.compare(other.decimal_);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}
