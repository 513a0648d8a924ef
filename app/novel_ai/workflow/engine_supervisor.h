#pragma once
// The acceptance stage of the staged chapter workflow. Everything that rules can decide (canon facts
// the lock does not know, by kind; continuation; planned foreshadows; length) is checked by rules;
// only the literary quality of the active AI-layer sub-engines is scored, in one model call. A
// failed check blocks acceptance; a targeted repair fixes only the failed items inside a fixed
// length window and is refused outright outside it. Nothing is written to the book.
//
// Threads: made with the workflow page; supervise and repair run in its worker thread.
#include "app/auto_writer/auto_write_proposal.h"
#include "app/common/json_text.h"
#include "app/novel_ai/context/canonical_lock_engine.h"
#include "app/novel_ai/workflow/chapter_plan.h"
#include "app/novel_ai/workflow/master_writing_engine.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class NovelProvider;
struct ComputeProfile;

// Immutable.
struct EngineCheck {
    QString key;     // a sub-engine key, or "length"
    QString label;
    QString layer;   // "system" or "ai"
    int score = 0;   // 0 … 100
    QString status;  // "pass", "warning" or "fail"
    QString message;
    QString suggestion{};
    // "✅ label｜程式規則｜100 分", the message and "建議：…" when there is a suggestion.
    QString to_text() const;
    bool operator==(const EngineCheck& other) const = default;
};

// Immutable.
struct EngineSupervisionReport {
    QList<EngineCheck> checks;  // rule checks, then AI checks
    QStringList active_engines;
    QStringList warnings{};
    QList<EngineCheck> failed_checks() const;
    bool passed() const { return failed_checks().isEmpty(); }  // warnings never block
    QString to_text() const;
};

// Immutable.
struct TargetedRepairResult {
    AutoWriteProposal proposal;
    NewFactReport fact_report;
    QStringList repaired_engines;
    QStringList warnings;
    int before_count = 0;
    int after_count = 0;
    QString summary() const;
};

// The named arguments of supervise and repair.
struct SupervisionOptions {
    QString length_policy = QStringLiteral("standard");
    QString compute = QStringLiteral("auto");
};

class EngineSupervisor {
public:
    static constexpr int SCORED_TEXT = 60000;
    static constexpr int SCORING_TOKENS = 2000;
    static constexpr int MESSAGE_LIMIT = 1000;

    // Without a provider a plain local Ollama provider is used.
    EngineSupervisor(const QString& project_root, const CanonicalLockEngine& canon_engine,
                     std::shared_ptr<NovelProvider> provider = nullptr);

    // Raises only what the rule checks raise; every failure of the AI scoring becomes 60-point
    // warnings and a report warning.
    EngineSupervisionReport supervise(const AutoWriteProposal& proposal, const ChapterPlan& plan,
                                      const CanonicalLock& canonical_lock, const QStringList& active_engines,
                                      const SupervisionOptions& options = {}, const std::function<bool()>& cancel_check = {});

    // ValueError "目前沒有需要局部修正的失敗引擎"; RuntimeError "AI 沒有產生可用的局部修正稿" or the
    // out-of-window refusal; provider errors (cancellation included) pass.
    TargetedRepairResult repair(const AutoWriteProposal& proposal, const ChapterPlan& plan, const CanonicalLock& canonical_lock,
                                const EngineSupervisionReport& report, const SupervisionOptions& options = {},
                                const std::function<bool()>& cancel_check = {});

    // The AI checks of one scoring answer, for the labels asked (in code-point order). An answer
    // that is no JSON object, or lacks the `checks` list, gives 60-point warnings; a score that is
    // neither a number nor a whole number in text raises ValueError.
    static QList<EngineCheck> read_scores(const QString& answer, const QStringList& ai_labels);
    // The repair's output-token limit and counted-length window.
    static int repair_output_limit(int new_text_characters);
    static std::pair<int, int> repair_window(const EngineSupervisionReport& report, const ChapterPlan& plan,
                                             int before_count, const QString& length_policy);
    // The profile of both calls: low, medium or high as asked; medium for anything else.
    static ComputeProfile profile_for(const QString& compute);

private:
    QList<EngineCheck> rule_checks(const QString& new_text, const ChapterPlan& plan, const CanonicalLock& lock,
                                   const QStringList& labels, const QString& length_policy) const;

    QString project_root_;
    const CanonicalLockEngine& canon_;
    std::shared_ptr<NovelProvider> provider_;
    MasterWritingEngine master_;
};
