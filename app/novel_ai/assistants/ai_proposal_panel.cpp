/*
 * Hosts the proposal workflow in a page. The author picks categories and a compute level, types a
 * request and starts an AIProposalWorker on the shared engine. The proposal fills a checkable list
 * whose rows carry item ids, and a details pane shows the current item. Applying sends the checked
 * ids to a BackgroundJob that builds or reuses an AIProposalApplier; book_write_started and
 * book_write_finished surround the job, and data_changed follows a success. worker_ and apply_job_
 * mark the running jobs: is_busy reads both, and set_busy enables controls from that state and
 * from whether a proposal is shown.
 */
#include "app/novel_ai/assistants/ai_proposal_panel.h"

#include "app/common/background_job.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/assistants/ai_data_proposal_engine.h"
#include "app/novel_ai/assistants/ai_proposal_applier.h"
#include "app/novel_ai/assistants/ai_proposal_worker.h"
#include "app/ui/page_teardown.h"
#include "app/ui/prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Labels shown in the combo box, each paired with the compute key passed to the engine.
const QList<QPair<QString, QString>> PROPOSAL_COMPUTE_CHOICES = {
    {QStringLiteral("自動"), QStringLiteral("auto")},
    {QStringLiteral("低"), QStringLiteral("low")},
    {QStringLiteral("中"), QStringLiteral("medium")},
    {QStringLiteral("高"), QStringLiteral("high")},
};

// Column 0 of each row keeps its item id under this role, which ties the row back to proposal_ for
// details and for the apply selection.
constexpr int ITEM_ID_ROLE = Qt::UserRole;

}  // namespace

AIProposalPanel::AIProposalPanel(const QString& project_root, std::shared_ptr<NovelProvider> provider,
                                 std::function<bool()> prepare_callback, QWidget* parent)
    : QWidget(parent),
      project_root_(QDir::cleanPath(QFileInfo(project_root).absoluteFilePath())),
      provider_(std::move(provider)),
      prepare_(std::move(prepare_callback)) {
    // The engine is made at the first request: it validates the book's stores, which opening the
    // book must neither repeat nor fail on (a damaged store is told by its own page).

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("AI 架構提案落地"));
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    layout->addWidget(title);
    auto* notice = new QLabel(QStringLiteral(
        "AI 只會提出新增資料。你可以逐項勾選；確認後系統先建立全書備份，再收入人物、設定庫、地圖、大綱與聯動中心，不會覆蓋同名資料。"));
    notice->setWordWrap(true);
    layout->addWidget(notice);

    auto* category_row = new QHBoxLayout;
    category_row->addWidget(new QLabel(QStringLiteral("提案分類")));
    for (const ProposalCategory& category : proposal_categories()) {
        auto* box = new QCheckBox(category.label);
        // Every category starts ticked.
        box->setChecked(true);
        category_boxes_.append({category.key, box});
        category_row->addWidget(box);
    }
    category_row->addStretch(1);
    category_row->addWidget(new QLabel(QStringLiteral("算力")));
    compute_combo_ = new QComboBox;
    for (const auto& [label, key] : PROPOSAL_COMPUTE_CHOICES) compute_combo_->addItem(label, key);
    compute_combo_->setCurrentIndex(0);
    category_row->addWidget(compute_combo_);
    layout->addLayout(category_row);

    layout->addWidget(new QLabel(QStringLiteral("你希望建立的內容")));
    request_box_ = new QPlainTextEdit;
    request_box_->setMaximumHeight(95);
    request_box_->setPlaceholderText(QStringLiteral(
        "例如：依目前故事新增兩名敵方人物、一個關鍵物品、一個控制白塔的勢力，並規劃三個相互連動的大綱節點。"));
    layout->addWidget(request_box_);

    auto* action_row = new QHBoxLayout;
    // Model and server text reaches the status line: shown as plain text only.
    status_ = new QLabel(IDLE_STATUS);
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    stop_button_ = new QPushButton(QStringLiteral("停止"));
    generate_button_ = new QPushButton(QStringLiteral("AI 產生結構化提案"));
    action_row->addWidget(status_, 1);
    action_row->addWidget(stop_button_);
    action_row->addWidget(generate_button_);
    layout->addLayout(action_row);

    layout->addWidget(new QLabel(QStringLiteral("提案預覽（尚未寫入）")));
    auto* splitter = new QSplitter(Qt::Horizontal);
    list_ = new QTreeWidget;
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({QStringLiteral("收入"), QStringLiteral("分類"), QStringLiteral("名稱"), QStringLiteral("摘要")});
    list_->setColumnWidth(0, 55);
    list_->setColumnWidth(1, 110);
    list_->setColumnWidth(2, 190);
    details_ = new QPlainTextEdit;
    details_->setReadOnly(true);
    details_->setPlaceholderText(QStringLiteral("點選提案後顯示完整欄位。"));
    splitter->addWidget(list_);
    splitter->addWidget(details_);
    splitter->setSizes({700, 380});
    layout->addWidget(splitter, 1);

    auto* decision_row = new QHBoxLayout;
    clear_button_ = new QPushButton(QStringLiteral("清除提案"));
    apply_button_ = new QPushButton(QStringLiteral("確認收入勾選資料"));
    apply_button_->setStyleSheet(QStringLiteral(
        "QPushButton:enabled { background: #2F7D4A; color: white; font-weight: bold; }"));
    // The apply button stays off until a proposal is shown.
    apply_button_->setEnabled(false);
    decision_row->addStretch(1);
    decision_row->addWidget(clear_button_);
    decision_row->addWidget(apply_button_);
    layout->addLayout(decision_row);

    connect(generate_button_, &QPushButton::clicked, this, &AIProposalPanel::generate);
    connect(stop_button_, &QPushButton::clicked, this, &AIProposalPanel::stop);
    connect(clear_button_, &QPushButton::clicked, this, [this] { clear(true); });
    connect(apply_button_, &QPushButton::clicked, this, &AIProposalPanel::apply);
    connect(list_, &QTreeWidget::currentItemChanged, this, &AIProposalPanel::show_current_details);
    // Runs last because it touches every control created above.
    set_busy(false);
}

AIProposalPanel::~AIProposalPanel() { disconnect_descendants(this); }

QString AIProposalPanel::ensure_engine() {
    // The engine is made once and reused for later requests. A failed construction leaves engine_
    // empty, so the next request tries again.
    if (engine_) return QString();
    try {
        engine_ = std::make_shared<AIDataProposalEngine>(project_root_, provider_);
    } catch (const std::exception& error) {
        // Construction errors become the returned message, which the caller shows; an empty string
        // means the engine exists.
        return error_message(error);
    }
    return QString();
}

QCheckBox* AIProposalPanel::category_box(const QString& key) const {
    for (const auto& [category, box] : category_boxes_)
        if (category == key) return box;
    return nullptr;
}

// Busy while either the generating worker or the apply job still runs.
bool AIProposalPanel::is_busy() const { return (worker_ && worker_->is_running()) || is_applying(); }

bool AIProposalPanel::is_applying() const { return apply_job_ && apply_job_->is_running(); }

void AIProposalPanel::set_busy(bool busy) {
    generate_button_->setEnabled(!busy);
    request_box_->setEnabled(!busy);
    compute_combo_->setEnabled(!busy);
    for (const auto& entry : category_boxes_) entry.second->setEnabled(!busy);
    // An apply cannot be stopped half-way: its saves either all land or are restored.
    stop_button_->setEnabled(busy && !is_applying());
    clear_button_->setEnabled(!busy);
    // Apply needs an idle page and a shown proposal.
    apply_button_->setEnabled(!busy && proposal_.has_value());
}

void AIProposalPanel::generate() {
    if (is_busy()) return;
    const QString request = text::trimmed(request_box_->toPlainText());
    QStringList categories;
    for (const auto& [key, box] : category_boxes_)
        if (box->isChecked()) categories.append(key);
    // These checks mirror the engine's own ValueErrors, so an empty request or selection is
    // reported in a dialog before any worker starts.
    if (request.isEmpty()) {
        prompter().information(this, QStringLiteral("尚未輸入"), QStringLiteral("請輸入希望 AI 建立的架構內容。"));
        return;
    }
    if (categories.isEmpty()) {
        prompter().information(this, QStringLiteral("尚未選擇"), QStringLiteral("請至少選擇一種提案分類。"));
        return;
    }
    // The preparation callback can veto the request; nothing starts when it returns false.
    if (prepare_ && !prepare_()) return;
    const QString engine_error = ensure_engine();
    if (!engine_error.isEmpty()) {
        show_error(engine_error);
        return;
    }

    // The old proposal is removed before the worker starts, so a failed or stopped request leaves
    // an empty list.
    clear(false);
    auto* worker = new AIProposalWorker(engine_, request, categories, compute_combo_->currentData().toString(), this);
    worker_ = worker;
    connect(worker, &AIProposalWorker::proposal_ready, this, &AIProposalPanel::show_proposal);
    connect(worker, &AIProposalWorker::error_occurred, this, &AIProposalPanel::show_error);
    // The pointer comparison keeps a late ended signal from an earlier worker from clearing the
    // current one; set_busy then re-enables the page.
    connect(worker, &BackgroundJob::ended, this, [this, worker] {
        worker->deleteLater();
        if (worker_ == worker) worker_.clear();
        set_busy(false);
    });
    worker->start();
    // Status and controls change after start; set_busy(true) also enables Stop, since no apply is
    // running.
    status_->setText(WORKING_STATUS);
    set_busy(true);
}

void AIProposalPanel::stop() {
    if (!worker_ || !worker_->is_running()) return;  // an apply is not stopped (see set_busy)
    worker_->cancel();
    // Stop is disabled after one press; the page re-enables on the worker's ended signal.
    stop_button_->setEnabled(false);
    status_->setText(QStringLiteral("正在停止 AI..."));
}

void AIProposalPanel::show_proposal(const AIDataProposal& proposal) {
    proposal_ = proposal;
    list_->clear();
    for (const AIProposalItem& item : proposal.items) {
        auto* row = new QTreeWidgetItem(list_, {QString(), item.category_label(), item.name(), item.summary()});
        // Each row is checkable and starts ticked, so by default every item is applied.
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, Qt::Checked);
        row->setData(0, ITEM_ID_ROLE, item.item_id());
    }
    list_->resizeColumnToContents(1);
    // The first row becomes current so its details show at once.
    if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
    show_current_details();
    apply_button_->setEnabled(true);
    status_->setText(QStringLiteral("提案完成 ") + QString::number(proposal.items.size()) + QStringLiteral(" 筆｜算力：") +
                     proposal.compute_label + QStringLiteral("｜調閱：") + proposal.route_label +
                     QStringLiteral("｜尚未寫入"));
}

void AIProposalPanel::show_error(const QString& message) {
    // Only the status line and a warning dialog change; the list stays as it is.
    status_->setText(FAILED_STATUS);
    prompter().warning(this, QStringLiteral("AI 提案失敗"), message);
}

void AIProposalPanel::show_current_details() {
    const QTreeWidgetItem* row = list_->currentItem();
    if (!row || !proposal_) {
        details_->clear();
        return;
    }
    // Rows are matched to items by id, not by position; a row whose id is not found clears the
    // pane.
    const QString id = row->data(0, ITEM_ID_ROLE).toString();
    for (const AIProposalItem& item : proposal_->items)
        if (item.item_id() == id) {
            details_->setPlainText(item.details());
            return;
        }
    details_->clear();
}

void AIProposalPanel::clear(bool show_status) {
    // Nothing is cleared while a job runs, so the list an apply was started from stays in place.
    if (is_busy()) return;
    proposal_.reset();
    list_->clear();
    details_->clear();
    apply_button_->setEnabled(false);
    if (show_status) status_->setText(QStringLiteral("提案已清除，小說資料沒有變更。"));
}

void AIProposalPanel::apply() {
    if (is_busy() || !proposal_) return;
    QStringList selected;
    // Only rows ticked in column 0 contribute their ids.
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = list_->topLevelItem(i);
        if (row->checkState(0) == Qt::Checked) selected.append(row->data(0, ITEM_ID_ROLE).toString());
    }
    if (selected.isEmpty()) {
        prompter().information(this, QStringLiteral("沒有勾選"), QStringLiteral("請勾選至少一筆要收入的資料。"));
        return;
    }
    if (!prompter().question(this, QStringLiteral("確認收入 AI 提案"),
                             QStringLiteral("確定收入勾選的 ") + QString::number(selected.size()) +
                                 QStringLiteral(" 筆資料嗎？\n\n系統會先建立完整新書備份；同名資料不會被覆蓋。"),
                             false))
        return;
    // What was typed is saved before the hash check: the chapter editor stays read-only meanwhile.
    if (prepare_ && !prepare_()) return;
    // The job works on copies; the applier it builds comes back with the result.
    struct Outcome {
        std::shared_ptr<const AIProposalApplier> applier;
        std::optional<ProposalApplyResult> result;
    };
    // Outcome is shared by the job and the GUI callbacks. It starts with the current applier, so
    // one built by an earlier apply is reused.
    auto outcome = std::make_shared<Outcome>(Outcome{applier_, std::nullopt});
    auto* job = new BackgroundJob(this);
    apply_job_ = job;
    // On success, the applier, which may have been built inside the job, is kept for the next
    // apply before the result is shown.
    connect(job, &BackgroundJob::succeeded, this, [this, outcome] {
        applier_ = outcome->applier;
        applied(*outcome->result);
    });
    // The status from before the apply is captured now and put back on failure. An applier built
    // before the failure is kept as well.
    connect(job, &BackgroundJob::failed, this, [this, outcome, before = status_->text()](const QString& message) {
        if (outcome->applier) applier_ = outcome->applier;
        status_->setText(before);
        set_busy(false);
        // The proposal and its ticks stay, so the author can untick a clashing item and try again.
        prompter().critical(this, QStringLiteral("提案未寫入"), message);
    });
    // apply_job_ is cleared before set_busy, so is_busy then reflects only the generating worker.
    // book_write_finished follows every end, pairing with book_write_started.
    connect(job, &BackgroundJob::ended, this, [this, job] {
        job->deleteLater();
        if (apply_job_ == job) apply_job_.clear();
        set_busy(is_busy());
        emit book_write_finished();
    });
    emit book_write_started(BOOK_WRITE_OPERATION);
    // The job gets copies of the root, the proposal and the selected ids, so later changes on the
    // page do not reach it; its cancel check is passed to the applier.
    job->start([outcome, root = project_root_, proposal = *proposal_, selected](const JobContext& context) {
        // Made at the first apply: it validates the book's stores, which the book's opening must
        // not need (a damaged store is told by its own page).
        if (!outcome->applier) outcome->applier = std::make_shared<AIProposalApplier>(root);
        outcome->result = outcome->applier->apply(proposal, selected, context.cancel_check());
    });
    // Set after start, so is_applying holds and set_busy leaves Stop disabled.
    status_->setText(APPLYING_STATUS);
    set_busy(true);
}

void AIProposalPanel::applied(const ProposalApplyResult& result) {
    prompter().information(this, QStringLiteral("提案已安全收入"),
                           QStringLiteral("已新增：") + result.summary() + QStringLiteral("\n\n寫入前備份：\n") +
                               result.backup_path());
    // The proposal is dropped because its source hash no longer matches the written data, so
    // applying it again would be refused.
    clear(false);
    set_busy(false);
    status_->setText(QStringLiteral("提案已收入並完成跨頁連動更新。"));
    // The window's reactions to the written stores start only now, with the page idle again.
    emit data_changed(QString());
}

#include "moc_ai_proposal_panel.cpp"
