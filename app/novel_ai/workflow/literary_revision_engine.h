#pragma once
// The third stage of the staged chapter workflow: the confirmed scenes are polished (foreshadowing,
// chapter-end hook, style) one scene per model call without changing events or canon. A polished
// scene outside 90%–115% of its source's counted length is dropped for the source; the polished
// chapter is then scanned for new facts against the chapter's lock. Nothing is written to the book.
//
// Threads: made with the workflow page; revise runs in its worker thread.
#include "app/auto_writer/auto_write_proposal.h"
#include "app/novel_ai/context/canonical_lock_engine.h"
#include "app/novel_ai/workflow/chapter_plan.h"
#include "app/novel_ai/workflow/master_writing_engine.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AITaskOrchestrator;
class NovelContextBuilder;
class NovelProvider;

// Immutable.
struct LiteraryRevisionResult {
    AutoWriteProposal proposal;
    NewFactReport fact_report;
    QString compute_label;
    QString evidence_status;   // the status summary of this revision's evidence packet, or empty
    QStringList warnings{};    // one per scene kept unpolished
    QStringList active_engines{};
    QString engine_summary{};  // "Scene n\n<routing summary>" per scene, separated by blank lines
};

// The named arguments of revise besides the proposal, the plan and the lock.
struct RevisionOptions {
    QString foreshadow_level = QStringLiteral("medium");
    QString hook_level = QStringLiteral("medium");
    QString style_level = QStringLiteral("medium");
    QStringList scene_texts{};
    QString compute = QStringLiteral("auto");
};

class LiteraryRevisionEngine {
public:
    static constexpr int MAX_REVISED = 120000;

    // The context builder's RuntimeError on unreadable custom categories passes. Without a provider
    // a plain local Ollama provider is used.
    LiteraryRevisionEngine(const QString& project_root, const CanonicalLockEngine& canon_engine,
                           std::shared_ptr<NovelProvider> provider = nullptr);
    ~LiteraryRevisionEngine();
    LiteraryRevisionEngine(const LiteraryRevisionEngine&) = delete;
    LiteraryRevisionEngine& operator=(const LiteraryRevisionEngine&) = delete;

    // RuntimeError "草稿與 Planning 來源版本不一致，請重新產生" before any call when the proposal came
    // from another source version, "第三階段修整稿超過安全大小限制" when the joined text is too long;
    // errors of the context build and the provider (cancellation included) end the revision.
    LiteraryRevisionResult revise(const AutoWriteProposal& proposal, const ChapterPlan& plan,
                                  const CanonicalLock& canonical_lock, const RevisionOptions& options = {},
                                  const std::function<bool()>& cancel_check = {});

    // Output-token limit of one scene's call.
    static int output_limit(int source_characters);
    // The counted-length window a polished scene must keep: source × 0.9 … source × 1.15, halves to even.
    static std::pair<int, int> window(int source_count);

    AITaskOrchestrator& orchestrator() { return *orchestrator_; }
    const MasterWritingEngine& writing_engines() const { return master_; }

private:
    QString project_root_;
    const CanonicalLockEngine& canon_;
    std::shared_ptr<NovelProvider> provider_;
    std::unique_ptr<NovelContextBuilder> context_builder_;
    std::unique_ptr<AITaskOrchestrator> orchestrator_;
    MasterWritingEngine master_;
};

// The new text of a proposal: for a continuation whose proposed text begins with its original, the
// rest after it, else the whole proposed text; trimmed.
QString proposal_new_text(const AutoWriteProposal& proposal);
// A continuation's chapter: the original without trailing white space, a blank line when both hold
// text, then the addition; any other action gives the addition.
QString continued_chapter(const QString& action, const QString& original, const QString& addition);
