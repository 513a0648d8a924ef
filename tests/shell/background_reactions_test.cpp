// The main window's reactions that run as background jobs: the chapter-derived refresh after a
// save (mirroring into the article database, then the trackers), the novel check, and what a
// book switch or a close does to jobs still running.
#include "app/book_ui.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/background_job.h"
#include "app/common/background_refresh.h"
#include "app/main_window.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_debug/debug_panel.h"
#include "app/novel_debug/novel_debugger.h"
#include "app/novel_debug/state_ledger_panel.h"
#include "app/novel_tools_panel.h"
#include "app/runtime_paths.h"
#include "app/style_library/own_article_auto_sync_engine.h"
#include "app/style_library/style_reference_repository.h"
#include "tests/shell/window_settling.h"
#include "tests/support/path_lock_holder.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

namespace background_reactions_test {
namespace {

const QString SAVED_STATUS =
    QStringLiteral("正文已儲存：章節事件、時間線、伏筆、大綱、狀態與文章資料庫已更新；正典欄位請按「正文連動更新」預覽確認");

// A book of one chapter and one character, the shared article database emptied.
class BackgroundReactions : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::clear_settings();
        book = BookManager::create_book(folder.path(), QStringLiteral("背景書"));
        NovelRepository repo(paths().novel());
        NovelDocument doc = repo.load();
        doc.chapters.append(Chapter(QStringLiteral("第一章"), QStringLiteral("林凡今年17歲。")));
        repo.save(doc);
        Character::Init lin{.name = QStringLiteral("林凡"), .age = QStringLiteral("16"), .character_id = QStringLiteral("lin")};
        CharacterRepository(paths().characters()).save_all({Character(lin)});
        QFile::remove(shared_style_library_path());
    }
    void TearDown() override { QFile::remove(shared_style_library_path()); }
    BookPaths paths() const { return BookPaths(book); }
    // Saved by hand. The autosave that the typing started would save the book once more about a
    // second later: on a slow machine its reaction would come in the midst of a later step.
    static void type_and_save(MainWindow& window, const QString& text) {
        ChapterPanel* editor = window.book_ui().chapter_panel;
        editor->findChild<QTextEdit*>(QStringLiteral("content_editor"))->setPlainText(text);
        editor->autosave_timer->stop();
        ASSERT_TRUE(editor->save_current());
    }
    static QStringList articles() {
        QStringList texts;
        for (const StyleReference& entry : StyleReferenceRepository(shared_style_library_path()).load_all())
            texts << entry.article_text;
        return texts;
    }
    // The ages the ledger page shows, in table order.
    static QStringList ledger_after_column(const StateLedgerPanel& page) {
        QStringList values;
        for (const StateEvent& event : page.filtered_events()) values << event.after();
        return values;
    }

    TempFolder folder;
    QString book;
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
};

// A save starts the mirroring and the trackers in the background; their results come in that
// order, the status last, and a second save before they are in supersedes the first one's.
TEST_F(BackgroundReactions, ASaveRefreshesTheDerivedDataInTheBackgroundInTheReactionsOrder) {
    MainWindow window(book);
    StateLedgerPanel* ledger = window.book_ui().novel_tools_panel->state_ledger_panel;
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(articles(), QStringList{QStringLiteral("林凡今年17歲。")}) << "the opening mirrored the chapter";
    EXPECT_FALSE(ledger->result()) << "a tracker not yet shown reads nothing";

    ASSERT_TRUE(window._navigate_to(ledger));
    EXPECT_EQ(ledger->status_label->text(), TrackerPage::REFRESHING);
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(ledger_after_column(*ledger), QStringList{QStringLiteral("17 歲")});

    // What each step had applied when the status of the save came.
    QStringList seen_at_status;
    QObject::connect(window.statusBar(), &QStatusBar::messageChanged, [&](const QString& message) {
        if (message == SAVED_STATUS) seen_at_status = articles() + ledger_after_column(*ledger);
    });
    QSignalSpy resets(ledger->table->model(), &QAbstractItemModel::modelReset);
    type_and_save(window, QStringLiteral("林凡今年18歲。"));
    EXPECT_EQ(ledger->status_label->text(), TrackerPage::REFRESHING);
    type_and_save(window, QStringLiteral("林凡今年19歲。"));
    EXPECT_NE(window.statusBar()->currentMessage(), SAVED_STATUS) << "not before the refresh is in";
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(window.statusBar()->currentMessage(), SAVED_STATUS);
    EXPECT_EQ(seen_at_status, (QStringList{QStringLiteral("林凡今年19歲。"), QStringLiteral("19 歲")}));
    EXPECT_EQ(resets.size(), 1) << "the superseded result was dropped, the newer one shown once";
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// The autosave writes novel.json in the background: the save's reactions start once the file is
// written, and closing the window meanwhile waits for that write and saves what came after it.
TEST_F(BackgroundReactions, AnAutosaveWritesInTheBackgroundAndItsReactionsStartWhenTheFileIsWritten) {
    const QString novel = paths().novel();
    const auto stored_text = [&] { return NovelRepository(novel).load().chapters.at(0).content; };
    {
        MainWindow window(book);
        ASSERT_TRUE(window_settled(window));
        ChapterPanel* editor = window.book_ui().chapter_panel;
        editor->autosave_timer->setInterval(3600 * 1000);  // the test starts each autosave itself
        auto* text = editor->findChild<QTextEdit*>(QStringLiteral("content_editor"));
        text->setPlainText(QStringLiteral("林凡今年18歲。"));
        {
            const PathLockHolder writer_blocked(novel);
            editor->autosave();
            QTest::qWait(30);
            EXPECT_EQ(stored_text(), QStringLiteral("林凡今年17歲。"));
            EXPECT_NE(window.statusBar()->currentMessage(), SAVED_STATUS) << "no reaction before the write";
        }
        ASSERT_TRUE(window_settled(window));
        EXPECT_EQ(stored_text(), QStringLiteral("林凡今年18歲。"));
        EXPECT_EQ(window.statusBar()->currentMessage(), SAVED_STATUS);
        EXPECT_EQ(articles(), QStringList{QStringLiteral("林凡今年18歲。")}) << "the mirror got the written text";

        text->setPlainText(QStringLiteral("林凡今年19歲。"));
        const PathLockHolder writer_blocked(novel, 100);
        editor->autosave();
        text->setPlainText(QStringLiteral("林凡今年20歲。"));
        EXPECT_TRUE(window.close());
        EXPECT_EQ(stored_text(), QStringLiteral("林凡今年20歲。")) << "the close waited and saved the rest";
        EXPECT_FALSE(editor->is_writing());
    }
    EXPECT_TRUE(testenv::wait_until([] { return BackgroundJob::active_threads() == 0; }));
    EXPECT_EQ(stored_text(), QStringLiteral("林凡今年20歲。"));
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// A tracker not shown is only marked stale by a save; shown, it refreshes once, even when it is
// left and shown again while its refresh runs. A failing run's message stands on the page.
TEST_F(BackgroundReactions, AHiddenTrackerWaitsForItsShowingAndShowsItsFailureOnThePage) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    StateLedgerPanel* ledger = ui.novel_tools_panel->state_ledger_panel;
    ASSERT_TRUE(window._navigate_to(ledger));
    ASSERT_TRUE(window_settled(window));
    ASSERT_TRUE(window._navigate_to(ui.chapter_panel));

    type_and_save(window, QStringLiteral("林凡今年20歲。"));
    EXPECT_TRUE(ui.is_stale(ledger));
    EXPECT_FALSE(ledger->is_refreshing());
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(ledger_after_column(*ledger), QStringList{QStringLiteral("17 歲")}) << "not refreshed while hidden";

    QSignalSpy resets(ledger->table->model(), &QAbstractItemModel::modelReset);
    ASSERT_TRUE(window._navigate_to(ledger));
    EXPECT_TRUE(ledger->is_refreshing());
    ASSERT_TRUE(window._navigate_to(ui.chapter_panel));
    ASSERT_TRUE(window._navigate_to(ledger));
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(resets.size(), 1);
    EXPECT_EQ(ledger_after_column(*ledger), QStringList{QStringLiteral("20 歲")});

    // The character store cannot be read: the page says why and keeps its last result.
    testenv::write_file(paths().characters(), "[{");
    type_and_save(window, QStringLiteral("林凡今年21歲。"));
    ASSERT_TRUE(window_settled(window));
    EXPECT_TRUE(ledger->status_label->text().contains(QStringLiteral("人物"))) << ledger->status_label->text().toStdString();
    EXPECT_EQ(ledger->issue_box->toPlainText(), ledger->status_label->text());
    EXPECT_EQ(ledger_after_column(*ledger), QStringList{QStringLiteral("20 歲")});
}

// The check runs in the background with its button off; a save meanwhile gives a report of one
// state of the book or the other, never a mix.
TEST_F(BackgroundReactions, TheNovelCheckRunsInTheBackgroundAndASaveDuringItDoesNotMixTheReport) {
    MainWindow window(book);
    DebugPanel* check = window.book_ui().novel_tools_panel->debug_panel;
    ASSERT_TRUE(window._navigate_to(check));
    const QString before = NovelDebugger(book).run().as_text();

    check->run_button->click();
    EXPECT_TRUE(check->is_checking());
    EXPECT_FALSE(check->run_button->isEnabled());
    EXPECT_EQ(check->summary_label->text(), DebugPanel::CHECKING);
    check->run_debug();  // a second start while it runs does nothing
    type_and_save(window, QStringLiteral("林凡今年22歲。待補TODO。"));
    const QString after = NovelDebugger(book).run().as_text();
    ASSERT_NE(before, after);
    ASSERT_TRUE(window_settled(window));
    ASSERT_TRUE(check->report());
    EXPECT_TRUE(check->report()->as_text() == before || check->report()->as_text() == after);
    EXPECT_TRUE(check->run_button->isEnabled());
    EXPECT_FALSE(check->is_checking());
    EXPECT_TRUE(check->summary_label->text().startsWith(check->report()->summary()));

    check->run_button->click();
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(check->report()->as_text(), after);
}

// A switch or a close while the book's jobs run: nothing is written or shown afterwards.
TEST_F(BackgroundReactions, ASwitchOrACloseWithJobsRunningWritesNothingAfterwards) {
    const QString second = BookManager::create_book(folder.path(), QStringLiteral("第二本書"));
    NovelRepository(BookPaths(second).novel())
        .save(NovelDocument(QStringLiteral("第二本書"), {Chapter(QStringLiteral("第一章"), QStringLiteral("雨停了。"))}));
    // The mirrored entries of one book in the shared article database.
    const auto mirrors_of = [](const QString& root) {
        const OwnArticleAutoSyncEngine engine(StyleReferenceRepository(shared_style_library_path()), root);
        QStringList texts;
        for (const StyleReference& entry : engine.repository().load_all())
            if (entry.source_key.startsWith(engine.book_prefix())) texts << entry.article_text;
        return texts;
    };
    {
        MainWindow window(book);
        ASSERT_TRUE(window_settled(window));
        StateLedgerPanel* old_ledger = window.book_ui().novel_tools_panel->state_ledger_panel;
        ASSERT_TRUE(window._navigate_to(old_ledger));
        type_and_save(window, QStringLiteral("林凡今年23歲。"));
        prompts.answers << second;
        window.open_book();
        ASSERT_EQ(window.project_root(), second);
        const QStringList at_switch = mirrors_of(book);
        ASSERT_TRUE(window_settled(window));
        EXPECT_EQ(mirrors_of(book), at_switch) << "nothing of the first book was written after the switch";
        EXPECT_EQ(mirrors_of(second), QStringList{QStringLiteral("雨停了。")}) << "the second book's own opening";

        // A close while a save's jobs run: a write under way may end first, nothing comes after.
        type_and_save(window, QStringLiteral("雨又下了。"));
        EXPECT_TRUE(window.close());
        const QStringList at_close = mirrors_of(second);
        EXPECT_TRUE(testenv::wait_until([] { return BackgroundJob::active_threads() == 0; }));
        EXPECT_EQ(mirrors_of(second), at_close);
    }
    for (const auto& shown : prompts.shown)
        EXPECT_EQ(shown.kind, QStringLiteral("folder")) << "no box: " << shown.title.toStdString();
}

}  // namespace
}  // namespace background_reactions_test
