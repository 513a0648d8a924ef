/*
 * Tests LiteraryRevisionEngine, which sends each scene of a drafted chapter back to the provider
 * for polishing. A polished scene is kept only when its counted length stays inside a window
 * around the source scene. The helpers build a chapter plan and a proposal tied to the book's
 * current document hash. The fixture queues scripted answers and records every provider call, so
 * each test can check prompts, token limits, the merged proposal, warnings and routed engines.
 * Revision never writes to the book's stores, and every refusal surfaces as a RuntimeError.
 */
#include "app/auto_writer/auto_writer_engine.h"
#include "app/common/errors.h"
#include "app/novel_ai/context/canonical_lock_engine.h"
#include "app/novel_ai/workflow/literary_revision_engine.h"
#include "app/novel_ai/workflow/length_control_engine.h"
#include "tests/novel_context/context_book.h"
#include "tests/novel_workflow/canon_engine_fixture.h"
#include "tests/support/scripted_provider.h"

#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

namespace literary_revision_engine_test {

using namespace context_book;

namespace {

using Reviser = workflow_fixture::CanonEngineFixture<LiteraryRevisionEngine>;
using workflow_fixture::chars;

// Builds one scene per target length, each with one foreshadow, and stamps the plan with the hash
// of the novel as now stored, so revise treats plan and proposal as the same source version.
ChapterPlan plan_for(const ContextBook& book, const QString& action, const QList<int>& targets) {
    QList<ScenePlan> scenes;
    for (int i = 0; i < targets.size(); ++i)
        scenes.append(ScenePlan({.number = i + 1, .title = QStringLiteral("場%1").arg(i + 1), .goal = "推進",
                                 .foreshadows = {"玉佩"}, .target_length = targets[i]}));
    const NovelDocument document = NovelRepository(book.paths().novel()).load();
    return ChapterPlan({.chapter_id = "c1", .chapter_title = "第一章", .action = action, .requirement = "寫得緊湊",
                        .target_length = 1000, .objective = "目的", .scenes = scenes,
                        .document_hash = AutoWriterEngine::document_hash(document), .compute_label = "中"});
}

// Copies the plan's action, title, requirement and hash into the proposal; its one existing
// warning lets tests check that revision warnings are kept apart from the proposal's own.
AutoWriteProposal proposal_for(const ChapterPlan& plan, const QString& original, const QString& proposed) {
    return AutoWriteProposal({.action = plan.action(), .title = plan.chapter_title(), .chapter_id = plan.chapter_id(),
                              .original_content = original, .proposed_content = proposed, .requirement = plan.requirement(),
                              .document_hash = plan.document_hash(), .compute_label = "中", .warnings = {"舊提醒"},
                              .created_at = "2024-05-01T08:00:00Z"});
}

}  // namespace

TEST(LiteraryRevisionEngineTest, LimitsAndWindows) {
    const QList<QPair<int, int>> limits = {{100, 1200}, {200, 1200}, {1500, 3800}, {2600, 6000}, {9000, 6000}};
    // Small sources get a floor of 1200 tokens and large ones a cap of 6000: 100 and 200 both give
    // 1200, while 2600 and 9000 both give 6000.
    for (const auto& [size, tokens] : limits) EXPECT_EQ(LiteraryRevisionEngine::output_limit(size), tokens) << size;
    const QList<std::tuple<int, int, int>> windows = {{1000, 900, 1150}, {5, 4, 6}, {0, 1, 1}, {20, 18, 23}};
    // The window runs from 90% rounded down to 115% rounded up and is never below 1: 1000 gives
    // 900 to 1150, 5 gives 4 (from 4.5) to 6 (from 5.75), and 0 gives 1 to 1.
    for (const auto& [source, low, high] : windows)
        EXPECT_EQ(LiteraryRevisionEngine::window(source), std::make_pair(low, high)) << source;
}

TEST(LiteraryRevisionEngineTest, PromptsWindowsAndResult) {
    ContextBook book;
    const QString stored = "舊章開頭。\n";
    book.novel({chapter("c1", "第一章", stored)});
    Reviser reviser(book);
    const testenv::Files before = book.stores();
    const ChapterPlan plan = plan_for(book, "continue", {1000, 1000});
    CanonicalLock lock;
    lock.text = "林凡不會飛。";
    // Scene 1 kept at the upper bound, scene 2 rejected one past it, scene 3 (unplanned) blank.
    reviser.answers({"```\n" + chars(1150) + "\n```", chars(1151), "```\n```"});
    const AutoWriteProposal proposal = proposal_for(plan, stored, stored + "\n\n" + chars(1000));
    // There are four scene texts but three calls, because the blank second text is skipped and the
    // fourth becomes Scene 3, which has no scene plan. The leading space of the first text is
    // trimmed, leaving 1000 counted characters.
    const LiteraryRevisionResult result = reviser.engine.revise(
        proposal, plan, lock, {.foreshadow_level = "low", .hook_level = "high", .scene_texts = {" 甲" + chars(999), "", "乙" + chars(999), "丙。"}});

    const auto calls = reviser.provider->calls();
    ASSERT_EQ(calls.size(), 3);
    const EngineRoutingResult first = reviser.engine.writing_engines().route_scene(plan, plan.scenes()[0], "revision");
    const EngineRoutingResult extra = reviser.engine.writing_engines().route_plan(plan.requirement(), &lock);
    EXPECT_TRUE(calls[0].prompt.startsWith("你是 Solvane Novel 第三階段『伏筆、鉤子與文風修整引擎』。\n"));
    EXPECT_TRUE(calls[0].prompt.contains("修整後字數必須保留原場景的 90%～115%"));
    // The header names all three levels, with style defaulting to medium, and is followed by the
    // lock summary, the scene's revision routing packet and an evidence block run at high compute.
    EXPECT_TRUE(calls[0].prompt.contains("伏筆修整：low｜章末鉤子：high｜文風修整：medium\n\n" + lock.summary() + "\n\n" +
                                         first.packet() + "\n\n【程式整理的精簡證據包】\n【AI 智慧調度】\n算力配置：high\n"));
    EXPECT_TRUE(calls[0].prompt.endsWith("\n\n【作者已確認的故事骨架】\n" + plan.to_text() + "\n\n【目前場景規劃】\n" +
                                         plan.scenes()[0].to_text() + "\n\n【待修整場景｜原字數 1000】\n甲" + chars(999)));
    // A text beyond the plan's scenes uses the plan-wide routing and is described as following the
    // whole-chapter plan instead of a scene plan.
    EXPECT_TRUE(calls[2].prompt.contains(extra.packet()));
    EXPECT_TRUE(calls[2].prompt.endsWith("【目前場景規劃】\n依整章 Planning\n\n【待修整場景｜原字數 2】\n丙。"));
    for (const auto& call : calls) {
        EXPECT_EQ(call.num_ctx, 32768);
        EXPECT_EQ(call.timeout, 900);
    }
    // The call gets 2800 tokens for a 1000-character source, and the 1200 floor for the
    // 2-character third text.
    EXPECT_EQ(calls[0].num_predict, 2800);
    EXPECT_EQ(calls[2].num_predict, 1200);

    // These warnings go to the result, not the proposal. Scene 2's 1151 is one past 1150, and
    // Scene 3's fenced answer is empty, so both scenes keep their source text.
    EXPECT_EQ(result.warnings, QStringList({"Scene 2 修整後 1151 字，超出原場景 1000 字的 90%～115%，已保留原場景",
                                            "Scene 3 未取得修整稿，已保留原場景"}));
    const QString joined = chars(1150) + "\n\n乙" + chars(999) + "\n\n丙。";
    // For continue, the joined scenes follow the stored opening after a blank line, and scene 1's
    // fence lines are stripped.
    EXPECT_EQ(result.proposal.proposed_content(), "舊章開頭。\n\n" + joined);
    EXPECT_EQ(result.proposal.original_content(), stored);
    EXPECT_EQ(result.proposal.warnings(), QStringList{"舊提醒"});
    EXPECT_EQ(result.proposal.document_hash(), plan.document_hash());
    // The label follows the high compute the revision ran at, not the plan's medium.
    EXPECT_EQ(result.proposal.compute_label(), "高");
    EXPECT_EQ(result.compute_label, "高");
    EXPECT_FALSE(result.evidence_status.isEmpty());
    EXPECT_FALSE(result.fact_report.requires_confirmation());
    // Active engines are the union of all routings in scene order, with each duplicate kept at its
    // first position.
    QStringList engines = first.names();
    for (const QString& name : reviser.engine.writing_engines().route_scene(plan, plan.scenes()[1], "revision").names() + extra.names())
        if (!engines.contains(name)) engines.append(name);
    EXPECT_EQ(result.active_engines, engines);
    EXPECT_TRUE(result.engine_summary.startsWith("Scene 1\n" + first.summary() + "\n\nScene 2\n"));
    EXPECT_TRUE(result.engine_summary.endsWith("\n\nScene 3\n" + extra.summary()));
    // revise only returns a proposal, so the stored files are unchanged.
    EXPECT_EQ(book.stores(), before);
}

TEST(LiteraryRevisionEngineTest, WholeTextLowerBoundAndNewFacts) {
    ContextBook book;
    const QString stored = "舊章開頭。";
    book.novel({chapter("c1", "第一章", stored)});
    Reviser reviser(book);
    const ChapterPlan plan = plan_for(book, "continue", {100, 100});
    CanonicalLock lock;
    const QString polished = "他遇見一位名叫" + QString("趙無極") + "的老人。" + chars(80);
    // Without scene texts the proposal's new text is revised once, under the first scene plan.
    reviser.answers({polished});
    const QString added = chars(100);
    const LiteraryRevisionResult result =
        reviser.engine.revise(proposal_for(plan, stored, stored + "\n\n  " + added + "\n"), plan, lock);
    ASSERT_EQ(reviser.provider->calls().size(), 1);
    const QString prompt = reviser.provider->calls()[0].prompt;
    EXPECT_TRUE(prompt.endsWith(plan.scenes()[0].to_text() + "\n\n【待修整場景｜原字數 100】\n" + added));
    EXPECT_TRUE(result.warnings.isEmpty());
    EXPECT_EQ(result.proposal.proposed_content(), stored + "\n\n" + polished);
    // The polished text brings in a name the book lacks, so the fact report asks for confirmation.
    EXPECT_TRUE(result.fact_report.requires_confirmation());

    // 90 counted characters of 100 pass; 89 do not.
    reviser.answers({chars(90), chars(89)});
    const ChapterPlan rewrite = plan_for(book, "rewrite", {100});
    // A rewrite proposal holds only new text, so the result is the polished text alone; for a
    // 100-character source the window is 90 to 115.
    EXPECT_EQ(reviser.engine.revise(proposal_for(rewrite, stored, added), rewrite, lock).proposal.proposed_content(), chars(90));
    const LiteraryRevisionResult kept = reviser.engine.revise(proposal_for(rewrite, stored, added), rewrite, lock);
    // The 89-character answer is below 90, so the source is kept and one warning is added.
    EXPECT_EQ(kept.proposal.proposed_content(), added);
    EXPECT_EQ(kept.warnings.size(), 1);
}

TEST(LiteraryRevisionEngineTest, Refusals) {
    ContextBook book;
    book.novel({chapter("c1", "第一章", "舊章。")});
    Reviser reviser(book);
    const ChapterPlan plan = plan_for(book, "rewrite", {1000});
    CanonicalLock lock;
    struct Case {
        const char* name;
        AutoWriteProposal proposal;
        QStringList answers;
        QStringList scenes;
        QString error;
        int calls;
    };
    // A proposal whose hash differs from the plan's is refused before any provider call.
    const AutoWriteProposal other = AutoWriteProposal(
        [&] { auto f = proposal_for(plan, "", chars(10)).fields(); f.document_hash = "別的版本"; return f; }());
    QStringList big;
    // This builds 121 scenes of 1000 characters, each made of its own character. The answers echo
    // them, so every scene passes its window, and the size limit is only hit on the joined text
    // after all 121 calls.
    for (int i = 0; i < 121; ++i) big.append(QString(1000, QChar(u'一' + i)));
    QStringList big_answers = big;
    const QList<Case> cases = {
        {"another source version", other, {}, {}, "草稿與 Planning 來源版本不一致，請重新產生", 0},
        {"joined text too long", proposal_for(plan, "", chars(10)), big_answers, big, "第三階段修整稿超過安全大小限制", 121},
    };
    // A fresh fixture per case keeps one case's queued answers out of the next.
    for (const Case& c : cases) {
        Reviser fresh(book);
        fresh.answers(c.answers);
        try {
            fresh.engine.revise(c.proposal, plan, lock, {.scene_texts = c.scenes});
            ADD_FAILURE() << c.name;
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.message(), c.error) << c.name;
        }
        EXPECT_EQ(fresh.provider->calls().size(), c.calls) << c.name;
    }
    // A failed call ends the revision, whatever was polished before it.
    reviser.answers({chars(1000)});
    reviser.provider->add(ScriptedProvider::failure("連線失敗"));
    EXPECT_THROW(reviser.engine.revise(proposal_for(plan, "", chars(10)), plan, lock, {.scene_texts = {chars(1000), chars(1000)}}),
                 RuntimeError);
}

}  // namespace literary_revision_engine_test
