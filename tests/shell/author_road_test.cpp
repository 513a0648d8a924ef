// The author's whole road through the real window, each step by its page's own action: a chapter
// written and autosaved, a linked update that adds a character, the next chapter written by the
// local model and accepted, the novel check, and a backup restored after the book changed.
#include "app/book_ui.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_linked_update_dialog.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_panel.h"
#include "app/characters/character_repository.h"
#include "app/data_safety/data_safety_panel.h"
#include "app/main_window.h"
#include "app/novel_ai/workspace/ai_workspace_panel.h"
#include "app/novel_ai/workspace/unified_ai_creation_panel.h"
#include "app/novel_debug/debug_panel.h"
#include "app/novel_tools_panel.h"
#include "app/story_design/story_design_panel.h"
#include "app/story_design/story_design_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/shell/window_ai_jobs.h"
#include "tests/shell/window_settling.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

namespace author_road_test {
namespace {

const QString FIRST_TEXT =
    QStringLiteral("林青遇見了陌生少年趙雲飛。趙雲飛說：「我叫趙雲飛。」林青信任趙雲飛。兩人一起走進北城。");
const QString DRAFT = QStringLiteral("第二天清晨，林青和趙雲飛離開北城，沿著河岸往南走。");
const QString NEW_CHARACTER = QStringLiteral("新增人物「趙雲飛」並建立本章出場聯動");

QStringList names_of(const QList<Character>& characters) {
    QStringList names;
    for (const Character& c : characters) names << c.name;
    return names;
}

class AuthorRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::clear_settings();
        book = BookManager::create_book(folder.path(), QStringLiteral("青雲記"));
        CharacterRepository(paths().characters()).save_all({Character({.name = QStringLiteral("林青"), .character_id = "lin"})});
        server.route("POST", "/api/generate",
                     FakeReply::json("{\"response\": \"" + DRAFT.toUtf8() + "\", \"done\": true}"));
    }
    BookPaths paths() const { return BookPaths(book); }
    QList<Character> stored_characters() const { return CharacterRepository(paths().characters()).load_all(); }
    // What the character page shows once the author opens it (a hidden page reads when shown).
    QStringList shown_characters(MainWindow& window) const {
        CharacterPanel* page = window.book_ui().character_panel;
        EXPECT_TRUE(window._navigate_to(page));
        EXPECT_TRUE(window_settled(window));
        return names_of(page->characters());
    }

    TempFolder folder;
    QString book;
    FakeHttpServer server;
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
};

TEST_F(AuthorRoadTest, WriteLinkContinueCheckBackUpAndRestore) {
    MainWindow window(book);
    window.show();
    use_fake_local_model(window, server);
    const BookUi& ui = window.book_ui();
    ChapterPanel* editor = ui.chapter_panel;
    ASSERT_TRUE(window._navigate_to(editor));

    // 1. A new chapter, written and left to the autosave.
    prompts.answers << QStringLiteral("第一章");
    editor->findChild<QAction*>(QStringLiteral("add_blank_chapter_action"))->trigger();
    ASSERT_EQ(editor->document.chapters.size(), 1);
    const QString first_id = editor->current_chapter_id();
    QSignalSpy saved(editor, &ChapterPanel::chapter_saved);
    editor->findChild<QTextEdit*>(QStringLiteral("content_editor"))->setPlainText(FIRST_TEXT);
    ASSERT_TRUE(editor->has_pending_edit());
    ASSERT_TRUE(saved.wait(5000));
    EXPECT_EQ(saved.last().at(0).toString(), first_id);
    ASSERT_TRUE(window_settled(window));
    EXPECT_FALSE(editor->has_pending_edit());
    EXPECT_EQ(NovelRepository(paths().novel()).load().chapters.at(0).content, FIRST_TEXT);
    EXPECT_EQ(window.statusBar()->currentMessage(),
              QStringLiteral("正文已儲存：章節事件、時間線、伏筆、大綱、狀態與文章資料庫已更新；正典欄位請按「正文連動更新」預覽確認"));

    // 2. The linked update of that chapter, with only the new character ticked.
    ASSERT_EQ(shown_characters(window), QStringList{QStringLiteral("林青")});
    ASSERT_TRUE(window._navigate_to(editor));
    bool applied = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<ChapterLinkedUpdateDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (!testenv::wait_until([&] { return !dialog->is_analysing(); })) {
            ADD_FAILURE() << "the analysis did not end";
            dialog->reject();
            return;
        }
        dialog->clear_button->click();
        bool ticked = false;
        for (int row = 0; row < dialog->table->rowCount(); ++row)
            if (dialog->table->item(row, 3)->text() == NEW_CHARACTER) {
                dialog->table->item(row, 0)->setCheckState(Qt::Checked);
                ticked = true;
            }
        if (!ticked) {
            ADD_FAILURE() << "the preview offers no new character";
            dialog->reject();
            return;
        }
        prompts.answers << true;
        dialog->apply_button->click();
        applied = true;
    });
    editor->findChild<QAction*>(QStringLiteral("linked_update_action"))->trigger();
    ASSERT_TRUE(applied);
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(names_of(stored_characters()), (QStringList{QStringLiteral("林青"), QStringLiteral("趙雲飛")}));
    EXPECT_EQ(window.statusBar()->currentMessage(),
              QStringLiteral("正文連動已確認套用：人物、設定、地圖、關係圖、伏筆與 AI 資料已同步"));
    EXPECT_EQ(editor->current_chapter_id(), first_id);
    EXPECT_EQ(shown_characters(window), (QStringList{QStringLiteral("林青"), QStringLiteral("趙雲飛")}));

    // 3. "承接並建立下一章" from the editor; the local model's draft is accepted.
    ASSERT_TRUE(window._navigate_to(editor));
    prompts.answers << QStringLiteral("承接並建立下一章") << QStringLiteral("第二章") << QString();
    editor->findChild<QPushButton*>(QStringLiteral("ai_assist_button"))->click();
    UnifiedAICreationPanel* creation = ui.ai_workspace->unified_panel;
    EXPECT_EQ(ui.shown_page(), static_cast<QWidget*>(ui.ai_workspace));
    ASSERT_TRUE(testenv::wait_until([&] { return !creation->job_running(); }));
    ASSERT_TRUE(creation->pending_proposal()) << prompts.titles().join(" | ").toStdString();
    EXPECT_TRUE(window._has_busy_task());  // the draft waits for the author
    EXPECT_EQ(server.request_count(), 1);
    prompts.answers << true;
    creation->accept_button()->click();
    ASSERT_TRUE(window_settled(window));
    EXPECT_FALSE(window._has_busy_task());
    const NovelDocument written = NovelRepository(paths().novel()).load();
    ASSERT_EQ(written.chapters.size(), 2);
    EXPECT_EQ(written.chapters[0].content, FIRST_TEXT);
    EXPECT_EQ(written.chapters[1].title, QStringLiteral("第二章"));
    EXPECT_TRUE(written.chapters[1].content.contains(DRAFT)) << written.chapters[1].content.toStdString();
    // The editor reloaded and shows the chapter just written.
    EXPECT_EQ(editor->current_chapter_id(), written.chapters[1].chapter_id);
    ASSERT_NE(editor->current_chapter(), nullptr);
    EXPECT_EQ(editor->current_chapter()->content, written.chapters[1].content);

    // 4. The novel check over the whole book; it reads and writes nothing of the book's data.
    const testenv::Files before_check = testenv::files_under(paths().data_dir());
    DebugPanel* check = ui.novel_tools_panel->debug_panel;
    ASSERT_TRUE(window._navigate_to(check));
    check->run_button->click();
    ASSERT_TRUE(window_settled(window));
    ASSERT_TRUE(testenv::wait_until([&] { return !check->is_checking(); }));
    ASSERT_TRUE(check->report());
    EXPECT_TRUE(check->summary_label->text().startsWith(check->report()->summary()));
    EXPECT_TRUE(check->run_button->isEnabled());
    EXPECT_EQ(testenv::files_under(paths().data_dir()), before_check);

    // 5. A backup from the data safety page.
    DataSafetyPanel* safety = ui.novel_tools_panel->data_safety_panel;
    ASSERT_TRUE(window._navigate_to(safety));
    prompts.shown.clear();
    prompts.answers << QStringLiteral("路上的備份");
    safety->create_button()->click();
    ASSERT_EQ(prompts.message_boxes().size(), 1);
    EXPECT_EQ(prompts.message_boxes()[0].title, QStringLiteral("完整備份已建立"));
    const std::optional<BackupRecord> backup = safety->selected_record();
    ASSERT_TRUE(backup);
    const testenv::Files backed_up = testenv::files_under(paths().data_dir());

    // 6. The book changes: the second chapter rewritten and autosaved, the design's tone set on its
    // page, a character added by another program.
    ASSERT_TRUE(window._navigate_to(editor));
    editor->findChild<QTextEdit*>(QStringLiteral("content_editor"))->setPlainText(QStringLiteral("改過的第二章。"));
    ASSERT_TRUE(saved.wait(5000));
    ASSERT_TRUE(window_settled(window));
    StoryDesignPanel* design = ui.story_design_panel;
    ASSERT_TRUE(window._navigate_to(design));
    ASSERT_TRUE(window_settled(window));  // the page reads the design on a worker
    auto* tone = qobject_cast<QPlainTextEdit*>(design->style_editors.value("tone"));
    ASSERT_NE(tone, nullptr);
    tone->setPlainText(QStringLiteral("冷峻"));
    ASSERT_TRUE(design->flush_pending());
    const StoryDesignRepository design_store(paths().story_design());
    ASSERT_EQ(design_store.load().style.tone, QStringLiteral("冷峻"));
    QList<Character> cast = stored_characters();
    cast.append(Character({.name = QStringLiteral("王五")}));
    CharacterRepository(paths().characters()).save_all(cast);
    ASSERT_EQ(shown_characters(window).size(), 3);
    ASSERT_NE(testenv::files_under(paths().data_dir()), backed_up);

    // 7. The restore of that backup while the editor and the design page hold unsaved edits: the
    // editor's is saved first (into the safety backup the restore takes), the design page's is
    // dropped; data/ is the backup's, and no page writes over it afterwards.
    ASSERT_TRUE(window._navigate_to(design));
    tone->setPlainText(QStringLiteral("沒存的語氣"));
    design->save_timer->stop();
    ASSERT_TRUE(design->has_pending_edit());
    ASSERT_TRUE(window._navigate_to(editor));
    editor->findChild<QTextEdit*>(QStringLiteral("content_editor"))->setPlainText(QStringLiteral("還原前沒存的字"));
    editor->autosave_timer->stop();
    ASSERT_TRUE(editor->has_pending_edit());
    ASSERT_TRUE(window._navigate_to(safety));
    safety->refresh();
    int row = -1;
    for (int i = 0; i < safety->records().size(); ++i)
        if (safety->records()[i].path() == backup->path()) row = i;
    ASSERT_GE(row, 0);
    safety->table()->selectRow(row);
    prompts.shown.clear();
    prompts.answers << true;
    safety->restore_button()->click();
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("確認還原完整新書"), QStringLiteral("完整新書已還原")}));
    EXPECT_EQ(testenv::files_under(paths().data_dir()), backed_up);
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("完整新書已還原，所有頁面已重新載入"));
    EXPECT_FALSE(editor->has_pending_edit());
    ASSERT_EQ(editor->document.chapters.size(), 2);
    EXPECT_EQ(editor->document.chapters[1].content, written.chapters[1].content);
    EXPECT_EQ(shown_characters(window), (QStringList{QStringLiteral("林青"), QStringLiteral("趙雲飛")}));
    ASSERT_TRUE(window._navigate_to(design));
    ASSERT_TRUE(window_settled(window));
    EXPECT_FALSE(design->has_pending_edit());
    EXPECT_EQ(tone->toPlainText(), QString());
    // Every page shown once more, then the window closed: still the backup's files.
    for (const BookPage& page : ui.pages()) {
        window._navigate_to(page.widget);
        ASSERT_TRUE(window_settled(window));
    }
    EXPECT_TRUE(window.close());
    EXPECT_EQ(testenv::files_under(paths().data_dir()), backed_up);
    EXPECT_EQ(prompts.shown.size(), 2) << prompts.titles().join(" | ").toStdString();
}

}  // namespace
}  // namespace author_road_test
