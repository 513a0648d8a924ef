#include "app/book_ui.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/characters/character_panel.h"
#include "app/characters/character_repository.h"
#include "app/data_safety/data_safety_panel.h"
#include "app/growth/growth_record_repository.h"
#include "app/main_window.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_tools_panel.h"
#include "app/relationship_graph/character_relation_dialog.h"
#include "app/relationship_graph/relationship_graph_panel.h"
#include "app/world/world_panel.h"
#include "tests/common/qstring_printer.h"
#include "tests/shell/window_records.h"
#include "tests/shell/window_settling.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTabWidget>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

// A book whose graph holds two free nodes, opened in a window.
class GraphWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::clear_settings();
        graph.save({graph_window_node("a", QStringLiteral("甲")), graph_window_node("b", QStringLiteral("乙"))}, {});
    }
    TempFolder folder;
    QString book = BookManager::create_book(folder.path(), QStringLiteral("關係之書"));
    BookPaths paths{book};
    RelationshipGraphRepository graph{paths.character_relations()};
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
};

TEST_F(GraphWindowTest, AFailedPositionSaveStopsTheSwitchTheCloseAndTheFullRefresh) {
    MainWindow window(book);
    window.show();
    RelationshipGraphPanel* page = window.book_ui().relationship_graph_panel;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(window.book_ui().database_tabs->indexOf(page), 1);
    ASSERT_TRUE(window._navigate_to(page));
    ASSERT_TRUE(window_settled(window));  // the page reads the graph on a worker
    page->node_items.value("a")->setPos(400, 300);
    page->save_timer->stop();  // the move waits for the flush alone
    {
        ScopedWriteFailure full_disk(paths.character_relations(), ENOSPC);
        window.open_book();
        EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("人物關係圖儲存失敗"), QStringLiteral("目前無法切換新書")}));
        EXPECT_EQ(prompts.shown.last().text, QStringLiteral("人物關係圖位置尚未成功儲存。"));
        EXPECT_EQ(window.project_root(), book);

        prompts.shown.clear();
        EXPECT_FALSE(window.refresh_all_linked_data());
        EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("人物關係圖儲存失敗"), QStringLiteral("連動更新未完成")}));
        EXPECT_EQ(prompts.shown.last().text, QStringLiteral("人物關係圖尚未成功儲存，已停止重新載入。"));

        prompts.shown.clear();
        EXPECT_FALSE(window.close());
        EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("人物關係圖儲存失敗")});
        EXPECT_TRUE(window.isVisible());
    }
    EXPECT_EQ(graph.load().nodes[0].x, 100);
    EXPECT_TRUE(page->has_pending_moves());
    EXPECT_TRUE(window.close());
    EXPECT_EQ(graph.load().nodes[0].x, 400);
}

TEST_F(GraphWindowTest, TheWindowReactsToTheGraphAndKeepsItInStep) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    RelationshipGraphPanel* page = ui.relationship_graph_panel;
    // Opening the book reads no graph: the page reads when shown.
    EXPECT_FALSE(ui.is_loaded(page));
    EXPECT_TRUE(page->nodes().isEmpty());
    ASSERT_TRUE(window._navigate_to(page));
    // The graph is read on a worker: the page shows it, and takes changes, once it is in.
    EXPECT_TRUE(page->is_refreshing());
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(page->nodes().size(), 2);

    // A relation change entered in the growth log reaches the window's reaction.
    page->on_relation_dialog_shown = [](CharacterRelationDialog* dialog) { dialog->save_button->click(); };
    page->add_relation();
    EXPECT_EQ(GrowthRecordRepository(paths.growth_history()).load().events.size(), 1);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("人物關係變化已收入成長紀錄"));

    // A clean-up of references brings the graph into step with the characters.
    const CharacterRepository characters(paths.characters());
    Character::Init person;
    person.name = QStringLiteral("林青");
    characters.save_all({Character(person)});
    emit window.book_ui().character_panel->linked_data_changed();
    EXPECT_EQ(graph.load().nodes.size(), 3);
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(page->nodes().size(), 3);
    EXPECT_EQ(graph.load().nodes.size(), 3);

    // The full refresh saves a waiting move, then synchronises.
    person.name = QStringLiteral("老人");
    characters.save_all({characters.load_all()[0], Character(person)});
    page->node_items.value("a")->setPos(500, 500);
    EXPECT_TRUE(window.refresh_all_linked_data());
    EXPECT_EQ(graph.load().nodes.size(), 4);
    EXPECT_EQ(graph.load().nodes[0].x, 500);
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(page->nodes().size(), 4);

    // Hidden, the page leaves the synchronisation's result for its next showing; the stored graph
    // is in step at once.
    window._navigate_to(ui.chapter_panel);
    Character::Init hidden;
    hidden.name = QStringLiteral("路人");
    QList<Character> cast = characters.load_all();
    cast.append(Character(hidden));
    characters.save_all(cast);
    emit ui.world_panel->linked_data_changed();
    EXPECT_EQ(graph.load().nodes.size(), 5);
    EXPECT_TRUE(ui.is_stale(page));
    EXPECT_EQ(page->nodes().size(), 4);
    ASSERT_TRUE(window._navigate_to(page));
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(page->nodes().size(), 5);

    // A whole-book restore drops the waiting move and writes nothing over the restored file.
    page->node_items.value("a")->setPos(700, 700);
    graph.save({graph_window_node("z", QStringLiteral("還原的人"))}, {});
    const QByteArray restored = testenv::read_file(paths.character_relations());
    emit window.book_ui().novel_tools_panel->data_safety_panel->data_restored();
    ASSERT_TRUE(window_settled(window));
    EXPECT_FALSE(page->has_pending_moves());
    EXPECT_TRUE(window.close());
    EXPECT_EQ(testenv::read_file(paths.character_relations()), restored);
    EXPECT_EQ(page->nodes().size(), 1);
    EXPECT_TRUE(prompts.shown.isEmpty());
}

}  // namespace
