#pragma once
// The rule recogniser of names in prose. Its vocabulary and pure text operations are class-level
// and need no instance: the event recogniser and the fast classifier share them.
//
// An instance works for one book: it reads the book's canon and recognition templates once, when
// it is made, and then finds in any text the characters, items, equipment, pets, monsters and
// places it names and the relations it states, each with its sentence, reason, canon id and an
// explainable score. It calls no model and writes nothing; recognize keeps nothing between calls.
//
// Every position passed in or given back counts code points.
#include "app/common/rule_pattern.h"
#include "app/manuscript_analysis/entity_recognition_result.h"
#include "app/manuscript_analysis/recognition_lexicons.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <span>

class CanonicalEntityRegistry;
class KnownNameCatalog;
class SharedRecognitionTemplateLibrary;

class ManuscriptEntityRecognizer {
public:
    using Words = std::span<const QStringView>;

    // --- Class constants (patterns compile at their first use) ---
    static constexpr const QStringView& NAME_CHARS = entity_lexicon::NAME_CHARS;
    static constexpr const QStringView& CHARACTER_CHARS = entity_lexicon::CHARACTER_CHARS;
    static constexpr const QStringView& CONNECTOR_LOOKAHEAD = entity_lexicon::CONNECTOR_LOOKAHEAD;
    static constexpr const QStringView& SPEECH_VERBS = entity_lexicon::SPEECH_VERBS;
    static constexpr const QStringView& COMMON_SURNAMES = entity_lexicon::COMMON_SURNAMES;
    static constexpr const Words& CHARACTER_BLOCKLIST = entity_lexicon::CHARACTER_BLOCKLIST;
    static constexpr const Words& ENTITY_BLOCKLIST = entity_lexicon::ENTITY_BLOCKLIST;
    static constexpr const Words& LOCATION_SUFFIXES = entity_lexicon::LOCATION_SUFFIXES;
    static constexpr const Words& ITEM_SUFFIXES = entity_lexicon::ITEM_SUFFIXES;
    static constexpr const Words& SPEECH_MODIFIERS = entity_lexicon::SPEECH_MODIFIERS;
    static constexpr const RulePatternConstant& SENTENCE_SPLIT_PATTERN = entity_lexicon::SENTENCE_SPLIT_PATTERN;
    static constexpr const RulePatternConstant& LEADING_NOISE = entity_lexicon::LEADING_NOISE;
    static constexpr const RulePatternConstant& TRAILING_PARTICLES = entity_lexicon::TRAILING_PARTICLES;
    static constexpr const RulePatternConstant& QUANTITY_PREFIX = entity_lexicon::QUANTITY_PREFIX;
    static constexpr const RulePatternConstant& DIALOGUE_FORWARD_PATTERN = entity_lexicon::DIALOGUE_FORWARD_PATTERN;
    static constexpr const RulePatternConstant& DIALOGUE_REVERSE_PATTERN = entity_lexicon::DIALOGUE_REVERSE_PATTERN;
    static constexpr const RulePatternConstant& CHARACTER_INTRODUCTION_PATTERN =
        entity_lexicon::CHARACTER_INTRODUCTION_PATTERN;
    static constexpr const RulePatternConstant& CHARACTER_ACTION_PATTERN = entity_lexicon::CHARACTER_ACTION_PATTERN;
    static constexpr const RulePatternConstant& CHARACTER_NARRATIVE_PATTERN =
        entity_lexicon::CHARACTER_NARRATIVE_PATTERN;
    static constexpr const RulePatternConstant& CHARACTER_VOCATIVE_PATTERN = entity_lexicon::CHARACTER_VOCATIVE_PATTERN;
    static constexpr const RulePatternConstant& OWNERSHIP_PATTERN = entity_lexicon::OWNERSHIP_PATTERN;
    static constexpr const RulePatternConstant& CREATURE_LABEL_PATTERN = entity_lexicon::CREATURE_LABEL_PATTERN;
    static constexpr const RulePatternConstant& NAMED_CREATURE_PATTERN = entity_lexicon::NAMED_CREATURE_PATTERN;
    static constexpr const RulePatternConstant& PET_ACTION_PATTERN = entity_lexicon::PET_ACTION_PATTERN;
    static constexpr const RulePatternConstant& MONSTER_ACTION_PATTERN = entity_lexicon::MONSTER_ACTION_PATTERN;
    static constexpr const RulePatternConstant& LOCATION_PATTERN = entity_lexicon::LOCATION_PATTERN;
    static constexpr const std::span<const entity_lexicon::RelationPattern>& RELATION_PATTERNS =
        entity_lexicon::RELATION_PATTERNS;
    static constexpr const RulePatternConstant& RELATION_ADVERBS = entity_lexicon::RELATION_ADVERBS;
    static constexpr const RulePatternConstant& NEGATION_PREFIX = entity_lexicon::NEGATION_PREFIX;
    static constexpr const RulePatternConstant& HYPOTHETICAL_PREFIX = entity_lexicon::HYPOTHETICAL_PREFIX;

    // Longest sentence kept, in characters.
    static constexpr qsizetype MAX_SENTENCE_CHARS = 1000;
    static constexpr qsizetype MAX_CHARACTER_NAME_CHARS = 18;
    static constexpr qsizetype MAX_ENTITY_NAME_CHARS = 40;
    // How far before a verb the negation and hypothesis guards look, in characters.
    static constexpr qsizetype ASSERTION_WINDOW_CHARS = 24;

    // --- Class operations ---
    // The sentences of a text: cut after 。！？!? and at every run of line feeds, trimmed, empty ones
    // dropped, each cut to its first 1000 characters.
    static QStringList _sentences(const QString& content);
    static QString _clean_character(const QString& value);
    static QString _clean_entity(const QString& value);
    static bool _valid_character(const QString& name);
    static bool _valid_entity(const QString& name);
    static bool _probable_person_name(const QString& name);
    static bool _location_like(const QString& name);
    static bool _item_like(const QString& name);
    // False when the up to 24 characters before verb_start end in a negation or hold a supposition
    // or plan that runs up to the verb.
    static bool _asserted_at(const QString& sentence, qsizetype verb_start);
    // "monster" for 怪物 and 魔物, "pet" for every other label.
    static QString _creature_category(const QString& label);
    static std::optional<QString> _nearest_character_before(const QString& sentence, qsizetype position,
                                                            const QStringList& names);
    static std::optional<QString> _nearest_character_after(const QString& sentence, qsizetype position,
                                                           const QStringList& names);
    static QString _fallback_character_before(const QString& sentence, qsizetype position);
    static QString _fallback_character_after(const QString& sentence, qsizetype position);

    // --- The recogniser of one book ---
    // Builds the book's canon registry and template library and the catalog of known names. Never
    // fails on unreadable stores: they hold fewer names then, and read_errors() says which.
    explicit ManuscriptEntityRecognizer(const QString& project_root);
    ~ManuscriptEntityRecognizer();
    ManuscriptEntityRecognizer(const ManuscriptEntityRecognizer&) = delete;
    ManuscriptEntityRecognizer& operator=(const ManuscriptEntityRecognizer&) = delete;

    const QString& project_root() const { return project_root_; }
    const CanonicalEntityRegistry& registry() const { return *registry_; }
    const SharedRecognitionTemplateLibrary& library() const { return *library_; }
    const KnownNameCatalog& catalog() const { return *catalog_; }
    // The message of each book store that could not be read, each once.
    QStringList read_errors() const;

    // Mentions and relations of the text; any text is accepted and nothing is raised.
    EntityRecognitionResult recognize(const QString& content) const;

    // The registry's id when it settles the name in the category (item also finds equipment),
    // else the id the catalog keeps for the name's canonical form, else empty.
    QString canon_id(const QString& name, const QString& category) const;
    // The name cleaned as a character and turned into its canonical character name.
    QString canonical_character(const QString& name) const;

private:
    class Recognition;

    // The speaker named by the text before a speech or action verb, or empty.
    QString speaker_from_prefix(const QString& prefix) const;

    QString project_root_;
    std::unique_ptr<CanonicalEntityRegistry> registry_;
    std::unique_ptr<SharedRecognitionTemplateLibrary> library_;
    std::unique_ptr<KnownNameCatalog> catalog_;
};
