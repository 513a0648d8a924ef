/*
 * Tests OutlineTrackerEngine, which maps each plot beat of a story design to a chapter, scores how
 * much of the beat's plan shows up in that chapter's text, and raises issues about the mapping.
 * The helpers below build beats, wrap them in a StoryDesignDocument and analyse them with a new
 * engine on every call, so nothing carries over between calls of track. The tests cover the health
 * word and next step of each beat, the landing score and its rounding, issue texts and their
 * order, beat sorting and backward-chapter warnings, unmapped chapters, evidence snippets and the
 * plain-text context block of a track.
 */
#include "app/novel_debug/outline_tracker_engine.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_debug/tracker_fixtures.h"

#include <gtest/gtest.h>

// Each test file keeps its helpers in a namespace of its own: the area is also built as one unit.
namespace outline_tracker_engine_test {

namespace {

// A beat without an id gets one made from its order, so tests can check issues by target id. For
// example, order 2 gives b2. Two id-less beats that share an order would therefore share an id.
PlotBeat beat(PlotBeat::Init init) {
    if (init.beat_id.isEmpty()) init.beat_id = QStringLiteral("b%1").arg(init.order);
    return PlotBeat(std::move(init));
}

// The beats go in exactly as listed. The engine sorts them itself (see
// SortsByOrderThenTitleAndWarnsOnBackwardChapters), so a test can pass them in any order.
OutlineTrackerResult track(const NovelDocument& document, const QList<PlotBeat>& beats) {
    StoryDesignDocument design;
    design.beats = beats;
    return OutlineTrackerEngine().analyze(document, design);
}

// Keeps the issues' order, so one comparison checks both which issues arose and their sequence.
QStringList categories(const OutlineTrackerResult& result) {
    QStringList out;
    for (const NovelIssue& issue : result.issues) out << issue.category();
    return out;
}

// One chapter with a summary, holding the words 誓言, 背叛, 決裂, 重逢 and 長劍 in its content.
NovelDocument story_chapter() {
    // The summary is filled in, so a beat mapped here never raises the missing-summary issue. The
    // only issue left to appear is the thin-evidence one checked at the end of
    // ScoresAndHealthWords.
    NovelDocument document;
    document.chapters.append(tracker_chapter(1, zh("兩人立下誓言。夜裡他發現背叛。天明時決裂。多年後重逢，手握長劍。"), zh("摘要。")));
    return document;
}

// A chapter of 400 characters and no beats gives no unmapped chapters and no issue. When beats
// exist, a chapter of that length with no beat is listed and named (see
// UnmappedChaptersWithTextAreNamed).
TEST(OutlineTrackerTest, NoBeatsGiveOnlyTheCheck) {
    NovelDocument document;
    document.chapters.append(tracker_chapter(1, QString(400, u'字')));
    const OutlineTrackerResult result = track(document, {});
    EXPECT_TRUE(result.tracks.isEmpty());
    EXPECT_TRUE(result.unmapped_chapters.isEmpty());
    EXPECT_TRUE(result.issues.isEmpty());
    EXPECT_EQ(result.checks, QStringList{zh("一致性：大綱落地、章節目標與節點順序")});
}

// With no chapters at all, a beat without a reference and a beat whose reference names no chapter
// each get their own health word and next step. Neither raises an issue, unlike the unassigned
// beat in ReviewIssuesWithTheirTexts, whose document has chapters.
TEST(OutlineTrackerTest, BeatsWithoutChapters) {
    const OutlineTrackerResult result =
        track(NovelDocument(), {beat({.title = zh("開端"), .order = 1}), beat({.title = zh("轉折"), .chapter_ref = zh("第1回"), .order = 2})});
    ASSERT_EQ(result.tracks.size(), 2);
    EXPECT_EQ(result.tracks[0].health, zh("未指定章節"));
    EXPECT_EQ(result.tracks[0].next_action, zh("指定要落實此節點的目標章節"));
    EXPECT_EQ(result.tracks[1].health, zh("章節不存在"));
    EXPECT_EQ(result.tracks[1].next_action, zh("修正目標章節名稱或編號"));
    EXPECT_TRUE(result.issues.isEmpty());
    EXPECT_TRUE(result.unmapped_chapters.isEmpty());
}

// In the score comments, 20 + 10 is the base every mapped beat gets. It is followed by the share
// for the planned fields and the share for the matched ones. The title is never counted as
// planned: the title-only case has two planned fields, giving 15.
TEST(OutlineTrackerTest, ScoresAndHealthWords) {
    const struct {
        PlotBeat::Init init;
        int score;
        const char* health;
        QStringList matched;
    } cases[] = {
        // All five planned and matched.
        {{.title = zh("誓言"), .purpose = zh("誓言"), .conflict = zh("背叛"), .turning_point = zh("決裂"),
          .outcome = zh("重逢"), .related_entities = zh("長劍")},
         100, "落實良好", {zh("節點名稱"), zh("節點目的"), zh("核心衝突"), zh("關鍵轉折"), zh("預計結果"), zh("關聯資料")}},
        // Purpose, conflict and outcome planned, the purpose matched: 20 + 10 + 22 + 13.
        {{.title = zh("無關"), .purpose = zh("誓言"), .conflict = zh("和解"), .outcome = zh("離別")}, 65, "部分落實", {zh("節點目的")}},
        // Four planned, two matched with a core field: 20 + 10 + 30 + 20.
        {{.title = zh("無關"), .purpose = zh("誓言"), .conflict = zh("和解"), .outcome = zh("離別"), .related_entities = zh("長劍")},
         80, "落實良好", {zh("節點目的"), zh("關聯資料")}},
        // Four planned, one core field matched: 20 + 10 + 30 + 10.
        {{.title = zh("無關"), .purpose = zh("和解"), .conflict = zh("背叛"), .turning_point = zh("和好"), .outcome = zh("離別")},
         70, "部分落實", {zh("核心衝突")}},
        // Only the related data matched: it adds to the score but is no core evidence.
        {{.title = zh("無關"), .purpose = zh("和解"), .outcome = zh("離別"), .related_entities = zh("長劍")},
         20 + 10 + 22 + 13, "正文佐證不足", {zh("關聯資料")}},
        // A title match alone adds nothing.
        {{.title = zh("誓言"), .purpose = zh("和解"), .outcome = zh("離別")}, 20 + 10 + 15, "正文佐證不足", {zh("節點名稱")}},
        // Without purpose and outcome the plan is incomplete, whatever matched.
        {{.title = zh("誓言"), .purpose = zh("誓言"), .conflict = zh("背叛")}, 20 + 10 + 15 + 40, "規劃不完整",
         {zh("節點名稱"), zh("節點目的"), zh("核心衝突")}},
        // Tokens are split and filtered: 衝突 is generic, 背叛 matches.
        {{.title = zh("無關"), .purpose = zh("衝突，背叛"), .outcome = zh("離別")}, 20 + 10 + 15 + 20, "部分落實", {zh("節點目的")}},
    };
    for (const auto& c : cases) {
        PlotBeat::Init init = c.init;
        // A bare number is enough to reach the chapter. The track then reports that chapter's id
        // c1.
        init.chapter_ref = zh("1");
        const OutlineTrackerResult result = track(story_chapter(), {beat(init)});
        const OutlineBeatTrack& t = result.tracks[0];
        EXPECT_EQ(t.score, c.score) << c.health << " " << c.score;
        EXPECT_EQ(t.health, zh(c.health)) << c.score;
        EXPECT_EQ(t.matched_fields, c.matched) << c.score;
        EXPECT_EQ(t.chapter_id, zh("c1"));
        // Only 正文佐證不足 raises an issue here, in 一致性：大綱落地. 部分落實, 落實良好 and 規劃不完整 raise none, and the
        // chapter's summary keeps the summary issue away.
        const bool thin = t.health == zh("正文佐證不足");
        EXPECT_EQ(categories(result), thin ? QStringList{zh("一致性：大綱落地")} : QStringList()) << c.score;
    }
}

// Each case is (planned fields, matched fields, expected score). The cases fit a base of 30 plus
// two shares, each rounded half to even before they are added. Three planned fields give 22.5,
// kept as 22, so (3,3) is 30 + 22 + 40 = 92 and (3,1) is 30 + 22 + 13 = 65. One planned field
// gives 7.5, raised to 8, so (1,1) is 78. Five planned fields score as four: (5,2) is 30 + 30 + 20
// = 80, and (5,5) stops at 100.
TEST(OutlineTrackerTest, LandingScoreRoundsHalvesToEven) {
    const struct {
        int planned, matched, score;
    } cases[] = {{0, 0, 30}, {1, 0, 38}, {1, 1, 78}, {2, 1, 65}, {3, 0, 52}, {3, 1, 65}, {3, 2, 79},
                 {3, 3, 92}, {4, 3, 90}, {5, 5, 100}, {5, 4, 100}, {5, 2, 80}};
    for (const auto& c : cases)
        EXPECT_EQ(OutlineTrackerEngine::landing_score(c.planned, c.matched, true), c.score) << c.planned << "/" << c.matched;
    // With false as the last argument, the same 3/2 split scores 10 less than the 79 above.
    EXPECT_EQ(OutlineTrackerEngine::landing_score(3, 2, false), 69);
}

TEST(OutlineTrackerTest, ReviewIssuesWithTheirTexts) {
    NovelDocument document;
    // A full-width blank and a newline count as empty text, so the beat on this chapter waits for
    // text.
    document.chapters.append(tracker_chapter(1, zh("　\n")));
    document.chapters.append(tracker_chapter(2, zh("兩人立下誓言。")));
    const OutlineTrackerResult result =
        track(document, {beat({.title = zh("甲"), .order = 1}), beat({.title = zh("乙"), .chapter_ref = zh("第1回"), .order = 2}),
                         beat({.title = zh("丙"), .chapter_ref = zh("2"), .purpose = zh("誓言"), .outcome = zh("離別"), .order = 3})});
    // The issues follow the sorted beats. The unassigned beat's issue uses the beat title as its
    // location and carries no chapter; the other two carry the chapter title and id.
    ASSERT_EQ(result.issues.size(), 3);
    EXPECT_EQ(result.issues[0], NovelIssue({.severity = zh("info"),
                                            .category = zh("一致性：大綱對應"),
                                            .location = zh("甲"),
                                            .message = zh("大綱節點「甲」尚未指定目標章節。"),
                                            .suggestion = zh("指定現有章節，才能追蹤目的、衝突、轉折與結果是否落實。"),
                                            .target_type = zh("plot_beat"),
                                            .target_id = zh("b1")}));
    EXPECT_EQ(result.issues[1], NovelIssue({.severity = zh("info"),
                                            .category = zh("一致性：大綱落地"),
                                            .location = zh("第1回"),
                                            .message = zh("大綱節點「乙」已對應本章，但正文仍是空白。"),
                                            .suggestion = zh("依目的、衝突與預計結果完成正文後重新分析。"),
                                            .chapter_id = zh("c1"),
                                            .target_type = zh("plot_beat"),
                                            .target_id = zh("b2")}));
    EXPECT_EQ(result.tracks[1].health, zh("等待正文"));
    // The summary issue concerns the chapter, so it has no target type or id. The blank chapter 1
    // got the waiting issue instead, even though it has no summary either.
    EXPECT_EQ(result.issues[2], NovelIssue({.severity = zh("info"),
                                            .category = zh("一致性：章節摘要"),
                                            .location = zh("第2回"),
                                            .message = zh("本章已對應大綱節點「丙」，但尚未填寫章節摘要。"),
                                            .suggestion = zh("補上事件、角色變化與結果，方便大綱和 AI 理解後續銜接。"),
                                            .chapter_id = zh("c2")}));
    // 丙 plans purpose and outcome and finds 誓言, scoring 30 + 15 + 20 = 65. The missing summary
    // raises an issue but does not change its health.
    EXPECT_EQ(result.tracks[2].health, zh("部分落實"));
    EXPECT_TRUE(result.unmapped_chapters.isEmpty());
}

// Two beats on one chapter without a summary each get their own landing issue followed by their
// own summary issue, so the summary issue repeats per beat rather than once per chapter.
TEST(OutlineTrackerTest, ThinEvidenceIssueAndOneSummaryIssuePerBeat) {
    NovelDocument document;
    document.chapters.append(tracker_chapter(1, zh("平靜的一天。")));
    const PlotBeat::Init plan{.chapter_ref = zh("c1"), .purpose = zh("誓言"), .outcome = zh("離別")};
    PlotBeat::Init first = plan, second = plan;
    first.title = zh("甲");
    second.title = zh("乙");
    second.order = 2;
    // second is passed first, yet 甲 keeps the default order, which sorts before 2, so 甲's two
    // issues lead.
    const OutlineTrackerResult result = track(document, {beat(second), beat(first)});
    EXPECT_EQ(categories(result), QStringList({zh("一致性：大綱落地"), zh("一致性：章節摘要"), zh("一致性：大綱落地"),
                                               zh("一致性：章節摘要")}));
    EXPECT_EQ(result.issues[0].message(), zh("大綱節點「甲」已對應本章，但未找到目的、衝突、轉折或結果的直接文字佐證。"));
    EXPECT_EQ(result.issues[0].suggestion(), zh("先人工確認是否為同義改寫；若確實偏離，調整正文或更新大綱。"));
    EXPECT_EQ(result.issues[2].target_id(), zh("b2"));
    EXPECT_EQ(result.issues[3].target_type(), QString());
}

TEST(OutlineTrackerTest, SortsByOrderThenTitleAndWarnsOnBackwardChapters) {
    NovelDocument document = empty_chapters(5);
    for (Chapter& c : document.chapters) c.content = zh("正文。");
    // Stored out of order; two beats share order 2 and are taken by title (code point order).
    const QList<PlotBeat> beats = {
        beat({.title = zh("丁"), .chapter_ref = zh("4"), .order = 9, .beat_id = zh("d")}),
        beat({.title = zh("乙"), .chapter_ref = zh("5"), .order = 2, .beat_id = zh("b")}),
        beat({.title = zh("甲"), .chapter_ref = zh("1"), .order = 1, .beat_id = zh("a")}),
        beat({.title = zh("丙"), .chapter_ref = zh("3"), .order = 2, .beat_id = zh("c")}),
    };
    const OutlineTrackerResult result = track(document, beats);
    QStringList order;
    for (const OutlineBeatTrack& t : result.tracks) order << t.title;
    EXPECT_EQ(order, QStringList({zh("甲"), zh("丙"), zh("乙"), zh("丁")}));
    // Chapters 1, 3, 5, 4: one warning, for the beat on chapter 4 after the one on chapter 5.
    QList<NovelIssue> warnings;
    for (const NovelIssue& issue : result.issues)
        if (issue.category() == zh("一致性：大綱順序")) warnings << issue;
    ASSERT_EQ(warnings.size(), 1);
    // The warning sits on the later beat in sort order. Its location is that beat's chapter title,
    // its target is that beat's id, and the message names both orders and both titles.
    EXPECT_EQ(warnings[0], NovelIssue({.severity = zh("warning"),
                                       .category = zh("一致性：大綱順序"),
                                       .location = zh("第4回"),
                                       .message = zh("節點順序 9「丁」對應的章節，早於順序 2「乙」的目標章節。"),
                                       .suggestion = zh("確認是倒敘安排，或修正節點順序與目標章節。"),
                                       .chapter_id = zh("c4"),
                                       .target_type = zh("plot_beat"),
                                       .target_id = zh("d")}));
    // The order warnings follow every beat's own issues, and chapter 2 is unmapped.
    EXPECT_EQ(result.issues.last(), warnings[0]);
    EXPECT_EQ(result.unmapped_chapters, QList<UnmappedChapter>{(UnmappedChapter{2, zh("c2"), zh("第2回")})});
}

// Beat 3 has no chapter and is left out of the comparison. So beat 4 (chapter 3) is compared with
// beat 2 (chapter 5) and warns. Beat 5 on chapter 4 follows chapter 3, and beat 6 shares chapter 4
// with beat 5, so an equal chapter raises nothing.
TEST(OutlineTrackerTest, SequenceComparesOnlyWithThePreviousMappedBeat) {
    NovelDocument document = empty_chapters(5);
    for (Chapter& c : document.chapters) c.content = zh("正文。");
    QList<PlotBeat> beats;
    const char* refs[] = {"1", "5", "", "3", "4", "4"};
    for (int i = 0; i < 6; ++i)
        beats << beat({.title = QStringLiteral("節點%1").arg(i + 1), .chapter_ref = zh(refs[i]), .order = i + 1});
    int warnings = 0;
    for (const NovelIssue& issue : track(document, beats).issues)
        if (issue.category() == zh("一致性：大綱順序")) {
            ++warnings;
            EXPECT_EQ(issue.target_id(), zh("b4"));
        }
    EXPECT_EQ(warnings, 1);
}

TEST(OutlineTrackerTest, UnmappedChaptersWithTextAreNamed) {
    const struct {
        int chapters;
        int content_length;
        const char* message;  // nullptr: no issue
    } cases[] = {
        {3, 299, nullptr},
        {3, 300, "已有正文但尚未對應大綱節點：第 2 章《第2回》、第 3 章《第3回》。"},
        {10, 300, "已有正文但尚未對應大綱節點：第 2 章《第2回》、第 3 章《第3回》、第 4 章《第4回》、第 5 章《第5回》、"
                  "第 6 章《第6回》、第 7 章《第7回》、第 8 章《第8回》、第 9 章《第9回》等 9 章。"},
    };
    // Every chapter but the mapped chapter 1 is listed whatever its length; only the named issue
    // depends on the amount of text. With nine unmapped chapters the message names the first eight
    // and closes with the total count.
    for (const auto& c : cases) {
        NovelDocument document = empty_chapters(c.chapters);
        // The full-width blank, space and newline around the text are not counted: 299 characters
        // stay under the limit, and 300 reach it.
        for (Chapter& chapter : document.chapters) chapter.content = zh("\u3000 ") + QString(c.content_length, u'字') + zh("\n");
        const OutlineTrackerResult result =
            track(document, {beat({.title = zh("甲"), .chapter_ref = zh("1"), .purpose = zh("字字"), .outcome = zh("字字")})});
        EXPECT_EQ(result.unmapped_chapters.size(), c.chapters - 1);
        EXPECT_EQ(result.unmapped_chapters.first(), (UnmappedChapter{2, zh("c2"), zh("第2回")}));
        // When present, the named issue comes last, after the issues of the single beat.
        const bool named = !result.issues.isEmpty() && result.issues.last().category() == zh("一致性：章節目標");
        ASSERT_EQ(named, c.message != nullptr) << c.chapters << "/" << c.content_length;
        if (!named) continue;
        EXPECT_EQ(result.issues.last(), NovelIssue({.severity = zh("info"),
                                                    .category = zh("一致性：章節目標"),
                                                    .location = zh("未對應大綱的章節"),
                                                    .message = zh(c.message),
                                                    .suggestion = zh("確認這些章節是否屬於支線；若需要追蹤，請新增或指定大綱節點。")}));
    }
}

// snippet keeps up to 35 characters before the first occurrence of the token and 55 after it, and
// marks each cut side with …. A token that is not found gives an empty string.
TEST(OutlineTrackerTest, SnippetsCutAroundTheFirstOccurrence) {
    const QString before(40, u'前');
    const QString after(60, u'後');
    const struct {
        QString source;
        const char* token;
        QString snippet;
    } cases[] = {
        {zh("誓言") + after, "誓言", zh("誓言") + after.left(55) + zh("…")},
        {before + zh("誓言") + zh("後後"), "誓言", zh("…") + before.right(35) + zh("誓言後後")},
        {before + zh("誓言") + after + zh("誓言"), "誓言", zh("…") + before.right(35) + zh("誓言") + after.left(55) + zh("…")},
        {zh("無"), "誓言", QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(OutlineTrackerEngine::snippet(c.source, zh(c.token)), c.snippet) << c.token;
    // A character outside the basic plane counts as one.
    const QString wide = QString(36, u'前').replace(0, 1, zh("𠀋")) + zh("誓言");  // 36 characters before the token
    // The text before the token is 36 code points but 37 UTF-16 units. The cut counts code points,
    // so exactly one leading character goes and the surrogate pair is never split.
    EXPECT_EQ(OutlineTrackerEngine::snippet(wide, zh("誓言")), zh("…") + QString(35, u'前') + zh("誓言"));
    const QString wide2 = zh("𠀋") + QString(34, u'前') + zh("誓言");  // exactly 35 characters before
    // Exactly 35 code points before the token, so nothing is cut and no … is added.
    EXPECT_EQ(OutlineTrackerEngine::snippet(wide2, zh("誓言")), wide2);
}

TEST(OutlineTrackerTest, EvidenceSnippetsComeFromTheCollapsedText) {
    NovelDocument document;
    // The evidence text is the chapter title, summary, notes and content joined. Each run of
    // newlines, blanks and full-width spaces collapses into one space, as the expected snippet
    // shows.
    document.chapters.append(Chapter(zh("第1回"), zh("他們\n\n  立下\u3000誓言。\n之後離別。"), zh("摘要"), zh("筆記"), zh("c1")));
    const OutlineTrackerResult result = track(
        document, {beat({.title = zh("甲"), .chapter_ref = zh("1"), .purpose = zh("誓言"), .conflict = zh("誓言"), .outcome = zh("離別")})});
    const OutlineBeatTrack& t = result.tracks[0];
    const QString snippet = zh("第1回 摘要 筆記 他們 立下 誓言。 之後離別。");
    EXPECT_EQ(t.evidence, QStringList{snippet});  // the three fields' snippets are one text
    EXPECT_EQ(t.matched_fields, QStringList({zh("節點目的"), zh("核心衝突"), zh("預計結果")}));
    // Score 92 is 30 + 22 + 40: three planned fields, all matched. A well-landed beat's next step
    // points to the link with the following beat.
    EXPECT_EQ(t.to_context(), zh("1. 甲\n幕／篇章：未設定\n目標章節：第1回\n落地指標：92%｜判定：落實良好\n"
                                 "已規劃欄位：節點目的、核心衝突、預計結果\n找到正文佐證：節點目的、核心衝突、預計結果\n"
                                 "下一步：確認章末狀態能銜接下一個大綱節點\n佐證節錄：") + snippet);
}

TEST(OutlineTrackerTest, ContextBlockWithoutChapterOrEvidence) {
    // A default track shows score 0. It prints 尚未填寫 when nothing is planned and 尚未找到 when there is
    // no evidence.
    OutlineBeatTrack t;
    t.order = 3;
    t.title = zh("乙");
    t.act = zh("第一幕");
    t.chapter_ref = zh("第九章");
    t.health = zh("章節不存在");
    t.next_action = zh("修正目標章節名稱或編號");
    EXPECT_EQ(t.to_context(), zh("3. 乙\n幕／篇章：第一幕\n目標章節：第九章\n落地指標：0%｜判定：章節不存在\n"
                                 "已規劃欄位：尚未填寫\n找到正文佐證：尚未找到\n下一步：修正目標章節名稱或編號"));
    t.chapter_ref.clear();
    t.evidence = QStringList{zh("一"), zh("二"), zh("三"), zh("四"), zh("五")};
    // An empty chapter reference prints 未指定. Evidence is joined with ｜, and only the first four
    // snippets are kept.
    EXPECT_TRUE(t.to_context().contains(zh("目標章節：未指定\n")));
    EXPECT_TRUE(t.to_context().endsWith(zh("\n佐證節錄：一｜二｜三｜四")));
}

}  // namespace

}  // namespace outline_tracker_engine_test
