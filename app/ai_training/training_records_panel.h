#pragma once
// A page of the author's training records of one category: the table, the buttons that add,
// edit, approve, enable and delete records, and a preview of the selected record. The three pages
// of the "🧠 AI 養成" group are this page on the rule, revision and forbidden categories.
#include "app/ai_training/training_record.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AuthorTrainingRepository;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

class TrainingRecordsPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int RECORD_ID_ROLE = Qt::UserRole;

    // Builds the page and reads the store once.
    TrainingRecordsPanel(std::shared_ptr<AuthorTrainingRepository> repository, const QString& category,
                         const QString& title, const QString& description, QWidget* parent = nullptr);
    ~TrainingRecordsPanel() override;

    const QString& category() const { return category_; }
    // The records of this page's category as last read, newest updated_at first.
    const QList<TrainingRecord>& records() const { return records_; }

    // Re-reads the store and refills the table; a read failure shows "無法讀取 AI 養成資料" and
    // leaves the page empty.
    void reload();
    // The record of the first selected cell, or nullopt.
    std::optional<TrainingRecord> selected_record() const;

    // The button actions; those that need a selection do nothing without one. A store failure is
    // shown in a box, and the page then shows the store as it is.
    void add_record();
    void edit_record();
    void toggle_approval();
    void toggle_enabled();
    void delete_record();
    void show_selected();

    // Opens the record dialog for the category (on a copy of a record when editing) and gives the
    // record after Save, or nullopt when cancelled. Tests replace it.
    std::function<std::optional<TrainingRecord>(const QString& category, const std::optional<TrainingRecord>& record)>
        run_dialog;

    QLabel* title_label = nullptr;
    QLabel* description_label = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* edit_button = nullptr;
    QPushButton* approval_button = nullptr;
    QPushButton* enabled_button = nullptr;
    QPushButton* delete_button = nullptr;
    QTableWidget* table = nullptr;
    QPlainTextEdit* preview = nullptr;

signals:
    void data_changed();

private:
    void build_ui(const QString& title, const QString& description);
    // Reads and refills; a read failure gives an empty page, with the box when report_errors.
    void load(bool report_errors);
    void fill_table();
    // Runs one store write; on success reloads and emits data_changed, on failure shows the error
    // and shows the store again.
    void apply(const std::function<void()>& write);

    std::shared_ptr<AuthorTrainingRepository> repository_;
    QString category_;
    QList<TrainingRecord> records_;
};

// "我的創作規則": the rule records.
class AuthorPreferencesPanel : public TrainingRecordsPanel {
    Q_OBJECT
public:
    explicit AuthorPreferencesPanel(std::shared_ptr<AuthorTrainingRepository> repository, QWidget* parent = nullptr);
};

// "修改學習紀錄": the revision pairs.
class RevisionLearningPanel : public TrainingRecordsPanel {
    Q_OBJECT
public:
    explicit RevisionLearningPanel(std::shared_ptr<AuthorTrainingRepository> repository, QWidget* parent = nullptr);
};

// "禁用內容": the forbidden content.
class ForbiddenContentPanel : public TrainingRecordsPanel {
    Q_OBJECT
public:
    explicit ForbiddenContentPanel(std::shared_ptr<AuthorTrainingRepository> repository, QWidget* parent = nullptr);
};
