/*
 * Runs the GPT control engine against a local FakeHttpServer routed at /v1/responses, where each
 * POST gets the next scripted reply. The fixture creates a book with one chapter, a provider
 * manager whose quality tracker logs each run to the book's history file, a tool registry that
 * collects pending previews, and an engine configured with the server's URL. Tests check the exact
 * request headers and bodies, tool-call round trips chained by response id, the log record written
 * before previews are stamped, every way a run can end, per-call argument errors, and the worker's
 * cancel and completion signals.
 */
#include "app/ai_quality/ai_quality_repository.h"
#include "app/ai_quality/ai_quality_tracker.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_ai/assistants/ai_data_proposal_engine.h"
#include "app/novel_ai/assistants/gpt_control_engine.h"
#include "app/novel_ai/assistants/gpt_control_tool_registry.h"
#include "app/novel_ai/assistants/gpt_control_worker.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"

#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

// Sent in the authorization header; EndingsOfARun checks that no error message ever contains it.
const QString GPT_KEY = QStringLiteral("sk-gpt-secret-0123456789");

// Builds one function_call output item; the arguments go in as a JSON string, as the API sends
// them, so even "{}" becomes a string value.
QByteArray gpt_call(const char* call_id, const char* name, const QByteArray& arguments) {
    ordered_json call = {{"type", "function_call"}, {"call_id", call_id}, {"name", name},
                         {"arguments", arguments.toStdString()}};
    return QByteArray::fromStdString(call.dump());
}

// Splices the items raw into an output array, so each one must already be valid JSON.
QByteArray gpt_calls(const char* id, const QList<QByteArray>& calls) {
    return QByteArray(R"({"id":")") + id + R"(","output":[)" + calls.join(',') + "]}";
}

// Replies to each request with the next scripted reply (the last one again once they run out).
class GptEngineTest : public ::testing::Test {
protected:
    TempFolder folder;
    QString root = BookManager::create_book(folder.path(), QStringLiteral("控制"));
    BookPaths paths{root};
    QSettings settings{folder.file("settings.ini"), QSettings::IniFormat};
    AIProviderManager manager{&settings};
    // Shared with the tracker, so tests can read back the records each run wrote.
    std::shared_ptr<AIQualityRepository> log = std::make_shared<AIQualityRepository>(paths.ai_quality_history());
    AIQualityTracker tracker{log, root};
    FakeHttpServer server;
    // Shared with the engine, so tests can inspect and apply the previews a run created.
    std::shared_ptr<GPTControlToolRegistry> registry = std::make_shared<GPTControlToolRegistry>(root);
    std::shared_ptr<GPTControlEngine> engine = std::make_shared<GPTControlEngine>(
        manager, registry, [this] { return OpenAIResponsesConfig{server.url("/v1/responses"), "gpt-test", GPT_KEY}; });
    // Guards script, which play and play_replies replace while the route reads from it.
    std::mutex script_mutex;
    QList<FakeReply> script;

    void SetUp() override {
        NovelRepository(paths.novel()).save(NovelDocument(QStringLiteral("控制"), {Chapter(QStringLiteral("第一章"), QStringLiteral("雨。"), {}, {}, "c1")}));
        manager.set_quality_tracker(&tracker);
        server.route("POST", "/v1/responses", [this](const RecordedRequest&) {
            std::lock_guard lock(script_mutex);
            // Hands out replies in order until one is left, then repeats it, so a single
            // tool-calling reply serves all 8 requests of the round-limit case.
            return script.size() > 1 ? script.takeFirst() : script.first();
        });
    }
    // The tracker is declared after the manager and destroyed first, so the manager's pointer to
    // it is cleared here.
    void TearDown() override { manager.set_quality_tracker(nullptr); }

    void play(QList<QByteArray> bodies) {
        std::lock_guard lock(script_mutex);
        script.clear();
        for (const QByteArray& body : bodies) script << FakeReply::json(body);
    }
    void play_replies(QList<FakeReply> replies) {
        std::lock_guard lock(script_mutex);
        script = std::move(replies);
    }
    ordered_json body_of(int request) const { return parse_json(server.requests().at(request).body); }
};

TEST_F(GptEngineTest, ToolCallsRunAndTheRunIsLoggedBeforeStamping) {
    // The second reply's two text parts are joined and trimmed: " 已建立" plus "預覽。 " gives the
    // expected answer.
    play({gpt_calls("resp_1", {gpt_call("call_a", "read_chapter", R"({"target":"第一章"})"),
                               gpt_call("call_b", "delete_book", "{}"),
                               gpt_call("call_c", "propose_chapter_change",
                                        R"({"operation":"update","target":"c1","title":null,"content":"晴。","summary":null,"notes":null})")}),
          R"({"id":"resp_2","output":[{"type":"message","content":[{"type":"output_text","text":" 已建立"},{"type":"text","text":"預覽。 "}]}]})"});
    // Surrounding spaces are trimmed before the body is built, as the comparison with request_body
    // below shows.
    const GPTControlRunResult result = engine->run(QStringLiteral("  改寫第一章  "));
    EXPECT_EQ(result.answer, QStringLiteral("已建立預覽。"));
    EXPECT_EQ(result.tool_log, (QStringList{QStringLiteral("✓ 讀取章節"),
                                            QStringLiteral("✗ delete_book：GPT 要求了未授權的工具。"),
                                            QStringLiteral("✓ 建立章節修改預覽")}));
    EXPECT_EQ(result.proposal_count, 1);

    ASSERT_EQ(server.request_count(), 2);
    const RecordedRequest first = server.requests().at(0);
    // The exact header set, including the bearer key and a content-length matching the body.
    EXPECT_EQ(first.header_lines(),
              (QList<QByteArray>{"accept: application/json", "authorization: Bearer " + GPT_KEY.toUtf8(),
                                 "content-length: " + QByteArray::number(first.body.size()), "content-type: application/json",
                                 "host: 127.0.0.1:" + QByteArray::number(server.port()), "user-agent: SolvaneNovel/0.2"}));
    EXPECT_EQ(first.body, GPTControlEngine::request_body("gpt-test", "改寫第一章", QString()));
    EXPECT_TRUE(first.body.startsWith(R"({"model": "gpt-test", "instructions": "你是「Solvane Novel」)"));
    // Tool calls are made one at a time, and output is capped at 5000 tokens.
    EXPECT_TRUE(first.body.endsWith(R"(, "tool_choice": "auto", "parallel_tool_calls": false, "max_output_tokens": 5000})"));
    const ordered_json second = body_of(1);
    // The second turn chains through previous_response_id, resends the tool definitions, and
    // carries one function_call_output per call, in call order.
    EXPECT_EQ(second["previous_response_id"], "resp_1");
    EXPECT_EQ(second["tools"], GPTControlToolRegistry::tool_definitions());
    ASSERT_EQ(second["input"].size(), 3u);
    EXPECT_EQ(second["input"][0]["type"], "function_call_output");
    EXPECT_EQ(second["input"][0]["call_id"], "call_a");
    const ordered_json read = ordered_json::parse(second["input"][0]["output"].get<std::string>());
    EXPECT_EQ(read["ok"], true);
    EXPECT_EQ(read["result"]["content"], "雨。");
    // An unknown tool gets an ok:false result sent back to the model instead of ending the run.
    EXPECT_EQ(ordered_json::parse(second["input"][1]["output"].get<std::string>()),
              ordered_json::parse(R"({"ok":false,"error":"GPT 要求了未授權的工具。"})"));

    const QList<AIQualityRecord> records = log->load_all();
    // One record for the whole run, although it made two requests.
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].status(), QStringLiteral("完成"));
    EXPECT_EQ(records[0].task_type(), QStringLiteral("GPT 控制"));
    // The preview carries the hash taken after the record was written: the apply goes through.
    ASSERT_EQ(registry->pending().size(), 1);
    EXPECT_EQ(registry->pending()[0].source_hash(), AIDataProposalEngine::data_hash(root));
    EXPECT_EQ(registry->apply_pending().applied_count, 1);
    EXPECT_EQ(NovelRepository(paths.novel()).load().chapters[0].content, QStringLiteral("晴。"));
}

TEST_F(GptEngineTest, EndingsOfARun) {
    QList<QByteArray> thirty_one;
    // 31 calls with empty argument strings exceed the limit, so the run fails after the first
    // request without sending tool results.
    for (int i = 0; i < 31; ++i) thirty_one << gpt_call("c", "get_book_overview", "");
    const QByteArray tool_turn = gpt_calls("r", {gpt_call("c", "get_book_overview", "{}")});
    // 1100 levels of nested arrays must be rejected as unreadable.
    const QByteArray deep = QByteArray(R"({"id":"r","output":)") + QByteArray(1100, '[') + QByteArray(1100, ']') + "}";
    const struct {
        const char* name;
        QList<FakeReply> replies;
        QString message;  // a prefix when it ends in "："
        int requests;
    } cases[] = {
        {"answer at once", {FakeReply::json(R"({"id":"r","output_text":"  好  ","output":[]})")}, QString(), 1},
        {"neither calls nor text", {FakeReply::json(R"({"id":"r","output":[]})")}, QString(), 1},
        {"not JSON", {FakeReply::json("<html>")}, QStringLiteral("OpenAI GPT 回應無法讀取："), 1},
        {"an array", {FakeReply::json("[]")}, QStringLiteral("OpenAI GPT 回應無法讀取："), 1},
        {"output not a list", {FakeReply::json(R"({"id":"r","output":{"type":"function_call"}})")},
         QStringLiteral("OpenAI GPT 回應無法讀取："), 1},
        {"id not a text", {FakeReply::json(R"({"id":5,"output":[]})")}, QStringLiteral("OpenAI GPT 回應無法讀取："), 1},
        {"deep nesting", {FakeReply::json(deep)}, QStringLiteral("OpenAI GPT 回應無法讀取："), 1},
        {"error member", {FakeReply::json(R"({"error":{"code":"rate_limited"}})")},
         QStringLiteral("OpenAI GPT 控制通道失敗：rate_limited"), 1},
        {"401 with a message", {FakeReply::json(R"({"error":{"message":"Incorrect API key"}})", 401)},
         QStringLiteral("OpenAI GPT 控制通道失敗（HTTP 401）：Incorrect API key"), 1},
        {"500 without a body", {FakeReply::text(500, "", "text/plain")},
         QStringLiteral("OpenAI GPT 控制通道失敗（HTTP 500）："), 1},
        {"dropped connection", {FakeReply::closed()}, QStringLiteral("無法連線 OpenAI GPT 控制通道："), 1},
        {"one byte over the cap", {FakeReply::sized(GPTControlEngine::MAX_RESPONSE_BYTES + 1)},
         QStringLiteral("OpenAI 回應超過安全大小限制。"), 1},
        {"31 tool calls", {FakeReply::json(gpt_calls("r", thirty_one))}, QStringLiteral("GPT 工具呼叫次數超過安全限制。"), 1},
        {"eighth response still calling tools", {FakeReply::json(tool_turn)},
         QStringLiteral("GPT 尚未在安全回合限制內完成，請縮小一次要求的範圍。"), 8},
    };
    int logged = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        play_replies(c.replies);
        const qsizetype before = server.request_count();
        // Snapshot of the data folder; the history file is removed before comparing, so any other
        // change fails the case.
        const testenv::Files data_before = testenv::files_under(paths.data_dir());
        QString message;
        GPTControlRunResult result;
        try {
            result = engine->run(QStringLiteral("整理"));
        } catch (const RuntimeError& error) {
            message = error.message();
        }
        // Every case makes one request, except the round limit, where 8 replies still calling
        // tools end the run.
        EXPECT_EQ(server.request_count() - before, c.requests);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(message.isEmpty()) << message.toStdString();
            EXPECT_FALSE(result.answer.isEmpty());
            EXPECT_TRUE(result.tool_log.isEmpty());
        } else if (c.message.endsWith(QStringLiteral("："))) {
            EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
        } else {
            EXPECT_EQ(message, c.message);
        }
        EXPECT_FALSE(message.contains(GPT_KEY));
        // Only the call log changed.
        testenv::Files data_after = testenv::files_under(paths.data_dir());
        data_after.remove("ai_quality_history.json");
        testenv::Files expected = data_before;
        expected.remove("ai_quality_history.json");
        EXPECT_EQ(data_after, expected);
        const QList<AIQualityRecord> records = log->load_all();
        // Each run adds one record, whatever its ending; front() is checked, so the newest record
        // comes first.
        ASSERT_EQ(records.size(), ++logged);
        EXPECT_EQ(records.front().status(), c.message.isEmpty() ? QStringLiteral("完成") : QStringLiteral("失敗"));
    }
    // A reply with no tool calls and no text gets the fallback answer; output_text is trimmed.
    play({R"({"id":"r","output":[]})"});
    EXPECT_EQ(engine->run("x").answer, QStringLiteral("GPT 已完成資料查詢，但沒有產生文字回答。"));
    play({R"({"id":"r","output_text":"  好  ","output":[]})"});
    EXPECT_EQ(engine->run("x").answer, QStringLiteral("好"));
    // Spaces and U+3000 count as empty input and throw ValueError.
    EXPECT_EQ(message_of<ValueError>([&] { engine->run(" \u3000 "); }), QStringLiteral("請輸入要 GPT 協助的小說工作。"));
}

TEST_F(GptEngineTest, ArgumentsThatAreNotAnObjectFailOnlyThatCall) {
    // Four calls: an array, broken JSON, an object instead of a string, and a call carrying id but
    // no call_id with empty arguments.
    play({gpt_calls("r", {gpt_call("a", "read_chapter", "[1]"), gpt_call("b", "read_chapter", "{oops"),
                          QByteArray(R"({"type":"function_call","call_id":"c","name":"read_chapter","arguments":{"target":"c1"}})"),
                          QByteArray(R"({"type":"function_call","id":"d","name":"get_book_overview","arguments":""})")}),
          R"({"id":"r2","output_text":"完成"})"});
    const GPTControlRunResult result = engine->run("讀");
    ASSERT_EQ(result.tool_log.size(), 4);
    EXPECT_EQ(result.tool_log[0], QStringLiteral("✗ 讀取章節：工具參數必須是物件。"));
    EXPECT_TRUE(result.tool_log[1].startsWith(QStringLiteral("✗ 讀取章節："))) << result.tool_log[1].toStdString();
    // Arguments given as an object rather than a string fail with the same message as the array.
    EXPECT_EQ(result.tool_log[2], QStringLiteral("✗ 讀取章節：工具參數必須是物件。"));
    // An empty argument string counts as no arguments, so this call succeeds.
    EXPECT_EQ(result.tool_log[3], QStringLiteral("✓ 讀取新書總覽"));
    // The call without call_id is answered under its id, "d".
    EXPECT_EQ(body_of(1)["input"][3]["call_id"], "d");
}

TEST_F(GptEngineTest, StoppedWorkerReportsCancelledAndLogsIt) {
    // The first reply asks for a tool after a delay; the stop comes while it is in flight.
    FakeReply slow = FakeReply::json(gpt_calls("r", {gpt_call("a", "propose_chapter_change",
        R"({"operation":"delete","target":"c1","title":null,"content":null,"summary":null,"notes":null})")}));
    // The delay keeps the request in flight long enough for the cancel to land.
    slow.delay_ms = 300;
    play_replies({slow});
    GPTControlWorker worker(engine, QStringLiteral("刪除第一章"));
    QSignalSpy cancelled(&worker, &BackgroundJob::cancelled);
    QSignalSpy completed(&worker, &GPTControlWorker::completed);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(testenv::wait_until([&] { return server.request_count() == 1; }, 5000));
    worker.cancel();
    // The signal may already have fired before the wait starts, so an existing count of 1 is also
    // accepted.
    ASSERT_TRUE(cancelled.wait(10000) || cancelled.count() == 1);
    EXPECT_EQ(completed.count(), 0);
    // The run stopped before handling the tool call, so no delete preview was registered.
    EXPECT_TRUE(registry->pending().isEmpty());
    // The thread has ended before the log is read, and the run is recorded as cancelled.
    ASSERT_TRUE(testenv::wait_until([&] { return BackgroundJob::active_threads() == 0; }, 10000));
    const QList<AIQualityRecord> records = log->load_all();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].status(), QStringLiteral("已取消"));
}

TEST_F(GptEngineTest, WorkerDeliversTheResult) {
    play({R"({"id":"r","output_text":"好"})"});
    GPTControlWorker worker(engine, QStringLiteral("問"));
    QSignalSpy completed(&worker, &GPTControlWorker::completed);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(completed.wait(10000));
    // The result reaches the spy as a QVariant holding a GPTControlRunResult.
    EXPECT_EQ(completed.at(0).at(0).value<GPTControlRunResult>().answer, QStringLiteral("好"));
}

}  // namespace
