// The AI creation centre in the window: its tab and card, the call-log tab it provides, the chapter
// editor's direct write, the written draft's reaction and the busy test.
#include "app/ai_quality/ai_quality_panel.h"
#include "app/book_ui.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/chapters/novel_repository.h"
#include "app/common/path_lock.h"
#include "app/common/store_snapshot.h"
#include "app/main_window.h"
#include "app/novel_ai/creative/novel_ai_panel.h"
#include "app/novel_ai/workflow/creative_workflow_panel.h"
#include "app/novel_ai/workspace/ai_workspace_panel.h"
#include "app/novel_ai/workspace/unified_ai_creation_panel.h"
#include "app/auto_writer/auto_write_panel.h"
#include "app/novel_ai/discussion/plot_discussion_panel.h"
#include "app/novel_ai/workspace/fast_novel_query_panel.h"
#include "app/research/research_discussion_panel.h"
#include "app/research/research_library_panel.h"
#include "app/research/research_panel.h"
#include "app/research/research_reference_repository.h"
#include "app/runtime_paths.h"
#include "tests/common/qstring_printer.h"
#include "tests/shell/window_ai_jobs.h"
#include "tests/shell/window_settling.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

class AIWorkspaceWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::clear_settings();
        book = BookManager::create_book(folder.path(), QStringLiteral("第一本書"));
        const Chapter one(QStringLiteral("第一章"), QStringLiteral("林瑤走進雲城。"));
        const Chapter two(QStringLiteral("第二章"), QStringLiteral("蘇白在夜雨裡等她。"));
        ids = {one.chapter_id, two.chapter_id};
        NovelRepository(BookPaths(book).novel()).save(NovelDocument(QStringLiteral("第一本書"), {one, two}));
        server.route("POST", "/api/generate", [this](const RecordedRequest&) {
            for (int i = 0; i < 1000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return FakeReply::json(R"({"response": "雨停了。", "done": true})");
        });
    }
    TempFolder folder;
    QString book;
    QStringList ids;
    FakeHttpServer server;
    std::atomic<bool> released{false};
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
};

TEST_F(AIWorkspaceWindowTest, TheCreationCentreLeadsTheAIGroupAndProvidesTheCallLogTab) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    ASSERT_NE(ui.ai_workspace, nullptr);
    EXPECT_EQ(ui.ai_writing_tabs->indexOf(ui.ai_workspace), 0);
    EXPECT_EQ(ui.ai_writing_tabs->tabText(0), QStringLiteral("AI 創作中心"));
    // "養成效果測試" is the workspace's call-log page, and the window builds no other.
    ASSERT_NE(ui.ai_workspace->quality_panel, nullptr);
    EXPECT_EQ(ui.quality_panel, ui.ai_workspace->quality_panel);
    const int place = ui.ai_training_tabs->indexOf(ui.quality_panel);
    EXPECT_EQ(ui.ai_training_tabs->tabText(place), QStringLiteral("養成效果測試"));
    EXPECT_EQ(ui.ai_workspace->findChildren<AIQualityPanel*>().size(), 0);
    // The pages' own refresh buttons are hidden: the window refreshes them.
    EXPECT_TRUE(ui.ai_workspace->creative_panel->refresh_button()->isHidden());
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(AIWorkspaceWindowTest, TheEditorsDirectWriteEndsInTheWrittenChapter) {
    MainWindow window(book);
    use_fake_local_model(window, server);
    const BookUi& ui = window.book_ui();
    UnifiedAICreationPanel* page = ui.ai_workspace->unified_panel;

    emit ui.chapter_panel->direct_ai_write_requested(QStringLiteral("continue"), ids[0], QString(), QString());
    EXPECT_EQ(ui.shown_page(), static_cast<QWidget*>(ui.ai_workspace));
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("AI 正在讀取大綱、人物、設定、地圖、伏筆與目前狀態並產生草稿"));
    // The busy test asks the creation centre: the full refresh is refused while its job runs.
    EXPECT_FALSE(window.refresh_all_linked_data());
    EXPECT_EQ(prompts.titles(), QStringList({QStringLiteral("目前無法連動更新")}));

    // A second request while busy: the page's box, and no status of the window's.
    window.statusBar()->clearMessage();
    emit ui.chapter_panel->direct_ai_write_requested(QStringLiteral("rewrite"), ids[1], QString(), QString());
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("AI 正在工作"));
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());

    released = true;
    ASSERT_TRUE(testenv::wait_until([&] { return !page->job_running(); }));
    ASSERT_TRUE(page->pending_proposal());
    EXPECT_TRUE(window._has_busy_task());  // the draft waits for the author

    ui.chapter_panel->select_chapter(ids[1]);
    prompts.answers = {true};
    page->accept_button()->click();
    EXPECT_FALSE(window._has_busy_task());
    EXPECT_EQ(NovelRepository(BookPaths(book).novel()).load().chapters[0].content, QStringLiteral("林瑤走進雲城。\n\n雨停了。"));
    // novel_changed: the editor reloads and shows the chapter just written.
    EXPECT_EQ(ui.chapter_panel->current_chapter_id(), ids[0]);
    EXPECT_EQ(ui.chapter_panel->document.chapters[0].content, QStringLiteral("林瑤走進雲城。\n\n雨停了。"));
    EXPECT_TRUE(window_settled(window));
}

// A draft on show is no work to wait for: closing and switching books ask the author to answer it,
// while a job anywhere keeps the words for work in progress.
TEST_F(AIWorkspaceWindowTest, ADraftOnShowHoldsCloseAndSwitchWithItsOwnWords) {
    released = true;
    MainWindow window(book);
    use_fake_local_model(window, server);
    BookUi& ui = const_cast<BookUi&>(window.book_ui());
    UnifiedAICreationPanel* page = ui.ai_workspace->unified_panel;
    ASSERT_TRUE(page->start_direct_write(QStringLiteral("continue"), ids[0]));
    ASSERT_TRUE(testenv::wait_until([&] { return !page->job_running(); }));
    ASSERT_TRUE(page->pending_proposal());

    window.open_book();
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.refresh_all_linked_data());
    EXPECT_EQ(prompts.titles(), QStringList({QStringLiteral("目前無法切換新書"), QStringLiteral("草稿等待確認"),
                                             QStringLiteral("目前無法連動更新")}));
    EXPECT_EQ(prompts.shown.value(0).text,
              QStringLiteral("「AI 創作中心」有一份草稿等待你確認，請先按「確認寫入正文」或「不要這份草稿」，再切換新書。"));
    EXPECT_EQ(prompts.shown.value(1).text,
              QStringLiteral("「AI 創作中心」有一份草稿等待你確認，請先按「確認寫入正文」或「不要這份草稿」，再關閉程式。"));
    EXPECT_EQ(prompts.shown.value(2).text,
              QStringLiteral("「AI 創作中心」有一份草稿等待你確認，請先按「確認寫入正文」或「不要這份草稿」，再同步全部資料。"));
    EXPECT_EQ(window.project_root(), book);

    // A job of another page besides the draft.
    QWidget* other = ui.busy_test_order().value(1);
    ASSERT_TRUE(other && other != ui.ai_workspace);
    ui.held_busy = [other](const QWidget* held) { return held == other; };
    prompts.shown.clear();
    window.open_book();
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.refresh_all_linked_data());
    EXPECT_EQ(prompts.titles(), QStringList({QStringLiteral("目前無法切換新書"), QStringLiteral("工作正在進行"),
                                             QStringLiteral("目前無法連動更新")}));
    EXPECT_EQ(prompts.shown.value(0).text, QStringLiteral("請先等待或停止 AI 與網路研究工作。"));
    EXPECT_EQ(prompts.shown.value(1).text, QStringLiteral("請等待小說 AI 或網路研究完成後再關閉程式。"));
    EXPECT_EQ(prompts.shown.value(2).text, QStringLiteral("請先等待或停止正在進行的 AI 與網路研究工作。"));
    ui.held_busy = nullptr;

    // A new draft job while the old draft is on show.
    released = false;
    ASSERT_TRUE(page->start_direct_write(QStringLiteral("rewrite"), ids[1]));
    prompts.shown.clear();
    EXPECT_FALSE(window.close());
    EXPECT_EQ(prompts.titles(), QStringList({QStringLiteral("工作正在進行")}));
    released = true;
    ASSERT_TRUE(testenv::wait_until([&] { return !page->job_running(); }));

    page->reject_button()->click();
    prompts.shown.clear();
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// The staged workflow page is in no tab; the chapter its apply wrote reaches the window as the
// workspace's change, and the editor reloads and shows it; its research request opens the research
// page.
TEST_F(AIWorkspaceWindowTest, TheWorkflowPageReachesTheWindowThroughTheWorkspace) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    CreativeWorkflowPanel* workflow = ui.ai_workspace->workflow_panel;
    ASSERT_NE(workflow, nullptr);
    EXPECT_FALSE(ui.navigate_to(workflow));
    EXPECT_TRUE(workflow->refresh_button()->isHidden());
    EXPECT_EQ(workflow->chapter_combo()->count(), 2);

    NovelDocument document = NovelRepository(BookPaths(book).novel()).load();
    document.chapters[1].content = QStringLiteral("蘇白在夜雨裡等她。\n\n雨停了。");
    NovelRepository(BookPaths(book).novel()).save(document);
    emit workflow->novel_changed(ids[1]);
    EXPECT_EQ(ui.chapter_panel->current_chapter_id(), ids[1]);
    EXPECT_EQ(ui.chapter_panel->document.chapters[1].content, QStringLiteral("蘇白在夜雨裡等她。\n\n雨停了。"));
    // The book the editor read is the shared read of novel.json that the AI chapter lists and the
    // background steps take: its text is held once.
    const std::shared_ptr<const NovelDocument> shared = ui.novel_snapshot->current();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->chapters[1].content.constData(), ui.chapter_panel->document.chapters[1].content.constData());

    workflow->requirement_edit()->setPlainText(QStringLiteral(" 夜雨的城門 "));
    workflow->open_research();
    ASSERT_NE(ui.ai_workspace->research_panel, nullptr);
    EXPECT_EQ(ui.ai_workspace->research_panel->query_edit()->text(), QStringLiteral("夜雨的城門"));
    EXPECT_EQ(ui.shown_page(), static_cast<QWidget*>(ui.ai_workspace->research_discussion_panel));
    EXPECT_TRUE(window_settled(window));
}

}  // namespace

// The research page: the last tab of the global tools, reached by a research request, and its
// library re-read by the full refresh.
TEST_F(AIWorkspaceWindowTest, TheResearchPageTakesRequestsAndItsLibraryFollowsTheFullRefresh) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    AIWorkspacePanel* workspace = ui.ai_workspace;
    ASSERT_NE(workspace->research_discussion_panel, nullptr);
    const int place = ui.global_tabs->indexOf(workspace->research_discussion_panel);
    EXPECT_EQ(place, ui.global_tabs->count() - 1);
    EXPECT_EQ(ui.global_tabs->tabText(place), QStringLiteral("研究／討論／核准參考庫"));
    // The pages of the workspace that are never shown stay out of every tab.
    EXPECT_FALSE(ui.navigate_to(workspace->auto_write_panel));
    EXPECT_FALSE(ui.navigate_to(workspace->fast_query_panel));
    EXPECT_TRUE(workspace->discussion_panel->refresh_button()->isHidden());
    EXPECT_TRUE(workspace->auto_write_panel->refresh_button()->isHidden());

    workspace->request_research(QStringLiteral("  唐代驛站  "));
    EXPECT_EQ(workspace->research_panel->query_edit()->text(), QStringLiteral("唐代驛站"));
    EXPECT_EQ(ui.shown_page(), static_cast<QWidget*>(workspace->research_discussion_panel));
    // A blank request leaves the query as it was and still shows the page.
    ui.navigate_to(ui.chapter_panel);
    workspace->request_research(QStringLiteral("  "));
    EXPECT_EQ(workspace->research_panel->query_edit()->text(), QStringLiteral("唐代驛站"));
    EXPECT_EQ(ui.shown_page(), static_cast<QWidget*>(workspace->research_discussion_panel));

    // Another writer adds a reference; the full refresh shows it.
    EXPECT_TRUE(workspace->library_panel->entries().isEmpty());
    ResearchReferenceFields fields;
    fields.title = QStringLiteral("驛站制度");
    fields.url = QStringLiteral("https://zh.wikipedia.org/wiki/驛站");
    fields.source = QStringLiteral("維基百科");
    ResearchReferenceRepository(shared_research_library_path()).save_all({ResearchReference(fields)});
    ASSERT_TRUE(window.refresh_all_linked_data());
    ASSERT_EQ(workspace->library_panel->entries().size(), 1);
    EXPECT_EQ(workspace->library_panel->entries()[0].title, QStringLiteral("驛站制度"));
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// An approval into the shared library holds the book like any job until it has written: the full
// refresh, a book switch and closing are refused meanwhile; then the library page shows it.
TEST_F(AIWorkspaceWindowTest, AResearchApprovalHoldsTheBookUntilItHasWritten) {
    released = true;
    MainWindow window(book);
    use_fake_local_model(window, server);
    AIWorkspacePanel* workspace = window.book_ui().ai_workspace;
    ResearchPanel* research = workspace->research_panel;
    research->query_edit()->setText(QStringLiteral("唐代驛站"));
    ResearchResult result;
    result.title = QStringLiteral("驛站制度");
    result.url = QStringLiteral("https://zh.wikipedia.org/wiki/驛站");
    result.source = QStringLiteral("中文維基百科");
    research->show_results({result}, ResearchResult::FACT);
    research->table()->selectRow(0);
    {
        // The job waits for the library's lock, as behind another writer of the process.
        const PathLockGuard held(shared_research_library_path());
        research->approve_button()->click();
        ASSERT_TRUE(research->is_approving());
        EXPECT_FALSE(window.refresh_all_linked_data());
        window.open_book();
        EXPECT_FALSE(window.close());
        EXPECT_EQ(prompts.titles(), QStringList({QStringLiteral("目前無法連動更新"), QStringLiteral("目前無法切換新書"),
                                                 QStringLiteral("工作正在進行")}));
        EXPECT_EQ(window.project_root(), book);
        EXPECT_FALSE(QFileInfo::exists(shared_research_library_path()));
    }
    ASSERT_TRUE(testenv::wait_until([&] { return !workspace->is_busy(); }));
    ASSERT_EQ(workspace->library_panel->entries().size(), 1);
    EXPECT_EQ(workspace->library_panel->entries()[0].topic, QStringLiteral("唐代驛站"));
    EXPECT_EQ(ResearchReferenceRepository(shared_research_library_path()).load_all(), workspace->library_panel->entries());
    prompts.shown.clear();
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(prompts.shown.isEmpty());
}
