// The completion check and the writing reference as the chapter editor offers them.
#include "tests/chapter_desk/chapter_panel_fixture.h"

#include "app/chapters/desk/chapter_completion_dialog.h"
#include "app/chapters/desk/writing_reference_panel.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QToolButton>

// Each test file keeps its helpers in a namespace of its own: the area is also built as one unit.
namespace chapter_panel_reference_test {

namespace {

// Index 2 of the splitter sizes is the writing reference pane's share in these tests, so 0 there
// means the pane is collapsed; index 0 is also checked, in focus mode.
QList<int> splitter_sizes(const ChapterPanelTest& test) { return test.find<QSplitter>("chapter_splitter")->sizes(); }

}  // namespace

// Opening, following and closing the reference pane: while open it follows the chapter loaded in
// the editor, while closed it keeps the id it last had, and a search with no matches disables the
// toggle and clears the id.
TEST_F(ChapterPanelTest, WritingReferenceToggleOpensThePanelBesideTheText) {
    write_numbered_book(3);
    open_panel();
    // The panel is shown at a wide size so that the splitter lays out real widths for the size
    // checks below.
    panel->resize(1440, 800);
    panel->show();
    auto* toggle = find<QPushButton>("writing_reference_toggle");
    auto* reference = panel->writing_reference_panel();
    EXPECT_EQ(toggle->text(), QStringLiteral("資料調閱"));
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("在章節右側查看本章大綱、人物、設定、伏筆與狀態，不會修改正文"));
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(reference->isHidden());
    EXPECT_GE(reference->minimumWidth(), 320);
    // In the status row right before "AI 協助".
    QLayout* row = toggle->parentWidget()->layout();
    // indexOf gives -1 for a widget outside the layout, so this check also fails if either button
    // sits in another row.
    EXPECT_EQ(row->indexOf(toggle) + 1, row->indexOf(find<QPushButton>("ai_assist_button")));

    toggle->click();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggle->text(), QStringLiteral("關閉寫作資料"));
    EXPECT_FALSE(reference->isHidden());
    EXPECT_EQ(reference->chapter_id(), id_of(1));
    EXPECT_GT(splitter_sizes(*this)[2], 0);

    // Another chapter loaded while the panel is open points it there.
    list()->setCurrentRow(1);
    EXPECT_EQ(reference->chapter_id(), id_of(2));

    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->text(), QStringLiteral("調閱寫作資料"));
    EXPECT_TRUE(reference->isHidden());
    EXPECT_EQ(splitter_sizes(*this)[2], 0);
    list()->setCurrentRow(2);
    EXPECT_EQ(reference->chapter_id(), id_of(2));  // closed: not pointed anew

    // A search that hides every chapter clears the editors: the panel points at none and closes.
    toggle->click();
    // The checks follow setText directly, so the search is expected to apply as soon as the text
    // changes.
    find<QLineEdit>("chapter_search_edit")->setText(QStringLiteral("沒有這章"));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_TRUE(reference->isHidden());
    EXPECT_TRUE(reference->chapter_id().isEmpty());
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// Opening the pane first saves the pending edit; when that save fails, the toggle falls back to
// unchecked with its closed label, and the edit stays pending behind one save-failure box.
TEST_F(ChapterPanelTest, WritingReferenceStaysClosedWhenTheEditCannotBeSaved) {
    write_numbered_book(2);
    open_panel();
    auto* toggle = find<QPushButton>("writing_reference_toggle");
    type(QStringLiteral("雨"));
    break_saving();
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->text(), QStringLiteral("資料調閱"));
    EXPECT_TRUE(panel->writing_reference_panel()->isHidden());
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("儲存失敗")});
    EXPECT_TRUE(panel->has_pending_edit());
    repair_saving();
}

// Focus mode collapses both side panes, unchecks and hides the toggle; leaving it shows the toggle
// again but does not reopen the pane.
TEST_F(ChapterPanelTest, FocusModeClosesTheWritingReferenceAndHidesItsToggle) {
    write_numbered_book(2);
    open_panel();
    panel->resize(1440, 800);
    panel->show();
    auto* toggle = find<QPushButton>("writing_reference_toggle");
    toggle->click();
    ASSERT_TRUE(toggle->isChecked());
    panel->set_focus_mode(true);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(toggle->isHidden());
    EXPECT_TRUE(panel->writing_reference_panel()->isHidden());
    EXPECT_EQ(splitter_sizes(*this)[0], 0);
    EXPECT_EQ(splitter_sizes(*this)[2], 0);
    panel->set_focus_mode(false);
    EXPECT_FALSE(toggle->isHidden());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(panel->writing_reference_panel()->isHidden());
}

// The completion button saves the pending edit, then runs the check in a dialog whose open-next
// button moves the editor to the following chapter; a failed save keeps the dialog from opening.
TEST_F(ChapterPanelTest, CompletionButtonChecksTheSavedChapterAndOpensTheNextOne) {
    write_numbered_book(3);
    open_panel();
    auto* complete = find<QToolButton>("complete_chapter_button");
    EXPECT_EQ(complete->popupMode(), QToolButton::MenuButtonPopup);
    QString checked_content;
    int opened = 0;
    panel->run_completion_dialog = [&](ChapterCompletionDialog& dialog) {
        ++opened;
        QSignalSpy ended(&dialog, &ChapterCompletionDialog::check_ended);
        // ASSERT inside the lambda only returns from the lambda, so a timeout leaves
        // checked_content empty and the contains() check below fails as well.
        ASSERT_TRUE(ended.wait(20000));
        ASSERT_TRUE(dialog.completion_result().has_value());
        checked_content = dialog.handoff_view->toPlainText();
        dialog.open_next_button->click();
    };
    type(QStringLiteral("雨夜"));
    complete->click();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(checked_content.contains(QStringLiteral("章末內容：正文1雨夜")));  // flushed before the check
    EXPECT_EQ(stored_content(id_of(1)), QStringLiteral("正文1雨夜"));
    EXPECT_EQ(panel->current_chapter_id(), id_of(2));
    EXPECT_TRUE(prompts.shown.isEmpty());

    // A failed flush opens nothing.
    type(QStringLiteral("晴"));
    break_saving();
    complete->click();
    // opened staying at 1 shows the dialog runner was not called after the failed flush.
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("儲存失敗")});
    repair_saving();
}

}  // namespace chapter_panel_reference_test
