/*
 * Maps a book's characters to tokens (names and alias pieces alike, each pointing to a canonical
 * name) and reads each character's gender from its custom fields. It ranks the tokens longest
 * first and scans them with one TokenScanner, which is built only after every token is mapped. A
 * history of recent actors, fed by remember() in sentence order and emptied by reset(), is what
 * resolve() reads to tie a reference word to one character. resolve_near_marker() first looks for
 * a single nearest named token around a marker and only then falls back to a reference word before
 * it. characters_in_text() uses the ranks to pick tokens that do not overlap.
 */
#include "app/manuscript_analysis/narrative_context_resolver.h"

#include "app/common/rule_pattern.h"
#include "app/common/text.h"
#include "app/manuscript_analysis/recognition_terms.h"
#include "app/manuscript_analysis/recognition_lexicons.h"

#include <algorithm>
#include <cstdlib>
#include <span>

using namespace recognition_terms;

namespace {

const QString MALE = QStringLiteral("male");
const QString FEMALE = QStringLiteral("female");


// The names with repeats dropped, the first of each kept in place.
QStringList without_repeats(QStringList names) {
    names.removeDuplicates();
    return names;
}

// "female", "male" or empty, from the character's gender fields.
QString gender_from_fields(const CustomFields& fields) {
    // The values of every field whose trimmed, case-folded label is a gender label are joined with
    // spaces, so a match in any one of them counts. Female words are tested first, so a text
    // holding words from both lists gives "female".
    QStringList values;
    for (const auto& [label, value] : fields) {
        if (is_one_of(text::case_fold(text::trimmed(label)), context_lexicon::GENDER_FIELD_LABELS))
            values.append(text::case_fold(text::trimmed(value)));
    }
    const QString joined = values.join(QLatin1Char(' '));
    if (contains_any(joined, context_lexicon::FEMALE_GENDER_WORDS)) return FEMALE;
    if (contains_any(joined, context_lexicon::MALE_GENDER_WORDS)) return MALE;
    return {};
}

}  // namespace

const QString NarrativeContextResolver::REASON_EXPLICIT_ACTOR = QStringLiteral("句中明確指出動作人物");
const QString NarrativeContextResolver::REASON_REFERENCE_RESOLVED = QStringLiteral("依前五句場景主詞與人物特徵解析代稱");
const QString NarrativeContextResolver::REASON_REFERENCE_AMBIGUOUS = QStringLiteral("代稱存在多個可能人物，需作者確認");
const QString NarrativeContextResolver::REASON_SINGLE_EXPLICIT = QStringLiteral("句中只有一位明確人物");
const QString NarrativeContextResolver::REASON_UNCLEAR = QStringLiteral("人物主詞不明確");
const QString NarrativeContextResolver::REASON_NEAREST_NAME = QStringLiteral("依狀態／動作詞附近最近的人物判定");

// A character's own name is mapped before its alias pieces. A blank name drops the whole
// character, aliases and gender included.
NarrativeContextResolver::NarrativeContextResolver(const QList<Character>& characters) {
    for (const Character& character : characters) {
        const QString name = text::trimmed(character.name);
        if (name.isEmpty()) continue;
        map_token(name, name);
        for (const QString& piece : alias_tokens(character.alias)) map_token(piece, name);
        const QString gender = gender_from_fields(character.custom_fields);
        if (!gender.isEmpty()) genders_.insert(name, gender);
    }
    // Each token's place in the order longest first, equal lengths in token order.
    std::vector<qsizetype> lengths;
    // Ranks come from a stable sort of indexes by descending length. Example: tokens A (length 3),
    // B (7) and C (3) sort to B, A, C, so rank_ is {1, 0, 2}: B goes first, and A goes before C
    // because A was mapped earlier.
    for (const QString& token : tokens_) lengths.push_back(text::length(token));
    std::vector<int> by_length(lengths.size());
    for (std::size_t i = 0; i < by_length.size(); ++i) by_length[i] = int(i);
    std::stable_sort(by_length.begin(), by_length.end(),
                     [&](int a, int b) { return lengths[std::size_t(a)] > lengths[std::size_t(b)]; });
    rank_.resize(by_length.size());
    for (std::size_t place = 0; place < by_length.size(); ++place) rank_[std::size_t(by_length[place])] = int(place);
    // The token index in each occurrence is also an index into tokens_ and rank_, because the
    // scanner is built from the finished list.
    scanner_ = TokenScanner(tokens_);
}

void NarrativeContextResolver::map_token(const QString& token, const QString& name) {
    // A token is appended only on its first mapping, so its index stays stable. insert() replaces
    // the name, so the last character to claim a token owns it.
    if (!token_to_name_.contains(token)) tokens_.append(token);
    token_to_name_.insert(token, name);
}

QStringList NarrativeContextResolver::alias_tokens(const QString& alias) {
    QStringList pieces = context_lexicon::ALIAS_SEPARATORS->split(alias);
    // Separators at either end or in a row leave empty pieces; without this they would become
    // empty tokens.
    pieces.removeAll(QString());
    return pieces;
}

bool NarrativeContextResolver::is_reference(const QString& word) {
    return is_one_of(text::trimmed(word), context_lexicon::REFERENCES);
}

QString NarrativeContextResolver::name_of_token(const QString& token) const { return token_to_name_.value(token); }

QString NarrativeContextResolver::gender_of(const QString& name) const { return genders_.value(name); }

void NarrativeContextResolver::reset() { history_.clear(); }

void NarrativeContextResolver::remember(int sequence, const QString& actor) {
    const QString name = text::trimmed(actor);
    if (name.isEmpty()) return;
    // Dropping the actor's older entry before appending makes it the newest and keeps each name
    // once.
    std::erase_if(history_, [&](const auto& pair) { return pair.second == name; });
    history_.emplace_back(sequence, name);
    // Past HISTORY_LIMIT the oldest entries are cut: with 13 entries and a limit of 12, the first
    // one goes.
    if (history_.size() > std::size_t(HISTORY_LIMIT))
        history_.erase(history_.begin(), history_.end() - HISTORY_LIMIT);
}

QStringList NarrativeContextResolver::recent_actors(int sequence, int max_distance) const {
    QStringList actors;
    // Walking from the back gives newest first. An entry numbered above `sequence` gives a
    // negative difference, which is within any non-negative max_distance. Example: sequence 10
    // with distance 5 keeps entries 5 to 10.
    for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
        // 64 bits: a caller's numbering must not overflow the difference.
        if (qint64(sequence) - it->first <= max_distance && !actors.contains(it->second)) actors.append(it->second);
    }
    return actors;
}

QStringList NarrativeContextResolver::characters_in_text(const QString& text) const {
    std::vector<TokenScanner::Occurrence> found = scanner_.occurrences(text);
    // Longest token first, then each token's occurrences from the left.
    std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
        const int rank_a = rank_[std::size_t(a.token)];
        const int rank_b = rank_[std::size_t(b.token)];
        return rank_a != rank_b ? rank_a < rank_b : a.start < b.start;
    });
    // Each position covered by a taken token is marked, so a token that overlaps an earlier,
    // longer one is dropped.
    std::vector<bool> taken(std::size_t(text::length(text)), false);
    QStringList names;
    int settled_token = -1;  // the token whose occurrence was taken; its later ones are passed over
    for (const auto& occurrence : found) {
        // The sort puts each token's occurrences next to each other, so once one is taken the rest
        // are skipped. If an occurrence overlaps, the next occurrence of the same token is still
        // tried.
        if (occurrence.token == settled_token) continue;
        const auto first = taken.begin() + occurrence.start;
        const auto last = taken.begin() + occurrence.end;
        if (std::find(first, last, true) != last) continue;
        std::fill(first, last, true);
        settled_token = occurrence.token;
        const QString& name = token_to_name_[tokens_[occurrence.token]];
        if (!names.contains(name)) names.append(name);
    }
    return names;
}

QStringList NarrativeContextResolver::compatible_candidates(const QString& reference,
                                                            const QStringList& candidates) const {
    const QStringList distinct = without_repeats(candidates);
    const QString word = text::trimmed(reference);
    QString wanted;
    if (is_one_of(word, context_lexicon::MALE_REFERENCES)) wanted = MALE;
    // A word found in both reference lists counts as female, because that test runs last.
    if (is_one_of(word, context_lexicon::FEMALE_REFERENCES)) wanted = FEMALE;
    if (wanted.isEmpty()) return distinct;
    QStringList of_gender;
    for (const QString& name : distinct) {
        if (genders_.value(name) == wanted) of_gender.append(name);
    }
    // When no candidate has the wanted gender, every candidate is kept rather than none. Example:
    // a male reference with A (female) and B (no gender) returns both.
    return of_gender.isEmpty() ? distinct : of_gender;
}

ActorResolution NarrativeContextResolver::resolve(const QString& raw_actor, const QStringList& explicit_characters,
                                                  int sequence) const {
    const QString actor = text::trimmed(raw_actor);
    const QStringList stated = without_repeats(explicit_characters);
    // A non-empty word that is not a reference word is taken as a name. A known token maps to its
    // character; an unknown word is kept as written.
    if (!actor.isEmpty() && !is_reference(actor)) {
        return ActorResolution({.actor_name = token_to_name_.value(actor, actor),
                                .confidence = HIGH,
                                .reason = REASON_EXPLICIT_ACTOR});
    }
    // A reference word looks only at actors remembered within RECENT_DISTANCE sentences. One
    // compatible actor gives MEDIUM; several give LOW with no actor; none falls through to the
    // stated characters.
    if (!actor.isEmpty()) {
        const QStringList compatible = compatible_candidates(actor, recent_actors(sequence));
        if (compatible.size() == 1) {
            return ActorResolution({.actor_name = compatible.first(),
                                    .confidence = MEDIUM,
                                    .reason = REASON_REFERENCE_RESOLVED,
                                    .candidates = compatible});
        }
        if (compatible.size() > 1)
            return ActorResolution({.confidence = LOW, .reason = REASON_REFERENCE_AMBIGUOUS, .candidates = compatible});
    }
    if (stated.size() == 1) {
        return ActorResolution(
            {.actor_name = stated.first(), .confidence = HIGH, .reason = REASON_SINGLE_EXPLICIT, .candidates = stated});
    }
    return ActorResolution({.confidence = LOW, .reason = REASON_UNCLEAR, .candidates = stated});
}

ActorResolution NarrativeContextResolver::resolve_near_marker(const QString& sentence, qsizetype marker_position,
                                                              const QStringList& explicit_characters, int sequence,
                                                              int window) const {
    const qsizetype marker = std::max<qsizetype>(marker_position, 0);

    // Each token's occurrences, each search going on after the end of the previous one: of the
    // scanner's overlapping hits of one token keep those that start at or after the last kept end.
    std::vector<qsizetype> kept_end(std::size_t(tokens_.size()), 0);
    qsizetype nearest = -1;
    QStringList nearest_names;
    for (const auto& occurrence : scanner_.occurrences(sentence)) {
        qsizetype& last_end = kept_end[std::size_t(occurrence.token)];
        if (occurrence.start < last_end) continue;
        last_end = occurrence.end;
        // The distance is to the nearer end of the name. Example: a marker at 10 and a name
        // spanning 4 to 7 give min(6, 3) = 3.
        const qsizetype distance = std::min(std::abs(marker - occurrence.start), std::abs(marker - occurrence.end));
        if (distance > window) continue;
        const QString& name = token_to_name_[tokens_[occurrence.token]];
        // Names tied at the nearest distance are all kept. A tie, or no name within the window,
        // falls through to the reference word search.
        if (nearest < 0 || distance < nearest) {
            nearest = distance;
            nearest_names = {name};
        } else if (distance == nearest && !nearest_names.contains(name)) {
            nearest_names.append(name);
        }
    }
    if (nearest_names.size() == 1) {
        return ActorResolution({.actor_name = nearest_names.first(),
                                .confidence = HIGH,
                                .reason = REASON_NEAREST_NAME,
                                .candidates = nearest_names});
    }

    // A reference word just before the marker: the longest one; of equal lengths the nearest.
    const qsizetype from = std::max<qsizetype>(marker - REFERENCE_LOOKBACK, 0);
    // With a marker at 5, from is 0 and the window holds positions 0 to 4, so it never starts
    // before the sentence.
    const QString before = text::mid(sentence, from, marker - from);
    QStringView reference;
    qsizetype reference_at = -1;
    for (const QStringView word : context_lexicon::REFERENCES) {
        const qsizetype at = before.lastIndexOf(word);
        if (at < 0) continue;
        if (reference.isNull() || word.size() > reference.size() || (word.size() == reference.size() && at > reference_at)) {
            reference = word;
            reference_at = at;
        }
    }
    // When no reference word is found, resolve() gets an empty word and can settle only on a
    // sentence with exactly one stated character.
    return resolve(reference.toString(), explicit_characters, sequence);
}
