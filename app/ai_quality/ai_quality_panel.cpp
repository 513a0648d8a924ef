/*
 * Shows the AI call log read through the repository. refresh loads every record into records_,
 * rebuilds the task filter from the loaded tasks, sets the summary line and calls fill_table.
 * fill_table lists the records that pass both filters and selects the first row. A selection
 * change calls show_selected_report, which finds the row's record by the id stored in its cells
 * and shows AIQualityReport's text for it.
 */
#include "app/ai_quality/ai_quality_panel.h"

#include "app/ai_quality/ai_quality_report.h"
#include "app/ai_quality/ai_quality_repository.h"
#include "app/ai_quality/ai_quality_tracker.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/ui/page_teardown.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

AIQualityPanel::AIQualityPanel(std::shared_ptr<AIQualityRepository> repository, AIQualityTracker* tracker,
                               QWidget* parent)
    : QWidget(parent), repository_(std::move(repository)) {
    build_ui();
    connect(refresh_button_, &QPushButton::clicked, this, &AIQualityPanel::refresh);
    connect(copy_button_, &QPushButton::clicked, this, &AIQualityPanel::copy_report);
    connect(status_filter_, &QComboBox::currentIndexChanged, this, &AIQualityPanel::fill_table);
    connect(task_filter_, &QComboBox::currentIndexChanged, this, &AIQualityPanel::fill_table);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &AIQualityPanel::show_selected_report);
    if (tracker) {
        // Queued even when the call ran on this thread: the page never re-reads in the middle of
        // the tracker's own work.
        connect(tracker, &AIQualityTracker::record_added, this, [this](const QString&) { refresh(); },
                Qt::QueuedConnection);
    }
    // The first load comes after the connects, so selecting the first row already reaches
    // show_selected_report.
    refresh();
}

// This runs in the destructor body while the child widgets still exist; the QWidget destructor
// deletes them only afterwards.
AIQualityPanel::~AIQualityPanel() { disconnect_descendants(this); }

void AIQualityPanel::build_ui() {
    auto* layout = new QVBoxLayout(this);

    auto* title = new QLabel(QStringLiteral("AI 品質控制中心 V0.1"), this);
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold;"));
    layout->addWidget(title);

    auto* note = new QLabel(QStringLiteral("統一檢查本地與外接 AI 的任務品質。只保存模型、耗時、字數、證據與問題摘要；"
                                           "不保存完整提示詞、正文、AI 回答或 API Key。疑似新事實必須由作者確認。"),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);

    summary_ = new QLabel(this);
    summary_->setStyleSheet(QStringLiteral(
        "background: #EEF3F9; border: 1px solid #CCD7E5; padding: 9px; font-weight: 600;"));
    layout->addWidget(summary_);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("狀態"), this));
    status_filter_ = new QComboBox(this);
    status_filter_->addItem(QStringLiteral("全部狀態"));
    // Each status item carries its own text as data; the first item has none, and fill_table reads
    // that empty data as no status filter.
    for (const QString& status : AIQualityReport::STATUSES) status_filter_->addItem(status, status);
    controls->addWidget(status_filter_);
    controls->addWidget(new QLabel(QStringLiteral("任務"), this));
    task_filter_ = new QComboBox(this);
    task_filter_->addItem(QStringLiteral("全部任務"));
    controls->addWidget(task_filter_);
    controls->addStretch(1);
    refresh_button_ = new QPushButton(QStringLiteral("更新紀錄"), this);
    copy_button_ = new QPushButton(QStringLiteral("複製目前報告"), this);
    controls->addWidget(refresh_button_);
    controls->addWidget(copy_button_);
    layout->addLayout(controls);

    // fill_table sets as many cells as table_cells returns, so that list and these headers need to
    // agree in length.
    table_ = new QTableWidget(0, static_cast<int>(AIQualityReport::TABLE_COLUMNS.size()), this);
    table_->setHorizontalHeaderLabels(AIQualityReport::TABLE_COLUMNS);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(0, 145);
    table_->setColumnWidth(1, 100);
    table_->setColumnWidth(2, 260);
    layout->addWidget(table_, 1);

    layout->addWidget(new QLabel(QStringLiteral("品質報告"), this));
    report_ = new QPlainTextEdit(this);
    report_->setReadOnly(true);
    report_->setMinimumHeight(180);
    report_->setPlaceholderText(QStringLiteral("選取一筆紀錄，即可查看證據、引擎與正典待確認項目。"));
    layout->addWidget(report_);
}

void AIQualityPanel::refresh() {
    QString read_error;
    try {
        // On a read error the page is emptied rather than left showing the previous records.
        records_ = repository_->load_all();
    } catch (const RuntimeError& error) {
        records_.clear();
        read_error = error.message();
    }
    // The filter is rebuilt first, so fill_table below already sees the remembered task or its
    // fallback to every task.
    rebuild_task_filter();
    summary_->setText(AIQualityReport::summary_line(records_));
    fill_table();
    // The error is set last, because fill_table has just cleared the report box when there are no
    // rows.
    if (!read_error.isEmpty()) report_->setPlainText(read_error);
}

void AIQualityPanel::rebuild_task_filter() {
    // Signals are blocked so that removing and re-adding items does not call fill_table for each
    // change; refresh calls it once afterwards.
    const QSignalBlocker blocker(task_filter_);
    const QString remembered = task_filter_->currentData().toString();
    while (task_filter_->count() > 1) task_filter_->removeItem(task_filter_->count() - 1);
    QStringList tasks;
    for (const AIQualityRecord& record : records_) {
        // Tasks appear once each, in first-seen order of records_, which is newest first.
        if (!tasks.contains(record.task_type())) tasks.append(record.task_type());
    }
    for (const QString& task : tasks) task_filter_->addItem(task, task);
    // A remembered task that is no longer in the log falls back to index 0, which shows every
    // task.
    const int index = remembered.isEmpty() ? -1 : task_filter_->findData(remembered);
    task_filter_->setCurrentIndex(index < 0 ? 0 : index);
}

void AIQualityPanel::fill_table() {
    const QString status = status_filter_->currentData().toString();
    const QString task = task_filter_->currentData().toString();
    table_->clearSelection();
    table_->setRowCount(0);
    int row = 0;
    for (const AIQualityRecord& record : records_) {
        if (!status.isEmpty() && record.status() != status) continue;
        if (!task.isEmpty() && record.task_type() != task) continue;
        table_->insertRow(row);
        const QStringList cells = AIQualityReport::table_cells(record);
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            // Every cell carries the record id, so whichever cell of the row comes first in the
            // selection leads back to the record.
            item->setData(RECORD_ID_ROLE, record.record_id());
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            table_->setItem(row, column, item);
        }
        ++row;
    }
    if (row > 0) table_->selectRow(0);
    // This is called directly because with no matching rows no selection change need occur, and
    // the report box must still be cleared.
    show_selected_report();
}

void AIQualityPanel::show_selected_report() {
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    const AIQualityRecord* record =
        selected.isEmpty() ? nullptr : find_record(selected.first()->data(RECORD_ID_ROLE).toString());
    if (record) report_->setPlainText(AIQualityReport::report_text(*record));
    else report_->clear();
}

// Linear search; with repeated ids the first record wins. The pointer points into records_ and is
// only good until the next refresh replaces the list.
const AIQualityRecord* AIQualityPanel::find_record(const QString& record_id) const {
    for (const AIQualityRecord& record : records_) {
        if (record.record_id() == record_id) return &record;
    }
    return nullptr;
}

void AIQualityPanel::copy_report() {
    const QString report = text::trimmed(report_->toPlainText());
    // A blank box leaves the clipboard unchanged; a read error shown in the box is copied like a
    // report.
    if (!report.isEmpty()) QGuiApplication::clipboard()->setText(report);
}

#include "moc_ai_quality_panel.cpp"
