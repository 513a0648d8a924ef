#pragma once
// The preview of one chapter's linked update: the author reviews the candidate changes, ticks the
// ones to apply and confirms, or takes back the newest applied linked update of the book.
//
// The analysis reads the whole story database and runs the rule pipeline, which on a large book
// would hold the window far too long; it runs as a background job, started when the dialog opens
// and at "重新分析", while the summary line says that it is analysing and the apply, undo and
// re-analysis buttons are off. The first job also builds the coordinator, whose check of the book
// parses its largest files. The heights of the report's rows are then fitted a few rows at a time,
// the summary still saying that it is analysing, so that a long table does not freeze the window.
//
// Apply and undo take a whole-book backup and rewrite several stores (the undo every data file,
// novel.json included), which on a large book takes seconds: each runs as a background job too,
// once the author has confirmed. Meanwhile every button and the ticks are off, the summary says
// what is being written, and the dialog refuses to close, so that no result is lost. A job whose
// dialog is destroyed before its first write writes nothing. The outcome is taken on the GUI
// thread: after a success the dialog emits data_applied (before its completion message, so that the
// window's pages are reloaded by then) and closes; after a failure it is as before the click.
#include "app/chapters/desk/linked_update_history_repository.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class BackgroundJob;
class JobContext;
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
    static inline const QString APPLYING_STATUS =
        QStringLiteral("正在建立完整新書備份並套用正文連動修改，請稍候……");
    static inline const QString UNDOING_STATUS =
        QStringLiteral("正在備份目前資料並整批復原最近一次正文連動，請稍候……");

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
    // While an apply or an undo runs, until its outcome is taken.
    bool is_applying() const;
    // The ids of the ticked rows, top to bottom.
    QStringList checked_ids() const;

    // Starts an analysis of the chapter (the button "重新分析"); refused while one runs.
    void analyze();
    // "確認套用勾選項目" and "復原最近一次套用": each asks, then starts its background job.
    void apply_selected();
    void undo_last();
    // "關閉", Escape and the window's close button: refused with a box while an apply or undo runs.
    void reject() override;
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

    // Runs on the job's thread right before an apply or undo would write; tests hold the job here.
    std::function<void()> before_write;

    // What an analysis job hands back to the dialog.
    struct Analysis;

signals:
    void data_applied(const QString& chapter_id);
    // An apply or undo job starts and ends: it may write novel.json (the restore of a failed apply,
    // the undo's restore), so the chapter editor holds still meanwhile.
    void book_write_started(const QString& operation);
    void book_write_finished();

private:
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
    // Starts an apply or undo job: buttons and ticks off, `status` shown. `work` runs on the job's
    // thread unless the dialog went first; then, on the GUI thread, `succeeded`, or the summary and
    // controls as they were and `failed` with the message.
    void start_write(const QString& status, std::function<void(const JobContext&)> work,
                     std::function<void()> succeeded, std::function<void(const QString& message)> failed);
    // The buttons and ticks as they are when nothing runs.
    void enable_controls();

    std::shared_ptr<ChapterLinkedUpdateCoordinator> coordinator_;
    std::shared_ptr<const LinkedUpdateReport> report_;
    BackgroundJob* job_;
    // The apply or undo under way, if any.
    BackgroundJob* write_job_ = nullptr;
    bool fitting_rows_ = false;
};
