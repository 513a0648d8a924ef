// The analysis page in the window: its place, the chapter editor's request and the reaction to an
// import.
#include "app/book_ui.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_panel.h"
#include "app/characters/character_repository.h"
#include "app/main_window.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/manuscript_analysis/manuscript_analysis_panel.h"
#include "tests/common/qstring_printer.h"
#include "tests/shell/window_settling.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QStatusBar>
#include <QTabWidget>
#include <gtest/gtest.h>

namespace {

// Builds a character with only its name set and every other Init field at its default; the import
// test writes these into the character store.
Character named(const QString& name) {
    Character::Init init;
    init.name = name;
    return Character(init);
}

// Each test gets a fresh book in a temporary folder that holds a two-chapter novel, and a scripted
// prompter in place of real message boxes.
class AnalysisPageWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings are cleared first so that nothing stored by an earlier test reaches the window.
        testenv::clear_settings();
        book = BookManager::create_book(folder.path(), QStringLiteral("第一本書"));
        const Chapter one(QStringLiteral("第一章"), QStringLiteral("林瑤走進雲城。"));
        const Chapter two(QStringLiteral("第二章"), QStringLiteral("蘇白在夜雨裡等她。"));
        // The ids are kept before saving so tests can name chapters by position: ids[0] is 第一章 and
        // ids[1] is 第二章.
        ids = {one.chapter_id, two.chapter_id};
        NovelRepository(BookPaths(book).novel()).save(NovelDocument(QStringLiteral("第一本書"), {one, two}));
    }
    TempFolder folder;
    QString book;
    QStringList ids;
    ScriptedPrompter prompts;
    // Declared after prompts, so prompts already exists when scope is built and outlives it, since
    // members are destroyed in reverse order.
    ScopedPrompter scope{prompts};
};

TEST_F(AnalysisPageWindowTest, TheChapterEditorsRequestLoadsTheChapterAndShowsThePage) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    ASSERT_NE(ui.manuscript_analysis_panel, nullptr);
    // The analysis panel must sit at index 1 of the AI writing tabs, under this tab text.
    EXPECT_EQ(ui.ai_writing_tabs->indexOf(ui.manuscript_analysis_panel), 1);
    EXPECT_EQ(ui.ai_writing_tabs->tabText(1), QStringLiteral("文章分析／收入"));

    // Emitting the editor's signal directly drives the window's handler without clicking anything
    // in the editor.
    emit ui.chapter_panel->analysis_requested(ids[1]);
    EXPECT_EQ(ui.manuscript_analysis_panel->source_chapter_id(), ids[1]);
    EXPECT_EQ(ui.shown_page(), ui.manuscript_analysis_panel);
    EXPECT_EQ(window.statusBar()->currentMessage(),
              QStringLiteral("目前章節已送到分析預覽；選擇深度後按「開始 AI 分析分類」"));

    // A chapter that cannot be read: the page's own box, and the window stays where it is.
    ui.navigate_to(ui.chapter_panel);
    // Cleared so that the empty message checked below proves the failed request wrote no status
    // text.
    window.statusBar()->clearMessage();
    // No chapter in the saved novel has this id, so the page cannot load it.
    emit ui.chapter_panel->analysis_requested(QStringLiteral("missing"));
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("目前章節無法分析")});
    EXPECT_EQ(ui.shown_page(), ui.chapter_panel);
    EXPECT_EQ(window.statusBar()->currentMessage(), QString());
    // The failed request leaves the panel on the chapter it loaded before.
    EXPECT_EQ(ui.manuscript_analysis_panel->source_chapter_id(), ids[1]);
}

TEST_F(AnalysisPageWindowTest, AnImportReloadsThePagesThenFollowsTheNovel) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    // The test writes the book's files itself, behind the window's back, the way an import would.
    const BookPaths paths(book);
    // What an import writes: a character, and a chapter added to the novel.
    CharacterRepository(paths.characters()).save_all({named(QStringLiteral("林瑤"))});
    NovelDocument novel = NovelRepository(paths.novel()).load();
    const Chapter added(QStringLiteral("第三章"), QStringLiteral("新的一章。"));
    novel.chapters.append(added);
    NovelRepository(paths.novel()).save(novel);

    // The character page, shown, reads again in the background.
    ASSERT_TRUE(ui.navigate_to(ui.character_panel));
    // With the new chapter's id, the checks below expect the character page reloaded and the
    // chapter editor moved to that chapter.
    emit ui.manuscript_analysis_panel->data_imported(added.chapter_id);
    // Waits for the background reads; without it the character list could still hold the old data.
    ASSERT_TRUE(window_settled(window));
    ASSERT_EQ(ui.character_panel->characters().size(), 1);
    EXPECT_EQ(ui.character_panel->characters()[0].name, QStringLiteral("林瑤"));
    EXPECT_EQ(ui.chapter_panel->current_chapter_id(), added.chapter_id);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("小說分析資料已收入並更新所有分類"));

    // Without a chapter id: the full refresh, which brings in what was written meanwhile.
    CharacterRepository(paths.characters()).save_all({named(QStringLiteral("林瑤")), named(QStringLiteral("蘇白"))});
    // An empty id takes the full refresh, which must pick up the second character saved just
    // above.
    emit ui.manuscript_analysis_panel->data_imported(QString());
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(ui.character_panel->characters().size(), 2);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("小說分析資料已收入並更新所有分類"));
    // Neither import may raise a prompt box.
    EXPECT_TRUE(prompts.shown.isEmpty());
}

}  // namespace
