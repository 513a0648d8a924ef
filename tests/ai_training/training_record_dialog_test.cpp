/*
 * Tests TrainingRecordDialog by working its public widgets directly: each test builds a dialog for
 * one category, sets the edits, combos and check box, clicks save_button or cancel_button, then
 * reads result() and result_record(). The fixture's ScopedPrompter points message boxes at a
 * ScriptedPrompter, so a form that is refused shows up as one entry in prompts.shown rather than
 * as a dialog on screen. The cases cover the layout of a new record for each category, refusal of
 * incomplete forms, making a new normalised record, and editing a stored record so that fields the
 * form does not show pass through unchanged.
 */
#include "app/ai_training/training_record_dialog.h"
#include "tests/ai_training/training_fixtures.h"
#include "tests/support/scripted_prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using training_test::OLD_TIME;

namespace {

// Returns the text of the label that the first QFormLayout under the field's parent widget pairs
// with the field, or an empty string when there is no such form or the label is not a QLabel. The
// const_cast is needed because labelForField takes a non-const widget pointer.
QString row_label(const QWidget* field) {
    auto* form = field->parentWidget()->findChild<QFormLayout*>();
    auto* label = form ? qobject_cast<QLabel*>(form->labelForField(const_cast<QWidget*>(field))) : nullptr;
    return label ? label->text() : QString();
}

// prompts is declared before scope so that it is built before the ScopedPrompter that refers to
// it, and outlives it on teardown.
class TrainingRecordDialogTest : public ::testing::Test {
protected:
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
};

}  // namespace

// Rule and forbidden forms are 460 pixels high and show content_edit; the revision form is 560
// high, hides content_edit and shows the original, revised and change-type fields. The dialog is
// never shown, so isHidden is the check to use: isVisible would be false for every widget.
TEST_F(TrainingRecordDialogTest, ANewRecordFormPerCategory) {
    const struct {
        QString category;
        int height;
        QString content_label;
    } cases[] = {
        {TrainingRecord::RULE, 460, QStringLiteral("創作規則")},
        {TrainingRecord::FORBIDDEN, 460, QStringLiteral("禁止內容")},
        {TrainingRecord::REVISION, 560, QString()},
    };
    for (const auto& c : cases) {
        TrainingRecordDialog dialog(c.category);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("新增 AI 養成資料"));
        EXPECT_EQ(dialog.size(), QSize(720, c.height));
        EXPECT_TRUE(dialog.isModal());
        EXPECT_EQ(row_label(dialog.title_edit), QStringLiteral("名稱"));
        EXPECT_EQ(row_label(dialog.scene_combo), QStringLiteral("適用場景"));
        EXPECT_EQ(row_label(dialog.evidence_edit), QStringLiteral("原文證據／來源"));
        EXPECT_EQ(row_label(dialog.status_combo), QStringLiteral("狀態"));
        EXPECT_TRUE(dialog.scene_combo->isEditable());
        EXPECT_EQ(dialog.scene_combo->count(), TrainingRecord::SCENES.size());
        EXPECT_EQ(dialog.scene_combo->currentText(), QStringLiteral("全部場景"));
        // Status entries run pending, approved, rejected at indexes 0 to 2; later tests rely on
        // index 1 meaning approved and on index 0 for an unknown status.
        EXPECT_EQ(dialog.status_combo->currentText(), QStringLiteral("待核准"));
        EXPECT_EQ(dialog.status_combo->itemText(1), QStringLiteral("已核准"));
        EXPECT_EQ(dialog.status_combo->itemText(2), QStringLiteral("已拒絕"));
        EXPECT_EQ(dialog.enabled_check->text(), QStringLiteral("啟用，核准後可交給 AI"));
        EXPECT_TRUE(dialog.enabled_check->isChecked());
        const bool revision = c.category == TrainingRecord::REVISION;
        EXPECT_EQ(dialog.content_edit->isHidden(), revision);
        EXPECT_EQ(dialog.original_edit->isHidden(), !revision);
        EXPECT_EQ(dialog.revised_edit->isHidden(), !revision);
        EXPECT_EQ(dialog.change_type_edit->isHidden(), !revision);
        if (revision) {
            EXPECT_EQ(row_label(dialog.original_edit), QStringLiteral("AI 原文"));
            EXPECT_EQ(row_label(dialog.revised_edit), QStringLiteral("作者修改後"));
            EXPECT_EQ(row_label(dialog.change_type_edit), QStringLiteral("修改類型"));
            EXPECT_GE(dialog.original_edit->minimumHeight(), 110);
        } else {
            EXPECT_EQ(row_label(dialog.content_edit), c.content_label);
            EXPECT_GE(dialog.content_edit->minimumHeight(), 120);
        }
    }
}

TEST_F(TrainingRecordDialogTest, SaveRefusesAnIncompleteFormAndStaysOpen) {
    const struct {
        QString category;
        QString title;
        QString content;
        QString original;
        QString revised;
        QString message;
    } cases[] = {
        {TrainingRecord::RULE, QStringLiteral("\u3000 "), QStringLiteral("內容"), {}, {}, QStringLiteral("請輸入名稱。")},
        {TrainingRecord::RULE, QStringLiteral("名稱"), QStringLiteral(" \n"), {}, {}, QStringLiteral("請輸入內容。")},
        {TrainingRecord::FORBIDDEN, QStringLiteral("名稱"), {}, QStringLiteral("原文"), QStringLiteral("修改"),
         QStringLiteral("請輸入內容。")},
        {TrainingRecord::REVISION, QStringLiteral("名稱"), {}, QStringLiteral("AI 原文"), QStringLiteral("\u3000"),
         QStringLiteral("請填寫 AI 原文與作者修改後內容。")},
        {TrainingRecord::REVISION, QStringLiteral("名稱"), QStringLiteral("內容"), {}, QStringLiteral("修改"),
         QStringLiteral("請填寫 AI 原文與作者修改後內容。")},
        {TrainingRecord::REVISION, {}, {}, {}, {}, QStringLiteral("請輸入名稱。")},
    };
    for (const auto& c : cases) {
        // One prompter serves every case, so it is cleared first to make each case count only its
        // own box.
        prompts.shown.clear();
        TrainingRecordDialog dialog(c.category);
        dialog.title_edit->setText(c.title);
        dialog.content_edit->setPlainText(c.content);
        dialog.original_edit->setPlainText(c.original);
        dialog.revised_edit->setPlainText(c.revised);
        dialog.save_button->click();
        ASSERT_EQ(prompts.shown.size(), 1) << c.message.toStdString();
        EXPECT_EQ(prompts.shown[0].kind, "information");
        EXPECT_EQ(prompts.shown[0].title, QStringLiteral("資料未完成"));
        EXPECT_EQ(prompts.shown[0].text, c.message);
        // The dialog is never executed, so a result other than Accepted shows that save did not
        // accept the form.
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.result_record().has_value());
    }
}

// A new record has its title trimmed, keeps a scene typed by hand even though it is not in SCENES,
// gets the default evidence because the evidence field is empty, starts as pending from the form's
// default status, and receives a generated 32-character id.
TEST_F(TrainingRecordDialogTest, ANewRecordIsMadeFromTheFormAndNormalised) {
    TrainingRecordDialog dialog(TrainingRecord::REVISION);
    dialog.title_edit->setText(QStringLiteral("  對白  "));
    dialog.original_edit->setPlainText(QStringLiteral("AI 寫的"));
    dialog.revised_edit->setPlainText(QStringLiteral("「作者改的」"));
    dialog.change_type_edit->setText(QStringLiteral("對話調整"));
    dialog.scene_combo->setEditText(QStringLiteral("自訂場景"));  // typed by hand
    dialog.save_button->click();

    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(dialog.result_record());
    const TrainingRecord& record = *dialog.result_record();
    EXPECT_EQ(record.category, "revision");
    EXPECT_EQ(record.title, QStringLiteral("對白"));
    EXPECT_EQ(record.original_text, QStringLiteral("AI 寫的"));
    EXPECT_EQ(record.revised_text, QStringLiteral("「作者改的」"));
    EXPECT_EQ(record.change_type, QStringLiteral("對話調整"));
    EXPECT_EQ(record.applicable_scene, QStringLiteral("自訂場景"));
    EXPECT_EQ(record.evidence, QStringLiteral("作者手動建立"));
    EXPECT_EQ(record.status, "pending");
    EXPECT_TRUE(record.enabled);
    EXPECT_EQ(record.record_id.size(), 32);
}

// Revision-only fields are filled even for a rule record, where they are hidden, so saving keeps
// them. The id, usage_count and created_at also survive. Unlike a new record, the edited title
// keeps its spaces and the cleared evidence stays empty instead of getting the default.
TEST_F(TrainingRecordDialogTest, EditingFillsEveryFieldAndKeepsTheValuesAsTyped) {
    TrainingRecord stored = training_test::make(TrainingRecord::RULE, QStringLiteral("視角"), QStringLiteral("r1"),
                                                TrainingRecord::REJECTED, false);
    stored.original_text = QStringLiteral("隱藏的原文");
    stored.revised_text = QStringLiteral("隱藏的修改");
    stored.change_type = QStringLiteral("隱藏的類型");
    stored.applicable_scene = QStringLiteral("戰鬥");
    stored.evidence = QStringLiteral("第三章");
    stored.usage_count = 4;

    TrainingRecordDialog dialog(TrainingRecord::RULE, stored);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("編輯 AI 養成資料"));
    EXPECT_EQ(dialog.title_edit->text(), QStringLiteral("視角"));
    EXPECT_EQ(dialog.content_edit->toPlainText(), QStringLiteral("視角的內容"));
    EXPECT_EQ(dialog.original_edit->toPlainText(), QStringLiteral("隱藏的原文"));
    EXPECT_EQ(dialog.revised_edit->toPlainText(), QStringLiteral("隱藏的修改"));
    EXPECT_EQ(dialog.change_type_edit->text(), QStringLiteral("隱藏的類型"));
    // 戰鬥 is the third entry of SCENES, hence index 2.
    EXPECT_EQ(dialog.scene_combo->currentIndex(), 2);
    EXPECT_EQ(dialog.evidence_edit->text(), QStringLiteral("第三章"));
    EXPECT_EQ(dialog.status_combo->currentText(), QStringLiteral("已拒絕"));
    EXPECT_FALSE(dialog.enabled_check->isChecked());

    dialog.title_edit->setText(QStringLiteral("  視角（改）  "));
    dialog.evidence_edit->clear();
    // Index 1 is approved, so the saved status becomes "approved".
    dialog.status_combo->setCurrentIndex(1);
    dialog.enabled_check->setChecked(true);
    dialog.save_button->click();

    ASSERT_TRUE(dialog.result_record());
    const TrainingRecord& edited = *dialog.result_record();
    EXPECT_EQ(edited.record_id, "r1");
    EXPECT_EQ(edited.title, QStringLiteral("  視角（改）  "));  // normalised when the store is next read
    EXPECT_EQ(edited.evidence, "");
    EXPECT_EQ(edited.status, "approved");
    EXPECT_TRUE(edited.enabled);
    EXPECT_EQ(edited.original_text, QStringLiteral("隱藏的原文"));
    EXPECT_EQ(edited.change_type, QStringLiteral("隱藏的類型"));
    EXPECT_EQ(edited.usage_count, 4);
    EXPECT_EQ(edited.created_at, OLD_TIME);
    EXPECT_NE(edited.updated_at, OLD_TIME);  // touched
}

// "draft" has no entry in the status combo, so the form falls back to index 0, which is pending. A
// scene missing from SCENES appears as the combo's edit text. Cancelling leaves the result
// Rejected with no record.
TEST_F(TrainingRecordDialogTest, EditingShowsAnUnknownStatusAsTheFirstEntryAndAnUnlistedScene) {
    TrainingRecord stored = training_test::make(TrainingRecord::FORBIDDEN, QStringLiteral("禁詞"), QStringLiteral("f1"));
    stored.status = QStringLiteral("draft");
    stored.applicable_scene = QStringLiteral("宮廷");
    TrainingRecordDialog dialog(TrainingRecord::FORBIDDEN, stored);
    EXPECT_EQ(dialog.status_combo->currentIndex(), 0);
    EXPECT_EQ(dialog.scene_combo->currentText(), QStringLiteral("宮廷"));

    dialog.cancel_button->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.result_record());
}
