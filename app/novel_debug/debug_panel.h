#pragma once
// The novel check page: runs the book's novel check in the background when the author asks, shows
// its issues in a table under a severity, a category and a search filter, opens an issue's
// chapter, copies and exports the report, and lets the AI repair the selected issues one after
// another, each analysed by a worker, previewed and applied under the record's hash guard.
#include "app/novel_debug/debug_report.h"
#include "app/novel_debug/novel_repair_records.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BackgroundRefresh;
class NovelDebugger;
class NovelProvider;
class NovelRepairAnalyzer;
class NovelRepairManager;
class NovelRepairPreviewDialog;
class NovelRepairWorker;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

class DebugPanel : public QWidget {
    Q_OBJECT
public:
    // Severity -> label; a severity without one is shown as it is.
    static inline const QList<QPair<QString, QString>> SEVERITY_LABELS = {
        {QStringLiteral("error"), QStringLiteral("錯誤")},
        {QStringLiteral("warning"), QStringLiteral("警告")},
        {QStringLiteral("info"), QStringLiteral("提醒")}};
    static inline const QString EXPORT_FILE_NAME = QStringLiteral("Solvane小說檢查報告.txt");
    // Roles of a row's first cell: the issue's chapter id and its position in the report.
    static constexpr int CHAPTER_ID_ROLE = Qt::UserRole;
    static constexpr int ISSUE_INDEX_ROLE = Qt::UserRole + 1;
    // The summary line while a check runs.
    static inline const QString CHECKING = QStringLiteral("檢查中…");

    // Builds the page's debugger and, with a provider, its repair analyzer; a damaged
    // custom_categories.json does not stop the page: it shows as a failed check, and the next
    // "開始小說檢查" tries to build both again. `prepare_callback` (the chapter editor's flush) runs
    // before a repair batch and again before each apply.
    explicit DebugPanel(const QString& project_root, std::shared_ptr<NovelProvider> provider = nullptr,
                        std::function<bool()> prepare_callback = {}, QWidget* parent = nullptr);
    ~DebugPanel() override;

    // Starts the check on what is stored (no flush) as a background job: "檢查中…" and the run button
    // off until the new report is shown (or the failure said). Nothing happens while a check runs.
    void run_debug();
    // Whether a check has been started and its report not yet shown.
    bool is_checking() const;
    // Shows the last report again under the current filters; never runs the check.
    void refresh_table();
    // Emits navigate_chapter for the current row's issue when it names a chapter.
    void open_selected_issue();
    std::optional<NovelIssue> selected_issue() const;
    // The issues of every selected row, in row order.
    QList<NovelIssue> selected_issues() const;
    void start_ai_repair();
    void stop_ai_repair();
    // True while a repair batch is active or a repair worker's thread runs.
    bool is_busy() const;
    void copy_report();
    void export_report();

    // The last report, absent before the first successful check.
    const std::optional<DebugReport>& report() const { return report_; }
    // The page's check and repair objects; absent while the book's categories cannot be read.
    bool has_debugger() const { return debugger_ != nullptr; }
    bool has_repair_analyzer() const { return repair_analyzer_ != nullptr; }

    // Called with each preview once it runs (tests answer it in place of the author).
    std::function<void(NovelRepairPreviewDialog*)> on_preview_shown;

    QPushButton* run_button = nullptr;
    QComboBox* severity_filter = nullptr;
    QComboBox* category_filter = nullptr;
    QLineEdit* search_edit = nullptr;
    QPushButton* locate_button = nullptr;
    QPushButton* ai_button = nullptr;
    QPushButton* stop_button = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* export_button = nullptr;
    QLabel* summary_label = nullptr;
    QTableWidget* table = nullptr;

signals:
    void navigate_chapter(const QString& chapter_id);
    void repair_applied(const QString& target_type, const QString& target_id);

private:
    void build_ui();
    // Builds what is missing of the debugger and the analyzer; raises the registry's error.
    void build_checkers();
    void rebuild_category_filter();
    void update_buttons();
    void set_busy(bool busy);
    std::optional<NovelIssue> issue_of_row(int row) const;

    void start_next_issue();
    void worker_ended();
    // Previews, applies and reports one delivered proposal.
    void handle_proposal(const NovelRepairProposal& proposal);
    void finish_batch();
    void show_report(DebugReport report);
    void show_check_failure(const QString& message);
    // Fits the heights of the table's rows to their wrapped text from `first` on, a pass of rows
    // per turn of the event loop: the hundreds of rows of a long book's report never hold the
    // window all at once. A pass of a table filled before the last refresh_table is dropped.
    void fit_rows(quint64 filling, int first);

    QString project_root_;
    std::shared_ptr<NovelProvider> provider_;
    std::function<bool()> prepare_callback_;
    // Runs on the check's worker thread while a check runs; the page leaves it alone meanwhile.
    std::shared_ptr<NovelDebugger> debugger_;
    BackgroundRefresh* check_ = nullptr;
    // What the summary line says after the report of the check under way (after a repair batch).
    QString check_suffix_;
    std::unique_ptr<NovelRepairAnalyzer> repair_analyzer_;
    std::unique_ptr<NovelRepairManager> repair_manager_;
    std::optional<DebugReport> report_;
    // Counts the fillings of the table, so that a pass of an earlier one stops.
    quint64 table_filling_ = 0;

    QPointer<NovelRepairWorker> repair_worker_;
    std::optional<NovelRepairProposal> pending_proposal_;
    QString repair_error_;
    QList<NovelIssue> repair_queue_;
    bool repair_batch_active_ = false;
    bool repair_batch_cancelled_ = false;
    bool handling_proposal_ = false;  // a delivered proposal is being previewed or applied
    int repair_batch_total_ = 0;
    QList<RepairApplyResult> repair_batch_applied_;
    QStringList repair_batch_failures_;
    int repair_batch_skipped_ = 0;
    bool busy_ = false;
};
