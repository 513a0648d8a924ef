// The entity recogniser's text rules and the rule pattern layer over arbitrary UTF-16 (lone
// surrogates included) and arbitrary positions. Crashes, hangs, positions outside the text, cut
// limits not held and matches that do not add up to the text are faults.
#include "app/common/rule_pattern.h"
#include "app/common/text.h"
#include "app/manuscript_analysis/manuscript_entity_recognizer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using R = ManuscriptEntityRecognizer;

void check(bool ok) {
    if (!ok) std::abort();
}

// Every match lies in the text, and the split pieces with the matches between them give the text.
void check_pattern(const RulePattern& pattern, const QString& subject) {
    const RuleText text(subject);
    const qsizetype length = text.length();
    qsizetype matched_units = 0;
    qsizetype last_end = 0;
    const std::vector<RuleMatch> matches = pattern.every_match(text);
    for (const RuleMatch& m : matches) {
        check(m.start() >= last_end && m.start() <= m.end() && m.end() <= length);
        matched_units += m.captured().size();
        last_end = m.end();
    }
    const RuleMatch first = pattern.search(text);
    check(first ? !matches.empty() && matches.front().start() == first.start() : matches.empty());
    if (first.group_count() == 0) check(pattern.split(text).join(QString()).size() + matched_units == subject.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    int16_t raw_positions[2];
    std::memcpy(raw_positions, data, sizeof raw_positions);
    const qsizetype position = raw_positions[0];
    const qsizetype other = raw_positions[1];
    QString subject(qsizetype((size - 4) / 2), Qt::Uninitialized);
    std::memcpy(subject.data(), data + 4, size_t(subject.size()) * 2);

    for (const RulePatternConstant* p :
         {&R::SENTENCE_SPLIT_PATTERN, &R::DIALOGUE_FORWARD_PATTERN, &R::DIALOGUE_REVERSE_PATTERN,
          &R::CHARACTER_NARRATIVE_PATTERN, &R::OWNERSHIP_PATTERN, &R::PET_ACTION_PATTERN, &R::LOCATION_PATTERN,
          &R::RELATION_ADVERBS, &R::HYPOTHETICAL_PREFIX})
        check_pattern(p->get(), subject);

    for (const QString& sentence : R::_sentences(subject)) {
        check(!sentence.isEmpty() && text::length(sentence) <= R::MAX_SENTENCE_CHARS);
        check(text::trimmed(sentence) == sentence);
    }
    check(text::length(R::_clean_character(subject)) <= R::MAX_CHARACTER_NAME_CHARS);
    check(text::length(R::_clean_entity(subject)) <= R::MAX_ENTITY_NAME_CHARS);
    if (R::_probable_person_name(subject)) check(text::length(text::trimmed(subject)) <= 4);
    (void)R::_location_like(subject);
    (void)R::_item_like(subject);
    (void)R::_asserted_at(subject, position);
    check(text::length(R::_fallback_character_before(subject, position)) <= R::MAX_CHARACTER_NAME_CHARS);
    check(text::length(R::_fallback_character_after(subject, position)) <= R::MAX_CHARACTER_NAME_CHARS);

    // Names taken out of the text itself: a nearest name is one of them and stands on its side.
    const qsizetype cut = std::clamp<qsizetype>(other, 0, subject.size());
    const QStringList names = {subject.left(cut), subject.mid(cut, 3), QStringLiteral("林凡")};
    if (const auto before = R::_nearest_character_before(subject, position, names)) {
        check(names.contains(*before));
        check(text::left(subject, position).contains(*before));
    }
    if (const auto after = R::_nearest_character_after(subject, position, names)) {
        check(names.contains(*after));
        check(text::mid(subject, std::max<qsizetype>(0, position)).contains(*after));
    }

    // A literal alternation of words from the text matches each of them whole.
    const RulePattern words(QStringLiteral("\\A") + RulePattern::alternation(names) + QStringLiteral("\\z"));
    for (const QString& name : names)
        if (!name.isEmpty()) check(words.found_in(name));
    return 0;
}
