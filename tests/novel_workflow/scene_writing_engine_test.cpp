/*
 * Tests SceneWritingEngine, which writes a confirmed chapter plan one scene at a time and then
 * joins the accepted scenes into a proposal. write_scene first checks the scene number, the order
 * of the accepted scenes and that the book still matches the plan's hash. It then builds a prompt
 * from the lock, routing, evidence, plan and the last 4000 characters before the scene. Finally it
 * checks the answer's length and asks for at most two supplements when it falls short. finalize
 * joins the scenes after the stored chapter, or on their own for a rewrite.
 */
#include "app/auto_writer/auto_writer_engine.h"
#include "app/common/errors.h"
#include "app/novel_ai/context/canonical_lock_engine.h"
#include "app/novel_ai/workflow/scene_writing_engine.h"
#include "tests/novel_context/context_book.h"
#include "tests/support/scripted_provider.h"

#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

namespace scene_writing_engine_test {

using namespace context_book;

namespace {

struct Writer {
    // The provider is shared with the engine, so answers queued here are the ones the engine
    // receives, and its calls are recorded here.
    explicit Writer(const ContextBook& book) : provider(std::make_shared<ScriptedProvider>()), engine(book.root, provider) {}
    void answers(const QStringList& texts) {
        for (const QString& text : texts) provider->add(ScriptedProvider::answer(text));
    }
    ScriptedProvider::Call call(int i) const { return provider->calls().at(i); }
    std::shared_ptr<ScriptedProvider> provider;
    SceneWritingEngine engine;
};

// A confirmed plan of the chapter as the book now stands, one scene per target.
ChapterPlan plan_for(const ContextBook& book, const QString& chapter_id, const QString& action, const QList<int>& targets) {
    QList<ScenePlan> scenes;
    for (int i = 0; i < targets.size(); ++i)
        scenes.append(ScenePlan({.number = i + 1, .title = QStringLiteral("場%1").arg(i + 1), .goal = "推進",
                                 .target_length = targets[i]}));
    const NovelDocument document = NovelRepository(book.paths().novel()).load();
    // The title stays empty if the chapter id is not in the document.
    QString title;
    for (const Chapter& chapter : document.chapters)
        if (chapter.chapter_id == chapter_id) title = chapter.title;
    return ChapterPlan({.chapter_id = chapter_id, .chapter_title = title, .action = action, .requirement = "寫得緊湊",
                        .target_length = 1000, .objective = "目的", .scenes = scenes,
                        .document_hash = AutoWriterEngine::document_hash(document), .compute_label = "中"});
}

QString chars(int n) {
    return QString(n, u'字');
}

}  // namespace

TEST(SceneWritingEngineTest, OutputLimits) {
    // Scene limits have a floor of 900 tokens and a cap of 3500: 250 and 400 both give 900, while
    // 3000 and 5000 both give 3500.
    const QList<QPair<int, int>> scene = {{250, 900}, {400, 900}, {1000, 1500}, {3000, 3500}, {5000, 3500}};
    for (const auto& [target, tokens] : scene) EXPECT_EQ(SceneWritingEngine::scene_output_limit(target), tokens) << target;
    // Supplement limits grow from 700 for 100 missing characters up to a cap of 3000.
    const QList<QPair<int, int>> supplement = {{100, 700}, {150, 800}, {1250, 3000}, {2000, 3000}};
    for (const auto& [missing, tokens] : supplement)
        EXPECT_EQ(SceneWritingEngine::supplement_output_limit(missing), tokens) << missing;
}

TEST(SceneWritingEngineTest, PromptCallAndDraft) {
    ContextBook book;
    // 4100 filler characters make the chapter longer than the 4000-character tail the prompt
    // quotes.
    const QString stored = "開頭" + chars(4100) + "結尾。";
    book.novel({chapter("c1", "第一章", stored)});
    Writer writer(book);
    const testenv::Files before = book.stores();
    const ChapterPlan plan = plan_for(book, "c1", "continue", {300, 300});
    CanonicalLock lock;
    lock.text = "林凡不會飛。";
    writer.answers({"```\n" + chars(300) + "\n```"});
    // Without a compute option the call runs at high, with a 32768 context and a 900 timeout.
    const SceneDraft draft = writer.engine.write_scene(plan, 1, {}, {.canonical_lock = &lock});

    const ScriptedProvider::Call call = writer.call(0);
    const ScenePlan& scene = plan.scenes()[0];
    const EngineRoutingResult routing = writer.engine.writing_engines().route_scene(plan, scene);
    const QString header = "你是 Solvane Novel 的分場景正文引擎。\n";
    EXPECT_TRUE(call.prompt.startsWith(header));
    const QString evidence = "\n\n【程式整理的精簡證據包】\n【AI 智慧調度】\n算力配置：high\n";
    const qsizetype at = call.prompt.indexOf(evidence);
    ASSERT_GT(at, 0);
    // The lock summary and the scene's routing packet come just before the evidence block.
    EXPECT_TRUE(call.prompt.left(at).endsWith("\n\n" + lock.summary() + "\n\n" + routing.packet()));
    EXPECT_TRUE(call.prompt.endsWith(
        writer.engine.orchestrator().last_evidence_packet()->text() + "\n\n【作者已確認的全章 Planning】\n" + plan.to_text() +
        "\n\n【目前要寫的場景】\n" + scene.to_text() + "\n\n【前一段結尾】\n" + chars(3997) + "結尾。\n\n【作者要求】\n寫得緊湊"));
    EXPECT_TRUE(call.prompt.contains("算力配置：high\n本次調閱："));
    EXPECT_EQ(call.num_ctx, 32768);
    // 900 tokens is the floor, which is what a 300-character target gets.
    EXPECT_EQ(call.num_predict, 900);
    EXPECT_EQ(call.timeout, 900);

    EXPECT_EQ(draft.scene_number(), 1);
    EXPECT_EQ(draft.scene_title(), "場1");
    // The fence lines around the answer are stripped.
    EXPECT_EQ(draft.text(), chars(300));
    EXPECT_EQ(draft.accumulated_content(), stored + "\n\n" + chars(300));
    EXPECT_TRUE(draft.new_issues().isEmpty());
    EXPECT_TRUE(draft.checks().contains("一致性：章節與事件時間順序"));
    EXPECT_EQ(draft.compute_label(), "高");
    EXPECT_TRUE(draft.warnings().isEmpty());
    ASSERT_TRUE(draft.length_check().has_value());
    EXPECT_EQ(draft.length_check()->policy().key, "standard");
    EXPECT_TRUE(draft.length_check()->passed());
    EXPECT_EQ(draft.supplement_count(), 0);
    EXPECT_EQ(draft.active_engines(), routing.names());
    EXPECT_TRUE(draft.active_engines().contains("承接上章引擎"));
    EXPECT_EQ(draft.engine_summary(), routing.summary());
    // For a 300 target under the standard policy the allowed range is 255 to 345, that is 85% and
    // 115%, and two supplements are allowed.
    EXPECT_EQ(draft.report(), "Scene 1｜場1\n\n算力：高\n\n規則檢查：" + QString::number(draft.checks().size()) +
                                  " 類｜新增問題：0\n\n場景篇幅：300／目標 300 字｜允許範圍 255～345｜通過\n\n自動補寫：0／2 次\n\n\n\n"
                                  "【小說總引擎調度】\n\n" + routing.summary() + "\n\n本場景未偵測到新增的一致性問題。");
    // Writing a scene saves nothing to the book.
    EXPECT_EQ(book.stores(), before);

    // Scene 2 follows the accepted scene 1 (its last 4000 characters) and has no lock block.
    writer.answers({chars(300)});
    // Low compute drops the context to 8192 and the timeout to 240. The accepted scene is trimmed
    // before use, so the tail is 3999 characters plus the full stop.
    const SceneDraft second = writer.engine.write_scene(plan, 2, {"  前場" + chars(4000) + "。\n"}, {.compute = "low"});
    const ScriptedProvider::Call next = writer.call(1);
    EXPECT_TRUE(next.prompt.contains("\n\n【前一段結尾】\n" + chars(3999) + "。\n\n【作者要求】"));
    EXPECT_FALSE(next.prompt.contains("【寫作前正典鎖定"));
    EXPECT_EQ(next.num_ctx, 8192);
    EXPECT_EQ(next.timeout, 240);
    EXPECT_EQ(second.accumulated_content(), stored + "\n\n前場" + chars(4000) + "。\n\n" + chars(300));

    // The finished chapter: a paragraph repeated across the scene border is dropped.
    const AutoWriteProposal proposal = writer.engine.finalize(plan, {"甲。\n\n重複的段落。", " 重複的段落。\n\n乙。"});
    EXPECT_EQ(proposal.action(), "continue");
    EXPECT_EQ(proposal.title(), "第一章");
    EXPECT_EQ(proposal.chapter_id(), QString("c1"));
    EXPECT_EQ(proposal.original_content(), stored);
    EXPECT_EQ(proposal.proposed_content(), stored + "\n\n甲。\n\n重複的段落。\n\n乙。");
    EXPECT_EQ(proposal.requirement(), "寫得緊湊");
    EXPECT_EQ(proposal.document_hash(), plan.document_hash());
    // The proposal keeps the plan's label, not the compute used for any scene.
    EXPECT_EQ(proposal.compute_label(), "中");
    EXPECT_TRUE(proposal.warnings().isEmpty());
    EXPECT_EQ(book.stores(), before);
}

TEST(SceneWritingEngineTest, RewritesAndEmptyChapters) {
    ContextBook book;
    book.novel({chapter("c1", "第一章", "舊的正文。\n"), chapter("c2", "第二章", " \n")});
    Writer writer(book);
    const ChapterPlan rewrite = plan_for(book, "c1", "rewrite", {250, 250});
    writer.answers({chars(250)});
    const SceneDraft draft = writer.engine.write_scene(rewrite, 1, {});
    // A rewrite quotes the old chapter as its preceding text but leaves it out of both the
    // accumulated content and the final proposal.
    EXPECT_TRUE(writer.call(0).prompt.contains("【前一段結尾】\n舊的正文。\n\n\n【作者要求】"));
    EXPECT_EQ(draft.accumulated_content(), chars(250));
    EXPECT_EQ(writer.engine.finalize(rewrite, {"甲。", "乙。"}).proposed_content(), "甲。\n\n乙。");

    const ChapterPlan empty = plan_for(book, "c2", "continue", {250, 250});
    writer.answers({chars(250)});
    const SceneDraft first = writer.engine.write_scene(empty, 1, {});
    // A chapter holding only whitespace gives a placeholder instead of a tail, and nothing is
    // prepended.
    EXPECT_TRUE(writer.call(1).prompt.contains("【前一段結尾】\n本章尚無正文\n\n【作者要求】"));
    EXPECT_EQ(first.accumulated_content(), chars(250));
    EXPECT_EQ(writer.engine.finalize(empty, {"甲。", "乙。"}).proposed_content(), "甲。\n\n乙。");
}

TEST(SceneWritingEngineTest, OrderAndPlanChecks) {
    ContextBook book;
    book.novel({chapter("c1", "第一章", "正文。")});
    Writer writer(book);
    const ChapterPlan plan = plan_for(book, "c1", "continue", {250, 250, 250});
    struct Case {
        int scene;
        QStringList accepted;
        QString message;
    };
    const QString order = "場景必須依順序逐一確認，不能跳過前一場";
    // Range is checked before order and raises ValueError, while order errors raise RuntimeError.
    // Scene n needs exactly n-1 accepted scenes, and a whitespace-only one, ideographic space
    // included, does not count.
    const Case cases[] = {
        {0, {}, "場景編號超出規劃範圍"},  {4, {"a", "b", "c"}, "場景編號超出規劃範圍"},
        {2, {}, order},                  {2, {" \n\u3000"}, order},
        {3, {"a"}, order},               {2, {"a", "b"}, order},
        {1, {"a"}, order},
    };
    for (const Case& c : cases) {
        QString message;
        try {
            writer.engine.write_scene(plan, c.scene, c.accepted);
        } catch (const ValueError& e) {
            message = "value:" + e.message();
        } catch (const RuntimeError& e) {
            message = "runtime:" + e.message();
        }
        const bool range = c.message == "場景編號超出規劃範圍";
        EXPECT_EQ(message, (range ? "value:" : "runtime:") + c.message) << c.scene;
    }
    const QString all = "所有場景都必須由作者逐一確認後才能組成完整草稿";
    // finalize needs exactly one non-blank text per planned scene.
    for (const QStringList& accepted : {QStringList{"a", "b"}, QStringList{"a", " ", "c"}, QStringList{"a", "b", "c", "d"}})
        EXPECT_EQ(message_of<RuntimeError>([&] { writer.engine.finalize(plan, accepted); }), all);

    ChapterPlan::Fields moved = plan.fields();
    moved.chapter_id = "gone";
    // A plan whose chapter id no longer exists in the book is refused.
    EXPECT_EQ(message_of<RuntimeError>([&] { writer.engine.write_scene(ChapterPlan(moved), 1, {}); }),
              "Planning 指定的章節已不存在");

    // Any save after planning, even of the novel's title, stops both operations.
    book.novel({chapter("c1", "第一章", "正文。")}, "新書名");
    const QString changed = "Planning 產生後小說資料已有變更，請重新讀取並規劃";
    EXPECT_EQ(message_of<RuntimeError>([&] { writer.engine.write_scene(plan, 1, {}); }), changed);
    EXPECT_EQ(message_of<RuntimeError>([&] { writer.engine.finalize(plan, {"a", "b", "c"}); }), changed);
    // Every refusal above happens before any provider call.
    EXPECT_TRUE(writer.provider->calls().isEmpty());
}

TEST(SceneWritingEngineTest, Supplements) {
    ContextBook book;
    book.novel({chapter("c1", "第一章", "正文。")});
    const QString repeat_end = chars(50) + "。尾句。";
    struct Case {
        const char* name;
        std::optional<QString> policy;
        int max;
        QStringList answers;
        int calls;
        int supplements;
        int final_length;
        QString warning;
    };
    // Each case lists its answers, the expected calls and supplements, and the final counted
    // length. For a 250 target the standard minimum is 212 and the strict minimum 250. A max of
    // five still stops at two supplements: 100+52+52 is 204, so the blank-line joins are not
    // counted. In the repeat case the supplement restates the draft's last sentence and adds
    // nothing, yet it uses up the one allowed attempt.
    const Case cases[] = {
        {"no policy: checked, never supplemented", std::nullopt, 2, {chars(100)}, 1, 0, 100,
         "自動補寫 0 次後仍只有 100 字；標準模式至少需要 212 字"},
        {"at most two", "strict", 5, {chars(100), "甲" + QString(50, u'文') + "。", "乙" + QString(50, u'文') + "。"}, 3, 2, 204,
         "自動補寫 2 次後仍只有 204 字；嚴格模式至少需要 250 字"},
        {"enough after one", "", 2, {chars(100), "甲" + QString(150, u'文') + "。"}, 2, 1, 252, ""},
        {"unknown key counts as standard", "loose", 2, {chars(100), "甲" + QString(150, u'文') + "。"}, 2, 1, 252, ""},
        {"zero allowed", "strict", 0, {chars(100)}, 1, 0, 100, "自動補寫 0 次後仍只有 100 字；嚴格模式至少需要 250 字"},
        {"a repeat still counts", "standard", 1, {repeat_end, "尾句。"}, 2, 1, 54,
         "自動補寫 1 次後仍只有 54 字；標準模式至少需要 212 字"},
        {"a fence-only supplement ends the loop", "standard", 2, {chars(100), "```\n```"}, 2, 1, 100,
         "自動補寫 1 次後仍只有 100 字；標準模式至少需要 212 字"},
    };
    // Each case gets its own writer, so queued answers do not carry over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writer writer(book);
        writer.answers(c.answers);
        const ChapterPlan plan = plan_for(book, "c1", "continue", {250, 250});
        // An absent policy only checks against standard, while an empty string or an unknown key
        // means standard with supplements.
        const SceneDraft draft = writer.engine.write_scene(plan, 1, {}, {.length_policy = c.policy, .max_supplements = c.max});
        EXPECT_EQ(writer.provider->calls().size(), c.calls);
        EXPECT_EQ(draft.supplement_count(), c.supplements);
        EXPECT_EQ(draft.length_check()->actual(), c.final_length);
        EXPECT_EQ(draft.warnings(), c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
        EXPECT_EQ(LengthControlEngine::count(draft.text()), c.final_length);
    }

    // The supplement prompt and its limit: 100 of 250 written under standard (minimum 212) misses
    // the larger of 112 and 150.
    Writer writer(book);
    const ChapterPlan plan = plan_for(book, "c1", "continue", {250, 250});
    writer.answers({chars(100), "甲" + QString(150, u'文') + "。"});
    const SceneDraft draft = writer.engine.write_scene(plan, 1, {}, {.length_policy = QString("standard"), .max_supplements = 2});
    // missing = max(212-100, 250-100) = 150, which gives 800 tokens.
    const ScriptedProvider::Call supplement = writer.call(1);
    const EngineRoutingResult routing = writer.engine.writing_engines().route_scene(plan, plan.scenes()[0]);
    EXPECT_TRUE(supplement.prompt.startsWith("你是 Solvane Novel 的場景補寫引擎。程式已精確計算篇幅不足。\n"));
    EXPECT_TRUE(supplement.prompt.endsWith("\n\n" + routing.packet() + "\n\n【本場景規劃】\n" + plan.scenes()[0].to_text() +
                                           "\n\n【目前字數】100 字\n【場景目標】250 字\n【本次至少補寫】約 150 字\n\n【目前場景正文】\n" +
                                           chars(100)));
    EXPECT_EQ(supplement.num_predict, 800);
    EXPECT_EQ(supplement.num_ctx, writer.call(0).num_ctx);
    EXPECT_EQ(supplement.timeout, writer.call(0).timeout);
    // The supplement is appended after a blank line.
    EXPECT_EQ(draft.text(), chars(100) + "\n\n甲" + QString(150, u'文') + "。");
    EXPECT_EQ(draft.accumulated_content(), "正文。\n\n" + draft.text());

    // The draft handed to a supplement is its last 8000 characters.
    writer.answers({"首" + chars(9000), "補。"});
    const ChapterPlan long_plan = plan_for(book, "c1", "continue", {20000, 250});
    // One supplement is allowed: 9001 characters against a 20000 target still falls short, and the
    // prompt quotes only the last 8000.
    writer.engine.write_scene(long_plan, 1, {}, {.length_policy = QString("standard"), .max_supplements = 1});
    EXPECT_TRUE(writer.provider->calls().last().prompt.endsWith("【目前場景正文】\n" + chars(8000)));
}

TEST(SceneWritingEngineTest, OversizedEmptyAndStoppedAnswers) {
    ContextBook book;
    book.novel({chapter("c1", "第一章", "正文。")});
    Writer writer(book);
    const ChapterPlan plan = plan_for(book, "c1", "continue", {250, 250});
    const SceneWriteOptions supplemented{.length_policy = QString("standard"), .max_supplements = 2};
    struct Case {
        const char* name;
        QStringList answers;
        QString message;
    };
    const Case cases[] = {
        {"a fence only", {"```\n```"}, "AI 沒有產生可用的場景正文"},
        {"80,001 characters", {QString(80001, u'字')}, "單一場景草稿超過安全大小限制"},
        {"80,000 characters then a supplement passing it", {QString(79990, u'字') + "。", "新的補寫句子在這裡。"},
         "補寫後場景草稿超過安全大小限制"},
    };
    // A target above 80,000 keeps the draft short of its minimum, so the supplement runs.
    ChapterPlan::Fields huge = plan.fields();
    // Raising the first target above 80,000 keeps the minimum above any draft, so a supplement
    // always follows.
    huge.scenes[0] = ScenePlan({.number = 1, .title = "大", .goal = "寫", .target_length = 100000});
    for (const Case& c : cases) {
        writer.answers(c.answers);
        // Each case throws right after using its own answers, so one writer serves all three
        // cases.
        EXPECT_EQ(message_of<RuntimeError>([&] { writer.engine.write_scene(ChapterPlan(huge), 1, {}, supplemented); }),
                  c.message)
            << c.name;
    }
}

TEST(SceneWritingEngineTest, NewIssuesComparedWithoutSuggestion) {
    ContextBook book;
    // The book already reports chapter 2's day 3 as earlier than chapter 1's day 5.
    book.novel({chapter("c1", "第一章", "第5天，出發。"), chapter("c2", "第二章", "第3天，回來。"),
                chapter("c3", "第三章", "第9天，再會。")});
    Writer writer(book);
    const QString message = "本章時間「第 3 天」早於前面章節的「第 5 天」。";

    writer.answers({"第3天，又回來了。" + chars(250)});
    const SceneDraft same = writer.engine.write_scene(plan_for(book, "c2", "rewrite", {250, 250}), 1, {});
    // Rewriting c2 with day 3 again reproduces the issue the book already has, so it is not
    // reported as new.
    EXPECT_TRUE(same.new_issues().isEmpty());

    writer.answers({"第3天，又見面了。" + chars(250)});
    // The same day written into c3, which comes after day 5, is a new issue located at c3.
    const SceneDraft moved = writer.engine.write_scene(plan_for(book, "c3", "rewrite", {250, 250}), 1, {});
    ASSERT_EQ(moved.new_issues().size(), 1);
    const NovelIssue& issue = moved.new_issues().first();
    EXPECT_EQ(issue.message(), message);
    EXPECT_EQ(issue.location(), "第三章");
    EXPECT_EQ(issue.chapter_id(), "c3");
    EXPECT_TRUE(moved.report().contains("規則檢查：" + QString::number(moved.checks().size()) + " 類｜新增問題：1\n\n"));
    EXPECT_TRUE(moved.report().endsWith("\n\n[warning] 一致性：時間順序｜第三章\n" + message + "\n建議：" + issue.suggestion()));

    // The key holds severity, category, location, message and chapter id plus two empty fields,
    // but not the suggestion, so issues that differ only in their advice match.
    EXPECT_EQ(SceneWritingEngine::issue_key(issue),
              QStringList({"warning", "一致性：時間順序", "第三章", message, "c3", "", ""}));
}

TEST(SceneWritingEngineTest, StopsAtEachCall) {
    ContextBook book;
    book.novel({chapter("c1", "第一章", "正文。")});
    Writer writer(book);
    const ChapterPlan plan = plan_for(book, "c1", "continue", {250, 250});
    const auto stop = [] { return true; };
    // This call waits until the cancel check reports a stop.
    writer.provider->add(ScriptedProvider::until_cancelled());
    EXPECT_THROW(writer.engine.write_scene(plan, 1, {}, {}, stop), GenerationCancelledError);
    writer.answers({chars(10)});
    writer.provider->add(ScriptedProvider::until_cancelled());
    // The 10-character answer is short of the minimum, so the supplement call starts and is then
    // cancelled.
    EXPECT_THROW(writer.engine.write_scene(plan, 1, {}, {.length_policy = QString(), .max_supplements = 2}, stop),
                 GenerationCancelledError);
    // The first attempt made one call and the second made two, and each call was given the cancel
    // check.
    EXPECT_EQ(writer.provider->calls().size(), 3);
    for (const ScriptedProvider::Call& call : writer.provider->calls()) EXPECT_TRUE(call.had_cancel_check);
}

}  // namespace scene_writing_engine_test
