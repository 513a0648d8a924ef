#pragma once
// Compares the plot beats of the story design with the chapters they are meant to land in: each
// beat's target chapter, plain-text evidence of its planned fields there, a landing score from 0
// to 100 and one health word with a next action; the chapters that no beat targets; and issues for
// missing targets, empty chapters, missing evidence and summaries, unmapped chapters with text and
// beats whose chapters run against their order. The score is a conservative hint. A pure
// computation over records the caller loaded; it keeps no state.
#include "app/chapters/novel_document.h"
#include "app/novel_debug/novel_issue.h"
#include "app/story_design/story_design_document.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

struct OutlineBeatTrack {
    QString beat_id{};
    int order = 1;
    QString act{};
    QString title{};
    QString chapter_ref{};    // as the author wrote it
    QString chapter_id{};     // of the resolved chapter, empty when none
    QString chapter_title{};
    QStringList planned_fields{};  // labels of the beat's non-blank fields
    QStringList matched_fields{};  // "節點名稱" first when the title matched, then field labels
    QStringList evidence{};        // one snippet per matched field, without repeats
    int score = 0;
    QString health = QStringLiteral("等待規劃");
    QString next_action = QStringLiteral("補上目標章節與節點目的");

    // "order. title", act, target chapter, score and health, planned and matched labels, next
    // action, and the first four snippets when there is evidence.
    QString to_context() const;
};

// A chapter that no beat targets.
struct UnmappedChapter {
    int position = 0;  // 1-based
    QString chapter_id{};
    QString chapter_title{};

    bool operator==(const UnmappedChapter& other) const = default;
};

struct OutlineTrackerResult {
    QList<OutlineBeatTrack> tracks;              // sorted by order, then title
    QList<UnmappedChapter> unmapped_chapters;   // only when the design has beats
    QList<NovelIssue> issues;
    QStringList checks{};
};

class OutlineTrackerEngine {
public:
    static inline const QString CHECK = QStringLiteral("一致性：大綱落地、章節目標與節點順序");
    static inline const QString TITLE_LABEL = QStringLiteral("節點名稱");
    // The planned fields of a beat, in order, with their labels.
    struct FieldLabel {
        QString PlotBeatFields::*member;
        QString label;
    };
    static inline const std::vector<FieldLabel> FIELD_LABELS = {
        {&PlotBeatFields::purpose, QStringLiteral("節點目的")},
        {&PlotBeatFields::conflict, QStringLiteral("核心衝突")},
        {&PlotBeatFields::turning_point, QStringLiteral("關鍵轉折")},
        {&PlotBeatFields::outcome, QStringLiteral("預計結果")},
        {&PlotBeatFields::related_entities, QStringLiteral("關聯資料")}};
    static inline const QStringList CORE_LABELS = {QStringLiteral("節點目的"), QStringLiteral("核心衝突"),
                                                   QStringLiteral("關鍵轉折"), QStringLiteral("預計結果")};
    // Words of planning prose that say nothing about which beat is meant.
    static inline const QStringList GENERIC_TOKENS = {
        QStringLiteral("主角"), QStringLiteral("事件"), QStringLiteral("人物"), QStringLiteral("出現"),
        QStringLiteral("劇情"), QStringLiteral("完成"), QStringLiteral("推進"), QStringLiteral("故事"),
        QStringLiteral("本章"), QStringLiteral("發展"), QStringLiteral("目的"), QStringLiteral("章節"),
        QStringLiteral("結果"), QStringLiteral("衝突"), QStringLiteral("角色"), QStringLiteral("轉折")};
    static constexpr int SUBSTANTIAL_CONTENT = 300;  // characters of trimmed content
    static constexpr int NAMED_UNMAPPED_CHAPTERS = 8;
    static constexpr int SNIPPET_BEFORE = 35;
    static constexpr int SNIPPET_AFTER = 55;

    OutlineTrackerResult analyze(const NovelDocument& document, const StoryDesignDocument& story_design) const;

    // The landing score for P planned fields of which E matched, with or without content in the
    // chapter: 20 + 10 for content + 30 × min(4, P) ÷ 4 + 40 × min(T, E) ÷ T with T = max(1,
    // min(4, P)), each part rounded half to even, at most 100.
    static int landing_score(int planned, int matched, bool has_content);
    // The text around the first occurrence of the token in the source with its white-space runs
    // collapsed: 35 characters before to 55 after, "…" where the cut does not reach an end; empty
    // when the token does not occur.
    static QString snippet(const QString& collapsed_source, const QString& token);
};
