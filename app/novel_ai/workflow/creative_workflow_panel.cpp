/*
 * Drives the staged chapter workflow page. It builds the widgets and keeps the state of one
 * chapter's run: the context and canonical lock, the plan, the pending and accepted scenes, the
 * draft proposal, the fact report, the supervision report, the review and the length check. Each
 * button moves that state one step forward. Slow model steps go through start_worker, which hands
 * copied state to a background worker bound to a lazily built CreativeWorkflowEngine;
 * job_succeeded routes the result to the matching take_ method, and job_ended restores the
 * controls. Reading, finalising scenes, the review and the final apply run directly on the GUI
 * thread, and apply_gates enables only the steps whose preconditions hold after every change.
 */
#include "app/novel_ai/workflow/creative_workflow_panel.h"

#include "app/auto_writer/proposal_applier.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "app/common/store_snapshot.h"
#include "app/common/text.h"
#include "app/common/unified_diff.h"
#include "app/novel_ai/creative/compute_profile.h"
#include "app/novel_ai/workflow/creative_workflow_worker.h"
#include "app/research/research_reference_repository.h"
#include "app/ui/prompter.h"
#include "app/ui/store_failures.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Label and action-key pairs. combo_key reads the key back and the plan request carries it as
// action. Index 0 is the initial choice.
const QList<QPair<QString, QString>> WORKFLOW_ACTIONS = {
    {QStringLiteral("續寫到章末"), QStringLiteral("continue")},
    {QStringLiteral("重寫完整章節"), QStringLiteral("rewrite")},
};
// Target lengths. The number becomes the plan request's target_length, and run_review later checks
// the whole draft against it. The combo starts at index 1, so a fresh page asks for 1000.
const QList<QPair<QString, int>> WORKFLOW_LENGTHS = {
    {QStringLiteral("約 500 字"), 500},
    {QStringLiteral("約 1,000 字"), 1000},
    {QStringLiteral("約 2,000 字"), 2000},
    {QStringLiteral("約 3,000 字"), 3000},
};
// Organizer mode keys. Index 0 makes "rules" the initial mode, and take_benchmark switches the
// combo to "auto" once a speed test finishes.
const QList<QPair<QString, QString>> ORGANIZER_CHOICES = {
    {QStringLiteral("規則引擎（預設、最快）"), QStringLiteral("rules")},
    {QStringLiteral("小模型整理（需已安裝）"), QStringLiteral("small")},
    {QStringLiteral("自動採用實測建議"), QStringLiteral("auto")},
};
// Shared by the foreshadow, hook and style combos. Each starts at index 1 ("medium"), and the keys
// go into RevisionOptions for the polish step.
const QList<QPair<QString, QString>> POLISH_LEVELS = {
    {QStringLiteral("輕"), QStringLiteral("low")},
    {QStringLiteral("標準"), QStringLiteral("medium")},
    {QStringLiteral("強"), QStringLiteral("high")},
};
// Length policy keys. Scene writing, supervision, repair and the final length check all read the
// currently picked one; index 1, "standard", is the initial choice.
const QList<QPair<QString, QString>> LENGTH_POLICY_CHOICES = {
    {QStringLiteral("約略 70%～130%"), QStringLiteral("approximate")},
    {QStringLiteral("標準：場景 85%、整章 90%"), QStringLiteral("standard")},
    {QStringLiteral("嚴格：至少達到目標"), QStringLiteral("strict")},
};
// Passed as SceneWriteOptions.max_supplements for every scene. The flow note built in build_ui
// states the same count of 2 as plain text, so the two must change together.
constexpr int MAX_SUPPLEMENTS = 2;

// update_strip uses GREEN as the background of finished stages and BLUE for the single next stage.
const QString GREEN = QStringLiteral("#2F7D4A");
const QString BLUE = QStringLiteral("#3B6EA8");

// Fills a combo from label and value pairs and stores each value as the item's data, which
// combo_key and currentData read back later. It then selects the item at position current, so
// every default in this file is chosen by its index in the list.
template <typename Value>
QComboBox* choice_combo(QWidget* parent, const QList<QPair<QString, Value>>& choices, int current) {
    auto* combo = new QComboBox(parent);
    for (const auto& [label, value] : choices) combo->addItem(label, value);
    combo->setCurrentIndex(current);
    return combo;
}

// Every result tab is read only. The placeholder shows until a step fills the view, and
// clear_views brings it back.
QPlainTextEdit* read_only_view(QWidget* parent, const QString& placeholder) {
    auto* view = new QPlainTextEdit(parent);
    view->setReadOnly(true);
    view->setPlaceholderText(placeholder);
    return view;
}

// Puts a view inside a titled group box. The scene page and the compare page use it for their two
// side-by-side panes.
QWidget* titled_view(QWidget* parent, const QString& title, QPlainTextEdit* view) {
    auto* group = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(group);
    layout->addWidget(view);
    return group;
}

QPushButton* flow_button(QWidget* parent, const QString& text, const QString& tooltip) {
    auto* button = new QPushButton(text, parent);
    button->setToolTip(tooltip);
    return button;
}

}  // namespace

// The eleven stage names for the progress strip. set_stage takes a 1-based position in this list:
// set_stage(3) marks the first three as done and highlights the fourth.
const QStringList CreativeWorkflowPanel::STAGE_LABELS = {
    QStringLiteral("資料／正典鎖"),       QStringLiteral("研究"),     QStringLiteral("故事骨架"),
    QStringLiteral("作者確認"),           QStringLiteral("人物／場景 Writing"), QStringLiteral("完整草稿"),
    QStringLiteral("伏筆／鉤子／文風"),   QStringLiteral("新事實確認"), QStringLiteral("引擎驗收"),
    QStringLiteral("一致性檢查"),         QStringLiteral("收入正文"),
};

// The root is made absolute and cleaned once, so the applier and the engine built later by
// ensure_engine see the same path. No engine is created here, so a constructor error surfaces only
// when a step first needs it.
CreativeWorkflowPanel::CreativeWorkflowPanel(const QString& project_root,
                                             std::shared_ptr<const ResearchReferenceRepository> research_repository,
                                             std::function<bool()> prepare_callback, std::shared_ptr<NovelProvider> provider,
                                             QWidget* parent, std::shared_ptr<StoreSnapshot<NovelDocument>> novel)
    : QWidget(parent),
      project_root_(QDir::cleanPath(QFileInfo(project_root).absoluteFilePath())),
      research_(std::move(research_repository)),
      prepare_callback_(std::move(prepare_callback)),
      provider_(std::move(provider)),
      novel_(std::move(novel)),
      applier_(std::make_unique<ProposalApplier>(project_root_)) {
    // The order matters: build_ui creates the chapter combo that refresh_chapters fills and the
    // progress label that update_strip writes.
    build_ui();
    refresh_chapters();
    update_strip();
}

CreativeWorkflowPanel::~CreativeWorkflowPanel() = default;

// Builds the engine on first need and keeps it after that. On success it returns an empty string.
// On failure it returns the constructor's message and leaves engine_ empty, so the next step tries
// again.
QString CreativeWorkflowPanel::ensure_engine() {
    if (engine_) return QString();
    try {
        engine_ = std::make_shared<CreativeWorkflowEngine>(project_root_, research_, provider_);
    } catch (const std::exception& error) {
        return error_message(error);
    }
    return QString();
}

// Only creates the widgets and wires the signals. Enabling is left to apply_gates, which runs at
// the end of refresh_chapters from the constructor.
void CreativeWorkflowPanel::build_ui() {
    auto* layout = new QVBoxLayout(this);

    auto* guide = new QLabel(QStringLiteral("程式查詢／規則整理 → 正典鎖定 → 第一階段故事骨架 → 作者確認 → 第二階段人物與場景描寫 → "
                                            "第三階段伏筆／鉤子／文風修整 → 新事實確認 → 一致性檢查 → 人工收入正文"),
                             this);
    guide->setWordWrap(true);
    guide->setStyleSheet(QStringLiteral("font-weight: 600; color: #274E75;"));
    layout->addWidget(guide);
    progress_label_ = new QLabel(this);
    // Rich text because update_strip writes styled HTML spans joined by arrows.
    progress_label_->setTextFormat(Qt::RichText);
    progress_label_->setMinimumHeight(30);
    layout->addWidget(progress_label_);

    // 本章設定
    auto* settings = new QGroupBox(QStringLiteral("本章設定"), this);
    settings_group_ = settings;
    settings->setMinimumHeight(205);
    auto* settings_layout = new QVBoxLayout(settings);
    auto* pickers = new QHBoxLayout();
    chapter_combo_ = new QComboBox(settings);
    action_combo_ = choice_combo(settings, WORKFLOW_ACTIONS, 0);
    length_combo_ = choice_combo(settings, WORKFLOW_LENGTHS, 1);
    compute_combo_ = choice_combo(settings, COMPUTE_CHOICES, 0);
    scene_count_combo_ = new QComboBox(settings);
    // Offers scene counts from 2 to 6, with the count itself as item data. Index 1 makes 3 scenes
    // the default for a plan.
    for (int count = 2; count <= 6; ++count) scene_count_combo_->addItem(QString::number(count) + QStringLiteral(" 場"), count);
    scene_count_combo_->setCurrentIndex(1);
    refresh_button_ = new QPushButton(QStringLiteral("更新章節"), settings);
    pickers->addWidget(new QLabel(QStringLiteral("章節"), settings));
    pickers->addWidget(chapter_combo_, 1);
    pickers->addWidget(new QLabel(QStringLiteral("動作"), settings));
    pickers->addWidget(action_combo_);
    pickers->addWidget(new QLabel(QStringLiteral("篇幅"), settings));
    pickers->addWidget(length_combo_);
    pickers->addWidget(new QLabel(QStringLiteral("算力"), settings));
    pickers->addWidget(compute_combo_);
    pickers->addWidget(new QLabel(QStringLiteral("場景"), settings));
    pickers->addWidget(scene_count_combo_);
    pickers->addWidget(refresh_button_);
    settings_layout->addLayout(pickers);

    auto* requirement_row = new QHBoxLayout();
    requirement_row->addWidget(new QLabel(QStringLiteral("本章創作要求（可多行輸入）"), settings), 1);
    expand_button_ = flow_button(settings, QStringLiteral("放大編輯"),
                                 QStringLiteral("在較大的視窗中編輯本章目標、人物、地點、衝突與伏筆要求"));
    requirement_row->addWidget(expand_button_);
    settings_layout->addLayout(requirement_row);
    requirement_edit_ = new QPlainTextEdit(settings);
    requirement_edit_->setMinimumHeight(110);
    requirement_edit_->setMaximumHeight(190);
    requirement_edit_->setPlaceholderText(QStringLiteral("輸入本章目標，例如：主角進入白塔並遇見守塔人，埋下銀色鑰匙伏筆。"));
    settings_layout->addWidget(requirement_edit_);

    advanced_button_ = flow_button(settings, QStringLiteral("顯示進階創作設定"),
                                   QStringLiteral("展開 Context 整理、小模型、伏筆、章末鉤子、文風與篇幅模式"));
    // Checkable, so its toggled signal, connected below, can show or hide the advanced area and
    // change its own caption.
    advanced_button_->setCheckable(true);
    settings_layout->addWidget(advanced_button_, 0, Qt::AlignLeft);
    advanced_area_ = new QWidget(settings);
    auto* advanced_layout = new QVBoxLayout(advanced_area_);
    advanced_layout->setContentsMargins(0, 0, 0, 0);
    auto* organizer_row = new QHBoxLayout();
    organizer_combo_ = choice_combo(advanced_area_, ORGANIZER_CHOICES, 0);
    small_model_edit_ = new QLineEdit(advanced_area_);
    small_model_edit_->setPlaceholderText(QStringLiteral("已安裝的小模型，例如 qwen2.5:3b"));
    benchmark_button_ = new QPushButton(QStringLiteral("實測規則／小模型速度"), advanced_area_);
    organizer_row->addWidget(new QLabel(QStringLiteral("Context 整理"), advanced_area_));
    organizer_row->addWidget(organizer_combo_);
    organizer_row->addWidget(new QLabel(QStringLiteral("小模型"), advanced_area_));
    organizer_row->addWidget(small_model_edit_, 1);
    organizer_row->addWidget(benchmark_button_);
    advanced_layout->addLayout(organizer_row);
    auto* organizer_note = new QLabel(QStringLiteral("目前預設使用規則引擎；小模型只整理資料、不寫正文，也不會自動下載。"), advanced_area_);
    organizer_note->setStyleSheet(QStringLiteral("color: #666;"));
    advanced_layout->addWidget(organizer_note);
    auto* polish_row = new QHBoxLayout();
    foreshadow_combo_ = choice_combo(advanced_area_, POLISH_LEVELS, 1);
    hook_combo_ = choice_combo(advanced_area_, POLISH_LEVELS, 1);
    style_combo_ = choice_combo(advanced_area_, POLISH_LEVELS, 1);
    length_policy_combo_ = choice_combo(advanced_area_, LENGTH_POLICY_CHOICES, 1);
    polish_row->addWidget(new QLabel(QStringLiteral("第三階段修整"), advanced_area_));
    polish_row->addWidget(new QLabel(QStringLiteral("伏筆"), advanced_area_));
    polish_row->addWidget(foreshadow_combo_);
    polish_row->addWidget(new QLabel(QStringLiteral("章末鉤子"), advanced_area_));
    polish_row->addWidget(hook_combo_);
    polish_row->addWidget(new QLabel(QStringLiteral("文風"), advanced_area_));
    polish_row->addWidget(style_combo_);
    polish_row->addWidget(new QLabel(QStringLiteral("篇幅模式"), advanced_area_));
    polish_row->addWidget(length_policy_combo_);
    polish_row->addStretch(1);
    advanced_layout->addLayout(polish_row);
    // Hidden until the toggle is pressed. The toggle handler raises the settings box's minimum
    // height from 205 to 295 so the extra rows fit.
    advanced_area_->setVisible(false);
    settings_layout->addWidget(advanced_area_);
    layout->addWidget(settings);

    // 創作流程
    auto* flow = new QGroupBox(QStringLiteral("創作流程"), this);
    auto* flow_layout = new QVBoxLayout(flow);
    auto* first_row = new QHBoxLayout();
    read_button_ = flow_button(flow, QStringLiteral("① 讀取小說資料"), QStringLiteral("重新讀取本書大綱、人物、地圖、伏筆與參考資料"));
    research_button_ = flow_button(flow, QStringLiteral("② 網路研究／核准"), QStringLiteral("前往研究頁；只有你核准的來源才會交給 AI"));
    plan_button_ = flow_button(flow, QStringLiteral("③ 第一階段：故事骨架 Planning"),
                               QStringLiteral("先產生章節目的、場景順序、情緒曲線、限制與鉤子"));
    confirm_plan_button_ = flow_button(flow, QStringLiteral("④ 確認故事骨架"), QStringLiteral("作者確認 Planning 後才允許開始寫正文"));
    stop_button_ = new QPushButton(QStringLiteral("停止 AI"), flow);
    stop_button_->setStyleSheet(QStringLiteral("QPushButton:enabled { background: #B33A3A; color: white; font-weight: 600; }"));
    // Enabled only while a worker runs. start_worker turns it on, and stop_generation and
    // job_ended turn it off, so it is left out of job_locked_controls.
    stop_button_->setEnabled(false);
    for (QPushButton* button : {read_button_, research_button_, plan_button_, confirm_plan_button_}) first_row->addWidget(button);
    first_row->addStretch(1);
    first_row->addWidget(stop_button_);
    flow_layout->addLayout(first_row);
    auto* second_row = new QHBoxLayout();
    scene_button_ = flow_button(flow, QStringLiteral("⑤ 第二階段：寫下一場景"), QStringLiteral("一次只產生一個場景，尚未收入整章草稿"));
    confirm_scene_button_ = flow_button(flow, QStringLiteral("確認本場景"), QStringLiteral("閱讀場景與規則報告後，確認採用本場景"));
    polish_button_ = flow_button(flow, QStringLiteral("⑦ 第三階段：伏筆／鉤子／文風"),
                                 QStringLiteral("只修整伏筆、鉤子與文風，不得改變已確認事件與正典"));
    facts_button_ = flow_button(flow, QStringLiteral("⑧ 確認新事實"), QStringLiteral("確認 AI 是否加入未知人物、能力、物品、地點或設定"));
    supervise_button_ = flow_button(flow, QStringLiteral("⑨ 引擎監督驗收"), QStringLiteral("規則先驗收，AI只評估需要理解的文學品質"));
    repair_button_ = flow_button(flow, QStringLiteral("局部修正失敗項目"), QStringLiteral("只啟用驗收失敗的子引擎，不重做已通過項目"));
    review_button_ = flow_button(flow, QStringLiteral("⑩ 整章一致性檢查"), QStringLiteral("全部場景完成後，執行完整的一致性檢查"));
    for (QPushButton* button : {scene_button_, confirm_scene_button_, polish_button_, facts_button_, supervise_button_, repair_button_,
                                review_button_})
        second_row->addWidget(button);
    flow_layout->addLayout(second_row);
    auto* flow_note = new QLabel(QStringLiteral("程式會先計字；場景不足會自動補寫最多 2 次。標準 3,000 字整章至少 2,700 字。"), flow);
    flow_note->setStyleSheet(QStringLiteral("color: #666;"));
    flow_layout->addWidget(flow_note);
    layout->addWidget(flow);

    // The views.
    tabs_ = new QTabWidget(this);
    context_view_ = read_only_view(tabs_, QStringLiteral("小說資料與已核准研究"));
    plan_view_ = read_only_view(tabs_, QStringLiteral("章節 Planning（尚未確認）"));
    scene_view_ = read_only_view(tabs_, QString());
    scene_report_view_ = read_only_view(tabs_, QString());
    current_view_ = read_only_view(tabs_, QStringLiteral("產生草稿後顯示目前正文"));
    draft_view_ = read_only_view(tabs_, QStringLiteral("AI 草稿會顯示在這裡"));
    facts_view_ = read_only_view(tabs_, QStringLiteral("寫作後新事實掃描（待作者確認）"));
    supervision_view_ = read_only_view(tabs_, QStringLiteral("引擎監督驗收／局部修正"));
    review_view_ = read_only_view(tabs_, QStringLiteral("修改差異與一致性報告"));
    auto* scene_split = new QSplitter(Qt::Horizontal, tabs_);
    scene_split->addWidget(titled_view(scene_split, QStringLiteral("本場景正文（尚未確認）"), scene_view_));
    scene_split->addWidget(titled_view(scene_split, QStringLiteral("本場景規則檢查"), scene_report_view_));
    scene_split->setSizes({650, 350});
    scene_page_ = scene_split;
    auto* compare_split = new QSplitter(Qt::Horizontal, tabs_);
    compare_split->addWidget(titled_view(compare_split, QStringLiteral("目前正文"), current_view_));
    compare_split->addWidget(titled_view(compare_split, QStringLiteral("AI 草稿（尚未寫入）"), draft_view_));
    compare_split->setSizes({500, 500});
    compare_page_ = compare_split;
    tabs_->addTab(context_view_, QStringLiteral("小說資料與已核准研究"));
    tabs_->addTab(plan_view_, QStringLiteral("章節 Planning（尚未確認）"));
    tabs_->addTab(scene_page_, QStringLiteral("分場景 Writing"));
    tabs_->addTab(compare_page_, QStringLiteral("正文對照"));
    tabs_->addTab(facts_view_, QStringLiteral("寫作後新事實掃描（待作者確認）"));
    tabs_->addTab(supervision_view_, QStringLiteral("引擎監督驗收／局部修正"));
    tabs_->addTab(review_view_, QStringLiteral("修改差異與一致性報告"));
    layout->addWidget(tabs_, 1);

    // The decision row.
    auto* decision = new QHBoxLayout();
    status_label_ = new QLabel(START_STATUS, this);
    status_label_->setWordWrap(true);
    reject_button_ = new QPushButton(QStringLiteral("拒絕本次草稿"), this);
    override_button_ = new QPushButton(QStringLiteral("仍然接受篇幅不足"), this);
    accept_button_ = new QPushButton(QStringLiteral("⑪ 確認收入正文"), this);
    accept_button_->setMinimumHeight(34);
    accept_button_->setStyleSheet(QStringLiteral("QPushButton:enabled { background: #2F7D4A; color: white; font-weight: 700; }"));
    decision->addWidget(status_label_, 1);
    decision->addWidget(reject_button_);
    decision->addWidget(override_button_);
    decision->addWidget(accept_button_);
    layout->addLayout(decision);

    connect(refresh_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::refresh_chapters);
    connect(expand_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::open_requirement_editor);
    // Besides showing the area, the handler flips the caption between show and hide and resizes
    // the settings group to match.
    connect(advanced_button_, &QPushButton::toggled, this, [this](bool shown) {
        advanced_button_->setText(shown ? QStringLiteral("隱藏進階創作設定") : QStringLiteral("顯示進階創作設定"));
        advanced_area_->setVisible(shown);
        settings_group_->setMinimumHeight(shown ? 295 : 205);
    });
    connect(benchmark_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::start_organizer_benchmark);
    connect(read_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::read_context);
    connect(research_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::open_research);
    connect(plan_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::start_discussion);
    connect(confirm_plan_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::confirm_plan);
    connect(stop_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::stop_generation);
    connect(scene_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::start_draft);
    connect(confirm_scene_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::confirm_scene);
    connect(polish_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::start_polish);
    connect(facts_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::confirm_new_facts);
    connect(supervise_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::start_supervision);
    connect(repair_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::start_targeted_repair);
    connect(review_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::run_review);
    connect(reject_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::reject);
    connect(override_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::confirm_length_override);
    connect(accept_button_, &QPushButton::clicked, this, &CreativeWorkflowPanel::accept);
    // Only the chapter and action pickers reset a run when changed. The length, compute and other
    // settings are read afresh whenever a step starts.
    connect(chapter_combo_, &QComboBox::currentIndexChanged, this, &CreativeWorkflowPanel::flow_changed_by_picker);
    connect(action_combo_, &QComboBox::currentIndexChanged, this, &CreativeWorkflowPanel::flow_changed_by_picker);
}

// The controls start_worker disables for the length of a job. job_ended re-enables all of them,
// and apply_gates then switches off whatever the current state forbids.
QList<QWidget*> CreativeWorkflowPanel::job_locked_controls() const {
    return {chapter_combo_,   action_combo_,      length_combo_,     compute_combo_,       scene_count_combo_,
            organizer_combo_, foreshadow_combo_,  hook_combo_,       style_combo_,         length_policy_combo_,
            small_model_edit_, read_button_,      research_button_,  plan_button_,         confirm_plan_button_,
            scene_button_,    confirm_scene_button_, polish_button_, facts_button_,        supervise_button_,
            repair_button_,   review_button_,     reject_button_,    override_button_,     accept_button_,
            refresh_button_,  benchmark_button_};
}

// With no callback the page counts as ready. A callback that returns false makes read_context and
// accept return without doing anything.
bool CreativeWorkflowPanel::prepared() const { return !prepare_callback_ || prepare_callback_(); }

// Busy while a worker runs, while a plan waits for the author's confirmation, while a scene waits
// for confirmation, or while a draft proposal exists.
bool CreativeWorkflowPanel::is_busy() const {
    return job_running() || (plan_ && !plan_confirmed_) || pending_scene_.has_value() || proposal_.has_value();
}

// refresh_chapters stores the chapter id as item data. An empty combo gives an empty string, which
// read_context and the speed test refuse.
QString CreativeWorkflowPanel::selected_chapter_id() const { return chapter_combo_->currentData().toString(); }

// Trimmed, so a requirement made only of whitespace counts as none.
QString CreativeWorkflowPanel::requirement() const { return text::trimmed(requirement_edit_->toPlainText()); }

QString CreativeWorkflowPanel::combo_key(const QComboBox* combo) { return combo->currentData().toString(); }

// Remembers the selected id before clearing, so the same chapter can be selected again after the
// reload.
void CreativeWorkflowPanel::refresh_chapters() {
    const QString remembered = selected_chapter_id();
    // This flag and the signal blocker keep the clear-and-refill from reaching
    // flow_changed_by_picker, which would otherwise wipe the current run.
    refreshing_ = true;
    {
        const QSignalBlocker blocker(chapter_combo_);
        chapter_combo_->clear();
        try {
            // Uses the shared in-memory snapshot when one was given. Without one, it loads the
            // book's novel file through a fresh repository.
            const NovelDocument document = novel_ ? *novel_->get() : NovelRepository(BookPaths(project_root_).novel()).load();
            for (qsizetype i = 0; i < document.chapters.size(); ++i)
                chapter_combo_->addItem(QString::number(i + 1) + QStringLiteral(". ") + document.chapters[i].title,
                                        document.chapters[i].chapter_id);
            // findData gives -1 for an id that no longer exists, and an empty remembered id is
            // skipped outright. In both cases the combo keeps the item it selected on the first
            // insert.
            const int index = remembered.isEmpty() ? -1 : chapter_combo_->findData(remembered);
            if (index >= 0) chapter_combo_->setCurrentIndex(index);
        } catch (const std::exception& error) {
            // Told once when the window tells the book's store failures (the editor tells it first).
            store_failures::tell(this, QStringLiteral("讀取失敗"), error_message(error));
        }
    }
    refreshing_ = false;
    // Runs after the refill so the read button follows whether any chapter exists. After a load
    // error the combo stays empty and reading is off.
    apply_gates();
}

// Ignored during a refresh or a job, and when no context and no proposal exist yet. Otherwise the
// whole run is cleared, because a plan, scenes or draft made for one chapter and action do not
// carry over to another.
void CreativeWorkflowPanel::flow_changed_by_picker() {
    if (refreshing_ || job_running()) return;
    if (!context_ && !proposal_) return;
    clear_flow_fields();
    clear_views();
    status_label_->setText(QStringLiteral("章節或動作已變更，請重新從第 1 步讀取資料。"));
    apply_gates();
    update_strip();
}

// Resets every piece of run state to empty and stage_ to 0. It leaves the views and the strip
// alone, so callers pair it with clear_views and with update_strip or set_stage.
void CreativeWorkflowPanel::clear_flow_fields() {
    context_.reset();
    lock_.reset();
    plan_.reset();
    plan_confirmed_ = false;
    pending_scene_.reset();
    accepted_scenes_.clear();
    proposal_.reset();
    review_.reset();
    fact_report_.reset();
    facts_confirmed_ = false;
    final_length_check_.reset();
    length_override_ = false;
    active_engines_.clear();
    supervision_report_.reset();
    // Stage 0 means no box is done and box 1 is the highlighted next step.
    stage_ = 0;
}

void CreativeWorkflowPanel::clear_views() {
    for (QPlainTextEdit* view : {context_view_, plan_view_, scene_view_, scene_report_view_, current_view_, draft_view_, facts_view_,
                                 supervision_view_, review_view_})
        view->clear();
}

void CreativeWorkflowPanel::set_stage(int stage) {
    stage_ = stage;
    update_strip();
}

// Example: with stage_ = 3, boxes 1 to 3 get the GREEN style and a check mark, box 4 gets BLUE
// with its number, and boxes 5 to 11 get the muted style with their numbers. Each label is
// HTML-escaped before it goes into its span.
void CreativeWorkflowPanel::update_strip() {
    QStringList boxes;
    for (int i = 1; i <= STAGE_LABELS.size(); ++i) {
        const QString& label = STAGE_LABELS[i - 1];
        QString style;
        QString text;
        if (i <= stage_) {
            style = QStringLiteral("background:%1;color:white;").arg(GREEN);
            text = QStringLiteral("✓ ") + label;
        } else {
            style = i == stage_ + 1 ? QStringLiteral("background:%1;color:white;").arg(BLUE)
                                    : QStringLiteral("background:#E7EBF0;color:#667;");
            text = QString::number(i) + QStringLiteral(" ") + label;
        }
        boxes.append(QStringLiteral("<span style=\"%1padding:6px 12px;border-radius:4px;\">%2</span>")
                         .arg(style, text.toHtmlEscaped()));
    }
    progress_label_->setText(boxes.join(QStringLiteral("&nbsp;→&nbsp;")));
}

void CreativeWorkflowPanel::show_tab(QWidget* page) { tabs_->setCurrentWidget(page); }

// A union that keeps first-seen order and skips duplicates. The list starts from the plan's
// engines, then gains those reported by each scene and by the polish, and supervision receives it.
void CreativeWorkflowPanel::add_active_engines(const QStringList& engines) {
    for (const QString& engine : engines)
        if (!active_engines_.contains(engine)) active_engines_.append(engine);
}

// Does nothing while a job runs, so the controls start_worker switched off stay off until
// job_ended. Each enable below matches the guard at the top of the corresponding start_ or
// confirm_ method.
void CreativeWorkflowPanel::apply_gates() {
    if (job_running()) return;
    // Also true when no plan exists yet, so the plan-shaping settings start out editable.
    const bool plan_open = !plan_confirmed_;
    const bool have_facts = fact_report_.has_value();
    const bool supervision_passed = supervision_report_ && supervision_report_->passed();
    const bool draft_ready = proposal_ && have_facts && facts_confirmed_;
    const bool length_ok = final_length_check_ && (final_length_check_->passed() || length_override_);

    read_button_->setEnabled(chapter_combo_->count() > 0);
    research_button_->setEnabled(true);
    plan_button_->setEnabled(context_.has_value() && plan_open);
    // These settings shape the plan and how its scenes are written, so they freeze once the author
    // confirms the plan.
    for (QWidget* control : {static_cast<QWidget*>(organizer_combo_), static_cast<QWidget*>(small_model_edit_),
                             static_cast<QWidget*>(scene_count_combo_), static_cast<QWidget*>(length_policy_combo_),
                             static_cast<QWidget*>(benchmark_button_)})
        control->setEnabled(plan_open);
    confirm_plan_button_->setEnabled(plan_.has_value() && plan_open);
    // A scene can be written only after the plan is confirmed, while no scene waits for
    // confirmation, and while fewer scenes are accepted than planned. For example, 2 accepted of 3
    // planned allows scene 3; 3 of 3 does not.
    scene_button_->setEnabled(plan_ && plan_confirmed_ && !pending_scene_ && accepted_scenes_.size() < plan_->scenes().size());
    confirm_scene_button_->setEnabled(pending_scene_.has_value());
    // Polish is offered once per draft. take_polish and take_repair both set a fact report, and
    // that switches this button off.
    polish_button_->setEnabled(proposal_.has_value() && !have_facts);
    // Only when the report asks for confirmation. When it does not, take_polish has already set
    // facts_confirmed_.
    facts_button_->setEnabled(have_facts && fact_report_->requires_confirmation() && !facts_confirmed_);
    supervise_button_->setEnabled(draft_ready);
    // Repair is offered only after a failed supervision. take_repair clears the report, so a
    // repaired draft has to be supervised again.
    repair_button_->setEnabled(supervision_report_ && !supervision_report_->passed());
    review_button_->setEnabled(draft_ready && supervision_passed);
    override_button_->setEnabled(final_length_check_ && !final_length_check_->passed() && !length_override_);
    reject_button_->setEnabled(context_ || plan_ || pending_scene_ || proposal_);
    // Accept needs the whole chain: a draft with confirmed facts, a passed supervision, a review,
    // and a length check that passed or was explicitly overridden.
    accept_button_->setEnabled(draft_ready && review_.has_value() && length_ok && supervision_passed);
    // These stay editable at every stage. A change of chapter or action clears the run through
    // flow_changed_by_picker.
    for (QWidget* control : {static_cast<QWidget*>(chapter_combo_), static_cast<QWidget*>(action_combo_),
                             static_cast<QWidget*>(length_combo_), static_cast<QWidget*>(compute_combo_),
                             static_cast<QWidget*>(foreshadow_combo_), static_cast<QWidget*>(hook_combo_),
                             static_cast<QWidget*>(style_combo_), static_cast<QWidget*>(refresh_button_)})
        control->setEnabled(true);
}

// ① ------------------------------------------------------------------------------------------

void CreativeWorkflowPanel::read_context() {
    // Also refused while a job runs or when the prepare callback declines.
    if (job_running() || !prepared()) return;
    const QString chapter_id = selected_chapter_id();
    if (chapter_id.isEmpty()) {
        prompter().information(this, QStringLiteral("沒有章節"), QStringLiteral("請先建立並選擇章節。"));
        return;
    }
    const QString compute = combo_key(compute_combo_);
    const QString wanted = requirement();
    // Both results are gathered before any state is touched. A failed read therefore leaves the
    // previous run and its views exactly as they were.
    std::optional<WorkflowContext> context;
    std::optional<CanonicalLock> lock;
    try {
        const QString engine_error = ensure_engine();
        if (!engine_error.isEmpty()) throw RuntimeError(engine_error);
        context = engine_->load_context(chapter_id, compute, wanted);
        lock = engine_->build_canonical_lock(chapter_id, wanted);
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("讀取失敗"), error_message(error));
        return;
    }
    // A successful read starts a new run, so any earlier plan, scenes or draft are dropped.
    clear_flow_fields();
    clear_views();
    context_ = std::move(context);
    lock_ = std::move(lock);
    // The context tab shows the canonical lock's summary first, then a blank line, then the
    // context summary.
    context_view_->setPlainText(lock_->summary() + QStringLiteral("\n\n") + context_->summary());
    show_tab(context_view_);
    status_label_->setText(QStringLiteral("智慧調度完成｜算力：") + context_->compute_label + QStringLiteral("｜調閱：") +
                           context_->dispatch_label + QStringLiteral("｜已核准研究 ") +
                           QString::number(context_->approved_research_count) + QStringLiteral(" 筆｜") +
                           context_->evidence_status);
    // Stage 1 marks the data and lock step as done. Research is highlighted next, but the plan
    // button depends only on the context.
    set_stage(1);
    apply_gates();
}

// ② ------------------------------------------------------------------------------------------

void CreativeWorkflowPanel::open_research() { emit research_requested(requirement()); }

// Jobs ---------------------------------------------------------------------------------------

bool CreativeWorkflowPanel::start_worker(
    const QString& action, std::function<QVariant(CreativeWorkflowEngine&, const std::function<bool()>&)> job,
    const QString& status) {
    // Returns false when a job is already running or the engine cannot be built. In the second
    // case the message is shown through job_failed.
    if (job_running()) return false;
    const QString engine_error = ensure_engine();
    if (!engine_error.isEmpty()) {
        job_failed(engine_error);
        return false;
    }
    // Locks every step control so no second job or state change can begin while the worker runs on
    // its copied values.
    for (QWidget* control : job_locked_controls()) control->setEnabled(false);
    stop_button_->setEnabled(true);
    status_label_->setText(status);
    // The worker's closure holds its own shared_ptr to the engine, so the engine outlives the job.
    // The job closures built by the start_ methods receive only values they captured themselves,
    // never panel members.
    worker_ = new CreativeWorkflowWorker(
        action,
        [engine = engine_, job = std::move(job)](const std::function<bool()>& cancel_check) { return job(*engine, cancel_check); },
        this);
    connect(worker_, &CreativeWorkflowWorker::result_ready, this, &CreativeWorkflowPanel::job_succeeded);
    connect(worker_, &CreativeWorkflowWorker::error_occurred, this, &CreativeWorkflowPanel::job_failed);
    // A stop only changes the status text. The ended signal still follows, and job_ended restores
    // the controls.
    connect(worker_, &CreativeWorkflowWorker::generation_cancelled, this,
            [this] { status_label_->setText(STOPPED_STATUS); });
    connect(worker_, &BackgroundJob::ended, this, &CreativeWorkflowPanel::job_ended);
    worker_->start();
    return true;
}

// Routes a finished job's QVariant to the take_ method for its action, and ignores any action not
// listed. The take_ methods update state and views; enabling is left to job_ended.
void CreativeWorkflowPanel::job_succeeded(const QString& action, const QVariant& result) {
    if (action == CreativeWorkflowWorker::BENCHMARK) take_benchmark(result.value<OrganizerBenchmarkResult>());
    else if (action == CreativeWorkflowWorker::PLANNING) take_plan(result.value<ChapterPlan>());
    else if (action == CreativeWorkflowWorker::SCENE) take_scene(result.value<SceneDraft>());
    else if (action == CreativeWorkflowWorker::POLISH) take_polish(result.value<LiteraryRevisionResult>());
    else if (action == CreativeWorkflowWorker::SUPERVISE) take_supervision(result.value<EngineSupervisionReport>());
    else if (action == CreativeWorkflowWorker::REPAIR_ENGINES) take_repair(result.value<TargetedRepairResult>());
}

// Also used when the engine cannot be built. It leaves the run's state unchanged, so the same step
// can be tried again.
void CreativeWorkflowPanel::job_failed(const QString& message) {
    status_label_->setText(FAILED_STATUS);
    prompter().warning(this, QStringLiteral("AI 處理失敗"), message);
}

// deleteLater instead of delete, because this slot runs in response to a signal from the worker
// itself.
void CreativeWorkflowPanel::job_ended() {
    worker_->deleteLater();
    worker_ = nullptr;
    // Everything is re-enabled first, then apply_gates switches off what the current state
    // forbids.
    for (QWidget* control : job_locked_controls()) control->setEnabled(true);
    stop_button_->setEnabled(false);
    apply_gates();
}

// Only asks the worker to stop. The job finishes on its own, and job_ended then restores the
// controls.
void CreativeWorkflowPanel::stop_generation() {
    if (!job_running()) return;
    worker_->cancel();
    stop_button_->setEnabled(false);
    status_label_->setText(QStringLiteral("正在停止 AI... "));
}

// Speed test ---------------------------------------------------------------------------------

void CreativeWorkflowPanel::start_organizer_benchmark() {
    // Needs only a selected chapter and a model name, not a loaded context. Its button is locked
    // once the plan is confirmed.
    if (job_running()) return;
    const QString chapter_id = selected_chapter_id();
    if (chapter_id.isEmpty()) {
        prompter().information(this, QStringLiteral("沒有章節"), QStringLiteral("請先建立並選擇章節。"));
        return;
    }
    const QString model = text::trimmed(small_model_edit_->text());
    if (model.isEmpty()) {
        prompter().information(this, QStringLiteral("尚未指定小模型"),
                               QStringLiteral("請輸入已安裝的 3B～7B Ollama 模型名稱。Solvane 不會自動下載。"));
        return;
    }
    start_worker(
        CreativeWorkflowWorker::BENCHMARK,
        [chapter_id, wanted = requirement(), model, compute = combo_key(compute_combo_)](
            CreativeWorkflowEngine& engine, const std::function<bool()>& cancel_check) {
            return QVariant::fromValue(engine.benchmark_context_organizer(chapter_id, wanted, model, compute, cancel_check));
        },
        QStringLiteral("正在實測規則引擎、小模型載入與整理速度..."));
}

// The speed-test summary replaces the text in the context tab, but context_ itself is kept.
void CreativeWorkflowPanel::take_benchmark(const OrganizerBenchmarkResult& result) {
    context_view_->setPlainText(result.summary());
    show_tab(context_view_);
    status_label_->setText(QStringLiteral("整理速度實測完成｜自動模式將採用：") +
                           (result.recommended_mode == QStringLiteral("small") ? QStringLiteral("小模型 ") + result.model
                                                                               : QStringLiteral("規則引擎")));
    // Switching the combo to "auto" makes later plan and scene steps use the recommendation the
    // engine has just stored.
    organizer_combo_->setCurrentIndex(organizer_combo_->findData(QStringLiteral("auto")));
}

// ③ ④ ----------------------------------------------------------------------------------------

void CreativeWorkflowPanel::start_discussion() {
    // Despite its name this starts the planning job. It can run again to replace an unconfirmed
    // plan, but not after confirmation.
    if (job_running() || !context_ || !lock_ || plan_confirmed_) return;
    // Filled on the GUI thread from the pickers as they are now, so later picker changes do not
    // reach a running job.
    ChapterPlanRequest request{.chapter_id = selected_chapter_id(),
                               .requirement = requirement(),
                               .action = combo_key(action_combo_),
                               .target_length = length_combo_->currentData().toInt(),
                               .compute = combo_key(compute_combo_),
                               .organizer_mode = combo_key(organizer_combo_),
                               .small_model = text::trimmed(small_model_edit_->text()),
                               .scene_count = scene_count_combo_->currentData().toInt()};
    start_worker(
        CreativeWorkflowWorker::PLANNING,
        [request, lock = *lock_](CreativeWorkflowEngine& engine, const std::function<bool()>& cancel_check) {
            ChapterPlanRequest asked = request;
            // The lock was copied into the closure, and this pointer refers to that copy. It
            // therefore stays valid for the whole create_plan call.
            asked.canonical_lock = &lock;
            return QVariant::fromValue(engine.create_plan(asked, cancel_check));
        },
        QStringLiteral("AI 正在產生章節 Planning；尚未開始寫正文..."));
}

// A new plan replaces the old one and drops every scene and draft built on it. The active-engine
// list starts again from the plan's own list.
void CreativeWorkflowPanel::take_plan(const ChapterPlan& plan) {
    plan_ = plan;
    active_engines_ = plan.active_engines();
    plan_confirmed_ = false;
    pending_scene_.reset();
    accepted_scenes_.clear();
    proposal_.reset();
    review_.reset();
    plan_view_->setPlainText(plan.to_text());
    show_tab(plan_view_);
    status_label_->setText(QStringLiteral("Planning 完成｜算力：") + plan.compute_label() + QStringLiteral("｜共 ") +
                           QString::number(plan.scenes().size()) + QStringLiteral(" 個場景｜請作者確認後再寫正文。"));
    // Stage 3 marks the story skeleton as done and highlights the author's confirmation. Enabling
    // follows later in job_ended.
    set_stage(3);
}

// Once confirmed, the plan and its settings stay fixed until a reject, a picker change or a new
// read.
void CreativeWorkflowPanel::confirm_plan() {
    if (job_running() || !plan_ || plan_confirmed_) return;
    const QString count = QString::number(plan_->scenes().size());
    const QString question = QStringLiteral("即將確認《") + plan_->chapter_title() + QStringLiteral("》的 ") + count +
                             QStringLiteral(" 個場景。\n\n確認後會依順序逐場景寫作；Planning 與場景仍不會直接收入正文。\n"
                                            "確定採用這份 Planning 嗎？");
    if (!prompter().question(this, QStringLiteral("確認章節 Planning"), question, false)) return;
    // Scene state is cleared again so that writing starts at scene 1.
    plan_confirmed_ = true;
    pending_scene_.reset();
    accepted_scenes_.clear();
    status_label_->setText(QStringLiteral("Planning 已由作者確認｜共 ") + count + QStringLiteral(" 個場景｜可以開始寫 Scene 1。"));
    set_stage(4);
    apply_gates();
}

// ⑤ and the scene's confirmation -------------------------------------------------------------

void CreativeWorkflowPanel::start_draft() {
    // The guard matches the gate. For example, a 3-scene plan with 3 accepted scenes returns at
    // once, because the last confirm_scene already built the draft.
    if (job_running() || !plan_ || !plan_confirmed_ || pending_scene_ || accepted_scenes_.size() >= plan_->scenes().size()) return;
    // Scenes are numbered from 1 in plan order: with two accepted, this writes scene 3.
    const int number = int(accepted_scenes_.size()) + 1;
    SceneWriteOptions options{.compute = combo_key(compute_combo_),
                              .organizer_mode = combo_key(organizer_combo_),
                              .small_model = text::trimmed(small_model_edit_->text()),
                              .length_policy = combo_key(length_policy_combo_),
                              .max_supplements = MAX_SUPPLEMENTS};
    // The closure copies the plan, the accepted texts, the options and the lock, so the worker
    // sees them as they were when the job started.
    start_worker(
        CreativeWorkflowWorker::SCENE,
        [plan = *plan_, number, accepted = accepted_scenes_, options, lock = lock_](
            CreativeWorkflowEngine& engine, const std::function<bool()>& cancel_check) {
            SceneWriteOptions asked = options;
            // lock_ is normally set together with context_. A missing lock is passed on as null
            // rather than dereferenced, and a present one points at the closure's copy.
            asked.canonical_lock = lock ? &*lock : nullptr;
            return QVariant::fromValue(engine.write_scene(plan, number, accepted, asked, cancel_check));
        },
        QStringLiteral("AI 正在撰寫 Scene ") + QString::number(number) + QStringLiteral("；完成後仍需作者確認..."));
}

// The scene waits in pending_scene_ until confirm_scene, and any earlier review is dropped.
void CreativeWorkflowPanel::take_scene(const SceneDraft& scene) {
    pending_scene_ = scene;
    add_active_engines(scene.active_engines());
    review_.reset();
    scene_view_->setPlainText(scene.text());
    scene_report_view_->setPlainText(scene.report());
    show_tab(scene_page_);
    status_label_->setText(QStringLiteral("Scene ") + QString::number(scene.scene_number()) + QStringLiteral(" 完成｜算力：") +
                           scene.compute_label() + QStringLiteral("｜新增規則問題 ") +
                           QString::number(scene.new_issues().size()) + QStringLiteral(" 項｜請作者確認本場景。"));
    set_stage(5);
}

// Also needs the plan, since the planned scene count decides whether this confirmation completes
// the chapter.
void CreativeWorkflowPanel::confirm_scene() {
    if (job_running() || !pending_scene_ || !plan_) return;
    const SceneDraft& scene = *pending_scene_;
    QString question = QStringLiteral("即將採用 Scene ") + QString::number(scene.scene_number()) + QStringLiteral("《") +
                       scene.scene_title() + QStringLiteral("》。\n規則檢查新增問題：") +
                       QString::number(scene.new_issues().size()) +
                       QStringLiteral(" 項。\n\n這只會加入本次記憶中的候選草稿，不會修改小說正文。");
    // A scene whose length check still failed after the supplements can be accepted, but the
    // question then calls it an exception.
    if (scene.length_check() && !scene.length_check()->passed())
        question += QStringLiteral("\n\n⚠ 自動補寫最多兩次後仍未達篇幅下限。這是例外採用，不是一般確認。");
    question += QStringLiteral("\n確定嗎？");
    if (!prompter().question(this, QStringLiteral("確認本場景"), question, false)) return;
    // Only the scene's text is kept. Its report and checks go no further than this confirmation.
    accepted_scenes_.append(scene.text());
    pending_scene_.reset();
    scene_view_->clear();
    scene_report_view_->clear();
    const int planned = int(plan_->scenes().size());
    const int accepted = int(accepted_scenes_.size());
    // The last accepted scene triggers a whole-chapter proposal built on the GUI thread. If that
    // throws, the scenes stay accepted and no proposal exists, so writing stays off and reject
    // clears the run.
    if (accepted >= planned) {
        try {
            proposal_ = engine_->finalize_scenes(*plan_, accepted_scenes_);
        } catch (const std::exception& error) {
            prompter().critical(this, QStringLiteral("無法組成整章草稿"), error_message(error));
            apply_gates();
            return;
        }
        current_view_->setPlainText(proposal_->original_content());
        draft_view_->setPlainText(proposal_->proposed_content());
        show_tab(compare_page_);
        status_label_->setText(QStringLiteral("全部場景已逐一確認；請執行第三階段伏筆、鉤子與文風修整。"));
        // Stage 6 marks the full draft as done; the foreshadow, hook and style polish is next.
        set_stage(6);
    } else {
        status_label_->setText(QStringLiteral("Scene ") + QString::number(accepted) + QStringLiteral(" 已確認｜下一步：撰寫 Scene ") +
                               QString::number(accepted + 1) + QStringLiteral("／") + QString::number(planned) +
                               QStringLiteral("。"));
        set_stage(5);
    }
    apply_gates();
}

// Clears only the in-memory run and its views. Nothing is written to the book before accept.
void CreativeWorkflowPanel::reject() {
    if (job_running()) return;
    clear_flow_fields();
    clear_views();
    status_label_->setText(QStringLiteral("本次流程已清除，小說沒有變更。"));
    apply_gates();
    // Needed because clear_flow_fields sets stage_ to 0 without redrawing the strip.
    update_strip();
}

// ⑦ ⑧ ⑨ and the repair ----------------------------------------------------------------------

void CreativeWorkflowPanel::start_polish() {
    // Matches the gate: one polish per draft, before any fact report exists.
    if (job_running() || !proposal_ || !plan_ || !lock_ || fact_report_) return;
    // Besides the three levels, the accepted scene texts travel with the assembled proposal.
    RevisionOptions options{.foreshadow_level = combo_key(foreshadow_combo_),
                            .hook_level = combo_key(hook_combo_),
                            .style_level = combo_key(style_combo_),
                            .scene_texts = accepted_scenes_,
                            .compute = combo_key(compute_combo_)};
    start_worker(
        CreativeWorkflowWorker::POLISH,
        [proposal = *proposal_, plan = *plan_, lock = *lock_, options](CreativeWorkflowEngine& engine,
                                                                       const std::function<bool()>& cancel_check) {
            return QVariant::fromValue(engine.revise_literary(proposal, plan, lock, options, cancel_check));
        },
        QStringLiteral("AI 正在進行第三階段修整；不允許改變正典與已確認事件..."));
}

// The revised proposal replaces the draft. Any earlier supervision and review are dropped, since
// they judged the older text.
void CreativeWorkflowPanel::take_polish(const LiteraryRevisionResult& result) {
    proposal_ = result.proposal;
    fact_report_ = result.fact_report;
    // When the report needs no confirmation, the facts count as confirmed at once and the strip
    // jumps to stage 8. Otherwise stage 7 waits for confirm_new_facts.
    facts_confirmed_ = !result.fact_report.requires_confirmation();
    review_.reset();
    supervision_report_.reset();
    add_active_engines(result.active_engines);
    draft_view_->setPlainText(result.proposal.proposed_content());
    QString facts = result.fact_report.to_text() + QStringLiteral("\n\n【小說總引擎第三階段調度】\n") + result.engine_summary;
    // Length warnings get their own heading only when there are any.
    if (!result.warnings.isEmpty()) {
        facts += QStringLiteral("\n\n【第三階段篇幅保護】");
        for (const QString& warning : result.warnings) facts += QStringLiteral("\n- ") + warning;
    }
    facts_view_->setPlainText(facts);
    show_tab(facts_view_);
    if (facts_confirmed_) {
        status_label_->setText(QStringLiteral("第三階段修整完成；程式未發現待確認的新事實，可以進行引擎監督驗收。"));
        set_stage(8);
    } else {
        status_label_->setText(QStringLiteral("第三階段修整完成｜發現 ") + QString::number(result.fact_report.candidates.size()) +
                               QStringLiteral(" 項疑似新事實｜請作者逐項閱讀並確認。"));
        set_stage(7);
    }
}

// Confirmation only lets the flagged facts stay in this candidate draft; nothing here writes to
// the character or setting stores.
void CreativeWorkflowPanel::confirm_new_facts() {
    if (job_running() || !fact_report_ || facts_confirmed_) return;
    const QString question = QStringLiteral("程式偵測到 ") + QString::number(fact_report_->candidates.size()) +
                             QStringLiteral(" 項疑似新事實。\n\n確認代表你允許它們保留在本次候選正文；系統不會自動改寫人物庫或設定庫。\n"
                                            "請先閱讀『新事實掃描』頁。確定已人工確認嗎？");
    if (!prompter().question(this, QStringLiteral("確認新事實"), question, false)) return;
    facts_confirmed_ = true;
    status_label_->setText(QStringLiteral("新事實已由作者確認；下一步執行引擎監督驗收。"));
    set_stage(8);
    apply_gates();
}

// The active-engine list, which grew with the plan, every scene and the polish, is handed to the
// supervisor.
void CreativeWorkflowPanel::start_supervision() {
    if (job_running() || !proposal_ || !plan_ || !lock_ || !fact_report_ || !facts_confirmed_) return;
    const SupervisionOptions options{.length_policy = combo_key(length_policy_combo_), .compute = combo_key(compute_combo_)};
    start_worker(
        CreativeWorkflowWorker::SUPERVISE,
        [proposal = *proposal_, plan = *plan_, lock = *lock_, engines = active_engines_, options](
            CreativeWorkflowEngine& engine, const std::function<bool()>& cancel_check) {
            return QVariant::fromValue(engine.supervise_engines(proposal, plan, lock, engines, options, cancel_check));
        },
        QStringLiteral("引擎監督器正在先做規則驗收，再評估文學子引擎..."));
}

// Clears the review, the final length check and the override, so a review of an earlier text
// cannot unlock accept.
void CreativeWorkflowPanel::take_supervision(const EngineSupervisionReport& report) {
    supervision_report_ = report;
    review_.reset();
    final_length_check_.reset();
    length_override_ = false;
    supervision_view_->setPlainText(report.to_text());
    show_tab(supervision_view_);
    status_label_->setText(report.passed() ? QStringLiteral("引擎監督驗收通過；下一步執行整章一致性檢查。")
                                           : QStringLiteral("引擎驗收有 ") + QString::number(report.failed_checks().size()) +
                                                 QStringLiteral(" 項失敗；可以只修正失敗引擎，修正後必須重新驗收。"));
    // Stage 9 is set whether the report passed or not. After a failure the gates leave only repair
    // open.
    set_stage(9);
}

// Runs only after a failed report, and passes that report to the engine with the current policy
// and compute settings.
void CreativeWorkflowPanel::start_targeted_repair() {
    if (job_running() || !proposal_ || !plan_ || !lock_ || !supervision_report_ || supervision_report_->passed()) return;
    const SupervisionOptions options{.length_policy = combo_key(length_policy_combo_), .compute = combo_key(compute_combo_)};
    start_worker(
        CreativeWorkflowWorker::REPAIR_ENGINES,
        [proposal = *proposal_, plan = *plan_, lock = *lock_, report = *supervision_report_, options](
            CreativeWorkflowEngine& engine, const std::function<bool()>& cancel_check) {
            return QVariant::fromValue(engine.repair_failed_engines(proposal, plan, lock, report, options, cancel_check));
        },
        QStringLiteral("只啟用失敗的子引擎進行局部修正；其他已通過內容保持不變..."));
}

// The repaired text replaces the draft and makes every later result stale, so supervision, review,
// length check and override are all cleared. Supervision then has to run again.
void CreativeWorkflowPanel::take_repair(const TargetedRepairResult& result) {
    proposal_ = result.proposal;
    fact_report_ = result.fact_report;
    facts_confirmed_ = !result.fact_report.requires_confirmation();
    supervision_report_.reset();
    review_.reset();
    final_length_check_.reset();
    length_override_ = false;
    draft_view_->setPlainText(result.proposal.proposed_content());
    facts_view_->setPlainText(result.fact_report.to_text() + QStringLiteral("\n\n") + result.summary());
    supervision_view_->setPlainText(result.summary() + QStringLiteral("\n\n修正稿尚未重新驗收。"));
    show_tab(supervision_view_);
    status_label_->setText(QStringLiteral("局部修正完成；") + (facts_confirmed_ ? QStringLiteral("請重新執行引擎監督驗收。")
                                                                             : QStringLiteral("疑似出現新事實，請先由作者確認，再重新驗收。")));
    // Flagged new facts send the strip back to stage 7 for the author's confirmation. Otherwise
    // stage 8 leads straight to a new supervision.
    set_stage(facts_confirmed_ ? 8 : 7);
}

// ⑩ and the override -------------------------------------------------------------------------

QString CreativeWorkflowPanel::review_report(const WorkflowReview& review, const LengthCheck& check) const {
    // Builds the review tab: a unified diff of the current and proposed text with three lines of
    // context, the length-check summary, the counts, then each new issue numbered from 1.
    const QStringList difference =
        diff::unified_diff(text::split_lines(proposal_->original_content()), text::split_lines(proposal_->proposed_content()),
                           QStringLiteral("目前正文"), QStringLiteral("AI 草稿"), 3);
    QStringList lines = {QStringLiteral("【修改差異】")};
    // Identical texts get an explicit no-difference line instead of an empty section.
    if (difference.isEmpty()) lines.append(QStringLiteral("（沒有文字差異）"));
    else lines.append(difference);
    lines << QString() << QStringLiteral("【候選正文一致性檢查】") << check.summary();
    lines << QString()
          << QStringLiteral("完成 ") + QString::number(review.checks.size()) + QStringLiteral(" 類檢查｜全部問題 ") +
                 QString::number(review.issues.size()) + QStringLiteral("｜本草稿新增問題 ") + QString::number(review.new_issues.size());
    for (qsizetype i = 0; i < review.new_issues.size(); ++i) {
        const NovelIssue& issue = review.new_issues[i];
        lines << QString()
              << QString::number(i + 1) + QStringLiteral(". [") + issue.severity() + QStringLiteral("] ") + issue.category() +
                     QStringLiteral("｜") + issue.location()
              << issue.message() << QStringLiteral("建議：") + issue.suggestion();
    }
    // With no new issues, a closing line says so, so the report never ends on bare counts.
    if (review.new_issues.isEmpty()) lines << QString() << QStringLiteral("沒有偵測到由這份草稿新增的一致性問題。");
    return lines.join(QStringLiteral("\n"));
}

// Runs synchronously on the GUI thread, unlike the model steps, and only after a passed
// supervision of confirmed facts.
void CreativeWorkflowPanel::run_review() {
    if (job_running() || !proposal_ || !plan_ || !fact_report_ || !facts_confirmed_ || !supervision_report_ ||
        !supervision_report_->passed())
        return;
    std::optional<WorkflowReview> review;
    std::optional<LengthCheck> check;
    try {
        const QString engine_error = ensure_engine();
        if (!engine_error.isEmpty()) throw RuntimeError(engine_error);
        review = engine_->review(*proposal_);
        // Checks against the plan's target using the policy picked now, which may differ from the
        // one used while the scenes were written.
        check = CreativeWorkflowEngine::check_proposal_length(*proposal_, plan_->target_length(), combo_key(length_policy_combo_));
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("一致性檢查失敗"), error_message(error));
        return;
    }
    // Both results are installed only after both succeeded. A new review always withdraws an
    // earlier length override.
    review_ = std::move(review);
    final_length_check_ = std::move(check);
    length_override_ = false;
    review_view_->setPlainText(review_report(*review_, *final_length_check_));
    show_tab(review_view_);
    status_label_->setText(final_length_check_->passed()
                               ? QStringLiteral("檢查完成；請閱讀差異與報告，再決定是否收入正文。")
                               : QStringLiteral("整章篇幅不足，收入正文已鎖定；可返回補寫，或明確按『仍然接受篇幅不足』。"));
    // Stage 10 is set even when the length check fails; accept then stays locked until the
    // override.
    set_stage(10);
    apply_gates();
}

// Allowed once per review and only after a failed length check. Even then the final accept
// question still follows.
void CreativeWorkflowPanel::confirm_length_override() {
    if (job_running() || !final_length_check_ || final_length_check_->passed() || length_override_) return;
    const QString question = final_length_check_->summary() +
                             QStringLiteral("\n\n這會略過本次篇幅下限，但仍需最後確認才會寫入正文。確定嗎？");
    if (!prompter().question(this, QStringLiteral("例外接受篇幅不足"), question, false)) return;
    length_override_ = true;
    status_label_->setText(QStringLiteral("作者已明確允許本次篇幅不足；可以進行最後收入確認。"));
    apply_gates();
}

// ⑪ ------------------------------------------------------------------------------------------

void CreativeWorkflowPanel::accept() {
    // Checks the whole gate chain again instead of relying on the button state.
    if (job_running() || !proposal_ || !review_ || !fact_report_ || !facts_confirmed_ || !final_length_check_ ||
        !(final_length_check_->passed() || length_override_) || !supervision_report_ || !supervision_report_->passed())
        return;
    // If the prepare callback declines, nothing happens and the run stays as it is.
    if (!prepared()) return;
    // A local copy, so the applied draft and the title in the messages come from the same value.
    const AutoWriteProposal draft = *proposal_;
    const QString question = QStringLiteral("即將更新《") + draft.title() + QStringLiteral("》。\n本草稿新增的一致性問題：") +
                             QString::number(review_->new_issues.size()) + QStringLiteral(" 項。\n\n") +
                             final_length_check_->summary() + QStringLiteral("\n\n系統會先建立版本備份；確定要收入正文嗎？");
    if (!prompter().question(this, QStringLiteral("確認收入正文"), question, false)) return;
    ApplyResult result;
    try {
        // Either an exception or a failed result leaves the whole run in place, so accept can be
        // tried again.
        result = applier_->apply(draft);
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("草稿未寫入"), error_message(error));
        return;
    }
    if (!result.passed()) {
        prompter().critical(this, QStringLiteral("草稿未寫入"), result.summary());
        return;
    }
    prompter().information(this, QStringLiteral("已收入正文"),
                           QStringLiteral("《") + draft.title() + QStringLiteral("》已安全更新。\n\n版本備份：\n") + result.snapshot_path);
    // After a successful write the run is cleared and the chapter list is reloaded from the store.
    // set_stage(11) then shows every box as done.
    clear_flow_fields();
    clear_views();
    refresh_chapters();
    status_label_->setText(QStringLiteral("草稿已收入正文並完成版本核對。"));
    set_stage(11);
    // Listeners receive the chapter id reported by the apply result.
    emit novel_changed(result.chapter_id);
}

// The requirement editor ---------------------------------------------------------------------

void CreativeWorkflowPanel::open_requirement_editor() {
    // Opened with open(), so it is window-modal without blocking, and it deletes itself when
    // closed. It edits a copy of the requirement text.
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("requirement_editor"));
    dialog->setWindowTitle(QStringLiteral("放大編輯本章創作要求"));
    dialog->resize(820, 520);
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("可輸入本章目標、出場人物、地點、衝突、必須承接內容、伏筆與禁止事項。"), dialog));
    auto* editor = new QPlainTextEdit(dialog);
    editor->setPlainText(requirement_edit_->toPlainText());
    editor->setPlaceholderText(requirement_edit_->placeholderText());
    layout->addWidget(editor, 1);
    auto* buttons = new QHBoxLayout();
    auto* apply_button = new QPushButton(QStringLiteral("套用"), dialog);
    auto* cancel_button = new QPushButton(QStringLiteral("取消"), dialog);
    buttons->addStretch(1);
    buttons->addWidget(apply_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);
    // Apply copies the edited text back into the requirement box before closing; Cancel below
    // discards it.
    connect(apply_button, &QPushButton::clicked, dialog, [this, dialog, editor] {
        requirement_edit_->setPlainText(editor->toPlainText());
        dialog->accept();
    });
    connect(cancel_button, &QPushButton::clicked, dialog, &QDialog::reject);
    // Focus is set after open() so typing goes straight into the larger editor.
    dialog->open();
    editor->setFocus();
}

#include "moc_creative_workflow_panel.cpp"
