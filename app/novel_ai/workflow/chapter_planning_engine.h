#pragma once
// The first stage of the staged chapter workflow: one model call plans an existing chapter (a
// continuation or a rewrite) as 2 to 6 scenes that can each be written on their own. The plan lives
// in memory only; it fixes the novel's document hash, the compute label and the active writing
// sub-engines for the later stages. An answer that is not the asked-for JSON is never fatal while
// it holds text: it becomes a plan with a warning. No repair prompt is sent.
//
// Threads: made with the workflow page; create_plan runs in the page's worker thread.
#include "app/chapters/novel_repository.h"
#include "app/novel_ai/creative/small_model_context_organizer.h"
#include "app/common/json_text.h"
#include "app/novel_ai/workflow/chapter_plan.h"
#include "app/novel_ai/workflow/master_writing_engine.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct CanonicalLock;
class AITaskOrchestrator;
class NovelContextBuilder;
class NovelProvider;

// The named arguments of create_plan.
struct ChapterPlanRequest {
    QString chapter_id;
    QString requirement{};
    QString action{};                 // "continue" or "rewrite"
    int target_length = 0;            // held to 300 … 5000
    QString compute = QStringLiteral("auto");  // or "low", "medium", "high"
    QString organizer_mode = QStringLiteral("rules");  // "small" sends the context through the small model
    QString small_model{};
    const CanonicalLock* canonical_lock = nullptr;
    std::optional<int> scene_count{};  // held to 2 … 6 when given
    std::optional<QStringList> structure_goals{};
};

// What the reading of an answer gave before the scenes are built.
struct PlanAnswer {
    ordered_json object;  // objective, emotion_curve, chapter_hook and the list `scenes`
    QString warning;      // empty for the asked-for JSON
};

class ChapterPlanningEngine {
public:
    static constexpr int MAX_SCENES = 8;
    static constexpr int MIN_SCENE_LENGTH = 250;
    static constexpr int MAX_FIELD = 4000;
    static constexpr int MAX_PIECE_GOAL = 800;
    static constexpr int MAX_RAW_ANSWER = 20000;
    static const QStringList DEFAULT_STRUCTURE_GOALS;

    // Builds the book's repository, context builder, dispatcher and small-model organiser (its
    // endpoint from the provider); the context builder's RuntimeError on unreadable custom
    // categories passes. Without a provider a plain local Ollama provider is used.
    explicit ChapterPlanningEngine(const QString& project_root, std::shared_ptr<NovelProvider> provider = nullptr);
    ~ChapterPlanningEngine();
    ChapterPlanningEngine(const ChapterPlanningEngine&) = delete;
    ChapterPlanningEngine& operator=(const ChapterPlanningEngine&) = delete;

    // The plan of one chapter. ValueError "找不到選取的章節" or "章節 Planning 目前只支援續寫或重寫";
    // RuntimeError "AI 規劃沒有可用場景，請調整要求後重新產生" or "AI 沒有回傳規劃內容；小說沒有變更";
    // errors of the store, the context build, the organiser and the provider pass unchanged.
    // Stores nothing.
    ChapterPlan create_plan(const ChapterPlanRequest& request, const std::function<bool()>& cancel_check = {});

    // The answer read as the asked-for object, or split into scenes at "Scene n", "場景n", "n." or
    // "n、" line starts, or kept as one scene to confirm. RuntimeError "AI 沒有回傳規劃內容；小說沒有變更"
    // when no text is left. Never fails otherwise, whatever the answer.
    static PlanAnswer read_answer(const QString& answer, const QString& requirement);
    // The scenes of a read answer: its objects (at most 8, cut or padded with template scenes to
    // the desired count), the chapter target split among them (each at least 250), their fields
    // as text. RuntimeError "AI 規劃沒有可用場景，請調整要求後重新產生" when `scenes` holds no object.
    static QList<ScenePlan> build_scenes(const ordered_json& answer, int target_length, std::optional<int> desired_count,
                                         const QStringList& structure_goals);
    // The chapter target split in n parts: the first (target mod n) one more, each at least 250.
    static QList<int> split_length(int target_length, int scene_count);
    // The prompt's output-token limit: the profile's held between 1000 and 2200.
    static int output_limit(int profile_limit);
    // The planning prompt before the book context and the task (the fixed rules and the schema).
    static QString prompt_rules(const QStringList& structure_goals, std::optional<int> desired_count);

    const MasterWritingEngine& writing_engines() const { return master_; }
    AITaskOrchestrator& orchestrator() { return *orchestrator_; }
    const SmallModelContextOrganizer& organizer() const { return organizer_; }

private:
    QString project_root_;
    std::shared_ptr<NovelProvider> provider_;
    NovelRepository repository_;
    std::unique_ptr<NovelContextBuilder> context_builder_;
    std::unique_ptr<AITaskOrchestrator> orchestrator_;
    MasterWritingEngine master_;
    SmallModelContextOrganizer organizer_;
};
