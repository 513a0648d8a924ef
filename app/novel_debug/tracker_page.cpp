#include "app/novel_debug/tracker_page.h"

#include "app/common/errors.h"
#include "app/common/text.h"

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

Widgets build(QWidget* page, const Layout& layout) {
    Widgets w;
    auto* column = new QVBoxLayout(page);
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
        w.filters[i] = new QComboBox;
        w.filters[i]->addItem(layout.all_entries[i], QString());
        bar->addWidget(new QLabel(layout.filter_labels[i]));
        bar->addWidget(w.filters[i]);
    }
    bar->addStretch();
    w.edit_button = new QPushButton(layout.buttons[0]);
    w.copy_button = new QPushButton(layout.buttons[1]);
    w.refresh_button = new QPushButton(layout.buttons[2]);
    bar->addWidget(w.edit_button);
    bar->addWidget(w.copy_button);
    bar->addWidget(w.refresh_button);
    column->addLayout(bar);

    w.model = new TrackerTableModel(layout.headers, page);
    w.table = new QTableView;
    w.table->setModel(w.model);
    w.table->setSelectionBehavior(QAbstractItemView::SelectRows);
    w.table->setSelectionMode(QAbstractItemView::SingleSelection);
    w.table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    w.table->verticalHeader()->setVisible(false);
    w.table->horizontalHeader()->setStretchLastSection(true);
    for (int i = 0; i < layout.widths.size(); ++i) w.table->setColumnWidth(i, layout.widths[i]);
    column->addWidget(w.table, 1);

    column->addWidget(new QLabel(layout.section_label));
    auto* splitter = new QSplitter(Qt::Horizontal);
    for (int i = 0; i < 2; ++i) {
        w.boxes[i] = new QPlainTextEdit;
        w.boxes[i]->setReadOnly(true);
        w.boxes[i]->setPlaceholderText(layout.box_placeholders[i]);
        splitter->addWidget(w.boxes[i]);
    }
    splitter->setSizes(layout.box_widths);
    column->addWidget(splitter, 1);
    w.summary = new QLabel;
    column->addWidget(w.summary);
    return w;
}

int current_row(const QTableView* table) {
    const int row = table->currentIndex().isValid() ? table->currentIndex().row() : -1;
    return row < table->model()->rowCount() ? row : -1;
}

int selected_row(const QTableView* table) {
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return -1;
    const int row = rows.first().row();
    return row < table->model()->rowCount() ? row : -1;
}

QString current_row_id(const QTableView* table, int role) {
    const int row = current_row(table);
    return row < 0 ? QString() : table->model()->index(row, 0).data(role).toString();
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

bool run_refresh(const std::function<void()>& read, QPlainTextEdit* issue_box, QLabel* summary) {
    try {
        read();
        return true;
    } catch (const RuntimeError& error) {
        issue_box->setPlainText(error.message());
        summary->setText(error.message());
        return false;
    }
}

}  // namespace tracker_page
