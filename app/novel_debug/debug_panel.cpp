/*
 * Novel-check page: runs the whole check on a background job, lists the resulting report in a
 * five-column table filtered by severity, category and search text, and lets the author jump to
 * the chapter of an issue or copy and export the report. AI repair works on the selected issues
 * that NovelRepairAnalyzer supports. Each one gets its own NovelRepairWorker, run one after
 * another from repair_queue_. Every proposal is shown in a modal preview dialog and applied
 * through NovelRepairManager only after it is accepted. When the batch ends, its counts become
 * check_suffix_ and a fresh check runs, so the new summary carries the batch result.
 */
#include "app/novel_debug/debug_panel.h"

#include "app/common/background_refresh.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/json_store.h"
#include "app/common/text.h"
#include "app/novel_debug/novel_debugger.h"
#include "app/novel_debug/novel_repair_analyzer.h"
#include "app/novel_debug/novel_repair_manager.h"
#include "app/novel_debug/novel_repair_preview_dialog.h"
#include "app/novel_debug/novel_repair_worker.h"
#include "app/ui/page_teardown.h"
#include "app/ui/prompter.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Rows whose heights are fitted in one turn of the event loop.
constexpr int FIT_ROWS_PER_PASS = 25;

// The first severity item carries empty data, and refresh_table treats an empty severity as "no
// filter".
const QString ALL_SEVERITIES = QStringLiteral("全部問題");
const QString ALL_CATEGORIES = QStringLiteral("全部類型");
const QString AI_BUTTON_TEXT = QStringLiteral("AI 修正選取問題");
const QString NOT_SAVED = QStringLiteral("目前章節尚未成功儲存，請先處理儲存問題。");

// A severity missing from SEVERITY_LABELS is shown as its raw value.
QString severity_label(const QString& severity) {
    for (const auto& [key, label] : DebugPanel::SEVERITY_LABELS)
        if (key == severity) return label;
    return severity;
}

// Clears the editable flag on each item as well as using the table's NoEditTriggers, so no cell
// can be edited.
QTableWidgetItem* read_only_item(const QString& value) {
    auto* item = new QTableWidgetItem(value);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

}  // namespace

// The repair manager is always created. The analyzer is created in build_checkers, and only when a
// provider exists; without one, no issue ever counts as supported.
DebugPanel::DebugPanel(const QString& project_root, std::shared_ptr<NovelProvider> provider,
                       std::function<bool()> prepare_callback, QWidget* parent)
    : QWidget(parent),
      project_root_(resolved_path(project_root)),
      provider_(std::move(provider)),
      prepare_callback_(std::move(prepare_callback)),
      repair_manager_(std::make_unique<NovelRepairManager>(project_root_)) {
    build_ui();
    // Created before build_checkers so that a failed background run is reported through
    // show_check_failure even if the first build threw.
    check_ = new BackgroundRefresh(nullptr, this);
    connect(check_, &BackgroundRefresh::failed, this, &DebugPanel::show_check_failure);
    try {
        build_checkers();
    } catch (const std::exception& error) {
        // The page stays usable; the check says what to mend when the author runs it.
        summary_label->setText(QStringLiteral("檢查失敗：") + error_message(error));
    }
    // The buttons stay as built (all off, the AI button with its first tooltip) until the first
    // fill or selection.
}

DebugPanel::~DebugPanel() { disconnect_descendants(this); }

void DebugPanel::build_ui() {
    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    run_button = new QPushButton(QStringLiteral("開始小說檢查"), this);
    severity_filter = new QComboBox(this);
    severity_filter->addItem(ALL_SEVERITIES, QString());
    severity_filter->addItem(QStringLiteral("只看錯誤"), NovelIssue::ERROR);
    severity_filter->addItem(QStringLiteral("只看警告"), NovelIssue::WARNING);
    severity_filter->addItem(QStringLiteral("只看提醒"), NovelIssue::INFO);
    category_filter = new QComboBox(this);
    // The first category item means "all"; refresh_table filters only when the current index is
    // above 0.
    category_filter->addItem(ALL_CATEGORIES);
    search_edit = new QLineEdit(this);
    search_edit->setPlaceholderText(QStringLiteral("搜尋問題、位置或建議..."));
    search_edit->setClearButtonEnabled(true);
    locate_button = new QPushButton(QStringLiteral("前往問題章節"), this);
    ai_button = new QPushButton(AI_BUTTON_TEXT, this);
    ai_button->setToolTip(QStringLiteral("選取一項可安全定位的問題，讓 AI 產生最小修改預覽"));
    stop_button = new QPushButton(QStringLiteral("停止 AI"), this);
    copy_button = new QPushButton(QStringLiteral("複製檢查報告"), this);
    export_button = new QPushButton(QStringLiteral("匯出報告"), this);
    for (QPushButton* button : {locate_button, ai_button, stop_button, copy_button, export_button}) button->setEnabled(false);
    summary_label = new QLabel(QStringLiteral("尚未執行檢查"), this);
    controls->addWidget(run_button);
    controls->addWidget(severity_filter);
    controls->addWidget(category_filter);
    controls->addWidget(search_edit, 1);
    for (QPushButton* button : {locate_button, ai_button, stop_button, copy_button, export_button}) controls->addWidget(button);
    controls->addStretch();
    controls->addWidget(summary_label);
    layout->addLayout(controls);

    auto* hint = new QLabel(QStringLiteral("會檢查正文、標點、人物、設定、成長系統、大綱、伏筆、地圖、關係圖、聯動，並跨章追蹤年齡、死亡、技能、物品、位置與時間順序。雙擊具有章節位置的問題可直接跳轉；檢查不會修改小說。"), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    table = new QTableWidget(0, 5, this);
    table->setHorizontalHeaderLabels({QStringLiteral("等級"), QStringLiteral("類型"), QStringLiteral("位置"),
                                      QStringLiteral("問題"), QStringLiteral("建議")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setWordWrap(true);
    // Widths for the first four columns only; the suggestion column takes the rest because the
    // last section stretches.
    const int widths[] = {70, 100, 170, 330};
    for (int column = 0; column < 4; ++column) table->setColumnWidth(column, widths[column]);
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table, 1);

    connect(run_button, &QPushButton::clicked, this, &DebugPanel::run_debug);
    connect(severity_filter, &QComboBox::currentIndexChanged, this, &DebugPanel::refresh_table);
    connect(category_filter, &QComboBox::currentIndexChanged, this, &DebugPanel::refresh_table);
    connect(search_edit, &QLineEdit::textChanged, this, &DebugPanel::refresh_table);
    connect(copy_button, &QPushButton::clicked, this, &DebugPanel::copy_report);
    connect(export_button, &QPushButton::clicked, this, &DebugPanel::export_report);
    connect(locate_button, &QPushButton::clicked, this, &DebugPanel::open_selected_issue);
    connect(ai_button, &QPushButton::clicked, this, &DebugPanel::start_ai_repair);
    connect(stop_button, &QPushButton::clicked, this, &DebugPanel::stop_ai_repair);
    // Only an issue with a chapter id navigates; any other row does nothing on double-click.
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int row) {
        if (const std::optional<NovelIssue> issue = issue_of_row(row); issue && !issue->chapter_id().isEmpty())
            emit navigate_chapter(issue->chapter_id());
    });
    // Both signals are needed, because the locate button follows the current row while the AI
    // button counts the whole selection, and either can change without the other.
    connect(table, &QTableWidget::currentCellChanged, this, &DebugPanel::update_buttons);
    connect(table, &QTableWidget::itemSelectionChanged, this, &DebugPanel::update_buttons);
}

// Creates only what is still missing, so it can be called again on every run. A build that threw
// in the constructor is retried when the author starts a check.
void DebugPanel::build_checkers() {
    if (!debugger_) debugger_ = std::make_shared<NovelDebugger>(project_root_);
    if (provider_ && !repair_analyzer_) repair_analyzer_ = std::make_unique<NovelRepairAnalyzer>(project_root_, provider_);
}

void DebugPanel::run_debug() {
    // A check is refused while a repair batch is active, since fresh data arriving mid-batch would
    // rebuild the table the batch is working from.
    if (is_busy()) {
        prompter().information(this, QStringLiteral("AI 修正進行中"), QStringLiteral("請先等待 AI 完成或按下「停止 AI」。"));
        return;
    }
    // A second click while a check runs is ignored rather than queued.
    if (is_checking()) return;
    try {
        build_checkers();
    } catch (const std::exception& error) {
        show_check_failure(error_message(error));
        return;
    }
    summary_label->setText(CHECKING);
    run_button->setEnabled(false);
    ai_button->setEnabled(false);
    // The whole check reads every store afresh on its own thread; the page's report stays as it
    // is until the new one arrives.
    check_->request([debugger = debugger_](const JobContext&) { return debugger->run(); },
                    [this](DebugReport report) { show_report(std::move(report)); });
}

bool DebugPanel::is_checking() const { return check_ && check_->is_refreshing(); }

void DebugPanel::show_check_failure(const QString& message) {
    // A failed check drops the pending batch line, so that line never gets attached to a later,
    // unrelated report.
    check_suffix_.clear();
    summary_label->setText(QStringLiteral("檢查失敗：") + message);
    run_button->setEnabled(!busy_);
    prompter().critical(this, QStringLiteral("小說檢查失敗"), message);
    // The analyzer may have gone with a failed rebuild; before any report nothing is selectable
    // and the buttons keep their first state.
    if (report_) update_buttons();
}

// refresh_table replaces the summary with the "目前顯示 N 項" line. The batch suffix, when there is
// one, then replaces that line, and std::exchange clears it so it shows for one report only.
void DebugPanel::show_report(DebugReport report) {
    report_ = std::move(report);
    run_button->setEnabled(!busy_);
    summary_label->setText(report_->summary());
    copy_button->setEnabled(true);
    export_button->setEnabled(true);
    rebuild_category_filter();
    refresh_table();
    if (!check_suffix_.isEmpty())
        summary_label->setText(report_->summary() + QStringLiteral("｜") + std::exchange(check_suffix_, QString()));
}

// Categories are collected in first-seen order without duplicates, then stably sorted by
// case-folded code points. The previous choice is restored when it still exists, and otherwise the
// filter falls back to "all".
void DebugPanel::rebuild_category_filter() {
    const QString remembered = category_filter->currentText();
    QStringList categories;
    for (const NovelIssue& issue : report_->issues)
        if (!categories.contains(issue.category())) categories << issue.category();
    std::stable_sort(categories.begin(), categories.end(), [](const QString& a, const QString& b) {
        return text::compare_code_points(text::case_fold(a), text::case_fold(b)) < 0;
    });
    // Blocks currentIndexChanged while the list is rebuilt; without it, clear and addItems would
    // each refill the table, and show_report refreshes the table itself right after.
    const QSignalBlocker blocker(category_filter);
    category_filter->clear();
    category_filter->addItem(ALL_CATEGORIES);
    category_filter->addItems(categories);
    const int at = categories.indexOf(remembered);
    // Adds 1 because index 0 is the "all" item.
    category_filter->setCurrentIndex(remembered != ALL_CATEGORIES && at >= 0 ? at + 1 : 0);
}

void DebugPanel::refresh_table() {
    // Each fill bumps the generation number, so the pending fit_rows passes of an earlier fill see
    // a stale number and stop.
    ++table_filling_;
    table->setRowCount(0);
    if (!report_) return;  // nothing to show or select: the buttons keep their state
    const QString severity = severity_filter->currentData().toString();
    const QString category = category_filter->currentIndex() > 0 ? category_filter->currentText() : QString();
    const QString needle = text::case_fold(text::trimmed(search_edit->text()));
    QList<int> shown;
    for (int index = 0; index < report_->issues.size(); ++index) {
        const NovelIssue& issue = report_->issues[index];
        if (!severity.isEmpty() && issue.severity() != severity) continue;
        if (!category.isEmpty() && issue.category() != category) continue;
        if (!needle.isEmpty()) {
            // The four visible fields are joined with newlines and case-folded, so a single-line
            // search cannot match across two fields.
            const QString haystack = text::case_fold(
                QStringList{issue.category(), issue.location(), issue.message(), issue.suggestion()}.join(u'\n'));
            if (!haystack.contains(needle)) continue;
        }
        shown << index;
    }
    table->setUpdatesEnabled(false);
    table->setRowCount(int(shown.size()));
    for (int row = 0; row < shown.size(); ++row) {
        const NovelIssue& issue = report_->issues[shown[row]];
        QTableWidgetItem* first = read_only_item(severity_label(issue.severity()));
        first->setData(CHAPTER_ID_ROLE, issue.chapter_id());
        // The report index is stored on the first cell, because after filtering the table row no
        // longer equals the issue's position in report_->issues.
        first->setData(ISSUE_INDEX_ROLE, shown[row]);
        table->setItem(row, 0, first);
        table->setItem(row, 1, read_only_item(issue.category()));
        table->setItem(row, 2, read_only_item(issue.location()));
        table->setItem(row, 3, read_only_item(issue.message()));
        table->setItem(row, 4, read_only_item(issue.suggestion()));
    }
    table->setUpdatesEnabled(true);
    fit_rows(table_filling_, 0);
    summary_label->setText(report_->summary() + QStringLiteral("｜目前顯示 ") + QString::number(shown.size()) +
                           QStringLiteral(" 項"));
    update_buttons();
}

// Fits row heights in slices of FIT_ROWS_PER_PASS, one slice per event-loop turn, so a large
// report does not freeze the page. With 60 rows the passes cover rows 0–24, 25–49 and 50–59.
void DebugPanel::fit_rows(quint64 filling, int first) {
    if (filling != table_filling_) return;
    const int end = std::min(first + FIT_ROWS_PER_PASS, table->rowCount());
    for (int row = first; row < end; ++row) table->resizeRowToContents(row);
    if (end < table->rowCount()) QTimer::singleShot(0, this, [this, filling, end] { fit_rows(filling, end); });
}

// Maps a table row back to its issue through ISSUE_INDEX_ROLE and returns a copy. Any row or index
// outside the report gives nullopt.
std::optional<NovelIssue> DebugPanel::issue_of_row(int row) const {
    if (!report_ || row < 0 || row >= table->rowCount()) return std::nullopt;
    const QTableWidgetItem* first = table->item(row, 0);
    if (!first) return std::nullopt;
    bool ok = false;
    const int index = first->data(ISSUE_INDEX_ROLE).toInt(&ok);
    if (!ok || index < 0 || index >= report_->issues.size()) return std::nullopt;
    return report_->issues[index];
}

// Uses the current row, which can differ from the selection; the locate button and double-click
// work on this one issue.
std::optional<NovelIssue> DebugPanel::selected_issue() const { return issue_of_row(table->currentRow()); }

QList<NovelIssue> DebugPanel::selected_issues() const {
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows()) rows << index.row();
    // Sorted so that the batch handles issues in table order, whatever order the author selected
    // them in.
    std::sort(rows.begin(), rows.end());
    QList<NovelIssue> issues;
    for (int row : rows)
        if (std::optional<NovelIssue> issue = issue_of_row(row)) issues << *issue;
    return issues;
}

void DebugPanel::open_selected_issue() {
    const std::optional<NovelIssue> issue = selected_issue();
    if (issue && !issue->chapter_id().isEmpty()) emit navigate_chapter(issue->chapter_id());
}

void DebugPanel::update_buttons() {
    const std::optional<NovelIssue> current = selected_issue();
    locate_button->setEnabled(current && !current->chapter_id().isEmpty());
    const QList<NovelIssue> selected = selected_issues();
    // Counts only the selected issues that NovelRepairAnalyzer::supports accepts, and shows that
    // count on the button, e.g. "AI 修正選取問題（2）". Without an analyzer the count is 0 and the button
    // stays off.
    const qsizetype supported =
        repair_analyzer_ ? std::count_if(selected.cbegin(), selected.cend(), &NovelRepairAnalyzer::supports) : 0;
    ai_button->setText(supported ? AI_BUTTON_TEXT + QStringLiteral("（") + QString::number(supported) + QStringLiteral("）")
                                 : AI_BUTTON_TEXT);
    ai_button->setEnabled(supported != 0 && !busy_ && !is_checking());
    if (selected.isEmpty())
        ai_button->setToolTip(QStringLiteral("請先選取一項檢查問題"));
    else if (supported)
        ai_button->setToolTip(QStringLiteral("可用 Ctrl 或 Shift 多選；AI 會逐項顯示預覽，逐項確認後才套用"));
    else
        ai_button->setToolTip(QStringLiteral("這項問題需要人工選擇或判斷，AI 不會自動猜測修改"));
}

void DebugPanel::set_busy(bool busy) {
    busy_ = busy;
    run_button->setEnabled(!busy);
    stop_button->setEnabled(busy);
    // Becoming idle recomputes the AI button from the selection instead of simply enabling it.
    if (busy)
        ai_button->setEnabled(false);
    else
        update_buttons();
}

// The batch flag keeps the page busy between workers and while a preview dialog is open, when no
// worker is running.
bool DebugPanel::is_busy() const { return repair_batch_active_ || (repair_worker_ && repair_worker_->is_running()); }

void DebugPanel::start_ai_repair() {
    if (is_busy() || is_checking()) return;
    const QList<NovelIssue> selected = selected_issues();
    if (selected.isEmpty() || !repair_analyzer_) {
        prompter().information(this, QStringLiteral("無法 AI 修正"), QStringLiteral("請先選取一項問題。"));
        return;
    }
    QList<NovelIssue> supported;
    for (const NovelIssue& issue : selected)
        if (NovelRepairAnalyzer::supports(issue)) supported << issue;
    if (supported.isEmpty()) {
        prompter().information(this, QStringLiteral("需要人工處理"),
                               QStringLiteral("這項問題牽涉資料結構或關聯選擇，AI 不會自行猜測修改。"));
        return;
    }
    // The callback saves the open chapter; if it fails, no batch starts, so a repair cannot be
    // based on text the store does not hold.
    if (prepare_callback_ && !prepare_callback_()) {
        prompter().warning(this, QStringLiteral("無法開始 AI 修正"), NOT_SAVED);
        return;
    }
    repair_queue_ = supported;
    repair_batch_active_ = true;
    repair_batch_cancelled_ = false;
    repair_batch_total_ = int(supported.size());
    repair_batch_applied_.clear();
    repair_batch_failures_.clear();
    // Unsupported selected issues count as skipped from the start. Selecting 5 issues of which 3
    // are supported gives a total of 3 and 2 skipped.
    repair_batch_skipped_ = int(selected.size() - supported.size());
    set_busy(true);
    start_next_issue();
}

void DebugPanel::start_next_issue() {
    if (repair_batch_cancelled_ || repair_queue_.isEmpty()) {
        finish_batch();
        return;
    }
    // The proposal and error left over from the previous issue are cleared before the new worker
    // can deliver its own.
    const NovelIssue issue = repair_queue_.takeFirst();
    pending_proposal_.reset();
    repair_error_.clear();
    auto* worker = new NovelRepairWorker(*repair_analyzer_, issue, this);
    repair_worker_ = worker;
    // Results are only stored here; they are acted on in worker_ended, after the worker's thread
    // has finished.
    connect(worker, &NovelRepairWorker::result_ready, this,
            [this](const NovelRepairProposal& proposal) { pending_proposal_ = proposal; });
    connect(worker, &NovelRepairWorker::error_occurred, this, [this](const QString& message) { repair_error_ = message; });
    connect(worker, &BackgroundJob::ended, this, &DebugPanel::worker_ended);
    // The issue has already been taken from the queue, so with a total of 3 and 2 left this shows
    // 1/3.
    const int current = repair_batch_total_ - int(repair_queue_.size());
    summary_label->setText(QStringLiteral("AI 正在分析第 ") + QString::number(current) + u'/' +
                           QString::number(repair_batch_total_) + QStringLiteral(" 項問題：") + issue.location() +
                           QStringLiteral("…"));
    worker->start();
}

void DebugPanel::worker_ended() {
    // deleteLater, because this slot runs from the worker's own ended signal.
    if (repair_worker_) repair_worker_->deleteLater();
    repair_worker_ = nullptr;
    std::optional<NovelRepairProposal> proposal = std::exchange(pending_proposal_, std::nullopt);
    const QString error = std::exchange(repair_error_, QString());
    // An error outranks a proposal. When neither arrived, as after a cancel, the issue is counted
    // nowhere.
    if (!error.isEmpty()) {
        repair_batch_failures_ << error;
        prompter().warning(this, QStringLiteral("此項 AI 修正失敗"), error);
    } else if (proposal) {
        handle_proposal(*proposal);
    }
    // Goes on to the next issue, or ends the batch when it was stopped or the queue is empty.
    start_next_issue();
}

void DebugPanel::handle_proposal(const NovelRepairProposal& proposal) {
    // A stop pressed meanwhile lets this delivered proposal still be previewed and applied.
    handling_proposal_ = true;
    const auto done = qScopeGuard([this] { handling_proposal_ = false; });
    NovelRepairPreviewDialog dialog(proposal, this);
    // The hook is posted on the dialog, so it runs inside exec's event loop once the dialog is
    // showing.
    if (on_preview_shown) QTimer::singleShot(0, &dialog, [this, &dialog] { on_preview_shown(&dialog); });
    if (dialog.exec() != QDialog::Accepted) {
        // A rejected preview counts as skipped, not as failed.
        ++repair_batch_skipped_;
        return;
    }
    // The chapter editor saves its whole book when it next writes: typing since the batch began
    // would write the old chapter back over this repair, so it is saved first.
    if (prepare_callback_ && !prepare_callback_()) {
        repair_batch_failures_ << NOT_SAVED;
        prompter().warning(this, QStringLiteral("此項 AI 修正未套用"), NOT_SAVED);
        return;
    }
    const RepairApplyResult result = repair_manager_->apply(proposal);
    // A repair the manager refuses is recorded with its summary and left unapplied; the batch then
    // moves on to the next issue.
    if (!result.passed()) {
        repair_batch_failures_ << result.summary();
        prompter().warning(this, QStringLiteral("此項 AI 修正未套用"), result.summary());
        return;
    }
    repair_batch_applied_ << result;
    // Lets other pages reload the record that the repair changed.
    emit repair_applied(result.target_type, result.target_id);
}

void DebugPanel::stop_ai_repair() {
    // Stop does nothing outside a batch.
    if (!repair_batch_active_) return;
    repair_batch_cancelled_ = true;
    // Clearing the queue makes the next start_next_issue end the batch after the current worker.
    repair_queue_.clear();
    if (repair_worker_) repair_worker_->cancel();
    stop_button->setEnabled(false);
    summary_label->setText(QStringLiteral("正在停止 AI 修正…"));
    // Otherwise the batch ends when the worker's thread has ended or the delivered proposal is done.
    if (!repair_worker_ && !handling_proposal_) finish_batch();
}

void DebugPanel::finish_batch() {
    if (!repair_batch_active_) return;
    // The batch state is copied before set_busy(false), which refreshes the buttons, and before
    // run_debug.
    const QList<RepairApplyResult> applied = repair_batch_applied_;
    const int failed = int(repair_batch_failures_.size());
    const int skipped = repair_batch_skipped_;
    const bool cancelled = repair_batch_cancelled_;
    const int total = repair_batch_total_;
    // Cleared before run_debug, which would otherwise refuse to run because is_busy still sees an
    // active batch.
    repair_batch_active_ = false;
    repair_queue_.clear();
    set_busy(false);

    QString line = QStringLiteral("已套用 ") + QString::number(applied.size()) + QStringLiteral("｜略過 ") +
                   QString::number(skipped) + QStringLiteral("｜失敗 ") + QString::number(failed);
    if (cancelled) line += QStringLiteral("｜使用者已停止後續處理");
    // The book is checked again; its summary line follows the new report.
    check_suffix_ = line;
    // The check runs in the background, so the message below may appear before the new report
    // does.
    run_debug();
    QString message = line;
    QStringList snapshots;
    for (const RepairApplyResult& result : applied)
        if (!result.snapshot_path.isEmpty()) snapshots << result.snapshot_path;
    // Lists the pre-repair backup of every applied repair that reported one.
    if (!snapshots.isEmpty()) message += QStringLiteral("\n\n修正前備份：\n") + snapshots.join(u'\n');
    prompter().information(this, total > 1 ? QStringLiteral("AI 批次修正完成") : QStringLiteral("AI 修正完成"), message);
}

void DebugPanel::copy_report() {
    if (!report_) return;
    QApplication::clipboard()->setText(report_->as_text());
    summary_label->setText(report_->summary() + QStringLiteral("｜報告已複製"));
}

void DebugPanel::export_report() {
    if (!report_) return;
    const QString target = prompter().get_save_file_name(this, QStringLiteral("匯出小說檢查報告"),
                                                         QDir(project_root_).filePath(EXPORT_FILE_NAME),
                                                         QStringLiteral("文字文件 (*.txt)"));
    if (target.isEmpty()) return;
    // A UTF-8 byte order mark is written first, followed by the report text and a final newline.
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += (report_->as_text() + u'\n').toUtf8();
    try {
        // A hidden temporary file beside the target (".<name>.<random>.tmp") replaces it in one step.
        write_file_atomically(target, bytes);
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("匯出失敗"), QStringLiteral("無法寫入報告：") + error_message(error));
        return;
    }
    // The path shown is resolved, so the author sees where the file actually went.
    prompter().information(this, QStringLiteral("匯出完成"), QStringLiteral("小說檢查報告已建立：\n") + resolved_path(target));
}

#include "moc_debug_panel.cpp"
