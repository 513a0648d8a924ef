/*
 * Builds the foreshadow editor on StoryRecordDialog: a status combo, an importance spin box, then
 * the rows from text_rows(), all filled from the item when one is given. result_item() builds a
 * ForeshadowItem from the current inputs. It keeps the edited item's id and timestamps, or uses an
 * id fixed when a new dialog is built. Confirming runs store_result, which hands the result to
 * save when one is set.
 */
#include "app/story_design/foreshadow_dialog.h"

#include "app/common/ids.h"

#include <QLineEdit>
#include <QComboBox>
#include <QSpinBox>

const std::vector<StoryDialogTextRow<ForeshadowItemFields>>& ForeshadowDialog::text_rows() {
    // Built once and shared; the order of this table is the form order, and each entry links a
    // label to the field it fills and reads.
    static const std::vector<StoryDialogTextRow<ForeshadowItemFields>> rows = {
        {QStringLiteral("埋設章節"), &ForeshadowItemFields::planted_chapter, false, {}},
        {QStringLiteral("埋設內容"), &ForeshadowItemFields::setup, true, QStringLiteral("第一次如何埋下伏筆？")},
        {QStringLiteral("線索與遞進"), &ForeshadowItemFields::clues, true, QStringLiteral("中途提示、誤導與遞進")},
        {QStringLiteral("回收章節"), &ForeshadowItemFields::payoff_chapter, false, {}},
        {QStringLiteral("回收方式"), &ForeshadowItemFields::payoff_plan, true, QStringLiteral("預計如何揭露或回收？")},
        {QStringLiteral("關聯資料"), &ForeshadowItemFields::related_entities, true, QStringLiteral("人物、地點、勢力、物品等")},
        {QStringLiteral("備註"), &ForeshadowItemFields::notes, true, {}},
    };
    return rows;
}

ForeshadowDialog::ForeshadowDialog(const std::optional<ForeshadowItem>& item, QWidget* parent)
    : StoryRecordDialog(item ? QStringLiteral("編輯伏筆") : QStringLiteral("新增伏筆"), QSize(650, 720),
                        QStringLiteral("伏筆名稱（必填）"), QStringLiteral("請輸入伏筆名稱。"), parent),
      item_(item),
      new_id_(item ? QString() : new_id()) {
    status_combo = new QComboBox;
    for (const auto& [key, label] : FORESHADOW_STATUS_LABELS) status_combo->addItem(label, key);
    // findData gives -1 when the stored status is not a key of the combo, and max turns that into
    // the first entry.
    status_combo->setCurrentIndex(item ? std::max(0, status_combo->findData(item->status)) : 0);
    add_row(QStringLiteral("目前狀態"), status_combo);
    importance_spin = new QSpinBox;
    // The spin box range comes from the item's own limits, so the dialog cannot produce an
    // out-of-range importance.
    importance_spin->setRange(ForeshadowItem::MIN_IMPORTANCE, ForeshadowItem::MAX_IMPORTANCE);
    importance_spin->setValue(item ? item->importance : ForeshadowItem::DEFAULT_IMPORTANCE);
    add_row(QStringLiteral("重要度（1～5）"), importance_spin);
    // A null source leaves the rows empty for a new item; editors_ keeps the row widgets in table
    // order for input() and read_text_rows.
    editors_ = add_text_rows(text_rows(), item ? static_cast<const ForeshadowItemFields*>(&*item) : nullptr);
    if (item) title_edit->setText(item->title);
    // With no save set, confirming always succeeds; otherwise save's answer decides.
    store_result = [this] { return !save || save(result_item()); };
}

// Finds the editor for a field through the same row table that created it.
QWidget* ForeshadowDialog::input(QString ForeshadowItemFields::*member) const { return row_editor(text_rows(), editors_, member); }

void ForeshadowDialog::set_text_of(QString ForeshadowItemFields::*member, const QString& text) {
    StoryRecordDialog::set_text_of(input(member), text);
}

ForeshadowItem ForeshadowDialog::result_item() const {
    ForeshadowItem::Init init;
    // Keeping the id and both timestamps lets the result stand for the same record; only an edited
    // item is touched afterwards.
    if (item_) {
        init.item_id = item_->item_id;
        init.created_at = item_->created_at;
        init.updated_at = item_->updated_at;
    } else {
        init.item_id = new_id_;
    }
    init.title = title_edit->text();
    // The stored status is the entry's key, not its shown label.
    init.status = status_combo->currentData().toString();
    init.importance = importance_spin->value();
    read_text_rows(text_rows(), editors_, init);
    ForeshadowItem result(std::move(init));
    if (item_) result.touch();
    return result;
}

#include "moc_foreshadow_dialog.cpp"
