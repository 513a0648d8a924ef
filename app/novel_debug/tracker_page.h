#pragma once
// What the three read-only tracker pages (foreshadows, outline, state ledger) share: their table
// model, whose every cell carries the chapter to open and the record to edit, the page base that
// lays them out the same way, reads the book's novel, runs a refresh so that a store which cannot
// be read is shown rather than raised, and opens the current row's chapter, the issue text, and
// the filters that keep the author's choice across refreshes.
//
// Built by the main window, a page gets the book's sources (TrackerSources): it then reads nothing
// while it is built, and each refresh runs as a background job on the shared reads of the novel
// and the story events, its result applied in the book's order of refreshes; the summary line says
// "更新中…" meanwhile. Built without them (a page on its own), it refreshes at once, on the GUI thread.
#include "app/chapters/novel_repository.h"
#include "app/common/store_snapshot.h"
#include "app/novel_debug/novel_issue.h"
#include "app/story_events/story_event.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class BackgroundRefresh;
class RefreshOrder;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;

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

// The first selected row when it lies within the model's rows, else -1.
int selected_row(const QTableView* table);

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

}  // namespace tracker_page

// What the main window hands its tracker pages: the book's order of refreshes and the shared reads
// of the novel and of the story events.
struct TrackerSources {
    RefreshOrder* order = nullptr;
    std::shared_ptr<StoreSnapshot<NovelDocument>> novel;
    std::shared_ptr<StoreSnapshot<QList<StoryEvent>>> story_events;
};

// The base of the three pages. It lays the page out (the title, 21 pixels and bold, the word-wrapped
// notice, the row of filters and buttons, the table taking the spare height, with whole rows chosen
// one at a time, no editing and no row numbers, the section label, the splitter of the two boxes
// taking spare height too, and the summary line) and connects what every page does alike: the
// refresh button, a change of either filter and a double-click on a row.
class TrackerPage : public QWidget {
    Q_OBJECT

public:
    // The text of the summary line while a refresh runs in the background.
    static inline const QString REFRESHING = QStringLiteral("更新中…");

    // Re-reads the stores and runs the page's engine again (in the background when the page has its
    // sources). When a store cannot be read, the last result stays (none at first) and its message
    // stands in the issue box and the summary line.
    void refresh();
    // Whether a background refresh has not been shown yet.
    bool is_refreshing() const;
    // Rebuilds the table from the last result and the two filters; nothing before the first result.
    virtual void apply_filters() = 0;
    // Double-click: the chapter that the current row carries, when it has one.
    void open_selected_chapter();

    QPushButton* edit_button = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* refresh_button = nullptr;
    QTableView* table = nullptr;
    QPlainTextEdit* issue_box = nullptr;

signals:
    void navigate_chapter(const QString& chapter_id);

protected:
    TrackerPage(const QString& project_root, const tracker_page::Layout& layout, QWidget* parent,
                TrackerSources sources = {});
    ~TrackerPage() override;

    // What one run gives the GUI thread: the step that shows its result on the page.
    using Shown = std::function<void()>;
    // One run: reads the page's other stores and runs its engine on the novel. `story_events` are
    // the book's story events as the window's shared read has them (none: the engine reads its own
    // store). It may run on a worker thread, so it holds copies of the page's stores and engine and
    // touches no widget; the page is only named in the step it gives back. A store that cannot be
    // read raises its runtime error.
    using Computation = std::function<Shown(const NovelDocument& novel, const QList<StoryEvent>* story_events)>;
    virtual Computation computation() = 0;

    // The page's first refresh, last in its own constructor: on the given novel (the opening's, for
    // a book just opened) or on novel.json read afresh; none with sources, which load when shown.
    void refresh_with(const NovelDocument* novel);
    // A refresh that failed: its message in the issue box and the summary line.
    void show_failure(const QString& message);

    // The rows of the table; no row is chosen afterwards.
    void set_rows(QList<TrackerRow> rows);
    // The record id that the current row carries; empty without a current row.
    QString current_record_id() const;

    // The page's two filters, its left box (details or states) and its summary line, which the
    // page keeps under its own names.
    QComboBox* filters_[2] = {};
    QPlainTextEdit* left_box_ = nullptr;
    QLabel* summary_ = nullptr;

private:
    // The table's current row; null without one.
    const TrackerRow* current_tracker_row() const;
    // A refresh on the given novel, else on the sources' or novel.json's.
    void run_refresh(const NovelDocument* opened);

    NovelRepository novel_repository_;
    TrackerSources sources_;
    BackgroundRefresh* refresh_ = nullptr;
    TrackerTableModel* model_ = nullptr;
};
