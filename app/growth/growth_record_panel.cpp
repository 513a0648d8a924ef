/*
 * Shows the book's growth history, story events and growth errors in three read-only tabs, and
 * lets the author add, edit and delete story events and delete error records. reload asks refresh_
 * to run read_stores, which reads the world categories, the growth log and the story events and
 * lays out every row from values it captured. show_read then installs that result in the models,
 * the filter and the summary. A failed read leaves the tables empty and makes read_guard_ refuse
 * writes, naming the store that failed. A table's columns are sized only once it is visible.
 */
#include "app/growth/growth_record_panel.h"

#include "app/books/book_paths.h"
#include "app/common/background_refresh.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/entity_links/entity_types.h"
#include "app/story_events/story_event_dialog.h"
#include "app/story_events/story_event_types.h"
#include "app/ui/page_teardown.h"
#include "app/ui/prompter.h"
#include "app/world/world_schema_registry.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

// The rows of one read-only table: the cells' texts, and the record id of each row, which the
// first cell carries under RECORD_ID_ROLE. A model rather than one item per cell keeps a fill of
// tens of thousands of rows cheap.
class GrowthRecordPanel::RecordTableModel : public QAbstractTableModel {
public:
    // The headers fix the column count for the model's whole life; only the rows change.
    RecordTableModel(QStringList headers, QObject* parent) : QAbstractTableModel(parent), headers_(std::move(headers)) {}

    // rows and ids must have the same length and order, since id_at and RECORD_ID_ROLE find an id
    // by row number alone.
    void set_rows(QList<QStringList> rows, QStringList ids) {
        beginResetModel();
        rows_ = std::move(rows);
        ids_ = std::move(ids);
        endResetModel();
    }
    // An out-of-range row, including the -1 of an invalid index, gives an empty id.
    QString id_at(int row) const { return row >= 0 && row < ids_.size() ? ids_[row] : QString(); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(headers_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rows_.size()) return {};
        // value() gives an empty text for a column past a row's cells, so a short row shows
        // blanks.
        if (role == Qt::DisplayRole) return rows_[index.row()].value(index.column());
        // The id rides only on the first column; other columns give nothing for that role.
        if (role == RECORD_ID_ROLE && index.column() == 0) return ids_[index.row()];
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return headers_.value(section);
        return {};
    }

private:
    QStringList headers_;
    QList<QStringList> rows_;
    QStringList ids_;
};

namespace {

// These texts name the tabs when they are added and also identify the shown tab in update_buttons,
// so each tab is tested against the same constant it was added with.
const QString GROWTH_TAB = QStringLiteral("成長歷史");
const QString STORY_TAB = QStringLiteral("正文事件");
const QString ERROR_TAB = QStringLiteral("錯誤紀錄");
// The rows from the top of the view that sizing a column to its contents measures: laying out a
// long text is costly, and the logs hold tens of thousands of rows.
constexpr int GROWTH_SIZED_ROWS = 100;

// The stored time for display: "T" as a space and the UTC offset as " UTC".
QString growth_time_text(const QString& stored) {
    // Every "T" becomes a space, so "…T08:30:00+00:00" shows as "… 08:30:00 UTC".
    QString shown = stored;
    shown.replace(QLatin1Char('T'), QLatin1Char(' '));
    shown.replace(QStringLiteral("+00:00"), QStringLiteral(" UTC"));
    return shown;
}

QString story_target_text(const StoryEvent& event) {
    // With no target name the cell is empty even when a category is set; otherwise the category
    // follows in full-width parentheses.
    if (event.target_name().isEmpty()) return QString();
    if (event.target_category().isEmpty()) return event.target_name();
    return event.target_name() + QStringLiteral("（") + event.target_category() + QStringLiteral("）");
}

// Newest chapter titles, then highest sequences, then latest creations first; ties keep stored order.
bool story_event_after(const StoryEvent& a, const StoryEvent& b) {
    // A non-zero title comparison decides alone, the higher title by code point first; only equal
    // titles go on to sequence, so two events of one chapter with sequences 3 and 2 show 3 first,
    // and then to creation time.
    if (const int titles = text::compare_code_points(a.chapter_title(), b.chapter_title())) return titles > 0;
    if (a.sequence() != b.sequence()) return a.sequence() > b.sequence();
    return text::compare_code_points(a.created_at(), b.created_at()) > 0;
}

QTableView* make_growth_table(QAbstractItemModel* model) {
    auto* table = new QTableView;
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    // The precision is the number of rows resizeColumnsToContents measures per column.
    table->horizontalHeader()->setResizeContentsPrecision(GROWTH_SIZED_ROWS);
    return table;
}

// Which store a read failed on, as the refusal of later writes names it.
struct GrowthPageStore {
    // what names the store for the user and file_name its file: the two values a StoreReadGuard is
    // built from.
    QString what;
    QString file_name;
};

}  // namespace

// The story and novel files sit beside the growth file, and the book root is the parent of that
// folder: a growth file at B/data/x.json gives the root B. These initialisers all read
// repository_, so it must stay declared before the other members, which are initialised in
// declaration order.
GrowthRecordPanel::GrowthRecordPanel(GrowthRecordRepository repository, QWidget* parent, FirstRead first_read)
    : QWidget(parent),
      repository_(std::move(repository)),
      story_store_(QFileInfo(repository_.storage_path()).dir().filePath(BookPaths::STORY_EVENTS_FILE)),
      novel_store_(QFileInfo(repository_.storage_path()).dir().filePath(BookPaths::NOVEL_FILE)),
      book_root_(QFileInfo(QFileInfo(repository_.storage_path()).absolutePath()).absolutePath()),
      read_guard_(QStringLiteral("成長紀錄"), BookPaths::GROWTH_HISTORY_FILE),
      refresh_(BackgroundRefresh::at_once(this)) {
    // The widgets must exist before the first read's result is shown; with any other first_read
    // the page stays empty until reload or load_in_background.
    build_ui();
    if (first_read == FirstRead::AtOnce) reload();
}

GrowthRecordPanel::~GrowthRecordPanel() { disconnect_descendants(this); }

void GrowthRecordPanel::build_ui() {
    auto* note = new QLabel(QStringLiteral(
        "成長歷史是不可竄改的稽核紀錄；請回人物、設定或關係頁修改原始資料。正文事件可由作者新增、更改與刪除，會連動狀態時間軸、一致性檢查及 AI 證據包。"));
    note->setWordWrap(true);

    type_filter = new QComboBox;
    summary_label = new QLabel;
    add_event_button = new QPushButton(QStringLiteral("新增正文事件"));
    edit_event_button = new QPushButton(QStringLiteral("手動更改正文事件"));
    delete_event_button = new QPushButton(QStringLiteral("刪除正文事件"));
    refresh_button = new QPushButton(QStringLiteral("重新整理"));
    delete_error_button = new QPushButton(QStringLiteral("刪除選取錯誤紀錄"));
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("顯示：")));
    bar->addWidget(type_filter);
    bar->addWidget(summary_label, 1);
    for (QPushButton* button :
         {add_event_button, edit_event_button, delete_event_button, refresh_button, delete_error_button})
        bar->addWidget(button);

    growth_model_ = new RecordTableModel({QStringLiteral("時間"), QStringLiteral("類型"), QStringLiteral("名稱"),
                                          QStringLiteral("變化"), QStringLiteral("修改前"), QStringLiteral("修改後"),
                                          QStringLiteral("章節"), QStringLiteral("來源"), QStringLiteral("證據")},
                                         this);
    story_model_ = new RecordTableModel({QStringLiteral("順序"), QStringLiteral("章節"), QStringLiteral("事件"),
                                         QStringLiteral("人物"), QStringLiteral("地點"), QStringLiteral("對象／來源"),
                                         QStringLiteral("內容"), QStringLiteral("可信度"), QStringLiteral("正文證據")},
                                        this);
    error_model_ = new RecordTableModel({QStringLiteral("時間"), QStringLiteral("操作"), QStringLiteral("類型"),
                                         QStringLiteral("名稱"), QStringLiteral("錯誤訊息"), QStringLiteral("補充內容")},
                                        this);
    growth_table = make_growth_table(growth_model_);
    story_table = make_growth_table(story_model_);
    error_table = make_growth_table(error_model_);
    tabs = new QTabWidget;
    tabs->addTab(growth_table, GROWTH_TAB);
    tabs->addTab(story_table, STORY_TAB);
    tabs->addTab(error_table, ERROR_TAB);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addLayout(bar);
    layout->addWidget(tabs, 1);

    // A change of filter only refilters rows already laid out; it reads no file.
    connect(type_filter, &QComboBox::currentIndexChanged, this, &GrowthRecordPanel::fill_growth_table);
    // A tab change swaps the buttons and sizes the newly shown table when its rows changed while
    // it was hidden.
    connect(tabs, &QTabWidget::currentChanged, this, [this] {
        update_buttons();
        size_shown_columns();
    });
    // A double-click edits the event under it, the same as the edit button.
    connect(story_table, &QTableView::doubleClicked, this, &GrowthRecordPanel::edit_story_event);
    connect(add_event_button, &QPushButton::clicked, this, &GrowthRecordPanel::add_story_event);
    connect(edit_event_button, &QPushButton::clicked, this, &GrowthRecordPanel::edit_story_event);
    connect(delete_event_button, &QPushButton::clicked, this, &GrowthRecordPanel::delete_story_event);
    connect(refresh_button, &QPushButton::clicked, this, &GrowthRecordPanel::reload);
    connect(delete_error_button, &QPushButton::clicked, this, &GrowthRecordPanel::delete_selected_error);
}

GrowthRecordPanel::Read GrowthRecordPanel::read_stores(const QString& book_root,
                                                       const GrowthRecordRepository& repository,
                                                       const std::function<QList<StoryEvent>()>& story_events) {
    // The page reads three files; a failure names the one to mend.
    Read read;
    // reading names the store in hand; it starts at the custom categories because they are read
    // first and moves on before each later read, so the catch reports the one that failed.
    GrowthPageStore reading{QStringLiteral("自訂分類"), BookPaths::CUSTOM_CATEGORIES_FILE};
    try {
        read.schemas = WorldSchemaRegistry(book_root).schemas();
        reading = {QStringLiteral("成長紀錄"), BookPaths::GROWTH_HISTORY_FILE};
        read.log = repository.load();
        reading = {QStringLiteral("正文事件"), BookPaths::STORY_EVENTS_FILE};
        read.story_events = story_events();
        read.story_rows = story_rows_of(read.story_events);
        // The rows are laid out here, in the job, so show_read only moves them into the models.
        lay_out_log(read);
    } catch (const RuntimeError& error) {
        // On failure the log and the story events are dropped, but categories read before the
        // failure stay, so the labels still use the book's own. Only RuntimeError is caught; any
        // other exception leaves this function.
        read.log = GrowthLog();
        read.story_events.clear();
        read.story_rows = {};
        lay_out_log(read);
        read.failed_what = reading.what;
        read.failed_file = reading.file_name;
        read.message = error.message();
    }
    return read;
}

void GrowthRecordPanel::reload() {
    // While refresh_ is in the background the summary shows this text until show_read replaces it.
    if (refresh_->in_background()) summary_label->setText(QStringLiteral("更新中…"));
    refresh_->request(
        [book_root = book_root_, repository = repository_, store = story_store_,
         shared = story_event_snapshot_](const JobContext&) {
            return read_stores(book_root, repository,
                               [&] { return shared ? *shared->get() : store.load_all(); });
        },
        [this](Read read) { show_read(std::move(read)); });
}

void GrowthRecordPanel::load_in_background(RefreshOrder* order,
                                           std::shared_ptr<StoreSnapshot<QList<StoryEvent>>> story_events) {
    // The snapshot stays set, so every later reload also takes its story events from it.
    story_event_snapshot_ = std::move(story_events);
    refresh_->run_in_background(order);
}

bool GrowthRecordPanel::is_refreshing() const { return refresh_->is_refreshing(); }

void GrowthRecordPanel::show_read(Read read) {
    // The filter choice is taken before rebuild_filter clears the box, so it survives the reload
    // when its type is still offered.
    const QString remembered = type_filter->currentData().toString();
    // Without the book's own categories the filter still offers the built-in ones.
    schemas_ = read.schemas ? std::move(*read.schemas) : CATEGORY_SCHEMAS;
    rebuild_filter(remembered);
    events_ = std::move(read.log.events);
    errors_ = std::move(read.log.errors);
    story_events_ = std::move(read.story_events);
    if (read.message.isEmpty()) {
        // A failed read replaces the guard with one named after the failed store, so the refusal
        // of later writes points at that file; a later good read marks that same guard read.
        read_guard_.mark_read(this);
    } else {
        read_guard_ = StoreReadGuard(read.failed_what, read.failed_file);
        read_guard_.mark_failed(this, QStringLiteral("讀取失敗"), read.message);
    }
    // growth_rows_ and growth_types_ must be set before fill_growth_table reads them;
    // rebuild_filter blocked its signals, so the old rows were never refilled against the new
    // filter.
    growth_rows_ = std::move(read.growth_rows);
    growth_types_ = std::move(read.growth_types);
    fill_growth_table();
    story_model_->set_rows(std::move(read.story_rows.rows), std::move(read.story_rows.ids));
    size_columns(story_table);
    error_model_->set_rows(std::move(read.error_rows.rows), std::move(read.error_rows.ids));
    size_columns(error_table);
    // The counts come from the stored records, not from the rows the filter leaves in view.
    summary_label->setText(QStringLiteral("成長 ") + QString::number(events_.size()) + QStringLiteral(" 筆｜正文事件 ") +
                           QString::number(story_events_.size()) + QStringLiteral(" 筆｜錯誤 ") +
                           QString::number(errors_.size()) + QStringLiteral(" 筆"));
    update_buttons();
}

void GrowthRecordPanel::rebuild_filter(const QString& remembered) {
    // Blocking the box's signals keeps clear() and the additions from firing currentIndexChanged
    // into fill_growth_table with rows about to be replaced.
    const QSignalBlocker blocker(type_filter);
    type_filter->clear();
    type_filter->addItem(QStringLiteral("全部類型"), ALL_TYPES);
    type_filter->addItem(entity_types::CHARACTER_LABEL, entity_types::CHARACTER);
    type_filter->addItem(QStringLiteral("關係／聯動"), entity_types::RELATION);
    // Each category's value is "world:" + key, the same text its events carry as entity_type; a
    // custom category differs only in its label's prefix.
    for (const CategorySchema& schema : std::as_const(schemas_))
        type_filter->addItem(schema.custom ? QStringLiteral("自訂｜") + schema.label : schema.label,
                             entity_types::world_type(schema.key));
    // A remembered type no longer offered, such as a removed custom category, gives -1 from
    // findData, which max turns into 0, the all-types entry.
    const int index = remembered.isEmpty() ? 0 : type_filter->findData(remembered);
    type_filter->setCurrentIndex(std::max(0, index));
}

QString GrowthRecordPanel::entity_type_label(const QString& entity_type) const {
    return entity_type_label_in(schemas_, entity_type);
}

QString GrowthRecordPanel::entity_type_label_in(const QList<CategorySchema>& schemas, const QString& entity_type) {
    // "world:abc" gives the label of category abc, or "abc" itself when no schema has that key; a
    // type none of these branches knows is shown as stored.
    if (entity_type.startsWith(entity_types::WORLD_PREFIX)) {
        const QString key = entity_type.mid(entity_types::WORLD_PREFIX.size());
        const CategorySchema* schema = find_category_schema(schemas, key);
        return schema ? schema->label : key;
    }
    if (entity_type == entity_types::CHARACTER) return entity_types::CHARACTER_LABEL;
    if (entity_type == entity_types::RELATION) return QStringLiteral("關係／聯動");
    if (entity_type == entity_types::SYSTEM) return QStringLiteral("系統");
    return entity_type;
}

// Static and fed only by read, so it can run in the job. Rows go from the log's last record to its
// first, so the last entry heads the table; growth_types holds each row's raw entity type at the
// same index for the filter.
void GrowthRecordPanel::lay_out_log(Read& read) {
    // Without the book's own categories the labels are the built-in ones, as the filter's.
    const QList<CategorySchema>& schemas = read.schemas ? *read.schemas : CATEGORY_SCHEMAS;
    const QList<GrowthEvent>& events = read.log.events;
    read.growth_rows = {};
    read.growth_types.clear();
    read.growth_rows.rows.reserve(events.size());
    read.growth_rows.ids.reserve(events.size());
    read.growth_types.reserve(events.size());
    for (auto it = events.crbegin(); it != events.crend(); ++it) {
        const GrowthEvent& event = *it;
        read.growth_rows.rows.append({growth_time_text(event.created_at()), entity_type_label_in(schemas, event.entity_type()),
                                      event.entity_name(), event.event_type(), event.before(), event.after(),
                                      event.chapter_title(), event.source(), event.evidence()});
        read.growth_rows.ids.append(event.event_id());
        read.growth_types.append(event.entity_type());
    }
    // Error rows take the same reversed order but keep no types, as the filter applies only to the
    // growth table.
    read.error_rows = {};
    for (auto it = read.log.errors.crbegin(); it != read.log.errors.crend(); ++it) {
        const GrowthError& error = *it;
        read.error_rows.rows.append({growth_time_text(error.created_at()), error.operation(),
                                     entity_type_label_in(schemas, error.entity_type()), error.entity_name(),
                                     error.message(), error.context()});
        read.error_rows.ids.append(error.error_id());
    }
}

void GrowthRecordPanel::fill_growth_table() {
    const QString chosen = type_filter->currentData().toString();
    // An empty value shows every row; any other keeps only the rows whose raw type equals it
    // exactly, so a type the box does not offer shows only when no filter is set.
    if (chosen.isEmpty()) {
        // The full lists are copied, not moved, so they remain for the next change of filter.
        growth_model_->set_rows(growth_rows_.rows, growth_rows_.ids);
    } else {
        QList<QStringList> rows;
        QStringList ids;
        // i indexes growth_types_, growth_rows_.rows and growth_rows_.ids together, which
        // lay_out_log filled in step.
        for (qsizetype i = 0; i < growth_types_.size(); ++i) {
            if (growth_types_[i] != chosen) continue;
            rows.append(growth_rows_.rows[i]);
            ids.append(growth_rows_.ids[i]);
        }
        growth_model_->set_rows(std::move(rows), std::move(ids));
    }
    size_columns(growth_table);
}

GrowthRecordPanel::StoryRows GrowthRecordPanel::story_rows_of(const QList<StoryEvent>& events) {
    // Sorting indices rather than events keeps each row tied to its event, and stable_sort keeps
    // the stored order for ties.
    QList<qsizetype> order(events.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&events](qsizetype a, qsizetype b) { return story_event_after(events[a], events[b]); });
    StoryRows table;
    table.rows.reserve(order.size());
    table.ids.reserve(order.size());
    for (const qsizetype index : order) {
        const StoryEvent& event = events[index];
        table.rows.append({QString::number(event.sequence()), event.chapter_title(),
                           story_event_type_label(event.event_type()), event.actor_name(), event.location_name(),
                           story_target_text(event), event.content(), event.confidence(), event.evidence()});
        table.ids.append(event.event_id());
    }
    return table;
}

void GrowthRecordPanel::size_columns(QTableView* table) {
    // A hidden table is sized when it is shown: the tabs not in view cost nothing on a reload.
    unsized_tables_.insert(table);
    size_shown_columns();
}

void GrowthRecordPanel::size_shown_columns() {
    for (auto it = unsized_tables_.begin(); it != unsized_tables_.end();) {
        // A hidden table stays in the set until a tab change or a showEvent finds it visible.
        if (!(*it)->isVisible()) {
            ++it;
            continue;
        }
        (*it)->resizeColumnsToContents();
        // A sized table leaves the set and is not measured again until its rows are set again.
        it = unsized_tables_.erase(it);
    }
}

void GrowthRecordPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the panel sizes the table in view, which the visibility test skipped while the panel
    // was hidden.
    size_shown_columns();
}

void GrowthRecordPanel::update_buttons() {
    // The shown tab is told by its text, compared with the constants it was added under.
    const QString shown = tabs->tabText(tabs->currentIndex());
    for (QPushButton* button : {add_event_button, edit_event_button, delete_event_button})
        button->setVisible(shown == STORY_TAB);
    delete_error_button->setVisible(shown == ERROR_TAB);
}

// The row's id, not its row number, finds the event, since rows are in display order and
// story_events_ in stored order; an id not in the list gives nullopt.
std::optional<StoryEvent> GrowthRecordPanel::selected_story_event() const {
    const QModelIndex current = story_table->currentIndex();
    if (!current.isValid()) return std::nullopt;
    const QString id = story_model_->id_at(current.row());
    for (const StoryEvent& event : story_events_)
        if (event.event_id() == id) return event;
    return std::nullopt;
}

// The chapters are read afresh for each dialog; a failure is reported here, and nullopt tells the
// caller to stop.
std::optional<QList<StoryEventChapter>> GrowthRecordPanel::read_chapters() {
    try {
        QList<StoryEventChapter> chapters;
        for (const Chapter& chapter : novel_store_.load().chapters) chapters.append({chapter.chapter_id, chapter.title});
        return chapters;
    } catch (const RuntimeError& error) {
        prompter().critical(this, QStringLiteral("讀取失敗"), error.message());
        return std::nullopt;
    }
}

bool GrowthRecordPanel::run_dialog(const QList<StoryEventChapter>& chapters, const std::optional<StoryEvent>& editing,
                                   const std::function<void(const StoryEvent&)>& store, const QString& failure_title) {
    StoryEventDialog dialog(chapters, editing, this);
    // store and failure_title are captured by reference and stay valid because exec() below keeps
    // this call open until the dialog closes. A throw is reported and turns into false, so the
    // dialog learns the event was not stored.
    dialog.save = [this, &store, &failure_title](const StoryEvent& event) {
        try {
            store(event);
            return true;
        } catch (const std::exception& error) {
            prompter().critical(this, failure_title, error_message(error));
            return false;
        }
    };
    // The zero-delay timer fires once exec()'s event loop is running, so on_dialog_shown receives
    // the dialog while it is open.
    if (on_dialog_shown) QTimer::singleShot(0, &dialog, [this, &dialog] { on_dialog_shown(&dialog); });
    return dialog.exec() == QDialog::Accepted;
}

void GrowthRecordPanel::add_story_event() {
    // Writability is checked before the chapters are read, so a page whose read failed opens no
    // dialog.
    if (!read_guard_.ensure_writable(this)) return;
    const std::optional<QList<StoryEventChapter>> chapters = read_chapters();
    if (!chapters) return;
    if (chapters->isEmpty()) {
        prompter().information(this, QStringLiteral("尚無章節"), QStringLiteral("請先在正文書寫建立章節。"));
        return;
    }
    // Only an accepted dialog reloads the page and emits data_changed; a cancelled one changes
    // nothing.
    if (!run_dialog(*chapters, std::nullopt, [this](const StoryEvent& event) { story_store_.add(event); },
                    QStringLiteral("新增失敗")))
        return;
    reload();
    emit data_changed();
}

void GrowthRecordPanel::edit_story_event() {
    // The selection is checked before writability, so with nothing selected the user is told that
    // first.
    const std::optional<StoryEvent> selected = selected_story_event();
    if (!selected) {
        prompter().information(this, QStringLiteral("尚未選擇"), QStringLiteral("請先選取一筆正文事件。"));
        return;
    }
    if (!read_guard_.ensure_writable(this)) return;
    const std::optional<QList<StoryEventChapter>> chapters = read_chapters();
    if (!chapters) return;
    // replace is given a list holding only the edited event.
    if (!run_dialog(*chapters, selected, [this](const StoryEvent& event) { story_store_.replace({event}); },
                    QStringLiteral("更新失敗")))
        return;
    reload();
    emit data_changed();
}

void GrowthRecordPanel::delete_story_event() {
    const std::optional<StoryEvent> selected = selected_story_event();
    if (!selected) {
        prompter().information(this, QStringLiteral("尚未選擇"), QStringLiteral("請先選取一筆正文事件。"));
        return;
    }
    if (!read_guard_.ensure_writable(this)) return;
    // The confirmation names the event by its evidence, else its content, else its event type.
    QString named = selected->evidence();
    if (named.isEmpty()) named = selected->content();
    if (named.isEmpty()) named = selected->event_type();
    if (!prompter().question(this, QStringLiteral("確認刪除正文事件"),
                             QStringLiteral("將刪除「") + named +
                                 QStringLiteral("」。\n狀態時間軸與一致性結果也會重新計算。確定繼續嗎？")))
        return;
    bool removed = false;
    try {
        // A throw reports the failure and leaves the page as it was, without reloading.
        removed = story_store_.remove(selected->event_id());
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("刪除失敗"), error_message(error));
        return;
    }
    // The page is reloaded either way, so a row already gone from the file leaves the table too.
    reload();
    // Nothing changed when another writer had removed it already.
    if (removed) emit data_changed();
}

void GrowthRecordPanel::delete_selected_error() {
    // The row selected now decides which error record is deleted, through its id in the model.
    const QModelIndex current = error_table->currentIndex();
    if (!current.isValid()) {
        prompter().information(this, QStringLiteral("尚未選擇"), QStringLiteral("請先選取一筆錯誤紀錄。"));
        return;
    }
    if (!read_guard_.ensure_writable(this)) return;
    if (!prompter().question(this, QStringLiteral("確認刪除錯誤紀錄"),
                             QStringLiteral("只會刪除這筆錯誤紀錄，不會修改人物、物品、技能或關係資料。\n\n確定繼續嗎？")))
        return;
    try {
        repository_.delete_error(error_model_->id_at(current.row()));
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("刪除失敗"), error_message(error));
        return;
    }
    // Only the panel reloads; deleting an error record emits no data_changed.
    reload();
}

#include "moc_growth_record_panel.cpp"
