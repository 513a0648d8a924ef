#pragma once
// The editor of one training record: a new one for a category, or a copy of a stored one.
// A new record is made (and so normalised) from the values typed; an edited record takes the
// values as typed and is touched, to be normalised when the store is next read.
#include "app/ai_training/training_record.h"

#include <QDialog>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TrainingRecordDialog : public QDialog {
    Q_OBJECT
public:
    explicit TrainingRecordDialog(const QString& category, const std::optional<TrainingRecord>& record = std::nullopt,
                                  QWidget* parent = nullptr);

    // The record after Save; nullopt before.
    const std::optional<TrainingRecord>& result_record() const { return result_; }

    // Save: validates (an information box "資料未完成" and the dialog stays open on a gap), then
    // builds the result and accepts.
    void save();

    // The fields, reachable for tests. The rows a category does not show stay hidden but keep the
    // edited record's values.
    QLineEdit* title_edit = nullptr;
    QComboBox* scene_combo = nullptr;
    QPlainTextEdit* original_edit = nullptr;
    QPlainTextEdit* revised_edit = nullptr;
    QLineEdit* change_type_edit = nullptr;
    QPlainTextEdit* content_edit = nullptr;
    QLineEdit* evidence_edit = nullptr;
    QComboBox* status_combo = nullptr;
    QCheckBox* enabled_check = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    void build_ui();
    void fill(const TrainingRecord& record);
    // Copies the values of the form, as typed, into `values`.
    void apply_form(TrainingRecordFields& values) const;
    // The missing-field message, or an empty text when the form is complete.
    QString missing_field() const;

    QString category_;
    std::optional<TrainingRecord> record_;
    std::optional<TrainingRecord> result_;
};
