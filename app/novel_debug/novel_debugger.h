#pragma once
// The whole novel check of one book: one read-only pass over the book's seven stores that turns
// every structural gap, missing detail and contradiction into NovelIssue records of one
// DebugReport, followed by the cross-chapter findings of the consistency engine. It writes nothing.
// Built once per owner (the debug page, or one per tool call of the GPT control channel) and used
// on one thread; each run reads every store afresh and keeps no findings.
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/entity_catalog/entity_catalog.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_debug/debug_report.h"
#include "app/novel_debug/novel_consistency_engine.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_repository.h"
#include "app/world/world_schema_registry.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

class Character;
class CharacterNode;
class CharacterRelation;
class EntityLink;
class MapEntry;
class WorldEntry;
struct NovelDocument;
struct StoryDesignDocument;

class NovelDebugger {
public:
    // Unfinished-text markers, matched without regard to letter case.
    static const QRegularExpression PLACEHOLDER_PATTERN;
    // Where check 3 cuts a chapter into sentences.
    static const QRegularExpression SENTENCE_SPLIT_PATTERN;
    // One of ，。；：！？!? three or more times in a row.
    static const QRegularExpression REPEATED_PUNCTUATION_PATTERN;

    struct PunctuationPair {
        QChar opening;
        QChar closing;
        QString label;
    };
    static const QList<PunctuationPair> PUNCTUATION_PAIRS;

    // Chapter length limits of check 2 and 3 (compact characters).
    static constexpr int SHORT_CHAPTER_LENGTH = 100;
    static constexpr int SUMMARY_EXPECTED_LENGTH = 300;
    static constexpr double SHORT_AGAINST_AVERAGE = 0.35;
    static constexpr double LONG_AGAINST_AVERAGE = 2.5;
    static constexpr int LONG_PARAGRAPH_LENGTH = 1200;
    static constexpr int REPEATED_SENTENCE_LENGTH = 18;
    static constexpr int REPEATED_PARAGRAPH_LENGTH = 30;

    // The folder is made absolute. Builds the book's world schema registry and entity catalog,
    // which read custom_categories.json at once: raises their RuntimeError when it cannot be read.
    explicit NovelDebugger(const QString& project_root);

    // A new report of the whole book. An unreadable store never raises: it becomes one "資料檔"
    // error and the checks go on with an empty value in its place. Other failures (of the
    // consistency engine in particular) pass to the caller.
    DebugReport run();

    // The text of the candidate most like the value (similarity ratio of the normalised texts at
    // least ClosestNameIndex::CLOSE_NAME_RATIO, the first of equal ratios winning), or an empty
    // text. Candidates equal to the value after normalisation, and values shorter than two
    // characters, never match.
    static QString closest_different_name(const QString& value, const QStringList& candidates);
    // "可能對應「name」；請核對後統一名稱並建立聯動。" for the closest different name, else the fallback.
    static QString closest_name_suggestion(const QString& value, const QStringList& candidates,
                                           const QString& fallback);
    // Whether the author's chapter reference names a chapter of the document, by the novel check's
    // own rule: title equality or containment (trimmed, case-folded), or a "(第)N章" position.
    static bool chapter_reference_exists(const QString& reference, const NovelDocument& document);

    const QString project_root;
    NovelRepository novel_repository;
    CharacterRepository character_repository;
    WorldRepository world_repository;
    WorldSchemaRegistry schema_registry;
    MapRepository map_repository;
    RelationshipGraphRepository relationship_repository;
    EntityLinkRepository entity_link_repository;
    StoryDesignRepository story_design_repository;
    EntityCatalog entity_catalog;
    NovelConsistencyEngine consistency_engine;

private:
    // Check 1: novel title, chapters and chapter ids.
    void check_novel_structure(const NovelDocument& document, DebugReport& report) const;
    // Check 2: empty and short chapters, markers, missing summaries, lengths against the average.
    void check_chapter_content(const NovelDocument& document, DebugReport& report) const;
    // Check 3: unclosed pairs, repeated punctuation, long paragraphs, repeated sentences.
    void check_punctuation_and_repeats(const NovelDocument& document, DebugReport& report) const;
    // Check 4: long paragraphs repeated in different chapters.
    void check_repeated_paragraphs(const NovelDocument& document, DebugReport& report) const;

    // Checks 5 to 10 (novel_debugger_record_checks.cpp).
    void check_characters(const NovelDocument& document, const QList<Character>& characters,
                          DebugReport& report) const;
    void check_world(const NovelDocument& document, const QList<WorldEntry>& entries,
                     const QList<Character>& characters, DebugReport& report) const;
    void check_story_design(const NovelDocument& document, const StoryDesignDocument& story_design,
                            DebugReport& report) const;
    void check_relationship_graph(const QList<Character>& characters, const QList<CharacterNode>& nodes,
                                  const QList<CharacterRelation>& relations, DebugReport& report) const;
    void check_map(const QList<MapEntry>& map_entries, const QList<WorldEntry>& world_entries,
                   DebugReport& report) const;
    // Loads the entity catalog itself; a catalog that cannot be built is its one error.
    void check_entity_links(const QList<EntityLink>& links, DebugReport& report);

    // Which character names, aliases and world entry names occur in the book's text, found by one
    // pass over the chapters before checks 5 and 6 (both ask it of every record).
    void find_names_in_text(const NovelDocument& document, const QList<Character>& characters,
                            const QList<WorldEntry>& entries);
    QSet<QString> names_in_text_;
};
