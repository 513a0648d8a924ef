#pragma once
// The fixed vocabulary of the rule recognisers: every word list and pattern text, kept exactly as
// written. Each recogniser has a namespace of its own, because one name can hold different words
// for two recognisers (the entity recogniser's item endings are not the event recogniser's).
// Patterns compile at their first use; a list keeps the order in which its words are tried.
#include "app/common/rule_pattern.h"

#include <QString>
#include <QStringView>

#include <span>

namespace entity_lexicon {

// Building blocks of the patterns.
extern const QStringView NAME_CHARS;
extern const QStringView CHARACTER_CHARS;
extern const QStringView CONNECTOR_LOOKAHEAD;
extern const QStringView SPEECH_VERBS;  // longer forms first
// What the cleaners strip from both ends of a name.
extern const QStringView STRIPPED_PUNCTUATION;

// The single-character surnames, one text of 372 characters.
extern const QStringView COMMON_SURNAMES;
extern const std::span<const QStringView> CHARACTER_BLOCKLIST;
extern const std::span<const QStringView> ENTITY_BLOCKLIST;
extern const std::span<const QStringView> LOCATION_SUFFIXES;
extern const std::span<const QStringView> ITEM_SUFFIXES;
extern const std::span<const QStringView> SPEECH_MODIFIERS;
extern const std::span<const QStringView> ACQUISITION_VERBS;
extern const std::span<const QStringView> CREATURE_LABELS;
// The creature labels that make a monster; every other label makes a pet.
extern const std::span<const QStringView> MONSTER_LABELS;

// Text patterns.
extern const RulePatternConstant SENTENCE_SPLIT_PATTERN;
extern const RulePatternConstant LEADING_NOISE;
extern const RulePatternConstant TRAILING_PARTICLES;
extern const RulePatternConstant QUANTITY_PREFIX;
// A numeral with its classifier, as it stands after a removed leading particle (了一隻雷鷹): the
// classifiers of QUANTITY_PREFIX and 頭, the numeral required, so that 張三 keeps its surname.
extern const RulePatternConstant COUNTED_QUANTITY_PREFIX;

// Recognition patterns; their named groups are prefix, verb, name, source, target and label.
extern const RulePatternConstant DIALOGUE_FORWARD_PATTERN;
extern const RulePatternConstant DIALOGUE_REVERSE_PATTERN;
extern const RulePatternConstant CHARACTER_INTRODUCTION_PATTERN;
extern const RulePatternConstant CHARACTER_ACTION_PATTERN;
extern const RulePatternConstant CHARACTER_NARRATIVE_PATTERN;
extern const RulePatternConstant CHARACTER_VOCATIVE_PATTERN;
extern const RulePatternConstant OWNERSHIP_PATTERN;
extern const RulePatternConstant CREATURE_LABEL_PATTERN;
extern const RulePatternConstant NAMED_CREATURE_PATTERN;
extern const RulePatternConstant PET_ACTION_PATTERN;
extern const RulePatternConstant MONSTER_ACTION_PATTERN;
extern const RulePatternConstant LOCATION_PATTERN;

// One relation verb group: its verbs (searched in a sentence) and the relation type they give.
struct RelationPattern {
    RulePatternConstant verbs;
    QStringView relation_type;
};
// Tried in this order.
extern const std::span<const RelationPattern> RELATION_PATTERNS;

// Guards against negated and hypothetical statements.
extern const RulePatternConstant RELATION_ADVERBS;
extern const RulePatternConstant NEGATION_PREFIX;
extern const RulePatternConstant HYPOTHETICAL_PREFIX;

// Words of the cleaners and the name tests.
extern const std::span<const QStringView> CHARACTER_LEADING_TITLES;   // 那名 ... : one removed
extern const std::span<const QStringView> ENTITY_LEADING_PARTICLES;   // 了 到 ... : one removed
extern const std::span<const QStringView> ENTITY_TRAILING_PLACES;     // 之中 ... : one removed
extern const std::span<const QStringView> ENTITY_TRAILING_TIMES;      // 之後 ... : the longest removed
extern const std::span<const QStringView> PERSON_NAME_REFUSED_WORDS;  // never inside a person's name
extern const std::span<const QStringView> PERSON_NAME_REFUSED_ENDINGS;
// Particles that the character cleaner leaves on a name (林凡看了): a person's name never ends so.
extern const std::span<const QStringView> PERSON_NAME_PARTICLE_ENDINGS;
// An entity name made only of these characters is a pronoun or a pointer, not a name.
extern const QStringView POINTER_CHARACTERS;
// Marks at which the fallback name is cut out of its clause.
extern const QStringView FALLBACK_CLAUSE_MARKS;
// Words at which the fallback name after a position ends.
extern const std::span<const QStringView> FALLBACK_AFTER_STOP_WORDS;

// Words of the recognition passes.
// A speaker's prefix that ends so negates or breaks off the speech: no speaker.
extern const std::span<const QStringView> SPEAKER_REFUSED_ENDINGS;
// The speaker's prefix is cut at the first of these characters (the one spoken to follows).
extern const QStringView SPEAKER_CUT_CHARACTERS;
// Where an owner holds an item (林凡手中): one is removed from the owner's end.
extern const std::span<const QStringView> OWNER_HOLDING_PLACES;
// The keeping verbs that make a kept pet; every other keeping verb makes a contracted one.
extern const std::span<const QStringView> PET_KEEPING_VERBS;
// Words of a finding's reason that show an explicit actor, and an explicit action.
extern const std::span<const QStringView> ACTOR_REASON_WORDS;
extern const std::span<const QStringView> ACTION_REASON_WORDS;
// The word a place reason gives a template subtype; any other subtype is OTHER_PLACE_WORD.
struct PlaceSubtypeWord {
    QStringView subtype;
    QStringView word;
};
extern const std::span<const PlaceSubtypeWord> PLACE_SUBTYPE_WORDS;
extern const QStringView OTHER_PLACE_WORD;

// `name` without the first of `particles` that it starts with, and then without a numeral with
// its classifier standing behind it (了一隻雷鷹 gives 雷鷹): the name is what the quantity counts.
// A classifier without a numeral stays, so 張三 keeps its surname. Every recogniser that takes a
// particle off the front of a name takes it off so.
QString without_leading_particle(const QString& name, std::span<const QStringView> particles);
// The same with another numeral-and-classifier pattern (anchored at the start), for a caller whose
// own pattern knows other classifiers.
QString without_leading_particle(const QString& name, std::span<const QStringView> particles,
                                 const RulePattern& counted_quantity);

}  // namespace entity_lexicon

namespace context_lexicon {

// The reference words, in the order they are tried, and those that point at a man or a woman.
extern const std::span<const QStringView> REFERENCES;
extern const std::span<const QStringView> MALE_REFERENCES;
extern const std::span<const QStringView> FEMALE_REFERENCES;
// Where an alias text is cut into names.
extern const RulePatternConstant ALIAS_SEPARATORS;
// Custom field labels (case-folded) that give a character's gender, and the words of the value
// (case-folded) that decide it; the female words are tried first, so "female" is never male.
extern const std::span<const QStringView> GENDER_FIELD_LABELS;
extern const std::span<const QStringView> FEMALE_GENDER_WORDS;
extern const std::span<const QStringView> MALE_GENDER_WORDS;

}  // namespace context_lexicon

namespace event_lexicon {

// Word alternations, each its words joined by "|" in the order they are tried.
extern const QStringView SPEECH_VERBS;
extern const QStringView LOCATION_VERBS;
extern const QStringView GAIN_VERBS;
extern const QStringView LOSS_VERBS;
extern const QStringView INFO_VERBS;
extern const QStringView INFO_ACQUIRE_VERBS;
extern const QStringView SKILL_VERBS;
extern const QStringView REFERENCE_PATTERN;

// A marker word of a life or health change and the state it gives.
struct StateMarker {
    QStringView marker;
    QStringView state;
};
extern const std::span<const StateMarker> LIFE_STATES;
extern const std::span<const StateMarker> HEALTH_STATES;

// Endings that make a name an item, and the endings of a place name that is not in the book.
extern const std::span<const QStringView> ITEM_SUFFIXES;
extern const std::span<const QStringView> LOCATION_ENDINGS;

// What the cleaners strip from both ends of a target and of a content.
extern const QStringView TARGET_STRIPPED;
extern const QStringView CONTENT_STRIPPED;
// A leading quantity of a target (一把, 兩件, 卷), the aspect particles of which one leading one
// goes (拿到了鑰匙), and one trailing aspect particle.
extern const RulePatternConstant TARGET_QUANTITY;
extern const std::span<const QStringView> TARGET_LEADING_PARTICLES;
extern const RulePatternConstant TARGET_PARTICLE;

// The story-time words.
extern const RulePatternConstant TIME_PATTERN;
// The first age in a sentence: digits of any script before 歲.
extern const RulePatternConstant AGE_PATTERN;
extern const RulePatternConstant SKILL_VERB_PATTERN;
extern const RulePatternConstant QUOTED_TEXT;
// Opening quotes (one may stand before a sentence's leading actor).
extern const QStringView OPENING_QUOTES;
// A learner right after this word is the source of what is learnt, not the one who learns.
extern const QStringView SOURCE_MARKER;
// Words that must all occur for a hand-over to be possible (one of each group).
extern const std::span<const QStringView> HANDOVER_MARKERS;
extern const std::span<const QStringView> HANDOVER_VERBS;

// Pattern templates. {characters} stands for the alternation of the character names and {places}
// for that of the place names; every other {...} is one of the word alternations above, filled in
// by expand().
extern const QStringView LEADING_ACTOR_TEMPLATE;
extern const QStringView LOCATION_TEMPLATE;
extern const QStringView ADDRESSED_SPEECH_TEMPLATE;
extern const QStringView SPEECH_BEFORE_QUOTE_TEMPLATE;
extern const QStringView SPEECH_AFTER_QUOTE_TEMPLATE;
extern const QStringView TOLD_INFORMATION_TEMPLATE;
extern const QStringView HANDOVER_TEMPLATE;
extern const QStringView GAIN_LOSS_TEMPLATE;
extern const QStringView LEARNING_TEMPLATE;
extern const QStringView FROM_SOURCE_TEMPLATE;
extern const QStringView ACQUIRED_REPORT_TEMPLATE;
// Every template, for checks over all of them.
extern const std::span<const QStringView> TEMPLATES;

// The words next to which a character name can take part in a template's match: a name is
// followed (white space between allowed) by one of `after` or preceded by one of `before`. A
// sentence's pattern needs only the names that stand so; the lists may say more, never less.
struct NameAnchors {
    std::span<const QStringView> after;
    std::span<const QStringView> before;
};
// One per template, in the order of TEMPLATES (the leading actor's names are found by position).
extern const std::span<const NameAnchors> TEMPLATE_NAME_ANCHORS;

// The template with its word alternations filled in; {characters} and {places} are left.
QString expand(QStringView pattern_template);

}  // namespace event_lexicon
