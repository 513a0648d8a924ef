#pragma once
// Text conventions shared by the book diagnostics: their sentence split, a character's two name
// tokens, white space collapsed, and the exact value of a run of decimal digits.
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <compare>
#include <optional>

class Character;

namespace diagnostic_text {

// The sentences of a text, in order: the non-overlapping matches, left to right, of
// "[^。！？!?\n]+[。！？!?]?|[^\n]+$" ($ also before a final line feed), each trimmed of Unicode
// white space, empty ones dropped. A line feed always ends a sentence; of several end marks in a
// row only the first stays with its sentence, except on the last line, where the second mark and
// the rest of that line form one sentence. Sentence n is element n - 1.
QStringList split_sentences(QStringView text);
// The same sentences as views into the text (for scans that copy nothing).
QList<QStringView> sentence_views(QStringView text);

// A character's tokens for rule text: the name and the whole alias text (not split into several
// names), each trimmed, blanks dropped, a repeat dropped.
QStringList character_tokens(const QString& name, const QString& alias);
QStringList character_tokens(const Character& character);

// Whether the text holds any of the words (an empty word counts for nothing).
bool contains_any(const QString& text, const QStringList& words);

// Every run of white space as one blank, none at either end; never a null text, even when empty.
QString collapse_white_space(QStringView text);

}  // namespace diagnostic_text

// A whole number of any size read exactly from decimal digits: it compares as the number it is and
// prints in decimal without leading zeros, so a forty-digit run neither overflows nor wraps.
class WholeNumber {
public:
    explicit WholeNumber(qint64 value = 0);  // a negative value counts as 0

    // The value of a run of Unicode decimal digits (general category Nd, each read as its own
    // value, so "１２" is 12);
    // nothing for an empty text or one holding any other code point.
    static std::optional<WholeNumber> from_digits(QStringView digits);
    // The first run of decimal digits anywhere in the text, or nothing.
    static std::optional<WholeNumber> first_digit_run(QStringView text);

    // ASCII decimal, "0" for zero.
    const QString& to_string() const { return decimal_; }
    // The value when it fits a qint64.
    std::optional<qint64> to_int64() const;

    std::strong_ordering operator<=>(const WholeNumber& other) const;
    bool operator==(const WholeNumber& other) const { return decimal_ == other.decimal_; }
    std::strong_ordering operator<=>(qint64 other) const { return *this <=> WholeNumber(other); }
    bool operator==(qint64 other) const { return *this == WholeNumber(other); }

private:
    QString decimal_;  // ASCII digits without leading zeros
};
