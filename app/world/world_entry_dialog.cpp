/*
 * Runs the modal form that creates or edits one world entry. The constructor builds a fixed header
 * (category, name, tags) above a scrollable form with one text box per field of the chosen
 * category. rebuild_fields builds those boxes once before an edited entry's values are filled in,
 * and again on each category change. "儲存" goes through try_accept, which checks the name, passes
 * result_entry() to the save callback and closes only when that callback agrees.
 */
#include "app/world/world_entry_dialog.h"

#include "app/common/ids.h"
#include "app/common/text.h"
#include "app/common/time_util.h"
#include "app/ui/dialog_button_row.h"
#include "app/ui/prompter.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

// The id and creation time are fixed here, once per dialog, so every call to result_entry (for
// example a retry after a failed save) gives a new entry the same id.
WorldEntryDialog::WorldEntryDialog(const QString& category, const std::optional<WorldEntry>& entry,
                                   const QList<CategorySchema>& schemas, QWidget* parent)
    : QDialog(parent),
      entry_(entry),
      schemas_(schemas),
      entry_id_(entry ? entry->entry_id : new_id()),
      created_at_(entry ? entry->created_at : utc_now_iso()) {
    setWindowTitle(entry ? QStringLiteral("編輯設定") : QStringLiteral("新增設定"));
    resize(620, 720);

    category_combo = new QComboBox;
    for (const CategorySchema& schema : schemas_) category_combo->addItem(schema.label, schema.key);
    // findData returns -1 for a key that no schema has, e.g. "item" when schemas_ lacks it, and
    // index 0 is then chosen.
    const int preset = category_combo->findData(entry ? entry->category : category);
    category_combo->setCurrentIndex(preset >= 0 ? preset : 0);
    // Editing locks the combo; result_entry also takes the edited entry's own category, so an edit
    // can never move an entry.
    category_combo->setEnabled(!entry);
    name_edit = new QLineEdit;
    tags_edit = new QLineEdit;
    tags_edit->setPlaceholderText(QStringLiteral("以逗號分隔，例如：北境, 禁忌"));
    auto* header = new QFormLayout;
    header->addRow(QStringLiteral("分類"), category_combo);
    header->addRow(QStringLiteral("名稱（必填）"), name_edit);
    header->addRow(QStringLiteral("標籤"), tags_edit);

    auto* fields_widget = new QWidget;
    fields_form_ = new QFormLayout(fields_widget);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(fields_widget);

    QHBoxLayout* buttons = save_cancel_row(save_button, cancel_button);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(scroll, 1);
    layout->addLayout(buttons);

    // The boxes must exist before the edited values are filled in; at this point field_edits_ is
    // empty, so no typed text is carried over.
    rebuild_fields();
    if (entry) {
        name_edit->setText(entry->name);
        tags_edit->setText(entry->tags.join(QStringLiteral(", ")));
        // value(key) finds a box here because rebuild_fields just made one for every shown key.
        for (const auto& [key, label] : shown_fields_) field_edits_.value(key)->setPlainText(entry->field(key));
    }
    // Connected after the initial setCurrentIndex, so setting up the combo does not trigger a
    // second rebuild.
    connect(category_combo, &QComboBox::currentIndexChanged, this, &WorldEntryDialog::rebuild_fields);
    connect(save_button, &QPushButton::clicked, this, &WorldEntryDialog::try_accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

QString WorldEntryDialog::category() const { return category_combo->currentData().toString(); }

QStringList WorldEntryDialog::field_keys() const {
    QStringList keys;
    for (const auto& [key, label] : shown_fields_) keys.append(key);
    return keys;
}

void WorldEntryDialog::rebuild_fields() {
    QHash<QString, QString> typed;
    // Texts are read before the rows go, because removeRow deletes the boxes; a key shared by the
    // old and new category keeps its text, while text under a key the new category lacks is
    // dropped.
    for (auto it = field_edits_.cbegin(); it != field_edits_.cend(); ++it) typed.insert(it.key(), it.value()->toPlainText());
    while (fields_form_->rowCount() > 0) fields_form_->removeRow(0);
    field_edits_.clear();
    const CategorySchema* schema = find_category_schema(schemas_, category());
    // A category key that has no schema gives an empty form with no boxes.
    shown_fields_ = schema ? schema->fields : CategoryFields{};
    for (const auto& [key, label] : shown_fields_) {
        auto* box = new QPlainTextEdit(typed.value(key));
        box->setMaximumHeight(FIELD_BOX_HEIGHT);
        fields_form_->addRow(label, box);
        field_edits_.insert(key, box);
    }
}

WorldEntry WorldEntryDialog::result_entry() const {
    // Full-width commas become ASCII ones before the split, so "北境，禁忌" and "北境,禁忌" both give two
    // pieces; an empty tags line still gives one empty piece.
    QStringList tags = tags_edit->text().replace(QStringLiteral("，"), QStringLiteral(",")).split(QLatin1Char(','));
    WorldFields fields;
    QSet<QString> shown;
    for (const auto& [key, label] : shown_fields_) {
        fields.append({key, text::trimmed(field_edits_.value(key)->toPlainText())});
        shown.insert(key);
    }
    // Text stored under keys this form does not offer (a field removed from a custom category, or
    // written by another tool) is the author's too: an edit keeps it rather than dropping it unseen.
    if (entry_)
        for (const auto& [key, value] : entry_->fields)
            if (!shown.contains(key) && !text::trimmed(value).isEmpty()) fields.append({key, value});
    WorldEntry result(entry_ ? entry_->category : category(), name_edit->text(), fields, tags, entry_id_, created_at_);
    // Only an edit is touched; a new entry keeps created_at_ as set when the dialog opened.
    if (entry_) result.touch();
    return result;
}

void WorldEntryDialog::try_accept() {
    // A name made only of spaces counts as blank; focus returns to the name box so it can be typed
    // at once.
    if (text::trimmed(name_edit->text()).isEmpty()) {
        prompter().warning(this, QStringLiteral("資料未完成"), QStringLiteral("請輸入設定名稱。"));
        name_edit->setFocus();
        return;
    }
    // With no save callback the form simply accepts; when the callback returns false the dialog
    // stays open with everything typed.
    if (save && !save(result_entry())) return;
    accept();
}

#include "moc_world_entry_dialog.cpp"
