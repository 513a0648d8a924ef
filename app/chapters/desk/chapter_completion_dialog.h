#pragma once
// The completion check of one chapter: a table of checks, the next-chapter handoff, copies of both
// and the way on to the next chapter. The check reads the book's stores and runs the diagnostic
// engines off the GUI thread; the dialog shows a waiting line until it ends. Nothing is written.
#include "app/chapters/desk/chapter_completion_engine.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <optional>

class LatestJob;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;

class ChapterCompletionDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString WAITING_TEXT = QStringLiteral("正在檢查本章，請稍候…");

    // Starts the first check at once.
    ChapterCompletionDialog(const QString& project_root, const QString& chapter_id, QWidget* parent = nullptr);
    ~ChapterCompletionDialog() override;

    // Runs the check again (a check still under way is dropped).
    void reload();
    void copy_report();
    void copy_handoff();
    void open_next();

    // The result shown; nothing before a first successful check.
    const std::optional<ChapterCompletionResult>& completion_result() const { return result_; }
    bool is_checking() const;

    QLabel* summary_label = nullptr;
    QTableWidget* check_table = nullptr;
    QPlainTextEdit* handoff_view = nullptr;
    QTabWidget* tabs = nullptr;
    QPushButton* recheck_button = nullptr;
    QPushButton* copy_report_button = nullptr;
    QPushButton* copy_handoff_button = nullptr;
    QPushButton* open_next_button = nullptr;
    QPushButton* close_button = nullptr;

signals:
    void open_next_requested(const QString& chapter_id);
    // After each check has ended, whether it succeeded or failed (its box answered).
    void check_ended();

private:
    void check_succeeded(ChapterCompletionResult result);
    void check_failed(const QString& message);
    void show_result();
    void update_buttons();

    QString project_root_;
    QString chapter_id_;
    LatestJob* job_ = nullptr;
    // Where the newest run leaves its result.
    std::shared_ptr<std::optional<ChapterCompletionResult>> pending_;
    std::optional<ChapterCompletionResult> result_;
};
