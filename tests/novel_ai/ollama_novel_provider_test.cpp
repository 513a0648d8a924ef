#include "app/novel_ai/ollama_novel_provider.h"
#include "tests/novel_ai/provider_test_util.h"
#include "tests/support/fake_http_server.h"

#include <gtest/gtest.h>

namespace {

const QString CANNOT_CONNECT = QStringLiteral("無法連線到 Ollama。請確認 Ollama 已啟動，模型也已安裝。");
const QString NO_TEXT = QStringLiteral("Ollama 沒有產生有效回答：沒有收到文字內容");
const QString OLLAMA_UNREADABLE = QStringLiteral("Ollama 回應無法讀取：");

class OllamaProviderTest : public ::testing::Test {
protected:
    FakeHttpServer server;
    OllamaNovelProvider provider{QStringLiteral("qwen-test"), server.url("/api/generate")};

    Outcome run(const std::function<bool()>& cancel_check = {}, double timeout = 5.0) {
        return outcome_of([&] { return provider.generate(QStringLiteral("寫一段"), 8192, 256, timeout, cancel_check); });
    }

    void run_table(const QList<ReplyCase>& cases) {
        run_reply_table(server, "/api/generate", cases, [this](const auto& cancel_check) { return run(cancel_check); });
    }
};

TEST_F(OllamaProviderTest, PlainRequestIsAsciiJsonWithOnlyContentType) {
    server.route("POST", "/api/generate", FakeReply::json(R"({"response": "\u3000\u3000第一段。\n", "done": true})"));
    const QString prompt = QStringLiteral("寫一段 \"引號\"\n😀");

    EXPECT_EQ(outcome_of([&] { return provider.generate(prompt, 8192, 256, 5.0); }), Outcome::answer("第一段。"));

    ASSERT_EQ(server.request_count(), 1);
    const RecordedRequest request = server.requests().front();
    EXPECT_EQ(request.path, "/api/generate");
    EXPECT_EQ(bytes(request.body),
              R"({"model": "qwen-test", "prompt": "\u5beb\u4e00\u6bb5 \"\u5f15\u865f\"\n\ud83d\ude00", )"
              R"("stream": false, "options": {"num_ctx": 8192, "num_predict": 256, "temperature": 0.75, "top_p": 0.9}})");
    EXPECT_EQ(bytes(request.header("Content-Type")), "application/json");
    EXPECT_FALSE(request.header("User-Agent").contains("Solvane"));
    EXPECT_FALSE(request.has_header("Authorization"));
}

TEST_F(OllamaProviderTest, PlainReplyHasNoByteLimit) {
    const QByteArray big(2'500'000, 'x');
    server.route("POST", "/api/generate", FakeReply::json(R"({"response": ")" + big + R"("})"));
    EXPECT_EQ(run(), Outcome::answer(QString::fromLatin1(big)));
}

TEST_F(OllamaProviderTest, StreamJoinsPiecesUpToDone) {
    server.route("POST", "/api/generate",
                 FakeReply::ndjson({R"({"response": "\u3000\u3000甲"})", "   ", R"({"response": ""})",
                                    R"({"response": "乙\n", "done": false})", R"({"response": "丙", "done": true})",
                                    R"({"response": "丁"})", "not json"}));

    EXPECT_EQ(run(never_cancel()), Outcome::answer("甲乙\n丙"));
    ASSERT_EQ(server.request_count(), 1);
    EXPECT_TRUE(server.requests().front().body.contains(R"("stream": true)"));
}

TEST_F(OllamaProviderTest, CancelAfterTheDoneLineNoLongerStopsTheCall) {
    // The done line arrives at once; the server then keeps the connection open. A provider that went
    // on reading would meet the cancel request that turns true meanwhile.
    FakeReply reply = FakeReply::ndjson({R"({"response": "完成", "done": true})"});
    reply.parts.append({3000, QByteArray(R"({"response": "多餘"})") + '\n'});
    server.route("POST", "/api/generate", reply);

    EXPECT_EQ(run(cancel_after(1000)), Outcome::answer("完成"));
}

TEST_F(OllamaProviderTest, StreamEndWithoutDoneEndsTheAnswer) {
    server.route("POST", "/api/generate", FakeReply::ndjson({R"({"response": "甲"})", R"({"response": "乙"})"}));
    EXPECT_EQ(run(never_cancel()), Outcome::answer("甲乙"));
}

TEST_F(OllamaProviderTest, StreamedErrorLineEndsTheCallAfterPieces) {
    server.route("POST", "/api/generate",
                 FakeReply::ndjson({R"({"response": "甲"})", R"({"error": "模型記憶體不足"})", R"({"response": "乙"})"}));
    EXPECT_EQ(run(never_cancel()), Outcome::runtime("Ollama 回應錯誤：模型記憶體不足"));
}

TEST_F(OllamaProviderTest, EmptyAnswers) {
    run_table({
        {"white space only", FakeReply::json(R"({"response": " \u3000\n\t"})"), Outcome::runtime(NO_TEXT)},
        {"null response", FakeReply::json(R"({"response": null})"), Outcome::runtime(NO_TEXT)},
        {"missing response with error", FakeReply::json(R"({"error": "找不到模型"})"),
         Outcome::runtime("Ollama 沒有產生有效回答：找不到模型")},
        {"empty error member", FakeReply::json(R"({"response": "", "error": ""})"), Outcome::runtime(NO_TEXT)},
        {"not an object", FakeReply::json(R"(["回答"])"), Outcome::runtime(NO_TEXT)},
        {"streamed white space", FakeReply::ndjson({R"({"response": " "})", R"({"response": "\u3000", "done": true})"}),
         Outcome::runtime(NO_TEXT), true},
        {"streamed nothing", FakeReply::ndjson({}), Outcome::runtime(NO_TEXT), true},
    });
}

TEST_F(OllamaProviderTest, ConnectionFailuresAndErrorStatusesGiveTheConnectMessage) {
    server.route("POST", "/api/generate", FakeReply::json(R"({"error": "model 'qwen-test' not found"})", 404));
    EXPECT_EQ(run(), Outcome::runtime(CANNOT_CONNECT));
    EXPECT_EQ(run(never_cancel()), Outcome::runtime(CANNOT_CONNECT));

    server.route("POST", "/api/generate", FakeReply::html_error(500, "<html>oops</html>"));
    EXPECT_EQ(run(), Outcome::runtime(CANNOT_CONNECT));

    OllamaNovelProvider closed("qwen-test", QStringLiteral("http://127.0.0.1:%1/api/generate").arg(FakeHttpServer::closed_port()));
    EXPECT_EQ(outcome_of([&] { return closed.generate("p", 1, 1, 2.0); }), Outcome::runtime(CANNOT_CONNECT));

    OllamaNovelProvider garbage("qwen-test", "not a url");
    EXPECT_EQ(outcome_of([&] { return garbage.generate("p", 1, 1, 2.0); }), Outcome::runtime(CANNOT_CONNECT));
}

TEST_F(OllamaProviderTest, TimeoutAppliesToEachWaitNotToTheWholeCall) {
    // Six pieces 150 ms apart: 900 ms in all, with a time-out of 400 ms per wait.
    QList<QByteArray> lines;
    for (int i = 0; i < 6; ++i) lines << QByteArray(R"({"response": ")") + QByteArray::number(i) + R"("})";
    server.route("POST", "/api/generate", FakeReply::ndjson(lines, 150));
    EXPECT_EQ(run(never_cancel(), 0.4), Outcome::answer("012345"));

    server.route("POST", "/api/generate", FakeReply::ndjson({R"({"response": "甲"})", R"({"response": "乙"})"}, 1500));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(run(never_cancel(), 0.3), Outcome::runtime(CANNOT_CONNECT));
    EXPECT_LT(clock.elapsed(), 1400);

    FakeReply silent = FakeReply::json(R"({"response": "遲到"})");
    silent.delay_ms = 1500;
    server.route("POST", "/api/generate", silent);
    EXPECT_EQ(run({}, 0.3), Outcome::runtime(CANNOT_CONNECT));
}

TEST_F(OllamaProviderTest, UnreadableReplies) {
    // The connection breaks in the middle of the second line.
    FakeReply dropped = FakeReply::stream("application/x-ndjson", {"{\"response\": \"甲\"}\n", "{\"respo"});
    dropped.drop_at_end = true;
    const Outcome unreadable = Outcome::runtime_prefix(OLLAMA_UNREADABLE);
    run_table({
        {"plain body not JSON", FakeReply::json("<html>"), unreadable},
        {"plain body not UTF-8", FakeReply::json("{\"response\": \"\xff\"}"), unreadable},
        {"plain body nested too deeply", FakeReply::json(QByteArray(100'000, '[') + QByteArray(100'000, ']')), unreadable},
        {"stream line not JSON", FakeReply::ndjson({R"({"response": "甲"})", "{oops"}), unreadable, true},
        {"connection dropped mid-stream", dropped, unreadable, true},
    });
}

TEST_F(OllamaProviderTest, CancelBeforeSendingSendsNothing) {
    server.route("POST", "/api/generate", FakeReply::json(R"({"response": "x"})"));
    EXPECT_EQ(run([] { return true; }), Outcome::cancelled());
    EXPECT_EQ(server.request_count(), 0);
}

TEST_F(OllamaProviderTest, CancelInTheMiddleOfAStreamStopsPromptly) {
    QList<QByteArray> lines;
    for (int i = 0; i < 50; ++i) lines << R"({"response": "字"})";
    server.route("POST", "/api/generate", FakeReply::ndjson(lines, 100));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(run(cancel_after(300)), Outcome::cancelled());
    EXPECT_LT(clock.elapsed(), 1500);
}

TEST_F(OllamaProviderTest, CancelWhileTheServerStaysSilentStopsPromptly) {
    FakeReply silent = FakeReply::ndjson({R"({"response": "遲到", "done": true})"});
    silent.delay_ms = 5000;
    server.route("POST", "/api/generate", silent);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(run(cancel_after(200), 30.0), Outcome::cancelled());
    EXPECT_LT(clock.elapsed(), 1500);
}

class ModelVariable : public ::testing::Test {
protected:
    void SetUp() override {
        had_value_ = qEnvironmentVariableIsSet("SOLVANE_NOVEL_MODEL");
        saved_ = qgetenv("SOLVANE_NOVEL_MODEL");
    }
    void TearDown() override {
        if (had_value_) qputenv("SOLVANE_NOVEL_MODEL", saved_);
        else qunsetenv("SOLVANE_NOVEL_MODEL");
    }

private:
    bool had_value_ = false;
    QByteArray saved_;
};

TEST_F(ModelVariable, ModelComesFromArgumentThenVariableThenDefault) {
    qunsetenv("SOLVANE_NOVEL_MODEL");
    EXPECT_EQ(OllamaNovelProvider().model, "qwen2.5-coder:14b");
    EXPECT_EQ(OllamaNovelProvider().endpoint, "http://127.0.0.1:11434/api/generate");
    EXPECT_EQ(OllamaNovelProvider("").model, "qwen2.5-coder:14b");

    qputenv("SOLVANE_NOVEL_MODEL", "llama3.1:8b");
    EXPECT_EQ(OllamaNovelProvider().model, "llama3.1:8b");
    EXPECT_EQ(OllamaNovelProvider("").model, "llama3.1:8b");
    EXPECT_EQ(OllamaNovelProvider("gemma2:9b").model, "gemma2:9b");

    const OllamaNovelProvider custom("gemma2:9b", "http://anything");
    EXPECT_EQ(custom.endpoint, "http://anything");
}

}  // namespace
