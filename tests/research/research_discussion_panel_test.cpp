/*
 * Drives a ResearchDiscussionPanel from a news search through approval to the discussion that
 * follows. The fixture builds the panel over a one-chapter book, a repository file in a temporary
 * folder, the local HTTP server's news route and a scripted provider. Held answers pause that
 * provider until release, so tests can observe busy states between steps. An approval writes the
 * selected row to the library, the library tab shows what was written, and then the discussion tab
 * receives the approved text. The tests check the tab order, which request the discussion sends,
 * and that the library page waits for the write before the hand-over.
 */
#include "app/common/path_lock.h"
#include "app/novel_ai/discussion/plot_discussion_panel.h"
#include "app/research/https_link_guard.h"
#include "app/research/novel_research_service.h"
#include "app/research/research_discussion_panel.h"
#include "app/research/research_library_panel.h"
#include "app/research/research_panel.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_context/context_book.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/scripted_provider.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace research_discussion_panel_test {

using namespace context_book;

namespace {

// The service below gets this path as its news address, so every trend search in these tests is
// answered by the reply routed here.
const QString NEWS_PATH = QStringLiteral("/api/v2/doc/doc");
// Every approved research text starts with this header; tests match the discussion's research
// context against it.
const QString HEAD = QStringLiteral("【使用者核准的網路研究資料】");

class ResearchDiscussionPanelTest : public ::testing::Test {
protected:
    ContextBook book;
    FakeHttpServer server;
    TempFolder home;
    // The library file lives under the temporary folder, so each test starts with no stored
    // entries.
    std::shared_ptr<ResearchReferenceRepository> repository =
        std::make_shared<ResearchReferenceRepository>(home.file(QStringLiteral("references/research_references.json")));
    // Shared with the panel: answers queued with add are used one per call, and a held answer
    // waits until release is called.
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    ScriptedPrompter prompts;
    // Installs the scripted prompter for the fixture's lifetime, so dialogs are recorded in
    // prompts.shown and never block a test.
    ScopedPrompter scoped{prompts};
    std::unique_ptr<ResearchDiscussionPanel> page;

    ResearchDiscussionPanelTest() {
        book.novel({chapter("c1", "第一章", "林凡出發。")});
        // Two articles give the results table two rows; search_and_approve approves row 0, the one
        // titled 奇幻新作.
        server.route("GET", NEWS_PATH, FakeReply::json(R"({"articles": [
            {"url": "https://n.example/1", "title": "奇幻新作", "domain": "n.example"},
            {"url": "https://n.example/2", "title": "愛情新作", "domain": "n.example"}]})"));
        page = std::make_unique<ResearchDiscussionPanel>(
            book.root, repository, provider, nullptr,
            std::make_shared<const NovelResearchService>(server.url(QStringLiteral("/w/api.php")), server.url(NEWS_PATH),
                                                         true));
    }

    // Releasing first lets a held answer finish; waiting for the page to go idle keeps it alive
    // until its pending work ends.
    ~ResearchDiscussionPanelTest() override {
        provider->release();
        testenv::wait_until([&] { return !page->is_busy(); });
    }

    // Searches the news and approves the first result.
    void search_and_approve() {
        ResearchPanel* research = page->research_panel();
        research->use_trend_preset(QStringLiteral("fantasy fiction trends"));
        // The trend preset starts the search at once, so the page reports busy before any reply
        // has arrived.
        ASSERT_TRUE(page->is_busy());
        ASSERT_TRUE(testenv::wait_until([&] { return !research->is_busy(); }));
        ASSERT_EQ(research->table()->rowCount(), 2);
        research->table()->selectRow(0);
        research->approve_button()->click();
        // Returns once the approval's write ends; the hand-over to the discussion has already run,
        // so callers can check the discussion directly.
        ASSERT_TRUE(testenv::wait_until([&] { return !research->is_approving(); }));
    }
};

}  // namespace

TEST_F(ResearchDiscussionPanelTest, AnApprovalReloadsTheLibraryAndStartsADiscussionOfTheNewMaterial) {
    EXPECT_EQ(page->pages()->count(), 3);
    EXPECT_EQ(page->pages()->tabText(0), QStringLiteral("1. AI 搜集資料"));
    EXPECT_EQ(page->pages()->tabText(1), QStringLiteral("2. AI 整理與討論"));
    EXPECT_EQ(page->pages()->tabText(2), QStringLiteral("3. 已核准參考庫"));
    EXPECT_EQ(page->library_panel()->entries().size(), 0);
    // A held answer keeps the discussion busy, so the test can check the hand-over state before
    // the reply lands.
    provider->add(ScriptedProvider::held_answer(QStringLiteral("整理好了。")));

    search_and_approve();
    EXPECT_EQ(page->library_panel()->entries().size(), 1);
    // The approval switches to the discussion tab by itself.
    EXPECT_EQ(page->pages()->currentWidget(), page->discussion_panel());
    PlotDiscussionPanel* discussion = page->discussion_panel();
    ASSERT_EQ(discussion->research_contexts().size(), 1);
    EXPECT_TRUE(discussion->research_contexts()[0].startsWith(HEAD));
    EXPECT_TRUE(discussion->is_busy());
    EXPECT_TRUE(page->is_busy());
    // The input box stays empty because the panel sends the default request itself.
    EXPECT_TRUE(discussion->input_edit()->toPlainText().isEmpty());
    ASSERT_TRUE(testenv::wait_until([&] { return provider->waiting(); }));
    provider->release();
    ASSERT_TRUE(testenv::wait_until([&] { return !page->is_busy(); }));
    // One call only, carrying the default request and the approved row's title block.
    ASSERT_EQ(provider->calls().size(), 1);
    EXPECT_TRUE(provider->calls()[0].prompt.contains(ResearchDiscussionPanel::DEFAULT_ANALYSIS_REQUEST));
    EXPECT_TRUE(provider->calls()[0].prompt.contains(QStringLiteral("標題：奇幻新作")));
    ASSERT_FALSE(discussion->messages().isEmpty());
    EXPECT_EQ(discussion->messages().last().content, QStringLiteral("整理好了。"));
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(ResearchDiscussionPanelTest, TheAuthorsWaitingMessageIsSentInPlaceOfTheDefaultRequest) {
    provider->add(ScriptedProvider::answer(QStringLiteral("好。")));
    // Text already in the input box when the approval arrives is sent instead of the default
    // request.
    page->discussion_panel()->input_edit()->setPlainText(QStringLiteral("這些資料適合第二章嗎？"));
    search_and_approve();
    ASSERT_TRUE(testenv::wait_until([&] { return !page->is_busy(); }));
    ASSERT_EQ(provider->calls().size(), 1);
    EXPECT_TRUE(provider->calls()[0].prompt.contains(QStringLiteral("這些資料適合第二章嗎？")));
    EXPECT_FALSE(provider->calls()[0].prompt.contains(ResearchDiscussionPanel::DEFAULT_ANALYSIS_REQUEST));
}

// The discussion is still answering when the approval lands, so the new text is only attached as
// context.
TEST_F(ResearchDiscussionPanelTest, AnApprovalWhileTheDiscussionAnswersOnlyAddsTheTextAndLeavesTheRequestWaiting) {
    provider->add(ScriptedProvider::held_answer(QStringLiteral("第一個回答")));
    PlotDiscussionPanel* discussion = page->discussion_panel();
    discussion->input_edit()->setPlainText(QStringLiteral("先談談主角。"));
    discussion->send_message();
    ASSERT_TRUE(discussion->is_busy());
    // Leaves the discussion tab so that the switch back on approval can be seen.
    page->pages()->setCurrentIndex(0);

    search_and_approve();
    EXPECT_EQ(page->pages()->currentWidget(), discussion);
    EXPECT_EQ(discussion->research_contexts().size(), 1);
    // The default request is parked in the input box and not sent while the first turn is still
    // running.
    EXPECT_EQ(discussion->input_edit()->toPlainText(), ResearchDiscussionPanel::DEFAULT_ANALYSIS_REQUEST);
    ASSERT_TRUE(testenv::wait_until([&] { return provider->waiting(); }));
    provider->release();
    ASSERT_TRUE(testenv::wait_until([&] { return !page->is_busy(); }));
    // Only the message sent before the approval reached the provider; the parked request stays in
    // the box after the answer.
    EXPECT_EQ(provider->calls().size(), 1);
    EXPECT_EQ(discussion->input_edit()->toPlainText(), ResearchDiscussionPanel::DEFAULT_ANALYSIS_REQUEST);
}

// While the approval writes, the library page neither switches nor deletes; it then shows the
// library as written, and only after that does the discussion take the hand-over.
TEST_F(ResearchDiscussionPanelTest, TheLibraryPageWaitsForTheApprovalsWriteAndShowsItBeforeTheHandOver) {
    ResearchReferenceFields fields;
    fields.title = QStringLiteral("舊來源");
    fields.url = QStringLiteral("https://old.example/1");
    // One earlier entry is stored and selected in the library, so toggle and delete would have a
    // target.
    repository->save_all({ResearchReference(fields)});
    ResearchLibraryPanel* library = page->library_panel();
    library->reload();
    library->table()->selectRow(0);
    provider->add(ScriptedProvider::answer(QStringLiteral("好。")));
    qsizetype entries_at_hand_over = -1;
    // Records what the library page lists when research_approved fires, to show that the reload
    // happens before the hand-over.
    QObject::connect(page->research_panel(), &ResearchPanel::research_approved,
                     [&] { entries_at_hand_over = library->entries().size(); });
    {
        // Holding the library file's lock stops the approval's background write until this scope
        // ends.
        const PathLockGuard held(repository->storage_path());
        ResearchPanel* research = page->research_panel();
        research->use_trend_preset(QStringLiteral("fantasy fiction trends"));
        ASSERT_TRUE(testenv::wait_until([&] { return !research->is_busy(); }));
        research->table()->selectRow(0);
        research->approve_button()->click();
        ASSERT_TRUE(research->is_approving());
        EXPECT_TRUE(page->is_busy());
        EXPECT_FALSE(library->toggle_button()->isEnabled());
        EXPECT_FALSE(library->delete_button()->isEnabled());
        EXPECT_EQ(library->status_label()->text(), QStringLiteral("正在存入新核准的來源；完成前不能切換 AI 使用或刪除。"));
        // During the write, a direct toggle or reload changes nothing, and the status keeps the
        // waiting text.
        library->toggle_selected();
        library->reload();
        EXPECT_EQ(library->status_label()->text(), QStringLiteral("正在存入新核准的來源；完成前不能切換 AI 使用或刪除。"));
    }
    ASSERT_TRUE(testenv::wait_until([&] { return !page->is_busy(); }));
    // At the hand-over, the library already listed both the old and the newly approved entry.
    EXPECT_EQ(entries_at_hand_over, 2);
    ASSERT_EQ(library->entries().size(), 2);
    // The old entry stays enabled, so the toggle attempted during the write had no effect.
    EXPECT_TRUE(library->entries()[0].enabled);
    EXPECT_EQ(library->entries()[1].title, QStringLiteral("奇幻新作"));
    EXPECT_TRUE(library->toggle_button()->isEnabled());
    EXPECT_TRUE(library->delete_button()->isEnabled());
    EXPECT_EQ(library->status_label()->text(), QStringLiteral("已核准 2 筆｜目前提供給 AI：2 筆"));
    EXPECT_EQ(provider->calls().size(), 1);
    EXPECT_TRUE(prompts.shown.isEmpty());
}

}  // namespace research_discussion_panel_test
