/*
 * Tests the two story-record editors, for plot beats and for foreshadow items, which share
 * StoryRecordDialog's title field and save button. A ScriptedPrompter installed through
 * ScopedPrompter records each prompt a dialog would show, so the tests can check refusals without
 * a real message box. The cases cover the refusal of a blank title, how result_beat and
 * result_item trim and cut the inputs, how an edit keeps the stored id and creation time, the
 * defaults of a new foreshadow, and how the save callback's answer decides whether the dialog
 * accepts.
 */
#include "app/story_design/foreshadow_dialog.h"
#include "app/story_design/plot_beat_dialog.h"
#include "tests/story_design/story_design_fixtures.h"
#include "tests/support/scripted_prompter.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

using story_design_test::beat;
using story_design_test::foreshadow;
using story_design_test::OLD_TIME;

namespace {

// The title is an ordinary space, an ideographic space (U+3000) and another space, so both dialogs
// must trim full-width spaces as well. They show one prompt and leave the typed text unchanged so
// the author can correct it.
TEST(StoryRecordDialogTest, ABlankTitleKeepsTheEditorOpenWithItsInput) {
    struct Case {
        const char* what;
        // make returns a new dialog owned by the caller; the unique_ptr in the loop takes
        // ownership and deletes it at the end of each case.
        std::function<StoryRecordDialog*()> make;
        QString message;
    };
    const QList<Case> cases = {
        {"beat", [] { return new PlotBeatDialog; }, QStringLiteral("請輸入大綱節點名稱。")},
        {"foreshadow", [] { return new ForeshadowDialog; }, QStringLiteral("請輸入伏筆名稱。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh prompter for each case, so prompts.shown counts only the current dialog's
        // prompts.
        ScriptedPrompter prompts;
        ScopedPrompter scope(prompts);
        std::unique_ptr<StoryRecordDialog> dialog(c.make());
        dialog->title_edit->setText(QStringLiteral(" \u3000 "));
        dialog->save_button->click();
        // The dialog stays open after a refusal, so result() never becomes Accepted.
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].title, QStringLiteral("資料未完成"));
        EXPECT_EQ(prompts.shown[0].text, c.message);
        EXPECT_EQ(dialog->title_edit->text(), QStringLiteral(" \u3000 "));
    }
}

// 250 title characters come back as 200 and 25000 note characters as 20000, so the record caps
// those fields at those lengths. The conflict text loses its leading spaces and trailing newline.
TEST(StoryRecordDialogTest, ANewBeatTakesTheInputsAsTheRecordCleansThem) {
    PlotBeatDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("新增大綱節點"));
    EXPECT_EQ(dialog.order_spin->value(), 1);
    EXPECT_EQ(dialog.order_spin->minimum(), 1);
    EXPECT_EQ(dialog.order_spin->maximum(), 9999);
    dialog.title_edit->setText(QString(250, QChar(u'章')));
    dialog.set_text_of(&PlotBeatFields::conflict, QStringLiteral("  兩難\n"));
    dialog.set_text_of(&PlotBeatFields::notes, QString(25000, QChar('x')));
    const PlotBeat first = dialog.result_beat();
    EXPECT_EQ(first.title, QString(200, QChar(u'章')));
    EXPECT_EQ(first.conflict, QStringLiteral("兩難"));
    EXPECT_EQ(first.notes.size(), 20000);
    EXPECT_EQ(first.order, 1);
    // A new beat gets a generated 32-character id as soon as the result is first built.
    EXPECT_EQ(first.beat_id.size(), 32);
    // Building the result again (after a failed save) keeps the new beat's id.
    EXPECT_EQ(dialog.result_beat().beat_id, first.beat_id);
}

// Passing a stored record to the constructor fills the editors and switches the window title to
// the edit form. The result keeps the record's id and created_at and stamps a new updated_at.
TEST(StoryRecordDialogTest, EditingFillsTheEditorsAndKeepsIdAndCreationTime) {
    PlotBeat::Init values = beat(QStringLiteral("決戰"), "b1", 7);
    values.turning_point = QStringLiteral("盟友倒戈");
    PlotBeatDialog beat_dialog(PlotBeat(std::move(values)));
    EXPECT_EQ(beat_dialog.windowTitle(), QStringLiteral("編輯大綱節點"));
    EXPECT_EQ(beat_dialog.title_edit->text(), QStringLiteral("決戰"));
    const PlotBeat edited = beat_dialog.result_beat();
    EXPECT_EQ(edited.order, 7);
    EXPECT_EQ(edited.turning_point, QStringLiteral("盟友倒戈"));
    EXPECT_EQ(edited.beat_id, "b1");
    EXPECT_EQ(edited.created_at, OLD_TIME);
    // updated_at is set anew whenever the result is built, so it no longer equals the fixture's
    // OLD_TIME.
    EXPECT_NE(edited.updated_at, OLD_TIME);

    ForeshadowItem::Init item = foreshadow(QStringLiteral("玉佩"), "f1");
    item.status = ForeshadowItem::PLANTED;
    item.importance = 5;
    ForeshadowDialog item_dialog{ForeshadowItem(std::move(item))};
    EXPECT_EQ(item_dialog.windowTitle(), QStringLiteral("編輯伏筆"));
    EXPECT_EQ(item_dialog.status_combo->currentText(), QStringLiteral("已埋下"));
    // Index 3 is the fourth label in the list checked by the next test. The result stores the key
    // "resolved", not the label shown.
    item_dialog.status_combo->setCurrentIndex(3);
    const ForeshadowItem result = item_dialog.result_item();
    EXPECT_EQ(result.status, QStringLiteral("resolved"));
    EXPECT_EQ(result.importance, 5);
    EXPECT_EQ(result.item_id, "f1");
    EXPECT_EQ(result.created_at, OLD_TIME);
    EXPECT_NE(result.updated_at, OLD_TIME);
}

// A new foreshadow starts on the first status, stored as "planned", and at importance 3 within the
// range 1 to 5.
TEST(StoryRecordDialogTest, ANewForeshadowIsPlannedOfImportanceThree) {
    ForeshadowDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("新增伏筆"));
    QStringList labels;
    for (int i = 0; i < dialog.status_combo->count(); ++i) labels << dialog.status_combo->itemText(i);
    EXPECT_EQ(labels, (QStringList{QStringLiteral("預計埋設"), QStringLiteral("已埋下"), QStringLiteral("持續發展"),
                                   QStringLiteral("已回收"), QStringLiteral("已放棄")}));
    EXPECT_EQ(dialog.importance_spin->minimum(), 1);
    EXPECT_EQ(dialog.importance_spin->maximum(), 5);
    dialog.title_edit->setText(QStringLiteral("玉佩"));
    const ForeshadowItem item = dialog.result_item();
    EXPECT_EQ(item.status, QStringLiteral("planned"));
    EXPECT_EQ(item.importance, 3);
}

// When save returns false, the dialog stays open and shows no prompt of its own, leaving any
// message to the callback. When save returns true, the dialog accepts. Both offered beats carry
// the same id, so a retry after a failed save cannot make a second record.
TEST(StoryRecordDialogTest, TheEditorClosesOnlyWhenThePageSaved) {
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    PlotBeatDialog dialog;
    dialog.title_edit->setText(QStringLiteral("開端"));
    QList<PlotBeat> offered;
    bool saving_works = false;
    dialog.save = [&](const PlotBeat& b) {
        offered.append(b);
        return saving_works;
    };
    dialog.save_button->click();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    saving_works = true;
    dialog.save_button->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(offered[0].beat_id, offered[1].beat_id);
    EXPECT_TRUE(prompts.shown.isEmpty());
}

}  // namespace
