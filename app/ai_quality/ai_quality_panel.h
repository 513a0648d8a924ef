#pragma once
// The read-only page of the book's AI call log: a summary over every call, filters by status and
// task, one table row per call and the plain-text report of the selected call, ready to copy.
// It never writes the log.
#include "app/ai_quality/ai_quality_record.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class AIQualityRepository;
class AIQualityTracker;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

class AIQualityPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int RECORD_ID_ROLE = Qt::UserRole;

    // Builds the page on the book's call log and refreshes it once. With a tracker, every logged
    // call refreshes the page; the tracker signals from worker threads, so the refresh is queued
    // onto this page's thread.
    explicit AIQualityPanel(std::shared_ptr<AIQualityRepository> repository, AIQualityTracker* tracker = nullptr,
                            QWidget* parent = nullptr);
    ~AIQualityPanel() override;

    // Re-reads the log and rebuilds the task filter, the summary and the table. A read error gives
    // an empty page whose report box shows the error.
    void refresh();
    // Puts the trimmed report on the clipboard when there is one.
    void copy_report();

    const QList<AIQualityRecord>& records() const { return records_; }
    QLabel* summary_label() const { return summary_; }
    QComboBox* status_filter() const { return status_filter_; }
    QComboBox* task_filter() const { return task_filter_; }
    QTableWidget* table() const { return table_; }
    QPlainTextEdit* report_box() const { return report_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* copy_button() const { return copy_button_; }

private:
    void build_ui();
    void rebuild_task_filter();
    void fill_table();
    void show_selected_report();
    const AIQualityRecord* find_record(const QString& record_id) const;

    std::shared_ptr<AIQualityRepository> repository_;
    QList<AIQualityRecord> records_;

    QLabel* summary_ = nullptr;
    QComboBox* status_filter_ = nullptr;
    QComboBox* task_filter_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPlainTextEdit* report_ = nullptr;
};
