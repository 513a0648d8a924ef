/*
 * Checks how ChapterPlanningEngine turns a chapter request into a scene plan. The engine clamps
 * the request's length, scene count and goals, then builds a prompt from its rules, the canonical
 * lock summary, the routing packet, the evidence packet and the task, and sends it through a
 * scripted provider. It then reads the answer as fenced JSON, as marked text pieces or as one
 * scene, and rebuilds the scenes from it. The tests cover the static helpers (split_length,
 * output_limit, prompt_rules, read_answer, build_scenes), the refusals and cancellation, and the
 * text rendering of ScenePlan and ChapterPlan.
 */
#include "app/auto_writer/auto_writer_engine.h"
#include "app/common/errors.h"
#include "app/novel_ai/context/canonical_lock_engine.h"
#include "app/novel_ai/creative/novel_engine.h"
#include "app/novel_ai/workflow/chapter_planning_engine.h"
#include "tests/novel_context/context_book.h"
#include "tests/support/scripted_provider.h"

#include "tests/common/qstring_printer.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace chapter_planning_engine_test {

using namespace context_book;

namespace {

// A well-formed plan answer. The first scene has characters and a location and the second has only
// a conflict, so tests can check both filled and missing fields.
const QString TWO_SCENES = QStringLiteral(
    R"({"objective":"找回鑰匙","emotion_curve":"緊張→釋然","chapter_hook":"門後有人","scenes":[)"
    R"({"title":"潛入","goal":"進入倉庫","characters":["林凡","阿青"],"location":"倉庫"},)"
    R"({"title":"對峙","goal":"奪回鑰匙","conflict":"守衛阻攔"}]})");

// Pairs a ChapterPlanningEngine with its own scripted provider so each test can read back the
// exact calls the engine made.
struct Planner {
    explicit Planner(const ContextBook& book) : provider(std::make_shared<ScriptedProvider>()), engine(book.root, provider) {}
    // Queues the answer before planning because create_plan consumes one scripted answer per call;
    // without it the provider would have nothing to return.
    ChapterPlan run(const ChapterPlanRequest& request, const QString& answer) {
        provider->add(ScriptedProvider::answer(answer));
        return engine.create_plan(request);
    }
    std::shared_ptr<ScriptedProvider> provider;
    ChapterPlanningEngine engine;
};

// Scene titles in plan order, so a whole plan can be compared with one list.
QStringList titles_of(const QList<ScenePlan>& scenes) {
    QStringList titles;
    for (const ScenePlan& scene : scenes) titles.append(scene.title());
    return titles;
}

// Scene target lengths in plan order, used to check how split_length divided the total.
QList<int> lengths_of(const QList<ScenePlan>& scenes) {
    QList<int> lengths;
    for (const ScenePlan& scene : scenes) lengths.append(scene.target_length());
    return lengths;
}

}  // namespace

// Each scene gets at least 250: 300 over 2 scenes gives 250 each, and 300 over 6 gives a total of
// 1500. The remainder goes to the earliest scenes: 5000/6 is 833 remainder 2, so the first two
// scenes get 834. The output limit has a floor at 1000 for an input of 500, and medium and high
// both come out at 2200.
TEST(ChapterPlanningEngineTest, LengthSplitAndOutputLimit) {
    struct Case {
        int target;
        int scenes;
        QList<int> lengths;
    };
    const Case cases[] = {
        {1000, 3, {334, 333, 333}},
        {300, 2, {250, 250}},
        {5000, 6, {834, 834, 833, 833, 833, 833}},
        {300, 6, {250, 250, 250, 250, 250, 250}},
        {2000, 1, {2000}},
    };
    // The target is streamed on failure so a mismatch names its case.
    for (const Case& c : cases) EXPECT_EQ(ChapterPlanningEngine::split_length(c.target, c.scenes), c.lengths) << c.target;
    EXPECT_EQ(ChapterPlanningEngine::output_limit(NovelEngine::profile("low")->num_predict), 1200);
    EXPECT_EQ(ChapterPlanningEngine::output_limit(NovelEngine::profile("medium")->num_predict), 2200);
    EXPECT_EQ(ChapterPlanningEngine::output_limit(NovelEngine::profile("high")->num_predict), 2200);
    EXPECT_EQ(ChapterPlanningEngine::output_limit(500), 1000);
}

// The request is deliberately out of range: a blank requirement, a target of 100 and a single
// scene. The expected task below shows each value raised to its default or minimum.
TEST(ChapterPlanningEngineTest, PromptCallAndPlan) {
    ContextBook book;
    book.novel({chapter("c1", "第一章", "林凡醒來。"), chapter("c2", "第二章", "雨夜。")});
    Planner planner(book);
    const testenv::Files before = book.stores();
    CanonicalLock lock;
    lock.location_names = {"倉庫"};
    lock.text = "鎖定內容";
    const ChapterPlan plan = planner.run({.chapter_id = "c2", .requirement = "  ", .action = "continue", .target_length = 100,
                                          .canonical_lock = &lock, .scene_count = 1},
                                         "```JSON\n" + TWO_SCENES + "\n```");
    // A blank requirement is replaced by the action's default requirement, the target of 100
    // becomes 300 and the count of 1 becomes exactly 2.
    const QString requirement = AutoWriterEngine::default_requirement("continue");
    const QString task = "規劃《第二章》的分場景寫作方案。動作：續寫章節；總篇幅約 300 字；作者要求：" + requirement +
                         "；固定拆成 2 個場景";
    // Only the last recorded call matters here, since this planner has made a single request so
    // far.
    const ScriptedProvider::Call call = planner.provider->calls().last();
    AITaskOrchestrator& orchestrator = planner.engine.orchestrator();
    const QString context = "【AI 智慧調度】\n";
    // The prompt puts the rules, lock summary and routing packet first. context_at marks where the
    // evidence packet header and the orchestrator's dispatch block begin.
    const qsizetype context_at = call.prompt.indexOf("【程式整理的精簡證據包】\n" + context);
    ASSERT_GE(context_at, 0);
    // With a fixed count, the rules list the default goals joined by arrows and ask for exactly
    // that many scenes.
    const QString rules = ChapterPlanningEngine::prompt_rules(ChapterPlanningEngine::DEFAULT_STRUCTURE_GOALS, 2);
    EXPECT_TRUE(rules.contains("創作格式必須依序涵蓋：承接上章 → 建立本章開場核心 → 推進至章節高潮 → 解開適合在本章回收的伏筆 → "
                               "埋下新伏筆 → 以章末鉤子收尾。\n必須拆成剛好 2 個可獨立寫作的場景。\n"));
    EXPECT_TRUE(rules.endsWith("格式如下：\n{\"objective\":\"章節目的\",\"emotion_curve\":\"情緒曲線\",\"chapter_hook\":\"章末鉤子\","
                               "\"scenes\":[{\"title\":\"場景名稱\",\"goal\":\"場景目的\",\"story_function\":\"承接／開場／高潮／伏筆／鉤子\","
                               "\"characters\":[\"人物\"],\"location\":\"地點\",\"conflict\":\"衝突\",\"emotion\":\"情緒\","
                               "\"constraints\":[\"限制\"],\"foreshadows\":[\"伏筆\"],\"transition\":\"如何銜接下一場\"}]}"));
    // Routing the same requirement and lock again gives the packet the engine used, so the prompt
    // prefix can be rebuilt piece by piece with blank lines between the pieces.
    const EngineRoutingResult routing = planner.engine.writing_engines().route_plan(requirement, &lock);
    EXPECT_EQ(call.prompt.left(context_at), rules + "\n\n" + lock.summary() + "\n\n" + routing.packet() + "\n\n");
    EXPECT_TRUE(call.prompt.endsWith("\n\n【Planning 任務】\n" + task));
    // No compute was given in the request, so planning runs at high.
    EXPECT_TRUE(call.prompt.contains("算力配置：high\n"));
    EXPECT_TRUE(call.prompt.contains(orchestrator.last_evidence_packet()->text() + "\n\n【Planning 任務】\n"));
    EXPECT_TRUE(selected_block(call.prompt).contains("第二章"));
    // High compute uses these call settings: context 32768, output 2200 (the high output limit
    // above) and a 900 timeout.
    EXPECT_EQ(call.num_ctx, 32768);
    EXPECT_EQ(call.num_predict, 2200);
    EXPECT_EQ(call.timeout, 900);

    EXPECT_EQ(plan.chapter_id(), "c2");
    EXPECT_EQ(plan.chapter_title(), "第二章");
    EXPECT_EQ(plan.action(), "continue");
    EXPECT_EQ(plan.requirement(), requirement);
    // The plan keeps the clamped total of 300, not the requested 100, while each of the two scenes
    // gets 250.
    EXPECT_EQ(plan.target_length(), 300);
    EXPECT_EQ(plan.objective(), "找回鑰匙");
    EXPECT_EQ(plan.emotion_curve(), "緊張→釋然");
    EXPECT_EQ(plan.chapter_hook(), "門後有人");
    EXPECT_EQ(titles_of(plan.scenes()), QStringList({"潛入", "對峙"}));
    EXPECT_EQ(lengths_of(plan.scenes()), QList<int>({250, 250}));
    EXPECT_EQ(plan.scenes()[0].characters(), QStringList({"林凡", "阿青"}));
    // The plan carries the hash of the novel as stored when planning ran, so later steps can tell
    // if the book changed underneath it.
    EXPECT_EQ(plan.document_hash(), AutoWriterEngine::document_hash(NovelRepository(book.paths().novel()).load()));
    EXPECT_EQ(plan.compute_label(), "高");
    // The raw answer is kept verbatim, fence and language tag included, even though parsing
    // stripped them.
    EXPECT_EQ(plan.raw_answer(), "```JSON\n" + TWO_SCENES + "\n```");
    EXPECT_TRUE(plan.warnings().isEmpty());
    EXPECT_EQ(plan.structure_goals(), ChapterPlanningEngine::DEFAULT_STRUCTURE_GOALS);
    // Active engines come straight from routing. With a location name in the lock, the location
    // engine is among them.
    EXPECT_EQ(plan.active_engines(), routing.names());
    EXPECT_TRUE(plan.active_engines().contains("地點引擎"));
    // Plan ids are 32 lowercase hex characters and differ between plans.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(plan.plan_id()).hasMatch());
    // Planning reads the book but writes nothing to any store.
    EXPECT_EQ(book.stores(), before);

    // Low compute, a target over the maximum, 9 scenes wanted, given goals trimmed, a rewrite.
    const ChapterPlan low = planner.run({.chapter_id = "c1", .requirement = "加快節奏", .action = "rewrite",
                                         .target_length = 9000, .compute = "low", .scene_count = 9,
                                         .structure_goals = QStringList{" 開場 ", "", "收尾"}},
                                        TWO_SCENES);
    // Low compute shrinks the call to context 8192, output 1200 and timeout 240.
    const ScriptedProvider::Call low_call = planner.provider->calls().last();
    EXPECT_EQ(low_call.num_ctx, 8192);
    EXPECT_EQ(low_call.num_predict, 1200);
    EXPECT_EQ(low_call.timeout, 240);
    // The target of 9000 is capped at 5000 and the count of 9 is capped at 6. The rewrite action
    // is named in the task.
    EXPECT_TRUE(low_call.prompt.endsWith("【Planning 任務】\n規劃《第一章》的分場景寫作方案。動作：重寫章節；總篇幅約 5000 字；"
                                         "作者要求：加快節奏；固定拆成 6 個場景"));
    // Given goals are trimmed and blank ones dropped before they enter the rules.
    EXPECT_TRUE(low_call.prompt.contains("創作格式必須依序涵蓋：開場 → 收尾。\n必須拆成剛好 6 個"));
    // Without a canonical lock the prompt has no lock block at all.
    EXPECT_FALSE(low_call.prompt.contains("【寫作前正典鎖定"));
    EXPECT_EQ(low.compute_label(), "低");
    EXPECT_EQ(low.structure_goals(), QStringList({"開場", "收尾"}));
    // The answer had only two scenes, so four filler scenes bring it to the fixed count of 6.
    EXPECT_EQ(titles_of(low.scenes()), QStringList({"潛入", "對峙", "伏筆與鉤子", "後續推進", "結果與代價", "章末收束"}));
    // A filler scene carries the structure goals as its constraints.
    EXPECT_EQ(low.scenes()[2].constraints(), QStringList({"開場", "收尾"}));
    EXPECT_NE(low.plan_id(), plan.plan_id());

    // Without a desired count the prompt asks for 2 to 6 scenes and an empty goal list is the default.
    planner.run({.chapter_id = "c1", .action = "rewrite", .target_length = 1000, .structure_goals = QStringList()}, TWO_SCENES);
    // An empty goal list falls back to the default goals, which end with the hook goal. Without a
    // count, the rules ask for a range of 2 to 6.
    EXPECT_TRUE(planner.provider->calls().last().prompt.contains(
        "以章末鉤子收尾。\n把章節拆成 2 至 6 個可獨立寫作的場景。\n"));
}

// Refusals happen before any provider call. Cancellation and provider failures surface as their
// own error types.
TEST(ChapterPlanningEngineTest, RefusalsAndStops) {
    ContextBook book;
    book.novel({chapter("c1", "第一章", "林凡醒來。")});
    Planner planner(book);
    EXPECT_EQ(message_of<ValueError>([&] { planner.engine.create_plan({.chapter_id = "c1", .action = "new"}); }),
              "章節 Planning 目前只支援續寫或重寫");
    EXPECT_EQ(message_of<ValueError>([&] { planner.engine.create_plan({.chapter_id = "zz", .action = "rewrite"}); }),
              "找不到選取的章節");
    // Neither the unsupported action nor the unknown chapter reached the provider.
    EXPECT_TRUE(planner.provider->calls().isEmpty());

    // This answer blocks until cancelled. The stop check returns true, so the engine must pass its
    // cancel check to the provider and throw GenerationCancelledError.
    planner.provider->add(ScriptedProvider::until_cancelled());
    bool stop = true;
    EXPECT_THROW(planner.engine.create_plan({.chapter_id = "c1", .action = "rewrite"}, [&stop] { return stop; }),
                 GenerationCancelledError);
    EXPECT_TRUE(planner.provider->calls().last().had_cancel_check);

    // A provider failure reaches the caller as a RuntimeError carrying the provider's own message.
    planner.provider->add(ScriptedProvider::failure("連線失敗"));
    EXPECT_EQ(message_of<RuntimeError>([&] { planner.engine.create_plan({.chapter_id = "c1", .action = "continue"}); }),
              "連線失敗");
    // A fence with nothing inside counts as no answer and is refused.
    EXPECT_EQ(message_of<RuntimeError>([&] { planner.run({.chapter_id = "c1", .action = "continue"}, "```json\n```"); }),
              "AI 沒有回傳規劃內容；小說沒有變更");
}

// Each case feeds read_answer with requirement "需求" and then build_scenes with a total of 1000, an
// optional desired count and two goals. Valid JSON answers carry no warning. Text split at markers
// carries pieces_warning, and text with no markers carries single_warning.
TEST(ChapterPlanningEngineTest, AnswerReading) {
    const QString json_warning;
    const QString pieces_warning = "AI 未依標準 JSON 回答，已安全轉成可確認的場景規劃";
    const QString single_warning = "AI 未依標準 JSON 回答，已保留成單一待確認場景；尚未寫入小說";
    QString ten;
    // Builds ten scene objects S1 to S10 with commas only between entries.
    for (int i = 1; i <= 10; ++i) ten += QStringLiteral("%1{\"title\":\"S%2\"}").arg(i > 1 ? "," : "").arg(i);
    ten = "{\"scenes\":[" + ten + "]}";
    // Oversized inputs for the truncation cases: a 5000-character field and a
    // one-million-character answer.
    const QString long_field = QString(5000, u'長');
    QString megabyte = QString(1000000, u'字');

    // desired is the scene count asked for, if any. more holds extra checks on the built scenes
    // and the object read from the answer.
    struct Case {
        const char* name;
        QString answer;
        std::optional<int> desired;
        QStringList titles;
        QString warning;
        std::function<void(const QList<ScenePlan>&, const ordered_json&)> more{};
    };
    const std::vector<Case> cases = {
        {"fenced", "```json\n" + TWO_SCENES + "\n```", {}, {"潛入", "對峙"}, json_warning},
        {"fenced without language", "```\n" + TWO_SCENES + "```", {}, {"潛入", "對峙"}, json_warning},
        {"ten scenes, no count", ten, {}, {"S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8"}, json_warning,
         [](const QList<ScenePlan>& s, const ordered_json&) { EXPECT_EQ(s.last().target_length(), 250); }},
        {"ten scenes, count 3", ten, 3, {"S1", "S2", "S3"}, json_warning},
        {"one scene padded to 3", R"({"scenes":[{"title":"甲"}]})", 3, {"甲", "衝突與高潮", "伏筆與鉤子"}, json_warning,
         [](const QList<ScenePlan>& s, const ordered_json&) {
             // Filler scenes have fixed goals and story functions. The hook filler takes the
             // structure goals as its constraints.
             EXPECT_EQ(s[1].goal(), "推進主要衝突至本章高潮");
             EXPECT_EQ(s[1].story_function(), "章節高潮");
             EXPECT_EQ(s[2].story_function(), "伏筆／章末鉤子");
             EXPECT_EQ(s[2].constraints(), QStringList({"目標一", "目標二"}));
             EXPECT_EQ(s[0].goal(), "甲");  // an empty goal is the title
         }},
        {"mixed with numbers", R"({"scenes":[1,{"goal":"走"},"文字",null,{"title":"乙"}]})", {}, {"場景 1", "乙"}, json_warning,
         [](const QList<ScenePlan>& s, const ordered_json&) { EXPECT_EQ(s[0].goal(), "走"); }},
        {"scenes as text", "{\"scenes\":\"甲\"}\nScene 1 出發\nScene 2 到達", {}, {"場景 1", "場景 2", "場景 3"}, pieces_warning,
         [](const QList<ScenePlan>& s, const ordered_json& o) {
             // When scenes is not a list, the whole answer is split at markers, and the line
             // before the first marker becomes its own piece.
             EXPECT_EQ(s[0].goal(), "{\"scenes\":\"甲\"}");
             EXPECT_EQ(s[1].goal(), "Scene 1 出發");
             // objective falls back to the requirement passed to read_answer, while the curve and
             // hook get placeholder text.
             EXPECT_EQ(o["objective"], "需求");
             EXPECT_EQ(o["emotion_curve"], "依 AI 原始規劃逐步推進");
             EXPECT_EQ(o["chapter_hook"], "依最後場景形成章末鉤子");
         }},
        {"preamble and markers", "以下是規劃：\nScene 1 出發\n2. 途中\n  - 細節\n- 4、不是場景\n場景3 到達\n5、結局", {},
         {"場景 1", "場景 2", "場景 3", "場景 4", "場景 5"}, pieces_warning,
         [](const QList<ScenePlan>& s, const ordered_json&) {
             // Recognised markers are "Scene 1", "2.", "場景3" and "5、". Indented or dash-led lines,
             // even "- 4、", stay inside the previous piece.
             EXPECT_EQ(s[0].goal(), "以下是規劃：");
             EXPECT_EQ(s[2].goal(), "2. 途中\n  - 細節\n- 4、不是場景");
             EXPECT_EQ(s[4].goal(), "5、結局");
         }},
        {"seven pieces keep six", "甲\n1.a\n2.b\n3.c\n4.d\n5.e\n6.f", {}, {"場景 1", "場景 2", "場景 3", "場景 4", "場景 5", "場景 6"},
         pieces_warning},
        {"no markers", "隨便寫的一段規劃", 3, {"待確認場景", "衝突與高潮", "伏筆與鉤子"}, single_warning,
         [](const QList<ScenePlan>& s, const ordered_json& o) {
             // With no marker, the whole text becomes one scene to confirm, then is padded to the
             // desired 3.
             EXPECT_EQ(s[0].goal(), "隨便寫的一段規劃");
             EXPECT_EQ(o["emotion_curve"], "請作者確認 AI 原始規劃");
             EXPECT_EQ(o["chapter_hook"], "請作者確認");
         }},
        {"falsy fields are empty",
         R"({"scenes":[{"title":null,"goal":false,"location":0,"conflict":[],"emotion":{},"characters":null,"constraints":false,"foreshadows":0,"transition":{}}]})",
         {}, {"場景 1"}, json_warning,
         [](const QList<ScenePlan>& s, const ordered_json&) {
             // null, false, 0, empty list and empty object all read as empty. The title then
             // defaults to its number and the goal to the title, and the single scene takes the
             // whole 1000.
             EXPECT_EQ(s[0].goal(), "場景 1");
             EXPECT_EQ(s[0].fields(), ScenePlan({.number = 1, .title = "場景 1", .goal = "場景 1", .target_length = 1000}).fields());
         }},
        {"numbers, lists and objects where text belongs",
         R"({"scenes":[{"title":7,"goal":["找","回"],"location":{"城":"北門"},"emotion":true,"conflict":2.5,"characters":[1,"甲",{"名":"乙"},["丙"]]}]})",
         {}, {"7"}, json_warning,
         [](const QList<ScenePlan>& s, const ordered_json&) {
             // Values of the wrong type become text: lists are joined with 、 and objects become
             // key：value. true becomes empty and 2.5 stays "2.5". Nested character lists are
             // flattened.
             EXPECT_EQ(s[0].goal(), "找、回");
             EXPECT_EQ(s[0].location(), "城：北門");
             EXPECT_EQ(s[0].emotion(), "");
             EXPECT_EQ(s[0].conflict(), "2.5");
             EXPECT_EQ(s[0].characters(), QStringList({"1", "甲", "名：乙", "丙"}));
         }},
        {"names with repeats", R"({"scenes":[{"characters":"甲、乙，甲","constraints":[" 甲 ","乙","甲",""],"foreshadows":"一;二；,"}]})",
         {}, {"場景 1"}, json_warning,
         [](const QList<ScenePlan>& s, const ordered_json&) {
             // A character string is split on 、 and ，, and repeats are kept. Constraints are
             // trimmed, deduplicated and stripped of blanks. Foreshadows are split on ; ； and ,
             // with empty pieces dropped.
             EXPECT_EQ(s[0].characters(), QStringList({"甲", "乙", "甲"}));
             EXPECT_EQ(s[0].constraints(), QStringList({"甲", "乙"}));
             EXPECT_EQ(s[0].foreshadows(), QStringList({"一", "二"}));
         }},
        {"a 5,000-character field", "{\"scenes\":[{\"title\":\"甲\",\"goal\":\"" + long_field + "\"}]}", {}, {"甲"}, json_warning,
         [](const QList<ScenePlan>& s, const ordered_json&) { EXPECT_EQ(s[0].goal(), QString(4000, u'長')); }},
        {"1 MB without markers", megabyte, {}, {"待確認場景"}, single_warning,
         [](const QList<ScenePlan>& s, const ordered_json&) { EXPECT_EQ(s[0].goal(), QString(800, u'字')); }},
    };
    // Every case, whatever its source, must come out numbered 1, 2, 3… in order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlanAnswer reading = ChapterPlanningEngine::read_answer(c.answer, "需求");
        EXPECT_EQ(reading.warning, c.warning);
        const QList<ScenePlan> scenes = ChapterPlanningEngine::build_scenes(reading.object, 1000, c.desired, {"目標一", "目標二"});
        EXPECT_EQ(titles_of(scenes), c.titles);
        for (qsizetype i = 0; i < scenes.size(); ++i) EXPECT_EQ(scenes[i].number(), i + 1);
        if (c.more) c.more(scenes, reading.object);
    }

    // An empty scene list and a list with no objects both read without error, then fail in
    // build_scenes.
    for (const QString& empty : {QString(R"({"scenes":[]})"), QString(R"({"scenes":[1,"a",null]})")}) {
        const PlanAnswer reading = ChapterPlanningEngine::read_answer(empty, "需求");
        EXPECT_EQ(message_of<RuntimeError>([&] { ChapterPlanningEngine::build_scenes(reading.object, 1000, {}, {}); }),
                  "AI 規劃沒有可用場景，請調整要求後重新產生");
    }
    // Whitespace, an empty fence and an ideographic space alone all count as blank and are refused
    // by read_answer itself.
    for (const QString& blank : {QString(" \n\t"), QString("```json\n```"), QString("\u3000\n")})
        EXPECT_EQ(message_of<RuntimeError>([&] { ChapterPlanningEngine::read_answer(blank, "需求"); }),
                  "AI 沒有回傳規劃內容；小說沒有變更")
            << blank.toStdString();
}

// Rendering shows a labelled line only for each non-empty field. An unset scene target shows as
// 500, and empty curve and hook show as unspecified.
TEST(ChapterPlanningEngineTest, PlanRendering) {
    const ScenePlan scene({.number = 2, .title = "對峙", .goal = "奪回鑰匙", .story_function = "高潮", .characters = {"甲", "乙"},
                           .location = "倉庫", .conflict = "守衛", .emotion = "怒", .constraints = {"不可殺人"},
                           .foreshadows = {"信", "印"}, .transition = "逃離", .target_length = 400});
    // Lists render joined by 、, after the numbered header and before the target length line.
    EXPECT_EQ(scene.to_text(), "Scene 2｜對峙\n目的：奪回鑰匙\n章節功能：高潮\n人物：甲、乙\n地點：倉庫\n衝突：守衛\n情緒：怒\n"
                               "限制：不可殺人\n伏筆：信、印\n銜接／場尾：逃離\n目標篇幅：約 400 字");
    const ScenePlan bare({.number = 1, .title = "甲", .goal = "走"});
    EXPECT_EQ(bare.to_text(), "Scene 1｜甲\n目的：走\n目標篇幅：約 500 字");
    const ChapterPlan plan({.chapter_title = "第二章", .target_length = 900, .objective = "找回鑰匙", .scenes = {bare, scene}});
    // Scenes are separated by blank lines. Empty goals, engines and warnings leave no line at all,
    // and the text ends with the confirmation notice.
    EXPECT_EQ(plan.to_text(), "【章節 Planning｜尚未確認】\n\n章節：第二章\n\n章節目的：找回鑰匙\n\n情緒曲線：未指定\n\n章末鉤子：未指定\n\n"
                              "總篇幅：約 900 字｜場景數：2\n\n" + bare.to_text() + "\n\n" + scene.to_text() +
                              "\n\n請確認以上規劃後，才會開始逐場景寫作。");
    const ChapterPlan full({.chapter_title = "第二章", .target_length = 900, .objective = "目的", .emotion_curve = "升",
                            .chapter_hook = "門", .warnings = {"一", "二"}, .structure_goals = {"開", "收"},
                            .active_engines = {"正典鎖定引擎", "述說引擎"}});
    // Goals are joined with arrows, engines with 、 and warnings with ；. They appear in that order
    // after the scene count.
    EXPECT_TRUE(full.to_text().contains("情緒曲線：升\n\n章末鉤子：門\n\n總篇幅：約 900 字｜場景數：0\n\n創作格式：開 → 收\n\n"
                                        "總引擎調度：正典鎖定引擎、述說引擎\n\n提醒：一；二\n\n請確認"));
}

}  // namespace chapter_planning_engine_test
