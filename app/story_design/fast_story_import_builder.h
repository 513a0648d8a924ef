#pragma once
// A story-design proposal from a fast scan of the book's own chapters, with no model call: one
// beat per chapter with an author's summary or key sentences, foreshadow candidates from key
// sentences that hold a clue word, and a style of measured figures only. Nothing is inferred
// (no blueprint, no theme, no deeper style); the author previews and merges it like an AI
// proposal.
#include "app/story_design/article_fast_analysis.h"
#include "app/story_design/own_work_story_proposal.h"

#include <QStringList>

class FastStoryImportBuilder {
public:
    // The clue words that make a key sentence a foreshadow candidate, in the order they are listed.
    static inline const QStringList FORESHADOW_CUES = {
        QStringLiteral("伏筆"), QStringLiteral("秘密"), QStringLiteral("謎團"), QStringLiteral("線索"),
        QStringLiteral("真相"), QStringLiteral("預言"), QStringLiteral("封印"), QStringLiteral("鑰匙"),
        QStringLiteral("約定"), QStringLiteral("身分"), QStringLiteral("身份"), QStringLiteral("神秘"),
        QStringLiteral("不明")};
    static constexpr int MAX_FORESHADOWS = 30;

    // ValueError "快速收錄只支援目前新書自己的文章。" for a scan of an outside article. Reads the
    // analysis only.
    static OwnWorkStoryProposal build(const ArticleFastAnalysis& analysis);
};
