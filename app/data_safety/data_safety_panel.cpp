/*
 * The page builds its widgets, wires the buttons and the backup table's selection to its slots,
 * then lists the whole-book backups and the novel.json snapshots. records_ and snapshots_ keep the
 * same row order as their two tables, so selected_item can map a selected row back to its entry;
 * refresh() refills both tables, refresh_snapshots only the lower one. Each action that writes
 * runs prepare() first, then asks the author, then does the work inside run_waiting, which turns
 * an exception into a message shown once the wait cursor is gone. A successful restore emits its
 * signal last, after the lists are refreshed and the report box is shown.
 */
#include "app/data_safety/data_safety_panel.h"

#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/books/operation_journal.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/data_safety/book_backup_service.h"
#include "app/data_safety/operation_settlement.h"
#include "app/ui/page_teardown.h"
#include "app/ui/prompter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Used both as the button text and as the title of the name prompt that the button opens.
const QString CREATE_TITLE = QStringLiteral("建立完整新書備份");
// Title of the box that asks for a selection when none is made.
const QString SNAPSHOT_RESTORE_TITLE = QStringLiteral("還原小說版本");
// The snapshot of the current novel.json taken before another one is put back.
const QString BEFORE_VERSION_RESTORE_PREFIX = QStringLiteral("before_version_restore");

// Shows the wait cursor while a backup, restore or listing reads or writes the whole book; it is
// gone again before any box opens.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, and restoreOverrideCursor pops one level, so each
    // constructed object must pop exactly once.
    WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would pop the cursor stack a second time, which is why copying is deleted.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Runs a whole-book operation under the wait cursor; its result, or none with `failure` set to the
// message the author sees.
template <typename Operation>
auto run_waiting(Operation operation, QString& failure) -> std::optional<decltype(operation())> {
    // The cursor lives until the function returns, on success and on failure alike, so it is
    // restored before the caller opens any box.
    WaitCursor wait;
    try {
        return operation();
    } catch (const std::exception& error) {
        failure = error_message(error);
        return std::nullopt;
    }
}

// The texts follow the header order set in build_ui. A created_at of the form
// "YYYY-MM-DDThh:mm:ss.fff" becomes "YYYY-MM-DD hh:mm:ss": the 'T' is replaced by a space and only
// the first 19 characters are kept. An empty novel title shows a dash.
QStringList row_texts(const BackupRecord& record) {
    QString created = record.created_at();
    created.replace(QLatin1Char('T'), QLatin1Char(' '));
    return {
        text::left(created, 19),
        record.label(),
        record.novel_title().isEmpty() ? QStringLiteral("—") : record.novel_title(),
        QString::number(record.chapter_count()),
        QString::number(record.character_count()),
        record.size_label(),
        record.valid() ? QStringLiteral("通過") : QStringLiteral("損壞／無效"),
    };
}

// `standing`: the interrupted operation whose journal stands, which this restore ends.
QString restore_question(const BackupRecord& record, const std::optional<QString>& standing) {
    // The closing question is appended last, whether or not an interrupted operation is described
    // before it.
    QString text = QStringLiteral("準備還原：") + record.label() + QLatin1Char('\n') + QStringLiteral("章節 ") +
                   QString::number(record.chapter_count()) + QStringLiteral("｜人物 ") +
                   QString::number(record.character_count()) + QStringLiteral("\n\n") +
                   QStringLiteral("目前資料會先建立完整備份，還原後所有頁面會重新載入。") + QLatin1Char('\n');
    if (standing)
        text += QStringLiteral("\n這本新書有一項中斷、尚未復原的操作：") + *standing +
                QStringLiteral("。還原後這項操作就此結束：它在資料夾 data 以外寫過的檔案會盡量放回操作之前的內容，"
                               "操作紀錄檔會移除，下次開啟時不會再復原它。\n\n");
    return text + QStringLiteral("確定繼續嗎？");
}

// What the restore did with the interrupted operation it ended (or could not end).
QString ended_report(const book_opening::StandingOperationEnd& ended, const BookPaths& book) {
    // A non-empty left_because means the journal was kept. The text then names the journal's path
    // and the reason, and lists no files.
    if (!ended.left_because.isEmpty())
        return QStringLiteral("\n\n但中斷的操作（") + ended.operation +
               QStringLiteral("）沒有結束，操作紀錄檔仍保留：") + book.operation_journal() +
               QStringLiteral("\n原因：") + ended.left_because;
    QString text = QStringLiteral("\n\n中斷的操作（") + ended.operation +
                   QStringLiteral("）已隨這次還原結束，操作紀錄檔已移除，下次開啟時不會再復原它。");
    // The files whose pre-operation copies were gone are listed only when the journal was actually
    // removed.
    if (!ended.not_put_back.isEmpty())
        text += QStringLiteral("\n以下資料夾 data 以外的檔案，操作前的副本已不存在，沒有放回，保持原樣：\n") +
                ended.not_put_back.join(QLatin1Char('\n'));
    return text;
}

// The safety backup's path is shown only when no original file was damaged. Otherwise the damaged
// files are listed instead, and the rollback copy's path is always given.
QString restore_report(const RestoreResult& result) {
    QString text = QStringLiteral("資料已還原並完成格式核對。\n\n還原前自動備份：\n");
    if (result.damaged_files().isEmpty()) {
        text += result.safety_backup_path();
    } else {
        // The former data could not be archived; the author must know where the damaged files went.
        text += QStringLiteral("未建立（原資料有損壞的檔案，無法建立完整備份）\n\n");
        text += QStringLiteral("以下損壞的原資料檔未收入任何備份，只保留在原資料回滾副本中：\n");
        text += result.damaged_files().join(QLatin1Char('\n'));
    }
    text += QStringLiteral("\n\n原資料回滾副本：\n") + result.rollback_path();
    return text;
}

// A read-only table of whole rows, one selected at a time, without row numbers.
QTableWidget* make_list_table(const QStringList& headers, QWidget* parent) {
    // The column count comes from the headers, so the widths and stretch modes set by the callers
    // index into these same columns.
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    return table;
}

// Replaces the table's rows, with no row selected and no selection signal sent.
template <typename Item, typename Texts>
void fill_rows(QTableWidget* table, const QList<Item>& items, Texts texts_of) {
    // Blocking signals keeps itemSelectionChanged from calling show_selected on half-filled rows.
    const QSignalBlocker blocker(table);
    table->clearSelection();
    // Dropping to zero rows first deletes every old item, so no stale cell survives when the new
    // list is shorter or has fewer columns.
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(items.size()));
    for (int row = 0; row < items.size(); ++row) {
        const QStringList texts = texts_of(items.at(row));
        for (int column = 0; column < texts.size(); ++column)
            table->setItem(row, column, new QTableWidgetItem(texts.at(column)));
    }
}

// The item of the table's current row when that row is selected.
template <typename Item>
std::optional<Item> selected_item(const QTableWidget* table, const QList<Item>& items) {
    // currentRow can stay set after the selection is cleared, so the row must also be truly
    // selected. The bounds check covers a table and a list that have fallen out of step.
    const int row = table->currentRow();
    if (row < 0 || row >= items.size() || !table->selectionModel()->isRowSelected(row, QModelIndex()))
        return std::nullopt;
    return items.at(row);
}

QString snapshot_restore_question(const NovelSnapshotEntry& snapshot) {
    return QStringLiteral("準備還原小說版本：") + snapshot.file_name + QLatin1Char('\n') + QStringLiteral("時間：") +
           snapshot.taken_at + QStringLiteral("\n\n") +
           QStringLiteral("目前的 novel.json 會先另存為小說版本備份，還原後所有頁面會重新載入。") +
           QLatin1Char('\n') + QStringLiteral("確定繼續嗎？");
}

}  // namespace

// Validation of the path happens here, and its error propagates before any member is built.
DataSafetyPanel::DataSafetyPanel(const QString& book_root, std::function<bool()> prepare_callback, QWidget* parent)
    : DataSafetyPanel(BookManager::validated_book_root(book_root), std::move(prepare_callback), parent) {}

// versions_ is given the book root and the path of its novel.json. The members are initialised in
// their declaration order: service_, prepare_callback_, records_, versions_.
DataSafetyPanel::DataSafetyPanel(const ValidatedBookRoot& book_root, std::function<bool()> prepare_callback,
                                 QWidget* parent)
    : QWidget(parent),
      service_(std::make_unique<BookBackupService>(book_root)),
      prepare_callback_(std::move(prepare_callback)),
      versions_(book_root.path(), BookPaths(book_root.path()).novel()) {
    // The widget pointers are null until build_ui runs, so it must come before the connects.
    build_ui();
    connect(create_button_, &QPushButton::clicked, this, &DataSafetyPanel::create_backup);
    connect(refresh_button_, &QPushButton::clicked, this, &DataSafetyPanel::refresh);
    connect(show_button_, &QPushButton::clicked, this, &DataSafetyPanel::show_selected);
    connect(restore_button_, &QPushButton::clicked, this, &DataSafetyPanel::restore_selected);
    // Selecting a row by hand shows its summary. select_row blocks this signal and calls
    // show_selected itself.
    connect(table_, &QTableWidget::itemSelectionChanged, this, &DataSafetyPanel::show_selected);
    connect(snapshot_restore_button_, &QPushButton::clicked, this, &DataSafetyPanel::restore_selected_snapshot);
    // refresh uses the service and the widgets, so it runs only after both exist.
    refresh();
}

// This runs in the panel's own destructor, before the QWidget base destructor deletes the child
// widgets.
DataSafetyPanel::~DataSafetyPanel() { disconnect_descendants(this); }

void DataSafetyPanel::build_ui() {
    auto* layout = new QVBoxLayout(this);

    auto* title = new QLabel(QStringLiteral("資料安全與版本復原中心"), this);
    title->setStyleSheet(QStringLiteral("font-size: 21px; font-weight: bold;"));
    layout->addWidget(title);

    auto* notice = new QLabel(QStringLiteral("完整備份會收錄目前新書的所有 JSON 資料，並核對格式與 SHA-256。"
                                             "還原前會再自動備份目前資料，且保留可手動回滾的原資料夾。"),
                              this);
    notice->setWordWrap(true);
    layout->addWidget(notice);

    auto* buttons = new QHBoxLayout;
    create_button_ = new QPushButton(CREATE_TITLE, this);
    refresh_button_ = new QPushButton(QStringLiteral("重新整理"), this);
    show_button_ = new QPushButton(QStringLiteral("查看備份內容"), this);
    restore_button_ = new QPushButton(QStringLiteral("確認還原選取版本"), this);
    // The style is limited to the enabled state, so a disabled restore button keeps the default
    // look.
    restore_button_->setStyleSheet(
        QStringLiteral("QPushButton:enabled { font-weight: bold; color: white; background-color: #A45A1E; }"));
    buttons->addWidget(create_button_);
    buttons->addWidget(refresh_button_);
    buttons->addStretch(1);
    buttons->addWidget(show_button_);
    buttons->addWidget(restore_button_);
    layout->addLayout(buttons);

    const QStringList headers = {QStringLiteral("建立時間"), QStringLiteral("備份名稱"), QStringLiteral("小說"),
                                 QStringLiteral("章節"),     QStringLiteral("人物"),     QStringLiteral("大小"),
                                 QStringLiteral("完整性")};
    table_ = make_list_table(headers, this);
    QHeaderView* header = table_->horizontalHeader();
    // Columns 1 and 2 hold the backup name and the novel title, and they take the spare width.
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    table_->setColumnWidth(0, 175);
    table_->setColumnWidth(3, 70);
    table_->setColumnWidth(4, 70);
    table_->setColumnWidth(5, 90);
    table_->setColumnWidth(6, 105);
    // A stretch factor of 1 gives the backup table the spare height of the page.
    layout->addWidget(table_, 1);

    layout->addWidget(new QLabel(QStringLiteral("備份詳細資料"), this));
    details_box_ = new QPlainTextEdit(this);
    details_box_->setReadOnly(true);
    details_box_->setMaximumHeight(190);
    details_box_->setPlaceholderText(QStringLiteral("選取備份後會顯示內容摘要與完整性。"));
    layout->addWidget(details_box_);

    status_label_ = new QLabel(this);
    layout->addWidget(status_label_);

    build_snapshot_group(layout);
}

// No selection handler is connected for this table. The restore button stays enabled, and
// restore_selected_snapshot checks the selection when clicked.
void DataSafetyPanel::build_snapshot_group(QVBoxLayout* layout) {
    auto* group = new QGroupBox(QStringLiteral("小說版本備份"), this);
    auto* group_layout = new QVBoxLayout(group);

    const QStringList headers = {QStringLiteral("檔案名稱"), QStringLiteral("建立時間"), QStringLiteral("大小")};
    snapshot_table_ = make_list_table(headers, group);
    snapshot_table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    snapshot_table_->setColumnWidth(1, 175);
    snapshot_table_->setColumnWidth(2, 90);
    snapshot_table_->setMaximumHeight(190);
    group_layout->addWidget(snapshot_table_);

    auto* buttons = new QHBoxLayout;
    snapshot_restore_button_ = new QPushButton(QStringLiteral("還原所選小說版本"), group);
    buttons->addStretch(1);
    buttons->addWidget(snapshot_restore_button_);
    group_layout->addLayout(buttons);
    layout->addWidget(group);
}

// With no callback set, preparation counts as done.
bool DataSafetyPanel::prepare() const { return !prepare_callback_ || prepare_callback_(); }

// The wait cursor covers only the listing, and it is released before the table is filled.
void DataSafetyPanel::refresh() {
    {
        WaitCursor wait;
        records_ = service_->list_backups();
    }
    fill_rows(table_, records_, row_texts);
    // With no rows, select_row is never called, so the details box is cleared and the buttons are
    // updated here instead.
    if (records_.isEmpty()) {
        details_box_->clear();
        update_buttons();
    } else {
        // Row 0 is the first record that list_backups returns.
        select_row(0);
    }
    status_label_->setText(QStringLiteral("目前共有 ") + QString::number(records_.size()) +
                           QStringLiteral(" 個完整新書備份"));
    refresh_snapshots();
}

void DataSafetyPanel::refresh_snapshots() {
    // Listing snapshots runs without the wait cursor, unlike listing backups.
    snapshots_ = versions_.list_snapshots();
    // No row is selected afterwards: a restore always starts from the author's own choice.
    fill_rows(snapshot_table_, snapshots_, [](const NovelSnapshotEntry& snapshot) {
        return QStringList{snapshot.file_name, snapshot.taken_at, text::byte_size_label(snapshot.size)};
    });
}

// select_row blocks the table's signals while it selects, so show_selected runs exactly once, by
// the call below.
void DataSafetyPanel::select_row(int row) {
    {
        const QSignalBlocker blocker(table_);
        table_->selectRow(row);
        table_->setCurrentCell(row, 0);
    }
    // Shown even when the row was selected already, so the box always matches the fresh list.
    show_selected();
}

std::optional<BackupRecord> DataSafetyPanel::selected_record() const { return selected_item(table_, records_); }

void DataSafetyPanel::show_selected() {
    const std::optional<BackupRecord> record = selected_record();
    if (record)
        details_box_->setPlainText(record->summary());
    else
        details_box_->clear();
    update_buttons();
}

// The create and refresh buttons are always on. The restore button is on only for a selected
// record that passed its integrity check.
void DataSafetyPanel::update_buttons() {
    const std::optional<BackupRecord> record = selected_record();
    show_button_->setEnabled(record.has_value());
    restore_button_->setEnabled(record.has_value() && record->valid());
    create_button_->setEnabled(true);
    refresh_button_->setEnabled(true);
}

void DataSafetyPanel::create_backup() {
    // prepare runs before the name prompt, so the editor's pending text is already saved when the
    // backup is taken.
    if (!prepare()) return;
    const std::optional<QString> label =
        prompter().get_text(this, CREATE_TITLE, QStringLiteral("備份名稱："), QStringLiteral("手動備份"));
    if (!label) return;
    QString failure;
    const std::optional<BackupRecord> created = run_waiting([&] { return service_->create_backup(*label); }, failure);
    if (!created) {
        prompter().critical(this, QStringLiteral("備份失敗"), failure);
        return;
    }
    // After the refresh, row 0 is selected. The loop below moves the selection to the created
    // archive only when it is not already in that row.
    refresh();
    // The new archive is the newest; should two share a modification time, still show this one.
    for (int row = 0; row < records_.size(); ++row) {
        if (records_.at(row).path() == created->path()) {
            if (row != 0) select_row(row);
            break;
        }
    }
    prompter().information(this, QStringLiteral("完整備份已建立"), created->summary());
}

void DataSafetyPanel::restore_selected() {
    const std::optional<BackupRecord> record = selected_record();
    // The validity check is repeated here because the slot can be called directly, not only
    // through the enabled button.
    if (!record || !record->valid()) return;
    if (!prepare()) return;
    // The standing operation is looked up before the question, so the author is told which
    // operation this restore will end.
    const BookPaths book(service_->book_root());
    if (!prompter().question(this, QStringLiteral("確認還原完整新書"),
                             restore_question(*record, OperationJournal::standing_operation(book)), false))
        return;
    QString failure;
    std::optional<book_opening::StandingOperationEnd> ended;
    const std::optional<RestoreResult> result = run_waiting(
        [&] {
            RestoreResult restored = service_->restore_backup(record->path());
            // The author chose what data/ holds now: an interrupted operation is over.
            ended = book_opening::end_after_full_restore(book);
            return restored;
        },
        failure);
    if (!result) {
        prompter().critical(this, QStringLiteral("還原失敗"), failure);
        return;
    }
    refresh();
    // The part about the interrupted operation is added only when an operation was ended or kept.
    const QString report = restore_report(*result) + (ended ? ended_report(*ended, book) : QString());
    // A journal that was kept turns the success box into a warning.
    if (ended && !ended->left_because.isEmpty())
        prompter().warning(this, QStringLiteral("完整新書已還原"), report);
    else
        prompter().information(this, QStringLiteral("完整新書已還原"), report);
    emit data_restored();
}

std::optional<NovelSnapshotEntry> DataSafetyPanel::selected_snapshot() const {
    return selected_item(snapshot_table_, snapshots_);
}

void DataSafetyPanel::restore_selected_snapshot() {
    const std::optional<NovelSnapshotEntry> snapshot = selected_snapshot();
    // With no selection, the author gets a hint instead of a confirmation.
    if (!snapshot) {
        prompter().information(this, SNAPSHOT_RESTORE_TITLE, QStringLiteral("請先在清單中選取要還原的小說版本。"));
        return;
    }
    // The chapter editor's pending text is saved first, so the snapshot below keeps it.
    if (!prepare()) return;
    if (!prompter().question(this, QStringLiteral("確認還原小說版本"), snapshot_restore_question(*snapshot), false))
        return;
    QString failure;
    // The current novel.json is kept first. If that fails, nothing is restored and the failure
    // text says so.
    const std::optional<QString> kept =
        run_waiting([&] { return versions_.create_snapshot(BEFORE_VERSION_RESTORE_PREFIX); }, failure);
    if (!kept) {
        prompter().critical(this, QStringLiteral("還原失敗"),
                            QStringLiteral("無法先備份目前的小說資料，未還原任何內容：\n") + failure);
        return;
    }
    // failure is still empty here, because the first run succeeded, so only this run can set it.
    const std::optional<bool> restored = run_waiting(
        [&] {
            versions_.restore_snapshot(snapshot->path);
            return true;
        },
        failure);
    if (!restored) {
        refresh_snapshots();  // the snapshot just taken is listed
        prompter().critical(this, QStringLiteral("還原失敗"), failure);
        return;
    }
    // Refreshing after success lists the snapshot that was just kept.
    refresh_snapshots();
    prompter().information(this, QStringLiteral("小說版本已還原"),
                           QStringLiteral("已還原小說版本：\n") + snapshot->path +
                               QStringLiteral("\n\n還原前的小說資料已另存為：\n") + *kept);
    // The signal is novel_version_restored, not data_restored.
    emit novel_version_restored();
}

#include "moc_data_safety_panel.cpp"
