/*
 * Exercises CreativeWorkflowEngine over a test book, with a scripted provider or a fake Ollama
 * HTTP server. The tests cover context loading, the canonical lock check run before each step that
 * follows a plan, proposal length and organizer mode, review against the stored novel, discussion
 * followed by a draft built on it, and the speed test whose recommendation later decides the
 * "auto" organizer mode. Steps that only read are checked to leave every store unchanged.
 */
#include "app/auto_writer/auto_writer_engine.h"
#include "app/common/errors.h"
#include "app/common/json_text.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/novel_ai/workflow/creative_workflow_engine.h"
#include "tests/novel_context/context_book.h"
#include "tests/novel_workflow/canon_engine_fixture.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_provider.h"

#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

namespace creative_workflow_engine_test {

using namespace context_book;

namespace {

using workflow_fixture::chars;

// Returns the message of the first Error thrown, or "<no error>" so a missing throw fails the
// comparison visibly. Other exception types propagate.
template <typename Error>
QString error_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const Error& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

// A null research repository means the engine has no research to count or quote.
struct Workflow {
    explicit Workflow(const ContextBook& book, std::shared_ptr<const ResearchReferenceRepository> research = nullptr)
        : provider(std::make_shared<ScriptedProvider>()), engine(book.root, std::move(research), provider) {}
    std::shared_ptr<ScriptedProvider> provider;
    CreativeWorkflowEngine engine;
};

// A one-scene 300-character plan stamped with the novel's current hash. It stays valid only until
// the stored novel changes, and its title is fixed whatever chapter_id is given.
ChapterPlan plan_for(const ContextBook& book, const QString& chapter_id, const QString& action) {
    const NovelDocument document = NovelRepository(book.paths().novel()).load();
    return ChapterPlan({.chapter_id = chapter_id, .chapter_title = "第一章", .action = action, .requirement = "寫得緊湊",
                        .target_length = 300, .objective = "目的",
                        .scenes = {ScenePlan({.number = 1, .title = "場1", .goal = "推進", .target_length = 300})},
                        .document_hash = AutoWriterEngine::document_hash(document), .compute_label = "中"});
}

// The default hash "h" matches no stored novel, so review-style steps need a real hash passed in.
AutoWriteProposal proposal_of(const QString& action, const QString& original, const QString& proposed, const QString& hash = "h",
                              const QString& chapter_id = "c1") {
    return AutoWriteProposal({.action = action, .title = "第一章", .chapter_id = chapter_id, .original_content = original,
                              .proposed_content = proposed, .document_hash = hash});
}

}  // namespace

// Only enabled research counts as approved, so one of the two entries is counted, and compute high
// is labelled 高.
TEST(CreativeWorkflowEngineTest, LoadContextCountsAndSummary) {
    ContextBook book;
    book.novel({chapter("c1", "第一章", "林凡醒來。")});
    book.characters({Character({.name = "林凡"}), Character({.name = "蘇雪"})});
    const QString library = book.folder.file("research.json");
    ResearchReferenceRepository(library).save_all(
        {ResearchReference({.title = "甲", .url = "https://a.example/1"}), ResearchReference({.title = "乙", .url = "https://a.example/2", .enabled = false})});
    Workflow workflow(book, std::make_shared<const ResearchReferenceRepository>(library));
    const testenv::Files before = book.stores();
    const WorkflowContext context = workflow.engine.load_context("c1", "high");
    EXPECT_EQ(context.chapter_title, "第一章");
    EXPECT_EQ(context.character_count, 2);
    EXPECT_EQ(context.map_count, 0);
    EXPECT_EQ(context.foreshadow_count, 0);
    EXPECT_EQ(context.approved_research_count, 1);
    EXPECT_EQ(context.compute_label, "高");
    EXPECT_TRUE(context.context_text.contains("算力配置：high"));
    EXPECT_TRUE(context.summary().startsWith("章節：第一章\n人物：2｜地圖項目：0｜伏筆：0｜已核准研究：1\n智慧調度：" + context.dispatch_label +
                                             "｜算力：高\n" + context.evidence_status + "\n\n"));
    EXPECT_TRUE(context.summary().endsWith("\n\n" + context.context_text));
    // A default context still renders every line, with the basic dispatch label and medium
    // compute.
    EXPECT_EQ(WorkflowContext{}.summary(), "章節：\n人物：0｜地圖項目：0｜伏筆：0｜已核准研究：0\n智慧調度：基本創作資料｜算力：中\n\n\n");
    // An unknown chapter fails without calling the provider or writing to any store.
    EXPECT_EQ(error_of<ValueError>([&] { workflow.engine.load_context("c9"); }), "找不到選取的章節");
    EXPECT_TRUE(workflow.provider->calls().isEmpty());
    EXPECT_EQ(book.stores(), before);
}

// Each step after the plan compares the given lock with the current book and refuses it before any
// provider call.
TEST(CreativeWorkflowEngineTest, LockCheckedBeforeEveryStepAfterThePlan) {
    ContextBook book;
    book.novel({chapter("c1", "第一章", "林凡醒來。"), chapter("c2", "第二章", "")});
    book.characters({Character({.name = "林凡"})});
    Workflow workflow(book);
    const ChapterPlan plan = plan_for(book, "c1", "continue");
    const CanonicalLock lock = workflow.engine.build_canonical_lock("c1", "別的要求");
    const CanonicalLock other = workflow.engine.build_canonical_lock("c2");
    const AutoWriteProposal proposal = proposal_of("continue", "林凡醒來。", "林凡醒來。\n\n" + chars(300), plan.document_hash());
    // One failing length entry, enough to give repair_failed_engines something to repair.
    const EngineSupervisionReport failed{{{"length", "篇幅控制引擎", "system", 40, "fail", "短"}}, {}};

    using Step = std::function<void(const CanonicalLock&)>;
    const QList<QPair<const char*, Step>> steps = {
        {"write_scene", [&](const CanonicalLock& l) { workflow.engine.write_scene(plan, 1, {}, {.canonical_lock = &l}); }},
        {"revise_literary", [&](const CanonicalLock& l) { workflow.engine.revise_literary(proposal, plan, l); }},
        {"supervise_engines", [&](const CanonicalLock& l) { workflow.engine.supervise_engines(proposal, plan, l, {"文風引擎"}); }},
        {"repair_failed_engines", [&](const CanonicalLock& l) { workflow.engine.repair_failed_engines(proposal, plan, l, failed); }},
    };
    // A lock built for another chapter is refused by every step.
    for (const auto& [name, step] : steps)
        EXPECT_EQ(error_of<RuntimeError>([&] { step(other); }), "正典鎖定的章節不一致，請重新讀取小說資料") << name;
    // A lock whose requirement differs still passes: the scene is written.
    workflow.provider->add(ScriptedProvider::answer(chars(300)));
    // The requirement is not part of the check, so a lock built with a different one still writes
    // the scene.
    EXPECT_EQ(workflow.engine.write_scene(plan, 1, {}, {.canonical_lock = &lock}).text(), chars(300));
    EXPECT_EQ(workflow.provider->calls().size(), 1);

    // A character edited after the lock was read fails every checked step before any call.
    book.characters({Character({.name = "林凡"}), Character({.name = "蘇雪"})});
    // Adding a character after the lock was built makes every checked step refuse, and the
    // provider call count stays at 1.
    for (const auto& [name, step] : steps)
        EXPECT_EQ(error_of<RuntimeError>([&] { step(lock); }), "人物、設定、地圖或時間線在寫作期間已有變更，請重新讀取並建立正典鎖") << name;
    EXPECT_EQ(workflow.provider->calls().size(), 1);
    // Planning is not checked: it only quotes the lock.
    workflow.provider->add(ScriptedProvider::answer(R"({"scenes":[{"title":"甲"},{"title":"乙"}]})"));
    // create_plan accepts the same stale lock and calls the provider.
    const ChapterPlan planned = workflow.engine.create_plan(
        {.chapter_id = "c1", .requirement = "找鑰匙", .action = "continue", .target_length = 600, .organizer_mode = "auto", .canonical_lock = &lock});
    EXPECT_EQ(planned.scenes().size(), 2);
    EXPECT_EQ(workflow.provider->calls().size(), 2);
}

// The length check counts only what a continuation adds when it starts with its original: 500 +
// blank line + 900 counts 900. Otherwise it counts the whole text, so "改" + 900 counts 901, and a
// rewrite always counts the whole text.
TEST(CreativeWorkflowEngineTest, ProposalLengthAndOrganizerMode) {
    struct Case {
        const char* name;
        AutoWriteProposal proposal;
        int actual;
    };
    const QList<Case> cases = {
        {"continuation counts what it adds", proposal_of("continue", chars(500), chars(500) + "\n\n" + chars(900)), 900},
        {"continuation not starting with its original counts whole", proposal_of("continue", chars(500), "改" + chars(900)), 901},
        {"rewrite counts whole", proposal_of("rewrite", chars(500), chars(950)), 950},
    };
    for (const Case& c : cases) {
        const LengthCheck check = CreativeWorkflowEngine::check_proposal_length(c.proposal, 1000);
        EXPECT_EQ(check.actual(), c.actual) << c.name;
        EXPECT_EQ(check.scope(), "整章新增正文") << c.name;
    }
    // An unknown policy name falls back to the standard policy.
    EXPECT_EQ(CreativeWorkflowEngine::check_proposal_length(cases[0].proposal, 1000, "無此模式").policy().key, "standard");

    ContextBook book;
    book.novel({chapter("c1", "第一章", "正文。")});
    Workflow workflow(book);
    // Before any speed test, "auto" resolves to rules, as do an empty name and an unknown name.
    // Only "small" stays small.
    const QList<QPair<QString, QString>> modes = {{"small", "small"}, {"auto", "rules"}, {"rules", "rules"}, {"", "rules"}, {"大", "rules"}};
    for (const auto& [mode, resolved] : modes) EXPECT_EQ(workflow.engine.resolve_organizer_mode(mode), resolved) << mode.toStdString();
    // A scripted provider has no Ollama model, so the engine reports its default main model.
    EXPECT_EQ(workflow.engine.main_ollama_model(), CreativeWorkflowEngine::DEFAULT_MAIN_MODEL);
}

// Review reports every timeline issue but marks as new only those the proposal adds to the stored
// book.
TEST(CreativeWorkflowEngineTest, ReviewAgainstTheStoredBook) {
    ContextBook book;
    // The book already reports chapter 2's day 3 as earlier than chapter 1's day 5.
    book.novel({chapter("c1", "第一章", "第5天，出發。"), chapter("c2", "第二章", "第3天，回來。"), chapter("c3", "第三章", "第9天，再會。")});
    Workflow workflow(book);
    const QString hash = plan_for(book, "c1", "rewrite").document_hash();
    // Rewriting chapter 2 as day 3 keeps the existing conflict, so nothing is new although issues
    // are reported.
    const WorkflowReview same = workflow.engine.review(proposal_of("rewrite", "", "第3天，又回來了。", hash, "c2"));
    EXPECT_TRUE(same.new_issues.isEmpty());
    EXPECT_FALSE(same.issues.isEmpty());
    EXPECT_FALSE(same.checks.isEmpty());
    // Day 3 in chapter 3 puts it before chapter 1's day 5, so it adds exactly one new issue
    // located at chapter 3.
    const WorkflowReview moved = workflow.engine.review(proposal_of("rewrite", "", "第3天，又見面了。", hash, "c3"));
    ASSERT_EQ(moved.new_issues.size(), 1);
    EXPECT_EQ(moved.new_issues[0].location(), "第三章");
    EXPECT_EQ(moved.issues.size(), same.issues.size() + 1);
    EXPECT_TRUE(moved.issues.contains(moved.new_issues[0]));

    EXPECT_EQ(error_of<ValueError>([&] { workflow.engine.review(proposal_of("rewrite", "", "文", hash, "c9")); }), "找不到選取的章節");
    // Any save of novel.json since the source, even of another chapter, refuses the review.
    book.novel({chapter("c1", "第一章", "第5天，出發。"), chapter("c2", "第二章", "第3天，回來。"), chapter("c3", "第三章", "第9天，再會！")});
    // Only punctuation in chapter 3 changed, yet the hash differs and the review of chapter 2 is
    // refused.
    EXPECT_EQ(error_of<RuntimeError>([&] { workflow.engine.review(proposal_of("rewrite", "", "文", hash, "c2")); }),
              "草稿產生後小說資料已有變更，請重新讀取並產生草稿");
}

TEST(CreativeWorkflowEngineTest, DiscussionAndDraftFromIt) {
    ContextBook book;
    book.novel({chapter("c1", "第一章", "林凡醒來。")});
    const QString library = book.folder.file("research.json");
    QList<ResearchReference> entries;
    for (int i = 1; i <= 12; ++i)
        entries.append(ResearchReference({.title = QStringLiteral("資料%1").arg(i), .url = QStringLiteral("https://a.example/%1").arg(i)}));
    ResearchReferenceRepository(library).save_all(entries);
    Workflow workflow(book, std::make_shared<const ResearchReferenceRepository>(library));
    const testenv::Files before = book.stores();

    workflow.provider->add(ScriptedProvider::answer("先埋玉佩，再讓兩人爭執。"));
    // The requirement is trimmed before it is quoted, and low compute is labelled 低. All twelve
    // enabled entries are counted.
    const WorkflowDiscussion discussion = workflow.engine.discuss("c1", "  找鑰匙  ", "low");
    EXPECT_EQ(discussion.answer, "先埋玉佩，再讓兩人爭執。");
    EXPECT_EQ(discussion.compute_label, "低");
    EXPECT_EQ(discussion.approved_research_count, 12);
    const QString asked = workflow.provider->calls()[0].prompt;
    EXPECT_TRUE(asked.contains("不要直接撰寫完整正文。\n\n作者要求：找鑰匙"));
    // The engine hands on the last ten entries; the discussion keeps its last five of them.
    EXPECT_TRUE(asked.contains("資料12"));
    // The trailing newline keeps "資料1" from matching the start of 資料10 to 資料12.
    EXPECT_FALSE(asked.contains("資料2\n") || asked.contains("資料1\n"));

    // A blank discussion is refused before any provider call.
    EXPECT_EQ(error_of<ValueError>([&] { workflow.engine.generate_draft("c1", "找鑰匙", " \n ", "continue", 600); }), "請先完成 AI 劇情討論");
    EXPECT_EQ(workflow.provider->calls().size(), 1);
    workflow.provider->add(ScriptedProvider::answer(chars(600)));
    // The discussion is trimmed and then cut to 10000 characters: "方案" plus 9998 of the 10005
    // characters. It is appended to the trimmed requirement between a header and a closing
    // instruction.
    const AutoWriteProposal draft =
        workflow.engine.generate_draft("c1", " 找鑰匙 ", " 方案" + chars(10005), "continue", 600, "medium");
    EXPECT_EQ(draft.requirement(), "找鑰匙\n\n【本次已確認的劇情討論】\n方案" + chars(9998) +
                                       "\n\n依照以上方案撰寫正文；方案若與真實人物、設定或既有正文衝突，以真實資料為準。");
    // A continuation draft is the original, a blank line, then the provider's text, and the book
    // stays unsaved.
    EXPECT_EQ(draft.proposed_content(), "林凡醒來。\n\n" + chars(600));
    EXPECT_EQ(book.stores(), before);
}

// A local Ollama server holding the small model: the speed test's recommendation decides what
// "auto" plans with afterwards.
TEST(CreativeWorkflowEngineTest, SpeedTestRecommendationAndSmallModels) {
    // The extra 3000 characters give the organizer a long chapter to condense.
    ContextBook book;
    book.novel({chapter("c1", "第一章", "林凡醒來。" + chars(3000))});
    FakeHttpServer server;
    server.route("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"qwen2.5:3b"},{"name":"main:14b"}]})"));
    // The small model answers with organized text and any other model with a two-scene plan, so
    // each request's model can be told apart by its answer.
    server.route("POST", "/api/generate", [](const RecordedRequest& request) {
        const ordered_json body = parse_json(request.body);
        const bool small = body["model"] == "qwen2.5:3b";
        const std::string answer = small ? std::string("【整理】林凡醒來") : std::string(R"({"scenes":[{"title":"甲"},{"title":"乙"}]})");
        return FakeReply::json(QByteArray::fromStdString(ordered_json{{"response", answer}, {"done", true}}.dump()));
    });
    // The engine takes its main model from the Ollama provider, and the organizer uses the same
    // endpoint. Every listed model, including the main one, is offered as a small model.
    const auto provider = std::make_shared<OllamaNovelProvider>("main:14b", server.url("/api/generate"));
    CreativeWorkflowEngine engine(book.root, nullptr, provider);
    EXPECT_EQ(engine.main_ollama_model(), "main:14b");
    EXPECT_EQ(engine.context_organizer().endpoint(), server.url("/api/generate"));
    EXPECT_EQ(engine.available_small_models(), QStringList({"qwen2.5:3b", "main:14b"}));

    // After the speed test, the recommendation is stored and "auto" resolves to it.
    const OrganizerBenchmarkResult result = engine.benchmark_context_organizer("c1", "  ", "qwen2.5:3b", "auto");
    EXPECT_EQ(engine.organizer_recommendation(), result.recommended_mode);
    EXPECT_EQ(engine.resolve_organizer_mode("auto"), result.recommended_mode);
    // The requirement was blank, so the small model must have been asked with the default request
    // instead.
    bool small_asked = false;
    for (const RecordedRequest& request : server.requests())
        if (request.path == "/api/generate" && parse_json(request.body)["model"] == "qwen2.5:3b")
            small_asked = small_asked || to_q(parse_json(request.body)["prompt"].get<std::string>()).contains(CreativeWorkflowEngine::DEFAULT_REQUEST);
    EXPECT_TRUE(small_asked);

    // Only requests after the benchmark count. The small model appears in them exactly when it was
    // recommended, and the plan itself is always asked of the main model last.
    const qsizetype before = server.requests().size();
    engine.create_plan({.chapter_id = "c1", .requirement = "找鑰匙", .action = "continue", .target_length = 600,
                        .organizer_mode = "auto", .small_model = "qwen2.5:3b"});
    QStringList models;
    for (qsizetype i = before; i < server.requests().size(); ++i)
        if (server.requests()[i].path == "/api/generate") models.append(to_q(parse_json(server.requests()[i].body)["model"].get<std::string>()));
    EXPECT_EQ(models.contains("qwen2.5:3b"), result.recommended_mode == "small");
    EXPECT_EQ(models.last(), "main:14b");
}

}  // namespace creative_workflow_engine_test
