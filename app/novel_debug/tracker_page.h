#pragma once
// What the three read-only tracker pages (foreshadows, outline, state ledger) share: their table
// model, whose every cell carries the chapter to open and the record to edit, the widgets built
// the same way on each page, the issue text, the filters that keep the author's choice across
// refreshes, and the handling of a store that cannot be read.
#include "app/novel_debug/novel_issue.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QTableView;
class QWidget;

// One row of a tracker table: its texts, and the two ids that every cell of the row carries.
struct TrackerRow {
    QStringList cells;
    QString chapter_id;  // the chapter to open; empty when there is none
    QString record_id;   // the record to edit
};

// A read-only table of TrackerRows. A model rather than one item per cell keeps the fill of the
// ledger's tens of thousands of events cheap.
class TrackerTableModel : public QAbstractTableModel {
public:
    // The roles under which every cell gives its row's ids.
    static constexpr int CHAPTER_ID_ROLE = Qt::UserRole;
    static constexpr int RECORD_ID_ROLE = Qt::UserRole + 1;

    TrackerTableModel(QStringList headers, QObject* parent);

    void set_rows(QList<TrackerRow> rows);
    const QList<TrackerRow>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QStringList headers_;
    QList<TrackerRow> rows_;
};

namespace tracker_page {

// The texts and sizes of one page of the family, from top to bottom.
struct Layout {
    QString title;
    QString notice;
    // The two filters: the label before each and the text of its first entry (empty key).
    QString filter_labels[2];
    QString all_entries[2];
    // After a stretch: the edit, copy and refresh buttons.
    QString buttons[3];
    QStringList headers;
    QList<int> widths;  // starting widths of every column but the last, which stretches
    QString section_label;
    // The two read-only boxes side by side under the section label, with their placeholders.
    QString box_placeholders[2];
    QList<int> box_widths;
};

// What the layout builds; the page keeps them under its own names.
struct Widgets {
    QComboBox* filters[2] = {};
    QPushButton* edit_button = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* refresh_button = nullptr;
    TrackerTableModel* model = nullptr;
    QTableView* table = nullptr;
    QPlainTextEdit* boxes[2] = {};
    QLabel* summary = nullptr;
};

// Lays the page out: the title (21 pixels, bold), the word-wrapped notice, the row of filters and
// buttons, the table (whole rows, one at a time, no editing, no row numbers) taking the spare
// height, the section label, the splitter of the two boxes taking spare height too, and the
// summary line.
Widgets build(QWidget* page, const Layout& layout);

// The table's current row when it lies within the model's rows, else -1.
int current_row(const QTableView* table);
// The first selected row when it lies within the model's rows, else -1.
int selected_row(const QTableView* table);
// The id that the current row carries under the role (a TrackerTableModel role); empty without one.
QString current_row_id(const QTableView* table, int role);

// The key of the filter's current entry (empty for the all-entry).
QString filter_key(const QComboBox* filter);
// Rebuilds a filter without sending its change signal: the all-entry with an empty key, then each
// (label, key); the key chosen before is chosen again when it is still present, else the all-entry.
void rebuild_filter(QComboBox* filter, const QString& all_label, const QList<QPair<QString, QString>>& entries);
// Each text once, sorted by code point, as (label, key) entries with the text as both.
QList<QPair<QString, QString>> distinct_entries(QStringList texts);

// The issues as numbered blocks separated by an empty line: "n. [severity] category｜location",
// the message and "建議：" + suggestion; empty without issues.
QString issue_blocks(const QList<NovelIssue>& issues);

// Runs a page's read of its stores and engine. A store that cannot be read raises a runtime error;
// it is caught here, so that the page (which refreshes while the book's pages are built and in the
// main window's reactions) keeps its last result and shows the message in its issue box and its
// summary line. Gives whether the read succeeded.
bool run_refresh(const std::function<void()>& read, QPlainTextEdit* issue_box, QLabel* summary);

}  // namespace tracker_page
