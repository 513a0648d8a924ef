#pragma once
// The one object the staged chapter workflow page talks to. For one book it owns every writing
// sub-engine (planning, scene writing, literary revision, supervision, the small-model organiser,
// plot discussion, the auto writer, the consistency check) on one provider and passes the page's
// steps on. What it adds itself: the canonical-lock check before every step after the plan, the
// organiser mode with the last speed test's recommendation, the chapter's context with its counts,
// the length check of a whole-chapter draft and the draft's consistency review. It calls no model
// itself and keeps no book data between calls.
//
// Threads: the page calls create_plan, write_scene, revise_literary, supervise_engines,
// repair_failed_engines, benchmark_context_organizer, discuss and generate_draft in its worker, one
// at a time; load_context, build_canonical_lock, finalize_scenes, check_proposal_length and review
// on the GUI thread while no worker runs.
#include "app/auto_writer/auto_write_proposal.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_ai/context/canonical_lock_engine.h"
#include "app/novel_ai/creative/small_model_context_organizer.h"
#include "app/novel_ai/workflow/chapter_plan.h"
#include "app/novel_ai/workflow/chapter_planning_engine.h"
#include "app/novel_ai/workflow/engine_supervisor.h"
#include "app/novel_ai/workflow/length_control_engine.h"
#include "app/novel_ai/workflow/literary_revision_engine.h"
#include "app/novel_ai/workflow/scene_draft.h"
#include "app/novel_ai/workflow/scene_writing_engine.h"
#include "app/novel_debug/novel_consistency_engine.h"
#include "app/research/research_reference_repository.h"
#include "app/story_design/story_design_repository.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AITaskOrchestrator;
class AutoWriterEngine;
class NovelContextBuilder;
class NovelProvider;
class PlotDiscussionEngine;

// What reading a chapter's context gave. Immutable.
struct WorkflowContext {
    QString chapter_id;
    QString chapter_title;
    QString context_text;
    int approved_research_count = 0;
    int character_count = 0;
    int map_count = 0;
    int foreshadow_count = 0;
    QString dispatch_label{};
    QString compute_label{};
    QString evidence_status{};
    // The text the page shows: the chapter, the counts, the dispatch, the evidence status, a blank
    // line and the context.
    QString summary() const;
};

// Immutable.
struct WorkflowDiscussion {
    QString answer;
    QString compute_label;
    int approved_research_count = 0;
};

// Immutable.
struct WorkflowReview {
    QList<NovelIssue> issues;      // every issue of the book with the draft in place
    QList<NovelIssue> new_issues;  // those the stored book does not have
    QStringList checks;
};

class CreativeWorkflowEngine {
public:
    static inline const QString DEFAULT_REQUEST = QStringLiteral("本章創作與劇情推進");
    static inline const QString DEFAULT_MAIN_MODEL = QStringLiteral("qwen2.5-coder:14b");

    // Without a research library the book's own research_references.json is used; without a
    // provider a plain local Ollama provider. The sub-engines' RuntimeError on unreadable custom
    // categories passes.
    explicit CreativeWorkflowEngine(const QString& project_root,
                                    std::shared_ptr<const ResearchReferenceRepository> research_repository = nullptr,
                                    std::shared_ptr<NovelProvider> provider = nullptr);
    ~CreativeWorkflowEngine();
    CreativeWorkflowEngine(const CreativeWorkflowEngine&) = delete;
    CreativeWorkflowEngine& operator=(const CreativeWorkflowEngine&) = delete;

    // ValueError "找不到選取的章節"; the stores', the research library's and the context's errors pass.
    WorkflowContext load_context(const QString& chapter_id, const QString& compute = QStringLiteral("medium"),
                                 const QString& requirement = QString());
    CanonicalLock build_canonical_lock(const QString& chapter_id, const QString& requirement = QString()) const;
    // Not checked against the lock: the planner only quotes it.
    ChapterPlan create_plan(ChapterPlanRequest request, const std::function<bool()>& cancel_check = {});
    SceneDraft write_scene(const ChapterPlan& plan, int scene_number, const QStringList& accepted_scene_texts,
                           SceneWriteOptions options = {}, const std::function<bool()>& cancel_check = {});
    AutoWriteProposal finalize_scenes(const ChapterPlan& plan, const QStringList& accepted_scene_texts);
    // The text a draft adds (a continuation's rest after its original when it begins with it, else
    // the whole proposed text) checked as a chapter.
    static LengthCheck check_proposal_length(const AutoWriteProposal& proposal, int target_length,
                                             const QString& policy_key = LengthControlEngine::STANDARD);
    LiteraryRevisionResult revise_literary(const AutoWriteProposal& proposal, const ChapterPlan& plan,
                                           const CanonicalLock& canonical_lock, const RevisionOptions& options = {},
                                           const std::function<bool()>& cancel_check = {});
    EngineSupervisionReport supervise_engines(const AutoWriteProposal& proposal, const ChapterPlan& plan,
                                              const CanonicalLock& canonical_lock, const QStringList& active_engines,
                                              const SupervisionOptions& options = {},
                                              const std::function<bool()>& cancel_check = {});
    TargetedRepairResult repair_failed_engines(const AutoWriteProposal& proposal, const ChapterPlan& plan,
                                               const CanonicalLock& canonical_lock, const EngineSupervisionReport& report,
                                               const SupervisionOptions& options = {},
                                               const std::function<bool()>& cancel_check = {});
    // Remembers the test's recommendation once it returns; a failed or stopped test leaves it.
    OrganizerBenchmarkResult benchmark_context_organizer(const QString& chapter_id, const QString& requirement,
                                                         const QString& small_model,
                                                         const QString& compute = QStringLiteral("medium"),
                                                         const std::function<bool()>& cancel_check = {});
    QStringList available_small_models() const;
    // One plot-discussion call that asks for a plan of the chapter.
    WorkflowDiscussion discuss(const QString& chapter_id, const QString& requirement,
                               const QString& compute = QStringLiteral("auto"), const std::function<bool()>& cancel_check = {});
    // ValueError "請先完成 AI 劇情討論" for a blank discussion; the auto writer's errors pass.
    AutoWriteProposal generate_draft(const QString& chapter_id, const QString& requirement, const QString& discussion,
                                     const QString& action, int target_length, const QString& compute = QStringLiteral("auto"),
                                     const std::function<bool()>& cancel_check = {});
    // RuntimeError "草稿產生後小說資料已有變更，請重新讀取並產生草稿" when novel.json changed since the
    // draft's source; ValueError "找不到選取的章節" when its chapter is gone.
    WorkflowReview review(const AutoWriteProposal& proposal) const;

    // "small" stays, "auto" takes the last speed test's recommendation, anything else is "rules".
    QString resolve_organizer_mode(const QString& mode) const;
    // RuntimeError when the lock was built for another chapter or the data it came from changed.
    void validate_canonical_lock(const CanonicalLock* lock, const QString& chapter_id, const QString& requirement) const;

    const QString& project_root() const { return project_root_; }
    const QString& main_ollama_model() const { return main_ollama_model_; }
    const QString& organizer_recommendation() const { return organizer_recommendation_; }
    const SmallModelContextOrganizer& context_organizer() const { return organizer_; }
    const CanonicalLockEngine& canon_engine() const { return canon_; }

private:
    QString project_root_;
    std::shared_ptr<NovelProvider> provider_;
    NovelRepository repository_;
    CharacterRepository characters_;
    MapRepository map_;
    StoryDesignRepository design_;
    std::shared_ptr<const ResearchReferenceRepository> research_;
    std::unique_ptr<NovelContextBuilder> context_builder_;
    std::unique_ptr<AITaskOrchestrator> orchestrator_;
    SmallModelContextOrganizer organizer_;
    QString main_ollama_model_;
    QString organizer_recommendation_ = SmallModelContextOrganizer::MODE_RULES;
    CanonicalLockEngine canon_;
    std::unique_ptr<PlotDiscussionEngine> discussion_;
    ChapterPlanningEngine planning_;
    SceneWritingEngine scenes_;
    LiteraryRevisionEngine revision_;
    EngineSupervisor supervisor_;
    std::unique_ptr<AutoWriterEngine> writer_;
};
