#pragma once
// The rule recogniser of story events in prose. It reads a text sentence by sentence (quote-aware:
// marks inside a quote do not end a sentence) and finds who moves where, who says what to whom,
// who gains, loses or hands over which item, who learns what and from whom, whose life, health or
// age changes and who uses which skill; the character relations of the entity recogniser become
// events too. Every event carries its sentence, the sentences around it, the story time then in
// force, the canon ids of the people, object and place involved and an explainable score. A person
// reached only through a reference word (他, 那名少年, ...) never scores high: the author confirms it.
//
// An instance works for one book: it reads the characters, world entries and map entries once (an
// unreadable store counts as empty). It belongs to one thread at a time: the names it learns from
// entity results stay for its whole life and join every later call, and the actor memory of the
// context resolver changes during a call. It calls no model and writes nothing.
#include "app/common/rule_pattern.h"
#include "app/common/token_scanner.h"
#include "app/manuscript_analysis/entity_recognition_result.h"
#include "app/manuscript_analysis/manuscript_entity_recognizer.h"
#include "app/manuscript_analysis/narrative_context_resolver.h"
#include "app/manuscript_analysis/narrative_event.h"
#include "app/manuscript_analysis/recognition_lexicons.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <span>
#include <vector>

class CanonicalEntityRegistry;
class RuleText;

class NarrativeEventRecognizer {
public:
    // --- Class constants ---
    static constexpr const QStringView& SPEECH_VERBS = event_lexicon::SPEECH_VERBS;
    static constexpr const QStringView& LOCATION_VERBS = event_lexicon::LOCATION_VERBS;
    static constexpr const QStringView& GAIN_VERBS = event_lexicon::GAIN_VERBS;
    static constexpr const QStringView& LOSS_VERBS = event_lexicon::LOSS_VERBS;
    static constexpr const QStringView& INFO_VERBS = event_lexicon::INFO_VERBS;
    static constexpr const QStringView& INFO_ACQUIRE_VERBS = event_lexicon::INFO_ACQUIRE_VERBS;
    static constexpr const QStringView& SKILL_VERBS = event_lexicon::SKILL_VERBS;
    static constexpr const QStringView& REFERENCE_PATTERN = event_lexicon::REFERENCE_PATTERN;
    static constexpr const std::span<const event_lexicon::StateMarker>& LIFE_STATES = event_lexicon::LIFE_STATES;
    static constexpr const std::span<const event_lexicon::StateMarker>& HEALTH_STATES = event_lexicon::HEALTH_STATES;
    static constexpr const std::span<const QStringView>& ITEM_SUFFIXES = event_lexicon::ITEM_SUFFIXES;
    static constexpr const RulePatternConstant& TIME_PATTERN = event_lexicon::TIME_PATTERN;

    // A learnt name has at most this many characters.
    static constexpr qsizetype MAX_LEARNT_NAME_CHARS = 6;
    // A cleaned content is cut to this many characters, a context sentence to CONTEXT_SENTENCE_CHARS.
    static constexpr qsizetype MAX_CONTENT_CHARS = 500;
    static constexpr qsizetype CONTEXT_SENTENCE_CHARS = 300;
    // The context of an event: this many sentences before it and CONTEXT_AFTER after it.
    static constexpr int CONTEXT_BEFORE = 3;
    static constexpr int CONTEXT_AFTER = 2;
    // How far before a verb or marker the negation and supposition guards look, in characters.
    static constexpr qsizetype GUARD_WINDOW_CHARS = ManuscriptEntityRecognizer::ASSERTION_WINDOW_CHARS;

    // --- Class operations (pure text rules; positions count code points) ---
    // The quote-aware sentences of a text, trimmed, empty ones dropped.
    static QStringList _segments(const QString& content);
    // A name as a family found it: white space and quotes stripped from both ends, a leading
    // quantity (一把, 卷) and one trailing 了, 著 or 過 removed.
    static QString _clean_target(const QString& value);
    // A quote or learnt content: white space, quotes and sentence marks stripped from both ends,
    // cut to MAX_CONTENT_CHARS.
    static QString _clean_content(const QString& value);
    // A negation right before the position, or a supposition or plan running up to it, in the 24
    // characters before it.
    static bool _is_negated_or_hypothetical(const QString& sentence, qsizetype position);

    // --- The recogniser of one book ---
    explicit NarrativeEventRecognizer(const QString& project_root);
    ~NarrativeEventRecognizer();
    NarrativeEventRecognizer(const NarrativeEventRecognizer&) = delete;
    NarrativeEventRecognizer& operator=(const NarrativeEventRecognizer&) = delete;

    const QString& project_root() const { return project_root_; }
    const CanonicalEntityRegistry& registry() const { return *registry_; }
    // The message of each book store that could not be read.
    const QStringList& read_errors() const;

    // The events of the text. The entity result must be that of the same text; without one, the
    // book's entity recogniser is built and run first (a failure to build it reaches the caller).
    // Any text is accepted and nothing else is raised.
    NarrativeEventRecognitionResult recognize(const QString& content);
    NarrativeEventRecognitionResult recognize(const QString& content, const EntityRecognitionResult& entity_result);

    // The canonical character of a name: the trimmed text mapped through the name table (learnt
    // names included), else the trimmed text.
    QString canonical_character(const QString& name) const;
    // The current name table's tokens, in the order they were first added.
    const QStringList& character_tokens() const { return tokens_; }

private:
    struct Sentence;
    struct Segments;

    void add_token(const QString& token, const QString& name);
    void add_location(const QString& name);
    void rebuild_token_index();
    void learn_names(const EntityRecognitionResult& entity_result);
    static Segments split(const QString& content);
    static void split_from(const QString& content, qsizetype from, qsizetype from_code_point,
                           bool line_feed_closes_quotes, Segments& segments);
    static bool guarded(const Sentence& sentence, qsizetype position);

    // The alternation of the sentence's names that can take part in the template's match.
    QString names_for(int template_index, const Sentence& sentence) const;
    // A template of the lexicon compiled for one sentence's names and places.
    const RulePattern& sentence_pattern(int template_index, const Sentence& sentence, const QString& places = {});
    QStringList explicit_characters(const std::vector<TokenScanner::Occurrence>& found) const;
    QString leading_actor(Sentence& sentence);

    ActorResolution resolve_actor(const QString& word, const Sentence& sentence) const;
    QString canonical_location(const QString& value) const;
    bool item_like(const QString& name) const;
    QString item_category(const QString& name) const;

    QList<NarrativeEvent> location_events(Sentence& sentence);
    QList<NarrativeEvent> dialogue_events(Sentence& sentence);
    QList<NarrativeEvent> item_events(Sentence& sentence);
    QList<NarrativeEvent> information_events(Sentence& sentence);
    QList<NarrativeEvent> state_events(Sentence& sentence);
    QList<NarrativeEvent> relation_events(const EntityRecognitionResult& entity_result, const QString& content,
                                          const Segments& segments,
                                          const QList<NarrativeEvent>& events) const;
    NarrativeEvent enriched(const NarrativeEvent& event, const Segments& segments, const QStringList& time_by_sentence,
                            std::vector<QByteArray>& segment_utf8) const;
    QString canon_id(const QString& name, const QString& category) const;

    QString project_root_;
    std::unique_ptr<CanonicalEntityRegistry> registry_;
    QList<Character> characters_;
    NarrativeContextResolver context_resolver_;

    // The name table: tokens in first-insertion order, the character each stands for, each token's
    // place when taken longest first, and a scanner over them.
    QStringList tokens_;
    QHash<QString, QString> token_to_name_;
    std::vector<int> token_rank_;
    TokenScanner token_scanner_;
    // The stored characters' own tokens: a learnt name must hold none of them.
    TokenScanner stored_token_scanner_;

    QHash<QString, QString> world_names_;  // name -> category (the last entry of the name wins)
    QSet<QString> location_names_;
    QStringList location_list_;
    TokenScanner location_scanner_;
    QStringList skill_names_;              // in store order
    TokenScanner skill_scanner_;

    // The lexicon's templates with their word lists filled in, and the compiled patterns by
    // (template, names, places): prose repeats the same few names, so few are ever compiled.
    QStringList expanded_templates_;
    QHash<QString, std::shared_ptr<const RulePattern>> pattern_cache_;
};
