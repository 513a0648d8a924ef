/*
 * Drives the GPT control panel widget end to end against a fake HTTP server and a scripted
 * prompter that records message boxes and answers questions. A run sends the request, lets the
 * server's scripted replies queue chapter previews, and ends idle; applying asks the author, calls
 * the flush callback, then writes in a background job while the page stays busy. The fixture
 * creates a one-chapter book, sets the AI mode to api in an INI settings file, and builds the
 * panel with a flush callback whose calls are counted and whose result each test can set. Tests
 * compare the book's data files before and after to prove that refused, failed or abandoned
 * applies write nothing, and that a failed run's message hides the API key.
 */
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/background_job.h"
#include "app/common/path_lock.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_ai/assistants/gpt_control_panel.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// Put in the environment and in the panel's config so that the failed-run test can check this key
// never reaches a message box or the conversation.
const QByteArray PANEL_KEY = "sk-panel-secret-9876543210";

// A Responses reply whose only output is a function call asking to update chapter c1's content;
// the panel's tool run turns it into exactly one chapter preview.
const QByteArray PANEL_PROPOSE_TURN =
    R"({"id":"r1","output":[{"type":"function_call","call_id":"a","name":"propose_chapter_change","arguments":)"
    R"("{\"operation\":\"update\",\"target\":\"c1\",\"title\":null,\"content\":\"晴。\",\"summary\":null,\"notes\":null}"}]})";

class GptPanelTest : public ::testing::Test {
protected:
    TempFolder folder;
    // create_book runs during member initialization, so root is filled in before paths and the
    // other members are built and before SetUp runs.
    QString root = BookManager::create_book(folder.path(), QStringLiteral("控制"));
    BookPaths paths{root};
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<AIProviderManager> manager;
    FakeHttpServer server;
    ScriptedPrompter prompter;
    // The tests read every box and question the panel shows back from prompter, and script its
    // answers through prompter.answers; this guard keeps it in place for the fixture's lifetime.
    ScopedPrompter scoped{prompter};
    // Returned by the flush callback; a test sets it to false to make the chapter editor's save
    // fail, which stops an apply before any job starts.
    bool flush_result = true;
    // Counts flush callback calls, showing whether an apply got past the author's question to the
    // flush.
    int flushes = 0;
    std::unique_ptr<GPTControlPanel> panel;

    // Saves one chapter with id c1 and content 雨。, which the scripted preview later changes to 晴。,
    // then puts the settings in api mode before the first build.
    void SetUp() override {
        NovelRepository(paths.novel())
            .save(NovelDocument(QStringLiteral("控制"), {Chapter(QStringLiteral("第一章"), QStringLiteral("雨。"), {}, {}, "c1")}));
        qputenv("OPENAI_API_KEY", PANEL_KEY);
        settings = std::make_unique<QSettings>(folder.file("settings.ini"), QSettings::IniFormat);
        settings->setValue("ai/mode", "api");
        // Synced so the settings file holds the mode before the manager built in build() reads it.
        settings->sync();
        build();
    }
    // Removed so the key does not carry over into other tests in the same process.
    void TearDown() override { qunsetenv("OPENAI_API_KEY"); }

    // Rebuilds the manager and panel from the current settings, as the local-mode test does after
    // changing ai/mode.
    void build() {
        // The old panel is destroyed before the manager it holds by reference is replaced, so it
        // never outlives that manager.
        panel.reset();
        manager = std::make_unique<AIProviderManager>(settings.get());
        // The last callback fixes the endpoint, model and key, so every request goes to the fake
        // server with the known key.
        panel = std::make_unique<GPTControlPanel>(
            BookManager::validated_book_root(root), *manager, [this] { ++flushes; return flush_result; }, nullptr,
            [this] { return OpenAIResponsesConfig{server.url("/v1/responses"), "gpt-test", QString::fromUtf8(PANEL_KEY)}; });
    }

    // Types the request, clicks Send and waits up to 10 seconds for the run to end; the run must
    // be busy right after the click with Send disabled and Stop enabled.
    void run_to_end(const QString& request) {
        panel->request_box()->setPlainText(request);
        panel->send_button()->click();
        ASSERT_TRUE(panel->is_busy());
        EXPECT_FALSE(panel->send_button()->isEnabled());
        EXPECT_TRUE(panel->stop_button()->isEnabled());
        ASSERT_TRUE(testenv::wait_until([&] { return !panel->is_busy(); }, 10000));
    }

    // Scripts a two-turn run: the first request gets the propose call, every later one a plain
    // text answer, so the run ends with one queued preview.
    void queue_one_preview() {
        // The handler may be copied per request: the turn count lives outside it.
        auto turn = std::make_shared<std::atomic<int>>(0);
        server.route("POST", "/v1/responses", [turn](const RecordedRequest&) {
            // Post-increment means only the very first request sees turn 0; e.g. the tool result's
            // follow-up request reads 1 and gets the closing text.
            return FakeReply::json((*turn)++ == 0 ? PANEL_PROPOSE_TURN : QByteArray(R"({"id":"r2","output_text":"已建立預覽"})"));
        });
        run_to_end(QStringLiteral("把第一章改成晴天"));
    }

    // The page applies in the background: busy, with nothing that could change the previews or
    // start a run enabled, until the job has ended.
    void expect_applying() const {
        EXPECT_TRUE(panel->is_busy());
        EXPECT_EQ(panel->status_label()->text(), GPTControlPanel::APPLYING_STATUS);
        // Each pointer is cast to QWidget so the braced list has a single element type.
        for (const QWidget* off :
             {static_cast<QWidget*>(panel->apply_button()), static_cast<QWidget*>(panel->reject_button()),
              static_cast<QWidget*>(panel->send_button()), static_cast<QWidget*>(panel->stop_button()),
              static_cast<QWidget*>(panel->clear_button()), static_cast<QWidget*>(panel->request_box())})
            EXPECT_FALSE(off->isEnabled());
    }

    // Clicks apply through apply_all; if the page is busy afterwards the job has started, so the
    // applying state is checked and the job is awaited, leaving Send enabled.
    void apply_and_wait() {
        panel->apply_all();
        if (!panel->is_busy()) return;  // stopped before the job (declined, the flush failed)
        expect_applying();
        ASSERT_TRUE(testenv::wait_until([&] { return !panel->is_busy(); }, 10000));
        EXPECT_TRUE(panel->send_button()->isEnabled());
    }
};

// Two requests that must stop before any network call: a blank one, then one made while the AI
// mode is not api.
TEST_F(GptPanelTest, RequestsThatCannotStart) {
    // Two ASCII spaces around an ideographic space, so the blank check must treat full-width
    // spaces as blank too.
    panel->request_box()->setPlainText(QStringLiteral(" \u3000 "));
    panel->send_button()->click();
    settings->setValue("ai/mode", "local");
    settings->sync();
    build();
    panel->request_box()->setPlainText(QStringLiteral("寫"));
    panel->send_button()->click();
    // Exactly two boxes prove each refusal showed one message, and the zero request count below
    // proves neither reached the server.
    ASSERT_EQ(prompter.message_boxes().size(), 2);
    EXPECT_EQ(prompter.message_boxes()[0].title, QStringLiteral("尚未輸入"));
    EXPECT_EQ(prompter.message_boxes()[0].text, QStringLiteral("請輸入要 GPT 協助的小說工作。"));
    EXPECT_EQ(prompter.message_boxes()[1].title, QStringLiteral("GPT 控制通道尚未就緒"));
    EXPECT_EQ(prompter.message_boxes()[1].text, QStringLiteral("GPT 專屬控制通道需要在 AI 設定選擇 OpenAI GPT。"));
    EXPECT_FALSE(panel->is_busy());
    EXPECT_EQ(server.request_count(), 0);
}

// Follows a full run and apply: the preview and buttons after the run, the hold and file state
// while the job runs, then the order of the signals, boxes and final state.
TEST_F(GptPanelTest, ARunQueuesPreviewsThatTheAuthorApplies) {
    EXPECT_TRUE(panel->status_label()->text().endsWith(QStringLiteral("｜等待指令")));
    EXPECT_FALSE(panel->apply_button()->isEnabled());
    queue_one_preview();
    EXPECT_EQ(panel->conversation()->toPlainText(),
              QStringLiteral("\n你：把第一章改成晴天\n工具紀錄：\n✓ 建立章節修改預覽\nGPT：已建立預覽\n"));
    EXPECT_TRUE(panel->previews()->toPlainText().startsWith(QStringLiteral("修改 1\n{\n  \"分類\": \"chapter\"")));
    EXPECT_EQ(panel->status_label()->text(), QStringLiteral("GPT 工作完成｜修改預覽 1 筆｜尚未寫入"));
    EXPECT_TRUE(panel->apply_button()->isEnabled());
    EXPECT_TRUE(panel->reject_button()->isEnabled());

    QSignalSpy changed(panel.get(), &GPTControlPanel::data_changed);
    // The window's reactions start with the page idle, before the result's box.
    qsizetype shown_when_changed = 0;
    bool busy_when_changed = true;
    QObject::connect(panel.get(), &GPTControlPanel::data_changed, [&] {
        shown_when_changed = prompter.shown.size();
        busy_when_changed = panel->is_busy();
    });
    // The chapter editor is held from after its flush to after the result's box and reactions.
    QStringList holds;
    QObject::connect(panel.get(), &GPTControlPanel::book_write_started, [&](const QString& operation) {
        holds << operation + QStringLiteral("｜flushes ") + QString::number(flushes);
    });
    QObject::connect(panel.get(), &GPTControlPanel::book_write_finished, [&] {
        holds << QStringLiteral("finished｜boxes ") + QString::number(prompter.shown.size()) +
                     QStringLiteral("｜changed ") + QString::number(changed.count());
    });
    // The only answer, yes, goes to the confirmation question, which is the first of the two shown
    // boxes.
    prompter.answers = {true};
    panel->apply_button()->click();
    // The flush runs synchronously inside the click, once, before the hold signal that the next
    // line checks for.
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(holds, QStringList{QStringLiteral("正在套用 GPT 修改｜flushes 1")});
    expect_applying();
    // Still the old content right after the click: the write happens in the background job, not in
    // the click.
    EXPECT_EQ(NovelRepository(paths.novel()).load().chapters[0].content, QStringLiteral("雨。"));
    EXPECT_FALSE(panel->previews()->toPlainText().isEmpty());
    ASSERT_TRUE(testenv::wait_until([&] { return !panel->is_busy(); }, 10000));
    EXPECT_EQ(NovelRepository(paths.novel()).load().chapters[0].content, QStringLiteral("晴。"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(shown_when_changed, 1) << "only the question: the reactions come before the result's box";
    EXPECT_FALSE(busy_when_changed);
    // The hold is lifted only after both boxes have been shown and data_changed has fired once.
    EXPECT_EQ(holds, (QStringList{QStringLiteral("正在套用 GPT 修改｜flushes 1"), QStringLiteral("finished｜boxes 2｜changed 1")}));
    EXPECT_TRUE(panel->conversation()->toPlainText().contains(QStringLiteral("\n系統：已確認套用 1 筆修改。\n備份：")));
    ASSERT_EQ(prompter.shown.size(), 2);
    EXPECT_EQ(prompter.shown[0].title, QStringLiteral("確認套用 GPT 修改"));
    EXPECT_EQ(prompter.shown[1].title, QStringLiteral("GPT 修改已套用"));
    EXPECT_TRUE(prompter.shown[1].text.startsWith(QStringLiteral("已套用 1 筆修改。\n\n寫入前備份：\n")));
    EXPECT_EQ(panel->status_label()->text(), QStringLiteral("GPT 修改已安全套用並建立備份"));
    EXPECT_TRUE(panel->previews()->toPlainText().isEmpty());
    EXPECT_FALSE(panel->apply_button()->isEnabled());
    EXPECT_TRUE(panel->send_button()->isEnabled());
}

// Three applies that stop in turn at the question, at the flush and at the data check, each
// leaving the previews queued and the apply button usable.
TEST_F(GptPanelTest, ApplyThatCannotGoAheadKeepsThePreviews) {
    queue_one_preview();
    const testenv::Files before = testenv::files_under(paths.data_dir());
    // Declined; then a chapter editor that cannot save; then a book changed since the run.
    QSignalSpy started(panel.get(), &GPTControlPanel::book_write_started);
    QSignalSpy finished(panel.get(), &GPTControlPanel::book_write_finished);
    // Answers in order: no to the first apply's question, yes to the second, whose flush then
    // fails, and yes to the third.
    prompter.answers = {false, true, true};
    apply_and_wait();
    flush_result = false;
    apply_and_wait();
    // Still one flush after two applies, so declining the question ends the apply before the flush
    // is called.
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(started.count(), 0) << "no job, no hold of the chapter editor";
    flush_result = true;
    NovelRepository repository(paths.novel());
    NovelDocument novel = repository.load();
    // A manual edit after the run changes the book's data, so the third apply's job must refuse
    // the previews as out of date.
    novel.chapters[0].notes = QStringLiteral("作者手改");
    repository.save(novel);
    const testenv::Files changed = testenv::files_under(paths.data_dir());
    QSignalSpy data_changed(panel.get(), &GPTControlPanel::data_changed);
    apply_and_wait();
    EXPECT_EQ(data_changed.count(), 0);
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(finished.count(), 1) << "a failed apply lifts its hold too";
    // The failed job leaves the files exactly as the manual save left them, and the next check
    // shows that save did change them.
    EXPECT_EQ(testenv::files_under(paths.data_dir()), changed);
    EXPECT_EQ(panel->status_label()->text(), QStringLiteral("GPT 修改未套用"));
    EXPECT_TRUE(panel->previews()->toPlainText().startsWith(QStringLiteral("修改 1\n")));
    EXPECT_NE(changed, before);
    // The questions are not among these two message boxes: only the flush failure and the refused
    // apply show one.
    const QList<ScriptedPrompter::Shown> boxes = prompter.message_boxes();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0].text, QStringLiteral("目前章節尚未成功儲存，請先處理儲存問題。"));
    EXPECT_EQ(boxes[1].title, QStringLiteral("GPT 修改未套用"));
    EXPECT_EQ(boxes[1].text, QStringLiteral("預覽產生後小說資料已有變更，請重新要求 GPT。"));
    EXPECT_TRUE(panel->apply_button()->isEnabled());

    // Rejecting also asks the author first; answering yes clears the previews without writing.
    prompter.answers = {true};
    panel->reject_all();
    EXPECT_TRUE(panel->previews()->toPlainText().isEmpty());
    EXPECT_EQ(panel->status_label()->text(), QStringLiteral("GPT 修改預覽已拒絕，沒有寫入資料"));
}

// Destroys the panel while its apply job is blocked on the manuscript lock, then checks that the
// job, once the lock is free, writes nothing.
TEST_F(GptPanelTest, ClosingThePageWhileApplyingWritesNothing) {
    queue_one_preview();
    const testenv::Files before = testenv::files_under(paths.data_dir());
    {
        // The job waits for the manuscript's lock, held here, as behind another writer of the process.
        const PathLockGuard held(paths.novel());
        prompter.answers = {true};
        // With the lock held the job cannot get past waiting for it, so the page stays in the
        // applying state.
        panel->apply_button()->click();
        expect_applying();
        panel->stop();  // an apply is not stopped half-way
        QCoreApplication::processEvents();
        EXPECT_TRUE(panel->is_busy());
        // As the window does on a book switch once the author let it go ahead.
        panel.reset();
    }
    // The guard is gone here, so the job can take the lock; waiting for no background threads
    // ensures it has ended before the files are compared.
    ASSERT_TRUE(testenv::wait_until([] { return BackgroundJob::active_threads() == 0; }));
    EXPECT_EQ(testenv::files_under(paths.data_dir()), before);
    // Not even the backup folder exists, so the abandoned job stopped before taking its pre-write
    // backup.
    EXPECT_FALSE(QFileInfo::exists(paths.book_backups_dir())) << "not even a backup";
    EXPECT_EQ(prompter.message_boxes().size(), 0);
}

// A 401 reply whose error message echoes the key: the run must end with one failure box, and
// neither that box nor the conversation may contain the key.
TEST_F(GptPanelTest, AFailedRunShowsARedactedMessage) {
    // One fixed reply for every request, so the run fails on its first call.
    server.route("POST", "/v1/responses",
                 FakeReply::json(R"({"error":{"message":"bad key )" + PANEL_KEY + R"("}})", 401));
    run_to_end(QStringLiteral("寫"));
    ASSERT_EQ(prompter.message_boxes().size(), 1);
    const ScriptedPrompter::Shown box = prompter.message_boxes()[0];
    EXPECT_EQ(box.title, QStringLiteral("GPT 控制工作失敗"));
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("OpenAI GPT 控制通道失敗（HTTP 401）：bad key "))) << box.text.toStdString();
    EXPECT_FALSE(box.text.contains(QString::fromUtf8(PANEL_KEY)));
    EXPECT_FALSE(panel->conversation()->toPlainText().contains(QString::fromUtf8(PANEL_KEY)));
    EXPECT_EQ(panel->status_label()->text(), QStringLiteral("GPT 控制工作失敗，沒有寫入任何資料"));
    EXPECT_TRUE(panel->send_button()->isEnabled());
}

}  // namespace
