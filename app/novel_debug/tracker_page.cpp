#include "app/novel_debug/tracker_page.h"

#include "app/common/errors.h"
#include "app/common/text.h"

#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTableView>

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

QLabel* title_label(const QString& text) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(21);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}

QLabel* notice_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

QTableView* table(TrackerTableModel* model, const QList<int>& widths) {
    auto* view = new QTableView;
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->setVisible(false);
    view->horizontalHeader()->setStretchLastSection(true);
    for (int column = 0; column < widths.size(); ++column) view->setColumnWidth(column, widths[column]);
    return view;
}

QPlainTextEdit* text_box(const QString& placeholder) {
    auto* box = new QPlainTextEdit;
    box->setReadOnly(true);
    box->setPlaceholderText(placeholder);
    return box;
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
