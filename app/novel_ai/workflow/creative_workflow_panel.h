#pragma once
// The staged chapter workflow page: eleven gated stages from reading one chapter's data to putting
// a continued or rewritten chapter into the book. ① reads the context and locks the canon, ③ plans
// the chapter, ④ confirms the plan, ⑤ writes and the author confirms each planned scene in turn
// until they are assembled into a whole-chapter draft (⑥); ⑦ polishes it, ⑧ confirms the new facts
// it brought in, ⑨ lets the engine supervisor accept it (with a targeted repair of the failed
// sub-engines), ⑩ checks it against the stored book and shows its difference, ⑪ applies it. Only
// ⑪ writes the book, through ProposalApplier under the document hash the plan was made from.
//
// Threads: the AI steps (speed test, plan, scene, polish, supervision, repair) run one at a time
// in a CreativeWorkflowWorker on copies of their arguments taken when the step starts; a stopped
// or failed step changes nothing of the flow. ①, the assembly, ⑩ and ⑪ run on the GUI thread.
//
// The engine is made when a step first needs it, so the page opens even when the book's custom
// categories cannot be read; that step then fails with its own box.
//
// A plan, a scene or a draft waiting for the author is a question not yet answered: the page
// counts as busy while one is on show, as it does while a job runs.
#include "app/auto_writer/auto_write_proposal.h"
#include "app/novel_ai/context/canonical_lock_engine.h"
#include "app/novel_ai/workflow/chapter_plan.h"
#include "app/novel_ai/workflow/creative_workflow_engine.h"
#include "app/novel_ai/workflow/engine_supervisor.h"
#include "app/novel_ai/workflow/length_control_engine.h"
#include "app/novel_ai/workflow/scene_draft.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CreativeWorkflowWorker;
class NovelProvider;
class ProposalApplier;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class ResearchReferenceRepository;
struct NovelDocument;
template <typename Value>
class StoreSnapshot;

class CreativeWorkflowPanel : public QWidget {
    Q_OBJECT
public:
    static inline const QString START_STATUS = QStringLiteral("請從第 1 步開始；任何 AI 內容都不會自動收入正文。");
    static inline const QString STOPPED_STATUS = QStringLiteral("本次 AI 處理已停止，小說沒有變更。");
    static inline const QString FAILED_STATUS = QStringLiteral("AI 處理失敗，小說沒有變更。");
    static const QStringList STAGE_LABELS;

    // `prepare_callback` (the chapter editor's flush) runs before ① and before ⑪; false stops
    // either without a message of this page's own.
    // `novel`: the window's shared read of novel.json for the chapter list (none: the page reads it).
    CreativeWorkflowPanel(const QString& project_root,
                          std::shared_ptr<const ResearchReferenceRepository> research_repository = nullptr,
                          std::function<bool()> prepare_callback = {}, std::shared_ptr<NovelProvider> provider = nullptr,
                          QWidget* parent = nullptr, std::shared_ptr<StoreSnapshot<NovelDocument>> novel = {});
    ~CreativeWorkflowPanel() override;

    // Refills the chapter picker, keeping the chosen chapter when it still exists; never clears the
    // flow.
    void refresh_chapters();
    // A job runs, or a plan, scene or draft waits for the author.
    bool is_busy() const;

    // The steps, as their buttons start them.
    void read_context();              // ①
    void open_research();             // ②
    void start_organizer_benchmark();
    void start_discussion();          // ③
    void confirm_plan();              // ④
    void start_draft();               // ⑤
    void confirm_scene();
    void start_polish();              // ⑦
    void confirm_new_facts();         // ⑧
    void start_supervision();         // ⑨
    void start_targeted_repair();
    void run_review();                // ⑩
    void confirm_length_override();
    void accept();                    // ⑪
    void reject();
    void stop_generation();
    // Opens the larger editor of the requirement (non-blocking, modal to the window).
    void open_requirement_editor();

    // The flow as the page holds it.
    int stage() const { return stage_; }
    const std::optional<WorkflowContext>& context() const { return context_; }
    const std::optional<CanonicalLock>& canonical_lock() const { return lock_; }
    const std::optional<ChapterPlan>& plan() const { return plan_; }
    bool plan_confirmed() const { return plan_confirmed_; }
    const std::optional<SceneDraft>& pending_scene() const { return pending_scene_; }
    const QStringList& accepted_scenes() const { return accepted_scenes_; }
    const std::optional<AutoWriteProposal>& proposal() const { return proposal_; }
    const std::optional<WorkflowReview>& review() const { return review_; }
    const std::optional<NewFactReport>& fact_report() const { return fact_report_; }
    bool facts_confirmed() const { return facts_confirmed_; }
    const std::optional<LengthCheck>& final_length_check() const { return final_length_check_; }
    bool length_override() const { return length_override_; }
    const QStringList& active_engines() const { return active_engines_; }
    const std::optional<EngineSupervisionReport>& supervision_report() const { return supervision_report_; }
    const CreativeWorkflowWorker* worker() const { return worker_; }

    // Controls.
    QLabel* progress_label() const { return progress_label_; }
    QComboBox* chapter_combo() const { return chapter_combo_; }
    QComboBox* action_combo() const { return action_combo_; }
    QComboBox* length_combo() const { return length_combo_; }
    QComboBox* compute_combo() const { return compute_combo_; }
    QComboBox* scene_count_combo() const { return scene_count_combo_; }
    QComboBox* organizer_combo() const { return organizer_combo_; }
    QLineEdit* small_model_edit() const { return small_model_edit_; }
    QComboBox* foreshadow_combo() const { return foreshadow_combo_; }
    QComboBox* hook_combo() const { return hook_combo_; }
    QComboBox* style_combo() const { return style_combo_; }
    QComboBox* length_policy_combo() const { return length_policy_combo_; }
    QPlainTextEdit* requirement_edit() const { return requirement_edit_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* expand_button() const { return expand_button_; }
    QPushButton* advanced_button() const { return advanced_button_; }
    QWidget* advanced_area() const { return advanced_area_; }
    QPushButton* benchmark_button() const { return benchmark_button_; }
    QPushButton* read_button() const { return read_button_; }
    QPushButton* research_button() const { return research_button_; }
    QPushButton* plan_button() const { return plan_button_; }
    QPushButton* confirm_plan_button() const { return confirm_plan_button_; }
    QPushButton* stop_button() const { return stop_button_; }
    QPushButton* scene_button() const { return scene_button_; }
    QPushButton* confirm_scene_button() const { return confirm_scene_button_; }
    QPushButton* polish_button() const { return polish_button_; }
    QPushButton* facts_button() const { return facts_button_; }
    QPushButton* supervise_button() const { return supervise_button_; }
    QPushButton* repair_button() const { return repair_button_; }
    QPushButton* review_button() const { return review_button_; }
    QPushButton* reject_button() const { return reject_button_; }
    QPushButton* override_button() const { return override_button_; }
    QPushButton* accept_button() const { return accept_button_; }
    QLabel* status_label() const { return status_label_; }
    QTabWidget* tabs() const { return tabs_; }
    QPlainTextEdit* context_view() const { return context_view_; }
    QPlainTextEdit* plan_view() const { return plan_view_; }
    QPlainTextEdit* scene_view() const { return scene_view_; }
    QPlainTextEdit* scene_report_view() const { return scene_report_view_; }
    QPlainTextEdit* current_view() const { return current_view_; }
    QPlainTextEdit* draft_view() const { return draft_view_; }
    QPlainTextEdit* facts_view() const { return facts_view_; }
    QPlainTextEdit* supervision_view() const { return supervision_view_; }
    QPlainTextEdit* review_view() const { return review_view_; }
    // The 27 controls that a running job disables.
    QList<QWidget*> job_locked_controls() const;

signals:
    void novel_changed(const QString& chapter_id);
    void research_requested(const QString& query);

private:
    void build_ui();
    bool job_running() const { return worker_ != nullptr; }
    bool prepared() const;
    // Builds the engine when there is none; the failure's message, or empty.
    QString ensure_engine();
    QString selected_chapter_id() const;
    QString requirement() const;
    static QString combo_key(const QComboBox* combo);
    void clear_flow_fields();
    void clear_views();
    void apply_gates();
    void update_strip();
    void set_stage(int stage);
    void show_tab(QWidget* page);
    void add_active_engines(const QStringList& engines);
    void flow_changed_by_picker();
    bool start_worker(const QString& action, std::function<QVariant(CreativeWorkflowEngine&, const std::function<bool()>&)> job,
                      const QString& status);
    void job_succeeded(const QString& action, const QVariant& result);
    void job_failed(const QString& message);
    void job_ended();
    void take_benchmark(const OrganizerBenchmarkResult& result);
    void take_plan(const ChapterPlan& plan);
    void take_scene(const SceneDraft& scene);
    void take_polish(const LiteraryRevisionResult& result);
    void take_supervision(const EngineSupervisionReport& report);
    void take_repair(const TargetedRepairResult& result);
    QString review_report(const WorkflowReview& review, const LengthCheck& check) const;

    QString project_root_;
    std::shared_ptr<const ResearchReferenceRepository> research_;
    std::function<bool()> prepare_callback_;
    std::shared_ptr<NovelProvider> provider_;
    std::shared_ptr<StoreSnapshot<NovelDocument>> novel_;
    // Shared with a running job, so a page closed meanwhile leaves it alive until the job ends.
    std::shared_ptr<CreativeWorkflowEngine> engine_;
    std::unique_ptr<ProposalApplier> applier_;
    CreativeWorkflowWorker* worker_ = nullptr;
    bool refreshing_ = false;

    std::optional<WorkflowContext> context_;
    std::optional<CanonicalLock> lock_;
    std::optional<ChapterPlan> plan_;
    bool plan_confirmed_ = false;
    std::optional<SceneDraft> pending_scene_;
    QStringList accepted_scenes_;
    std::optional<AutoWriteProposal> proposal_;
    std::optional<WorkflowReview> review_;
    std::optional<NewFactReport> fact_report_;
    bool facts_confirmed_ = false;
    std::optional<LengthCheck> final_length_check_;
    bool length_override_ = false;
    QStringList active_engines_;
    std::optional<EngineSupervisionReport> supervision_report_;
    int stage_ = 0;

    QLabel* progress_label_ = nullptr;
    QWidget* settings_group_ = nullptr;
    QComboBox* chapter_combo_ = nullptr;
    QComboBox* action_combo_ = nullptr;
    QComboBox* length_combo_ = nullptr;
    QComboBox* compute_combo_ = nullptr;
    QComboBox* scene_count_combo_ = nullptr;
    QComboBox* organizer_combo_ = nullptr;
    QLineEdit* small_model_edit_ = nullptr;
    QComboBox* foreshadow_combo_ = nullptr;
    QComboBox* hook_combo_ = nullptr;
    QComboBox* style_combo_ = nullptr;
    QComboBox* length_policy_combo_ = nullptr;
    QPlainTextEdit* requirement_edit_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* expand_button_ = nullptr;
    QPushButton* advanced_button_ = nullptr;
    QWidget* advanced_area_ = nullptr;
    QPushButton* benchmark_button_ = nullptr;
    QPushButton* read_button_ = nullptr;
    QPushButton* research_button_ = nullptr;
    QPushButton* plan_button_ = nullptr;
    QPushButton* confirm_plan_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPushButton* scene_button_ = nullptr;
    QPushButton* confirm_scene_button_ = nullptr;
    QPushButton* polish_button_ = nullptr;
    QPushButton* facts_button_ = nullptr;
    QPushButton* supervise_button_ = nullptr;
    QPushButton* repair_button_ = nullptr;
    QPushButton* review_button_ = nullptr;
    QPushButton* reject_button_ = nullptr;
    QPushButton* override_button_ = nullptr;
    QPushButton* accept_button_ = nullptr;
    QLabel* status_label_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QPlainTextEdit* context_view_ = nullptr;
    QPlainTextEdit* plan_view_ = nullptr;
    QWidget* scene_page_ = nullptr;
    QPlainTextEdit* scene_view_ = nullptr;
    QPlainTextEdit* scene_report_view_ = nullptr;
    QWidget* compare_page_ = nullptr;
    QPlainTextEdit* current_view_ = nullptr;
    QPlainTextEdit* draft_view_ = nullptr;
    QPlainTextEdit* facts_view_ = nullptr;
    QPlainTextEdit* supervision_view_ = nullptr;
    QPlainTextEdit* review_view_ = nullptr;
};
