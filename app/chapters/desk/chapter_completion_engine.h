#pragma once
// The check the author runs before moving on from a chapter: its text, summary, leftover markers
// and paired punctuation, the outline beats and foreshadows that concern it, the character state
// changes found in it and the consistency findings about it, each as one check with a level; a
// verdict whether the chapter is ready; and a handoff text that sums the chapter up and prepares
// the next one. It only reads: the engine works on results other engines derived, and
// check_stored_book reads the stores once and writes nothing.
#include "app/chapters/novel_document.h"
#include "app/novel_debug/novel_issue.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct ForeshadowTrackerResult;
struct OutlineTrackerResult;
struct StateLedgerResult;
struct StoryDesignDocument;

// One check of the chapter. Immutable.
class ChapterCompletionCheck {
public:
    static inline const QString PASSED = QStringLiteral("passed");
    static inline const QString WARNING = QStringLiteral("warning");
    static inline const QString ERROR = QStringLiteral("error");
    static inline const QString INFO = QStringLiteral("info");
    // The levels with their labels.
    static const QList<QPair<QString, QString>> CHECK_LABELS;

    ChapterCompletionCheck(QString level, QString category, QString result, QString action = QString())
        : level_(std::move(level)), category_(std::move(category)), result_(std::move(result)), action_(std::move(action)) {}

    const QString& level() const { return level_; }
    const QString& category() const { return category_; }
    const QString& result() const { return result_; }
    // The suggestion; may be empty.
    const QString& action() const { return action_; }
    // The label of the level, or the level itself when it has none.
    QString level_label() const;

    bool operator==(const ChapterCompletionCheck& other) const = default;

private:
    QString level_;
    QString category_;
    QString result_;
    QString action_;
};

// What one check found, filled step by step.
struct ChapterCompletionResult {
    QString chapter_id;
    QString chapter_title;
    qint64 word_count = 0;
    QList<ChapterCompletionCheck> checks;  // in the order made
    QString handoff_text;
    QString next_chapter_id;     // empty for the last chapter
    QString next_chapter_title;

    int count(const QString& level) const;
    // No check has the level `error`.
    bool ready() const;
    // "字數 1,234｜未完成 0｜需確認 2｜提示 1"
    QString summary() const;
    // The title line, the summary, an empty line, then each check numbered with its suggestion.
    QString report_text() const;
};

class ChapterCompletionEngine {
public:
    // Found anywhere in the content, case-insensitively.
    static const QStringList LEFTOVER_MARKERS;
    // Opening and closing marks whose counts must agree.
    static const QList<QPair<QChar, QChar>> PAIRS;
    static constexpr qint64 SHORT_CONTENT = 300;  // non-white-space characters
    static constexpr qsizetype SUMMARY_LENGTH = 180;
    static constexpr qsizetype ENDING_LENGTH = 320;
    static constexpr int LISTED_STATE_EVENTS = 8;
    static constexpr int HANDOFF_STATE_EVENTS = 10;
    static constexpr int LISTED_ISSUES = 12;
    static constexpr int HANDOFF_OPEN_CHECKS = 8;

    // The checks and the handoff of the chapter with this id. ValueError "找不到要檢查的章節" when
    // the book has no such chapter. `chapter_issues` are the consistency issues of this chapter;
    // only errors and warnings among them count.
    ChapterCompletionResult analyze(const NovelDocument& document, const QString& chapter_id,
                                    const OutlineTrackerResult& outline_result,
                                    const ForeshadowTrackerResult& foreshadow_result,
                                    const StateLedgerResult& ledger_result, const QList<NovelIssue>& chapter_issues,
                                    const StoryDesignDocument& story_design) const;

    // Reads the book's novel, characters, world entries, map entries, story design and entity links,
    // runs the outline and foreshadow trackers, the state ledger and the consistency engine on them
    // and checks the chapter. Raises the stores' RuntimeError and analyze's ValueError; writes
    // nothing.
    static ChapterCompletionResult check_stored_book(const QString& project_root, const QString& chapter_id);

    // Whether a foreshadow's planned-chapter reference names the chapter at this 1-based position:
    // the trimmed reference is not empty and equals the chapter's id or title exactly, or its first
    // run of decimal digits (any script, any length) is the position. A reference can thus name two
    // chapters (an exact title and a number).
    static bool reference_names_chapter(const QString& reference, const Chapter& chapter, int position);
};
