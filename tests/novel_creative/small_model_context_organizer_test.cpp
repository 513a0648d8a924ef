#include "app/common/json_text.h"
#include "app/common/text.h"
#include "app/novel_ai/creative/small_model_context_organizer.h"
#include "app/novel_ai/ollama_model_list.h"
#include "tests/novel_ai/provider_test_util.h"
#include "tests/novel_context/context_book.h"
#include "tests/support/fake_http_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace small_model_context_organizer_test {

using namespace context_book;

const QString UNREADABLE = QStringLiteral("Ollama 模型清單無法讀取：");
const QString UNREACHABLE = QStringLiteral("無法讀取 Ollama 模型清單，請確認 Ollama 已啟動");
const QString BENCHMARK_HEAD = QStringLiteral(
    "你是小說資料整理器。只保留與任務直接相關的事實、數字、狀態、限制、伏筆和前章事件；不可新增事實。使用繁體中文。\n\n【任務】");

QByteArray tags_of(const QStringList& names) {
    ordered_json models = ordered_json::array();
    for (const QString& name : names) models.push_back(ordered_json{{"name", to_std(name)}});
    return dump_json_bytes(ordered_json{{"models", models}}, JsonTextOptions::python_default());
}

// The generate requests the server received, as their JSON bodies.
std::vector<ordered_json> generations(const FakeHttpServer& server) {
    std::vector<ordered_json> bodies;
    for (const RecordedRequest& request : server.requests())
        if (request.path == "/api/generate") bodies.push_back(parse_json(request.body));
    return bodies;
}

QString prompt_of(const ordered_json& body) { return to_q(body["prompt"].get<std::string>()); }

class OrganizerTest : public ::testing::Test {
protected:
    FakeHttpServer server;
    SmallModelContextOrganizer organizer{server.url("/api/generate")};

    void models(const QStringList& names) { server.route("GET", "/api/tags", FakeReply::json(tags_of(names))); }
    qsizetype tag_requests() const {
        qsizetype count = 0;
        for (const RecordedRequest& request : server.requests()) count += request.path == "/api/tags";
        return count;
    }
};

TEST_F(OrganizerTest, ModelListReplies) {
    struct Case {
        const char* name;
        FakeReply reply;
        Outcome expected;
    };
    const QByteArray padded = R"({"models": [{"name": "a"}]})";
    const QList<Case> cases = {
        {"names in the server's order, trimmed, model as fallback, blanks skipped",
         FakeReply::json(R"({"models": [{"name": " qwen2.5:3b "}, {"model": "phi3"}, {"name": "", "model": "  "},)"
                         R"( {"name": null, "model": "gemma:2b"}, {"name": "x", "model": "y"}, {}]})"),
         Outcome::answer("qwen2.5:3b|phi3|gemma:2b|x")},
        {"no models installed", FakeReply::json(R"({"models": []})"), Outcome::answer("")},
        {"exactly the byte limit", FakeReply::json(padded + QByteArray(2'000'000 - padded.size(), ' ')),
         Outcome::answer("a")},
        {"not JSON", FakeReply::json("<html>"), Outcome::runtime_prefix(UNREADABLE + "JSON 格式錯誤")},
        {"a bare list", FakeReply::json(R"([{"name": "a"}])"), Outcome::runtime(UNREADABLE + "回應不是 JSON 物件")},
        {"models missing", FakeReply::json(R"({"model": "a"})"), Outcome::runtime(UNREADABLE + "回應沒有 models 清單")},
        {"models no list", FakeReply::json(R"({"models": {"name": "a"}})"), Outcome::runtime(UNREADABLE + "models 不是清單")},
        {"an entry no object", FakeReply::json(R"({"models": [{"name": "a"}, "b"]})"),
         Outcome::runtime(UNREADABLE + "models 第 2 項不是物件")},
        {"one byte over the limit", FakeReply::sized(2'000'001),
         Outcome::runtime(UNREADABLE + "回應超過 2,000,000 位元組")},
        {"bad UTF-8", FakeReply::json("{\"models\": [{\"name\": \"\xff\"}]}"),
         Outcome::runtime_prefix(UNREADABLE + "JSON 格式錯誤")},
        {"an error status", FakeReply::json("{}", 500), Outcome::runtime_prefix(UNREADABLE + "HTTP 500")},
        {"no reply at all", FakeReply::closed(), Outcome::runtime(UNREACHABLE)},
    };
    for (const Case& c : cases) {
        server.route("GET", "/api/tags", c.reply);
        const Outcome got = outcome_of([&] { return organizer.installed_models(2.0).join('|'); });
        if (c.expected.prefix) {
            EXPECT_EQ(got.kind, c.expected.kind) << c.name;
            EXPECT_TRUE(got.text.startsWith(c.expected.text)) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.name;
        }
    }
}

TEST_F(OrganizerTest, UnreachableServerAndTimeOut) {
    SmallModelContextOrganizer refused(QStringLiteral("http://127.0.0.1:%1/api/generate").arg(FakeHttpServer::closed_port()));
    EXPECT_EQ(outcome_of([&] { return refused.installed_models().join('|'); }), Outcome::runtime(UNREACHABLE));

    FakeReply slow = FakeReply::json(tags_of({"a"}));
    slow.delay_ms = 3000;
    server.route("GET", "/api/tags", slow);
    EXPECT_EQ(outcome_of([&] { return organizer.installed_models(0.3).join('|'); }), Outcome::runtime(UNREACHABLE));
}

TEST_F(OrganizerTest, TagsAddressKeepsSchemeHostAndPortOnly) {
    const struct {
        const char* endpoint;
        const char* tags;
    } cases[] = {
        {"http://127.0.0.1:11434/api/generate", "http://127.0.0.1:11434/api/tags"},
        {"  https://ollama.example.com:8443/v1/generate?key=1  ", "https://ollama.example.com:8443/api/tags"},
        {"http://localhost:5000", "http://localhost:5000/api/tags"},
        {"http://[::1]:7000/x?y", "http://[::1]:7000/api/tags"},
    };
    for (const auto& c : cases) EXPECT_EQ(ollama_model_list::tags_url(c.endpoint), c.tags) << qPrintable(c.endpoint);
    EXPECT_EQ(SmallModelContextOrganizer().endpoint(), "http://127.0.0.1:11434/api/generate");
    EXPECT_EQ(SmallModelContextOrganizer(" \u3000").endpoint(), "http://127.0.0.1:11434/api/generate");

    // On the wire: the given port, the query dropped.
    models({"a"});
    SmallModelContextOrganizer with_query(server.url("/api/generate?stream=1"));
    EXPECT_EQ(with_query.installed_models(), QStringList{"a"});
    ASSERT_EQ(server.request_count(), 1);
    const RecordedRequest request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/tags");
    EXPECT_TRUE(request.query.isEmpty());
}

TEST_F(OrganizerTest, EndpointRuleHoldsBeforeAnythingIsSent) {
    models({"a"});
    server.route("POST", "/api/generate", FakeReply::json(R"({"response": "整理"})"));
    const QString port = QString::number(server.port());
    const struct {
        QString endpoint;
        const char* message;
    } cases[] = {
        {"http://user:secret@127.0.0.1:" + port + "/api/generate", "API 網址不可包含帳號、密碼或 # 片段。"},
        {"http://127.0.0.1:" + port + "/api/generate#x", "API 網址不可包含帳號、密碼或 # 片段。"},
        {"http://192.0.2.1:" + port + "/api/generate", "API 只允許 HTTPS，或本機 localhost HTTP 網址。"},
        {"ftp://127.0.0.1:" + port + "/api/generate", "API 只允許 HTTPS，或本機 localhost HTTP 網址。"},
        {"127.0.0.1 " + port, "請輸入有效的 API 網址。"},
    };
    for (const auto& c : cases) {
        const SmallModelContextOrganizer bad(c.endpoint);
        EXPECT_EQ(outcome_of([&] { return bad.installed_models().join('|'); }), Outcome::value(c.message)) << qPrintable(c.endpoint);
        EXPECT_EQ(outcome_of([&] { return bad.organize("證據", "任務", "a"); }), Outcome::value(c.message)) << qPrintable(c.endpoint);
    }
    EXPECT_EQ(server.request_count(), 0);
}

TEST_F(OrganizerTest, EnsureInstalledFindsOnlyTheExactTrimmedName) {
    models({"qwen2.5:3b", "llama3.2:3b"});
    EXPECT_EQ(organizer.ensure_installed("  qwen2.5:3b\n"), "qwen2.5:3b");
    const QString listed = QStringLiteral("。目前已安裝：qwen2.5:3b、llama3.2:3b。Solvane 不會自動下載模型。");
    EXPECT_EQ(outcome_of([&] { return organizer.ensure_installed(" qwen2.5 "); }),
              Outcome::runtime("找不到小模型 qwen2.5" + listed));
    EXPECT_EQ(outcome_of([&] { return organizer.ensure_installed("QWEN2.5:3B"); }),
              Outcome::runtime("找不到小模型 QWEN2.5:3B" + listed));
    models({});
    EXPECT_EQ(outcome_of([&] { return organizer.ensure_installed("qwen2.5:3b"); }),
              Outcome::runtime("找不到小模型 qwen2.5:3b。目前已安裝：無。Solvane 不會自動下載模型。"));
    const qsizetype asked = tag_requests();
    EXPECT_EQ(outcome_of([&] { return organizer.ensure_installed(" \u3000"); }),
              Outcome::value("請輸入已安裝的 3B～7B Ollama 模型名稱"));
    EXPECT_EQ(tag_requests(), asked);
}

TEST_F(OrganizerTest, OrganizeSendsOneCompressionCallOnTheSameServer) {
    models({"qwen2.5:3b"});
    server.route("POST", "/api/generate", FakeReply::json(R"({"response": "\n  【整理】林凡：左臂受傷  \n"})"));

    EXPECT_EQ(organizer.organize("【AI 智慧調度】\n甲\n\n證據", " 寫第三章 ", " qwen2.5:3b "), "【整理】林凡：左臂受傷");

    const std::vector<ordered_json> calls = generations(server);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["model"], "qwen2.5:3b");
    EXPECT_EQ(calls[0]["options"]["num_ctx"], 8192);
    EXPECT_EQ(calls[0]["options"]["num_predict"], 1500);
    EXPECT_EQ(prompt_of(calls[0]),
              "你是小說資料整理器，不負責創作。\n"
              "請把規則引擎證據包壓縮成更短的結構化資料，保留每一個數字、角色狀態、地點、能力限制、前章事件、伏筆與禁止衝突，不可新增任何事實。\n"
              "使用繁體中文，直接輸出整理後證據包，不要解釋。\n\n【任務】\n 寫第三章 \n\n【規則引擎證據包】\n【AI 智慧調度】\n甲\n\n證據");
    EXPECT_EQ(tag_requests(), 1);
}

TEST_F(OrganizerTest, OrganizeFailuresSendNoGenerationOrPassUnchanged) {
    models({"llama3.2:3b"});
    server.route("POST", "/api/generate", FakeReply::json(R"({"response": "整理"})"));
    // A missing model: no generation, no fallback to the installed one.
    EXPECT_EQ(outcome_of([&] { return organizer.organize("證據", "任務", "qwen2.5:3b"); }),
              Outcome::runtime("找不到小模型 qwen2.5:3b。目前已安裝：llama3.2:3b。Solvane 不會自動下載模型。"));
    server.route("GET", "/api/tags", FakeReply::json("[]"));
    EXPECT_EQ(outcome_of([&] { return organizer.organize("證據", "任務", "llama3.2:3b"); }),
              Outcome::runtime(UNREADABLE + "回應不是 JSON 物件"));
    EXPECT_TRUE(generations(server).empty());

    // Errors of the generation itself pass as the provider raised them.
    models({"llama3.2:3b"});
    EXPECT_EQ(outcome_of([&] { return organizer.organize("證據", "任務", "llama3.2:3b", [] { return true; }); }),
              Outcome::cancelled());
    server.route("POST", "/api/generate", FakeReply::json(R"({"response": "  "})"));
    EXPECT_EQ(outcome_of([&] { return organizer.organize("證據", "任務", "llama3.2:3b"); }),
              Outcome::runtime("Ollama 沒有產生有效回答：沒有收到文字內容"));
}

TEST(OrganizerBenchmarkResultTest, ReductionAndSummary) {
    const struct {
        qint64 rules;
        qint64 small;
        qint64 percent;
    } cases[] = {
        {1000, 700, 30}, {8, 1, 88}, {8, 3, 62}, {200, 1, 100}, {400, 2, 100}, {1000, 1000, 0},
        {1000, 1500, 0}, {0, 5, 0},  {-3, 0, 0}, {3, 0, 100},
    };
    for (const auto& c : cases) {
        OrganizerBenchmarkResult result;
        result.rules_chars = c.rules;
        result.small_chars = c.small;
        EXPECT_EQ(result.reduction_percent(), c.percent) << c.rules << " " << c.small;
    }

    OrganizerBenchmarkResult result;
    result.model = "qwen2.5:3b";
    result.rules_seconds = 0.0625;  // an exact half: to the even neighbour
    result.rules_chars = 12345;
    result.model_load_seconds = 2.345;
    result.small_seconds = 10.0;
    result.small_chars = 4321;
    result.switch_back_seconds = 0.0;
    result.recommended_mode = "small";
    EXPECT_EQ(result.summary(),
              "【Context 整理速度實測】\n規則引擎：0.062 秒｜12,345 字\n小模型載入／切換：2.35 秒\n"
              "小模型整理：10.00 秒｜4,321 字\n切回主要模型：0.00 秒\nContext 再縮減：65%\n自動建議：小模型 qwen2.5:3b\n\n"
              "判斷原則：只有小模型能明顯縮短 Context，且額外等待時間合理時才採用；否則保留規則引擎。");
    result.recommended_mode = "rules";
    EXPECT_TRUE(result.summary().contains("\n自動建議：規則引擎\n\n"));
}

// The benchmark on a small book, its times from a scripted clock and its compressed length a
// share of the rule context that the server received.
class OrganizerBenchmarkTest : public OrganizerTest {
protected:
    ContextBook book;
    std::shared_ptr<std::vector<double>> readings = std::make_shared<std::vector<double>>();
    std::function<qint64(qint64)> compressed_length = [](qint64 n) { return n / 2; };
    qint64 rules_seen = 0;

    SmallModelContextOrganizer timed_organizer() {
        auto index = std::make_shared<std::size_t>(0);
        auto times = readings;
        return SmallModelContextOrganizer(server.url("/api/generate"), [times, index] {
            EXPECT_LT(*index, times->size()) << "clock read too often";
            return *index < times->size() ? (*times)[(*index)++] : 0.0;
        });
    }

    void SetUp() override {
        book.novel({chapter("c1", "第一章", QStringLiteral("林凡在雨夜出發，左臂受傷。").repeated(20)),
                    chapter("c2", "第二章", QStringLiteral("他抵達青城。").repeated(20))});
        server.route("POST", "/api/generate", [this](const RecordedRequest& request) {
            const QString prompt = prompt_of(parse_json(request.body));
            if (prompt == "只回答 READY") return FakeReply::json(R"({"response": "READY"})");
            const QString head = BENCHMARK_HEAD + "寫下一章\n\n";
            if (!prompt.startsWith(head)) return FakeReply::json("{}", 400);
            rules_seen = text::length(prompt) - text::length(head);
            const QString answer = QStringLiteral("字").repeated(compressed_length(rules_seen));
            return FakeReply::json(dump_json_bytes(ordered_json{{"response", to_std(answer)}}, JsonTextOptions::python_default()));
        });
    }

    // Rule build 0.25 s, then load, compression and switch-back of the given seconds.
    void times(double load, double small, double back) {
        *readings = {100.0, 100.25, 200.0, 200.0 + load, 300.0, 300.0 + small, 400.0, 400.0 + back};
    }

    OrganizerBenchmarkResult run(const QString& main_model = "qwen2.5-coder:14b") {
        return timed_organizer().benchmark(book.root, "寫下一章", "c2", " qwen2.5:3b ", main_model, "medium");
    }
};

TEST_F(OrganizerBenchmarkTest, RecommendationFollowsReductionAndExtraTime) {
    models({"qwen2.5:3b", "qwen2.5-coder:14b"});
    const struct {
        const char* name;
        std::function<qint64(qint64)> length;
        double load, small, back;
        const char* mode;
    } cases[] = {
        {"70% of the context in 30.0 s", [](qint64 n) { return n * 7 / 10; }, 12.5, 10.0, 7.5, "small"},
        {"71% of the context", [](qint64 n) { return (n * 71 + 99) / 100; }, 12.5, 10.0, 7.5, "rules"},
        {"50% in 31 s", [](qint64 n) { return n / 2; }, 12.5, 10.0, 8.5, "rules"},
        {"longer than the context", [](qint64 n) { return n + 10; }, 1.0, 1.0, 1.0, "rules"},
    };
    for (const auto& c : cases) {
        compressed_length = c.length;
        times(c.load, c.small, c.back);
        const OrganizerBenchmarkResult result = run();
        EXPECT_EQ(result.recommended_mode, c.mode) << c.name;
        EXPECT_EQ(result.model, "qwen2.5:3b");
        EXPECT_DOUBLE_EQ(result.rules_seconds, 0.25);
        EXPECT_DOUBLE_EQ(result.model_load_seconds, c.load);
        EXPECT_DOUBLE_EQ(result.small_seconds, c.small);
        EXPECT_DOUBLE_EQ(result.switch_back_seconds, c.back);
        EXPECT_EQ(result.rules_chars, rules_seen) << c.name;
        EXPECT_GT(result.rules_chars, 200);
        EXPECT_EQ(result.small_chars, c.length(rules_seen));
    }
    EXPECT_EQ(run().reduction_percent(), 0);  // the last case: longer than the rule context
}

TEST_F(OrganizerBenchmarkTest, CallsAndTheirBudgets) {
    models({"qwen2.5:3b", "qwen2.5-coder:14b"});
    times(1.0, 2.0, 3.0);
    run();

    const std::vector<ordered_json> calls = generations(server);
    ASSERT_EQ(calls.size(), 3u);
    const struct {
        const char* model;
        int num_ctx;
        int num_predict;
    } expected[] = {{"qwen2.5:3b", 1024, 8}, {"qwen2.5:3b", 8192, 1500}, {"qwen2.5-coder:14b", 1024, 8}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i]["model"], expected[i].model) << i;
        EXPECT_EQ(calls[i]["options"]["num_ctx"], expected[i].num_ctx) << i;
        EXPECT_EQ(calls[i]["options"]["num_predict"], expected[i].num_predict) << i;
    }
    EXPECT_EQ(prompt_of(calls[0]), "只回答 READY");
    EXPECT_EQ(prompt_of(calls[2]), "只回答 READY");
    // The rule context is the packet of a continuation of the selected chapter.
    const QString compression = prompt_of(calls[1]);
    EXPECT_TRUE(compression.contains("【AI 智慧調度】")) << qPrintable(compression);
    EXPECT_TRUE(compression.contains("他抵達青城。")) << qPrintable(compression);
    EXPECT_EQ(tag_requests(), 2);
}

TEST_F(OrganizerBenchmarkTest, NoSwitchBackForTheSameMissingOrEmptyMainModel) {
    models({"qwen2.5:3b"});
    for (const QString& main : {QStringLiteral("qwen2.5:3b"), QStringLiteral(" qwen2.5:3b "),
                               QStringLiteral("qwen2.5-coder:14b"), QStringLiteral(" ")}) {
        server.route("GET", "/api/tags", FakeReply::json(tags_of({"qwen2.5:3b"})));
        const qsizetype before = generations(server).size();
        times(1.0, 2.0, 99.0);
        const OrganizerBenchmarkResult result = run(main);
        EXPECT_EQ(result.switch_back_seconds, 0.0) << qPrintable(main);
        EXPECT_EQ(generations(server).size() - before, 2u) << qPrintable(main);
        EXPECT_TRUE(result.summary().contains("\n切回主要模型：0.00 秒\n")) << qPrintable(main);
    }
}

TEST_F(OrganizerBenchmarkTest, MissingModelOrFailedCallGivesNoResult) {
    models({"llama3.2:3b"});
    times(1.0, 1.0, 1.0);
    EXPECT_EQ(outcome_of([&] { return run().summary(); }),
              Outcome::runtime("找不到小模型 qwen2.5:3b。目前已安裝：llama3.2:3b。Solvane 不會自動下載模型。"));
    EXPECT_TRUE(generations(server).empty());

    models({"qwen2.5:3b"});
    server.route("POST", "/api/generate", FakeReply::json("{}", 500));
    EXPECT_EQ(outcome_of([&] { return run().summary(); }),
              Outcome::runtime("無法連線到 Ollama。請確認 Ollama 已啟動，模型也已安裝。"));
    EXPECT_EQ(outcome_of([&] {
                  return timed_organizer()
                      .benchmark(book.root, "寫下一章", "c2", "qwen2.5:3b", "", "medium", [] { return true; })
                      .summary();
              }),
              Outcome::cancelled());
}

}  // namespace small_model_context_organizer_test
