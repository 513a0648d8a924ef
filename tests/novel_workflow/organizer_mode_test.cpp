/*
 * Tests the small-model organizer mode. A small local model first compresses the evidence, and the
 * main model then plans or writes with that compressed packet instead of the rules-engine dispatch
 * block. A fake Ollama server lists the installed models on /api/tags and answers /api/generate by
 * model and prompt. The helpers read back which model got which prompt and how many model listings
 * were requested. The organizer's endpoint follows the provider, and a missing small model stops
 * work before any generation.
 */
#include "app/auto_writer/auto_writer_engine.h"
#include "app/common/errors.h"
#include "app/common/json_text.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_ai/managed_ai_provider.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/novel_ai/workflow/chapter_planning_engine.h"
#include "app/novel_ai/workflow/scene_writing_engine.h"
#include "tests/novel_context/context_book.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_provider.h"

#include "tests/common/qstring_printer.h"

#include <QSettings>
#include <gtest/gtest.h>

namespace organizer_mode_test {

using namespace context_book;

namespace {

const QString SMALL = QStringLiteral("qwen2.5:3b");
const QString MAIN = QStringLiteral("main:14b");
// This is the small model's whole answer; tests look for it verbatim inside the main model's
// prompt.
const QString COMPRESSED = QStringLiteral("【整理】林凡：左臂受傷");

// One local Ollama server that holds the small model and answers both models.
class OrganizerModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        book.novel({chapter("c1", "第一章", "林凡醒來。")});
        server.route("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"qwen2.5:3b"},{"name":"main:14b"}]})"));
        // The small model always returns COMPRESSED; the main model returns 300 characters for a
        // scene-writing prompt and a two-scene JSON plan for anything else.
        server.route("POST", "/api/generate", [](const RecordedRequest& request) {
            const ordered_json body = parse_json(request.body);
            const bool small = body["model"] == "qwen2.5:3b";
            const std::string answer = small ? COMPRESSED.toStdString()
                                             : to_std(body["prompt"].get<std::string>().find("分場景正文") != std::string::npos
                                                          ? QString(300, u'字')
                                                          : QStringLiteral(R"({"scenes":[{"title":"甲"},{"title":"乙"}]})"));
            // The reply uses the generate format: a response string with done set to true.
            return FakeReply::json(QByteArray::fromStdString(ordered_json{{"response", answer}, {"done", true}}.dump()));
        });
    }

    // The prompts the server received, with the model each went to.
    QList<QPair<QString, QString>> generations() const {
        QList<QPair<QString, QString>> calls;
        for (const RecordedRequest& request : server.requests()) {
            // Model-listing requests are skipped, so only generations are collected, in the order
            // received.
            if (request.path != "/api/generate") continue;
            const ordered_json body = parse_json(request.body);
            calls.append({to_q(body["model"].get<std::string>()), to_q(body["prompt"].get<std::string>())});
        }
        return calls;
    }
    qsizetype tag_requests() const {
        qsizetype count = 0;
        for (const RecordedRequest& request : server.requests()) count += request.path == "/api/tags";
        return count;
    }

    ContextBook book;
    FakeHttpServer server;
    // Points the main provider at the fake server, which is also the endpoint the organizer
    // inherits.
    std::shared_ptr<OllamaNovelProvider> provider = std::make_shared<OllamaNovelProvider>(MAIN, server.url("/api/generate"));
};

}  // namespace

TEST_F(OrganizerModeTest, PlanAndSceneUseTheCompressedContext) {
    ChapterPlanningEngine planner(book.root, provider);
    EXPECT_EQ(planner.organizer().endpoint(), server.url("/api/generate"));
    const ChapterPlan plan = planner.create_plan(
        {.chapter_id = "c1", .requirement = "找鑰匙", .action = "continue", .target_length = 600, .organizer_mode = "small",
         .small_model = " qwen2.5:3b "});
    auto calls = generations();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].first, SMALL);
    EXPECT_TRUE(calls[0].second.contains("【任務】\n規劃《第一章》的分場景寫作方案。"));
    // The small model sees the task and the rules-engine packet with its dispatch block.
    EXPECT_TRUE(calls[0].second.contains("【規則引擎證據包】\n【AI 智慧調度】\n"));
    EXPECT_EQ(calls[1].first, MAIN);
    EXPECT_TRUE(calls[1].second.contains("\n\n【程式整理的精簡證據包】\n" + COMPRESSED + "\n\n【Planning 任務】\n"));
    // The main model gets the compressed text in place of the dispatch block.
    EXPECT_FALSE(calls[1].second.contains("【AI 智慧調度】"));
    EXPECT_EQ(plan.scenes().size(), 2);

    SceneWritingEngine writer(book.root, provider);
    const SceneDraft draft = writer.write_scene(plan, 1, {}, {.organizer_mode = "small", .small_model = SMALL});
    calls = generations();
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls[2].first, SMALL);
    // A 600-character chapter over two scenes gives the 300 characters asked for in scene 1.
    EXPECT_TRUE(calls[2].second.contains("【任務】\n依已確認 Planning 撰寫 Scene 1《甲》，約 300 字。場景目的：甲\n找鑰匙\n"));
    EXPECT_EQ(calls[3].first, MAIN);
    EXPECT_TRUE(calls[3].second.contains("\n\n【程式整理的精簡證據包】\n" + COMPRESSED + "\n\n【作者已確認的全章 Planning】\n"));
    EXPECT_EQ(draft.text(), QString(300, u'字'));
    // Each operation asks for the model list once: one request for planning and one for the scene.
    EXPECT_EQ(tag_requests(), 2);
}

TEST_F(OrganizerModeTest, MissingSmallModelStopsBeforeAnyGeneration) {
    ChapterPlanningEngine planner(book.root, provider);
    const QString missing = "找不到小模型 qwen2.5:7b。目前已安裝：qwen2.5:3b、main:14b。Solvane 不會自動下載模型。";
    EXPECT_EQ(message_of<RuntimeError>([&] {
                  planner.create_plan({.chapter_id = "c1", .action = "rewrite", .organizer_mode = "small",
                                       .small_model = "qwen2.5:7b"});
              }),
              missing);
    const NovelDocument document = NovelRepository(book.paths().novel()).load();
    // Planning failed, so a plan matching the current document hash is built by hand.
    const ChapterPlan plan({.chapter_id = "c1", .chapter_title = "第一章", .action = "rewrite", .target_length = 600,
                            .objective = "目的", .scenes = {ScenePlan({.number = 1, .title = "甲", .goal = "走"})},
                            .document_hash = AutoWriterEngine::document_hash(document)});
    SceneWritingEngine writer(book.root, provider);
    EXPECT_EQ(message_of<RuntimeError>([&] {
                  writer.write_scene(plan, 1, {}, {.organizer_mode = "small", .small_model = "qwen2.5:7b"});
              }),
              missing);
    EXPECT_TRUE(generations().isEmpty());
    // Each failed attempt asked for the model list once and generated nothing.
    EXPECT_EQ(tag_requests(), 2);
    // In the rules mode the organiser is never asked.
    writer.write_scene(plan, 1, {}, {.organizer_mode = "rules", .small_model = "qwen2.5:7b"});
    // Rules mode asks for no model list and sends only the main model's call.
    EXPECT_EQ(tag_requests(), 2);
    EXPECT_EQ(generations().size(), 1);
}

TEST(OrganizerEndpointTest, EndpointFollowsTheProvider) {
    ContextBook book;
    ChapterPlanningEngine planner(book.root, std::make_shared<OllamaNovelProvider>(MAIN, "http://127.0.0.1:1/api/generate"));
    EXPECT_EQ(planner.organizer().endpoint(), "http://127.0.0.1:1/api/generate");
    SceneWritingEngine writer(book.root, std::make_shared<ScriptedProvider>());
    // A provider with no endpoint of its own leaves the organizer on its default.
    EXPECT_EQ(writer.organizer().endpoint(), SmallModelContextOrganizer::DEFAULT_ENDPOINT);

    // The shared provider: the local server that the AI settings name.
    TempFolder folder;
    QSettings settings(folder.file("settings.ini"), QSettings::IniFormat);
    settings.setValue("ai/ollama_endpoint", "http://localhost:8080/api/generate");
    settings.setValue("ai/mode", "api");
    // sync writes the settings file before the manager reads it.
    settings.sync();
    AIProviderManager manager(&settings);
    SceneWritingEngine shared(book.root, std::make_shared<ManagedAIProvider>(manager));
    // The endpoint comes from the Ollama setting even when the mode is set to api.
    EXPECT_EQ(shared.organizer().endpoint(), "http://localhost:8080/api/generate");
}

}  // namespace organizer_mode_test
