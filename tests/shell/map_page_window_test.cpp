/*
 * Checks the map page inside the main window: where its tab sits, when it reads its store, and how
 * its unsaved drags interact with book switching, closing, the full refresh and the reload after a
 * restore. Before each test the fixture clears settings, creates a fresh book and saves a map
 * holding one city with id "city". Message boxes go to a scripted prompter, so tests compare box
 * titles and texts instead of showing dialogs. move_city leaves a drag pending and unsaved, so
 * each test decides when it is flushed.
 */
#include "app/book_ui.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/data_safety/data_safety_panel.h"
#include "app/main_window.h"
#include "app/map_editor/map_graphics_item.h"
#include "app/map_editor/map_panel.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_tools_panel.h"
#include "tests/common/qstring_printer.h"
#include "tests/shell/window_records.h"
#include "tests/shell/window_settling.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

class MapPageWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::clear_settings();
        // create_book returns the book root, which both the window and BookPaths take.
        book = BookManager::create_book(folder.path(), QStringLiteral("第一本書"));
        map_path = BookPaths(book).map();
        MapRepository(map_path).save_all({window_map_city("city", QStringLiteral("臨安"), 100)});
    }
    // A drag of the city that the page has not saved yet.
    static void move_city(MapPanel* page, double x) {
        page->graphics_items.value("city")->setPos(x, 200);
        // Stopping the save timer keeps the drag pending; otherwise the page could write it on its
        // own delay and the dirty checks would race it.
        page->save_timer->stop();
        ASSERT_TRUE(page->dirty());
    }
    TempFolder folder;
    QString book;
    QString map_path;
    ScriptedPrompter prompts;
    // Members are destroyed in reverse order, so this scope ends before the prompter it points at.
    ScopedPrompter scope{prompts};
};

TEST_F(MapPageWindowTest, TheMapPageIsInTheDatabaseGroupAndReadsItsStoreOnlyWhenShown) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    MapPanel* page = ui.map_panel;
    const QTabWidget* group = ui.database_tabs;
    const int place = group->indexOf(page);
    ASSERT_GE(place, 0);
    EXPECT_EQ(group->tabText(place), QStringLiteral("地圖／地點"));
    // Opening the book reads no map; a page not read yet refuses writes and writes nothing.
    EXPECT_FALSE(ui.is_loaded(page));
    EXPECT_TRUE(page->entries().isEmpty());
    const QByteArray stored = testenv::read_file(map_path);
    // Before its first read the page refuses the add with a "無法編輯" box, and the file's bytes stay
    // as stored.
    page->add_entry(MapEntry::CITY);
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("無法編輯")});
    EXPECT_EQ(testenv::read_file(map_path), stored);
    // Cleared so the final empty-prompt check covers only what happens after the first read.
    prompts.shown.clear();
    ASSERT_TRUE(window._navigate_to(page));
    EXPECT_TRUE(ui.is_loaded(page));
    ASSERT_EQ(page->entries().size(), 1);
    EXPECT_EQ(page->entries().at(0).name, QStringLiteral("臨安"));

    // Hidden, the page only waits for a read that a reaction asks for; shown, it reads.
    window._navigate_to(ui.chapter_panel);
    const MapRepository store(map_path);
    QList<MapEntry> theirs = store.load_all();
    theirs.append(window_map_city("other", QStringLiteral("金陵"), 900));
    store.save_all(theirs);
    // The refresh succeeds while the page is hidden; it only marks the page stale, so its entries
    // stay at one until it is shown.
    EXPECT_TRUE(window.refresh_all_linked_data());
    EXPECT_TRUE(ui.is_stale(page));
    EXPECT_EQ(page->entries().size(), 1);
    ASSERT_TRUE(window._navigate_to(page));
    EXPECT_FALSE(ui.is_stale(page));
    EXPECT_EQ(page->entries().size(), 2);
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(MapPageWindowTest, AFailedMapFlushStopsTheSwitchTheCloseAndTheFullRefresh) {
    MainWindow window(book);
    window.show();
    MapPanel* page = window.book_ui().map_panel;
    ASSERT_TRUE(window._navigate_to(page));
    move_city(page, 300);
    const QByteArray before = testenv::read_file(map_path);
    {
        // Writes to the map file fail with ENOSPC until this block ends.
        ScopedWriteFailure full_disk(map_path, ENOSPC);
        window.open_book();
        EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("地圖儲存失敗"), QStringLiteral("目前無法切換新書")}));
        EXPECT_EQ(prompts.shown.last().text, QStringLiteral("地圖位置尚未成功儲存。"));
        // The root is unchanged, so the switch was refused after the failed flush.
        EXPECT_EQ(window.project_root(), book);

        prompts.shown.clear();
        EXPECT_FALSE(window.refresh_all_linked_data());
        EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("地圖儲存失敗"), QStringLiteral("連動更新未完成")}));
        EXPECT_EQ(prompts.shown.last().text, QStringLiteral("地圖尚未成功儲存，已停止重新載入。"));

        prompts.shown.clear();
        EXPECT_FALSE(window.close());
        EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("地圖儲存失敗")});
        EXPECT_TRUE(window.isVisible());
        // Unchanged bytes show that none of the three attempts wrote the map.
        EXPECT_EQ(testenv::read_file(map_path), before);
    }
    // The move is still held, and goes out once saving works again.
    EXPECT_TRUE(page->dirty());
    // With writes working again, close flushes the held move, so x reads 300.
    EXPECT_TRUE(window.close());
    EXPECT_EQ(MapRepository(map_path).load_all().at(0).x, 300);
}

TEST_F(MapPageWindowTest, TheFullRefreshAndTheRestoreReloadTheMap) {
    MainWindow window(book);
    MapPanel* page = window.book_ui().map_panel;
    ASSERT_TRUE(window._navigate_to(page));
    const MapRepository store(map_path);

    // The full refresh saves the move first and then shows what another writer added.
    move_city(page, 300);
    QList<MapEntry> theirs = store.load_all();
    theirs.append(window_map_city("other", QStringLiteral("金陵"), 900));
    store.save_all(theirs);
    EXPECT_TRUE(window.refresh_all_linked_data());
    EXPECT_EQ(page->entries().size(), 2);
    // Two entries plus x of 300 show the move was saved onto the other writer's file before the
    // reload.
    EXPECT_EQ(store.load_all().at(0).x, 300);

    // The restore's reload writes nothing: the pending move is dropped, the restored file stays.
    move_city(page, 700);
    store.save_all({window_map_city("restored", QStringLiteral("揚州"), 50)});
    const QByteArray restored = testenv::read_file(map_path);
    // Emitting data_restored starts the restore reload, which discards the pending move of 700.
    emit window.book_ui().novel_tools_panel->data_safety_panel->data_restored();
    ASSERT_TRUE(window_settled(window));
    EXPECT_FALSE(page->dirty());
    // Waiting past the page's save delay gives any leftover timer time to fire; the unchanged
    // bytes show it wrote nothing.
    QTest::qWait(MapPanel::SAVE_DELAY_MS + 100);
    EXPECT_EQ(testenv::read_file(map_path), restored);
    ASSERT_EQ(page->entries().size(), 1);
    EXPECT_EQ(page->entries().at(0).name, QStringLiteral("揚州"));
    EXPECT_TRUE(prompts.shown.isEmpty());
}

}  // namespace
