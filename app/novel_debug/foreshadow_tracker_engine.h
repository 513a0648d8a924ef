#pragma once
// Follows each foreshadow of the story design through the chapters: the sentences that mention it
// (at most one a chapter) with their role in its life, one health word with a next action, and
// the issues where the plan and the text disagree. A pure computation over records the caller
// loaded; it keeps no state, so one engine may serve any number of calls and threads.
#include "app/chapters/novel_document.h"
#include "app/novel_debug/novel_issue.h"
#include "app/story_design/story_design_document.h"

#include <QList>
#include <QString>
#include <QStringList>

// One mention of a foreshadow: the first sentence of a chapter that holds one of its tokens.
struct ForeshadowMention {
    // The two numbers side by side keep a mention at 128 bytes: a long book holds hundreds of
    // thousands of them.
    int chapter_index = 0;   // 1-based position of the chapter
    int sentence_index = 0;  // 1-based, over the chapter's title, summary and content
    QString chapter_id{};
    QString chapter_title{};
    QString role{};            // "埋設", "遞進" or "回收候選"
    QString evidence{};        // the sentence, at most 300 characters
    QString matched_token{};

    bool operator==(const ForeshadowMention& other) const = default;
};

Q_DECLARE_TYPEINFO(ForeshadowMention, Q_RELOCATABLE_TYPE);

struct ForeshadowTrack {
    QString item_id{};
    QString title{};
    QString status{};
    QString status_label{};
    int importance = 3;
    QString planted_chapter{};  // as the author wrote it
    QString payoff_chapter{};
    QList<ForeshadowMention> mentions{};  // in chapter order, at most one per chapter
    QString health = QStringLiteral("追蹤正常");
    QString next_action = QStringLiteral("依計畫持續追蹤");

    // The first and last mention, or null when there is none.
    const ForeshadowMention* first_mention() const { return mentions.isEmpty() ? nullptr : &mentions.first(); }
    const ForeshadowMention* last_mention() const { return mentions.isEmpty() ? nullptr : &mentions.last(); }

    // Seven lines: title, status and importance, health, the two planned chapters, next action and
    // the last eight mentions.
    QString to_context() const;
};

struct ForeshadowTrackerResult {
    QList<ForeshadowTrack> tracks;  // one per foreshadow, in the design's order
    QList<NovelIssue> issues;
    QStringList checks{};
};

class ForeshadowTrackerEngine {
public:
    static inline const QString CHECK = QStringLiteral("一致性：伏筆生命週期、提示間隔與回收順序");
    static inline const QStringList PAYOFF_MARKERS = {
        QStringLiteral("真相"), QStringLiteral("揭露"), QStringLiteral("揭開"),   QStringLiteral("原來"),
        QStringLiteral("其實"), QStringLiteral("證明"), QStringLiteral("答案"),   QStringLiteral("正是"),
        QStringLiteral("謎底"), QStringLiteral("回收"), QStringLiteral("兌現"),   QStringLiteral("終於明白"),
        QStringLiteral("恍然大悟")};
    // Words of planning prose that say nothing about which foreshadow is meant.
    static inline const QStringList GENERIC_TOKENS = {
        QStringLiteral("人物"), QStringLiteral("伏筆"), QStringLiteral("內容"), QStringLiteral("出現"),
        QStringLiteral("回收"), QStringLiteral("埋設"), QStringLiteral("揭露"), QStringLiteral("方式"),
        QStringLiteral("發現"), QStringLiteral("相關"), QStringLiteral("章節"), QStringLiteral("線索"),
        QStringLiteral("計畫"), QStringLiteral("說明")};
    static constexpr int DORMANT_CHAPTER_GAP = 3;
    static constexpr int EVIDENCE_LENGTH = 300;

    ForeshadowTrackerResult analyze(const NovelDocument& document, const StoryDesignDocument& story_design) const;
};
