/*
 * Shows the training records of one category as a table with a read-only preview, and sends every
 * change back through the shared repository. The constructor installs the default run_dialog,
 * builds the widgets and then loads. Each button action takes the selected record as a copy from
 * records_, changes it or gets one from the dialog, and passes a single repository write to apply.
 * On success apply reloads the page and emits data_changed. Every cell carries its record id under
 * RECORD_ID_ROLE, so a selection is matched back to records_ by id, not by row index. The three
 * subclasses only fix the category, title and description.
 */
#include "app/ai_training/training_records_panel.h"

#include "app/ai_training/author_training_repository.h"
#include "app/ai_training/training_record_dialog.h"
#include "app/common/errors.h"
#include "app/ui/page_teardown.h"
#include "app/ui/prompter.h"
#include "app/ui/store_failures.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The order must match the cells list built in fill_table, and the table's column count is taken
// from this list's size.
const QStringList COLUMNS = {
    QStringLiteral("啟用"),     QStringLiteral("名稱"),     QStringLiteral("適用場景"), QStringLiteral("狀態"),
    QStringLiteral("使用次數"), QStringLiteral("修改類型"), QStringLiteral("原文證據"),
};

// Revision records show the AI text and the author's revised text in place of content; every other
// category shows content. The scene, status label and evidence lines head the preview in every
// case.
QString preview_text(const TrainingRecord& record) {
    QString body = record.content;
    if (record.category == TrainingRecord::REVISION) {
        body = QStringLiteral("【AI 原文】\n") + record.original_text + QStringLiteral("\n\n【作者修改後】\n") +
               record.revised_text;
    }
    return QStringLiteral("適用場景：") + record.applicable_scene + QStringLiteral("\n作者確認：") +
           TrainingRecord::status_label(record.status) + QStringLiteral("\n原文證據：") + record.evidence +
           QStringLiteral("\n\n") + body;
}

}  // namespace

TrainingRecordsPanel::TrainingRecordsPanel(std::shared_ptr<AuthorTrainingRepository> repository,
                                           const QString& category, const QString& title,
                                           const QString& description, QWidget* parent)
    : QWidget(parent), repository_(std::move(repository)), category_(category) {
    // The dialog is modal and parented to the panel, and it is destroyed when the lambda returns.
    // The record is copied out of result_record first, which is set only by a successful save.
    run_dialog = [this](const QString& dialog_category, const std::optional<TrainingRecord>& record) {
        TrainingRecordDialog dialog(dialog_category, record, this);
        if (dialog.exec() != QDialog::Accepted) return std::optional<TrainingRecord>();
        return dialog.result_record();
    };
    // The widgets must exist before the first load, because load fills the table and the preview.
    build_ui(title, description);
    reload();
}

TrainingRecordsPanel::~TrainingRecordsPanel() { disconnect_descendants(this); }

void TrainingRecordsPanel::build_ui(const QString& title, const QString& description) {
    auto* layout = new QVBoxLayout(this);

    title_label = new QLabel(title, this);
    title_label->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold;"));
    description_label = new QLabel(description, this);
    description_label->setWordWrap(true);
    layout->addWidget(title_label);
    layout->addWidget(description_label);

    auto* buttons = new QHBoxLayout;
    add_button = new QPushButton(QStringLiteral("新增"), this);
    edit_button = new QPushButton(QStringLiteral("編輯"), this);
    approval_button = new QPushButton(QStringLiteral("核准／取消核准"), this);
    enabled_button = new QPushButton(QStringLiteral("啟用／停用"), this);
    delete_button = new QPushButton(QStringLiteral("刪除"), this);
    for (QPushButton* button : {add_button, edit_button, approval_button, enabled_button, delete_button})
        buttons->addWidget(button);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(add_button, &QPushButton::clicked, this, &TrainingRecordsPanel::add_record);
    connect(edit_button, &QPushButton::clicked, this, &TrainingRecordsPanel::edit_record);
    connect(approval_button, &QPushButton::clicked, this, &TrainingRecordsPanel::toggle_approval);
    connect(enabled_button, &QPushButton::clicked, this, &TrainingRecordsPanel::toggle_enabled);
    connect(delete_button, &QPushButton::clicked, this, &TrainingRecordsPanel::delete_record);

    // SelectRows makes a selection cover every cell of a row, and NoEditTriggers keeps the cells
    // read-only, so every change goes through the dialog or the buttons.
    table = new QTableWidget(0, static_cast<int>(COLUMNS.size()), this);
    table->setHorizontalHeaderLabels(COLUMNS);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table, 1);
    // The clicked row and column are ignored; edit_record works from the current selection.
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int, int) { edit_record(); });
    connect(table, &QTableWidget::itemSelectionChanged, this, &TrainingRecordsPanel::show_selected);

    layout->addWidget(new QLabel(QStringLiteral("內容與證據"), this));
    preview = new QPlainTextEdit(this);
    preview->setReadOnly(true);
    preview->setMinimumHeight(150);
    layout->addWidget(preview);
}

void TrainingRecordsPanel::reload() {
    load(true);
}

// records_ is cleared before the read and again on failure, so a failed read leaves the page empty
// rather than half filled or stale.
void TrainingRecordsPanel::load(bool report_errors) {
    records_.clear();
    // Only the file name, not the full path, goes to store_failures. The same name is used for
    // clear and for report.
    const QString file_name = QFileInfo(repository_->path()).fileName();
    try {
        for (const TrainingRecord& record : repository_->load_all())
            if (record.category == category_) records_.append(record);
        store_failures::clear(this, file_name);
    } catch (const std::exception& error) {
        records_.clear();
        // The three training pages read one file: its failure is told once.
        if (report_errors)
            store_failures::report(this, QStringLiteral("無法讀取 AI 養成資料"), file_name, error_message(error));
    }
    // The sort is descending by updated_at, and being stable it keeps store order on ties. For
    // example, if A, B and C are read in that order with A older than B and C, which share one
    // time, the result is B, C, A.
    std::stable_sort(records_.begin(), records_.end(), [](const TrainingRecord& a, const TrainingRecord& b) {
        return a.updated_at > b.updated_at;
    });
    fill_table();
}

void TrainingRecordsPanel::fill_table() {
    {
        // Blocks itemSelectionChanged while the rows are rebuilt, so show_selected never runs on a
        // half-filled table. The block ends before selectRow, so that call's signal is delivered.
        const QSignalBlocker blocker(table);
        table->clearContents();
        table->setRowCount(static_cast<int>(records_.size()));
        for (int row = 0; row < records_.size(); ++row) {
            const TrainingRecord& record = records_.at(row);
            const QStringList cells = {
                record.enabled ? QStringLiteral("是") : QStringLiteral("否"),
                record.title,
                record.applicable_scene,
                TrainingRecord::status_label(record.status),
                QString::number(record.usage_count),
                record.change_type.isEmpty() ? QStringLiteral("—") : record.change_type,
                record.evidence,
            };
            for (int column = 0; column < cells.size(); ++column) {
                auto* item = new QTableWidgetItem(cells.at(column));
                // Each cell, not just the first, holds the id, so selected_record can read
                // whichever selected item comes first.
                item->setData(RECORD_ID_ROLE, record.record_id);
                table->setItem(row, column, item);
            }
        }
    }
    // The newest record, row 0, is selected after every fill. The explicit show_selected call also
    // refreshes the preview when the selection did not change.
    if (records_.isEmpty()) preview->clear();
    else table->selectRow(0);
    show_selected();
}

// Returns a copy taken from records_. It gives nullopt when nothing is selected or when the id is
// no longer in records_.
std::optional<TrainingRecord> TrainingRecordsPanel::selected_record() const {
    const QList<QTableWidgetItem*> items = table->selectedItems();
    if (items.isEmpty()) return std::nullopt;
    const QString record_id = items.first()->data(RECORD_ID_ROLE).toString();
    for (const TrainingRecord& record : records_)
        if (record.record_id == record_id) return record;
    return std::nullopt;
}

void TrainingRecordsPanel::show_selected() {
    const std::optional<TrainingRecord> record = selected_record();
    if (record) preview->setPlainText(preview_text(*record));
    else preview->clear();
}

// Only a successful write reloads with error reporting and emits data_changed. A failed write
// reports the failure once and reloads quietly.
void TrainingRecordsPanel::apply(const std::function<void()>& write) {
    try {
        write();
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("無法儲存 AI 養成資料"), error_message(error));
        // The box has told what failed; show the store as it now is, without a second box.
        load(false);
        return;
    }
    reload();
    emit data_changed();
}

void TrainingRecordsPanel::add_record() {
    const std::optional<TrainingRecord> record = run_dialog(category_, std::nullopt);
    if (!record) return;
    // The write runs inside apply before add_record returns, so capturing record by reference is
    // enough.
    apply([&] { repository_->add(*record); });
}

void TrainingRecordsPanel::edit_record() {
    const std::optional<TrainingRecord> selected = selected_record();
    if (!selected) return;
    // The dialog gets a copy of the selection, and upsert stores the whole edited record.
    const std::optional<TrainingRecord> edited = run_dialog(category_, selected);
    if (!edited) return;
    apply([&] { repository_->upsert(*edited); });
}

void TrainingRecordsPanel::toggle_approval() {
    std::optional<TrainingRecord> record = selected_record();
    if (!record) return;
    // APPROVED becomes PENDING, and any other status, not only PENDING, becomes APPROVED.
    record->status = record->status == TrainingRecord::APPROVED ? TrainingRecord::PENDING : TrainingRecord::APPROVED;
    apply([&] { repository_->upsert(*record); });
}

void TrainingRecordsPanel::toggle_enabled() {
    std::optional<TrainingRecord> record = selected_record();
    if (!record) return;
    // Only the enabled flag changes; the rest of the record is written back as it was read.
    record->enabled = !record->enabled;
    apply([&] { repository_->upsert(*record); });
}

void TrainingRecordsPanel::delete_record() {
    const std::optional<TrainingRecord> record = selected_record();
    if (!record) return;
    const QString question = QStringLiteral("確定刪除「") + record->title + QStringLiteral("」嗎？");
    if (!prompter().question(this, QStringLiteral("確認刪除"), question, false)) return;
    // The record is removed by its id alone.
    apply([&] { repository_->remove(record->record_id); });
}

// The subclasses differ only in category, title and description; all behaviour comes from the base
// panel.
AuthorPreferencesPanel::AuthorPreferencesPanel(std::shared_ptr<AuthorTrainingRepository> repository, QWidget* parent)
    : TrainingRecordsPanel(std::move(repository), TrainingRecord::RULE, QStringLiteral("我的創作規則"),
                           QStringLiteral("保存視角、對話比例、描寫密度、章節字數、節奏與章末鉤子等偏好。"
                                          "只有已核准且啟用的規則會交給 AI。"),
                           parent) {}

RevisionLearningPanel::RevisionLearningPanel(std::shared_ptr<AuthorTrainingRepository> repository, QWidget* parent)
    : TrainingRecordsPanel(std::move(repository), TrainingRecord::REVISION, QStringLiteral("修改學習紀錄"),
                           QStringLiteral("保存 AI 原文與作者修改後內容。接受已編輯的 AI 草稿時會自動新增紀錄；"
                                          "也可手動建立、核准或停用。"),
                           parent) {}

ForbiddenContentPanel::ForbiddenContentPanel(std::shared_ptr<AuthorTrainingRepository> repository, QWidget* parent)
    : TrainingRecordsPanel(std::move(repository), TrainingRecord::FORBIDDEN, QStringLiteral("禁用內容"),
                           QStringLiteral("管理禁用詞、禁用句型、不要出現的寫法與正典禁區。"
                                          "只有已核准且啟用的項目會限制 AI。"),
                           parent) {}

#include "moc_training_records_panel.cpp"
