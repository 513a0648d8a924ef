#pragma once
// The modal form of one world entry: its category (chosen only for a new entry), name, tags and
// one text box per field of the category. "儲存" checks the name and hands the entry to the page's
// save; the form closes only when that save succeeded, so a failed save never loses the input.
#include "app/world/world_categories.h"
#include "app/world/world_entry.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QComboBox;
class QFormLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class WorldEntryDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int FIELD_BOX_HEIGHT = 90;

    // A new entry of `category` (the first category of `schemas` when that key is not among
    // them), or the edited `entry` in its own category.
    explicit WorldEntryDialog(const QString& category = QStringLiteral("item"),
                              const std::optional<WorldEntry>& entry = std::nullopt,
                              const QList<CategorySchema>& schemas = CATEGORY_SCHEMAS, QWidget* parent = nullptr);

    // The entry of the inputs: the category, the name, the tags split at commas (full-width ones
    // too), every field box trimmed (empty ones included). An edited entry keeps its id, its
    // creation time and the non-blank values it stores under keys that the form does not show,
    // and is touched. Raises ValueError for a blank name.
    WorldEntry result_entry() const;

    // Given the checked result; true when it was saved. When unset, "儲存" simply accepts.
    std::function<bool(const WorldEntry&)> save;

    // The key of the chosen category.
    QString category() const;
    // The field boxes of the chosen category, by field key.
    const QHash<QString, QPlainTextEdit*>& field_edits() const { return field_edits_; }
    // The field keys of the form in order.
    QStringList field_keys() const;

    QComboBox* category_combo = nullptr;
    QLineEdit* name_edit = nullptr;
    QLineEdit* tags_edit = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

    // "儲存": the name check, then the save; stays open on a refusal or a failed save.
    void try_accept();

private:
    // Rebuilds the boxes for the chosen category, keeping the texts typed so far by field key.
    void rebuild_fields();

    std::optional<WorldEntry> entry_;
    QList<CategorySchema> schemas_;
    QString entry_id_;
    QString created_at_;
    QFormLayout* fields_form_ = nullptr;
    QHash<QString, QPlainTextEdit*> field_edits_;
    CategoryFields shown_fields_;
};
