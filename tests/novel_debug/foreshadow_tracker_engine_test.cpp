/*
 * Tests the foreshadow tracker: each test builds a book whose chapters come from tracker_chapter,
 * puts one or more foreshadow items into a StoryDesignDocument, runs
 * ForeshadowTrackerEngine::analyze and compares the resulting tracks, mentions, health words, next
 * actions, issues and context block. foreshadow gives unnamed items the id f1, which the expected
 * issues then use as their target_id. track_one wraps a single item so that tracks[0] is its
 * track, and roles flattens mentions into chapter-and-role strings so that one comparison checks
 * both.
 */
#include "app/novel_debug/foreshadow_tracker_engine.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_debug/tracker_fixtures.h"

#include <gtest/gtest.h>

// Each test file keeps its helpers in a namespace of its own: the area is also built as one unit.
namespace foreshadow_tracker_engine_test {

namespace {

// An item whose id is empty gets f1, so every expected issue below can name target_id f1.
ForeshadowItem foreshadow(ForeshadowItem::Init init) {
    if (init.item_id.isEmpty()) init.item_id = QStringLiteral("f1");
    return ForeshadowItem(std::move(init));
}

// The design holds only this item, so the result's only track belongs to it.
ForeshadowTrackerResult track_one(const NovelDocument& document, const ForeshadowItem& item) {
    StoryDesignDocument design;
    design.foreshadows.append(item);
    return ForeshadowTrackerEngine().analyze(document, design);
}

// A book whose chapters hold the given contents.
NovelDocument book(const QStringList& contents) {
    // The chapter at list position i is given chapter number i + 1, so chapters are numbered from
    // 1 in list order.
    NovelDocument document;
    for (int i = 0; i < contents.size(); ++i) document.chapters.append(tracker_chapter(i + 1, contents[i]));
    return document;
}

// Each mention becomes its chapter index followed by its role, e.g. "3回收候選", so order and roles
// are checked together.
QStringList roles(const ForeshadowTrack& track) {
    QStringList out;
    for (const ForeshadowMention& m : track.mentions) out << QString::number(m.chapter_index) + m.role;
    return out;
}

// Even with no foreshadows and nothing tracked, the result still carries its one check line.
TEST(ForeshadowTrackerTest, NoForeshadowsGiveOnlyTheCheck) {
    const ForeshadowTrackerResult result = ForeshadowTrackerEngine().analyze(book({zh("玉佩。")}), StoryDesignDocument());
    EXPECT_TRUE(result.tracks.isEmpty());
    EXPECT_TRUE(result.issues.isEmpty());
    EXPECT_EQ(result.checks, QStringList{zh("一致性：伏筆生命週期、提示間隔與回收順序")});
}

TEST(ForeshadowTrackerTest, ForeshadowWithoutTokensHasNoMentions) {
    // Every part is generic, a single character or longer than twenty characters.
    const ForeshadowItem item = foreshadow({.title = zh("伏筆"),
                                            .setup = zh("線索，玉、相關（說明）"),
                                            .clues = zh("一二三四五六七八九十一二三四五六七八九十一"),
                                            .status = zh("planted")});
    // The text does hold 伏筆, 線索 and 玉, but none of them becomes a token, so nothing is found and
    // the no-evidence health and action apply without raising any issue.
    const ForeshadowTrackerResult result = track_one(book({zh("伏筆與線索都在這裡。玉。")}), item);
    ASSERT_EQ(result.tracks.size(), 1);
    EXPECT_TRUE(result.tracks[0].mentions.isEmpty());
    EXPECT_EQ(result.tracks[0].health, zh("未找到正文證據"));
    EXPECT_EQ(result.tracks[0].next_action, zh("確認關鍵字或補充實際出現內容"));
    EXPECT_TRUE(result.issues.isEmpty());
}

TEST(ForeshadowTrackerTest, OneMentionPerChapterFromItsFirstMatchingSentence) {
    NovelDocument document;
    const QString long_sentence = zh("黑玉") + QString(400, u'字') + zh("。");
    document.chapters.append(tracker_chapter(1, zh("她提起銅鏡。又看見黑玉。"), zh("摘要一句。摘要二句。")));
    document.chapters.append(tracker_chapter(2, zh("無關。") + long_sentence + zh("黑玉再現。")));
    // Chapter 3 has an empty summary and 黑玉 only in its title.
    document.chapters.append(tracker_chapter(3, zh("什麼也沒有。"), QString(), zh("黑玉之謎")));
    // Tokens in order: 黑玉, 銅鏡 (the first token that a sentence holds wins, not the first in it).
    const ForeshadowItem item = foreshadow({.title = zh("黑玉"), .setup = zh("銅鏡"), .status = zh("planted")});
    const ForeshadowTrackerResult result = track_one(document, item);
    const QList<ForeshadowMention>& m = result.tracks[0].mentions;
    // Chapters 1 and 2 each hold two matching sentences, yet each chapter gives only one mention.
    ASSERT_EQ(m.size(), 3);
    // Chapter 1: title "第1回", two summary sentences, then the content; sentence 4 holds 銅鏡.
    EXPECT_EQ(m[0], (ForeshadowMention{1, 4, zh("c1"), zh("第1回"), zh("埋設"), zh("她提起銅鏡。"), zh("銅鏡")}));
    // In chapter 2 the title is sentence 1 and there is no summary, so 無關。 is sentence 2 and the
    // long sentence is sentence 3.
    EXPECT_EQ(m[1].sentence_index, 3);
    EXPECT_EQ(m[1].evidence, long_sentence.left(300));
    EXPECT_EQ(m[1].role, zh("遞進"));
    // A match in the title is sentence 1 of the chapter.
    EXPECT_EQ(m[2].sentence_index, 1);
    EXPECT_EQ(m[2].evidence, zh("黑玉之謎"));
}

// The plan puts the planting at chapter 2 ("2") and the payoff at chapter 5 ("第5回"). Chapter 1,
// the first mention, is a planting; chapter 2 is a planting by the plan; 原來 makes chapter 3 a
// payoff candidate; chapter 5 is one by the plan; chapters 4 and 6 are progressions.
TEST(ForeshadowTrackerTest, RolesFollowPlanThenMarkersThenOrder) {
    const NovelDocument document = book({zh("黑玉。"), zh("黑玉。"), zh("原來黑玉是鑰匙。"), zh("黑玉。"), zh("黑玉。"), zh("黑玉。")});
    const ForeshadowTrackerResult result = track_one(
        document, foreshadow({.title = zh("黑玉"), .planted_chapter = zh("2"), .payoff_chapter = zh("第5回"),
                              .status = zh("developing")}));
    EXPECT_EQ(roles(result.tracks[0]), QStringList({zh("1埋設"), zh("2埋設"), zh("3回收候選"), zh("4遞進"),
                                                    zh("5回收候選"), zh("6遞進")}));
}

// "c2" and "第2回" both resolve to chapter 2. Its mention counts as a planting even though 真相 is in
// the text, and one warning without a chapter id is raised.
TEST(ForeshadowTrackerTest, PlantingAndPayoffInOneChapterConflict) {
    const ForeshadowTrackerResult result = track_one(
        book({zh("無。"), zh("真相：黑玉。")}),
        foreshadow({.title = zh("黑玉"), .planted_chapter = zh("c2"), .payoff_chapter = zh("第2回"), .status = zh("planted")}));
    const ForeshadowTrack& track = result.tracks[0];
    EXPECT_EQ(roles(track), QStringList{zh("2埋設")});
    EXPECT_EQ(track.health, zh("順序衝突"));
    ASSERT_EQ(result.issues.size(), 1);
    EXPECT_EQ(result.issues[0], NovelIssue({.severity = zh("warning"),
                                            .category = zh("一致性：伏筆順序"),
                                            .location = zh("黑玉"),
                                            .message = zh("伏筆「黑玉」的回收章節不晚於埋設章節。"),
                                            .suggestion = zh("回收應安排在埋設之後；若是倒敘，請在備註中明確說明。"),
                                            .target_type = zh("foreshadow"),
                                            .target_id = zh("f1")}));
}

// Ten chapters with the payoff planned for chapter 10. A gap of 3 raises an issue and a gap of 2
// does not; importance 3 gives info, while 4 and 5 give warning.
TEST(ForeshadowTrackerTest, DormantGapCountsChaptersAfterTheLastMention) {
    const struct {
        int last_mention;
        int importance;
        const char* severity;  // nullptr: no issue
    } cases[] = {{7, 3, "info"}, {7, 4, "warning"}, {8, 4, nullptr}, {1, 5, "warning"}};
    for (const auto& c : cases) {
        QStringList contents;
        for (int i = 1; i <= 10; ++i) contents << (i <= c.last_mention ? zh("黑玉。") : zh("無。"));
        const ForeshadowTrackerResult result =
            track_one(book(contents), foreshadow({.title = zh("黑玉"), .payoff_plan = zh("揭開身世"), .payoff_chapter = zh("10"),
                                                  .status = zh("developing"), .importance = c.importance}));
        const ForeshadowTrack& track = result.tracks[0];
        if (!c.severity) {
            EXPECT_TRUE(result.issues.isEmpty()) << c.last_mention;
            EXPECT_EQ(track.health, zh("追蹤正常"));
            continue;
        }
        // The gap is the number of chapters after the last mention, e.g. 10 − 7 = 3. The issue is
        // located at the last mentioned chapter.
        const int gap = 10 - c.last_mention;
        ASSERT_EQ(result.issues.size(), 1) << c.last_mention;
        EXPECT_EQ(result.issues[0],
                  NovelIssue({.severity = zh(c.severity),
                              .category = zh("一致性：伏筆遞進"),
                              .location = QStringLiteral("第%1回").arg(c.last_mention),
                              .message = zh("伏筆「黑玉」已連續 ") + QString::number(gap) + zh(" 章未找到新的提示證據。"),
                              .suggestion = zh("安排自然的遞進提示、提前回收，或在伏筆備註記錄刻意沉寂原因。"),
                              .chapter_id = QStringLiteral("c%1").arg(c.last_mention),
                              .target_type = zh("foreshadow"),
                              .target_id = zh("f1")}));
        EXPECT_EQ(track.health, zh("長期未遞進"));
    }
}

// The planning issue needs importance 4 or more, a status other than abandoned, and a missing
// payoff plan or payoff chapter. A full-width space counts as a missing chapter.
TEST(ForeshadowTrackerTest, PlanningIssueForImportantForeshadowsNotAbandoned) {
    const struct {
        const char* status;
        const char* payoff_plan;
        const char* payoff_chapter;
        int importance;
        bool issue;
    } cases[] = {
        {"abandoned", "", "", 5, false},
        {"planned", "", "第9回", 5, true},
        {"planned", "揭開", "", 4, true},
        {"planned", "揭開", "　", 4, true},
        {"planned", "揭開", "第9回", 4, false},
        {"planned", "", "", 3, false},
    };
    for (const auto& c : cases) {
        const ForeshadowTrackerResult result =
            track_one(book({zh("無。")}), foreshadow({.title = zh("黑玉"), .payoff_plan = zh(c.payoff_plan),
                                                    .payoff_chapter = zh(c.payoff_chapter), .status = zh(c.status),
                                                    .importance = c.importance}));
        // The planning issue is looked for only as the first issue.
        const bool raised = !result.issues.isEmpty() && result.issues[0].category() == zh("一致性：伏筆規劃");
        EXPECT_EQ(raised, c.issue) << c.status << " " << c.payoff_plan << " " << c.payoff_chapter;
        if (raised) {
            EXPECT_EQ(result.issues[0].message(), zh("高重要度伏筆「黑玉」尚未同時設定回收方式與回收章節。"));
            EXPECT_EQ(result.tracks[0].health, zh("缺少回收計畫"));
        }
    }
}

// Without any problem, the health and next action follow the status. For resolved, the 原來 marker
// separates a completed payoff from weak evidence.
TEST(ForeshadowTrackerTest, HealthWordsWithoutProblems) {
    const struct {
        const char* status;
        const char* content;
        const char* health;
        const char* action;
    } cases[] = {
        {"resolved", "原來是黑玉。", "已完成回收", "確認回收結果已影響人物或主線"},
        {"resolved", "黑玉。", "回收證據較弱", "確認回收章節有清楚揭露與結果"},
        {"abandoned", "黑玉。", "已標記放棄", "確認殘留線索不會誤導讀者"},
        {"planned", "無。", "等待埋設", "依預定章節埋下可辨識但不過度明顯的線索"},
        {"planted", "黑玉。", "追蹤正常", "依計畫持續追蹤"},
    };
    for (const auto& c : cases) {
        const ForeshadowTrackerResult result =
            track_one(book({zh(c.content)}), foreshadow({.title = zh("黑玉"), .status = zh(c.status)}));
        EXPECT_EQ(result.tracks[0].health, zh(c.health)) << c.status << c.content;
        EXPECT_EQ(result.tracks[0].next_action, zh(c.action)) << c.status << c.content;
        EXPECT_TRUE(result.issues.isEmpty()) << c.status << c.content;
    }
}

TEST(ForeshadowTrackerTest, ProblemsInReviewOrderWithActionsJoined) {
    // Mentioned in chapter 1 before its planting chapter 3, still planned, important without a payoff
    // plan, and silent for four chapters (not counted: it is planned).
    const ForeshadowTrackerResult result = track_one(
        book({zh("黑玉。"), zh("無。"), zh("無。"), zh("無。"), zh("無。")}),
        foreshadow({.title = zh("黑玉"), .planted_chapter = zh("第3回"), .status = zh("planned"), .importance = 4}));
    const ForeshadowTrack& track = result.tracks[0];
    // The health names the first problem in review order, while next_action joins every problem's
    // action with "；" in that same order.
    EXPECT_EQ(track.health, zh("提早出現"));
    EXPECT_EQ(track.next_action, zh("確認較早章節是否就是正式埋設點；確認正文證據後改為「已埋下」；補上回收方式與預定章節"));
    QStringList categories;
    for (const NovelIssue& issue : result.issues) categories << issue.category() + u'@' + issue.chapter_id();
    // The planning issue carries no chapter id, so its line ends with a bare "@".
    EXPECT_EQ(categories, QStringList({zh("一致性：伏筆提早出現@c1"), zh("一致性：伏筆狀態@c1"), zh("一致性：伏筆規劃@")}));
    EXPECT_EQ(result.issues[1].message(), zh("伏筆「黑玉」已在正文找到證據，但狀態仍是預計埋設。"));
    EXPECT_EQ(result.issues[1].suggestion(), zh("人工確認後，把狀態更新為「已埋下」或調整關鍵字。"));
    EXPECT_EQ(result.issues[0].message(), zh("伏筆「黑玉」在預定埋設章節之前已找到正文證據。"));
    EXPECT_EQ(result.issues[0].location(), zh("第1回"));
}

// All ten chapters mention the item, but the evidence line lists only chapters 3 to 10, the last
// eight. The status developing is shown as 持續发展, importance defaults to 3/5, and an empty payoff
// chapter is shown as 未指定.
TEST(ForeshadowTrackerTest, ContextBlockListsTheLastEightMentions) {
    QStringList contents;
    for (int i = 1; i <= 10; ++i) contents << zh("黑玉。");
    ForeshadowItem item = foreshadow({.title = zh("黑玉"), .planted_chapter = zh("第1回"), .status = zh("developing")});
    const ForeshadowTrack track = track_one(book(contents), item).tracks[0];
    EXPECT_EQ(track.to_context(), zh("伏筆：黑玉\n狀態：持續發展｜重要度：3/5\n追蹤判定：追蹤正常\n計畫埋設：第1回\n"
                                     "計畫回收：未指定\n下一步：依計畫持續追蹤\n正文證據：第 3 章（遞進）、第 4 章（遞進）、"
                                     "第 5 章（遞進）、第 6 章（遞進）、第 7 章（遞進）、第 8 章（遞進）、第 9 章（遞進）、第 10 章（遞進）"));
    // A copy with no mentions ends its block with 尚未找到, and a status label holding %2 comes
    // through as written.
    ForeshadowTrack unmentioned = track;
    unmentioned.mentions.clear();
    unmentioned.status_label = zh("odd%2");
    EXPECT_TRUE(unmentioned.to_context().endsWith(zh("正文證據：尚未找到")));
    EXPECT_TRUE(unmentioned.to_context().contains(zh("狀態：odd%2｜重要度：3/5")));
}

}  // namespace

}  // namespace foreshadow_tracker_engine_test
