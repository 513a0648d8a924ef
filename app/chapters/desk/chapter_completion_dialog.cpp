/*
 * Builds the completion dialog's widgets and runs the chapter check through a LatestJob. reload
 * gives each run a fresh shared slot and starts the job. On success, the slot's result moves into
 * result_, which show_result draws and the copy and open-next actions read. Every change of state
 * ends in update_buttons. Each action also returns early while a run is under way, so none of them
 * acts on a result that is about to be replaced.
 */
#include "app/chapters/desk/chapter_completion_dialog.h"

#include "app/common/latest_job.h"
#include "app/ui/prompter.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

QPushButton* completion_button(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // The name is converted from the Latin-1 literal, so that the button can be looked up by its
    // object name.
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QTableWidgetItem* read_only_cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // This clears only the editable flag and keeps the rest. The table also has NoEditTriggers, so
    // the cell stays read-only either way.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

}  // namespace

ChapterCompletionDialog::ChapterCompletionDialog(const QString& project_root, const QString& chapter_id, QWidget* parent)
    : QDialog(parent), project_root_(project_root), chapter_id_(chapter_id) {
    setWindowTitle(QStringLiteral("本章完成檢查與下一章交接"));
    resize(1100, 760);
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(QStringLiteral("本章完成檢查"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
    auto* notice = new QLabel(QStringLiteral("檢查只整理現有資料，不會修改正文。需確認項目可能只是作者刻意安排，請依創作意圖做最後判斷。"), this);
    notice->setWordWrap(true);
    summary_label = new QLabel(this);
    summary_label->setObjectName(QStringLiteral("completion_summary_label"));
    QFont bold = summary_label->font();
    bold.setBold(true);
    summary_label->setFont(bold);

    tabs = new QTabWidget(this);
    // The table starts with no rows; show_result sets the row count to the number of checks.
    check_table = new QTableWidget(0, 4, this);
    check_table->setObjectName(QStringLiteral("completion_check_table"));
    check_table->setHorizontalHeaderLabels(
        {QStringLiteral("狀態"), QStringLiteral("項目"), QStringLiteral("檢查結果"), QStringLiteral("建議")});
    check_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    check_table->verticalHeader()->setVisible(false);
    // The status and item columns keep the fixed widths set below, 80 and 130 pixels. The result
    // and advice columns stretch to share the remaining width.
    check_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    check_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    check_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    check_table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    check_table->setColumnWidth(0, 80);
    check_table->setColumnWidth(1, 130);
    check_table->setWordWrap(true);
    handoff_view = new QPlainTextEdit(this);
    handoff_view->setObjectName(QStringLiteral("completion_handoff_view"));
    handoff_view->setReadOnly(true);
    tabs->addTab(check_table, QStringLiteral("完成檢查"));
    tabs->addTab(handoff_view, QStringLiteral("下一章交接"));

    auto* buttons = new QHBoxLayout();
    recheck_button = completion_button(QStringLiteral("重新檢查"), "recheck_button", this);
    copy_report_button = completion_button(QStringLiteral("複製檢查報告"), "copy_report_button", this);
    copy_handoff_button = completion_button(QStringLiteral("複製交接摘要"), "copy_handoff_button", this);
    open_next_button = completion_button(QStringLiteral("開啟下一章"), "open_next_button", this);
    close_button = completion_button(QStringLiteral("關閉"), "close_button", this);
    buttons->addWidget(recheck_button);
    buttons->addWidget(copy_report_button);
    buttons->addWidget(copy_handoff_button);
    buttons->addStretch();
    buttons->addWidget(open_next_button);
    buttons->addWidget(close_button);

    layout->addWidget(heading);
    layout->addWidget(notice);
    layout->addWidget(summary_label);
    layout->addWidget(tabs, 1);
    layout->addLayout(buttons);

    // The job is parented to the dialog, so Qt deletes it together with the dialog.
    job_ = new LatestJob(this);
    connect(recheck_button, &QPushButton::clicked, this, &ChapterCompletionDialog::reload);
    connect(copy_report_button, &QPushButton::clicked, this, &ChapterCompletionDialog::copy_report);
    connect(copy_handoff_button, &QPushButton::clicked, this, &ChapterCompletionDialog::copy_handoff);
    connect(open_next_button, &QPushButton::clicked, this, &ChapterCompletionDialog::open_next);
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
    // Only the newest run delivers, and only after its thread ended: its result is in pending_.
    connect(job_, &LatestJob::succeeded, this, [this] { check_succeeded(std::move(**pending_)); });
    // A failure arrives only as a message; check_failed keeps whatever result was shown before.
    connect(job_, &LatestJob::failed, this, &ChapterCompletionDialog::check_failed);
    // The first check starts during construction, so the dialog opens already showing the waiting
    // line with its buttons off.
    reload();
}

ChapterCompletionDialog::~ChapterCompletionDialog() = default;

bool ChapterCompletionDialog::is_checking() const { return job_->is_running(); }

void ChapterCompletionDialog::reload() {
    // The whole book is analysed (the consistency engine over every chapter): on a long book that
    // takes seconds, so it runs off the GUI thread and the dialog waits with its buttons off.
    pending_ = std::make_shared<std::optional<ChapterCompletionResult>>();
    summary_label->setText(WAITING_TEXT);
    // The lambda captures copies of the root, the id and the shared slot, so the worker touches no
    // member of the dialog. An earlier run that is still going writes only into its own slot,
    // never into the one the new run fills.
    job_->start([root = project_root_, chapter_id = chapter_id_, slot = pending_](const JobContext&) {
        *slot = ChapterCompletionEngine::check_stored_book(root, chapter_id);
    });
    // This is called after start, so the buttons reflect the run that has just begun.
    update_buttons();
}

// result_ takes ownership of the moved result. check_ended is emitted last, after the table, the
// handoff and the buttons already show the new state.
void ChapterCompletionDialog::check_succeeded(ChapterCompletionResult result) {
    result_ = std::move(result);
    show_result();
    update_buttons();
    emit check_ended();
}

void ChapterCompletionDialog::check_failed(const QString& message) {
    // The previous result and its display stay.
    if (result_)
        show_result();
    else
        summary_label->clear();
    update_buttons();
    // check_ended follows the message box, so receivers hear of the end only after the author has
    // answered the box.
    prompter().critical(this, QStringLiteral("本章檢查失敗"), message);
    emit check_ended();
}

// Precondition: result_ holds a value. check_succeeded has just set it, and check_failed calls
// this only when it has one.
void ChapterCompletionDialog::show_result() {
    const ChapterCompletionResult& result = *result_;
    setWindowTitle(QStringLiteral("本章完成檢查 - ") + result.chapter_title);
    summary_label->setText(QStringLiteral("《") + result.chapter_title + QStringLiteral("》｜") + result.summary() +
                           QStringLiteral("｜") +
                           (result.ready() ? QStringLiteral("可進入下一章") : QStringLiteral("仍有未完成項目")));
    // Dropping to zero rows first discards every old item, so no cell of the previous result
    // survives, whether the new list is shorter or longer.
    check_table->setRowCount(0);
    check_table->setRowCount(int(result.checks.size()));
    for (int row = 0; row < result.checks.size(); ++row) {
        const ChapterCompletionCheck& check = result.checks[row];
        check_table->setItem(row, 0, read_only_cell(check.level_label()));
        check_table->setItem(row, 1, read_only_cell(check.category()));
        check_table->setItem(row, 2, read_only_cell(check.result()));
        check_table->setItem(row, 3, read_only_cell(check.action()));
    }
    // Each row grows to fit the wrapped text of its result and advice columns.
    check_table->resizeRowsToContents();
    handoff_view->setPlainText(result.handoff_text);
}

// shown needs both a result and no run in progress. While a recheck runs, the old result stays on
// screen but cannot be copied. Open-next also needs a next chapter id, and the last chapter has
// none.
void ChapterCompletionDialog::update_buttons() {
    const bool checking = job_->is_running();
    const bool shown = result_.has_value() && !checking;
    recheck_button->setEnabled(!checking);
    copy_report_button->setEnabled(shown);
    copy_handoff_button->setEnabled(shown);
    open_next_button->setEnabled(shown && !result_->next_chapter_id.isEmpty());
}

void ChapterCompletionDialog::copy_report() {
    // The guard repeats the buttons' rule because the method is public and can be called while its
    // button is off.
    if (!result_ || job_->is_running()) return;
    QApplication::clipboard()->setText(result_->report_text());
    // The confirmation replaces the summary line until show_result runs again.
    summary_label->setText(QStringLiteral("完成檢查報告已複製"));
}

void ChapterCompletionDialog::copy_handoff() {
    if (!result_ || job_->is_running()) return;
    QApplication::clipboard()->setText(result_->handoff_text);
    summary_label->setText(QStringLiteral("下一章交接摘要已複製"));
}

void ChapterCompletionDialog::open_next() {
    if (!result_ || job_->is_running() || result_->next_chapter_id.isEmpty()) return;
    // The signal is emitted before accept, so receivers get the id while the dialog is still open;
    // accept then closes it with the Accepted result.
    emit open_next_requested(result_->next_chapter_id);
    accept();
}

#include "moc_chapter_completion_dialog.cpp"
