#pragma once
// The second stage of the staged chapter workflow: a confirmed plan is written one scene per model
// call, strictly in order, each scene lengthened by at most two supplement calls and checked by
// the book's consistency rules for the issues it adds; `finalize` joins the confirmed scenes into
// one chapter proposal. Nothing is written to the book: only the proposal applier writes.
//
// Threads: made with the workflow page; write_scene and finalize run in its worker thread.
#include "app/auto_writer/auto_write_proposal.h"
#include "app/chapters/novel_repository.h"
#include "app/novel_ai/creative/small_model_context_organizer.h"
#include "app/characters/character_repository.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_ai/workflow/chapter_plan.h"
#include "app/novel_ai/workflow/master_writing_engine.h"
#include "app/novel_ai/workflow/scene_draft.h"
#include "app/novel_debug/novel_consistency_engine.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_repository.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct CanonicalLock;
class AITaskOrchestrator;
class NovelContextBuilder;
class NovelProvider;

// The named arguments of write_scene besides the plan, the scene number and the accepted texts.
struct SceneWriteOptions {
    QString compute = QStringLiteral("auto");
    QString organizer_mode = QStringLiteral("rules");
    QString small_model{};
    const CanonicalLock* canonical_lock = nullptr;
    // Supplements run only when a key is given; an empty or unknown key counts as standard.
    std::optional<QString> length_policy{};
    int max_supplements = 0;  // held to 0 … 2
};

class SceneWritingEngine {
public:
    static constexpr int MAX_SCENE = 80000;
    static constexpr int PREVIOUS_TEXT = 4000;
    static constexpr int SUPPLEMENT_SOURCE = 8000;
    static constexpr int MAX_SUPPLEMENTS = 2;

    // Builds the book's stores, context builder, dispatcher, consistency engine and small-model
    // organiser; the context builder's RuntimeError on unreadable custom categories passes.
    // Without a provider a plain local Ollama provider is used.
    explicit SceneWritingEngine(const QString& project_root, std::shared_ptr<NovelProvider> provider = nullptr);
    ~SceneWritingEngine();
    SceneWritingEngine(const SceneWritingEngine&) = delete;
    SceneWritingEngine& operator=(const SceneWritingEngine&) = delete;

    // One scene. RuntimeError "Planning 產生後小說資料已有變更，請重新讀取並規劃" or "Planning 指定的章節已不存在"
    // when the novel changed since planning; ValueError "場景編號超出規劃範圍"; RuntimeError
    // "場景必須依順序逐一確認，不能跳過前一場", "AI 沒有產生可用的場景正文", "單一場景草稿超過安全大小限制",
    // "補寫後場景草稿超過安全大小限制"; errors of the stores, the context build, the organiser and the
    // provider pass unchanged. A scene that stays short is returned with a warning.
    SceneDraft write_scene(const ChapterPlan& plan, int scene_number, const QStringList& accepted_scene_texts,
                           const SceneWriteOptions& options = {}, const std::function<bool()>& cancel_check = {});

    // The chapter proposal of all confirmed scenes, joined without repeated paragraphs. RuntimeError
    // "所有場景都必須由作者逐一確認後才能組成完整草稿" when one is missing or blank; the plan's checks as above.
    AutoWriteProposal finalize(const ChapterPlan& plan, const QStringList& accepted_scene_texts);

    // Output-token limits of a scene call and of a supplement call.
    static int scene_output_limit(int scene_target);
    static int supplement_output_limit(int missing);
    // The identity of an issue when two consistency runs are compared: every field but the suggestion.
    static QStringList issue_key(const NovelIssue& issue);

    AITaskOrchestrator& orchestrator() { return *orchestrator_; }
    const SmallModelContextOrganizer& organizer() const { return organizer_; }
    const MasterWritingEngine& writing_engines() const { return master_; }

    // What a candidate chapter text adds to the book's consistency findings.
    struct Review {
        QList<NovelIssue> new_issues;  // in the candidate's order
        QStringList checks;            // the candidate's check names
        QList<NovelIssue> issues{};    // every issue of the candidate, in its order
    };
    // Runs the consistency rules on `document` and on a copy whose chapter `chapter_id` holds
    // `candidate`, with the book's characters, world, map, design and links read once; the issues
    // of the copy whose identity the stored book does not have are new. The stores' read errors
    // pass.
    Review review(const NovelDocument& document, const QString& chapter_id, const QString& candidate) const;

private:

    QString project_root_;
    std::shared_ptr<NovelProvider> provider_;
    NovelRepository repository_;
    CharacterRepository characters_;
    WorldRepository world_;
    MapRepository map_;
    EntityLinkRepository links_;
    StoryDesignRepository design_;
    std::unique_ptr<NovelContextBuilder> context_builder_;
    std::unique_ptr<AITaskOrchestrator> orchestrator_;
    NovelConsistencyEngine consistency_;
    MasterWritingEngine master_;
    SmallModelContextOrganizer organizer_;
};
