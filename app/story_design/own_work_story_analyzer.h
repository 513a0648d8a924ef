#pragma once
// The AI stage of the analysis of the author's own chapters. The model never sees the chapters:
// it gets the evidence packet of the fast scan and proposes a blueprint, a style, plot beats and
// foreshadow candidates. An answer that is not JSON gets one repair call; when that fails too, a
// proposal is built by rules from the packet alone. The result is only a preview.
#include "app/story_design/own_work_story_proposal.h"

#include <QString>

#include <functional>
#include <memory>

class NovelProvider;

class OwnWorkStoryAnalyzer {
public:
    static constexpr int NUM_CTX = 32768;
    static constexpr int NUM_PREDICT = 4500;
    static constexpr double TIMEOUT = 420;
    static constexpr int REPAIR_NUM_CTX = 8192;
    static constexpr double REPAIR_TIMEOUT = 180;
    static constexpr qsizetype REPAIR_ANSWER_CHARS = 28000;
    static constexpr int MAX_RECORDS = 200;
    static constexpr int MAX_WARNINGS = 30;
    static inline const QString MARKER_PREFIX = QStringLiteral("Solvane 自有文章分析｜");

    explicit OwnWorkStoryAnalyzer(std::shared_ptr<NovelProvider> provider);

    // ValueError "缺少第一階段的快速分析證據，已停止呼叫 AI。" for blank evidence, before any call.
    // The provider's errors (GenerationCancelledError included) pass unchanged, from either call.
    // An answer that cannot be read as JSON is no error: it gets one repair call and, failing that,
    // the proposal built from the packet.
    OwnWorkStoryProposal analyze(const OwnWorkSource& source, const QString& evidence_text,
                                 const std::function<bool()>& cancel_check = {}) const;

    static QString prompt(const OwnWorkSource& source, const QString& evidence_text);
    static QString repair_prompt(const QString& answer);
    // The proposal that the answer object gives (unreadable parts ignored, refused records dropped
    // with a warning each).
    static OwnWorkStoryProposal proposal_from_answer(const OwnWorkSource& source, const ordered_json& answer);
    // The proposal drawn by rules from the packet: a beat per unit block, the measured figures as
    // style, no blueprint, no foreshadow, and two warnings.
    static OwnWorkStoryProposal fallback_proposal(const OwnWorkSource& source, const QString& evidence_text);

private:
    std::shared_ptr<NovelProvider> provider_;
};
