#include "app/ai_quality/ai_quality_panel.h"
#include "app/ai_quality/ai_quality_repository.h"
#include "app/auto_writer/auto_write_panel.h"
#include "app/novel_ai/assistants/ai_proposal_panel.h"
#include "app/novel_ai/creative/novel_ai_panel.h"
#include "app/novel_ai/workflow/creative_workflow_panel.h"
#include "app/novel_ai/workspace/fast_novel_query_panel.h"
#include "app/novel_ai/workspace/ai_workspace_panel.h"
#include "app/novel_ai/workspace/unified_ai_creation_panel.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_workspace/model_server.h"
#include "tests/novel_workspace/workspace_book.h"
#include "tests/support/scripted_prompter.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ai_workspace_panel_test {

using namespace workspace_book;

namespace {

// A page of a later kind as the registry sees it: it records its calls and may fail or be busy.
struct StandInPage {
    QStringList* calls;
    QString name;
    bool busy = false;
    bool fails = false;
    bool managed = false;

    WorkspacePage entry(const QString& slot) {
        return {.slot = slot,
                .widget = new QWidget(),
                .is_busy = [this] { return busy; },
                .refresh_chapters =
                    [this] {
                        calls->append(name);
                        if (fails) throw RuntimeError(name + QStringLiteral(" 讀取失敗"));
                    },
                .set_refresh_managed = [this](bool on) { managed = on; }};
    }
};

}  // namespace

TEST(AIWorkspacePanelTest, HoldsItsPagesInSlotsAndCoversThemAll) {
    WorkspaceBook book;
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    ModelServer server;
    AIWorkspacePanel workspace(book.root, {.provider = server.provider()});
    EXPECT_EQ(workspace.page(AIWorkspacePanel::UNIFIED), workspace.unified_panel);
    EXPECT_EQ(workspace.page(AIWorkspacePanel::CREATIVE), workspace.creative_panel);
    EXPECT_EQ(workspace.quality_panel, nullptr);
    EXPECT_EQ(workspace.unified_panel->parentWidget(), &workspace);
    EXPECT_FALSE(workspace.creative_panel->isVisibleTo(&workspace));
    EXPECT_TRUE(workspace.unified_panel->isVisibleTo(&workspace));

    // Pages of later kinds join by registration, whatever the order, and are refreshed in slot
    // order; a failing page does not stop the later ones, and nothing is thrown.
    QStringList calls;
    StandInPage proposal{&calls, "proposal"}, workflow{&calls, "workflow", false, true}, research{&calls, "research"};
    workspace.register_page(proposal.entry(AIWorkspacePanel::PROPOSAL));
    workspace.register_page(workflow.entry(AIWorkspacePanel::WORKFLOW));
    workspace.register_page(research.entry(AIWorkspacePanel::RESEARCH_DISCUSSION));
    EXPECT_FALSE(workspace.page(AIWorkspacePanel::PROPOSAL)->isVisibleTo(&workspace));
    EXPECT_EQ(workspace.refresh_chapters(), QStringList({"workflow 讀取失敗"}));
    EXPECT_EQ(calls, QStringList({"workflow", "research", "proposal"}));

    // An unreadable novel: every page is still refreshed and no error escapes (the single-question
    // and auto-write pages say so in their own boxes: no window tells the book's failures here).
    testenv::write_file(book.paths().novel(), "{");
    calls.clear();
    EXPECT_EQ(workspace.refresh_chapters(), QStringList({"workflow 讀取失敗"}));
    EXPECT_EQ(calls, QStringList({"workflow", "research", "proposal"}));
    EXPECT_EQ(prompts.titles(), QStringList({"讀取失敗", "讀取失敗"}));

    // The busy test asks every page, an unshown one included.
    EXPECT_FALSE(workspace.is_busy());
    proposal.busy = true;
    EXPECT_TRUE(workspace.is_busy());
    proposal.busy = false;

    workspace.set_global_refresh_managed(true);
    EXPECT_TRUE(workflow.managed);
    EXPECT_FALSE(workspace.creative_panel->refresh_button()->isVisibleTo(workspace.creative_panel));
    workspace.set_global_refresh_managed(false);
    EXPECT_FALSE(research.managed);
    EXPECT_TRUE(workspace.creative_panel->refresh_button()->isVisibleTo(workspace.creative_panel));

    // A page registered again replaces the one in its slot.
    StandInPage second{&calls, "second"};
    workspace.register_page(second.entry(AIWorkspacePanel::PROPOSAL));
    calls.clear();
    workspace.refresh_chapters();
    EXPECT_EQ(calls, QStringList({"workflow", "research", "second"}));

    QSignalSpy modes(&workspace, &AIWorkspacePanel::mode_changed);
    workspace.set_mode("anything");
    EXPECT_EQ(modes.size(), 1);
    EXPECT_EQ(modes[0][0].toString(), "unified");
    EXPECT_EQ(workspace.current_mode(), "unified");

    QSignalSpy research_wanted(&workspace, &AIWorkspacePanel::research_requested);
    QStringList filled;
    workspace.set_research_query_sink([&](const QString& query) { filled.append(query); });
    workspace.request_research("  林夜 \u3000");
    workspace.request_research("  ");
    EXPECT_EQ(filled, QStringList({"林夜"}));
    ASSERT_EQ(research_wanted.size(), 2);
    EXPECT_EQ(research_wanted[0][0].toString(), "林夜");
    EXPECT_EQ(research_wanted[1][0].toString(), "");
}

TEST(AIWorkspacePanelTest, ForwardsDirectWritesAndRelaysChanges) {
    WorkspaceBook book;
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    ModelServer server;
    auto call_log = std::make_shared<AIQualityRepository>(book.paths().ai_quality_history());
    AIWorkspacePanel workspace(book.root, {.provider = server.provider(), .call_log = call_log});
    ASSERT_NE(workspace.quality_panel, nullptr);
    EXPECT_FALSE(workspace.quality_panel->isVisibleTo(&workspace));
    QSignalSpy changed(&workspace, &AIWorkspacePanel::novel_changed);

    server.held = true;
    server.answer(QStringLiteral("續寫的一段。"));
    EXPECT_TRUE(workspace.start_direct_write("continue", "k1"));
    EXPECT_TRUE(workspace.is_busy());
    // Busy: the next direct write is refused (the page's box), and the window shows nothing more.
    EXPECT_FALSE(workspace.start_direct_write("rewrite", "k2"));
    EXPECT_EQ(prompts.titles(), QStringList({"AI 正在工作"}));
    server.release();
    ASSERT_TRUE(testenv::wait_until([&] { return !workspace.unified_panel->job_running(); }));
    EXPECT_TRUE(workspace.is_busy());  // the draft waits for the author

    prompts.answers = {true};
    workspace.unified_panel->accept_proposal();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toString(), "k1");
    EXPECT_FALSE(workspace.is_busy());
}

// The pages built but never shown: held in their slots, out of sight, and wired as the window
// expects (written chapters and applied record proposals relayed; the proposal page in the busy
// test, the fast-query page never refreshed).
TEST(AIWorkspacePanelTest, HoldsTheUnshownPagesAndRelaysTheirChanges) {
    WorkspaceBook book;
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    ModelServer server;
    AIWorkspacePanel workspace(book.root, {.provider = server.provider()});
    ASSERT_NE(workspace.auto_write_panel, nullptr);
    ASSERT_NE(workspace.proposal_panel, nullptr);
    ASSERT_NE(workspace.fast_query_panel, nullptr);
    EXPECT_EQ(workspace.research_discussion_panel, nullptr);  // no research library given
    for (QWidget* page : {static_cast<QWidget*>(workspace.auto_write_panel), static_cast<QWidget*>(workspace.proposal_panel),
                          static_cast<QWidget*>(workspace.fast_query_panel)})
        EXPECT_FALSE(page->isVisibleTo(&workspace));
    EXPECT_EQ(workspace.page(AIWorkspacePanel::AUTO_WRITE), workspace.auto_write_panel);
    EXPECT_EQ(workspace.page(AIWorkspacePanel::PROPOSAL), workspace.proposal_panel);
    EXPECT_EQ(workspace.page(AIWorkspacePanel::FAST_QUERY), workspace.fast_query_panel);

    QSignalSpy changed(&workspace, &AIWorkspacePanel::novel_changed);
    emit workspace.auto_write_panel->novel_changed(QStringLiteral("k2"));
    emit workspace.proposal_panel->data_changed(QStringLiteral("characters"));
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[0][0].toString(), "k2");
    EXPECT_EQ(changed[1][0].toString(), QString());

    // The staged workflow page: in its slot, unshown; its applied draft and its research request
    // reach the window through the workspace, and its refresh button goes when the window manages
    // refreshing.
    CreativeWorkflowPanel* workflow = workspace.workflow_panel;
    ASSERT_NE(workflow, nullptr);
    EXPECT_EQ(workspace.page(AIWorkspacePanel::WORKFLOW), workflow);
    EXPECT_FALSE(workflow->isVisibleTo(&workspace));
    EXPECT_EQ(workflow->chapter_combo()->count(), 3);
    emit workflow->novel_changed(QStringLiteral("k3"));
    ASSERT_EQ(changed.size(), 3);
    EXPECT_EQ(changed[2][0].toString(), "k3");
    QSignalSpy research(&workspace, &AIWorkspacePanel::research_requested);
    workflow->requirement_edit()->setPlainText(QStringLiteral("  "));
    workflow->open_research();
    ASSERT_EQ(research.size(), 1);
    EXPECT_EQ(research[0][0].toString(), QString());
    workspace.set_global_refresh_managed(true);
    EXPECT_TRUE(workflow->refresh_button()->isHidden());
    // A refresh reaches it: a chapter added to the book shows in its picker.
    book.novel({chapter("k1", "雨夜", "林夜走進城門。"), chapter("k2", "出城", "蘇晴等在城外。"), chapter("k3", "決戰", "沉默。"),
                chapter("k4", "歸來", "")});
    workspace.refresh_chapters();
    EXPECT_EQ(workflow->chapter_combo()->count(), 4);

    // A plan waiting for the author keeps the workspace busy until the flow is cleared.
    server.answer(QStringLiteral(R"({"scenes":[{"title":"甲"},{"title":"乙"}]})"));
    workflow->read_context();
    ASSERT_EQ(workflow->stage(), 1);
    workflow->start_discussion();
    EXPECT_TRUE(workspace.is_busy());
    ASSERT_TRUE(testenv::wait_until([&] { return workflow->worker() == nullptr; }));
    ASSERT_TRUE(workflow->plan());
    EXPECT_TRUE(workspace.is_busy());
    workflow->reject();
    EXPECT_FALSE(workspace.is_busy());

    // A job of the proposal page, which the author never sees, still counts as busy.
    server.held = true;
    server.answer(QStringLiteral("{\"items\": []}"));
    workspace.proposal_panel->request_box()->setPlainText(QStringLiteral("新增一位守城的老兵"));
    workspace.proposal_panel->generate();
    EXPECT_TRUE(workspace.is_busy());
    server.release();
    ASSERT_TRUE(testenv::wait_until([&] { return !workspace.proposal_panel->is_busy(); }));
    EXPECT_FALSE(workspace.is_busy());
}

}  // namespace ai_workspace_panel_test
