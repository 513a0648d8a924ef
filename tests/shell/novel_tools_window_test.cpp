#include "app/book_ui.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_dialog.h"
#include "app/characters/character_panel.h"
#include "app/characters/character_repository.h"
#include "app/data_safety/data_safety_panel.h"
#include "app/entity_catalog/entity_link_panel.h"
#include "app/growth/growth_record_panel.h"
#include "app/import_export/import_export_panel.h"
#include "app/main_window.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/map_editor/map_panel.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_debug/debug_panel.h"
#include "app/novel_debug/foreshadow_tracker_panel.h"
#include "app/novel_debug/outline_tracker_panel.h"
#include "app/novel_debug/state_ledger_panel.h"
#include "app/novel_tools_panel.h"
#include "app/story_design/story_design_panel.h"
#include "app/story_design/story_design_repository.h"
#include "app/story_design/story_record_dialog.h"
#include "app/world/world_panel.h"
#include "app/world/world_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/shell/window_settling.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>

#include <functional>

#include <gtest/gtest.h>

namespace {

QString zh_tools(const char* s) { return QString::fromUtf8(s); }

// A book of two chapters with one foreshadow, one beat and one character, opened in a window.
class NovelToolsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::clear_settings();
        NovelDocument novel = novel_store.load();
        novel.chapters = {Chapter(zh_tools("第一章"), zh_tools("她拿出黑玉。")), Chapter(zh_tools("第二章"), zh_tools("雨停了。"))};
        novel_store.save(novel);
        StoryDesignDocument design;
        design.foreshadows.append(ForeshadowItem({.title = zh_tools("黑玉"), .status = zh_tools("planted"), .item_id = "jade"}));
        design.beats.append(PlotBeat({.title = zh_tools("取玉"), .chapter_ref = zh_tools("1"), .order = 1, .beat_id = "take"}));
        design_store.save(design);
        add_character("lin", zh_tools("林凡"));
    }
    void add_character(const QString& id, const QString& name) const {
        QList<Character> cast = character_store.load_all();
        Character::Init init;
        init.name = name;
        init.character_id = id;
        cast.append(Character(init));
        character_store.save_all(cast);
    }
    // Adds a foreshadow, a beat and a character behind the window's back.
    void grow_the_book(int n) const {
        StoryDesignDocument design = design_store.load();
        design.foreshadows.append(ForeshadowItem({.title = zh_tools("伏筆%1").arg(n)}));
        design.beats.append(PlotBeat({.title = zh_tools("節點%1").arg(n), .order = n + 1}));
        design_store.save(design);
        add_character(QStringLiteral("p%1").arg(n), zh_tools("人物%1").arg(n));
    }
    // What the three trackers now show: foreshadows, beats and the characters of the ledger's filter.
    struct Shown {
        qsizetype foreshadows;
        qsizetype beats;
        int characters;
        bool operator==(const Shown&) const = default;
    };
    static Shown shown(const NovelToolsPanel& tools) {
        return {tools.foreshadow_tracker_panel->result()->tracks.size(), tools.outline_tracker_panel->result()->tracks.size(),
                tools.state_ledger_panel->character_filter->count() - 1};
    }
    // The trackers load on demand: each is shown in turn (reading again what changed since it last
    // read, or what a reaction asked for) and its background refresh awaited; then the chapter
    // editor is shown again.
    static Shown shown_after_showing(MainWindow& window) {
        const NovelToolsPanel& tools = *window.book_ui().novel_tools_panel;
        for (QWidget* tracker : std::initializer_list<QWidget*>{tools.state_ledger_panel, tools.foreshadow_tracker_panel,
                                                                tools.outline_tracker_panel}) {
            EXPECT_TRUE(window._navigate_to(tracker));
            EXPECT_TRUE(window_settled(window));
        }
        window._navigate_to(window.book_ui().chapter_panel);
        return shown(tools);
    }

    TempFolder folder;
    QString book = BookManager::create_book(folder.path(), zh_tools("追蹤之書"));
    BookPaths paths{book};
    NovelRepository novel_store{paths.novel()};
    StoryDesignRepository design_store{paths.story_design()};
    CharacterRepository character_store{paths.characters()};
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
};

// The container on its own: its six pages in their tabs, the trackers' first run on the novel it was
// given, and the relays of its pages' signals.
TEST_F(NovelToolsWindowTest, TheContainerHoldsItsSixPagesAndRelaysTheirSignals) {
    OpenedBook opened = BookManager::open_book(book);
    opened.novel.chapters[0].content = zh_tools("黑玉在手。");  // as held, not as stored
    NovelToolsPanel tools(opened.root, nullptr, {}, nullptr, &opened.novel);
    const auto* tabs = tools.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    QStringList labels;
    QList<QWidget*> pages;
    for (int i = 0; i < tabs->count(); ++i) {
        labels << tabs->tabText(i);
        pages << tabs->widget(i);
    }
    EXPECT_EQ(labels, (QStringList{zh_tools("小說除錯"), zh_tools("狀態時間軸"), zh_tools("伏筆追蹤"), zh_tools("大綱落地"),
                                   zh_tools("匯入／匯出"), zh_tools("資料安全／版本復原")}));
    EXPECT_EQ(pages, (QList<QWidget*>{tools.debug_panel, tools.state_ledger_panel, tools.foreshadow_tracker_panel,
                                      tools.outline_tracker_panel, tools.import_export_panel, tools.data_safety_panel}));
    EXPECT_EQ(tools.foreshadow_tracker_panel->result()->tracks[0].mentions[0].evidence, zh_tools("黑玉在手。"));
    tools.foreshadow_tracker_panel->refresh();  // from now on the stored text
    EXPECT_EQ(tools.foreshadow_tracker_panel->result()->tracks[0].mentions[0].evidence, zh_tools("她拿出黑玉。"));
    EXPECT_FALSE(tools.is_busy());

    QSignalSpy navigate(&tools, &NovelToolsPanel::navigate_chapter);
    QSignalSpy repaired(&tools, &NovelToolsPanel::repair_applied);
    emit tools.debug_panel->navigate_chapter("a");
    emit tools.state_ledger_panel->navigate_chapter("b");
    emit tools.foreshadow_tracker_panel->navigate_chapter("c");
    emit tools.outline_tracker_panel->navigate_chapter("d");
    emit tools.debug_panel->repair_applied("world", "w1");
    ASSERT_EQ(navigate.size(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(navigate[i][0].toString(), QString(QChar(u'a' + i)));
    ASSERT_EQ(repaired.size(), 1);
    EXPECT_EQ(repaired[0], (QList<QVariant>{QStringLiteral("world"), QStringLiteral("w1")}));

    tools.detach_panels();
    EXPECT_EQ(tabs->count(), 0);
}

TEST_F(NovelToolsWindowTest, TheTrackersRunAgainInEveryReactionThatNamesThem) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    const NovelToolsPanel& tools = *ui.novel_tools_panel;
    EXPECT_EQ(ui.database_tabs->indexOf(tools.state_ledger_panel), 7);
    EXPECT_EQ(ui.database_tabs->indexOf(tools.foreshadow_tracker_panel), 8);
    EXPECT_EQ(ui.database_tabs->indexOf(tools.outline_tracker_panel), 9);
    EXPECT_FALSE(tools.foreshadow_tracker_panel->result()) << "a tracker reads nothing until shown";
    ASSERT_EQ(shown_after_showing(window), (Shown{1, 1, 1}));
    EXPECT_EQ(tools.foreshadow_tracker_panel->result()->tracks[0].mentions.size(), 1);

    // A chapter save reaches all three: the new mention shows when the tracker is shown.
    auto* editor = ui.chapter_panel->findChild<QTextEdit*>(QStringLiteral("content_editor"));
    ASSERT_NE(editor, nullptr);
    editor->setPlainText(zh_tools("黑玉碎了。"));
    ASSERT_TRUE(ui.chapter_panel->flush_pending());
    EXPECT_TRUE(ui.is_stale(tools.foreshadow_tracker_panel));
    ASSERT_TRUE(window._navigate_to(tools.foreshadow_tracker_panel));
    EXPECT_TRUE(tools.foreshadow_tracker_panel->is_refreshing());
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(tools.foreshadow_tracker_panel->result()->tracks[0].mentions[0].evidence, zh_tools("黑玉碎了。"));
    shown_after_showing(window);

    struct Case {
        const char* reaction;
        std::function<void()> run;
        bool trackers;  // the foreshadow and outline pages are asked too, not only the ledger
    };
    const QList<Case> cases = {
        {"chapter saved", [&] { emit ui.chapter_panel->chapter_saved(QString()); }, true},
        {"import", [&] { emit tools.import_export_panel->novel_changed(novel_store.load().chapters[1].chapter_id); }, true},
        {"full refresh", [&] { EXPECT_TRUE(window.refresh_all_linked_data()); }, true},
        {"restore", [&] {
             emit tools.data_safety_panel->data_restored();
             ASSERT_TRUE(window_settled(window));
         }, true},
        {"repair", [&] { emit tools.debug_panel->repair_applied("map", "x"); }, true},
        {"references cleaned", [&] { emit ui.character_panel->linked_data_changed(); }, false},
        {"link saved", [&] { emit ui.entity_link_panel->data_changed(); }, false},
        {"story event", [&] { emit ui.growth_panel->data_changed(); }, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reaction);
        grow_the_book(++n);
        c.run();
        // Hidden, each tracker the reaction names waits for its next showing.
        EXPECT_TRUE(ui.is_stale(tools.state_ledger_panel));
        EXPECT_EQ(ui.is_stale(tools.foreshadow_tracker_panel), c.trackers);
        EXPECT_EQ(ui.is_stale(tools.outline_tracker_panel), c.trackers);
        EXPECT_EQ(shown_after_showing(window), (Shown{n + 1, n + 1, n + 1}));
    }
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(NovelToolsWindowTest, AChapterAskedForIsShownInTheEditor) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    const NovelToolsPanel& tools = *ui.novel_tools_panel;
    const QList<Chapter> chapters = ui.chapter_panel->document.chapters;
    ASSERT_EQ(chapters.size(), 2);
    const QList<std::function<void(const QString&)>> askers = {
        [&](const QString& id) { emit tools.debug_panel->navigate_chapter(id); },
        [&](const QString& id) { emit tools.state_ledger_panel->navigate_chapter(id); },
        [&](const QString& id) { emit tools.foreshadow_tracker_panel->navigate_chapter(id); },
        [&](const QString& id) { emit tools.outline_tracker_panel->navigate_chapter(id); },
    };
    for (int i = 0; i < askers.size(); ++i) {
        SCOPED_TRACE(i);
        ui.tabs->setCurrentWidget(ui.database_tabs);
        const Chapter& chapter = chapters[(i + 1) % 2];
        askers[i](chapter.chapter_id);
        EXPECT_EQ(ui.chapter_panel->current_chapter_id(), chapter.chapter_id);
        EXPECT_EQ(ui.shown_page(), static_cast<QWidget*>(ui.chapter_panel));
    }
}

// Asking to edit a record opens its page's editor on it after reading the page again; a record
// deleted meanwhile is said so and nothing opens.
TEST_F(NovelToolsWindowTest, EditRequestsOpenTheRecordsEditorOrSayItIsGone) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    const NovelToolsPanel& tools = *ui.novel_tools_panel;

    emit tools.foreshadow_tracker_panel->edit_foreshadow_requested("gone");
    emit tools.outline_tracker_panel->edit_outline_requested("gone");
    emit tools.state_ledger_panel->edit_character_requested("gone");
    ASSERT_TRUE(window_settled(window));  // the character page reads in the background first
    ASSERT_EQ(prompts.shown.size(), 3);
    EXPECT_EQ(prompts.titles(), (QStringList{zh_tools("找不到伏筆"), zh_tools("找不到大綱"), zh_tools("找不到人物")}));
    EXPECT_EQ(prompts.shown[0].text, zh_tools("這筆伏筆設定已不存在。"));
    EXPECT_EQ(prompts.shown[1].text, zh_tools("這個大綱節點已不存在。"));
    EXPECT_EQ(prompts.shown[2].text, zh_tools("這筆狀態對應的人物資料已不存在。"));
    EXPECT_EQ(ui.shown_page(), static_cast<QWidget*>(ui.chapter_panel));

    // Records written by another page meanwhile are found: the pages read again first.
    StoryDesignDocument design = design_store.load();
    design.foreshadows.append(ForeshadowItem({.title = zh_tools("銀鈴"), .item_id = "bell"}));
    design_store.save(design);
    ui.story_design_panel->on_dialog_shown = [](StoryRecordDialog* dialog) {
        dialog->title_edit->setText(dialog->title_edit->text() + zh_tools("之謎"));
        dialog->save_button->click();
    };
    // The design page reads in the background first. The second request's read supersedes the
    // first one's: both editors open once the design as it is now is in.
    emit tools.foreshadow_tracker_panel->edit_foreshadow_requested("bell");
    emit tools.outline_tracker_panel->edit_outline_requested("take");
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(ui.shown_page(), static_cast<QWidget*>(ui.story_design_panel));
    EXPECT_EQ(design_store.load().foreshadows[1].title, zh_tools("銀鈴之謎"));
    EXPECT_EQ(design_store.load().beats[0].title, zh_tools("取玉之謎"));
    EXPECT_EQ(prompts.shown.size(), 3);
    shown_after_showing(window);
    EXPECT_EQ(tools.foreshadow_tracker_panel->result()->tracks[1].title, zh_tools("銀鈴之謎"));
    EXPECT_EQ(tools.outline_tracker_panel->result()->tracks[0].title, zh_tools("取玉之謎"));

    add_character("su", zh_tools("蘇雪"));
    ui.character_panel->on_dialog_shown = [](CharacterDialog* dialog) {
        dialog->set_text_of(&CharacterFields::name, zh_tools("蘇雪兒"));
        dialog->save_button->click();
    };
    emit tools.state_ledger_panel->edit_character_requested("su");
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(ui.shown_page(), static_cast<QWidget*>(ui.character_panel));
    EXPECT_EQ(character_store.load_all()[1].name, zh_tools("蘇雪兒"));
    EXPECT_EQ(window.statusBar()->currentMessage(), zh_tools("連帶關係已更新：人物、設定、關係圖、聯動與成長紀錄已同步"));
    shown_after_showing(window);
    EXPECT_EQ(tools.state_ledger_panel->character_filter->itemText(2), zh_tools("蘇雪兒"));
    EXPECT_EQ(prompts.shown.size(), 3);
}

// A character saved on its page: the page's status reaches the window's status bar.
TEST_F(NovelToolsWindowTest, ASavedCharacterShowsThePagesStatusInTheStatusBar) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    ASSERT_TRUE(window._navigate_to(ui.character_panel));
    ASSERT_TRUE(window_settled(window));
    window.statusBar()->clearMessage();
    ui.character_panel->on_dialog_shown = [](CharacterDialog* dialog) {
        dialog->set_text_of(&CharacterFields::name, zh_tools("林凡之"));
        dialog->save_button->click();
    };
    ui.character_panel->edit_character();
    EXPECT_EQ(character_store.load_all()[0].name, zh_tools("林凡之"));
    EXPECT_EQ(window.statusBar()->currentMessage(), zh_tools("已儲存人物「林凡之」"));
    EXPECT_EQ(ui.character_panel->status_label->text(), zh_tools("已儲存人物「林凡之」"));
}

// An applied repair reloads the pages of its record's kind, then the link centre, the growth page
// and the trackers.
TEST_F(NovelToolsWindowTest, AnAppliedRepairReloadsThePagesOfItsRecord) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    const NovelToolsPanel& tools = *ui.novel_tools_panel;
    const WorldRepository world_store(paths.world());
    const MapRepository map_store(paths.map());
    const QString second_chapter = novel_store.load().chapters[1].chapter_id;
    // What the chapter editor holds, and whether the character, world and map pages (which read
    // on demand) wait to read again.
    for (QWidget* page : std::initializer_list<QWidget*>{ui.character_panel, ui.world_panel, ui.map_panel}) {
        ASSERT_TRUE(window._navigate_to(page));
        ASSERT_TRUE(window_settled(window));
    }
    window._navigate_to(ui.chapter_panel);
    const auto held = [&] {
        return QList<qsizetype>{ui.chapter_panel->document.chapters[1].content.size(), ui.is_stale(ui.character_panel),
                                ui.is_stale(ui.world_panel), ui.is_stale(ui.map_panel)};
    };
    struct Case {
        const char* type;
        std::function<void()> repair;  // besides a character added behind the window's back
        int page;                      // the index in held() of the page that reads again
    };
    const QList<Case> cases = {
        {"chapter",
         [&] {
             NovelDocument novel = novel_store.load();
             novel.chapters[1].content = zh_tools("雨停了，黑玉又亮。");
             novel_store.save(novel);
         },
         0},
        {"character", [] {}, 1},
        {"world", [&] { world_store.save_all({WorldEntry(QStringLiteral("location"), zh_tools("青石城"), {})}); }, 2},
        {"map",
         [&] {
             MapEntry::Init city;
             city.kind = MapEntry::CITY;
             city.name = zh_tools("白沙鎮");
             map_store.save_all({MapEntry(city)});
         },
         3},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ui.chapter_panel->select_chapter(ui.chapter_panel->document.chapters[0].chapter_id);
        const QList<qsizetype> before = held();
        c.repair();
        grow_the_book(++n);
        emit tools.debug_panel->repair_applied(c.type, c.page == 0 ? second_chapter : QStringLiteral("x"));
        const QList<qsizetype> after = held();
        for (int i = 0; i < after.size(); ++i) EXPECT_EQ(after[i] != before[i], i == c.page) << i;
        for (QWidget* tracker : std::initializer_list<QWidget*>{tools.state_ledger_panel, tools.foreshadow_tracker_panel,
                                                                tools.outline_tracker_panel})
            EXPECT_TRUE(ui.is_stale(tracker) || !ui.is_loaded(tracker));
        const QString status = window.statusBar()->currentMessage();
        EXPECT_EQ(shown_after_showing(window), (Shown{n + 1, n + 1, n + 1}));
        window.statusBar()->showMessage(status);
        EXPECT_EQ(window.statusBar()->currentMessage(), zh_tools("AI 小說除錯已套用，相關頁面與檢查結果已更新"));
        // A chapter repair shows the repaired chapter; the others leave the editor where it was.
        EXPECT_EQ(ui.chapter_panel->current_chapter_id(), c.page == 0 ? second_chapter : ui.chapter_panel->document.chapters[0].chapter_id);
    }
}

// A store that cannot be read stops no reaction: the pages that read it say so, the reaction goes
// on to its end, and the file stays as it is.
TEST_F(NovelToolsWindowTest, AnUnreadableStoreStopsNoReactionAndIsLeftAsItIs) {
    MainWindow window(book);
    ASSERT_TRUE(window_settled(window));  // the store is damaged once the book is open
    const BookUi& ui = window.book_ui();
    const NovelToolsPanel& tools = *ui.novel_tools_panel;
    const QByteArray damaged = "{\"broken\": ";
    testenv::write_file(paths.characters(), damaged);

    ASSERT_TRUE(window._navigate_to(tools.state_ledger_panel));
    emit ui.chapter_panel->chapter_saved(QString());
    ASSERT_TRUE(window_settled(window));
    EXPECT_TRUE(tools.state_ledger_panel->status_label->text().startsWith(zh_tools("無法讀取人物資料：")));
    EXPECT_EQ(tools.state_ledger_panel->issue_box->toPlainText(), tools.state_ledger_panel->status_label->text());
    EXPECT_EQ(window.statusBar()->currentMessage(),
              zh_tools("正文已儲存：章節事件、時間線、伏筆、大綱、狀態與文章資料庫已更新；正典欄位請按「正文連動更新」預覽確認"));
    emit tools.debug_panel->repair_applied("world", "x");
    EXPECT_EQ(window.statusBar()->currentMessage(), zh_tools("AI 小說除錯已套用，相關頁面與檢查結果已更新"));
    EXPECT_EQ(testenv::read_file(paths.characters()), damaged);

    // A book whose story design cannot be read opens too; its trackers name the file.
    const QString second = BookManager::create_book(folder.path(), zh_tools("第二本書"));
    testenv::write_file(BookPaths(second).story_design(), damaged);
    MainWindow opened(second);
    const NovelToolsPanel& opened_tools = *opened.book_ui().novel_tools_panel;
    for (QWidget* tracker : std::initializer_list<QWidget*>{opened_tools.foreshadow_tracker_panel,
                                                            opened_tools.outline_tracker_panel}) {
        ASSERT_TRUE(opened._navigate_to(tracker));
        ASSERT_TRUE(window_settled(opened));
    }
    EXPECT_TRUE(opened_tools.foreshadow_tracker_panel->summary_label->text().startsWith(zh_tools("無法讀取故事設計資料：")));
    EXPECT_TRUE(opened_tools.outline_tracker_panel->issue_box->toPlainText().startsWith(zh_tools("無法讀取故事設計資料：")));
    EXPECT_EQ(testenv::read_file(BookPaths(second).story_design()), damaged);
}

}  // namespace
