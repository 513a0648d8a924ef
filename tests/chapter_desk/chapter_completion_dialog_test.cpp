/*
 * Drives the chapter completion dialog against a small stored book and checks what it shows and
 * enables while a check runs, after the check succeeds and after it fails. Each test builds a
 * dialog on a chapter id, waits for its check_ended signal, then reads its label, table, handoff
 * view and buttons directly. The fixture sends every message box to a scripted prompter, so a test
 * can assert which boxes appeared. Snapshots from testenv::files_under show that the dialog leaves
 * the book's files as they were.
 */
#include "app/chapters/desk/chapter_completion_dialog.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "tests/chapter_desk/desk_store_messages.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"
#include "tests/support/utf8.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include <gtest/gtest.h>

// Each test file keeps its helpers in a namespace of its own: the area is also built as one unit.
namespace chapter_completion_dialog_test {

namespace {

class ChapterCompletionDialogTest : public ::testing::Test {
public:
    TempFolder book;
    // Built after book, whose path it needs, because members are initialised in declaration order.
    BookPaths paths{book.path()};
    ScriptedPrompter prompts;
    // Routes the boxes the dialog raises to prompts for the fixture's lifetime, so prompts.shown
    // records them.
    ScopedPrompter scope{prompts};

    void SetUp() override {
        // c1 has a short content and the summary 入港. c2 has no summary and is the last chapter, so
        // c1's next chapter is c2 and c2 has none.
        NovelDocument document(utf8("霧港紀事"));
        document.chapters = {Chapter(utf8("第一回"), utf8("林風走進港口。「誰？」"), utf8("入港"), {}, QStringLiteral("c1")),
                             Chapter(utf8("第二回"), utf8("夜市"), {}, {}, QStringLiteral("c2"))};
        NovelRepository(paths.novel()).save(document);
        CharacterRepository(paths.characters()).save_all({Character({.name = utf8("林風")})});
    }

    // Waits for the check under way to end.
    static void wait_for_check(ChapterCompletionDialog& dialog) {
        QSignalSpy ended(&dialog, &ChapterCompletionDialog::check_ended);
        // Runs the event loop until check_ended is sent, for 20 seconds at most.
        ASSERT_TRUE(ended.wait(20000));
    }
};

// The cell texts of one row, left to right; every cell of the row must hold an item.
QStringList row_texts(const QTableWidget& table, int row) {
    QStringList cells;
    for (int column = 0; column < table.columnCount(); ++column) cells << table.item(row, column)->text();
    return cells;
}

}  // namespace

TEST_F(ChapterCompletionDialogTest, WaitsThenShowsTheCheckCopiesAndOpensTheNextChapter) {
    // Compared at the end to show that checking, copying and opening the next chapter write
    // nothing.
    const testenv::Files before = testenv::files_under(book.path());
    ChapterCompletionDialog dialog(book.path(), QStringLiteral("c1"));
    // Until the first result: a waiting line and every button but "關閉" off.
    EXPECT_EQ(dialog.summary_label->text(), ChapterCompletionDialog::WAITING_TEXT);
    for (QPushButton* button : {dialog.recheck_button, dialog.copy_report_button, dialog.copy_handoff_button, dialog.open_next_button})
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    EXPECT_TRUE(dialog.close_button->isEnabled());
    wait_for_check(dialog);

    ASSERT_TRUE(dialog.completion_result().has_value());
    const ChapterCompletionResult& result = *dialog.completion_result();
    EXPECT_EQ(dialog.windowTitle(), utf8("本章完成檢查 - 第一回"));
    EXPECT_EQ(dialog.summary_label->text(), utf8("《第一回》｜") + result.summary() + utf8("｜可進入下一章"));
    EXPECT_EQ(dialog.check_table->rowCount(), result.checks.size());
    // c1's content 林風走進港口。「誰？」 counts as 11 characters, punctuation included, so its length check
    // is a warning.
    EXPECT_EQ(row_texts(*dialog.check_table, 0),
              utf8_list({"需確認", "正文長度", "目前約 11 字，內容可能仍是草稿或短場景", "確認這是作者預期的章節長度"}));
    // The summary row passes with the stored summary as its result and an empty action column.
    EXPECT_EQ(row_texts(*dialog.check_table, 1), utf8_list({"通過", "章節摘要", "入港", ""}));
    EXPECT_EQ(dialog.handoff_view->toPlainText(), result.handoff_text);
    for (QPushButton* button : {dialog.recheck_button, dialog.copy_report_button, dialog.copy_handoff_button, dialog.open_next_button})
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();

    dialog.copy_report_button->click();
    EXPECT_EQ(QApplication::clipboard()->text(), result.report_text());
    EXPECT_EQ(dialog.summary_label->text(), utf8("完成檢查報告已複製"));
    dialog.copy_handoff_button->click();
    EXPECT_EQ(QApplication::clipboard()->text(), result.handoff_text);
    EXPECT_EQ(dialog.summary_label->text(), utf8("下一章交接摘要已複製"));

    QSignalSpy next(&dialog, &ChapterCompletionDialog::open_next_requested);
    dialog.open_next_button->click();
    ASSERT_EQ(next.count(), 1);
    EXPECT_EQ(next[0][0].toString(), QStringLiteral("c2"));
    // Opening the next chapter also closes the dialog as accepted.
    EXPECT_EQ(dialog.QDialog::result(), QDialog::Accepted);
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_EQ(testenv::files_under(book.path()), before);
}

TEST_F(ChapterCompletionDialogTest, LastChapterHasNoNextAndAnUnreadableCategoryFileDoesNotMatter) {
    // A custom category file that cannot be parsed; the check still succeeds and raises no box.
    testenv::write_file(paths.custom_categories(), "{");
    ChapterCompletionDialog dialog(book.path(), QStringLiteral("c2"));
    wait_for_check(dialog);
    ASSERT_TRUE(dialog.completion_result().has_value());
    EXPECT_FALSE(dialog.open_next_button->isEnabled());
    EXPECT_TRUE(dialog.handoff_view->toPlainText().endsWith(utf8("目前沒有下一章；可先新增章節並建立大綱目標。")));
    QSignalSpy next(&dialog, &ChapterCompletionDialog::open_next_requested);
    // Called directly rather than through the disabled button, open_next still sends nothing when
    // there is no next chapter.
    dialog.open_next();
    EXPECT_EQ(next.count(), 0);
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(ChapterCompletionDialogTest, FailedChecksShowTheirBoxAndKeepWhatWasShown) {
    // A check that fails from the start: its box with the message, no result, only "重新檢查".
    const auto expect_failed_check = [&](const QString& message, bool followed_by_cause) {
        // Cleared first so that each call counts only the boxes its own dialog raised.
        prompts.shown.clear();
        ChapterCompletionDialog dialog(book.path(), QStringLiteral("c1"));
        wait_for_check(dialog);
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("critical"));
        EXPECT_EQ(prompts.shown[0].title, utf8("本章檢查失敗"));
        testenv::expect_store_message(prompts.shown[0].text, message, followed_by_cause);
        EXPECT_FALSE(dialog.completion_result().has_value());
        EXPECT_TRUE(dialog.recheck_button->isEnabled());
        for (QPushButton* button : {dialog.copy_report_button, dialog.copy_handoff_button, dialog.open_next_button})
            EXPECT_FALSE(button->isEnabled());
    };
    // Runs the lambda once for each message that completion_store_messages gives for this book.
    testenv::with_each_store_unreadable(book.path(), completion_store_messages(paths),
                                        [&](const QString& message) { expect_failed_check(message, true); });

    {
        SCOPED_TRACE("the chapter deleted");
        // The raw bytes are kept so the novel can be restored exactly, since the recheck part
        // below needs c1 again.
        const QByteArray novel_bytes = testenv::read_file(paths.novel());
        NovelDocument document = NovelRepository(paths.novel()).load();
        document.chapters.removeFirst();
        NovelRepository(paths.novel()).save(document);
        // Taken after the edit, so the comparison shows that only the failed check ran and wrote
        // nothing.
        const testenv::Files without_chapter = testenv::files_under(book.path());
        expect_failed_check(utf8("找不到要檢查的章節"), false);
        EXPECT_EQ(testenv::files_under(book.path()), without_chapter);
        testenv::write_file(paths.novel(), novel_bytes);
    }

    // A check that fails after a good one keeps the good one on screen.
    ChapterCompletionDialog dialog(book.path(), QStringLiteral("c1"));
    wait_for_check(dialog);
    const QString shown = dialog.summary_label->text();
    prompts.shown.clear();
    // Corrupts the map store after a good result, so the recheck fails while that result is on
    // screen.
    testenv::write_file(paths.map(), "[{");
    dialog.recheck_button->click();
    EXPECT_EQ(dialog.summary_label->text(), ChapterCompletionDialog::WAITING_TEXT);
    EXPECT_FALSE(dialog.copy_report_button->isEnabled());
    wait_for_check(dialog);
    EXPECT_EQ(prompts.titles(), QStringList{utf8("本章檢查失敗")});
    // After the failure the earlier summary and the enabled buttons come back.
    EXPECT_EQ(dialog.summary_label->text(), shown);
    EXPECT_TRUE(dialog.copy_report_button->isEnabled());
    EXPECT_TRUE(dialog.open_next_button->isEnabled());
}

}  // namespace chapter_completion_dialog_test
