/*
 * Builds the add-or-edit form for one plot beat: a title, an order spin box and the text rows from
 * one static table, then reads them back into a PlotBeat. The same table builds the editors, finds
 * an editor by field and reads the values back, so a row added there reaches all three. An edited
 * beat keeps its id and its creation and update times before it is touched. A new beat gets an id
 * fixed when the dialog opens.
 */
#include "app/story_design/plot_beat_dialog.h"

#include "app/common/ids.h"

#include <QLineEdit>
#include <QSpinBox>

const std::vector<StoryDialogTextRow<PlotBeatFields>>& PlotBeatDialog::text_rows() {
    // Built on the first call and shared by every dialog afterwards; editors are added and read
    // back in this order.
    static const std::vector<StoryDialogTextRow<PlotBeatFields>> rows = {
        {QStringLiteral("幕／篇章"), &PlotBeatFields::act, false, {}},
        {QStringLiteral("目標章節"), &PlotBeatFields::chapter_ref, false, {}},
        {QStringLiteral("節點目的"), &PlotBeatFields::purpose, true, QStringLiteral("這個節點要完成什麼？")},
        {QStringLiteral("核心衝突"), &PlotBeatFields::conflict, true, QStringLiteral("人物面對的阻力或兩難")},
        {QStringLiteral("關鍵轉折"), &PlotBeatFields::turning_point, true, QStringLiteral("局勢如何改變？")},
        {QStringLiteral("預計結果"), &PlotBeatFields::outcome, true, QStringLiteral("節點結束後的新狀態")},
        {QStringLiteral("關聯資料"), &PlotBeatFields::related_entities, true, QStringLiteral("人物、地點、勢力、物品等")},
        {QStringLiteral("備註"), &PlotBeatFields::notes, true, {}},
    };
    return rows;
}

PlotBeatDialog::PlotBeatDialog(const std::optional<PlotBeat>& beat, QWidget* parent)
    : StoryRecordDialog(beat ? QStringLiteral("編輯大綱節點") : QStringLiteral("新增大綱節點"), QSize(650, 700),
                        QStringLiteral("節點名稱（必填）"), QStringLiteral("請輸入大綱節點名稱。"), parent),
      beat_(beat),
      new_id_(beat ? QString() : new_id()) {
    order_spin = new QSpinBox;
    order_spin->setRange(PlotBeat::MIN_ORDER, PlotBeat::MAX_ORDER);
    // The range is set first, so an order stored outside MIN_ORDER..MAX_ORDER is clamped when
    // shown. A new beat starts at MIN_ORDER.
    order_spin->setValue(beat ? beat->order : PlotBeat::MIN_ORDER);
    add_row(QStringLiteral("順序"), order_spin);
    editors_ = add_text_rows(text_rows(), beat ? static_cast<const PlotBeatFields*>(&*beat) : nullptr);
    if (beat) title_edit->setText(beat->title);
    // Without a save callback, accepting always succeeds; otherwise the callback's answer decides
    // whether the dialog may close.
    store_result = [this] { return !save || save(result_beat()); };
}

QWidget* PlotBeatDialog::input(QString PlotBeatFields::*member) const { return row_editor(text_rows(), editors_, member); }

void PlotBeatDialog::set_text_of(QString PlotBeatFields::*member, const QString& text) {
    StoryRecordDialog::set_text_of(input(member), text);
}

PlotBeat PlotBeatDialog::result_beat() const {
    PlotBeat::Init init;
    if (beat_) {
        init.beat_id = beat_->beat_id;
        init.created_at = beat_->created_at;
        init.updated_at = beat_->updated_at;
    } else {
        // Drawn once in the constructor, so repeated calls give a new beat the same id.
        init.beat_id = new_id_;
    }
    init.title = title_edit->text();
    init.order = order_spin->value();
    read_text_rows(text_rows(), editors_, init);
    PlotBeat result(std::move(init));
    // Only an edited beat is touched, after its old times are copied in; a new beat keeps the
    // times its Init gives it.
    if (beat_) result.touch();
    return result;
}

#include "moc_plot_beat_dialog.cpp"
