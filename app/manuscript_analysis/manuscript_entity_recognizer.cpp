/*
 * Carries out the recogniser's class-level text operations. These split prose into sentences,
 * clean and test candidate names, check verbs for negation and supposition, and find a character
 * named around a position. Lexicon word lists become static sets or one pattern on first use and
 * are then shared. The nearest_ helpers choose among the names they are given. The fallback_
 * helpers cut a candidate out of the surrounding clause itself. Positions arrive as code points
 * and are turned into UTF-16 indexes before any QString search.
 */
#include "app/manuscript_analysis/manuscript_entity_recognizer.h"

#include "app/common/text.h"
#include "app/manuscript_analysis/recognition_terms.h"

#include <QSet>

#include <algorithm>

namespace lex = entity_lexicon;

using namespace recognition_terms;

namespace {

constexpr char32_t MIDDLE_DOT = 0x00B7;
// A character name may hold only code points in this ideograph block and the middle dot.
constexpr char32_t FIRST_IDEOGRAPH = 0x4E00;
constexpr char32_t LAST_IDEOGRAPH = 0x9FFF;
constexpr qsizetype MIN_NAME_CHARS = 2;
// Valid character names run from 2 to 6 code points and probable person names from 2 to 4, though
// _clean_character keeps up to 18.
constexpr qsizetype MAX_VALID_CHARACTER_CHARS = 6;
constexpr qsizetype MAX_PERSON_NAME_CHARS = 4;

// Each view is copied into an owned QString so the set can be searched with QString values.
QSet<QString> word_set(std::span<const QStringView> words) {
    QSet<QString> set;
    for (const QStringView word : words) set.insert(word.toString());
    return set;
}

// Function-local statics are built once, on first call, and C++ makes that initialisation
// thread-safe.
const QSet<QString>& character_blocklist() {
    static const QSet<QString> set = word_set(lex::CHARACTER_BLOCKLIST);
    return set;
}

const QSet<QString>& entity_blocklist() {
    static const QSet<QString> set = word_set(lex::ENTITY_BLOCKLIST);
    return set;
}

// The set holds code points, not QChars, so a surname outside the BMP is compared whole with
// chars.front().
const QSet<char32_t>& surnames() {
    static const QSet<char32_t> set = [] {
        QSet<char32_t> out;
        for (const char32_t c : lex::COMMON_SURNAMES.toUcs4()) out.insert(c);
        return out;
    }();
    return set;
}


// Only the first listed word that matches is removed, and only once, so list order decides
// overlaps: with {"ab", "a"}, "abc" becomes "c".
QString without_leading(const QString& value, std::span<const QStringView> words) {
    for (const QStringView word : words)
        if (value.startsWith(word)) return value.mid(word.size());
    return value;
}

// The same rule at the end: one word, the first in list order that matches.
QString without_trailing(const QString& value, std::span<const QStringView> words) {
    for (const QStringView word : words)
        if (value.endsWith(word)) return value.chopped(word.size());
    return value;
}

bool is_character_char(char32_t c) { return (c >= FIRST_IDEOGRAPH && c <= LAST_IDEOGRAPH) || c == MIDDLE_DOT; }

// The pieces of `value` between any of the marks (empty pieces kept, as a split keeps them).
QStringList cut_at_marks(const QString& value, QStringView marks) {
    QStringList pieces;
    qsizetype last = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (!marks.contains(value.at(i))) continue;
        pieces.append(value.mid(last, i - last));
        last = i + 1;
    }
    // The tail after the last mark is always appended. A value with no mark gives one piece and an
    // empty value gives [""], so .first() and .last() below never meet an empty list. With marks
    // "，", "甲，乙，" gives ["甲", "乙", ""].
    pieces.append(value.mid(last));
    return pieces;
}

const RulePattern& fallback_after_stop() {
    static const RulePattern pattern([] {
        QStringList words;
        for (const QStringView word : lex::FALLBACK_AFTER_STOP_WORDS) words.append(word.toString());
        return words.join(QLatin1Char('|'));  // in their order: the earliest place wins, then the first word
    }());
    return pattern;
}

}  // namespace

// Pieces are trimmed before the emptiness test, so whitespace between two line runs disappears,
// and the 1000-character cut counts the trimmed text.
QStringList ManuscriptEntityRecognizer::_sentences(const QString& content) {
    QStringList sentences;
    for (const QString& piece : SENTENCE_SPLIT_PATTERN->split(content)) {
        const QString sentence = text::trimmed(piece);
        if (!sentence.isEmpty()) sentences.append(text::left(sentence, MAX_SENTENCE_CHARS));
    }
    return sentences;
}

// The steps run in a fixed order. Punctuation goes first so the noise and particle patterns see
// bare text, then one leading title, and only then the cut to 18 characters.
QString ManuscriptEntityRecognizer::_clean_character(const QString& value) {
    QString name = strip_chars(value, lex::STRIPPED_PUNCTUATION);
    name = LEADING_NOISE->remove_first(name);
    name = TRAILING_PARTICLES->remove_first(name);
    name = without_leading(name, lex::CHARACTER_LEADING_TITLES);
    return text::left(name, MAX_CHARACTER_NAME_CHARS);
}

// The steps run in a fixed order: punctuation, one quantity prefix, a leading particle, one
// trailing place word, the longest trailing time word, then the cut to 40 characters.
QString ManuscriptEntityRecognizer::_clean_entity(const QString& value) {
    QString name = strip_chars(value, lex::STRIPPED_PUNCTUATION);
    name = QUANTITY_PREFIX->remove_first(name);
    name = lex::without_leading_particle(name, lex::ENTITY_LEADING_PARTICLES);
    name = without_trailing(name, lex::ENTITY_TRAILING_PLACES);
    // The longest matching time word is chopped, not the first. With 天 and 今天 listed, "X今天"
    // becomes "X". When nothing matches, the empty view chops nothing.
    QStringView longest_time;
    for (const QStringView word : lex::ENTITY_TRAILING_TIMES)
        if (name.endsWith(word) && word.size() > longest_time.size()) longest_time = word;
    name.chop(longest_time.size());
    return text::left(name, MAX_ENTITY_NAME_CHARS);
}

// Length is counted in code points, so a non-BMP character counts once. Every code point must pass
// is_character_char, and the name must be in neither blocklist.
bool ManuscriptEntityRecognizer::_valid_character(const QString& name) {
    const QString value = text::trimmed(name);
    const QList<uint> chars = value.toUcs4();
    if (chars.size() < MIN_NAME_CHARS || chars.size() > MAX_VALID_CHARACTER_CHARS) return false;
    if (!std::all_of(chars.begin(), chars.end(), [](uint c) { return is_character_char(c); })) return false;
    return !character_blocklist().contains(value) && !entity_blocklist().contains(value);
}

// Any characters are allowed, from 2 to 40 by text::length. The name is refused when it is
// blocklisted or made only of POINTER_CHARACTERS, which are tested per UTF-16 unit.
bool ManuscriptEntityRecognizer::_valid_entity(const QString& name) {
    const QString value = text::trimmed(name);
    const qsizetype length = text::length(value);
    if (length < MIN_NAME_CHARS || length > MAX_ENTITY_NAME_CHARS) return false;
    if (entity_blocklist().contains(value)) return false;
    return !std::all_of(value.begin(), value.end(), [](QChar c) { return lex::POINTER_CHARACTERS.contains(c); });
}

bool ManuscriptEntityRecognizer::_probable_person_name(const QString& name) {
    const QString value = text::trimmed(name);
    const QList<uint> chars = value.toUcs4();
    if (chars.size() < MIN_NAME_CHARS || chars.size() > MAX_PERSON_NAME_CHARS) return false;
    // The first code point must be a common surname, so "凡林" is refused even if "林凡" is accepted.
    if (!surnames().contains(chars.front())) return false;
    for (const QStringView word : lex::PERSON_NAME_REFUSED_WORDS)
        if (value.contains(word)) return false;
    // The character cleaner leaves a verb's particle on (林凡看了): such a text is no name.
    return !ends_with_any(value, lex::PERSON_NAME_REFUSED_ENDINGS) &&
           !ends_with_any(value, lex::PERSON_NAME_PARTICLE_ENDINGS);
}

bool ManuscriptEntityRecognizer::_location_like(const QString& name) {
    return ends_with_any(name, LOCATION_SUFFIXES);
}

bool ManuscriptEntityRecognizer::_item_like(const QString& name) { return ends_with_any(name, ITEM_SUFFIXES); }

bool ManuscriptEntityRecognizer::_asserted_at(const QString& sentence, qsizetype verb_start) {
    // An out-of-range verb_start is clamped to the sentence. With verb_start 30 the window is code
    // points 6 to 29, and with 10 it is 0 to 9.
    const qsizetype end = std::clamp<qsizetype>(verb_start, 0, text::length(sentence));
    const qsizetype start = std::max<qsizetype>(0, end - ASSERTION_WINDOW_CHARS);
    const QString before = text::mid(sentence, start, end - start);
    return !NEGATION_PREFIX->found_in(before) && !HYPOTHETICAL_PREFIX->found_in(before);
}

QString ManuscriptEntityRecognizer::_creature_category(const QString& label) {
    const auto& monsters = lex::MONSTER_LABELS;
    // The label must equal a monster label exactly. Any other label, the empty one included, gives
    // "pet".
    const bool monster = std::any_of(monsters.begin(), monsters.end(), [&](QStringView m) { return m == label; });
    return monster ? QStringLiteral("monster") : QStringLiteral("pet");
}

std::optional<QString> ManuscriptEntityRecognizer::_nearest_character_before(const QString& sentence,
                                                                              qsizetype position,
                                                                              const QStringList& names) {
    // Returns the name whose occurrence ends at or before position and starts latest. When two
    // start at the same place, the code-point-greater name wins, so 林凡 beats 林.
    const qsizetype limit = text::utf16_index(sentence, std::max<qsizetype>(0, position));
    std::optional<QString> best;
    qsizetype best_start = -1;
    for (const QString& name : names) {
        // The size test also skips names longer than the text before position: limit - name.size()
        // would go negative, and lastIndexOf would then count from the end.
        if (name.isEmpty() || name.size() > limit) continue;  // an empty name would stand everywhere
        const qsizetype start = sentence.lastIndexOf(name, limit - name.size());
        if (start < 0) continue;
        if (start > best_start || (start == best_start && text::compare_code_points(name, *best) > 0)) {
            best = name;
            best_start = start;
        }
    }
    return best;
}

std::optional<QString> ManuscriptEntityRecognizer::_nearest_character_after(const QString& sentence,
                                                                             qsizetype position,
                                                                             const QStringList& names) {
    // This mirrors the search above, taking the earliest occurrence starting at or after position.
    // A tie goes to the code-point-smaller name, so 林 beats 林凡 at the same start.
    const qsizetype from = text::utf16_index(sentence, std::max<qsizetype>(0, position));
    std::optional<QString> best;
    qsizetype best_start = -1;
    for (const QString& name : names) {
        if (name.isEmpty()) continue;
        const qsizetype start = sentence.indexOf(name, from);
        if (start < 0) continue;
        if (!best || start < best_start || (start == best_start && text::compare_code_points(name, *best) < 0)) {
            best = name;
            best_start = start;
        }
    }
    return best;
}

QString ManuscriptEntityRecognizer::_fallback_character_before(const QString& sentence, qsizetype position) {
    // Only the last clause before position is kept, and one leading relation adverb is dropped.
    // The result is not passed through _valid_character here and may be empty.
    const QString clause = cut_at_marks(text::left(sentence, position), lex::FALLBACK_CLAUSE_MARKS).last();
    return _clean_character(RELATION_ADVERBS->remove_first(clause));
}

QString ManuscriptEntityRecognizer::_fallback_character_after(const QString& sentence, qsizetype position) {
    const QString clause =
        cut_at_marks(text::mid(sentence, std::max<qsizetype>(0, position)), lex::FALLBACK_CLAUSE_MARKS).first();
    // The clause is cut before the first stop word found. The match start is turned into a UTF-16
    // index for QString::left, and a clause with no stop word is cleaned whole.
    const RuleMatch stop = fallback_after_stop().search(clause);
    return _clean_character(stop ? clause.left(text::utf16_index(clause, stop.start())) : clause);
}
