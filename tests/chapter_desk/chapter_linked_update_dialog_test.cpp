/*
 * Tests the chapter linked-update dialog end to end against a small fixture book: analysis on
 * open, the candidate table, apply and undo after a scripted confirmation, and the boxes shown for
 * refusals and failures. Most tests get a dialog from open(), which waits for the background
 * analysis to end and records each data_applied together with how many boxes had been shown by
 * then. Answers are queued on the scripted prompter before the click that asks, and place() reads
 * the stored character back from disk to see what a write really did. The Gate hook pauses a
 * background apply or undo so a test can inspect the busy dialog before releasing it.
 */
#include "app/chapters/desk/chapter_linked_update_dialog.h"

#include "app/chapters/desk/chapter_linked_update_coordinator.h"
#include "app/characters/character_repository.h"
#include "app/common/background_job.h"
#include "app/common/errors.h"
#include "app/world/world_repository.h"
#include "tests/chapter_desk/linked_update_fixture.h"
#include "tests/support/scripted_prompter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QSemaphore>
#include <QThread>

#include <cerrno>
#include <memory>
#include <tuple>

namespace {

// The chapter every test starts from: a quoted line with no named speaker and plain statements
// that the analysis turns into candidates, among them the place update and the speech candidate
// the tests look up by title.
const QString DIALOG_TEXT = QStringLiteral("「走吧。」有人低聲說。林青來到北城。林青拿到青鋒劍。小白升到第五級。");
// Title of the location candidate; tests tick only this row so that an apply writes exactly one
// character field.
const QString DIALOG_PLACE = QStringLiteral("更新「林青」目前位置");

class LinkedUpdateDialogTest : public LinkedUpdateBookTest {
protected:
    ScriptedPrompter prompts;
    // Declared after prompts, so by member order it is built from an already constructed prompter
    // and destroyed before it.
    ScopedPrompter scope{prompts};
    // Holds an apply or undo on its thread, before its first write, until released.
    struct Gate {
        // Starts at zero; the worker releases it on arrival, so the test's tryAcquire blocks until
        // the write is actually held.
        QSemaphore reached;
        // The worker blocks here until the test releases it.
        QSemaphore released;
    };
    // The lambda owns the gate through a shared_ptr, so the semaphores outlive the test's own
    // pointer as long as any copy of the lambda exists.
    static std::shared_ptr<Gate> hold(ChapterLinkedUpdateDialog& dialog) {
        auto gate = std::make_shared<Gate>();
        // Release before acquire: the test wakes while the worker waits; in the other order
        // neither side would ever proceed.
        dialog.before_write = [gate] {
            gate->reached.release();
            gate->released.acquire();
        };
        return gate;
    }
    // The number of boxes shown when each data_applied arrived.
    QList<qsizetype> boxes_at_data_applied;
    // Chapter ids carried by data_applied, in order; empty means the signal never fired.
    QStringList applied_chapters;

    // Rewrites the chapter after the base setup so each test begins from DIALOG_TEXT; tests
    // needing other text overwrite it afterwards.
    void SetUp() override {
        LinkedUpdateBookTest::SetUp();
        write_chapter(DIALOG_TEXT);
    }

    // The dialog once its analysis has ended.
    std::unique_ptr<ChapterLinkedUpdateDialog> open() {
        auto dialog = std::make_unique<ChapterLinkedUpdateDialog>(root, CHAPTER_ID);
        QObject::connect(dialog.get(), &ChapterLinkedUpdateDialog::data_applied, [this](const QString& chapter_id) {
            // Counting boxes at emission time shows where the signal falls, e.g. 2 means after the
            // confirmation boxes and before the completion box.
            boxes_at_data_applied.append(prompts.shown.size());
            applied_chapters.append(chapter_id);
        });
        // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
        // void.
        EXPECT_TRUE(testenv::wait_until([&] { return !dialog->is_analysing(); }));
        return dialog;
    }
    // Clicks the button and waits for the apply or undo it started, if any, to be taken.
    static void click_and_wait(ChapterLinkedUpdateDialog& dialog, QPushButton* button) {
        button->click();
        // Returns at once when the click started no write, as after a refusal box or a No answer.
        EXPECT_TRUE(testenv::wait_until([&] { return !dialog.is_applying(); }));
    }
    // Matches on column 3, the suggested-change title; a missing title records a failure and
    // yields -1.
    static int row_of(const ChapterLinkedUpdateDialog& dialog, const QString& title) {
        for (int row = 0; row < dialog.table->rowCount(); ++row)
            if (dialog.table->item(row, 3)->text() == title) return row;
        ADD_FAILURE() << "no row " << title.toStdString();
        return -1;
    }
    static void tick_only(ChapterLinkedUpdateDialog& dialog, const QStringList& titles) {
        // Clearing first drops the default ticks, so only the named rows end up checked.
        dialog.clear_button->click();
        for (const QString& title : titles) dialog.table->item(row_of(dialog, title), 0)->setCheckState(Qt::Checked);
    }
    QString place() const {
        // A fresh repository each call reads the file, so it reflects what the background write
        // stored; empty when the character or field is absent.
        for (const Character& c : CharacterRepository(paths.characters()).load_all())
            if (c.character_id == "lin")
                for (const auto& [label, value] : c.custom_fields)
                    if (label == QStringLiteral("目前位置")) return value;
        return QString();
    }
};

TEST_F(LinkedUpdateDialogTest, ItOpensAnalysingAndShowsTheCandidates) {
    // Built directly rather than through open(), to observe the state before the analysis has
    // finished.
    ChapterLinkedUpdateDialog dialog(root, CHAPTER_ID);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("正文連動更新預覽"));
    EXPECT_EQ(dialog.size(), QSize(1250, 720));
    EXPECT_EQ(dialog.summary_label->text(), QStringLiteral("正在分析……"));
    // Nothing to apply or undo until the report arrives.
    EXPECT_TRUE(dialog.is_analysing());
    EXPECT_FALSE(dialog.apply_button->isEnabled());
    EXPECT_FALSE(dialog.undo_button->isEnabled());
    EXPECT_FALSE(dialog.reanalyze_button->isEnabled());
    // ASSERT because everything below dereferences report().
    ASSERT_TRUE(testenv::wait_until([&] { return !dialog.is_analysing(); }));

    const LinkedUpdateReport& report = *dialog.report();
    const QList<LinkedUpdateCandidate>& candidates = report.candidates();
    ASSERT_EQ(dialog.table->rowCount(), candidates.size());
    const auto count = [&](const QString& label) {
        return std::count_if(candidates.begin(), candidates.end(), [&](const auto& c) { return c.confidence() == label; });
    };
    // The summary counts candidates per confidence label; the counts come from the report rather
    // than fixed numbers.
    EXPECT_EQ(dialog.summary_label->text(),
              QStringLiteral("「第一章」找到 %1 項候選變更；高 %2｜中 %3｜低 %4。目前尚未修改任何正典資料。")
                  .arg(candidates.size())
                  .arg(count(QStringLiteral("高")))
                  .arg(count(QStringLiteral("中")))
                  .arg(count(QStringLiteral("低"))));
    EXPECT_TRUE(dialog.apply_button->isEnabled());
    EXPECT_TRUE(dialog.apply_button->isDefault());
    EXPECT_TRUE(dialog.reanalyze_button->isEnabled());
    EXPECT_FALSE(dialog.undo_button->isEnabled());
    EXPECT_EQ(dialog.undo_button->toolTip(), QStringLiteral("目前沒有可整批復原的正文連動更新"));

    QStringList headers;
    for (int column = 0; column < dialog.table->columnCount(); ++column)
        headers << dialog.table->horizontalHeaderItem(column)->text();
    EXPECT_EQ(headers, (QStringList{QStringLiteral("套用"), QStringLiteral("可信度"), QStringLiteral("分類"),
                                    QStringLiteral("建議變更"), QStringLiteral("修改前"), QStringLiteral("修改後"),
                                    QStringLiteral("正文證據")}));
    // Rows follow report order, so row index equals candidate index.
    for (int row = 0; row < candidates.size(); ++row) {
        const LinkedUpdateCandidate& c = candidates[row];
        SCOPED_TRACE(c.title().toStdString());
        const QTableWidgetItem* check = dialog.table->item(row, 0);
        EXPECT_EQ(check->text(), QString());
        EXPECT_EQ(check->data(Qt::UserRole).toString(), c.candidate_id());
        EXPECT_EQ(check->checkState(), c.default_selected() ? Qt::Checked : Qt::Unchecked);
        // A zero score shows the label alone; a label with score 72 would show the label, a space
        // and 72.
        const QString confidence =
            c.confidence_score() ? c.confidence() + " " + QString::number(c.confidence_score()) : c.confidence();
        EXPECT_EQ(dialog.table->item(row, 1)->text(), confidence);
        EXPECT_EQ(dialog.table->item(row, 1)->toolTip(),
                  c.score_breakdown().isEmpty() ? confidence : c.score_breakdown().join("\n"));
        const QStringList texts = {c.category(), c.title(), c.before(), c.after(), c.evidence()};
        // Columns 2 to 6 map to texts[0] to texts[4], each with the same text as its tooltip and
        // read-only.
        for (int column = 2; column < 7; ++column) {
            EXPECT_EQ(dialog.table->item(row, column)->text(), texts[column - 2]);
            EXPECT_EQ(dialog.table->item(row, column)->toolTip(), texts[column - 2]);
            EXPECT_FALSE(dialog.table->item(row, column)->flags() & Qt::ItemIsEditable);
        }
    }
    // Rule-made candidates show "高" without a score; the pipeline's its label and score, unticked
    // below "高", with the score's explanation as the tooltip.
    EXPECT_EQ(dialog.table->item(row_of(dialog, DIALOG_PLACE), 1)->text(), QStringLiteral("高"));
    // The speech candidate carries a confidence below the top label and a non-empty score
    // breakdown.
    const int speech = row_of(dialog, QStringLiteral("收入正文事件：人物：待作者確認｜內容：走吧"));
    const LinkedUpdateCandidate& unsure = candidates[speech];
    EXPECT_EQ(dialog.table->item(speech, 1)->text(),
              unsure.confidence() + QStringLiteral(" ") + QString::number(unsure.confidence_score()));
    EXPECT_NE(unsure.confidence(), QStringLiteral("高"));
    EXPECT_EQ(dialog.table->item(speech, 0)->checkState(), Qt::Unchecked);
    EXPECT_FALSE(unsure.score_breakdown().isEmpty());
    EXPECT_EQ(dialog.table->item(speech, 1)->toolTip(), unsure.score_breakdown().join("\n"));

    // Clearing and selecting all must work silently, with no box shown.
    dialog.clear_button->click();
    EXPECT_TRUE(dialog.checked_ids().isEmpty());
    dialog.select_all_button->click();
    EXPECT_EQ(dialog.checked_ids().size(), candidates.size());
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(LinkedUpdateDialogTest, ApplyingAsksFirstThenWritesReportsAndCloses) {
    auto dialog = open();
    tick_only(*dialog, {DIALOG_PLACE});

    // First answer is No: the confirmation appears and nothing is written.
    prompts.answers << false;  // the author says No
    dialog->apply_button->click();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("確認更新正典資料")});
    EXPECT_EQ(place(), QString());

    prompts.answers << true;
    // Second confirmation answered Yes; the wait covers the background write.
    click_and_wait(*dialog, dialog->apply_button);
    EXPECT_EQ(place(), QStringLiteral("北城"));
    // Three boxes: the refused confirmation, the accepted one and the completion report.
    ASSERT_EQ(prompts.shown.size(), 3);
    EXPECT_EQ(prompts.shown[1].text,
              QStringLiteral("確定套用 1 項正文連動修改嗎？\n\n套用前會先建立完整新書備份；未勾選的項目不會修改。"));
    EXPECT_EQ(applied_chapters, QStringList{CHAPTER_ID});
    EXPECT_EQ(boxes_at_data_applied, QList<qsizetype>{2});  // before the completion message
    EXPECT_EQ(prompts.shown[2].title, QStringLiteral("正文連動更新完成"));
    // Read back from disk through a new coordinator; the report shows only the first 12 characters
    // of the transaction id.
    const LinkedUpdateTransaction transaction = *ChapterLinkedUpdateCoordinator(root).last_applied_transaction();
    EXPECT_EQ(prompts.shown[2].text,
              QStringLiteral("已套用：1 項\n聯動：0\n人物資料：1\n設定資料：0\n伏筆資料：0\n正文事件：0\n"
                             "關係圖新增人物節點：2\n關係圖新增關係線：0\n交易編號：") +
                  transaction.transaction_id().left(12) + QStringLiteral("\n\n修改前備份：") + transaction.backup_path() +
                  QStringLiteral("\n需要撤銷時，可重新開啟正文連動視窗並按「復原最近一次套用」。"));
    // A finished apply closes the dialog as accepted.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);

    // Opened again, the undo targets that apply.
    auto again = open();
    // The stored transaction makes undo available in a fresh dialog, with its creation time in the
    // tooltip.
    EXPECT_TRUE(again->undo_button->isEnabled());
    EXPECT_EQ(again->undo_button->toolTip(),
              QStringLiteral("復原 ") + transaction.created_at() + QStringLiteral(" 套用於「第一章」的修改"));
    // The rules offer the stored place no more; the pipeline may offer its own again.
    for (const LinkedUpdateCandidate& c : again->report()->candidates())
        if (c.title() == DIALOG_PLACE) {
            // Any candidate that still has this title must be the name-based location type.
            EXPECT_EQ(c.change_type(), LinkedUpdateCandidate::CHARACTER_LOCATION_BY_NAME);
        }
}

TEST_F(LinkedUpdateDialogTest, ARefusedApplyKeepsTheTicksAndAFreshAnalysisFollows) {
    auto dialog = open();
    // With nothing ticked the apply stops at a box and never asks for confirmation.
    dialog->clear_button->click();
    dialog->apply_button->click();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("尚未選取")});
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("請至少勾選一項要套用的變更。"));

    tick_only(*dialog, {DIALOG_PLACE});
    // Changing the chapter after the preview makes the apply refuse, as the stale-preview box
    // below shows.
    write_chapter(DIALOG_TEXT + QStringLiteral("林青回到南山。"));
    prompts.shown.clear();
    prompts.answers << true;
    click_and_wait(*dialog, dialog->apply_button);
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("確認更新正典資料"), QStringLiteral("正文連動更新失敗")}));
    EXPECT_EQ(prompts.shown[1].text, QStringLiteral("正文已在預覽後變更，請重新分析再套用。"));
    EXPECT_TRUE(dialog->apply_button->isEnabled());
    // The refusal keeps the author's ticks and the dialog open and unaccepted.
    EXPECT_EQ(dialog->checked_ids(), ids_of(*dialog->report(), {DIALOG_PLACE}));
    EXPECT_TRUE(applied_chapters.isEmpty());
    EXPECT_EQ(dialog->result(), 0);

    // Two places now: the place is no longer offered.
    dialog->reanalyze_button->click();
    // Reanalysing disables its own button until the new report arrives.
    EXPECT_FALSE(dialog->reanalyze_button->isEnabled());
    ASSERT_TRUE(testenv::wait_until([&] { return !dialog->is_analysing(); }));
    EXPECT_FALSE(has_title(*dialog->report(), DIALOG_PLACE));
    EXPECT_TRUE(dialog->reanalyze_button->isEnabled());
}

TEST_F(LinkedUpdateDialogTest, UndoTakesBackTheNewestApplyAfterAQuestion) {
    {
        auto dialog = open();
        tick_only(*dialog, {DIALOG_PLACE});
        prompts.answers << true;
        click_and_wait(*dialog, dialog->apply_button);
    }
    const QString applied_place = place();
    prompts.shown.clear();
    applied_chapters.clear();
    // Resets the recorders so the checks below see only the undo.
    boxes_at_data_applied.clear();

    auto dialog = open();
    // No first: the undo asks and leaves the stored place as applied.
    prompts.answers << false;
    dialog->undo_button->click();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("確認整批復原")});
    EXPECT_EQ(prompts.shown[0].text,
              QStringLiteral("確定復原「第一章」最近一次正文連動嗎？\n\n將撤銷 1 項已確認修改。系統會先備份目前資料；"
                             "若套用後資料已被編輯，將自動拒絕復原。"));
    EXPECT_EQ(place(), applied_place);

    prompts.answers << true;
    // Yes: the place returns to empty and data_applied fires once, after the two confirmations.
    click_and_wait(*dialog, dialog->undo_button);
    EXPECT_EQ(place(), QString());
    EXPECT_EQ(applied_chapters, QStringList{CHAPTER_ID});
    EXPECT_EQ(boxes_at_data_applied, QList<qsizetype>{2});
    ASSERT_EQ(prompts.shown.size(), 3);
    EXPECT_EQ(prompts.shown[2].title, QStringLiteral("正文連動已整批復原"));
    // The newest history entry holds the paths the completion box names.
    const LinkedUpdateTransaction undone = ChapterLinkedUpdateCoordinator(root).history().load_all().last();
    EXPECT_EQ(prompts.shown[2].text, QStringLiteral("「第一章」的最近一次連動修改已撤銷。\n\n復原來源：\n") +
                                         undone.backup_path() + QStringLiteral("\n\n復原前安全備份：\n") +
                                         undone.restore_safety_path());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);

    auto after = open();
    EXPECT_FALSE(after->undo_button->isEnabled());
    prompts.shown.clear();
    // Called directly since click() does nothing on a disabled button; the method itself explains
    // the missing undo with a box.
    after->undo_last();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("沒有可復原項目")});
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("目前沒有可整批復原的正文連動更新。"));
}

TEST_F(LinkedUpdateDialogTest, ARefusedOrHalfDoneUndoIsSaidSo) {
    {
        auto dialog = open();
        tick_only(*dialog, {DIALOG_PLACE});
        prompts.answers << true;
        click_and_wait(*dialog, dialog->apply_button);
    }
    applied_chapters.clear();
    // Edited after the apply: refused, and the button stays for a later try.
    const QByteArray world = testenv::read_file(paths.world());
    // One extra byte in the world file counts as an edit after the apply, so the undo is refused.
    testenv::write_file(paths.world(), world + " ");
    auto dialog = open();
    prompts.shown.clear();
    prompts.answers << true;
    click_and_wait(*dialog, dialog->undo_button);
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("確認整批復原"), QStringLiteral("正文連動復原失敗")}));
    EXPECT_EQ(prompts.shown[1].text,
              QStringLiteral("連動套用後資料已再次變更。為避免覆蓋後續編輯，請改用「全域工具 → 完整備份」人工選擇版本。"));
    // The refused undo stays available for a later attempt.
    EXPECT_TRUE(dialog->undo_button->isEnabled());
    EXPECT_EQ(dialog->result(), 0);

    // The data restored, the history not: the pages reload all the same and the author is told.
    testenv::write_file(paths.world(), world);
    prompts.shown.clear();
    prompts.answers << true;
    {
        // Within this block, writes to the history file fail with ENOSPC: the data is restored but
        // the history is not saved.
        const ScopedWriteFailure full_disk(paths.linked_update_history(), ENOSPC);
        click_and_wait(*dialog, dialog->undo_button);
    }
    EXPECT_EQ(place(), QString());
    EXPECT_EQ(applied_chapters, QStringList{CHAPTER_ID});
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("確認整批復原"), QStringLiteral("正文連動已整批復原")}));
    // The completion box becomes a warning that names the history save failure, yet the dialog
    // still closes as accepted.
    EXPECT_EQ(prompts.shown[1].kind, "warning");
    EXPECT_TRUE(prompts.shown[1].text.contains(QStringLiteral("無法儲存正文連動交易記錄：")));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);

    // A history that cannot be read: no undo, and the button says why.
    testenv::write_file(paths.linked_update_history(), "[]");
    auto unreadable = open();
    EXPECT_FALSE(unreadable->undo_button->isEnabled());
    EXPECT_EQ(unreadable->undo_button->toolTip(), QStringLiteral("正文連動交易記錄格式不正確。"));
    prompts.shown.clear();
    unreadable->undo_last();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("無法讀取連動紀錄")});
}

TEST_F(LinkedUpdateDialogTest, AFailedOrEmptyAnalysisLeavesNothingToApply) {
    // Whitespace only, including a full-width space, counts as no text and fails the analysis.
    write_chapter(QStringLiteral("  \n　"));
    auto failed = open();
    EXPECT_EQ(failed->summary_label->text(), QStringLiteral("分析失敗"));
    // A failed analysis leaves no report and an empty table, but reanalysis stays available.
    EXPECT_EQ(failed->report(), nullptr);
    EXPECT_EQ(failed->table->rowCount(), 0);
    EXPECT_FALSE(failed->apply_button->isEnabled());
    EXPECT_TRUE(failed->reanalyze_button->isEnabled());
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("正文連動分析失敗")});
    EXPECT_EQ(prompts.shown[0].kind, "warning");
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("目前章節沒有正文可供連動分析。"));

    // Text with nothing to offer produces an empty but successful report.
    write_chapter(QStringLiteral("天色漸暗。"));
    prompts.shown.clear();
    failed->reanalyze_button->click();
    ASSERT_TRUE(testenv::wait_until([&] { return !failed->is_analysing(); }));
    EXPECT_EQ(failed->summary_label->text(), QStringLiteral("「第一章」沒有新的安全連動候選。既有聯動不會重複建立。"));
    EXPECT_EQ(failed->table->rowCount(), 0);
    EXPECT_FALSE(failed->apply_button->isEnabled());
    // Select all on an empty table shows no box.
    failed->select_all_button->click();
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// The height that fits the row's contents (the view's own measure, which the table keeps protected).
int fitted_height(const ChapterLinkedUpdateDialog& dialog, int row) {
    // Cast to the base class, where sizeHintForRow is public; the virtual call still reaches the
    // table's own override.
    return static_cast<const QAbstractItemView*>(dialog.table)->sizeHintForRow(row);
}

TEST_F(LinkedUpdateDialogTest, ALongTableIsFittedInPassesBeforeItCanBeApplied) {
    // 60 items, each named in a sentence long enough to wrap in the evidence column.
    QList<WorldEntry> items;
    QString text;
    for (int i = 0; i < 60; ++i) {
        // Zero-padded to three digits, so item 7 is named with 007.
        const QString name = QStringLiteral("寶物%1號").arg(i, 3, 10, QChar(u'0'));
        items.append(WorldEntry("item", name, {}, {}, QStringLiteral("item%1").arg(i), OLD, OLD));
        // Sixty filler characters make each sentence long enough to wrap in the evidence column.
        text += QStringLiteral("桌上放著") + name + QString(60, QChar(u'雨')) + QStringLiteral("。");
    }
    // Saving the items to the world file gives the analysis known names to find in the text.
    WorldRepository(paths.world()).save_all(items);
    write_chapter(text);
    ChapterLinkedUpdateDialog dialog(root, CHAPTER_ID);

    // The rows come at once; their heights follow a pass at a time, the dialog still analysing.
    // One round of the event loop at a time, so that no later pass has run yet.
    QElapsedTimer clock;
    clock.start();
    // One event-loop round per iteration, for at most ten seconds, so the first row-height pass
    // has not yet covered the last row.
    while (dialog.table->rowCount() == 0 && clock.elapsed() < 10000) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    const int last = dialog.table->rowCount() - 1;
    ASSERT_GE(last + 1, 60);
    EXPECT_TRUE(dialog.is_analysing());
    EXPECT_EQ(dialog.summary_label->text(), QStringLiteral("正在分析……"));
    EXPECT_FALSE(dialog.apply_button->isEnabled());
    EXPECT_FALSE(dialog.reanalyze_button->isEnabled());
    EXPECT_NE(dialog.table->item(last, 0), nullptr);
    // The last row is still shorter than its content needs while the dialog analyses.
    EXPECT_LT(dialog.table->rowHeight(last), fitted_height(dialog, last));

    ASSERT_TRUE(testenv::wait_until([&] { return !dialog.is_analysing(); }));
    // After the analysis ends, the first, middle and last rows all have their fitted heights.
    for (const int row : {0, last / 2, last})
        EXPECT_EQ(dialog.table->rowHeight(row), fitted_height(dialog, row)) << row;
    EXPECT_TRUE(dialog.summary_label->text().startsWith(QStringLiteral("「第一章」找到 ")));
    EXPECT_TRUE(dialog.apply_button->isEnabled());
    EXPECT_TRUE(dialog.reanalyze_button->isEnabled());
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(LinkedUpdateDialogTest, AFolderThatIsNoLongerABookOpensNoDialog) {
    TempFolder empty;
    // Constructing on a folder that is missing the required files throws, and no box is shown.
    EXPECT_EQ(message_of<ValueError>([&] { ChapterLinkedUpdateDialog dialog(empty.path(), CHAPTER_ID); }),
              QStringLiteral("這不是有效的 Solvane 新書資料夾，缺少：characters.json、novel.json、world.json"));
    EXPECT_TRUE(prompts.shown.isEmpty());

    // A required file that no longer parses is found by the analysis, which checks the book first.
    testenv::write_file(paths.world(), "{");
    auto damaged = open();
    EXPECT_EQ(damaged->summary_label->text(), QStringLiteral("分析失敗"));
    EXPECT_FALSE(damaged->apply_button->isEnabled());
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("正文連動分析失敗")});
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("資料檔無法讀取：world.json（"))) << prompts.shown[0].text.toStdString();
}

TEST_F(LinkedUpdateDialogTest, WhileTheApplyOrUndoWritesTheDialogIsOffAndCannotBeClosed) {
    // (button, the status while it runs, the completion box, the place afterwards)
    const std::tuple<const char*, QString, QString, QString> steps[] = {
        {"apply", ChapterLinkedUpdateDialog::APPLYING_STATUS, QStringLiteral("正文連動更新完成"), QStringLiteral("北城")},
        {"undo", ChapterLinkedUpdateDialog::UNDOING_STATUS, QStringLiteral("正文連動已整批復原"), QString()},
    };
    // Apply runs first on the shared book; the undo iteration then takes that apply back.
    for (const auto& [step, status, done_title, place_after] : steps) {
        SCOPED_TRACE(step);
        const bool applying = std::string(step) == "apply";
        auto dialog = open();
        // Undo needs no ticks; it works on the stored transaction.
        if (applying) tick_only(*dialog, {DIALOG_PLACE});
        const QStringList ticked = dialog->checked_ids();
        const QString place_before = place();
        const std::shared_ptr<Gate> gate = hold(*dialog);
        prompts.shown.clear();
        applied_chapters.clear();
        prompts.answers << true;
        (applying ? dialog->apply_button : dialog->undo_button)->click();
        // Waits up to ten seconds for the worker to reach the gate.
        ASSERT_TRUE(gate->reached.tryAcquire(1, 10000));

        EXPECT_TRUE(dialog->is_applying());
        EXPECT_EQ(dialog->summary_label->text(), status);
        for (QPushButton* button : {dialog->apply_button, dialog->undo_button, dialog->reanalyze_button,
                                    dialog->select_all_button, dialog->clear_button, dialog->close_button})
            EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
        EXPECT_FALSE(dialog->table->isEnabled());
        // Nothing else starts, no tick changes, and closing is refused with a box.
        dialog->set_all_checked(false);
        dialog->analyze();
        dialog->apply_selected();
        dialog->undo_last();
        EXPECT_EQ(dialog->checked_ids(), ticked);
        EXPECT_FALSE(dialog->is_analysing());
        // Closing is refused with a box and leaves the result at 0.
        dialog->reject();
        EXPECT_EQ(dialog->result(), 0);
        // The first box is the confirmation, whichever its title.
        EXPECT_EQ(prompts.titles(), (QStringList{prompts.shown[0].title, QStringLiteral("正文連動正在寫入")}));
        EXPECT_EQ(prompts.shown[1].text, QStringLiteral("請等待正文連動套用或復原完成後再關閉視窗。"));
        EXPECT_EQ(place(), place_before);
        EXPECT_TRUE(applied_chapters.isEmpty());

        gate->released.release();
        ASSERT_TRUE(testenv::wait_until([&] { return !dialog->is_applying(); }));
        EXPECT_EQ(place(), place_after);
        EXPECT_EQ(applied_chapters, QStringList{CHAPTER_ID});
        // The list accumulates across iterations, hence last(); 2 is the confirmation plus the
        // refused-close box.
        EXPECT_EQ(boxes_at_data_applied.last(), 2);  // before the completion message
        EXPECT_EQ(prompts.titles().last(), done_title);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
    }
}

TEST_F(LinkedUpdateDialogTest, AFailedWriteInTheBackgroundGivesTheDialogBack) {
    auto dialog = open();
    tick_only(*dialog, {DIALOG_PLACE});
    const QString summary = dialog->summary_label->text();
    write_chapter(DIALOG_TEXT + QStringLiteral("林青回到南山。"));
    prompts.answers << true;
    click_and_wait(*dialog, dialog->apply_button);
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("正文連動更新失敗"));
    // The failed write puts back the summary shown before the apply.
    EXPECT_EQ(dialog->summary_label->text(), summary);
    for (QPushButton* button : {dialog->apply_button, dialog->reanalyze_button, dialog->select_all_button,
                                dialog->clear_button, dialog->close_button})
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    // Undo stays off because nothing has been applied yet.
    EXPECT_FALSE(dialog->undo_button->isEnabled());  // nothing applied yet
    EXPECT_TRUE(dialog->table->isEnabled());
    dialog->close_button->click();
    // With the dialog usable again, Close rejects it.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(LinkedUpdateDialogTest, ADialogDestroyedBeforeTheWriteLeavesTheBookUntouched) {
    {
        auto dialog = open();
        tick_only(*dialog, {DIALOG_PLACE});
        const std::shared_ptr<Gate> gate = hold(*dialog);
        prompts.answers << true;
        dialog->apply_button->click();
        ASSERT_TRUE(gate->reached.tryAcquire(1, 10000));
        // Destroyed while the worker waits at the gate, before any write.
        dialog.reset();
        gate->released.release();
    }
    // Waits for the released worker to end before checking the book.
    ASSERT_TRUE(testenv::wait_until([] { return BackgroundJob::active_threads() == 0; }));
    EXPECT_EQ(place(), QString());
    // No history file and no backup: the worker stopped before its first write, backup included.
    EXPECT_FALSE(QFileInfo::exists(paths.linked_update_history()));
    EXPECT_TRUE(QDir(paths.book_backups_dir()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(applied_chapters.isEmpty());
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("確認更新正典資料")});
}

TEST_F(LinkedUpdateDialogTest, ClosingWhileTheAnalysisRunsLeavesItToEndUnseen) {
    {
        ChapterLinkedUpdateDialog dialog(root, CHAPTER_ID);
        ASSERT_TRUE(dialog.is_analysing());
        // Closing during analysis rejects at once; the analysis ends unseen and shows no box.
        dialog.close_button->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_TRUE(testenv::wait_until([] { return BackgroundJob::active_threads() == 0; }));
    EXPECT_TRUE(prompts.shown.isEmpty());
}

}  // namespace
