#pragma once
// The one regular-expression layer of the rule engines (recognisers and diagnostics).
//
// Patterns are written in the Perl dialect the rules use and run on PCRE2 (QRegularExpression, UTF
// mode with Unicode properties): the first alternative that matches wins, `*?` is lazy, lookbehind
// and `(?P<name>...)` groups work, `$` also matches before a final line feed, `.` stops only at a line
// feed (a carriage return is an ordinary character) and `{m,n}` counts code points. Two things of
// the dialect are translated before compiling: `\uXXXX` (PCRE2 refuses it) becomes `\x{XXXX}`, and
// `\s` / `\S` become explicit classes of exactly the white space of text::is_space, so that a rule's
// `\s` and the program's trimming agree.
//
// Every position given or taken here counts code points, never UTF-16 units.
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// A subject prepared for matching: a lone surrogate is matched as U+FFFD (PCRE2 refuses text that
// is not valid UTF-16), and the code-point position of every UTF-16 unit is known. The replacement
// keeps every unit where it was, so texts taken out of a match come from the original text.
class RuleText {
public:
    RuleText(const QString& text);  // NOLINT: implicit, so that every operation takes a plain QString

    const QString& original() const { return original_; }
    const QString& subject() const { return subject_; }
    // Length in code points.
    qsizetype length() const;
    // Code-point position of a UTF-16 index (0 to size) and back; both clamp to the text.
    qsizetype to_code_point(qsizetype utf16_index) const;
    qsizetype to_utf16(qsizetype code_point) const;
    // The original text between two code-point positions.
    QString slice(qsizetype start, qsizetype end) const;

private:
    QString original_;
    QString subject_;
    // Code-point position of each UTF-16 index 0..size; empty when the text has no surrogate pair.
    std::shared_ptr<const std::vector<qsizetype>> code_point_of_unit_;
};

// One match (or none). Positions are code points; a group that took no part has start and end -1
// and a null captured text.
class RuleMatch {
public:
    RuleMatch() = default;

    bool has_match() const { return match_.hasMatch(); }
    explicit operator bool() const { return has_match(); }

    qsizetype start(int group = 0) const;
    qsizetype end(int group = 0) const;
    qsizetype start(QStringView name) const;
    qsizetype end(QStringView name) const;
    QString captured(int group = 0) const;
    QString captured(QStringView name) const;
    // Number of numbered groups of the pattern (group 0 excluded).
    int group_count() const;

private:
    friend class RulePattern;
    RuleMatch(QRegularExpressionMatch match, RuleText text);
    qsizetype position(qsizetype utf16_index) const;

    QRegularExpressionMatch match_;
    std::optional<RuleText> text_;
};

class RulePattern {
public:
    // Compiles at once; an invalid pattern throws std::logic_error naming the pattern and the cause.
    explicit RulePattern(const QString& pattern);

    const QString& pattern() const { return pattern_; }

    // First match anywhere at or after code-point position `from` (`^` and lookbehind still see the
    // whole text, as a search from a position does in Python).
    RuleMatch search(const RuleText& text, qsizetype from = 0) const;
    // A match that starts exactly at code-point position `at`.
    RuleMatch match_at(const RuleText& text, qsizetype at = 0) const;
    bool found_in(const RuleText& text) const { return search(text).has_match(); }
    // Successive non-overlapping matches from the left. An empty match is taken too; after it the
    // next match may start at the same place only when it is not empty (as in Perl and Python 3.7+).
    std::vector<RuleMatch> every_match(const RuleText& text) const;
    // Python's re.split: the pieces between the matches, each match's groups inserted after its
    // piece (a group that took no part as a null text); empty matches cut too.
    QStringList split(const RuleText& text) const;
    // The text with its first match removed (unchanged when nothing matches).
    QString remove_first(const RuleText& text) const;
    // The text with every match removed.
    QString remove_all(const RuleText& text) const;

    // A pattern text matching any of the words literally, the longest first (equal lengths keep
    // their order), so that the first alternative that wins is the longest; empty words are left
    // out, and "(?!)" (never matches) stands for no word at all. The result is a non-capturing group.
    static QString alternation(const QStringList& words);
    // The word with every character that has a meaning in a pattern escaped (a lone surrogate
    // stands for U+FFFD, as it does in a text).
    static QString escaped(const QString& word);

private:
    QString pattern_;
    QRegularExpression regex_;
};

// A rule pattern kept as a constant: the text is fixed when the program is built and is compiled
// at the first use, once, whichever thread comes first (an invalid text throws there, and again at
// every later use). A constant of this kind may be defined `constinit`, so it never depends on the
// order in which files are initialised.
class RulePatternConstant {
public:
    constexpr explicit RulePatternConstant(QStringView text) : text_(text) {}
    RulePatternConstant(const RulePatternConstant&) = delete;
    RulePatternConstant& operator=(const RulePatternConstant&) = delete;

    QStringView text() const { return text_; }
    const RulePattern& get() const;
    const RulePattern* operator->() const { return &get(); }
    operator const RulePattern&() const { return get(); }  // NOLINT: used where a pattern is

private:
    QStringView text_;
    mutable std::once_flag once_;
    mutable std::optional<RulePattern> compiled_;
};

// The value of a decimal digit of any script (full-width digits included), or -1.
int digit_value(char32_t c);
// The whole number written by a run of decimal digits of any script (as Python's int() reads
// "１２"); nothing when the text is empty, holds anything else or does not fit in 64 bits.
std::optional<qint64> read_digits(QStringView digits);
