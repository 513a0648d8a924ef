#pragma once
// The cross-chapter rule checks of a whole book: ages against the profile and between mentions, a
// dead character who acts again, skills used without grant or condition, items held by someone
// other than their registered owner, jumps between places without travel, foreshadows whose
// chapters are missing or lack their keywords, and story time that runs backwards. One call also
// gathers the findings of the foreshadow tracker, the outline tracker and the state ledger, so that
// the caller gets every cross-chapter finding at once. Conservative text rules; it writes nothing.
#include "app/novel_debug/diagnostic_text.h"
#include "app/novel_debug/foreshadow_tracker_engine.h"
#include "app/novel_debug/novel_issue.h"
#include "app/novel_debug/outline_tracker_engine.h"
#include "app/novel_debug/story_state_ledger_engine.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct Chapter;
class Character;
class EntityLink;
class ForeshadowItem;
class MapEntry;
class WorldEntry;
struct NovelDocument;
struct StoryDesignDocument;

// One sentence of the book where the checks look for names and marker words.
struct SentenceOccurrence {
    int chapter_index = 0;  // 1-based position of the chapter in the novel
    QString chapter_id;
    QString chapter_title;
    int sentence_index = 0;  // 1-based within the chapter's content
    QString text;            // the trimmed sentence
};

struct ConsistencyResult {
    QList<NovelIssue> issues{};
    QStringList checks{};
};

// The results that one analysis derives on its way, for a caller that needs them as well.
struct ConsistencyDetails {
    ForeshadowTrackerResult foreshadows;
    OutlineTrackerResult outline;
    StateLedgerResult ledger;
};

// A story time written in a text: a calendar date, a numbered day or a year. Only values of one
// kind are ever compared.
struct StoryTimeValue {
    static inline const QString DATE = QStringLiteral("date");
    static inline const QString DAY = QStringLiteral("day");
    static inline const QString YEAR = QStringLiteral("year");

    QString kind;
    WholeNumber value;  // a date's day number, the day's or the year's number
    QString display;    // "0999-05-01", "第 3 天", "5 年"
};

class NovelConsistencyEngine {
public:
    static const QStringList MOVEMENT_MARKERS;
    static const QStringList POSSESSION_MARKERS;
    static const QStringList TRANSFER_MARKERS;
    static const QStringList SKILL_USE_MARKERS;
    static const QStringList DEATH_MARKERS;
    static const QStringList REVIVAL_MARKERS;
    static const QStringList NON_ACTIVE_APPEARANCE_MARKERS;

    // Words looked for in a skill's condition field, and the words of the chapter that show the
    // condition holds.
    struct ConditionGroup {
        QStringList condition_words;
        QStringList evidence_words;
    };
    static const QList<ConditionGroup> CONDITION_GROUPS;

    // Two map places at least this far apart cannot be crossed between adjacent chapters unnoticed.
    static constexpr double FAR_DISTANCE = 450;
    // How much of a chapter's content is read for its story time.
    static constexpr qsizetype TIME_TEXT_LENGTH = 2000;
    static constexpr int MAX_FORESHADOW_KEYWORDS = 20;

    // Without a book folder the ledger reads no approved story events.
    explicit NovelConsistencyEngine(const QString& project_root = QString());

    // Every finding of the book given, in the order of the checks; raises nothing of its own. With
    // `details` the trackers' and the ledger's own results are handed back there too.
    ConsistencyResult analyze(const NovelDocument& document, const QList<Character>& characters,
                              const QList<WorldEntry>& world_entries, const QList<MapEntry>& map_entries,
                              const StoryDesignDocument& story_design, const QList<EntityLink>& entity_links,
                              ConsistencyDetails* details = nullptr) const;

    // The sentences of every chapter's content in book order, numbered from 1 in each chapter.
    static QList<SentenceOccurrence> sentence_occurrences(const NovelDocument& document);

    // How this engine reads a chapter reference written by the author: the first chapter whose
    // title equals the trimmed text, contains it or is contained in it; otherwise the position
    // named by "第N章" (or "N章") when such a chapter exists. Chinese numerals are not read. The
    // 0-based index of the chapter, or nothing.
    static std::optional<qsizetype> chapter_by_title_or_chapter_number(const QString& reference,
                                                                      const QList<Chapter>& chapters);

    // The story time of a text: a valid date first (an invalid one gives nothing at all), then
    // "第N天", then "N年" with an optional era word.
    static std::optional<StoryTimeValue> parse_time_value(const QString& text);

    // Appends the ledger's issues, leaving out each one whose severity, category, location, message
    // and chapter id are those of an issue already in the result (its suggestion and target do not
    // count, and the issues appended before it from the ledger count too).
    static void append_ledger_issues(ConsistencyResult& result, const QList<NovelIssue>& ledger_issues);

    // The words by which a foreshadow is recognised in its chapters: title, setup, clues and payoff
    // plan split at white space and punctuation, pieces of two or more characters, no repeats, at
    // most MAX_FORESHADOW_KEYWORDS.
    static QStringList foreshadow_keywords(const ForeshadowItem& foreshadow);

    // The engines whose findings the analysis gathers; each keeps nothing between calls.
    StoryStateLedgerEngine state_ledger_engine;
    ForeshadowTrackerEngine foreshadow_tracker_engine;
    OutlineTrackerEngine outline_tracker_engine;
};
