#include "app/novel_ai/anthropic_provider.h"
#include "app/novel_ai/gemini_provider.h"
#include "tests/novel_ai/provider_test_util.h"
#include "tests/support/fake_http_server.h"

#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

const QString ANTHROPIC_PATH = QStringLiteral("/v1/messages");
const QString GEMINI_PATH = QStringLiteral("/v1beta/models/gemini-test:generateContent");

QByteArray anthropic_reply(const QByteArray& text_json) {
    return R"({"id": "msg", "type": "message", "content": [{"type": "text", "text": )" + text_json + "}]}";
}

QByteArray gemini_reply(const QByteArray& text_json) {
    return R"({"candidates": [{"content": {"role": "model", "parts": [{"text": )" + text_json + "}]}}]}";
}

// The two providers side by side, for the behaviour they share.
struct Flavour {
    const char* name;
    QString path;
    std::function<QByteArray(const QByteArray&)> reply;
    std::function<std::unique_ptr<NovelProvider>(const FakeHttpServer&, const QString& key)> make;
    QString no_key;
    QString no_answer;
};

QList<Flavour> flavours() {
    return {
        {"anthropic", ANTHROPIC_PATH, anthropic_reply,
         [](const FakeHttpServer& s, const QString& key) {
             return std::make_unique<AnthropicProvider>(s.url(ANTHROPIC_PATH), "claude-test", key);
         },
         "尚未輸入 Anthropic API Key。", "Anthropic API 沒有產生文字回答。"},
        {"gemini", GEMINI_PATH, gemini_reply,
         [](const FakeHttpServer& s, const QString& key) {
             return std::make_unique<GeminiProvider>(s.url("/v1beta"), "gemini-test", key);
         },
         "尚未輸入 Google Gemini API Key。", "Google Gemini API 沒有產生文字回答。"},
    };
}

class JsonProvidersTest : public ::testing::Test {
protected:
    FakeHttpServer server;

    Outcome run(const Flavour& f, const std::function<bool()>& cancel_check = {}, const QString& key = "key-1") {
        const auto provider = f.make(server, key);
        return outcome_of([&] { return provider->generate(QStringLiteral("寫一段"), 8192, 300, 5.0, cancel_check); });
    }

    void run_table(const Flavour& f, const QList<ReplyCase>& cases) {
        run_reply_table(server, f.path, cases, [this, &f](const auto& cancel_check) { return run(f, cancel_check); });
    }
};

TEST_F(JsonProvidersTest, AnthropicRequestBytesAndHeaders) {
    server.route("POST", ANTHROPIC_PATH, FakeReply::json(anthropic_reply(R"("\u3000\u3000開頭。")")));
    AnthropicProvider provider(server.url(ANTHROPIC_PATH), QStringLiteral(" claude-test "), QStringLiteral(" sk-ant \t"));
    EXPECT_EQ(provider.model, "claude-test");
    EXPECT_EQ(provider.api_key, "sk-ant");

    EXPECT_EQ(outcome_of([&] { return provider.generate(QStringLiteral("寫 \"甲\"\n😀"), 8192, 300, 5.0); }),
              Outcome::answer("開頭。"));

    ASSERT_EQ(server.request_count(), 1);
    const RecordedRequest request = server.requests().front();
    EXPECT_EQ(request.path, ANTHROPIC_PATH);
    EXPECT_TRUE(request.query.isEmpty());
    EXPECT_EQ(bytes(request.body), "{\"model\": \"claude-test\", \"max_tokens\": 300, \"messages\": "
                                   "[{\"role\": \"user\", \"content\": \"寫 \\\"甲\\\"\\n😀\"}]}");
    expect_headers(request, {{"Content-Type", "application/json"},
                             {"Accept", "application/json"},
                             {"x-api-key", "sk-ant"},
                             {"anthropic-version", "2023-06-01"},
                             {"User-Agent", "SolvaneNovel/0.2"}});
    EXPECT_FALSE(request.has_header("Authorization"));
}

TEST_F(JsonProvidersTest, GeminiRequestBytesAndHeaders) {
    server.route("POST", GEMINI_PATH, FakeReply::json(gemini_reply(R"("好")")));
    GeminiProvider provider(server.url("/v1beta//"), QStringLiteral("gemini-test"), QStringLiteral("g-key"));
    EXPECT_EQ(provider.endpoint, server.url(GEMINI_PATH));

    EXPECT_EQ(outcome_of([&] { return provider.generate(QStringLiteral("寫 \"甲\"\n😀"), 8192, 300, 5.0); }),
              Outcome::answer("好"));

    ASSERT_EQ(server.request_count(), 1);
    const RecordedRequest request = server.requests().front();
    EXPECT_EQ(request.path, GEMINI_PATH);
    EXPECT_TRUE(request.query.isEmpty()) << "the key never travels in the URL";
    EXPECT_EQ(bytes(request.body), "{\"contents\": [{\"role\": \"user\", \"parts\": [{\"text\": \"寫 \\\"甲\\\"\\n😀\"}]}], "
                                   "\"generationConfig\": {\"maxOutputTokens\": 300}}");
    expect_headers(request, {{"Content-Type", "application/json"},
                             {"Accept", "application/json"},
                             {"x-goog-api-key", "g-key"},
                             {"User-Agent", "SolvaneNovel/0.2"}});
    EXPECT_FALSE(request.has_header("Authorization"));
}

TEST_F(JsonProvidersTest, GeminiModelIsPercentEncodedInThePath) {
    const QString model = QStringLiteral("tunedModels/my-model:v1.5_a~b 文");
    const QString encoded = QStringLiteral("tunedModels%2Fmy-model%3Av1.5_a~b%20%E6%96%87");
    GeminiProvider provider(QStringLiteral("https://generativelanguage.example.com/v1beta/"), model, "k");
    EXPECT_EQ(provider.endpoint,
              "https://generativelanguage.example.com/v1beta/models/" + encoded + ":generateContent");
    // What goes on the wire keeps the encoding (a decoded "/" would change the path).
    EXPECT_EQ(QUrl(provider.endpoint).path(QUrl::FullyEncoded), "/v1beta/models/" + encoded + ":generateContent");

    // End to end: the server (which decodes the path) finds the one route of that model.
    const QString path = QStringLiteral("/v1beta/models/tunedModels/my-model:generateContent");
    server.route("POST", path, FakeReply::json(gemini_reply(R"("好")")));
    GeminiProvider local(server.url("/v1beta"), QStringLiteral("tunedModels/my-model"), "k");
    EXPECT_EQ(outcome_of([&] { return local.generate("p", 1, 5, 5.0); }), Outcome::answer("好"));
    EXPECT_EQ(server.requests().value(0).path, path);
}

TEST_F(JsonProvidersTest, AnthropicAnswerJoinsTextBlocks) {
    const Flavour anthropic = flavours()[0];
    run_table(anthropic, {
        {"text blocks in order, others skipped",
         FakeReply::json(R"({"content": [{"type": "text", "text": "\n甲"}, {"type": "tool_use", "text": "X"}, "str",
                         {"type": "text", "text": null}, {"type": "text"}, {"type": "text", "text": "乙 "}]})"),
         Outcome::answer("甲乙")},
        {"content not a list", FakeReply::json(R"({"content": {"type": "text", "text": "甲"}})"),
         Outcome::runtime(anthropic.no_answer)},
        {"reply not an object", FakeReply::json(R"("甲")"), Outcome::runtime(anthropic.no_answer)},
        {"byte-order mark allowed", FakeReply::json("\xEF\xBB\xBF" + anthropic_reply(R"("好")")), Outcome::answer("好")},
    });
}

TEST_F(JsonProvidersTest, GeminiAnswerJoinsEveryCandidate) {
    const Flavour gemini = flavours()[1];
    run_table(gemini, {
        {"all parts of all candidates",
         FakeReply::json(R"({"candidates": [
             {"content": {"parts": [{"text": "甲"}, {"text": 1}, "x", {"inlineData": {}}, {"text": "乙"}]}},
             "bad", {"content": "bad"}, {"content": {"parts": {"text": "X"}}},
             {"content": {"parts": [{"text": "丙"}]}}]})"),
         Outcome::answer("甲乙丙")},
        {"candidates not a list", FakeReply::json(R"({"candidates": {"content": {"parts": [{"text": "甲"}]}}})"),
         Outcome::runtime(gemini.no_answer)},
        {"no candidates", FakeReply::json(R"({"promptFeedback": {"blockReason": "SAFETY"}})"),
         Outcome::runtime(gemini.no_answer)},
    });
}

TEST_F(JsonProvidersTest, WhiteSpaceAnswerFails) {
    for (const Flavour& f : flavours()) {
        SCOPED_TRACE(f.name);
        server.route("POST", f.path, FakeReply::json(f.reply(R"(" \u3000\n ")")));
        EXPECT_EQ(run(f), Outcome::runtime(f.no_answer));
    }
}

TEST_F(JsonProvidersTest, NoKeyFailsBeforeAnyTraffic) {
    for (const Flavour& f : flavours()) {
        SCOPED_TRACE(f.name);
        server.route("POST", f.path, FakeReply::json(f.reply(R"("好")")));
        EXPECT_EQ(run(f, {}, QString()), Outcome::runtime(f.no_key));
        EXPECT_EQ(run(f, never_cancel(), QStringLiteral(" \u3000\n")), Outcome::runtime(f.no_key));
        // A cancel request still comes first.
        EXPECT_EQ(run(f, [] { return true; }, QString()), Outcome::cancelled());
    }
    EXPECT_EQ(server.request_count(), 0);
}

TEST_F(JsonProvidersTest, ErrorStatuses) {
    for (const Flavour& f : flavours()) {
        SCOPED_TRACE(f.name);
        run_table(f, {
            {"401 with message",
             FakeReply::json(R"({"type": "error", "error": {"type": "authentication_error", "message": "invalid x-api-key"}})", 401),
             Outcome::runtime("API 呼叫失敗（HTTP 401）：invalid x-api-key")},
            {"400 code only", FakeReply::json(R"({"error": {"code": 400, "status": "INVALID_ARGUMENT"}})", 400),
             Outcome::runtime("API 呼叫失敗（HTTP 400）：400")},
            {"null error member still counts", FakeReply::json(R"({"error": null, "message": "頂層"})", 400),
             Outcome::runtime("API 呼叫失敗（HTTP 400）：伺服器拒絕請求")},
            {"empty error object", FakeReply::json(R"({"error": {}})", 403), Outcome::runtime("API 呼叫失敗（HTTP 403）：伺服器拒絕請求")},
            {"error text", FakeReply::json(R"({"error": "overloaded"})", 529), Outcome::runtime("API 呼叫失敗（HTTP 529）：overloaded")},
            {"whole body without error", FakeReply::json(R"({"message": "頂層訊息"})", 404),
             Outcome::runtime("API 呼叫失敗（HTTP 404）：頂層訊息")},
            {"502 html page", FakeReply::html_error(502, "<html>Bad gateway</html>"),
             Outcome::runtime("API 呼叫失敗（HTTP 502）：Bad Gateway")},
        });
    }
}

TEST_F(JsonProvidersTest, ReplySizeLimit) {
    for (const Flavour& f : flavours()) {
        SCOPED_TRACE(f.name);
        const QByteArray reply = f.reply(R"("好")");
        server.route("POST", f.path, FakeReply::json(reply + QByteArray(2'000'000 - reply.size(), '\n')));
        EXPECT_EQ(run(f), Outcome::answer("好"));
        server.route("POST", f.path, FakeReply::json(reply + QByteArray(2'000'001 - reply.size(), '\n')));
        EXPECT_EQ(run(f), Outcome::runtime("API 回應超過安全大小限制。"));
    }
}

TEST_F(JsonProvidersTest, ConnectionAndReadingFailures) {
    for (const Flavour& f : flavours()) {
        SCOPED_TRACE(f.name);
        server.route("POST", f.path, FakeReply::json("<html>"));
        EXPECT_TRUE(matches(run(f), Outcome::runtime_prefix("API 回應無法讀取：")));

        FakeReply slow = FakeReply::json(f.reply(R"("好")"));
        slow.delay_ms = 1500;
        server.route("POST", f.path, slow);
        const auto provider = f.make(server, "k");
        EXPECT_TRUE(matches(outcome_of([&] { return provider->generate("p", 1, 5, 0.3); }),
                            Outcome::runtime_prefix("無法連線到 API：")));
    }
    AnthropicProvider closed(QStringLiteral("http://localhost:%1/v1/messages").arg(FakeHttpServer::closed_port()), "m", "k");
    EXPECT_TRUE(matches(outcome_of([&] { return closed.generate("p", 1, 1, 2.0); }),
                        Outcome::runtime_prefix("無法連線到 API：")));
}

TEST_F(JsonProvidersTest, Cancellation) {
    for (const Flavour& f : flavours()) {
        SCOPED_TRACE(f.name);
        const qsizetype before = server.request_count();
        std::atomic<bool> answered{false};
        server.route("POST", f.path, [&answered, &f](const RecordedRequest&) {
            answered = true;
            return FakeReply::json(f.reply(R"("好")"));
        });
        EXPECT_EQ(run(f, [] { return true; }), Outcome::cancelled());
        EXPECT_EQ(server.request_count(), before);

        // A cancel request that comes while the server answers wins over the answer.
        EXPECT_EQ(run(f, [&answered] { return answered.load(); }), Outcome::cancelled());
        EXPECT_EQ(server.request_count(), before + 1);
        // Without a cancel request the same reply is the answer.
        EXPECT_EQ(run(f, never_cancel()), Outcome::answer("好"));
    }
}

}  // namespace
