#include "app/novel_debug/tracker_page.h"

#include "app/books/book_paths.h"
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
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const TrackerRow& row = rows_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return row.cells.value(index.column());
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
    return row < table->model()->rowCount() ? row : -1;
}

QString filter_key(const QComboBox* filter) { return filter->currentData().toString(); }

void rebuild_filter(QComboBox* filter, const QString& all_label, const QList<QPair<QString, QString>>& entries) {
    const QString remembered = filter_key(filter);
    const QSignalBlocker blocker(filter);
    filter->clear();
    filter->addItem(all_label, QString());
    for (const auto& [label, key] : entries) filter->addItem(label, key);
    const int index = remembered.isEmpty() ? -1 : filter->findData(remembered);
    filter->setCurrentIndex(index > 0 ? index : 0);
}

QList<QPair<QString, QString>> distinct_entries(QStringList texts) {
    std::sort(texts.begin(), texts.end(),
              [](const QString& a, const QString& b) { return text::compare_code_points(a, b) < 0; });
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
        blocks << QStringLiteral("%1. [").arg(++number) + issue.severity() + QStringLiteral("] ") + issue.category() +
                      QStringLiteral("｜") + issue.location() + u'\n' + issue.message() + u'\n' +
                      QStringLiteral("建議：") + issue.suggestion();
    }
    return blocks.join(QStringLiteral("\n\n"));
}

}  // namespace tracker_page

TrackerPage::TrackerPage(const QString& project_root, const tracker_page::Layout& layout, QWidget* parent)
    : QWidget(parent), novel_repository_(BookPaths(project_root).novel()) {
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

    model_ = new TrackerTableModel(layout.headers, this);
    table = new QTableView;
    table->setModel(model_);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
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
    left_box_ = boxes[0];
    issue_box = boxes[1];

    connect(refresh_button, &QPushButton::clicked, this, &TrackerPage::refresh);
    for (QComboBox* filter : filters_) connect(filter, &QComboBox::currentIndexChanged, this, &TrackerPage::apply_filters);
    connect(table, &QTableView::doubleClicked, this, &TrackerPage::open_selected_chapter);
}

TrackerPage::~TrackerPage() { disconnect_descendants(this); }

void TrackerPage::refresh() { refresh_with(nullptr); }

void TrackerPage::refresh_with(const NovelDocument* novel) {
    // The page refreshes while the book's pages are built and in the main window's reactions: a
    // store that cannot be read must stop neither, so its message is shown and the result kept.
    try {
        run(novel ? *novel : novel_repository_.load());
    } catch (const RuntimeError& error) {
        issue_box->setPlainText(error.message());
        summary_->setText(error.message());
    }
}

void TrackerPage::set_rows(QList<TrackerRow> rows) { model_->set_rows(std::move(rows)); }

const TrackerRow* TrackerPage::current_tracker_row() const {
    const QModelIndex current = table->currentIndex();
    return current.isValid() && current.row() < model_->rows().size() ? &model_->rows()[current.row()] : nullptr;
}

QString TrackerPage::current_record_id() const {
    const TrackerRow* row = current_tracker_row();
    return row ? row->record_id : QString();
}

void TrackerPage::open_selected_chapter() {
    const TrackerRow* row = current_tracker_row();
    if (row && !row->chapter_id.isEmpty()) emit navigate_chapter(row->chapter_id);
}

