#include "app/novel_ai/anthropic_provider.h"
#include "app/novel_ai/gemini_provider.h"
#include "app/novel_ai/openai_compatible_provider.h"
#include "tests/novel_ai/provider_test_util.h"

#include <gtest/gtest.h>

namespace {

const QString INVALID = QStringLiteral("請輸入有效的 API 網址。");
const QString CREDENTIALS = QStringLiteral("API 網址不可包含帳號、密碼或 # 片段。");
const QString ENDPOINT_NOT_ALLOWED = QStringLiteral("API 只允許 HTTPS，或本機 localhost HTTP 網址。");
const QString MODEL_MISSING = QStringLiteral("請輸入 API 模型名稱。");
const QString BAD_MODEL = QStringLiteral("API 模型名稱格式不正確。");

QString long_url(int total_chars) {
    const QString head = QStringLiteral("https://api.example.com/");
    return head + QString(total_chars - head.size(), QChar(0x5B57));
}

TEST(ValidateEndpoint, Table) {
    struct Case {
        QString input;
        Outcome expected;
    };
    const QList<Case> cases = {
        {"https://api.openai.com/v1/chat/completions", Outcome::answer("https://api.openai.com/v1/chat/completions")},
        {" \u3000https://api.example.com/v1 \n", Outcome::answer("https://api.example.com/v1")},
        {"HTTPS://API.Example.com/V1", Outcome::answer("HTTPS://API.Example.com/V1")},
        {"http://localhost:11434/api/generate", Outcome::answer("http://localhost:11434/api/generate")},
        {"HTTP://LocalHost:8080/v1", Outcome::answer("HTTP://LocalHost:8080/v1")},
        {"http://127.0.0.1:1234/v1/chat/completions", Outcome::answer("http://127.0.0.1:1234/v1/chat/completions")},
        {"http://[::1]:8080/v1", Outcome::answer("http://[::1]:8080/v1")},
        {"https://api.example.com/v1?x=1", Outcome::answer("https://api.example.com/v1?x=1")},
        {long_url(2048), Outcome::answer(long_url(2048))},
        {long_url(2049), Outcome::value(INVALID)},
        {"", Outcome::value(INVALID)},
        {QString(), Outcome::value(INVALID)},
        {" \u3000\t", Outcome::value(INVALID)},
        {"https://user@api.example.com/v1", Outcome::value(CREDENTIALS)},
        {"https://user:secret@api.example.com/v1", Outcome::value(CREDENTIALS)},
        {"https://:secret@api.example.com/v1", Outcome::value(CREDENTIALS)},
        {"https://api.example.com/v1#part", Outcome::value(CREDENTIALS)},
        {"http://user@localhost/v1", Outcome::value(CREDENTIALS)},
        {"http://192.168.1.10:11434/api/generate", Outcome::value(ENDPOINT_NOT_ALLOWED)},
        {"http://10.0.0.2/v1", Outcome::value(ENDPOINT_NOT_ALLOWED)},
        {"http://127.0.0.2/v1", Outcome::value(ENDPOINT_NOT_ALLOWED)},
        {"http://localhost.example.com/v1", Outcome::value(ENDPOINT_NOT_ALLOWED)},
        {"http://api.openai.com/v1", Outcome::value(ENDPOINT_NOT_ALLOWED)},
        {"ftp://example.com/v1", Outcome::value(ENDPOINT_NOT_ALLOWED)},
        {"ws://localhost/v1", Outcome::value(ENDPOINT_NOT_ALLOWED)},
        {"file:///etc/passwd", Outcome::value(ENDPOINT_NOT_ALLOWED)},
        {"https://", Outcome::value(ENDPOINT_NOT_ALLOWED)},
        {"api.example.com/v1", Outcome::value(ENDPOINT_NOT_ALLOWED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(outcome_of([&] { return OpenAICompatibleProvider::validate_endpoint(c.input); }), c.expected);
    }
}

TEST(ValidateModel, Table) {
    struct Case {
        QString input;
        Outcome expected;
    };
    QString emoji200;
    for (int i = 0; i < 200; ++i) emoji200 += QStringLiteral("😀");
    const QList<Case> cases = {
        {"gpt-4o-mini", Outcome::answer("gpt-4o-mini")},
        {" \u3000claude-3-5-sonnet\n", Outcome::answer("claude-3-5-sonnet")},
        {"models/gemini-1.5-pro:latest", Outcome::answer("models/gemini-1.5-pro:latest")},
        {QString(200, 'm'), Outcome::answer(QString(200, 'm'))},
        {emoji200, Outcome::answer(emoji200)},
        {QString(201, 'm'), Outcome::value(BAD_MODEL)},
        {emoji200 + "m", Outcome::value(BAD_MODEL)},
        {"gpt\n4", Outcome::value(BAD_MODEL)},
        {"gpt\r4", Outcome::value(BAD_MODEL)},
        {QString("gpt") + QChar(0) + "4", Outcome::value(BAD_MODEL)},
        {"gpt-4" + QString(QChar(0)), Outcome::value(BAD_MODEL)},
        {"", Outcome::value(MODEL_MISSING)},
        {QString(), Outcome::value(MODEL_MISSING)},
        {" \n\u3000", Outcome::value(MODEL_MISSING)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(outcome_of([&] { return OpenAICompatibleProvider::validate_model(c.input); }), c.expected);
    }
}

TEST(CloudProviderConstruction, ValidatesEndpointAndModelButNotTheKey) {
    const auto chat = [](const QString& endpoint, const QString& model) {
        return outcome_of([&] { return OpenAICompatibleProvider(endpoint, model).endpoint; });
    };
    const auto anthropic = [](const QString& endpoint, const QString& model) {
        return outcome_of([&] { return AnthropicProvider(endpoint, model, QString()).endpoint; });
    };
    const auto gemini = [](const QString& endpoint, const QString& model) {
        return outcome_of([&] { return GeminiProvider(endpoint, model, QString()).model; });
    };
    for (const auto& make : {std::function(chat), std::function(anthropic), std::function(gemini)}) {
        EXPECT_EQ(make("http://192.168.0.5/v1", "m"), Outcome::value(ENDPOINT_NOT_ALLOWED));
        EXPECT_EQ(make("https://x.example.com/v1", " "), Outcome::value(MODEL_MISSING));
        EXPECT_EQ(make("https://x.example.com/v1", "a\nb"), Outcome::value(BAD_MODEL));
        EXPECT_EQ(make(" https://x.example.com/v1 ", " m ").kind, "answer");
    }
    EXPECT_EQ(chat(" https://x.example.com/v1 ", "m"), Outcome::answer("https://x.example.com/v1"));
    EXPECT_EQ(gemini("https://x.example.com/v1", " m "), Outcome::answer("m"));
}

}  // namespace
