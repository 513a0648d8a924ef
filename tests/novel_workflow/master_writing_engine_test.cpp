/*
 * Tests MasterWritingEngine routing and the EngineDivisionEngine allocation behind its shares.
 * Routing picks engines for a planning, writing or revision stage and splits percentages within
 * two groups, program-rule data engines and AI writing engines, each summing to 100. Results are
 * checked through their activations, names, summary and prompt packet. Topic words in the
 * requirement, lock contents and scene fields can add engines.
 */
#include "app/novel_ai/context/canonical_lock_engine.h"
#include "app/novel_ai/workflow/chapter_plan.h"
#include "app/novel_ai/workflow/master_writing_engine.h"

#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

namespace master_writing_engine_test {

namespace {

using Shares = QList<QPair<QString, int>>;

// Key and share of every activation, in routing order.
Shares shares_of(const EngineRoutingResult& routing) {
    Shares shares;
    for (const EngineActivation& activation : routing.activations) shares.append({activation.key, activation.ratio});
    return shares;
}

// Scenes carry only number, title and goal, so routing differences come from scene position and
// the requirement alone.
ChapterPlan plan_of(int scene_count, const QString& requirement = QString()) {
    QList<ScenePlan> scenes;
    for (int i = 1; i <= scene_count; ++i) scenes.append(ScenePlan({.number = i, .title = "場", .goal = "走"}));
    return ChapterPlan({.requirement = requirement, .objective = "目的", .scenes = scenes});
}

}  // namespace

TEST(MasterWritingEngineTest, PlanRoutingSharesAndTieBreaks) {
    const MasterWritingEngine engine;
    // With no requirement and no lock, planning routes six system engines and five AI engines; the
    // groups sum to 100 as 27+19+19+13+11+11 and 18+31+23+9+19.
    const EngineRoutingResult plan = engine.route_plan();
    EXPECT_EQ(plan.stage, "planning");
    // The third leftover AI point goes to hook rather than narration: equal fraction and raw weight.
    EXPECT_EQ(shares_of(plan), Shares({{"canon", 27}, {"continuity", 19}, {"character", 19}, {"timeline", 13},
                                       {"world_rule", 11}, {"foreshadow", 11}, {"narration", 18}, {"conflict", 31},
                                       {"pacing", 23}, {"style", 9}, {"hook", 19}}));
    for (const EngineActivation& activation : plan.activations) EXPECT_EQ(activation.reason, "建立整章故事骨架");
    EXPECT_EQ(plan.names().first(), "正典鎖定引擎");
    EXPECT_EQ(plan.system_names().size(), 6);
    EXPECT_EQ(plan.ai_names(), QStringList({"述說引擎", "衝突引擎", "節奏引擎", "文風引擎", "章末鉤子引擎"}));
    EXPECT_EQ(plan.summary(),
              "系統資料分工（合計100%）：正典鎖定引擎 27%、承接上章引擎 19%、人物正典引擎 19%、時間線引擎 13%、世界規則引擎 11%、伏筆引擎 11%\n"
              "AI創作分工（合計100%）：述說引擎 18%、衝突引擎 31%、節奏引擎 23%、文風引擎 9%、章末鉤子引擎 19%");
    // Each packet entry gives a priority, the engine, its kind and share, the reason and the task,
    // in routing order starting at P100.
    EXPECT_TRUE(plan.packet().startsWith(
        "【小說總引擎動態調度】\n程式／規則引擎先提供確定資料；AI 只在同一次生成中負責判斷、表達與複查。\n"
        "未啟用的引擎不得擅自新增對應設定。\n"
        "- P100｜正典鎖定引擎｜程式／規則｜資料權重 27%\n  啟用原因：建立整章故事骨架\n  任務：鎖定人物、能力、物品、位置、時間線與世界規則\n"
        "- P98｜承接上章引擎｜"));
    EXPECT_TRUE(plan.packet().endsWith("\n- P69｜章末鉤子引擎｜AI 文學判斷｜創作比重 19%\n  啟用原因：建立整章故事骨架\n"
                                       "  任務：以未完成行動、關鍵發現或代價形成下一章推力"));

    // Topic words: "招式" is an action and a skill word; "規則" adds world_rule, already present.
    const EngineRoutingResult skills = engine.route_plan("用招式突圍，遵守規則");
    QStringList keys;
    for (const EngineActivation& activation : skills.activations) keys.append(activation.key);
    // Added keys take a fixed slot instead of being appended at the end: skill lands after
    // character, and action after narration.
    EXPECT_EQ(keys, QStringList({"canon", "continuity", "character", "skill", "timeline", "world_rule", "foreshadow",
                                 "narration", "action", "conflict", "pacing", "style", "hook"}));

    CanonicalLock lock;
    // An empty lock adds no location engines; a lock with a location name adds both the location
    // engine and the region engine.
    EXPECT_FALSE(engine.route_plan("", &lock).names().contains("地點引擎"));
    lock.location_names = {"青石鎮"};
    EXPECT_TRUE(engine.route_plan("", &lock).names().contains("地點引擎"));
    EXPECT_TRUE(engine.route_plan("", &lock).names().contains("地區引擎"));
    EXPECT_TRUE(engine.route_plan("進入副本").names().contains("副本引擎"));
}

TEST(MasterWritingEngineTest, SceneRouting) {
    const MasterWritingEngine engine;
    const ChapterPlan three = plan_of(3);
    const ScenePlan middle({.number = 2, .title = "場", .goal = "走", .characters = {"林凡"}});
    // A middle scene of three with one character gets no continuity, foreshadow or hook engine;
    // its system shares 36+26+17+21 and AI shares 46+28+26 each reach 100.
    EXPECT_EQ(shares_of(engine.route_scene(three, middle)),
              Shares({{"canon", 36}, {"character", 26}, {"timeline", 17}, {"consistency", 21}, {"narration", 46},
                      {"pacing", 28}, {"style", 26}}));
    EXPECT_EQ(engine.route_scene(three, middle).activations.first().reason, "逐場景正文");

    const EngineRoutingResult revision = engine.route_scene(three, ScenePlan({.number = 2, .title = "場", .goal = "走"}), "revision");
    EXPECT_EQ(revision.stage, "revision");
    EXPECT_EQ(revision.activations.first().reason, "伏筆、鉤子與文風修整");
    // Revision adds foreshadow, expression and hook even for a middle scene, again as two groups
    // of 100.
    EXPECT_EQ(shares_of(revision), Shares({{"canon", 27}, {"character", 20}, {"timeline", 13}, {"foreshadow", 17},
                                           {"consistency", 23}, {"narration", 17}, {"expression", 15}, {"pacing", 23},
                                           {"style", 26}, {"hook", 19}}));

    const ChapterPlan one = plan_of(1);
    const QStringList only = engine.route_scene(one, one.scenes().first()).names();
    // The scene of a one-scene plan gets the continuity, foreshadow and hook engines that the
    // middle scene of three lacked.
    for (const char* label : {"承接上章引擎", "伏筆引擎", "章末鉤子引擎"}) EXPECT_TRUE(only.contains(label)) << label;

    // Each scene field calls in its engines; "物品" in the plan's requirement reaches every scene.
    const ScenePlan full({.number = 2, .title = "場", .goal = "走", .characters = {"甲", "乙"}, .location = "城",
                          .conflict = "爭", .emotion = "怒", .foreshadows = {"信"}});
    const QStringList names = engine.route_scene(plan_of(3, "尋找物品"), full).names();
    EXPECT_EQ(names, QStringList({"正典鎖定引擎", "人物正典引擎", "地點引擎", "地區引擎", "人物關係引擎", "物品裝備引擎",
                                  "時間線引擎", "伏筆引擎", "一致性引擎", "述說引擎", "場景描寫引擎", "對話引擎",
                                  "內心與情緒引擎", "表情與外顯情緒引擎", "動作引擎", "衝突引擎", "節奏引擎", "文風引擎"}));
}

TEST(MasterWritingEngineTest, AllocationOfEveryKeyAndOfOne) {
    const EngineDivisionEngine division;
    QStringList keys;
    for (const EngineDefinition& definition : MasterWritingEngine::DEFINITIONS) keys.append(definition.key);
    // Listing every key twice still yields one share per key, read back here in definition order.
    const QMap<QString, int> shares = division.allocate(keys + keys, MasterWritingEngine::DEFINITIONS, "writing");
    QList<int> in_order;
    for (const QString& key : keys) in_order.append(shares.value(key, -1));
    // There are 23 shares: the first thirteen sum to 100 and the last ten sum to 100.
    EXPECT_EQ(in_order, QList<int>({15, 11, 11, 6, 4, 8, 6, 5, 6, 7, 6, 6, 9, 15, 10, 11, 7, 10, 12, 11, 9, 8, 7}));

    // A lone key takes the whole 100.
    EXPECT_EQ(division.allocate({"hook"}, MasterWritingEngine::DEFINITIONS, "revision"), (QMap<QString, int>{{"hook", 100}}));
    // A key without a definition gets nothing; an unknown stage has no multipliers.
    EXPECT_EQ(division.allocate({"style", "nothing"}, MasterWritingEngine::DEFINITIONS, "other"),
              (QMap<QString, int>{{"style", 100}}));
    // An empty key list yields an empty map.
    EXPECT_TRUE(division.allocate({}, MasterWritingEngine::DEFINITIONS, "writing").isEmpty());
}

}  // namespace master_writing_engine_test
