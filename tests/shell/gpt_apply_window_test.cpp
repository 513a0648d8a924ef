// The GPT control page applies its previews on a worker while the author may go on typing in the
// chapter editor: the editor is read-only from the apply's start to its end, and afterwards
// novel.json and the editor both hold the applied chapter.
#include "app/book_ui.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "app/main_window.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_ai/assistants/gpt_control_panel.h"
#include "app/novel_ai/assistants/gpt_control_tool_registry.h"
#include "tests/common/qstring_printer.h"
#include "tests/shell/window_settling.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace {

// The same key goes to the provider manager and to the page's responses config, so both point at
// the fake server with one credential.
const QString KEY = QStringLiteral("sk-window-apply-0123456789");

// The first turn's reply: a single function call asking to update chapter c1's content, which the
// page turns into the one waiting preview.
const QByteArray PROPOSE_TURN =
    R"({"id":"r1","output":[{"type":"function_call","call_id":"a","name":"propose_chapter_change","arguments":)"
    R"("{\"operation\":\"update\",\"target\":\"c1\",\"title\":null,\"content\":\"晴。\",\"summary\":null,\"notes\":null}"}]})";

class GptApplyWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::clear_settings();
        book = BookManager::create_book(folder.path(), QStringLiteral("控制"));
        // Chapter c1 starts as "雨。"; the tests tell an applied chapter ("晴。") from an unapplied
        // one by this text.
        NovelRepository(BookPaths(book).novel())
            .save(NovelDocument(QStringLiteral("控制"), {Chapter(QStringLiteral("第一章"), QStringLiteral("雨。"), {}, {}, "c1")}));
        // The counter is shared by every copy of the handler, so only the first POST gets the
        // proposal; each later POST gets a plain text reply, which ends the run.
        auto turn = std::make_shared<std::atomic<int>>(0);
        server.route("POST", "/v1/responses", [turn](const RecordedRequest&) {
            return FakeReply::json((*turn)++ == 0 ? PROPOSE_TURN : QByteArray(R"({"id":"r2","output_text":"已建立預覽"})"));
        });
    }

    // The window's GPT page on the fake server, with one preview of chapter c1 waiting.
    GPTControlPanel& queue_preview(MainWindow& window) {
        // API mode aimed at the fake server; the Ollama fields only take their defaults so the
        // request is complete.
        AIConfigureRequest request;
        request.mode = QStringLiteral("api");
        request.ollama_endpoint = AIProviderManager::DEFAULT_OLLAMA_ENDPOINT;
        request.ollama_model = AIProviderManager::DEFAULT_OLLAMA_MODEL;
        request.api_endpoint = server.url(QStringLiteral("/v1/chat/completions"));
        request.api_model = QStringLiteral("gpt-test");
        request.api_key = KEY;
        window.ai_provider_manager()->configure(request);
        GPTControlPanel& page = *window.book_ui().gpt_control_panel;
        // The page sends its runs to /v1/responses, the route scripted in SetUp, rather than the
        // provider's chat endpoint.
        page.set_config_source(
            [this] { return OpenAIResponsesConfig{server.url(QStringLiteral("/v1/responses")), QStringLiteral("gpt-test"), KEY}; });
        page.request_box()->setPlainText(QStringLiteral("把第一章改成晴天"));
        page.send_button()->click();
        // Waits up to 10 s for the run to end; an enabled apply button then shows that a preview
        // is queued.
        EXPECT_TRUE(testenv::wait_until([&] { return !page.is_busy(); }, 10000));
        EXPECT_TRUE(page.apply_button()->isEnabled());
        return page;
    }

    TempFolder folder;
    QString book;
    FakeHttpServer server;
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
};

TEST_F(GptApplyWindowTest, KeysTypedDuringTheApplyNeverWriteTheOldChapterBack) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    ChapterPanel& editor = *ui.chapter_panel;
    auto* content = editor.findChild<QTextEdit*>(QStringLiteral("content_editor"));
    auto* status = editor.findChild<QLabel*>(QStringLiteral("save_status_label"));
    ASSERT_TRUE(content && status);
    ASSERT_TRUE(window._navigate_to(&editor));
    editor.select_chapter(QStringLiteral("c1"));
    ASSERT_EQ(content->toPlainText(), QStringLiteral("雨。"));
    GPTControlPanel& page = queue_preview(window);

    // The worker stops once the apply has written the book, until the test lets it end.
    std::atomic<bool> written{false};
    std::atomic<bool> go_on{false};
    // Runs the real apply, sets `written`, then waits up to 2000 × 5 ms = 10 s for `go_on`, so the
    // test can type while novel.json already holds the new chapter but the apply has not yet
    // ended.
    page.apply_work = [&written, &go_on](const QString& root, const QList<GPTControlProposal>& proposals,
                                         const std::function<bool()>& cancel_check) {
        GPTControlApplyResult result = GPTControlToolRegistry::apply(root, proposals, cancel_check);
        written = true;
        for (int i = 0; i < 2000 && !go_on; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return result;
    };
    // The click asks for confirmation first; this answer accepts it.
    prompts.answers = {true};
    page.apply_button()->click();
    // The hold starts at the click, before the worker writes anything.
    ASSERT_TRUE(page.is_applying());
    EXPECT_TRUE(content->isReadOnly());
    EXPECT_EQ(status->text(), QStringLiteral("正在套用 GPT 修改，正文暫時唯讀…"));
    ASSERT_TRUE(testenv::wait_until([&] { return written.load(); }, 10000));

    // The author types on, and the autosave comes due: neither touches the applied file.
    content->setFocus();
    // The editor is read-only, so the keys change nothing; the autosave then finds no pending edit
    // and starts no write that could put "雨。" back over the applied file.
    QTest::keyClicks(content, QStringLiteral("typed"));
    editor.autosave();
    QTest::qWait(50);
    EXPECT_EQ(content->toPlainText(), QStringLiteral("雨。"));
    EXPECT_FALSE(editor.has_pending_edit());
    EXPECT_FALSE(editor.is_writing());
    go_on = true;

    // Done only when the apply has ended, the hold is lifted and the editor has finished reading
    // the written book.
    ASSERT_TRUE(testenv::wait_until([&] { return !page.is_busy() && !editor.is_held_for_book_write() && !editor.is_reading(); },
                                    10000));
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(NovelRepository(BookPaths(book).novel()).load().chapters[0].content, QStringLiteral("晴。"));
    EXPECT_EQ(editor.current_chapter_id(), QStringLiteral("c1"));
    EXPECT_EQ(content->toPlainText(), QStringLiteral("晴。"));
    EXPECT_FALSE(content->isReadOnly());
    EXPECT_EQ(status->text(), QStringLiteral("已儲存"));
    QStringList titles;
    for (const ScriptedPrompter::Shown& box : prompts.message_boxes()) titles << box.title;
    EXPECT_EQ(titles, QStringList{QStringLiteral("GPT 修改已套用")});

    // Typing goes on from the applied text.
    content->moveCursor(QTextCursor::End);
    QTest::keyClicks(content, QStringLiteral("A"));
    ASSERT_TRUE(editor.flush_pending());
    EXPECT_EQ(NovelRepository(BookPaths(book).novel()).load().chapters[0].content, QStringLiteral("晴。A"));
}

// A failed apply (the book changed since the run) lifts the hold too, and the editor is writable again.
TEST_F(GptApplyWindowTest, AFailedApplyLeavesTheEditorWritable) {
    MainWindow window(book);
    ChapterPanel& editor = *window.book_ui().chapter_panel;
    auto* content = editor.findChild<QTextEdit*>(QStringLiteral("content_editor"));
    GPTControlPanel& page = queue_preview(window);
    // The worker throws instead of writing, as a stale preview would.
    page.apply_work = [](const QString&, const QList<GPTControlProposal>&, const std::function<bool()>&) -> GPTControlApplyResult {
        throw RuntimeError(QStringLiteral("預覽產生後小說資料已有變更，請重新要求 GPT。"));
    };
    prompts.answers = {true};
    page.apply_button()->click();
    // The editor is held as soon as the apply starts, even though this one fails.
    EXPECT_TRUE(editor.is_held_for_book_write());
    ASSERT_TRUE(testenv::wait_until([&] { return !page.is_busy() && !editor.is_held_for_book_write() && !editor.is_reading(); },
                                    10000));
    EXPECT_FALSE(content->isReadOnly());
    // Nothing was written, so the editor keeps the original text and becomes writable again.
    EXPECT_EQ(content->toPlainText(), QStringLiteral("雨。"));
    ASSERT_FALSE(prompts.message_boxes().isEmpty());
    EXPECT_EQ(prompts.message_boxes().last().title, QStringLiteral("GPT 修改未套用"));
}

}  // namespace
