#pragma once
// The two modal dialogs of the book's own world categories ("自訂頁面"): the manager lists, adds,
// edits and deletes them, and the editor builds one category's label and field list. Both refuse a
// change that would hide stored text: a category is not deleted while entries use it, and a field
// does not leave a category while an entry of it holds text there. The entries they judge by are
// those handed over when the manager opened.
#include "app/world/custom_category_definition.h"
#include "app/world/world_entry.h"

#include <QDialog>
#include <QList>

#include <functional>
#include <optional>

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class WorldSchemaRegistry;

class CustomCategoryEditDialog : public QDialog {
    Q_OBJECT
public:
    // Edits `definition`, or builds a new category when it is absent. Writes nothing itself.
    explicit CustomCategoryEditDialog(const WorldSchemaRegistry& registry,
                                      const std::optional<CustomCategoryDefinition>& definition = std::nullopt,
                                      const QList<WorldEntry>& entries = {}, QWidget* parent = nullptr);

    // The definition built by the last "儲存" that passed the checks; absent until then.
    std::optional<CustomCategoryDefinition> result_definition;
    // Given the checked definition; true when it was stored. When unset, "儲存" simply accepts.
    // The editor closes only after a successful store, so a failed write keeps the input.
    std::function<bool(const CustomCategoryDefinition&)> save;

    QLineEdit* label_edit = nullptr;
    QPlainTextEdit* fields_edit = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

    // "儲存": the registry's checks ("資料未完成"), the fields that still hold text ("無法移除已有
    // 資料的欄位"), then the store.
    void try_accept();

private:
    // Labels of the old definition's fields that `built` drops while an entry of the category
    // holds text in them, sorted.
    QStringList removed_fields_in_use(const CustomCategoryDefinition& built) const;

    const WorldSchemaRegistry& registry_;
    std::optional<CustomCategoryDefinition> definition_;
    QList<WorldEntry> entries_;
};

class CustomCategoryManagerDialog : public QDialog {
    Q_OBJECT
public:
    // Works on the page's `registry`, whose save_definitions re-reads it; `entries` are not read
    // again while the dialog is open.
    CustomCategoryManagerDialog(WorldSchemaRegistry& registry, const QList<WorldEntry>& entries,
                                QWidget* parent = nullptr);

    // Rebuilds the list from the registry's custom definitions.
    void reload();
    std::optional<CustomCategoryDefinition> selected_definition() const;
    void add_category();
    void edit_category();
    void delete_category();

    // Called with each editor once it runs (tests answer it in place of the author).
    std::function<void(CustomCategoryEditDialog*)> on_dialog_shown;

    QListWidget* list = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* edit_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* done_button = nullptr;

private:
    // Opens the editor whose "儲存" runs `store`.
    void run_editor(const std::optional<CustomCategoryDefinition>& definition,
                    const std::function<bool(const CustomCategoryDefinition&)>& store);
    // Writes the whole list; "儲存失敗" and false when the store refuses or fails.
    bool save_all(const QList<CustomCategoryDefinition>& definitions);

    WorldSchemaRegistry& registry_;
    QList<WorldEntry> entries_;
};
