/*
 * Implements the table model and page base that the tracker pages share, plus the filter and
 * issue-text helpers. TrackerTableModel serves each row's cells for display and the row's chapter
 * and record ids under two custom roles. TrackerPage builds the widgets, wires the refresh button,
 * filters and double-click, and sends every refresh through a BackgroundRefresh. run_refresh packs
 * copies of the page's computation, sources and repository into a job that picks a novel, reads
 * the story events and returns a step for the page to run; failures come back through the failed
 * signal to show_failure. Subclasses supply computation() and apply_filters().
 */
#include "app/novel_debug/tracker_page.h"

#include "app/books/book_paths.h"
#include "app/common/background_refresh.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/ui/page_teardown.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

TrackerTableModel::TrackerTableModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {}

// Resetting around the swap makes attached views drop their indexes and selection, so no stale row
// index outlives the old rows.
void TrackerTableModel::set_rows(QList<TrackerRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int TrackerTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TrackerTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant TrackerTableModel::data(const QModelIndex& index, int role) const {
    // An invalid index, or a row at or past the end, answers every role with an empty QVariant.
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const TrackerRow& row = rows_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        // QStringList::value gives an empty text for a column past the row's cells, so a row
        // shorter than the headers shows blank cells.
        return row.cells.value(index.column());
    // Every column of a row answers the two id roles with the same values.
    case CHAPTER_ID_ROLE:
        return row.chapter_id;
    case RECORD_ID_ROLE:
        return row.record_id;
    default:
        return {};
    }
}

QVariant TrackerTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return headers_.value(section);
    return {};
}

namespace tracker_page {

int selected_row(const QTableView* table) {
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return -1;
    const int row = rows.first().row();
    // A selection that is still held for a row at or beyond rowCount counts as no selection.
    return row < table->model()->rowCount() ? row : -1;
}

QString filter_key(const QComboBox* filter) { return filter->currentData().toString(); }

void rebuild_filter(QComboBox* filter, const QString& all_label, const QList<QPair<QString, QString>>& entries) {
    // Read before clear(), which would drop the current entry and with it the key.
    const QString remembered = filter_key(filter);
    // Without the blocker, clear() and each addItem could emit currentIndexChanged, which runs
    // apply_filters on a half-built list.
    const QSignalBlocker blocker(filter);
    filter->clear();
    filter->addItem(all_label, QString());
    for (const auto& [label, key] : entries) filter->addItem(label, key);
    const int index = remembered.isEmpty() ? -1 : filter->findData(remembered);
    // findData gives -1 for a key no longer listed; any result not above 0 falls back to the
    // all-entry at index 0. For example, a remembered key now at index 3 is chosen again, and a
    // removed one gives -1 and so index 0.
    filter->setCurrentIndex(index > 0 ? index : 0);
}

QList<QPair<QString, QString>> distinct_entries(QStringList texts) {
    std::sort(texts.begin(), texts.end(),
              [](const QString& a, const QString& b) { return text::compare_code_points(a, b) < 0; });
    // After the sort, equal texts are adjacent, so std::unique followed by erase leaves one of
    // each. For example, {"b", "a", "b"} gives "a" then "b".
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    QList<QPair<QString, QString>> entries;
    entries.reserve(texts.size());
    for (const QString& text : texts) entries.append({text, text});
    return entries;
}

QString issue_blocks(const QList<NovelIssue>& issues) {
    QStringList blocks;
    blocks.reserve(issues.size());
    int number = 0;
    for (const NovelIssue& issue : issues) {
        // Numbering starts at 1 because the counter is incremented before use, so the first block
        // begins "1. [".
        blocks << QStringLiteral("%1. [").arg(++number) + issue.severity() + QStringLiteral("] ") + issue.category() +
                      QStringLiteral("｜") + issue.location() + u'\n' + issue.message() + u'\n' +
                      QStringLiteral("建議：") + issue.suggestion();
    }
    // An empty issue list gives no blocks, so the join yields an empty text.
    return blocks.join(QStringLiteral("\n\n"));
}

}  // namespace tracker_page

TrackerPage::TrackerPage(const QString& project_root, const tracker_page::Layout& layout, QWidget* parent,
                         TrackerSources sources)
    : QWidget(parent), novel_repository_(BookPaths(project_root).novel()), sources_(std::move(sources)) {
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(layout.title);
    QFont font = title->font();
    font.setPixelSize(21);
    font.setWeight(QFont::Bold);
    title->setFont(font);
    column->addWidget(title);
    auto* notice = new QLabel(layout.notice);
    notice->setWordWrap(true);
    column->addWidget(notice);

    auto* bar = new QHBoxLayout;
    // Each filter starts with its all-entry keyed by an empty text, so filter_key reads empty
    // until a page rebuilds it.
    for (int i = 0; i < 2; ++i) {
        filters_[i] = new QComboBox;
        filters_[i]->addItem(layout.all_entries[i], QString());
        bar->addWidget(new QLabel(layout.filter_labels[i]));
        bar->addWidget(filters_[i]);
    }
    bar->addStretch();
    edit_button = new QPushButton(layout.buttons[0]);
    copy_button = new QPushButton(layout.buttons[1]);
    refresh_button = new QPushButton(layout.buttons[2]);
    bar->addWidget(edit_button);
    bar->addWidget(copy_button);
    bar->addWidget(refresh_button);
    column->addLayout(bar);

    // Parented to the page, so the model is deleted with it.
    model_ = new TrackerTableModel(layout.headers, this);
    table = new QTableView;
    table->setModel(model_);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    // Only the columns that widths covers get a starting width; any others keep the view's
    // default.
    for (int i = 0; i < layout.widths.size(); ++i) table->setColumnWidth(i, layout.widths[i]);
    column->addWidget(table, 1);

    column->addWidget(new QLabel(layout.section_label));
    auto* splitter = new QSplitter(Qt::Horizontal);
    QPlainTextEdit* boxes[2] = {};
    for (int i = 0; i < 2; ++i) {
        boxes[i] = new QPlainTextEdit;
        boxes[i]->setReadOnly(true);
        boxes[i]->setPlaceholderText(layout.box_placeholders[i]);
        splitter->addWidget(boxes[i]);
    }
    splitter->setSizes(layout.box_widths);
    column->addWidget(splitter, 1);
    summary_ = new QLabel;
    column->addWidget(summary_);
    // boxes[0] becomes the left box and boxes[1] the issue box that show_failure writes to.
    left_box_ = boxes[0];
    issue_box = boxes[1];

    connect(refresh_button, &QPushButton::clicked, this, &TrackerPage::refresh);
    // Either filter's change reruns the subclass's apply_filters.
    for (QComboBox* filter : filters_) connect(filter, &QComboBox::currentIndexChanged, this, &TrackerPage::apply_filters);
    connect(table, &QTableView::doubleClicked, this, &TrackerPage::open_selected_chapter);
    // The page's store reads and its engine run at once, or, with the window's sources, in the
    // background; a store that cannot be read stops neither the page's build nor a reaction.
    refresh_ = sources_.novel ? new BackgroundRefresh(sources_.order, this) : BackgroundRefresh::at_once(this);
    connect(refresh_, &BackgroundRefresh::failed, this, &TrackerPage::show_failure);
}

TrackerPage::~TrackerPage() { disconnect_descendants(this); }

// Passing no novel makes every button refresh read the novel again, from the shared snapshot or
// from novel.json.
void TrackerPage::refresh() { run_refresh(nullptr); }

bool TrackerPage::is_refreshing() const { return refresh_->is_refreshing(); }

void TrackerPage::refresh_with(const NovelDocument* novel) {
    // With the window's sources the page reads nothing until it is first shown.
    if (!refresh_->in_background()) run_refresh(novel);
}

void TrackerPage::run_refresh(const NovelDocument* opened) {
    // Only a background run shows the interim text; an at-once run replaces the summary with its
    // result directly.
    if (refresh_->in_background()) summary_->setText(REFRESHING);
    refresh_->request(
        [computation = computation(), novel = sources_.novel, story_events = sources_.story_events,
         repository = novel_repository_,
         opened = opened ? std::make_shared<const NovelDocument>(*opened) : nullptr](const JobContext&) {
            std::shared_ptr<const NovelDocument> document = opened;
            // In order: the given novel, else the shared snapshot's current read, else a fresh
            // load of novel.json.
            if (!document) document = novel ? novel->get() : std::make_shared<const NovelDocument>(repository.load());
            std::shared_ptr<const QList<StoryEvent>> events;
            // Without a story-event source, events stays null and the computation receives a null
            // pointer, so the engine reads its own store.
            if (story_events) {
                // A story-event store that cannot be read counts as holding no events here, as the
                // ledger's own read does; the growth page reports its fault.
                try {
                    events = story_events->get();
                } catch (const std::exception&) {
                    events = std::make_shared<const QList<StoryEvent>>();
                }
            }
            return computation(*document, events.get());
        },
        [](Shown shown) { shown(); });
}

// The table keeps whatever rows it last had; only the two texts change.
void TrackerPage::show_failure(const QString& message) {
    issue_box->setPlainText(message);
    summary_->setText(message);
}

void TrackerPage::set_rows(QList<TrackerRow> rows) { model_->set_rows(std::move(rows)); }

const TrackerRow* TrackerPage::current_tracker_row() const {
    const QModelIndex current = table->currentIndex();
    // Uses the current index rather than the selection, and checks it against the model's rows so
    // an index from before a reset gives null.
    return current.isValid() && current.row() < model_->rows().size() ? &model_->rows()[current.row()] : nullptr;
}

QString TrackerPage::current_record_id() const {
    const TrackerRow* row = current_tracker_row();
    return row ? row->record_id : QString();
}

void TrackerPage::open_selected_chapter() {
    const TrackerRow* row = current_tracker_row();
    // A row without a chapter id makes the double-click do nothing.
    if (row && !row->chapter_id.isEmpty()) emit navigate_chapter(row->chapter_id);
}


#include "moc_tracker_page.cpp"
