// The window's part of the chapter linked update: the editor's request opens the preview, and an
// applied (or taken back) update reloads the pages.
#include "app/book_ui.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_linked_update_coordinator.h"
#include "app/chapters/desk/chapter_linked_update_dialog.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_panel.h"
#include "app/characters/character_repository.h"
#include "app/common/file_version.h"
#include "app/main_window.h"
#include "app/manuscript_analysis/manuscript_analysis_panel.h"
#include "app/novel_ai/ai_provider_panel.h"
#include "app/novel_ai/assistants/gpt_control_panel.h"
#include "app/novel_ai/workspace/ai_workspace_panel.h"
#include "app/novel_tools_panel.h"
#include "app/style_library/style_reference_panel.h"
#include "app/world/world_repository.h"
#include "app/story_design/story_design_panel.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"
#include "tests/shell/window_ai_jobs.h"
#include "tests/shell/window_settling.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSemaphore>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

const QString FIRST = QStringLiteral("a0000000000000000000000000000001");
const QString SECOND = QStringLiteral("a0000000000000000000000000000002");
const QString APPLIED_STATUS = QStringLiteral("正文連動已確認套用：人物、設定、地圖、關係圖、伏筆與 AI 資料已同步");

class LinkedUpdateWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::clear_settings();
        book = BookManager::create_book(folder.path(), QStringLiteral("青雲記"));
        const BookPaths paths(book);
        NovelRepository(paths.novel())
            .save(NovelDocument(QStringLiteral("青雲記"),
                                {Chapter(QStringLiteral("第一章"), QStringLiteral("林青與王五閒談。"), {}, {}, FIRST),
                                 Chapter(QStringLiteral("第二章"), QStringLiteral("林青來到北城。"), {}, {}, SECOND)}));
        CharacterRepository(paths.characters())
            .save_all({Character({.name = QStringLiteral("林青"), .character_id = "lin"}),
                       Character({.name = QStringLiteral("王五"), .character_id = "wang"})});
        WorldRepository(paths.world()).save_all({WorldEntry("location", QStringLiteral("北城"), {}, {}, "north")});
    }
    static QString place_of(const QList<Character>& characters) {
        for (const Character& c : characters)
            if (c.character_id == "lin")
                for (const auto& [label, value] : c.custom_fields)
                    if (label == QStringLiteral("目前位置")) return value;
        return QString();
    }
    // What the character page shows of 林青's place: a hidden page reads its store when shown, so
    // the page is shown (and the one shown before comes back) to see what the author would see.
    static QString shown_place(MainWindow& window) {
        QWidget* before = window.book_ui().shown_page();
        CharacterPanel* page = window.book_ui().character_panel;
        EXPECT_TRUE(window._navigate_to(page));
        EXPECT_TRUE(testenv::wait_until([page] { return !page->is_refreshing(); }));
        const QString place = place_of(page->characters());
        if (before) window._navigate_to(before);
        return place;
    }
    // The pages read the written stores one per turn of the event loop after the reaction.
    static bool reloaded(const MainWindow& window) {
        return testenv::wait_until([&] { return !window.restore_reload_running(); });
    }
    // Applies the place of 林青 from the second chapter, as the preview would.
    void apply_place() const {
        ChapterLinkedUpdateCoordinator coordinator(book);
        const LinkedUpdateReport report = coordinator.analyze(SECOND);
        for (const LinkedUpdateCandidate& c : report.candidates())
            if (c.title() == QStringLiteral("更新「林青」目前位置")) coordinator.apply(report, {c.candidate_id()});
    }

    TempFolder folder;
    QString book;
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
};

TEST_F(LinkedUpdateWindowTest, TheEditorsRequestOpensThePreviewAndAnApplyRefreshesThePages) {
    MainWindow window(book);
    ChapterPanel* editor = window.book_ui().chapter_panel;
    editor->select_chapter(SECOND);
    window._navigate_to(window.book_ui().character_panel);

    bool answered = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<ChapterLinkedUpdateDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->chapter_id(), SECOND);
        if (!testenv::wait_until([&] { return !dialog->is_analysing(); })) {
            ADD_FAILURE() << "the analysis did not end";
            dialog->reject();
            return;
        }
        dialog->clear_button->click();
        for (int row = 0; row < dialog->table->rowCount(); ++row)
            if (dialog->table->item(row, 3)->text() == QStringLiteral("更新「林青」目前位置"))
                dialog->table->item(row, 0)->setCheckState(Qt::Checked);
        prompts.answers << true;
        dialog->apply_button->click();
        answered = true;
    });
    editor->request_linked_update();

    ASSERT_TRUE(answered);
    ASSERT_TRUE(reloaded(window));
    EXPECT_EQ(shown_place(window), QStringLiteral("北城"));
    EXPECT_EQ(editor->current_chapter_id(), SECOND);
    EXPECT_EQ(window.book_ui().shown_page(), editor);
    EXPECT_EQ(window.statusBar()->currentMessage(), APPLIED_STATUS);
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("確認更新正典資料"), QStringLiteral("正文連動更新完成")}));
}

TEST_F(LinkedUpdateWindowTest, WhileTheApplyWritesTheWindowCountsItAsBusyWork) {
    MainWindow window(book);
    window.show();
    ChapterPanel* editor = window.book_ui().chapter_panel;
    editor->select_chapter(SECOND);
    EXPECT_FALSE(window._has_busy_task());

    bool held = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<ChapterLinkedUpdateDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (!testenv::wait_until([&] { return !dialog->is_analysing(); })) {
            ADD_FAILURE() << "the analysis did not end";
            dialog->reject();
            return;
        }
        auto gate = std::make_shared<QSemaphore>();
        dialog->before_write = [gate] { gate->acquire(); };
        prompts.answers << true;
        dialog->apply_button->click();
        held = dialog->is_applying();
        EXPECT_TRUE(window._has_busy_task());
        // A failed apply or an undo restores novel.json too: the editor holds still meanwhile.
        EXPECT_TRUE(editor->is_held_for_book_write());
        // Neither closing nor switching the book goes ahead while the stores are being written.
        EXPECT_FALSE(window.close());
        EXPECT_FALSE(window._prepare_book_switch());
        EXPECT_TRUE(window.isVisible());
        gate->release();
    });
    editor->request_linked_update();

    EXPECT_TRUE(held);
    EXPECT_FALSE(window._has_busy_task());
    ASSERT_TRUE(reloaded(window));
    EXPECT_FALSE(editor->is_held_for_book_write());
    ASSERT_TRUE(testenv::wait_until([&] { return !editor->is_reading(); }));
    EXPECT_EQ(editor->current_chapter_id(), SECOND);
    EXPECT_EQ(place_of(CharacterRepository(BookPaths(book).characters()).load_all()), QStringLiteral("北城"));
    EXPECT_EQ(window.statusBar()->currentMessage(), APPLIED_STATUS);
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("確認更新正典資料"), QStringLiteral("工作正在進行"),
                                             QStringLiteral("目前無法切換新書"), QStringLiteral("正文連動更新完成")}));
}

TEST_F(LinkedUpdateWindowTest, AnUndoReloadsThePagesAsAnApplyDoes) {
    MainWindow window(book);
    apply_place();
    ASSERT_EQ(shown_place(window), QStringLiteral("北城"));
    window.book_ui().chapter_panel->select_chapter(FIRST);
    ChapterLinkedUpdateCoordinator(book).undo_last();
    window._linked_update_applied(SECOND);
    ASSERT_TRUE(reloaded(window));
    EXPECT_EQ(window.book_ui().chapter_panel->current_chapter_id(), SECOND);
    EXPECT_EQ(window.statusBar()->currentMessage(), APPLIED_STATUS);
    EXPECT_EQ(shown_place(window), QString());
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// The take-back through the preview: the editor is read-only from the click until it holds the
// restored novel.json, which it reads on a worker; the end of the write does not wait for that read.
TEST_F(LinkedUpdateWindowTest, ATakeBackKeepsTheEditorReadOnlyUntilTheRestoredBookIsIn) {
    MainWindow window(book);
    window.show();
    apply_place();
    ChapterPanel* editor = window.book_ui().chapter_panel;
    editor->select_chapter(FIRST);
    QTextEdit* content = editor->findChild<QTextEdit*>(QStringLiteral("content_editor"));

    bool clicked = false;
    bool reading_at_end = false;
    bool read_only_at_end = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<ChapterLinkedUpdateDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (!testenv::wait_until([&] { return !dialog->is_analysing(); }) || !dialog->undo_button->isEnabled()) {
            ADD_FAILURE() << "nothing to take back";
            dialog->reject();
            return;
        }
        // After the window's own reactions to the end of the write.
        QObject::connect(dialog, &ChapterLinkedUpdateDialog::book_write_finished, dialog, [&] {
            reading_at_end = editor->is_reading();
            read_only_at_end = content->isReadOnly();
        });
        prompts.answers << true;
        dialog->undo_button->click();
        EXPECT_TRUE(content->isReadOnly());
        clicked = true;
    });
    editor->request_linked_update();

    ASSERT_TRUE(clicked);
    EXPECT_TRUE(reading_at_end) << "the restored book is read on a worker, not waited for";
    EXPECT_TRUE(read_only_at_end);
    bool editable_early = false;
    ASSERT_TRUE(testenv::wait_until([&] {
        if (editor->is_reading() && !content->isReadOnly()) editable_early = true;
        return !window.restore_reload_running() && !editor->is_reading();
    }));
    EXPECT_FALSE(editable_early) << "the editor is editable only once it holds the restored book";
    EXPECT_FALSE(content->isReadOnly());
    EXPECT_EQ(editor->written_version()->stamp, FileStamp::of(BookPaths(book).novel()));
    EXPECT_EQ(editor->current_chapter_id(), SECOND);
    EXPECT_EQ(content->toPlainText(), QStringLiteral("林青來到北城。"));
    EXPECT_EQ(window.statusBar()->currentMessage(), APPLIED_STATUS);
    EXPECT_EQ(shown_place(window), QString());
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("確認整批復原"), QStringLiteral("正文連動已整批復原")}));
}

// The pages read again one per turn of the event loop, not all inside the reaction; the editor's
// pending edit is saved first and kept, and the chapter is selected once the editor holds the
// written book, before the done status.
TEST_F(LinkedUpdateWindowTest, AnApplyReloadsThePagesStagedAfterSavingTheirEdits) {
    MainWindow window(book);
    ASSERT_EQ(shown_place(window), QString());  // the character page holds the list before the apply
    ChapterPanel* editor = window.book_ui().chapter_panel;
    editor->select_chapter(FIRST);
    editor->findChild<QTextEdit*>(QStringLiteral("content_editor"))->setPlainText(QStringLiteral("還沒存的開場。"));
    ASSERT_TRUE(editor->has_pending_edit());
    window.statusBar()->clearMessage();
    // The pages the reaction asks to read the written stores, in order.
    QList<QWidget*> restored;
    const_cast<BookUi&>(window.book_ui()).on_page_step = [&](QWidget* page, const char* step) {
        if (QByteArrayView(step) == "restore") restored << page;
    };

    apply_place();
    window._linked_update_applied(SECOND);
    // Inside the reaction the editor saved its edit and started its read; every later page reads in
    // a later turn of the event loop, and the done status waits for them.
    EXPECT_EQ(restored, QList<QWidget*>{editor});
    EXPECT_TRUE(window.restore_reload_running());
    EXPECT_NE(window.statusBar()->currentMessage(), APPLIED_STATUS);
    EXPECT_EQ(NovelRepository(BookPaths(book).novel()).load().chapters[0].content, QStringLiteral("還沒存的開場。"));

    bool selected_early = false;
    ASSERT_TRUE(testenv::wait_until([&] {
        if (window.restore_reload_running() && editor->current_chapter_id() == SECOND) selected_early = true;
        return !window.restore_reload_running();
    }));
    EXPECT_FALSE(selected_early) << "the chapter is selected once the editor has read the written book";
    EXPECT_TRUE(restored.contains(window.book_ui().character_panel)) << "the later pages read in their turns";
    EXPECT_EQ(editor->current_chapter_id(), SECOND);
    EXPECT_EQ(window.book_ui().shown_page(), editor);
    EXPECT_EQ(window.statusBar()->currentMessage(), APPLIED_STATUS);
    EXPECT_EQ(editor->document.chapters[0].content, QStringLiteral("還沒存的開場。"));
    EXPECT_FALSE(editor->has_pending_edit());
    EXPECT_EQ(shown_place(window), QStringLiteral("北城"));
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_TRUE(window_settled(window));
}

// A page whose edit cannot be saved keeps it and is not read over; the others read again at once.
TEST_F(LinkedUpdateWindowTest, AnEditThatCannotBeSavedStopsTheReloadOfItsPageAndSaysSo) {
    MainWindow window(book);
    ASSERT_EQ(shown_place(window), QString());
    ChapterPanel* editor = window.book_ui().chapter_panel;
    editor->select_chapter(FIRST);
    editor->findChild<QTextEdit*>(QStringLiteral("content_editor"))->setPlainText(QStringLiteral("存不進去的正文"));
    apply_place();
    {
        const ScopedWriteFailure failure(BookPaths(book).novel(), ENOSPC);
        window._linked_update_applied(SECOND);
    }
    EXPECT_FALSE(window.restore_reload_running());
    EXPECT_TRUE(editor->has_pending_edit());
    EXPECT_EQ(editor->current_chapter_id(), FIRST);
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("儲存失敗"), QStringLiteral("連動更新未完成")}));
    EXPECT_EQ(prompts.shown.last().text, QStringLiteral("章節尚未成功儲存，已停止重新載入。"));
    EXPECT_NE(window.statusBar()->currentMessage(), APPLIED_STATUS);
    EXPECT_EQ(shown_place(window), QStringLiteral("北城"));
}

TEST_F(LinkedUpdateWindowTest, AFolderThatIsNoLongerABookShowsTheErrorAndOpensNothing) {
    MainWindow window(book);
    QFile::remove(BookPaths(book).characters());
    window._open_chapter_linked_update(SECOND);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("正文連動分析失敗")});
    EXPECT_EQ(prompts.shown[0].kind, "warning");
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("這不是有效的 Solvane 新書資料夾，缺少：characters.json"));
}

TEST_F(LinkedUpdateWindowTest, WhileAJobHoldsTheRefreshThePagesOfTheWrittenStoresStillReload) {
    FakeHttpServer server;
    MainWindow window(book);
    StoryDesignPanel* design = hold_story_design_analysis(window, server);
    ASSERT_TRUE(design->is_busy());
    ChapterPanel* editor = window.book_ui().chapter_panel;
    editor->select_chapter(FIRST);
    prompts.shown.clear();

    apply_place();
    window._linked_update_applied(SECOND);

    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("目前無法連動更新")});
    // The character page would otherwise save its older list over the applied one at its next edit.
    EXPECT_EQ(shown_place(window), QStringLiteral("北城"));
    EXPECT_EQ(editor->current_chapter_id(), FIRST);
    EXPECT_NE(window.statusBar()->currentMessage(), APPLIED_STATUS);

    design->stop_analysis_button->click();
    ASSERT_TRUE(QTest::qWaitFor([design] { return !design->is_busy(); }, 10000));
    EXPECT_TRUE(window.close());
}

// The GPT control channel writes the novel, characters, world and story design: when a job holds
// the full refresh after its apply, the pages of those stores still read them again.
TEST_F(LinkedUpdateWindowTest, WhileAJobHoldsTheRefreshAGptControlApplyStillReloadsItsPages) {
    FakeHttpServer server;
    MainWindow window(book);
    StoryDesignPanel* design = hold_story_design_analysis(window, server);
    ASSERT_TRUE(design->is_busy());
    ChapterPanel* editor = window.book_ui().chapter_panel;
    editor->select_chapter(FIRST);
    ASSERT_EQ(shown_place(window), QString());
    prompts.shown.clear();

    // What an apply writes, after it flushed the editor.
    const BookPaths paths(book);
    NovelRepository(paths.novel())
        .save(NovelDocument(QStringLiteral("青雲記"),
                            {Chapter(QStringLiteral("第一章"), QStringLiteral("GPT 改寫的開場。"), {}, {}, FIRST),
                             Chapter(QStringLiteral("第二章"), QStringLiteral("林青來到北城。"), {}, {}, SECOND)}));
    QList<Character> characters = CharacterRepository(paths.characters()).load_all();
    characters[0].custom_fields = {{QStringLiteral("目前位置"), QStringLiteral("南城")}};
    CharacterRepository(paths.characters()).save_all(characters);
    emit window.book_ui().gpt_control_panel->data_changed(QString());

    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("目前無法連動更新")});
    ASSERT_NE(editor->current_chapter(), nullptr);
    EXPECT_EQ(editor->current_chapter()->content, QStringLiteral("GPT 改寫的開場。"));
    EXPECT_EQ(shown_place(window), QStringLiteral("南城"));

    design->stop_analysis_button->click();
    ASSERT_TRUE(QTest::qWaitFor([design] { return !design->is_busy(); }, 10000));
    EXPECT_TRUE(window.close());
}

TEST_F(LinkedUpdateWindowTest, TheBusyTestAsksTheGptControlChannelFourth) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    const QList<QWidget*> order = ui.busy_test_order();
    ASSERT_GE(order.size(), 7);
    EXPECT_EQ(order.mid(0, 7),
              (QList<QWidget*>{ui.ai_workspace, ui.manuscript_analysis_panel, ui.ai_provider_panel, ui.gpt_control_panel,
                               ui.style_reference_panel, ui.story_design_panel, ui.novel_tools_panel}));
}

}  // namespace
