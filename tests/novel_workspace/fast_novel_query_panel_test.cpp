/*
 * Drives the fast query page with a scripted prompter that records every message box instead of
 * showing it. The tests check that a blank question is refused, how the example picker fills the
 * line, how the status line reports a cache hit or a rebuild, and that a failed query leaves the
 * earlier answer and status in place.
 */
#include "app/books/book_paths.h"
#include "app/novel_ai/workspace/fast_novel_query_panel.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_workspace/workspace_book.h"
#include "tests/support/scripted_prompter.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace fast_novel_query_panel_test {

using namespace workspace_book;

TEST(FastNovelQueryPanelTest, AnswersFromTheCacheAndSaysWhetherItWasRebuilt) {
    WorkspaceBook book;
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    FastNovelQueryPanel page(book.root);
    EXPECT_EQ(page.status_label()->text(), "快速引擎已準備完成");
    EXPECT_FALSE(page.is_busy());

    // A blank question is refused with a box and asks nothing.
    page.question_edit()->setText(QStringLiteral("  "));
    // The box text here matches the engine's ValueError message for a blank question.
    page.query();
    ASSERT_EQ(prompts.titles(), QStringList({"尚未輸入"}));
    EXPECT_EQ(prompts.shown[0].text, "請輸入要查詢的小說資料。");
    EXPECT_TRUE(page.answer_edit()->toPlainText().isEmpty());

    // The first entry of the examples does nothing; an example fills the line without asking.
    emit page.example_combo()->activated(0);
    // Index 0 of the picker leaves the line unchanged; index 1 maps to EXAMPLES[0], so the picker
    // holds one extra entry before the examples.
    EXPECT_EQ(page.question_edit()->text(), "  ");
    emit page.example_combo()->activated(1);
    EXPECT_EQ(page.question_edit()->text(), FastNovelQueryPanel::EXAMPLES[0]);
    EXPECT_TRUE(page.answer_edit()->toPlainText().isEmpty());

    // The first question builds the cache; the second reads it; the rebuild button says it
    // rebuilt even though the cache was fresh.
    page.query();
    EXPECT_TRUE(page.answer_edit()->toPlainText().contains(QStringLiteral("劍術")));
    EXPECT_TRUE(page.status_label()->text().contains(QStringLiteral("｜資料已重新整理｜")));
    page.query();
    EXPECT_TRUE(page.status_label()->text().contains(QStringLiteral("｜使用快取｜")));
    // The status line ends with the elapsed milliseconds and a note that no AI was called.
    EXPECT_TRUE(page.status_label()->text().endsWith(QStringLiteral(" ms｜未呼叫 AI")));
    // query(true) forces a rebuild, so the status reports a refresh even though the cache was
    // current.
    page.query(true);
    EXPECT_TRUE(page.status_label()->text().contains(QStringLiteral("｜資料已重新整理｜")));
    // Only the blank-question box was shown across all these queries.
    EXPECT_EQ(prompts.shown.size(), 1);
}

TEST(FastNovelQueryPanelTest, AFailedQuestionKeepsThePreviousAnswer) {
    WorkspaceBook book;
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    FastNovelQueryPanel page(book.root);
    page.question_edit()->setText(QStringLiteral("列出地點資料"));
    page.query();
    const QString answer = page.answer_edit()->toPlainText();
    ASSERT_TRUE(answer.contains(QStringLiteral("王都")));
    const QString status = page.status_label()->text();

    QFile damaged(BookPaths(book.root).data_file(QStringLiteral("characters.json")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{ not json");
    damaged.close();
    // The forced rebuild reads the damaged characters file and fails; the error is shown in a box
    // titled with the query failure.
    page.query(true);
    ASSERT_EQ(prompts.titles(), QStringList({"快速查詢失敗"}));
    EXPECT_FALSE(prompts.shown[0].text.isEmpty());
    // On failure the page leaves both the answer box and the status line exactly as the last
    // successful query left them.
    EXPECT_EQ(page.answer_edit()->toPlainText(), answer);
    EXPECT_EQ(page.status_label()->text(), status);
}

}  // namespace fast_novel_query_panel_test
