/*
 * Previews the coordinator's candidates for one chapter, lets the author tick them, and runs the
 * analysis, apply and undo on background jobs. job_ runs each analysis and hands back an Analysis
 * that holds the coordinator and its report; show_report adopts both, fills the table, and fits
 * row heights over several passes of the event loop, and only when that finishes do the controls
 * come back. Writes go through start_write, which creates a one-shot job, disables every control
 * and emits book_write_started and book_write_finished around it. is_analysing and is_applying
 * guard each action, so an analysis and a write never overlap.
 */
#include "app/chapters/desk/chapter_linked_update_dialog.h"

#include "app/books/book_manager.h"
#include "app/chapters/desk/chapter_linked_update_coordinator.h"
#include "app/common/background_job.h"
#include "app/common/errors.h"
#include "app/ui/prompter.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// What an analysis job hands back: the coordinator it used (built by the first job) and its report.
struct ChapterLinkedUpdateDialog::Analysis {
    // Shared so that a job can outlive the dialog, and so that later analyses and writes reuse the
    // coordinator the first job built.
    std::shared_ptr<ChapterLinkedUpdateCoordinator> coordinator;
    // Const and shared, so the apply job can work on the same report the table shows.
    std::shared_ptr<const LinkedUpdateReport> report;
};
using SharedLinkedUpdateAnalysis = std::shared_ptr<const ChapterLinkedUpdateDialog::Analysis>;
// Lets the shared pointer travel inside the QVariant that BackgroundJob::succeeded delivers.
Q_DECLARE_METATYPE(SharedLinkedUpdateAnalysis)

namespace {

// Column order matches the indices fill_row writes, 0 to 6.
const QStringList TABLE_HEADERS = {QStringLiteral("套用"),     QStringLiteral("可信度"), QStringLiteral("分類"),
                                   QStringLiteral("建議變更"), QStringLiteral("修改前"), QStringLiteral("修改後"),
                                   QStringLiteral("正文證據")};
constexpr int CHECK_COLUMN = 0;
// Rows whose height is fitted in one pass of the event loop. Measuring the wrapped height of a row
// takes a millisecond or two, so that 250 rows at once would hold the window for half a second.
constexpr int ROWS_PER_PASS = 20;

QPushButton* dialog_button(const QString& text, QWidget* parent) { return new QPushButton(text, parent); }

// A read-only cell whose tooltip is its text unless another is given.
QTableWidgetItem* text_cell(const QString& text, const QString& tooltip = QString()) {
    auto* item = new QTableWidgetItem(text);
    // Without ItemIsEditable or ItemIsUserCheckable, only the check column can change.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setToolTip(tooltip.isEmpty() ? text : tooltip);
    return item;
}

}  // namespace

ChapterLinkedUpdateDialog::ChapterLinkedUpdateDialog(const QString& project_root, const QString& chapter_id,
                                                     QWidget* parent)
    : QDialog(parent),
      project_root_(BookManager::book_root_with_required_files(project_root)),
      chapter_id_(chapter_id),
      history_(project_root_),
      summary_label(new QLabel(QStringLiteral("正在分析……"), this)),
      table(new QTableWidget(0, static_cast<int>(TABLE_HEADERS.size()), this)),
      select_all_button(dialog_button(QStringLiteral("全選"), this)),
      clear_button(dialog_button(QStringLiteral("全部取消"), this)),
      reanalyze_button(dialog_button(QStringLiteral("重新分析"), this)),
      undo_button(dialog_button(QStringLiteral("復原最近一次套用"), this)),
      close_button(dialog_button(QStringLiteral("關閉"), this)),
      apply_button(dialog_button(QStringLiteral("確認套用勾選項目"), this)),
      job_(new BackgroundJob(this)) {
    setWindowTitle(QStringLiteral("正文連動更新預覽"));
    resize(1250, 720);

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("正文連動更新"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
    layout->addWidget(heading);
    auto* notice = new QLabel(
        QStringLiteral("正文事件引擎會保留前後文，再判斷人物、地點、說話內容、物品、情報及關係方向，不呼叫 AI。"
                       "高可信度候選會預先勾選；中、低可信度需要作者自行勾選。只有再次確認後才會寫入資料庫，"
                       "並同步人物關係圖與所有連動頁面。"),
        this);
    notice->setWordWrap(true);
    notice->setStyleSheet(QStringLiteral("background: #EAF4FF; border: 1px solid #A9CAE8; padding: 9px;"));
    layout->addWidget(notice);
    summary_label->setWordWrap(true);
    layout->addWidget(summary_label);

    table->setHorizontalHeaderLabels(TABLE_HEADERS);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->setWordWrap(true);
    QHeaderView* header = table->horizontalHeader();
    for (int column = 0; column < table->columnCount(); ++column)
        header->setSectionResizeMode(column, column < 3 ? QHeaderView::ResizeToContents : QHeaderView::Stretch);
    layout->addWidget(table, 1);

    auto* buttons = new QHBoxLayout();
    for (QPushButton* button : {select_all_button, clear_button, reanalyze_button, undo_button})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(close_button);
    buttons->addWidget(apply_button);
    apply_button->setDefault(true);
    layout->addLayout(buttons);

    connect(select_all_button, &QPushButton::clicked, this, [this] { set_all_checked(true); });
    connect(clear_button, &QPushButton::clicked, this, [this] { set_all_checked(false); });
    connect(reanalyze_button, &QPushButton::clicked, this, &ChapterLinkedUpdateDialog::analyze);
    connect(undo_button, &QPushButton::clicked, this, &ChapterLinkedUpdateDialog::undo_last);
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply_button, &QPushButton::clicked, this, &ChapterLinkedUpdateDialog::apply_selected);

    connect(job_, &BackgroundJob::succeeded, this,
            [this](const QVariant& result) { show_report(*result.value<SharedLinkedUpdateAnalysis>()); });
    connect(job_, &BackgroundJob::failed, this, &ChapterLinkedUpdateDialog::analysis_failed);
    connect(job_, &BackgroundJob::ended, this, &ChapterLinkedUpdateDialog::analysis_ended);

    // Starts at once, so the dialog opens with an empty table and "正在分析……" until the job reports.
    analyze();
}

ChapterLinkedUpdateDialog::~ChapterLinkedUpdateDialog() = default;

// Fitting rows counts as analysing, so apply and re-analysis wait until the table is complete.
bool ChapterLinkedUpdateDialog::is_analysing() const { return job_->is_running() || fitting_rows_; }

bool ChapterLinkedUpdateDialog::is_applying() const { return write_job_ != nullptr; }

void ChapterLinkedUpdateDialog::analyze() {
    if (is_analysing() || is_applying()) return;
    // Dropping the report makes apply_selected refuse until the new one arrives.
    report_.reset();
    table->setRowCount(0);
    summary_label->setText(QStringLiteral("正在分析……"));
    // Select-all and clear stay enabled; they only change ticks.
    for (QPushButton* button : {apply_button, undo_button, reanalyze_button}) button->setEnabled(false);
    // The work keeps the coordinator: closing the dialog meanwhile lets it run to its end unseen.
    job_->start([coordinator = coordinator_, root = project_root_, chapter_id = chapter_id_](const JobContext&) {
        auto analysis = std::make_shared<Analysis>();
        // Reusing the coordinator keeps one semantic pipeline across re-analyses in this dialog.
        analysis->coordinator = coordinator ? coordinator : std::make_shared<ChapterLinkedUpdateCoordinator>(root);
        analysis->report = std::make_shared<LinkedUpdateReport>(analysis->coordinator->analyze(chapter_id));
        return SharedLinkedUpdateAnalysis(std::move(analysis));
    });
}

void ChapterLinkedUpdateDialog::show_report(const Analysis& analysis) {
    coordinator_ = analysis.coordinator;
    report_ = analysis.report;
    const QList<LinkedUpdateCandidate>& candidates = report_->candidates();
    // Repaints stay off until fit_rows finishes, so the table is not redrawn for each row.
    table->setUpdatesEnabled(false);
    table->setRowCount(static_cast<int>(candidates.size()));
    for (int row = 0; row < candidates.size(); ++row) fill_row(row, candidates[row]);
    fitting_rows_ = true;
    fit_rows(0);
}

void ChapterLinkedUpdateDialog::fit_rows(int first) {
    // With 250 rows the passes cover 0–19, 20–39 and so on up to 240–249: thirteen passes, each
    // after the event loop has run.
    const int end = std::min(first + ROWS_PER_PASS, table->rowCount());
    for (int row = first; row < end; ++row) table->resizeRowToContents(row);
    if (end < table->rowCount()) {
        // The timer's context is this, so a pass still pending when the dialog is destroyed is
        // dropped.
        QTimer::singleShot(0, this, [this, end] { fit_rows(end); });
        return;
    }
    fitting_rows_ = false;
    table->setUpdatesEnabled(true);
    show_summary();
    // A report fitted in one pass is shown from the job's outcome, which its `ended` follows.
    if (first > 0) analysis_ended();
}

void ChapterLinkedUpdateDialog::show_summary() {
    const QList<LinkedUpdateCandidate>& candidates = report_->candidates();
    const QString chapter = QStringLiteral("「") + report_->chapter_title() + QStringLiteral("」");
    // An empty report leaves apply disabled.
    if (candidates.isEmpty()) {
        summary_label->setText(chapter + QStringLiteral("沒有新的安全連動候選。既有聯動不會重複建立。"));
        return;
    }
    // Compares each confidence label with 高, 中 or 低; any other label counts only in the total.
    const auto count = [&](const char* label) {
        return std::count_if(candidates.cbegin(), candidates.cend(), [&](const LinkedUpdateCandidate& candidate) {
            return candidate.confidence() == QString::fromUtf8(label);
        });
    };
    summary_label->setText(chapter + QStringLiteral("找到 %1 項候選變更；高 %2｜中 %3｜低 %4。目前尚未修改任何正典資料。")
                                         .arg(candidates.size())
                                         .arg(count("高"))
                                         .arg(count("中"))
                                         .arg(count("低")));
    // Apply is enabled only here, after the table is complete and nonempty.
    apply_button->setEnabled(true);
}

void ChapterLinkedUpdateDialog::analysis_failed(const QString& message) {
    // Without a report, apply stays refused; analysis_ended brings back re-analysis and undo.
    report_.reset();
    summary_label->setText(QStringLiteral("分析失敗"));
    prompter().warning(this, QStringLiteral("正文連動分析失敗"), message);
}

void ChapterLinkedUpdateDialog::analysis_ended() {
    // While rows are being fitted, the last pass of fit_rows calls this again.
    if (fitting_rows_) return;  // the last pass of the fitting ends the analysis
    reanalyze_button->setEnabled(true);
    refresh_undo_button();
}

void ChapterLinkedUpdateDialog::fill_row(int row, const LinkedUpdateCandidate& candidate) {
    auto* check = new QTableWidgetItem();
    check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    check->setCheckState(candidate.default_selected() ? Qt::Checked : Qt::Unchecked);
    // The candidate id kept on the check cell is what checked_ids reads back for apply.
    check->setData(Qt::UserRole, candidate.candidate_id());
    table->setItem(row, CHECK_COLUMN, check);
    const QString confidence =
        candidate.confidence_score() != 0
            ? candidate.confidence() + QLatin1Char(' ') + QString::number(candidate.confidence_score())
            : candidate.confidence();
    table->setItem(row, 1, text_cell(confidence, candidate.score_breakdown().join(QLatin1Char('\n'))));
    table->setItem(row, 2, text_cell(candidate.category()));
    table->setItem(row, 3, text_cell(candidate.title()));
    table->setItem(row, 4, text_cell(candidate.before()));
    table->setItem(row, 5, text_cell(candidate.after()));
    table->setItem(row, 6, text_cell(candidate.evidence()));
}

QStringList ChapterLinkedUpdateDialog::checked_ids() const {
    QStringList ids;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* check = table->item(row, CHECK_COLUMN);
        // Ids are collected in row order, which is the report's order.
        if (check && check->checkState() == Qt::Checked) ids.append(check->data(Qt::UserRole).toString());
    }
    return ids;
}

void ChapterLinkedUpdateDialog::set_all_checked(bool checked) {
    if (is_applying()) return;
    for (int row = 0; row < table->rowCount(); ++row)
        if (QTableWidgetItem* check = table->item(row, CHECK_COLUMN))
            check->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void ChapterLinkedUpdateDialog::apply_selected() {
    // A missing report, a running analysis or a running write all make the click do nothing.
    if (!report_ || is_analysing() || is_applying()) return;
    const QStringList ids = checked_ids();
    if (ids.isEmpty()) {
        prompter().information(this, QStringLiteral("尚未選取"), QStringLiteral("請至少勾選一項要套用的變更。"));
        return;
    }
    if (!prompter().question(this, QStringLiteral("確認更新正典資料"),
                             QStringLiteral("確定套用 %1 項正文連動修改嗎？\n\n套用前會先建立完整新書備份；未勾選的項目不會修改。")
                                 .arg(ids.size())))
        return;
    // The job keeps the coordinator and the report: it works on them, never on the dialog.
    auto outcome = std::make_shared<LinkedUpdateApplyResult>();
    start_write(
        APPLYING_STATUS,
        [outcome, coordinator = coordinator_, report = report_, ids](const JobContext&) {
            *outcome = coordinator->apply(*report, ids);
        },
        [this, outcome] {
            const LinkedUpdateApplyResult& result = *outcome;
            // Emitted before the box, so the rest of the window reloads while the author reads it.
            emit data_applied(report_->chapter_id());
            const QStringList lines = {
                QStringLiteral("已套用：%1 項").arg(result.applied_count),
                QStringLiteral("聯動：%1").arg(result.link_count),
                QStringLiteral("人物資料：%1").arg(result.character_count),
                QStringLiteral("設定資料：%1").arg(result.world_count),
                QStringLiteral("伏筆資料：%1").arg(result.foreshadow_count),
                QStringLiteral("正文事件：%1").arg(result.event_count),
                QStringLiteral("關係圖新增人物節點：%1").arg(result.graph_node_count),
                QStringLiteral("關係圖新增關係線：%1").arg(result.graph_relation_count),
                QStringLiteral("交易編號：") + result.transaction_id.left(12),
                QString(),
                QStringLiteral("修改前備份：") + result.backup_path,
                QStringLiteral("需要撤銷時，可重新開啟正文連動視窗並按「復原最近一次套用」。"),
            };
            prompter().information(this, QStringLiteral("正文連動更新完成"), lines.join(QLatin1Char('\n')));
            // A successful apply closes the dialog; this report is now stale.
            accept();
        },
        [this](const QString& message) {
            // Rolled back already; the ticks stay, so that the author can change them and try again.
            prompter().critical(this, QStringLiteral("正文連動更新失敗"), message);
        });
}

void ChapterLinkedUpdateDialog::undo_last() {
    if (is_analysing() || is_applying()) return;
    std::optional<LinkedUpdateTransaction> transaction;
    try {
        // Read on the GUI thread, before any confirmation, so the question can name the chapter
        // and the count.
        transaction = history_.last_applied();
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("無法讀取連動紀錄"), error_message(error));
        return;
    }
    if (!transaction) {
        prompter().information(this, QStringLiteral("沒有可復原項目"), QStringLiteral("目前沒有可整批復原的正文連動更新。"));
        // Refreshing corrects a button that showed an undo that is no longer there.
        refresh_undo_button();
        return;
    }
    if (!prompter().question(this, QStringLiteral("確認整批復原"),
                             QStringLiteral("確定復原「") + transaction->chapter_title() +
                                 QStringLiteral("」最近一次正文連動嗎？\n\n將撤銷 %1 項已確認修改。系統會先備份目前資料；"
                                                "若套用後資料已被編輯，將自動拒絕復原。")
                                     .arg(transaction->selected_ids().size())))
        return;
    struct UndoOutcome {
        LinkedUpdateUndoResult result;
        // The data was restored but the history could not say so: its message.
        std::optional<QString> history_failure;
    };
    auto outcome = std::make_shared<UndoOutcome>();
    start_write(
        UNDOING_STATUS,
        [outcome, coordinator = coordinator_, root = project_root_](const JobContext&) {
            // No analysis has built a coordinator: its check of the book runs here, off the window.
            const std::shared_ptr<ChapterLinkedUpdateCoordinator> undoing =
                coordinator ? coordinator : std::make_shared<ChapterLinkedUpdateCoordinator>(root);
            try {
                outcome->result = undoing->undo_last();
            } catch (const ChapterLinkedUpdateCoordinator::HistoryNotUpdatedError& error) {
                outcome->result = error.restored();
                outcome->history_failure = error.message();
            }
        },
        [this, outcome] {
            const LinkedUpdateUndoResult& result = outcome->result;
            // The data is back as it was before that apply: the pages must show it, whatever the history says.
            emit data_applied(result.chapter_id);
            if (outcome->history_failure) {
                prompter().warning(this, QStringLiteral("正文連動已整批復原"), *outcome->history_failure);
            } else {
                prompter().information(this, QStringLiteral("正文連動已整批復原"),
                                       QStringLiteral("「") + result.chapter_title +
                                           QStringLiteral("」的最近一次連動修改已撤銷。\n\n復原來源：\n") +
                                           result.restored_backup_path + QStringLiteral("\n\n復原前安全備份：\n") +
                                           result.safety_backup_path);
            }
            accept();
        },
        [this](const QString& message) { prompter().critical(this, QStringLiteral("正文連動復原失敗"), message); });
}

void ChapterLinkedUpdateDialog::start_write(const QString& status, std::function<void(const JobContext&)> work,
                                            std::function<void()> succeeded,
                                            std::function<void(const QString&)> failed) {
    // Kept so that a failure can put the summary back as it was.
    const QString before = summary_label->text();
    auto* job = new BackgroundJob(this);
    // Set before any widget changes, so is_applying is already true while this method runs.
    write_job_ = job;
    // The dialog is idle again before the outcome's signals and boxes, so that the window's
    // reactions to data_applied do not take it for a job still running.
    connect(job, &BackgroundJob::succeeded, this, [this, job, succeeded] {
        // Cleared before succeeded() runs, so the handlers and the window see the dialog idle.
        write_job_ = nullptr;
        job->deleteLater();
        succeeded();
        emit book_write_finished();
    });
    connect(job, &BackgroundJob::failed, this, [this, job, before, failed](const QString& message) {
        write_job_ = nullptr;
        job->deleteLater();
        summary_label->setText(before);
        // After a failure the controls return and the ticks are kept; apply is enabled again only
        // if the report has candidates.
        enable_controls();
        failed(message);
        emit book_write_finished();
    });
    // Close is disabled too; reject also refuses while a write runs.
    for (QPushButton* button :
         {apply_button, undo_button, reanalyze_button, select_all_button, clear_button, close_button})
        button->setEnabled(false);
    table->setEnabled(false);
    summary_label->setText(status);
    // The status text is compared with UNDOING_STATUS to choose the message the window shows.
    emit book_write_started(status == UNDOING_STATUS ? QStringLiteral("正在整批復原正文連動")
                                                     : QStringLiteral("正在套用正文連動更新"));
    // before_write is copied when the job starts and runs first on the worker. The cancellation
    // check follows, so a job cancelled while it waited writes nothing.
    job->start([work = std::move(work), hold = before_write](const JobContext& context) {
        if (hold) hold();
        // The dialog went while the job waited to begin: nothing is written.
        if (context.cancelled()) throw GenerationCancelledError(QStringLiteral("正文連動已取消"));
        work(context);
    });
}

void ChapterLinkedUpdateDialog::enable_controls() {
    for (QPushButton* button : {reanalyze_button, select_all_button, clear_button, close_button})
        button->setEnabled(true);
    table->setEnabled(true);
    // A null report or an empty one leaves apply disabled.
    apply_button->setEnabled(report_ && !report_->candidates().isEmpty());
    refresh_undo_button();
}

void ChapterLinkedUpdateDialog::reject() {
    // Escape and the window's close button both come through reject, so neither can close the
    // dialog mid-write.
    if (is_applying()) {
        prompter().information(this, QStringLiteral("正文連動正在寫入"),
                               QStringLiteral("請等待正文連動套用或復原完成後再關閉視窗。"));
        return;
    }
    QDialog::reject();
}

void ChapterLinkedUpdateDialog::refresh_undo_button() {
    try {
        // Reads the history store again each time, so the button follows applies and undos made
        // anywhere.
        const std::optional<LinkedUpdateTransaction> transaction = history_.last_applied();
        undo_button->setEnabled(transaction.has_value());
        undo_button->setToolTip(transaction ? QStringLiteral("復原 ") + transaction->created_at() +
                                                  QStringLiteral(" 套用於「") + transaction->chapter_title() +
                                                  QStringLiteral("」的修改")
                                            : QStringLiteral("目前沒有可整批復原的正文連動更新"));
    } catch (const std::exception& error) {
        // An unreadable history disables undo and shows the error as the tooltip.
        undo_button->setEnabled(false);
        undo_button->setToolTip(error_message(error));
    }
}

#include "moc_chapter_linked_update_dialog.cpp"
