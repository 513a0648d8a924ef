/*
 * Tests the engine supervisor, which checks a chapter proposal against its plan and canonical
 * lock, scores quality labels through a model, and repairs failing parts within a length window.
 * Rule checks such as canon, foreshadow and length run in code without calling the model. Labels
 * such as style and dialogue are sent to the model, and its JSON answer goes through read_scores.
 * A CanonEngineFixture pairs the supervisor with a ScriptedProvider that hands out queued answers
 * or failures in order and records each call, so the tests can check prompts and generation
 * settings. Any supervise or repair call that reaches the model needs an answer queued first.
 */
#include "app/auto_writer/auto_writer_engine.h"
#include "app/common/errors.h"
#include "app/novel_ai/context/canonical_lock_engine.h"
#include "app/novel_ai/workflow/engine_supervisor.h"
#include "tests/novel_context/context_book.h"
#include "tests/novel_workflow/canon_engine_fixture.h"
#include "tests/support/scripted_provider.h"

#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

namespace engine_supervisor_test {

using namespace context_book;

namespace {

using Supervisor = workflow_fixture::CanonEngineFixture<EngineSupervisor>;
using workflow_fixture::chars;

// Builds a one-scene chapter "c1" with the same target on the chapter and its scene. Its active
// engines are 正典鎖定引擎 and 文風引擎, which are the labels supervise falls back to when the caller passes
// none.
ChapterPlan plan_of(const QString& action, int target, const QStringList& foreshadows = {}) {
    return ChapterPlan({.chapter_id = "c1", .chapter_title = "第一章", .action = action, .requirement = "寫得緊湊",
                        .target_length = target, .objective = "目的",
                        .scenes = {ScenePlan({.number = 1, .title = "場1", .foreshadows = foreshadows, .target_length = target})},
                        .document_hash = "h", .compute_label = "中", .active_engines = {"正典鎖定引擎", "文風引擎"}});
}

// The warning "舊提醒" lets the repair tests confirm that a repaired proposal keeps the old
// proposal's warnings.
AutoWriteProposal proposal_of(const QString& action, const QString& original, const QString& proposed) {
    return AutoWriteProposal({.action = action, .title = "第一章", .chapter_id = "c1", .original_content = original,
                              .proposed_content = proposed, .requirement = "寫得緊湊", .document_hash = "h",
                              .compute_label = "中", .warnings = {"舊提醒"}});
}

}  // namespace

// The scoring answers a model may give, read for the labels 對話引擎 (dialogue) and 文風引擎 (style).
TEST(EngineSupervisorTest, ScoringAnswers) {
    const QStringList labels = {"對話引擎", "文風引擎"};
    const QString unreadable = "AI 驗收回傳格式異常，已保留程式規則檢查結果。";
    const QString lacking = "AI 驗收缺少必要欄位，已保留程式規則檢查結果。";
    const QString none = "AI未提供具體證據";
    struct Case {
        const char* name;
        QString answer;
        int dialogue_score;
        QString dialogue_status;
        QString dialogue_message;
        int style_score;
        QString style_message;
    };
    // An unreadable answer, or checks that are not a list, sets both labels to a 60-point warning
    // with a format message. Rows that are not objects fall back to 60 with the no-evidence
    // message. A repeated key keeps its last row, 69.9 is cut to 69, and scores are clamped to
    // 0–100. The statuses fit 70 and above passing, 50–69 warning and 49 or less failing.
    const QList<Case> cases = {
        {"not JSON", "看起來都很好", 60, "warning", unreadable, 60, unreadable},
        {"checks no list", R"({"checks": {"key": "dialogue"}})", 60, "warning", lacking, 60, lacking},
        {"rows no objects", R"({"checks": ["dialogue", 90]})", 60, "warning", none, 60, none},
        {"a key twice", R"({"checks": [{"key": "dialogue", "score": 10}, {"key": "dialogue", "score": 90, "message": "後者"}]})",
         90, "pass", "後者", 60, none},
        {"keys not asked for", R"({"checks": [{"key": "hook", "score": 0}, {"key": "style", "score": 55, "message": "平"}]})",
         60, "warning", none, 55, "平"},
        {"fraction", R"({"checks": [{"key": "dialogue", "score": 69.9}]})", 69, "warning", none, 60, none},
        {"whole number in text", R"({"checks": [{"key": "dialogue", "score": "85"}]})", 85, "pass", none, 60, none},
        {"above range", R"({"checks": [{"key": "dialogue", "score": 120}]})", 100, "pass", none, 60, none},
        {"below range", R"({"checks": [{"key": "dialogue", "score": -3}]})", 0, "fail", none, 60, none},
        {"missing score", R"({"checks": [{"key": "dialogue", "message": "  "}]})", 60, "warning", none, 60, none},
        {"fenced", "```json\n{\"checks\": [{\"key\": \"dialogue\", \"score\": 49}]}\n```", 49, "fail", none, 60, none},
    };
    // Results follow the order of the labels asked for, not the answer's order. Rows for keys that
    // were not asked for, such as "hook", are ignored.
    for (const Case& c : cases) {
        const QList<EngineCheck> checks = EngineSupervisor::read_scores(c.answer, labels);
        ASSERT_EQ(checks.size(), 2) << c.name;
        EXPECT_EQ(checks[0].key, "dialogue") << c.name;
        EXPECT_EQ(checks[0].layer, "ai") << c.name;
        EXPECT_EQ(checks[0].score, c.dialogue_score) << c.name;
        EXPECT_EQ(checks[0].status, c.dialogue_status) << c.name;
        EXPECT_EQ(checks[0].message, c.dialogue_message) << c.name;
        EXPECT_EQ(checks[1].key, "style") << c.name;
        EXPECT_EQ(checks[1].score, c.style_score) << c.name;
        EXPECT_EQ(checks[1].message, c.style_message) << c.name;
    }
    const QString long_text = QString(1200, u'長');
    const QList<EngineCheck> cut = EngineSupervisor::read_scores(
        R"({"checks": [{"key": "style", "score": 80, "message": ")" + long_text + R"(", "suggestion": ")" + long_text + R"("}]})",
        {"文風引擎"});
    EXPECT_EQ(cut[0].message, QString(1000, u'長'));
    EXPECT_EQ(cut[0].suggestion, QString(1000, u'長'));
    // A missing score falls back to 60, but a score that is present and is null, a boolean,
    // non-numeric text or a decimal string throws ValueError.
    for (const char* score : {"null", "\"高\"", "true", "\"8.5\""})
        EXPECT_THROW(EngineSupervisor::read_scores(QString(R"({"checks": [{"key": "style", "score": )") + score + "}]}", {"文風引擎"}),
                     ValueError)
            << score;
}

TEST(EngineSupervisorTest, RuleChecksAndReport) {
    ContextBook book;
    Supervisor supervisor(book);
    CanonicalLock lock;
    const ChapterPlan plan = plan_of("continue", 100, {"玉佩", "斷劍"});
    // Against an empty lock, 青冥鏡 after 取出 and the name 趙無極 count as new facts, failing canon,
    // character and item at 40 points. 玉佩 is one of the two planned foreshadows.
    const QString added = "他從懷中取出青冥鏡，又遇見一位名叫趙無極的老人，玉佩微亮。" + chars(70);
    const AutoWriteProposal proposal = proposal_of("continue", "舊章。", "舊章。\n\n" + added);
    // 正典鎖定引擎 appears twice, so active_engines keeps only the first seven labels. None of these
    // labels is AI-scored, so the provider is never called.
    const QStringList system = {"正典鎖定引擎", "人物正典引擎", "物品裝備引擎", "地點引擎", "承接上章引擎", "伏筆引擎", "時間線引擎", "正典鎖定引擎"};
    const EngineSupervisionReport report = supervisor.engine.supervise(proposal, plan, lock, system);
    EXPECT_TRUE(supervisor.provider->calls().isEmpty());
    EXPECT_EQ(report.active_engines, system.mid(0, 7));
    QStringList keys, statuses;
    for (const EngineCheck& check : report.checks) {
        keys.append(check.key);
        statuses.append(check.status + ":" + QString::number(check.score));
    }
    EXPECT_EQ(keys, QStringList({"canon", "character", "item", "location", "continuity", "foreshadow", "length"}));
    // A length check is added after the caller's labels. Finding one of the two planned
    // foreshadows still scores 90 and passes, and three failures make passed() false.
    EXPECT_EQ(statuses, QStringList({"fail:40", "fail:40", "fail:40", "pass:100", "pass:100", "pass:90", "pass:100"}));
    EXPECT_TRUE(report.checks[0].message.startsWith("疑似新增："));
    EXPECT_TRUE(report.checks[0].message.contains("趙無極"));
    EXPECT_TRUE(report.checks[1].message.contains("趙無極"));
    EXPECT_EQ(report.checks[3].message, "正典比對通過。");
    EXPECT_EQ(report.checks[3].suggestion, "只使用已登記資料，或交由作者確認新事實。");
    EXPECT_EQ(report.checks[5].message, "已找到規劃伏筆。");
    EXPECT_TRUE(report.checks[5].suggestion.isEmpty());
    EXPECT_FALSE(report.passed());
    EXPECT_EQ(report.failed_checks().size(), 3);
    // Each check renders as an icon, the label, the layer name 程式規則 and the score, then the
    // message, then a 建議 line.
    EXPECT_EQ(report.checks[3].to_text(), "\u2705 地點引擎｜程式規則｜100 分\n正典比對通過。\n建議：只使用已登記資料，或交由作者確認新事實。");
    EXPECT_TRUE(report.to_text().startsWith("【引擎監督器 V0.1】\n驗收 7 個項目｜通過 4｜提醒 0｜失敗 3\n"
                                            "規則能確定的項目由程式檢查；文學品質才交給 AI 評分。\n\n\u274C 正典鎖定引擎｜程式規則｜40 分\n"));

    // A blank continuation and missing foreshadows fail; the length check alone runs without labels
    // from the caller when the plan names none of its engines.
    const EngineSupervisionReport empty =
        supervisor.engine.supervise(proposal_of("continue", "舊章。", "舊章。  "), plan_of("continue", 100, {"斷劍"}), lock,
                                    {"承接上章引擎", "伏筆引擎"});
    // The proposal is the old chapter plus trailing spaces, so the added text is blank and counts
    // 0 against the target of 100.
    EXPECT_EQ(empty.checks[0].message, "續寫正文為空，無法承接上章。");
    // With no planned foreshadow found, the score drops to 45.
    EXPECT_EQ(empty.checks[1].score, 45);
    EXPECT_EQ(empty.checks[1].message, "規劃伏筆未出現在正文：斷劍");
    EXPECT_EQ(empty.checks[2].status, "fail");
    EXPECT_EQ(empty.checks[2].suggestion, "針對缺少的場景內容補寫，不要重寫整章。");
}

TEST(EngineSupervisorTest, AiScoringCallAndFailures) {
    ContextBook book;
    Supervisor supervisor(book);
    CanonicalLock lock;
    const ChapterPlan plan = plan_of("rewrite", 100);
    const AutoWriteProposal proposal = proposal_of("rewrite", "", chars(100));
    // The answer also scores dialogue, which was not asked for, so only style (55, a warning) is
    // kept.
    supervisor.provider->add(ScriptedProvider::answer(R"({"checks": [{"key": "style", "score": 55}, {"key": "dialogue", "score": 88}]})"));
    // No labels given: the plan's are used.
    const EngineSupervisionReport report = supervisor.engine.supervise(proposal, plan, lock, {});
    ASSERT_EQ(supervisor.provider->calls().size(), 1);
    const ScriptedProvider::Call call = supervisor.provider->calls()[0];
    // The default compute label "中" gives a 16384 context, a 600 timeout and 2000 predicted
    // tokens. The "low" compute used below drops the context to 8192.
    EXPECT_EQ(call.num_ctx, 16384);
    EXPECT_EQ(call.timeout, 600);
    EXPECT_EQ(call.num_predict, 2000);
    // Only the labels being scored are listed, each as key｜label｜criterion. Because the original
    // is empty, the whole proposal appears as the candidate text.
    EXPECT_EQ(call.prompt, "你是 Solvane Novel 引擎監督器，只做品質驗收，不改寫正文。\n逐項給 0～100 分；70分以上通過、50～69提醒、49以下失敗。\n"
                           "只輸出 JSON，不要 Markdown：{\"checks\": [{\"key\": \"引擎key\", \"score\": 80, \"message\": \"具體證據\", "
                           "\"suggestion\": \"局部修正方法\"}]}\n\n【驗收項目】\n- style｜文風引擎｜遵守本書視角、語調、句型、用字與禁用規則\n\n"
                           "【Planning】\n" + plan.to_text() + "\n\n【候選正文】\n" + chars(100));
    // Checks run canon, then length, then style: the rule checks come before the AI-scored ones.
    ASSERT_EQ(report.checks.size(), 3);
    EXPECT_EQ(report.checks[2].status, "warning");
    // A warning alone does not stop the report from passing.
    EXPECT_TRUE(report.passed());

    // Failed scoring in any way leaves 60-point warnings and a report that still passes; the
    // candidate text is cut to 60,000 characters.
    const QString long_text = chars(70000);
    // One step is a transport failure and the other is an answer that makes read_scores throw;
    // both must be held the same way.
    const QList<ScriptedProvider::Step> failures = {ScriptedProvider::failure("連線逾時"),
                                                    ScriptedProvider::answer(R"({"checks": [{"key": "style", "score": null}]})")};
    for (const ScriptedProvider::Step& step : failures) {
        supervisor.provider->add(step);
        const EngineSupervisionReport held = supervisor.engine.supervise(proposal_of("rewrite", "", long_text), plan_of("rewrite", 70000),
                                                                         lock, {"文風引擎", "對話引擎"}, {.compute = "low"});
        const ScriptedProvider::Call last = supervisor.provider->calls().last();
        EXPECT_EQ(last.num_ctx, 8192);
        EXPECT_TRUE(last.prompt.endsWith("【候選正文】\n" + chars(60000)));
        EXPECT_TRUE(last.prompt.contains("\n- dialogue｜對話引擎｜"));
        ASSERT_EQ(held.warnings.size(), 1);
        EXPECT_TRUE(held.warnings[0].startsWith("AI語意驗收未完成："));
        ASSERT_EQ(held.checks.size(), 3);
        // AI checks put dialogue before style even though the caller lists 文風引擎 first.
        EXPECT_EQ(held.checks[1].label, "對話引擎");
        EXPECT_EQ(held.checks[1].score, 60);
        EXPECT_EQ(held.checks[1].message, "AI語意驗收暫時無法完成，未把此項視為硬性失敗。");
        EXPECT_EQ(held.checks[2].suggestion, "可重新執行引擎監督驗收。");
        EXPECT_TRUE(held.passed());
        EXPECT_TRUE(held.to_text().contains("\n提醒：AI語意驗收未完成："));
    }
    // Each supervise makes exactly one call, with no retry after a failure.
    EXPECT_EQ(supervisor.provider->calls().size(), 3);
}

TEST(EngineSupervisorTest, RepairWindowsAndLimits) {
    // All three pairs fit twice the text size plus 1000 tokens.
    const QList<QPair<int, int>> limits = {{100, 1200}, {2000, 5000}, {3000, 7000}};
    for (const auto& [size, tokens] : limits) EXPECT_EQ(EngineSupervisor::repair_output_limit(size), tokens) << size;
    const EngineCheck length_fail{"length", "篇幅控制引擎", "system", 40, "fail", "短"};
    const EngineCheck canon_fail{"canon", "正典鎖定引擎", "system", 40, "fail", "新"};
    // With a length failure, the window comes from the plan's target (1000 gives 900–1150)
    // whatever the current size. Without one, it comes from the current size: 7 gives 6–8 and 1
    // gives 1–1.
    const QList<std::tuple<EngineSupervisionReport, int, int, int>> windows = {
        {{{length_fail}, {}}, 1, 900, 1150},
        {{{canon_fail}, {}}, 1000, 900, 1150},
        {{{canon_fail}, {}}, 7, 6, 8},
        {{{canon_fail}, {}}, 1, 1, 1},
    };
    for (const auto& [report, before, low, high] : windows)
        EXPECT_EQ(EngineSupervisor::repair_window(report, plan_of("rewrite", 1000), before, "standard"), std::make_pair(low, high))
            << before;
}

TEST(EngineSupervisorTest, RepairCallAndRefusals) {
    ContextBook book;
    Supervisor supervisor(book);
    CanonicalLock lock;
    const ChapterPlan plan = plan_of("continue", 1000);
    const AutoWriteProposal proposal = proposal_of("continue", "舊章。\n", "舊章。\n\n" + chars(100));
    // The style check passes, so only canon and length are sent for repair, in report order.
    const EngineSupervisionReport report{{{"canon", "正典鎖定引擎", "system", 40, "fail", "疑似新增：甲", "移除"},
                                          {"style", "文風引擎", "ai", 90, "pass", "好"},
                                          {"length", "篇幅控制引擎", "system", 40, "fail", "短", "補寫"}},
                                         {}};
    // The markdown fence is stripped. For a continuation, the repaired text replaces only the
    // added part after the old chapter.
    supervisor.provider->add(ScriptedProvider::answer("```\n" + chars(900) + "\n```"));
    const TargetedRepairResult result = supervisor.engine.repair(proposal, plan, lock, report);
    const ScriptedProvider::Call call = supervisor.provider->calls()[0];
    EXPECT_EQ(call.num_ctx, 16384);
    // 1200 equals repair_output_limit(100) for the 100-character addition.
    EXPECT_EQ(call.num_predict, 1200);
    EXPECT_TRUE(call.prompt.startsWith("你是 Solvane Novel 的局部修正總引擎。\n"));
    EXPECT_TRUE(call.prompt.contains("不可加入新事實；篇幅不足屬於本次失敗項目；修正後必須達到 900～1150 字，只補足缺少的場景內容，不得重寫已正確段落。\n"));
    // Canon's target is fixed wording rather than its "移除" suggestion, while length uses its own
    // suggestion. Only the addition, not the old chapter, is shown as the current text.
    EXPECT_TRUE(call.prompt.endsWith("\n\n" + lock.summary() + "\n\n【失敗引擎與局部修正目標】\n"
                                     "- 正典鎖定引擎：疑似新增：甲；修正目標：鎖定人物、能力、物品、位置、時間線與世界規則\n"
                                     "- 篇幅控制引擎：短；修正目標：補寫\n\n【已確認 Planning】\n" + plan.to_text() +
                                     "\n\n【目前候選正文】\n" + chars(100)));
    EXPECT_EQ(result.proposal.proposed_content(), "舊章。\n\n" + chars(900));
    EXPECT_EQ(result.proposal.warnings(), QStringList{"舊提醒"});
    EXPECT_EQ(result.proposal.compute_label(), "中");
    EXPECT_EQ(result.repaired_engines, QStringList({"正典鎖定引擎", "篇幅控制引擎"}));
    EXPECT_EQ(result.summary(), "【失敗引擎局部修正】\n修正：正典鎖定引擎、篇幅控制引擎\n修正前 100 字｜修正後 900 字");

    // Without a length failure the window is 90%–115% of the text; a new item found after 取出 warns.
    const EngineSupervisionReport canon_only{{report.checks[0]}, {}};
    // "他取出青冥鏡。" is 7 characters, so with 93 more the total is 100, inside 90–115. The result is
    // accepted but flagged for a new fact.
    supervisor.provider->add(ScriptedProvider::answer("他取出青冥鏡。" + chars(93)));
    const TargetedRepairResult warned = supervisor.engine.repair(proposal, plan, lock, canon_only);
    EXPECT_TRUE(supervisor.provider->calls()[1].prompt.contains("不可加入新事實；修正後總字數必須維持 90～115 字（原稿的 90%～115%）。\n"));
    EXPECT_EQ(warned.warnings, QStringList{"局部修正疑似加入新事實，必須重新由作者確認"});
    EXPECT_TRUE(warned.fact_report.requires_confirmation());

    struct Case {
        const char* name;
        EngineSupervisionReport report;
        QString answer;
        QString error;
    };
    // "nothing failed" is refused before any model call. The other three cases reach the model and
    // are refused on what comes back.
    const QList<Case> cases = {
        {"nothing failed", {{report.checks[1]}, {}}, {}, "目前沒有需要局部修正的失敗引擎"},
        {"fence only", canon_only, "```\n```", "AI 沒有產生可用的局部修正稿"},
        {"below the window", canon_only, chars(89), "局部修正稿為 89 字，不在允許範圍 90～115 字，已拒絕"},
        {"above the window", canon_only, chars(116), "局部修正稿為 116 字，不在允許範圍 90～115 字，已拒絕"},
    };
    for (const Case& c : cases) {
        // An answer is queued only for the cases expected to call the model, so the queue stays in
        // step with the calls.
        if (!c.answer.isEmpty()) supervisor.provider->add(ScriptedProvider::answer(c.answer));
        try {
            supervisor.engine.repair(proposal, plan, lock, c.report);
            ADD_FAILURE() << c.name;
        } catch (const ValueError& error) {
            EXPECT_EQ(error.message(), c.error) << c.name;
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.message(), c.error) << c.name;
        }
    }
    // Five calls in total: two accepted repairs plus three refused answers.
    EXPECT_EQ(supervisor.provider->calls().size(), 5);
}

}  // namespace engine_supervisor_test
