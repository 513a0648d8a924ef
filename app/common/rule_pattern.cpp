/*
 * Translates Perl-dialect rule patterns into PCRE2 syntax, compiles them with QRegularExpression
 * and runs them over RuleText subjects, whose lone surrogates are replaced by U+FFFD. RuleText
 * keeps the original beside that subject and, only when a surrogate pair is present, a table of
 * the code-point position of each UTF-16 index. Matching runs on the subject, but every text
 * handed back is cut from the original, which has the same UTF-16 indices because each replacement
 * is one unit for one. RuleMatch turns Qt's UTF-16 offsets into code points through the table. The
 * digit helpers read decimal numbers of any script with an overflow check.
 */
#include "app/common/rule_pattern.h"

#include "app/common/text.h"

#include <QChar>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

constexpr char16_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr qsizetype UNICODE_ESCAPE_DIGITS = 4;

// The code point in lowercase hexadecimal inside \x{...}: 0x20 gives "\x{20}".
QString hex_escape(char32_t c) { return QStringLiteral("\\x{%1}").arg(uint(c), 0, 16); }

// The members of a character class (without brackets) that match exactly what text::is_space
// calls white space. Built from is_space itself, so the two can never disagree.
const QString& space_class_members() {
    // Computed on the first call and kept: every BMP code point is tested once, and each run of
    // consecutive white-space code points becomes one range, so a run from 9 through 13 is written
    // "\x{9}-\x{d}" and a lone one as a single escape.
    static const QString members = [] {
        QString out;
        char32_t c = 0;
        while (c <= 0xFFFF) {  // no white space lies outside the BMP
            if (!text::is_space(c)) {
                ++c;
                continue;
            }
            char32_t last = c;
            while (last + 1 <= 0xFFFF && text::is_space(last + 1)) ++last;
            out += hex_escape(c);
            if (last > c) out += QLatin1Char('-') + hex_escape(last);
            c = last + 1;
        }
        return out;
    }();
    return members;
}

// Never returns, so a caller can go on as if the check passed.
[[noreturn]] void refuse(const QString& pattern, const QString& why) {
    throw std::logic_error(QStringLiteral("invalid rule pattern \"%1\": %2").arg(pattern, why).toStdString());
}

bool is_hex_digit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// The pattern in PCRE2's own syntax. A line feed is the only newline, so `.` crosses a carriage
// return and `$` means the end or before a final line feed.
QString translated(const QString& pattern) {
    // The (*LF) verb at the start of the pattern is what sets PCRE2's newline convention.
    QString out = QStringLiteral("(*LF)");
    const qsizetype n = pattern.size();
    // Whether the scan is inside [...]: \s and \S are written differently there.
    bool in_class = false;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = pattern.at(i);
        // A backslash that ends the pattern falls through and is copied as an ordinary character.
        if (c == QLatin1Char('\\') && i + 1 < n) {
            const QChar d = pattern.at(i + 1);
            if (d == QLatin1Char('u')) {
                const QString digits = pattern.mid(i + 2, UNICODE_ESCAPE_DIGITS);
                if (digits.size() != UNICODE_ESCAPE_DIGITS || !std::all_of(digits.begin(), digits.end(), is_hex_digit))
                    refuse(pattern, QStringLiteral("\\u needs four hexadecimal digits"));
                out += QStringLiteral("\\x{") + digits + QLatin1Char('}');
                i += 2 + UNICODE_ESCAPE_DIGITS;
                continue;
            }
            if (d == QLatin1Char('s')) {
                // Inside a class the members go in bare, because brackets cannot nest there;
                // outside they get a class of their own.
                out += in_class ? space_class_members() : QLatin1Char('[') + space_class_members() + QLatin1Char(']');
                i += 2;
                continue;
            }
            if (d == QLatin1Char('S')) {
                // A negated set cannot be written as members of the enclosing class, so it is
                // refused.
                if (in_class) refuse(pattern, QStringLiteral("\\S inside a character class is not supported"));
                out += QStringLiteral("[^") + space_class_members() + QLatin1Char(']');
                i += 2;
                continue;
            }
            // \Q...\E is copied with its markers, so nothing inside it is translated and PCRE2
            // reads it literally; without \E the rest of the pattern is copied.
            if (d == QLatin1Char('Q')) {  // quoted text is copied as it stands up to \E
                const qsizetype close = pattern.indexOf(QStringLiteral("\\E"), i + 2);
                const qsizetype stop = close < 0 ? n : close + 2;
                out += pattern.mid(i, stop - i);
                i = stop;
                continue;
            }
            // Any other escape, such as \d or \[, is copied as a pair; taking both characters
            // keeps an escaped bracket from opening or closing a class.
            out += c;
            out += d;
            i += 2;
            continue;
        }
        if (!in_class && c == QLatin1Char('[')) {
            in_class = true;
            out += c;
            ++i;
            // A ^ and then a ] right after [ are copied before the close check, so "[]a]" stays
            // one class.
            if (i < n && pattern.at(i) == QLatin1Char('^')) out += pattern.at(i++);
            if (i < n && pattern.at(i) == QLatin1Char(']')) out += pattern.at(i++);  // a leading ] is literal
            continue;
        }
        // A POSIX class is copied whole so that its ] does not end the enclosing class; without a
        // closing ":]" the [ is copied as an ordinary member.
        if (in_class && c == QLatin1Char('[') && i + 1 < n && pattern.at(i + 1) == QLatin1Char(':')) {
            const qsizetype close = pattern.indexOf(QStringLiteral(":]"), i + 2);
            if (close >= 0) {  // a POSIX class such as [:alpha:]
                out += pattern.mid(i, close + 2 - i);
                i = close + 2;
                continue;
            }
        }
        if (in_class && c == QLatin1Char(']')) in_class = false;
        out += c;
        ++i;
    }
    return out;
}

// Skips PCRE2's UTF check on every match; the subject is kept valid by RuleText's replacement of
// lone surrogates.
constexpr auto MATCH_OPTIONS = QRegularExpression::DontCheckSubjectStringMatchOption;

}  // namespace

// --- RuleText ---

RuleText::RuleText(const QString& text) : original_(text), subject_(text) {
    const qsizetype n = text.size();
    bool has_pair = false;
    // Each lone surrogate is replaced in place, one unit for one; the two halves of a pair are
    // passed over together.
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (!c.isSurrogate()) continue;
        if (::text::pair_at(text, i)) {
            has_pair = true;
            ++i;
            continue;
        }
        subject_[i] = QChar(REPLACEMENT_CHARACTER);  // detaches from the original on the first one
    }
    // Without a pair every code-point position equals its UTF-16 index, so no table is kept and
    // the conversions pass indices through.
    if (!has_pair) return;
    // One entry per index 0..n. For "a😀b" (units a, high, low, b) the table is [0,1,1,2,3]: the
    // low half shares the pair's position.
    auto positions = std::make_shared<std::vector<qsizetype>>(size_t(n) + 1);
    qsizetype code_point = 0;
    for (qsizetype i = 0; i < n; ++i) {
        (*positions)[size_t(i)] = code_point;
        if (::text::pair_at(text, i)) {
            (*positions)[size_t(i) + 1] = code_point;  // inside the pair: the pair's own position
            ++i;
        }
        ++code_point;
    }
    (*positions)[size_t(n)] = code_point;
    // Held through a pointer to const, so every copy of this text, one per RuleMatch, shares one
    // table.
    code_point_of_unit_ = std::move(positions);
}

qsizetype RuleText::length() const { return to_code_point(original_.size()); }

qsizetype RuleText::to_code_point(qsizetype utf16_index) const {
    // Indices outside 0..size clamp, so -5 gives 0.
    const qsizetype index = std::clamp<qsizetype>(utf16_index, 0, original_.size());
    return code_point_of_unit_ ? (*code_point_of_unit_)[size_t(index)] : index;
}

qsizetype RuleText::to_utf16(qsizetype code_point) const {
    if (code_point <= 0) return 0;
    if (!code_point_of_unit_) return std::min(code_point, original_.size());
    const auto& positions = *code_point_of_unit_;
    // The first index whose position reaches the code point, which is a pair's high half and never
    // its low one: with [0,1,1,2,3], code point 1 gives index 1 and code point 2 gives index 3.
    return std::lower_bound(positions.begin(), positions.end(), code_point) - positions.begin();
}

QString RuleText::slice(qsizetype start, qsizetype end) const {
    const qsizetype from = to_utf16(start);
    const qsizetype to = to_utf16(end);
    // A null text when end is not after start.
    return to > from ? original_.mid(from, to - from) : QString();
}

// --- RuleMatch ---

RuleMatch::RuleMatch(QRegularExpressionMatch match, RuleText text) : match_(std::move(match)), text_(std::move(text)) {}

qsizetype RuleMatch::position(qsizetype utf16_index) const {
    // -1 for a group that took no part (Qt reports -1) or for a RuleMatch made without a text.
    return utf16_index < 0 || !text_ ? -1 : text_->to_code_point(utf16_index);
}

qsizetype RuleMatch::start(int group) const { return position(match_.capturedStart(group)); }
qsizetype RuleMatch::end(int group) const { return position(match_.capturedEnd(group)); }
qsizetype RuleMatch::start(QStringView name) const { return position(match_.capturedStart(name)); }
qsizetype RuleMatch::end(QStringView name) const { return position(match_.capturedEnd(name)); }

QString RuleMatch::captured(int group) const {
    const qsizetype from = match_.capturedStart(group);
    if (from < 0 || !text_) return QString();
    // Cut from the original, so a lone surrogate comes back as itself, not as U+FFFD.
    return text_->original().mid(from, match_.capturedEnd(group) - from);
}

QString RuleMatch::captured(QStringView name) const {
    const qsizetype from = match_.capturedStart(name);
    if (from < 0 || !text_) return QString();
    return text_->original().mid(from, match_.capturedEnd(name) - from);
}

int RuleMatch::group_count() const { return match_.regularExpression().captureCount(); }

// --- RulePattern ---

RulePattern::RulePattern(const QString& pattern)
    : pattern_(pattern), regex_(translated(pattern), QRegularExpression::UseUnicodePropertiesOption) {
    // The offset Qt reports is into the translated pattern, which begins with "(*LF)" and may have
    // expanded escapes.
    if (!regex_.isValid())
        refuse(pattern, QStringLiteral("%1 (at %2)").arg(regex_.errorString()).arg(regex_.patternErrorOffset()));
    // Compiles now rather than at the first match, so later matches from several threads all find
    // it compiled.
    regex_.optimize();
}

RuleMatch RulePattern::search(const RuleText& text, qsizetype from) const {
    // The offset only moves the start; matching the whole subject lets ^ and lookbehind see the
    // text before it.
    return RuleMatch(regex_.match(text.subject(), text.to_utf16(from), QRegularExpression::NormalMatch, MATCH_OPTIONS),
                     text);
}

RuleMatch RulePattern::match_at(const RuleText& text, qsizetype at) const {
    // AnchorAtOffsetMatchOption makes a match that starts later a failure.
    return RuleMatch(regex_.match(text.subject(), text.to_utf16(at), QRegularExpression::NormalMatch,
                                  MATCH_OPTIONS | QRegularExpression::AnchorAtOffsetMatchOption),
                     text);
}

std::vector<RuleMatch> RulePattern::every_match(const RuleText& text) const {
    std::vector<RuleMatch> matches;
    // Qt's global match retries after an empty match at the same place with a non-empty one only,
    // then moves on by one code point: the Perl rule.
    auto it = regex_.globalMatch(text.subject(), 0, QRegularExpression::NormalMatch, MATCH_OPTIONS);
    while (it.hasNext()) matches.push_back(RuleMatch(it.next(), text));
    return matches;
}

QStringList RulePattern::split(const RuleText& text) const {
    // The matches are walked as they come rather than collected: a long text's sentence split
    // has one match per sentence.
    QStringList pieces;
    qsizetype last = 0;  // UTF-16 index of the end of the previous match
    const int groups = regex_.captureCount();
    auto it = regex_.globalMatch(text.subject(), 0, QRegularExpression::NormalMatch, MATCH_OPTIONS);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // The stretch before the match, cut from the original by UTF-16 indices.
        pieces.append(text.original().mid(last, m.capturedStart(0) - last));
        for (int group = 1; group <= groups; ++group) {
            const qsizetype from = m.capturedStart(group);
            // A group that took no part gives a null text, where Python's split gives None.
            pieces.append(from < 0 ? QString() : text.original().mid(from, m.capturedEnd(group) - from));
        }
        last = m.capturedEnd(0);
    }
    // The tail is always appended: with no match the whole text is the only piece, and k matches
    // give k+1 pieces plus their groups.
    pieces.append(text.original().mid(last));
    return pieces;
}

QString RulePattern::remove_first(const RuleText& text) const {
    const RuleMatch m = search(text);
    if (!m) return text.original();
    QString out = text.original();
    // The match's own UTF-16 start and length are used directly on the copy of the original.
    return out.remove(m.match_.capturedStart(0), m.match_.capturedLength(0));
}

QString RulePattern::remove_all(const RuleText& text) const {
    QString out;
    qsizetype last = 0;
    auto it = regex_.globalMatch(text.subject(), 0, QRegularExpression::NormalMatch, MATCH_OPTIONS);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Only the stretches between matches are kept, so an empty match removes nothing.
        out += QStringView(text.original()).sliced(last, m.capturedStart(0) - last);
        last = m.capturedEnd(0);
    }
    out += QStringView(text.original()).sliced(last);
    return out;
}

QString RulePattern::escaped(const QString& word) {
    QString out;
    // Room for a backslash before every character; hex escapes can be longer, and the string then
    // grows.
    out.reserve(word.size() * 2);
    const qsizetype n = word.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = word.at(i);
        const char16_t u = c.unicode();
        // Both halves of a pair are copied unescaped as one character.
        if (::text::pair_at(word, i)) {
            out += c;
            out += word.at(++i);
        } else if (c.isSurrogate()) {
            out += hex_escape(REPLACEMENT_CHARACTER);  // as a lone surrogate is matched in a text
        } else if (u < 0x20 || u == 0x7F) {
            out += hex_escape(u);
        } else if (u < 0x80 && !c.isLetterOrNumber()) {
            out += QLatin1Char('\\');
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

QString RulePattern::alternation(const QStringList& words) {
    QStringList sorted;
    for (const QString& word : words)
        if (!word.isEmpty()) sorted.append(word);  // an empty word would match everywhere
    if (sorted.isEmpty()) return QStringLiteral("(?!)");
    // Sorted by text::length, descending: ["ab","abc","xy"] gives ["abc","ab","xy"], so "abc" is
    // tried before "ab".
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString& a, const QString& b) { return text::length(a) > text::length(b); });
    QStringList parts;
    parts.reserve(sorted.size());
    for (const QString& word : sorted) parts.append(escaped(word));
    return QStringLiteral("(?:") + parts.join(QLatin1Char('|')) + QLatin1Char(')');
}

const RulePattern& RulePatternConstant::get() const {
    // If compiling throws, std::call_once leaves the flag unset, so the next call tries again and
    // throws again.
    std::call_once(once_, [this] { compiled_.emplace(text_.toString()); });
    return *compiled_;
}

// --- digits ---

int digit_value(char32_t c) {
    // Values above the Unicode range are refused before Qt is asked.
    if (c > 0x10FFFF) return -1;
    // Only the decimal-digit category counts; other number categories give -1, whatever digitValue
    // would report for them.
    if (QChar::category(c) != QChar::Number_DecimalDigit) return -1;
    return QChar::digitValue(c);
}

std::optional<qint64> read_digits(QStringView digits) {
    // An empty text gives nothing rather than zero.
    if (digits.isEmpty()) return std::nullopt;
    qint64 value = 0;
    // Read as UCS-4, so a digit written as a surrogate pair counts as one character.
    for (const char32_t c : digits.toUcs4()) {
        const int d = digit_value(c);
        if (d < 0) return std::nullopt;
        // The check is done before multiplying: with d = 8 the bound (max - 8) / 10 is
        // 922337203685477579, so 922337203685477580 followed by 8 is refused, while a 7 there
        // gives max.
        if (value > (std::numeric_limits<qint64>::max() - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}
