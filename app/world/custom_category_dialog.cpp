/*
 * Holds two dialogs for the author's own world categories. The manager lists the registry's custom
 * definitions and opens the editor to add or change one. It hands the editor a store callback that
 * writes the whole list back through the registry and reloads the rows. The editor builds a
 * definition from a label and one field label per line through build_definition, refuses to drop
 * fields that entries still fill, and runs the callback before it accepts. Deletion is refused
 * while any entry belongs to the category.
 */
#include "app/world/custom_category_dialog.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/ui/dialog_button_row.h"
#include "app/ui/prompter.h"
#include "app/world/world_schema_registry.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Gives the labels in the definition's field order; used both to prefill the editor and to show
// each row of the manager's list.
QStringList category_field_labels(const CustomCategoryDefinition& definition) {
    QStringList labels;
    for (const auto& [key, label] : definition.fields()) labels.append(label);
    return labels;
}

}  // namespace

CustomCategoryEditDialog::CustomCategoryEditDialog(const WorldSchemaRegistry& registry,
                                                   const std::optional<CustomCategoryDefinition>& definition,
                                                   const QList<WorldEntry>& entries, QWidget* parent)
    : QDialog(parent), registry_(registry), definition_(definition), entries_(entries) {
    // A definition that is present means editing; it is passed later to build_definition as the
    // one being changed.
    setWindowTitle(definition ? QStringLiteral("編輯自訂頁面") : QStringLiteral("新增自訂頁面"));
    resize(520, 430);

    label_edit = new QLineEdit;
    label_edit->setPlaceholderText(QStringLiteral("例如：魔法、任務、境界"));
    // The limit counts characters (code points), which QLineEdit's own length limit does not.
    connect(label_edit, &QLineEdit::textChanged, this, [this](const QString& typed) {
        // Cutting with text::left and setText emits textChanged again; the shortened text then
        // passes this check, so the handler stops.
        if (text::length(typed) > CustomCategoryDefinition::MAX_LABEL_LENGTH)
            label_edit->setText(text::left(typed, CustomCategoryDefinition::MAX_LABEL_LENGTH));
    });
    fields_edit = new QPlainTextEdit;
    fields_edit->setPlaceholderText(QStringLiteral("每行一個欄位，例如：\n類型\n效果\n取得方式\n限制\n備註"));
    if (definition) {
        label_edit->setText(definition->label());
        // One label per line, the same form that try_accept splits back apart on '\n'.
        fields_edit->setPlainText(category_field_labels(*definition).join(QLatin1Char('\n')));
    }
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("頁面／分類名稱"), label_edit);
    form->addRow(QStringLiteral("資料欄位"), fields_edit);
    auto* help = new QLabel(QStringLiteral("最多 20 個欄位；建立後會出現在設定庫分類選單，AI 也能讀取。"));
    help->setWordWrap(true);

    // save_button and cancel_button are set by save_cancel_row, which must run before they are
    // connected below.
    QHBoxLayout* buttons = save_cancel_row(save_button, cancel_button);
    // Save runs try_accept rather than accept, so the dialog closes only once building and saving
    // both succeed.
    connect(save_button, &QPushButton::clicked, this, &CustomCategoryEditDialog::try_accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    // Stretch 1 gives the spare height to the form, and with it to the multiline field box.
    layout->addLayout(form, 1);
    layout->addWidget(help);
    layout->addLayout(buttons);
}

// Compares by field key, not label, so a renamed field is kept; only keys missing from the built
// definition count as removed. A removed field is in use when any entry of this category holds
// non-blank text in it. Example: old keys k1 (A) and k2 (B), built keeps only k1, one entry has
// "x" under k2, and the result is ["B"]. It dereferences definition_, so it is called only when
// editing.
QStringList CustomCategoryEditDialog::removed_fields_in_use(const CustomCategoryDefinition& built) const {
    QSet<QString> kept;
    for (const auto& [key, label] : built.fields()) kept.insert(key);
    QStringList labels;
    for (const auto& [key, label] : definition_->fields()) {
        if (kept.contains(key)) continue;
        const bool in_use = std::any_of(entries_.cbegin(), entries_.cend(), [&](const WorldEntry& entry) {
            return entry.category == definition_->category_id() && !text::trimmed(entry.field(key)).isEmpty();
        });
        if (in_use) labels.append(label);
    }
    // Sorted by code point, so the warning lists the labels in an order that does not depend on
    // the field order.
    std::sort(labels.begin(), labels.end(),
              [](const QString& a, const QString& b) { return text::compare_code_points(a, b) < 0; });
    return labels;
}

void CustomCategoryEditDialog::try_accept() {
    std::optional<CustomCategoryDefinition> built;
    try {
        // A null first argument asks for a new category. The field text is split at every newline
        // and the pieces are passed on as they are, blank lines included.
        built = registry_.build_definition(definition_ ? &*definition_ : nullptr, label_edit->text(),
                                           fields_edit->toPlainText().split(QLatin1Char('\n')));
    } catch (const ValueError& error) {
        prompter().warning(this, QStringLiteral("資料未完成"), error.message());
        return;
    }
    // Only an edit can remove fields, so a new category skips this check.
    if (definition_) {
        const QStringList in_use = removed_fields_in_use(*built);
        if (!in_use.isEmpty()) {
            prompter().warning(this, QStringLiteral("無法移除已有資料的欄位"),
                               QStringLiteral("以下欄位仍有內容，為避免資料消失，請先清空後再移除：\n") +
                                   in_use.join(QStringLiteral("、")));
            return;
        }
    }
    // Set before save runs, so result_definition holds the built definition even when the save
    // fails and the dialog stays open.
    result_definition = built;
    // A false from save keeps the dialog open; with no save set, the dialog accepts at once.
    if (save && !save(*built)) return;
    accept();
}

CustomCategoryManagerDialog::CustomCategoryManagerDialog(WorldSchemaRegistry& registry, const QList<WorldEntry>& entries,
                                                         QWidget* parent)
    : QDialog(parent), registry_(registry), entries_(entries) {
    setWindowTitle(QStringLiteral("管理自訂設定頁面"));
    resize(620, 520);
    auto* intro = new QLabel(QStringLiteral(
        "技能、升級、天賦與數值是內建頁面。你也可以自行新增分類與欄位；新分類會同步提供給聯動中心與小說 AI。"));
    intro->setWordWrap(true);
    list = new QListWidget;
    add_button = new QPushButton(QStringLiteral("新增自訂頁面"));
    edit_button = new QPushButton(QStringLiteral("編輯名稱與欄位"));
    delete_button = new QPushButton(QStringLiteral("刪除自訂頁面"));
    done_button = new QPushButton(QStringLiteral("完成"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(list, 1);
    for (QPushButton* button : {add_button, edit_button, delete_button}) layout->addWidget(button);
    layout->addWidget(done_button);

    connect(add_button, &QPushButton::clicked, this, &CustomCategoryManagerDialog::add_category);
    connect(edit_button, &QPushButton::clicked, this, &CustomCategoryManagerDialog::edit_category);
    connect(delete_button, &QPushButton::clicked, this, &CustomCategoryManagerDialog::delete_category);
    // Selects the clicked row first, so edit_category reads that row and not the previous
    // selection.
    connect(list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        list->setCurrentItem(item);
        edit_category();
    });
    connect(done_button, &QPushButton::clicked, this, &QDialog::accept);
    // Fills the list before the dialog is shown.
    reload();
}

void CustomCategoryManagerDialog::reload() {
    // Rows follow registry_.custom_definitions() one to one, which selected_definition relies on
    // to map a row back to its definition.
    list->clear();
    for (const CustomCategoryDefinition& definition : registry_.custom_definitions())
        list->addItem(definition.label() + QStringLiteral("\n欄位：") +
                      category_field_labels(definition).join(QStringLiteral("、")));
    // Edit and delete are disabled on an empty list; otherwise the first row is selected, so a
    // current row always exists.
    const bool any = list->count() > 0;
    edit_button->setEnabled(any);
    delete_button->setEnabled(any);
    if (any) list->setCurrentRow(0);
}

std::optional<CustomCategoryDefinition> CustomCategoryManagerDialog::selected_definition() const {
    const int row = list->currentRow();
    const QList<CustomCategoryDefinition>& definitions = registry_.custom_definitions();
    // Guards against row -1 (nothing selected) and against a row past the end of the registry's
    // list.
    if (row < 0 || row >= definitions.size()) return std::nullopt;
    return definitions[row];
}

void CustomCategoryManagerDialog::run_editor(const std::optional<CustomCategoryDefinition>& definition,
                                             const std::function<bool(const CustomCategoryDefinition&)>& store) {
    // The editor is modal and lives on the stack. `store` runs inside exec when Save is pressed,
    // and the editor is destroyed when run_editor returns.
    CustomCategoryEditDialog editor(registry_, definition, entries_, this);
    editor.save = store;
    // The zero-delay shot fires once exec's event loop is running and hands the open editor to
    // on_dialog_shown. Its context is the editor, so the shot is dropped if the editor goes first.
    if (on_dialog_shown) QTimer::singleShot(0, &editor, [this, &editor] { on_dialog_shown(&editor); });
    editor.exec();
}

bool CustomCategoryManagerDialog::save_all(const QList<CustomCategoryDefinition>& definitions) {
    try {
        // Writes the whole list at once. Any std::exception becomes a critical box and a false,
        // which keeps the editor open.
        registry_.save_definitions(definitions);
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("儲存失敗"), error_message(error));
        return false;
    }
    return true;
}

void CustomCategoryManagerDialog::add_category() {
    // The limit is checked before the editor opens, so the author types nothing that cannot be
    // added.
    if (registry_.custom_definitions().size() >= CustomCategoryRepository::MAX_CATEGORIES) {
        prompter().information(this, QStringLiteral("已達上限"), QStringLiteral("每本書最多 30 個自訂頁面。"));
        return;
    }
    run_editor(std::nullopt, [this](const CustomCategoryDefinition& added) {
        // Reads the registry's list afresh at save time and appends at the end, so the new
        // category is the last row, selected after the reload.
        QList<CustomCategoryDefinition> definitions = registry_.custom_definitions();
        definitions.append(added);
        if (!save_all(definitions)) return false;
        reload();
        list->setCurrentRow(list->count() - 1);
        return true;
    });
}

void CustomCategoryManagerDialog::edit_category() {
    // The row is captured now; the callback writes the edit back at this index of the registry's
    // list.
    const int row = list->currentRow();
    const std::optional<CustomCategoryDefinition> current = selected_definition();
    if (!current) return;
    run_editor(current, [this, row](const CustomCategoryDefinition& edited) {
        QList<CustomCategoryDefinition> definitions = registry_.custom_definitions();
        // Replaces the definition at the captured row, relying on the registry's list not changing
        // while the modal editor is open.
        definitions[row] = edited;
        if (!save_all(definitions)) return false;
        reload();
        list->setCurrentRow(row);
        return true;
    });
}

void CustomCategoryManagerDialog::delete_category() {
    const int row = list->currentRow();
    const std::optional<CustomCategoryDefinition> current = selected_definition();
    if (!current) return;
    // Any entry in this category blocks deletion, whether or not its fields are filled. Three
    // entries, for example, give "仍有 3 筆資料".
    const auto in_use = std::count_if(entries_.cbegin(), entries_.cend(), [&](const WorldEntry& entry) {
        return entry.category == current->category_id();
    });
    if (in_use > 0) {
        prompter().warning(this, QStringLiteral("無法刪除"),
                           QStringLiteral("「") + current->label() + QStringLiteral("」仍有 ") + QString::number(in_use) +
                               QStringLiteral(" 筆資料。為避免遺失，請先刪除這些資料。"));
        return;
    }
    // question presets No here, since default_yes is left at its default of false.
    if (!prompter().question(this, QStringLiteral("確認刪除自訂頁面"),
                             QStringLiteral("確定刪除「") + current->label() + QStringLiteral("」及其欄位設定嗎？")))
        return;
    QList<CustomCategoryDefinition> definitions = registry_.custom_definitions();
    // Removes the definition at the row captured before the boxes, the same row
    // selected_definition mapped.
    definitions.removeAt(row);
    // Reloads only after a successful save; on failure the list still shows the old definitions,
    // which are still the stored ones.
    if (save_all(definitions)) reload();
}

#include "moc_custom_category_dialog.cpp"
