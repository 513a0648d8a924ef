#pragma once
// The preview of one chapter's linked update: the author reviews the candidate changes, ticks the
// ones to apply and confirms, or takes back the newest applied linked update of the book.
//
// The analysis reads the whole story database and runs the rule pipeline, which on a large book
// would hold the window far too long; it runs as a background job, started when the dialog opens
// and at "重新分析", while the summary line says that it is analysing and the apply, undo and
// re-analysis buttons are off. The first job also builds the coordinator, whose check of the book
// parses its largest files. The heights of the report's rows are then fitted a few rows at a time,
// the summary still saying that it is analysing, so that a long table does not freeze the window. Apply and
// undo run on the GUI thread. After either succeeds the dialog
// emits data_applied (before its completion message, so that the window's pages are reloaded by
// then) and closes.
#include "app/chapters/desk/linked_update_history_repository.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class BackgroundJob;
class ChapterLinkedUpdateCoordinator;
class LinkedUpdateCandidate;
class LinkedUpdateReport;
class QLabel;
class QPushButton;
class QTableWidget;

class ChapterLinkedUpdateDialog : public QDialog {
    Q_OBJECT

    // Made first: a folder that is no longer a book stops the dialog before any widget exists.
    const QString project_root_;
    const QString chapter_id_;
    const LinkedUpdateHistoryRepository history_;

public:
    // Checks that the folder still holds a book (the folder and its required files; the ValueError
    // of BookManager reaches the caller and no dialog is made), builds the widgets and starts the
    // first analysis, which builds the coordinator (a book whose files do not parse is reported as
    // a failed analysis).
    ChapterLinkedUpdateDialog(const QString& project_root, const QString& chapter_id, QWidget* parent = nullptr);
    ~ChapterLinkedUpdateDialog() override;

    const QString& chapter_id() const { return chapter_id_; }
    // The latest report; nothing before the first analysis ended and after a failed one.
    const LinkedUpdateReport* report() const { return report_.get(); }
    // While the analysis runs and while its rows are being fitted.
    bool is_analysing() const;
    // The ids of the ticked rows, top to bottom.
    QStringList checked_ids() const;

    // Starts an analysis of the chapter (the button "重新分析"); refused while one runs.
    void analyze();
    // "確認套用勾選項目" and "復原最近一次套用".
    void apply_selected();
    void undo_last();
    // "全選" and "全部取消".
    void set_all_checked(bool checked);

    QLabel* const summary_label;
    QTableWidget* const table;
    QPushButton* const select_all_button;
    QPushButton* const clear_button;
    QPushButton* const reanalyze_button;
    QPushButton* const undo_button;
    QPushButton* const close_button;
    QPushButton* const apply_button;

    // What an analysis job hands back to the dialog.
    struct Analysis;

signals:
    void data_applied(const QString& chapter_id);

private:
    // The coordinator of the first analysis, or one built now (its check of the book holds the
    // window) when no analysis has built one.
    ChapterLinkedUpdateCoordinator& coordinator();
    void show_report(const Analysis& analysis);
    void analysis_failed(const QString& message);
    void analysis_ended();
    void fill_row(int row, const LinkedUpdateCandidate& candidate);
    // Fits the heights of the rows from `first` on, a pass of ROWS_PER_PASS rows at a time so that
    // the window stays responsive; the last pass shows the summary and ends the analysis.
    void fit_rows(int first);
    void show_summary();
    // Enabled exactly when the book has an applied linked update, with its time and chapter as the tip.
    void refresh_undo_button();

    std::shared_ptr<ChapterLinkedUpdateCoordinator> coordinator_;
    std::shared_ptr<const LinkedUpdateReport> report_;
    BackgroundJob* job_;
    bool fitting_rows_ = false;
};
