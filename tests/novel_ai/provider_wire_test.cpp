// What each provider puts on the wire: exactly its own headers (plus Host and Content-Length), and
// every request at most once, even when the server closes the connection before answering.
#include "app/novel_ai/anthropic_provider.h"
#include "app/novel_ai/gemini_provider.h"
#include "app/novel_ai/local_ai_model_discovery.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/novel_ai/openai_compatible_provider.h"
#include "tests/novel_ai/provider_test_util.h"
#include "tests/support/fake_http_server.h"

#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString OLLAMA_PATH = QStringLiteral("/api/generate");
const QString CHAT_PATH = QStringLiteral("/v1/chat/completions");
const QString ANTHROPIC_PATH = QStringLiteral("/v1/messages");
// GeminiProvider is handed only the /v1beta base in gemini(), so it must build the rest of this
// path from the model name.
const QString GEMINI_PATH = QStringLiteral("/v1beta/models/gemini-test:generateContent");

using Call = std::function<Outcome(const FakeHttpServer&)>;

// Arguments run model first, then URL, the reverse of the other providers. A cancel_check switches
// to the streamed form, answered below with newline-delimited JSON.
Call ollama(const std::function<bool()>& cancel_check = {}) {
    return [cancel_check](const FakeHttpServer& server) {
        OllamaNovelProvider provider(QStringLiteral("qwen-test"), server.url(OLLAMA_PATH));
        return outcome_of([&] { return provider.generate(QStringLiteral("寫"), 4096, 64, 5.0, cancel_check); });
    };
}

// The key is passed as given; an empty QString must send no Authorization header.
Call chat(const QString& key, const std::function<bool()>& cancel_check = {}) {
    return [key, cancel_check](const FakeHttpServer& server) {
        OpenAICompatibleProvider provider(server.url(CHAT_PATH), QStringLiteral("gpt-test"), key);
        return outcome_of([&] { return provider.generate(QStringLiteral("寫"), 4096, 64, 5.0, cancel_check); });
    };
}

Call anthropic() {
    return [](const FakeHttpServer& server) {
        AnthropicProvider provider(server.url(ANTHROPIC_PATH), QStringLiteral("claude-test"), QStringLiteral("ant-key"));
        return outcome_of([&] { return provider.generate(QStringLiteral("寫"), 4096, 64, 5.0); });
    };
}

Call gemini() {
    return [](const FakeHttpServer& server) {
        GeminiProvider provider(server.url("/v1beta"), QStringLiteral("gemini-test"), QStringLiteral("g-key"));
        return outcome_of([&] { return provider.generate(QStringLiteral("寫"), 4096, 64, 5.0); });
    };
}

// Discovery gets the generate URL but the server routes only GET /api/tags, so it must derive that
// path; value(0) gives an empty name when no model came back.
Call model_list() {
    return [](const FakeHttpServer& server) {
        return outcome_of([&] { return LocalAIModelDiscovery::discover(server.url(OLLAMA_PATH), 2.0).value(0).name; });
    };
}

// Every header the server received, as header_lines() gives them: the named ones, Host, and the
// body's Content-Length for a POST; nothing else (no User-Agent, Accept, Accept-Encoding,
// Connection, Expect or Content-Type of the HTTP library's own).
QList<QByteArray> expected_lines(const RecordedRequest& request, quint16 port, const FakeHeaders& named) {
    // Names are lowercased to match header_lines(); values stay as given.
    QList<QByteArray> lines;
    for (const auto& [name, value] : named) lines.append(name.toLower() + ": " + value);
    // Host carries the test server's own port.
    lines.append("host: 127.0.0.1:" + QByteArray::number(port));
    // Content-Length is expected only for POST and must equal the body bytes actually received.
    if (request.method == "POST") lines.append("content-length: " + QByteArray::number(request.body.size()));
    // Sorted because the list is compared whole, element by element, with header_lines().
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Each row lists every header its provider should set beyond Host and Content-Length.
TEST(ProviderWire, EachProviderSendsExactlyItsOwnHeaders) {
    const QByteArray chat_reply = R"({"choices": [{"message": {"content": "好"}}]})";
    struct Case {
        const char* name;
        QByteArray method;
        QString path;
        FakeReply reply;
        Call call;
        FakeHeaders headers;
        // Most rows expect 好; the model-list row expects the first model name.
        QString answer = QStringLiteral("好");
    };
    const QList<Case> cases = {
        {"Ollama generate", "POST", OLLAMA_PATH, FakeReply::json(R"({"response": "好"})"), ollama(),
         {{"Content-Type", "application/json"}}},
        {"Ollama generate, streamed", "POST", OLLAMA_PATH, FakeReply::ndjson({R"({"response": "好", "done": true})"}),
         ollama(never_cancel()), {{"Content-Type", "application/json"}}},
        {"Ollama model list", "GET", "/api/tags", FakeReply::json(R"({"models": [{"name": "qwen"}]})"), model_list(),
         {{"Accept", "application/json"}, {"User-Agent", "SolvaneNovel/0.1"}}, QStringLiteral("qwen")},
        {"chat completions without a key", "POST", CHAT_PATH, FakeReply::json(chat_reply), chat(QString()),
         {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"User-Agent", "SolvaneNovel/0.1"}}},
        {"chat completions with a key, streamed", "POST", CHAT_PATH,
         FakeReply::event_stream({R"({"choices": [{"delta": {"content": "好"}}]})"}), chat("sk-1", never_cancel()),
         {{"Content-Type", "application/json"},
          {"Accept", "text/event-stream"},
          {"User-Agent", "SolvaneNovel/0.1"},
          {"Authorization", "Bearer sk-1"}}},
        {"Anthropic", "POST", ANTHROPIC_PATH, FakeReply::json(R"({"content": [{"type": "text", "text": "好"}]})"),
         anthropic(),
         {{"Content-Type", "application/json"},
          {"Accept", "application/json"},
          {"x-api-key", "ant-key"},
          {"anthropic-version", "2023-06-01"},
          {"User-Agent", "SolvaneNovel/0.2"}}},
        {"Gemini", "POST", GEMINI_PATH, FakeReply::json(R"({"candidates": [{"content": {"parts": [{"text": "好"}]}}]})"),
         gemini(),
         {{"Content-Type", "application/json"},
          {"Accept", "application/json"},
          {"x-goog-api-key", "g-key"},
          {"User-Agent", "SolvaneNovel/0.2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per row keeps the request count and recorded headers to that row.
        FakeHttpServer server;
        server.route(c.method, c.path, c.reply);
        EXPECT_EQ(c.call(server), Outcome::answer(c.answer));
        // ASSERT leaves the whole test on failure, so a row that sent nothing or twice stops the
        // rows after it instead of reading front() of an empty list.
        ASSERT_EQ(server.request_count(), 1);
        const RecordedRequest request = server.requests().front();
        EXPECT_EQ(request.method, c.method);
        // Equality of the full lists means any extra header the HTTP library adds fails the row.
        EXPECT_EQ(request.header_lines(), expected_lines(request, server.port(), c.headers));
    }
}

TEST(ProviderWire, AConnectionClosedBeforeTheReplyIsNeverSentAgain) {
    // The two Ollama rows expect this wording; every other provider reports api_closed.
    const QString cannot_connect = QStringLiteral("無法連線到 Ollama。請確認 Ollama 已啟動，模型也已安裝。");
    const QString api_closed = QStringLiteral("無法連線到 API：伺服器在回應前關閉了連線");
    struct Case {
        const char* name;
        QString path;
        Call call;
        QString message;
    };
    const QList<Case> cases = {
        {"Ollama", OLLAMA_PATH, ollama(), cannot_connect},
        {"Ollama, streamed", OLLAMA_PATH, ollama(never_cancel()), cannot_connect},
        {"chat completions", CHAT_PATH, chat("sk-1"), api_closed},
        {"chat completions, streamed", CHAT_PATH, chat("sk-1", never_cancel()), api_closed},
        {"Anthropic", ANTHROPIC_PATH, anthropic(), api_closed},
        {"Gemini", GEMINI_PATH, gemini(), api_closed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        // The server closes the connection instead of sending a reply.
        server.route("POST", c.path, FakeReply::closed());
        EXPECT_EQ(c.call(server), Outcome::runtime(c.message));
        QThread::msleep(150);  // a second sending would follow at once
        // One request means the provider did not resend the POST after the close, streamed or not.
        EXPECT_EQ(server.request_count(), 1);
    }
}

}  // namespace
