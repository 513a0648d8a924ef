#include "app/novel_ai/local_ai_model_discovery.h"
#include "app/common/errors.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_ai/default_server_guard.h"
#include "tests/support/fake_http_server.h"

#include <gtest/gtest.h>

namespace {

const QString NOTHING_FOUND = QStringLiteral("找不到可用的本機 AI 模型。請確認 Ollama 已啟動且至少安裝一個模型。\n");
const QString DEFAULT = QStringLiteral("http://127.0.0.1:11434/api/generate");

QStringList names_of(const QList<LocalAIModel>& models) {
    QStringList names;
    for (const LocalAIModel& m : models) names.append(m.name);
    return names;
}

// The message discover() fails with; empty when it succeeds.
QString failure_of(const QString& endpoint, double timeout = 4.0) {
    try {
        LocalAIModelDiscovery::discover(endpoint, timeout);
    } catch (const RuntimeError& e) {
        return e.message();
    }
    return QString();
}

TEST(LocalAIModel, ParameterBillions) {
    struct Case {
        const char* name;
        const char* parameter_size;
        double billions;
    };
    const QList<Case> cases = {
        {"qwen2.5-coder:14b", "", 14},     {"x", "7.6B", 7.6},          {"mix-7b-to-13b", "", 13},
        {"llama3.1:8b-instruct", "", 8},   {"big:70b", "8.0B", 8},      {"phi-7bit", "", 0},
        {"model 1.5 B", "", 1.5},          {"a1.2.3b", "", 0},          {"x12b", "", 12},
        {"llama3", "", 0},                 {"x", "3b, 20B", 20},        {"m", "12\t b", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalAIModel m;
        m.name = QString::fromLatin1(c.name);
        m.parameter_size = QString::fromLatin1(c.parameter_size);
        EXPECT_DOUBLE_EQ(m.parameter_billions(), c.billions);
    }
}

TEST(LocalAIModel, Labels) {
    struct Case {
        qint64 size;
        const char* parameter_size;
        const char* quantization;
        QString label;
    };
    const QList<Case> cases = {
        {0, "", "", QStringLiteral("qwen:7b｜大小未知")},
        {-5, "7.6B", "", QStringLiteral("qwen:7b｜大小未知｜7.6B")},
        {4683087519, "7.6B", "Q4_K_M", QStringLiteral("qwen:7b｜4.4 GB｜7.6B｜Q4_K_M")},
        {1, "", "F16", QStringLiteral("qwen:7b｜0.0 GB｜F16")},
        {4LL * 1073741824, "", "", QStringLiteral("qwen:7b｜4.0 GB")},
    };
    for (const Case& c : cases) {
        LocalAIModel m;
        m.name = QStringLiteral("qwen:7b");
        m.size_bytes = c.size;
        m.parameter_size = QString::fromLatin1(c.parameter_size);
        m.quantization = QString::fromLatin1(c.quantization);
        EXPECT_EQ(m.display_label(), c.label);
    }
}

TEST(LocalAIModelDiscovery, CandidateEndpoints) {
    struct Case {
        const char* configured;
        QStringList endpoints;
    };
    const QList<Case> cases = {
        {"", {DEFAULT}},
        {"  http://127.0.0.1:11434/api/generate\t", {DEFAULT}},
        {"http://localhost:11434/api/generate", {QStringLiteral("http://localhost:11434/api/generate")}},
        {"http://LocalHost:8080/v1/x?y=1#z", {QStringLiteral("http://localhost:8080/api/generate"), DEFAULT}},
        {"http://[::1]:11434/", {QStringLiteral("http://[::1]:11434/api/generate"), DEFAULT}},
        {"http://127.0.0.1/api/generate", {QStringLiteral("http://127.0.0.1/api/generate"), DEFAULT}},
        {"http://user:secret@localhost:9000/api/generate", {QStringLiteral("http://localhost:9000/api/generate"), DEFAULT}},
        {"https://127.0.0.1:11434/api/generate", {DEFAULT}},
        {"http://192.168.1.5:11434/api/generate", {DEFAULT}},
        {"http://ollama.example.com/api/generate", {DEFAULT}},
        {"localhost:11434", {DEFAULT}},
        {"ftp://localhost/", {DEFAULT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        EXPECT_EQ(LocalAIModelDiscovery::candidate_endpoints(QString::fromUtf8(c.configured)), c.endpoints);
    }
}

TEST(LocalAIModelDiscovery, AReplacedDefaultServerIsAskedInsteadOfTheBuiltInOne) {
    {
        const ClosedDefaultServer replaced;
        const QString endpoint = QStringLiteral("http://%1/api/generate").arg(replaced.location());
        EXPECT_EQ(LocalAIModelDiscovery::default_endpoint(), endpoint);
        EXPECT_EQ(LocalAIModelDiscovery::candidate_endpoints(QString()), QStringList{endpoint});
        EXPECT_EQ(LocalAIModelDiscovery::candidate_endpoints(QStringLiteral("http://localhost:8080/api/generate")),
                  QStringList({QStringLiteral("http://localhost:8080/api/generate"), endpoint}));
    }
    EXPECT_EQ(LocalAIModelDiscovery::default_endpoint(), DEFAULT);
    EXPECT_EQ(LocalAIModelDiscovery::candidate_endpoints(QString()), QStringList{DEFAULT});
}

// Every discovery below asks the default server too: it is replaced by a closed port.
class LocalAIModelDiscoveryTest : public ::testing::Test {
protected:
    const ClosedDefaultServer default_server;
};

TEST_F(LocalAIModelDiscoveryTest, ReadsTheModelListOfTheConfiguredServer) {
    FakeHttpServer server;
    server.route("GET", "/api/tags", FakeReply::json(R"({"models": [
        {"name": "qwen2.5:7b", "model": "ignored", "size": 4683087519,
         "details": {"family": " qwen2 ", "parameter_size": "7.6B", "quantization_level": "Q4_K_M", "context_length": 32768}},
        {"model": "  Alpha:latest  ", "size": 12.9, "details": "not an object"},
        {"name": "", "model": "beta"},
        {"name": "bare"}
    ]})"));
    const QString endpoint = QStringLiteral("http://localhost:%1/api/generate").arg(server.port());
    const QList<LocalAIModel> models = LocalAIModelDiscovery::discover(endpoint + QStringLiteral("?x=1"), 2.0);

    ASSERT_EQ(names_of(models), QStringList({"Alpha:latest", "bare", "beta", "qwen2.5:7b"}));
    LocalAIModel qwen;
    qwen.name = QStringLiteral("qwen2.5:7b");
    qwen.endpoint = endpoint;
    qwen.size_bytes = 4683087519;
    qwen.family = QStringLiteral("qwen2");
    qwen.parameter_size = QStringLiteral("7.6B");
    qwen.quantization = QStringLiteral("Q4_K_M");
    qwen.context_length = 32768;
    EXPECT_EQ(models[3], qwen);
    EXPECT_EQ(models[0].size_bytes, 12);
    EXPECT_EQ(models[0].family, QString());
    EXPECT_EQ(models[0].endpoint, endpoint);

    ASSERT_EQ(server.request_count(), 1);
    const RecordedRequest request = server.requests().front();
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_EQ(request.path, QStringLiteral("/api/tags"));
    EXPECT_EQ(request.query, QString());
    EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
    EXPECT_EQ(request.header("User-Agent"), QByteArray("SolvaneNovel/0.1"));
}

TEST_F(LocalAIModelDiscoveryTest, SkipsAndCleansEntries) {
    FakeHttpServer server;
    const QByteArray long_text(150, 'f');
    server.route("GET", "/api/tags", FakeReply::json(R"({"models": [
        "not an object", 7, null,
        {"name": "line\nbreak"}, {"name": "carriage\rreturn"}, {"name": "nul\u0000char"},
        {"name": ")" + QByteArray(201, 'n') + R"("},
        {"name": ")" + QByteArray(200, 'k') + R"(", "size": -4, "details": {"context_length": "8192"}},
        {"name": "cut", "size": "123", "details": {"family": ")" + long_text + R"(", "parameter_size": ")" + long_text +
                                                          R"(", "quantization_level": ")" + long_text + R"(", "context_length": 4096.7}},
        {"name": "碁石模型", "size": true}
    ]})"));
    const QList<LocalAIModel> models = LocalAIModelDiscovery::discover(server.url("/api/generate"), 2.0);
    ASSERT_EQ(names_of(models), QStringList({"cut", QString(200, u'k'), QStringLiteral("碁石模型")}));
    EXPECT_EQ(models[0].size_bytes, 0);
    EXPECT_EQ(models[0].family, QString(100, u'f'));
    EXPECT_EQ(models[0].parameter_size, QString(40, u'f'));
    EXPECT_EQ(models[0].quantization, QString(40, u'f'));
    EXPECT_EQ(models[0].context_length, 4096);
    EXPECT_EQ(models[1].size_bytes, 0);
    EXPECT_EQ(models[1].context_length, 0);
    EXPECT_EQ(models[2].size_bytes, 0);
}

TEST_F(LocalAIModelDiscoveryTest, ReadsAtMost500EntriesAndKeepsTheLastOfARepeat) {
    FakeHttpServer server;
    QByteArray list = R"({"models": [{"name": "Same", "size": 1}, {"name": "same", "size": 2}, {"name": "Same", "size": 3})";
    for (int i = 3; i < 600; ++i) list += QByteArray(R"(, {"name": "m)") + QByteArray::number(i).rightJustified(3, '0') + "\"}";
    list += "]}";
    server.route("GET", "/api/tags", FakeReply::json(list));
    const QList<LocalAIModel> models = LocalAIModelDiscovery::discover(server.url("/api/generate"), 2.0);
    ASSERT_EQ(models.size(), 499);
    EXPECT_EQ(models.first().name, QStringLiteral("m003"));
    EXPECT_EQ(models[496].name, QStringLiteral("m499"));
    // "Same" keeps its first place among equal names but takes the later size.
    EXPECT_EQ(models[497].name, QStringLiteral("Same"));
    EXPECT_EQ(models[497].size_bytes, 3);
    EXPECT_EQ(models[498].name, QStringLiteral("same"));
}

TEST_F(LocalAIModelDiscoveryTest, ByteLimitAndByteOrderMark) {
    FakeHttpServer server;
    QByteArray exact = "\xEF\xBB\xBF{\"models\": [{\"name\": \"fits\"}]}";
    exact += QByteArray(LocalAIModelDiscovery::MAX_RESPONSE_BYTES - exact.size(), ' ');
    server.route("GET", "/api/tags", FakeReply::json(exact));
    EXPECT_EQ(names_of(LocalAIModelDiscovery::discover(server.url("/api/generate"), 4.0)), QStringList{"fits"});

    server.route("GET", "/api/tags", FakeReply::json(exact + ' '));
    EXPECT_EQ(failure_of(server.url("/api/generate")), NOTHING_FOUND + QStringLiteral("本機模型清單超過安全大小限制"));
}

TEST_F(LocalAIModelDiscoveryTest, FailuresNameTheFirstServer) {
    FakeHttpServer server;
    const QString location = QStringLiteral("127.0.0.1:%1").arg(server.port());
    const QString bad_format = QStringLiteral("本機模型清單格式不正確");
    struct Case {
        const char* name;
        FakeReply reply;
        QString error;
        bool prefix = false;
    };
    FakeReply slow = FakeReply::json(R"({"models": [{"name": "late"}]})");
    slow.delay_ms = 1500;
    const QList<Case> cases = {
        {"not JSON", FakeReply::json("<html>"), bad_format},
        {"a list", FakeReply::json(R"([{"name": "x"}])"), bad_format},
        {"models not a list", FakeReply::json(R"({"models": {"name": "x"}})"), bad_format},
        {"models null", FakeReply::json(R"({"models": null})"), bad_format},
        {"invalid UTF-8", FakeReply::json("{\"models\": [{\"name\": \"\xff\"}]}"), bad_format},
        {"error status", FakeReply::text(500, "boom", "text/plain"), QStringLiteral("無法讀取 ") + location + QStringLiteral("：HTTP 500"), true},
        {"too slow", slow, QStringLiteral("無法連線到 ") + location},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("GET", "/api/tags", c.reply);
        const QString message = failure_of(server.url("/api/generate"), 0.5);
        if (c.prefix) {
            EXPECT_TRUE(message.startsWith(NOTHING_FOUND + c.error)) << message.toStdString();
            EXPECT_GT(message.size(), (NOTHING_FOUND + c.error).size());
        } else {
            EXPECT_EQ(message, NOTHING_FOUND + c.error);
        }
    }
}

TEST_F(LocalAIModelDiscoveryTest, UnreachableAndSkippedServers) {
    const quint16 closed = FakeHttpServer::closed_port();
    EXPECT_EQ(failure_of(QStringLiteral("http://localhost:%1/api/generate").arg(closed), 1.0),
              NOTHING_FOUND + QStringLiteral("無法連線到 localhost:%1").arg(closed));

    // An HTTPS or remote endpoint is never asked: the first error is then the default server's.
    FakeHttpServer server;
    server.route("GET", "/api/tags", FakeReply::json(R"({"models": [{"name": "x"}]})"));
    const QString message = failure_of(QStringLiteral("https://127.0.0.1:%1/api/generate").arg(server.port()), 1.0);
    EXPECT_TRUE(message.startsWith(NOTHING_FOUND + QStringLiteral("無法連線到 ") + default_server.location()))
        << message.toStdString();
    EXPECT_EQ(server.request_count(), 0);
}

TEST_F(LocalAIModelDiscoveryTest, AServerWithoutModelsIsNoError) {
    FakeHttpServer server;
    server.route("GET", "/api/tags", FakeReply::json(R"({"other": 1})"));
    // The configured server lists nothing; the only error left is the default server's.
    EXPECT_EQ(failure_of(server.url("/api/generate"), 1.0), NOTHING_FOUND + QStringLiteral("無法連線到 ") + default_server.location());
    EXPECT_EQ(server.request_count(), 1);
}

}  // namespace
