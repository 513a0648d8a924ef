/*
 * Tests the chapter completion engine by feeding it books and tracker results built in memory.
 * Each test then checks the checks the engine produces, its summary and report text, and the
 * handoff text for the next chapter. The helpers give chapters the ids c1, c2, … and derive each
 * tracker entry's next action from its title, so expected actions read as title plus a suffix.
 * check runs analyze with an Inputs bundle that defaults to empty, and check_of picks one check by
 * category. The last test reads a book stored on disk instead and confirms that its files stay
 * byte for byte the same.
 */
#include "app/chapters/desk/chapter_completion_engine.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/novel_debug/foreshadow_tracker_engine.h"
#include "app/novel_debug/outline_tracker_engine.h"
#include "app/novel_debug/state_event.h"
#include "app/story_design/story_design_document.h"
#include "app/story_design/story_design_repository.h"
#include "tests/chapter_desk/desk_store_messages.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"
#include "tests/support/utf8.h"


#include <gtest/gtest.h>

// Each test file keeps its helpers in a namespace of its own: the area is also built as one unit.
namespace chapter_completion_engine_test {

namespace {

// Chapters with the ids c1, c2, ... and the given titles and contents.
NovelDocument book_of(const QList<QPair<QString, QString>>& chapters) {
    NovelDocument document(utf8("霧港紀事"));
    for (const auto& [title, content] : chapters)
        document.chapters.append(Chapter(title, content, {}, {}, QStringLiteral("c%1").arg(document.chapters.size() + 1)));
    return document;
}

// The default of 301 characters keeps the length check passing, since 300 or more passes in the
// content cases. This lets the other checks be tested alone.
NovelDocument numbered_book(int count, const QString& content = QString(301, u'字')) {
    QList<QPair<QString, QString>> chapters;
    for (int i = 1; i <= count; ++i) chapters.append({QStringLiteral("第%1回").arg(i), content});
    return book_of(chapters);
}

// Everything analyze takes besides the book and chapter id; a default Inputs means no tracker
// results, no issues and no design.
struct Inputs {
    OutlineTrackerResult outline;
    ForeshadowTrackerResult foreshadows;
    StateLedgerResult ledger;
    QList<NovelIssue> issues;
    StoryDesignDocument design;
};

ChapterCompletionResult check(const NovelDocument& document, const QString& chapter_id, const Inputs& in = {}) {
    return ChapterCompletionEngine().analyze(document, chapter_id, in.outline, in.foreshadows, in.ledger, in.issues,
                                             in.design);
}

// The check of one category (the first of it); fails the test when there is none.
ChapterCompletionCheck check_of(const ChapterCompletionResult& result, const QString& category) {
    for (const ChapterCompletionCheck& c : result.checks)
        if (c.category() == category) return c;
    // Records a failure but returns an empty check, so the test goes on and reports its other
    // mismatches too.
    ADD_FAILURE() << "no check " << category.toStdString();
    return ChapterCompletionCheck(QString(), QString(), QString());
}

ForeshadowTrack foreshadow_track(const QString& id, const QString& title, const QString& health,
                                 const QList<QPair<QString, QString>>& mentions = {}) {
    ForeshadowTrack track;
    track.item_id = id;
    track.title = title;
    track.health = health;
    // The next action is the title plus 下一步, which the expected actions below repeat.
    track.next_action = title + utf8("下一步");
    for (const auto& [chapter_id, role] : mentions) {
        ForeshadowMention mention;
        mention.chapter_id = chapter_id;
        mention.role = role;
        track.mentions.append(mention);
    }
    return track;
}

ForeshadowItem foreshadow_item(const QString& id, const QString& title, const QString& planted,
                               const QString& payoff = QString()) {
    return ForeshadowItem({.title = title, .planted_chapter = planted, .payoff_chapter = payoff, .item_id = id});
}

OutlineBeatTrack beat_track(const QString& title, const QString& chapter_id, int score, const QString& health) {
    OutlineBeatTrack track;
    track.title = title;
    track.chapter_id = chapter_id;
    track.score = score;
    track.health = health;
    // The next action is the title plus 行動, as the expected outline actions below assume.
    track.next_action = title + utf8("行動");
    return track;
}

StateEvent state_event(const QString& chapter_id, const QString& name, const QString& type, const QString& before,
                       const QString& after) {
    return StateEvent({.chapter_id = chapter_id, .character_name = name, .event_type = type, .before = before, .after = after});
}

// Every issue has the category 一致性：測試, which the engine keeps as its check's category, and a
// suggestion made of the message plus 建議.
NovelIssue issue(const QString& severity, const QString& message, const QString& chapter_id = QStringLiteral("c1")) {
    return NovelIssue({.severity = severity, .category = utf8("一致性：測試"), .message = message,
                       .suggestion = message + utf8("建議"), .chapter_id = chapter_id});
}

}  // namespace

TEST(ChapterCompletionEngine, ContentSummaryMarkersAndPairs) {
    struct Case {
        const char* name;
        QString content;
        QString summary;
        QString category;
        QString level;
        QString result;
    };
    // A space, an ideographic space, a newline and a tab; none of them counts as content or
    // summary.
    const QString blanks = utf8(" \u3000\n\t");
    // 299 characters plus blanks still warn and 300 pass, while 1234 is written 1,234. The long
    // summary is trimmed, then cut to 180 characters so that U+20000 stays whole. Markers are
    // matched case by case and listed once each, not in written order. Brackets are compared by
    // count, so 」 before 「 still matches.
    const std::vector<Case> cases = {
        {"blank content", blanks, {}, utf8("正文"), ChapterCompletionCheck::ERROR, utf8("本章正文仍是空白")},
        {"299 characters", QString(299, u'字') + blanks, {}, utf8("正文長度"), ChapterCompletionCheck::WARNING,
         utf8("目前約 299 字，內容可能仍是草稿或短場景")},
        {"300 characters", QString(300, u'字') + blanks, {}, utf8("正文"), ChapterCompletionCheck::PASSED,
         utf8("已有 300 字正文")},
        {"thousands", QString(1234, u'字'), {}, utf8("正文"), ChapterCompletionCheck::PASSED, utf8("已有 1,234 字正文")},
        {"blank summary", QString(300, u'字'), blanks, utf8("章節摘要"), ChapterCompletionCheck::WARNING,
         utf8("尚未填寫本章摘要")},
        {"long summary cut", QString(300, u'字'), utf8("  ") + QString(179, u'摘') + QString::fromUcs4(U"\U00020000𠀁"),
         utf8("章節摘要"), ChapterCompletionCheck::PASSED, QString(179, u'摘') + QString::fromUcs4(U"\U00020000")},
        {"no markers", utf8("TOD O？？？"), {}, utf8("未完成標記"), ChapterCompletionCheck::PASSED,
         utf8("沒有找到待補或 TODO 標記")},
        {"markers as written", utf8("todo 先寫 TODO，再 ??? 待補 xXx 待補"), {}, utf8("未完成標記"),
         ChapterCompletionCheck::WARNING, utf8("正文仍包含：???、TODO、todo、xXx、待補")},
        {"pairs counted", utf8("」「『』（）【】"), {}, utf8("標點成對"), ChapterCompletionCheck::PASSED,
         utf8("主要引號與括號數量一致")},
        {"pairs unequal", utf8("「「」【（"), {}, utf8("標點成對"), ChapterCompletionCheck::ERROR,
         utf8("以下符號數量不一致：「」、（）、【】")},
    };
    // In the unequal case 「 appears twice against one 」, and （ and 【 have no closing partner,
    // which gives three mismatched pairs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NovelDocument document = book_of({{utf8("第一回"), c.content}});
        document.chapters[0].summary = c.summary;
        const ChapterCompletionResult result = check(document, QStringLiteral("c1"));
        const ChapterCompletionCheck found = check_of(result, c.category);
        EXPECT_EQ(found.level(), c.level);
        EXPECT_EQ(found.result(), c.result);
        // ready holds exactly when no check is an error, whichever case ran.
        EXPECT_EQ(result.ready(), result.count(ChapterCompletionCheck::ERROR) == 0);
    }
}

TEST(ChapterCompletionEngine, UnknownChapterIsRefused) {
    // An id that no chapter has throws a ValueError instead of giving an empty result.
    EXPECT_EQ(message_of<ValueError>([] { check(numbered_book(2), QStringLiteral("gone")); }),
              utf8("找不到要檢查的章節"));
}

TEST(ChapterCompletionEngine, ChapterReferenceRule) {
    // Five chapters 第1回 to 第5回 with ids c1 to c5; two titles are changed so that titles and
    // numbers can be told apart.
    NovelDocument document = numbered_book(5);
    document.chapters[4].title = utf8("第2章");  // an exact title holding another chapter's number
    document.chapters[3].title = utf8("第三章");
    // The positions, counting from 1, of the chapters that the reference names.
    const auto names = [&](const QString& reference) {
        QList<int> positions;
        for (int i = 0; i < document.chapters.size(); ++i)
            if (ChapterCompletionEngine::reference_names_chapter(reference, document.chapters[i], i + 1)) positions << i + 1;
        return positions;
    };
    // Surrounding spaces are ignored.
    EXPECT_EQ(names(utf8(" 第3章 ")), QList<int>{3});
    EXPECT_EQ(names(utf8("第３章")), QList<int>{3});       // full-width digits
    EXPECT_EQ(names(utf8("第三章")), QList<int>{4});       // Chinese numerals only as an exact title
    EXPECT_EQ(names(utf8("第2章")), (QList<int>{2, 5}));   // the number and the exact title
    EXPECT_EQ(names(QStringLiteral("c1")), QList<int>{1});  // the id
    // Leading zeros are dropped, so 第0002回 names chapter 2.
    EXPECT_EQ(names(utf8("第0002回")), QList<int>{2});
    EXPECT_EQ(names(QString(40, u'9')), QList<int>{});       // forty digits read without overflow
    // Leading zeros are skipped however many there are.
    EXPECT_EQ(names(QStringLiteral("0000000000000000000000000000000000000001")), QList<int>{1});
    EXPECT_EQ(names(utf8("   ")), QList<int>{});
    // 序章 holds no digit and is neither an id nor a chapter's exact title.
    EXPECT_EQ(names(utf8("序章")), QList<int>{});
}

TEST(ChapterCompletionEngine, OutlineChecks) {
    // With no design beats, the outline check is only info.
    const NovelDocument document = numbered_book(2);
    Inputs in;
    EXPECT_EQ(check_of(check(document, QStringLiteral("c1"), in), utf8("大綱目標")),
              ChapterCompletionCheck(ChapterCompletionCheck::INFO, utf8("大綱目標"), utf8("全書尚未建立大綱節點"),
                                     utf8("可在故事設計中建立本章目標")));
    // One design beat makes the book count as outlined. Its only track is on c2, so c1 gets a
    // warning.
    in.design.beats.append(PlotBeat({.title = utf8("入港")}));
    in.outline.tracks = {beat_track(utf8("入港"), QStringLiteral("c2"), 60, utf8("部分落實"))};
    EXPECT_EQ(check_of(check(document, QStringLiteral("c1"), in), utf8("大綱目標")),
              ChapterCompletionCheck(ChapterCompletionCheck::WARNING, utf8("大綱目標"), utf8("本章尚未對應任何大綱節點"),
                                     utf8("確認本章是支線，或在故事設計中指定目標章節")));
    // Tracks match by chapter id, not by design beat. Each c1 track gives its own check in track
    // order, with title, score and health joined. The track at 90 with 落實良好 passes and the one at
    // 45 with 部分落實 warns.
    in.outline.tracks.append(beat_track(utf8("夜市"), QStringLiteral("c1"), 90, utf8("落實良好")));
    in.outline.tracks.append(beat_track(utf8("追兵"), QStringLiteral("c1"), 45, utf8("部分落實")));
    const ChapterCompletionResult result = check(document, QStringLiteral("c1"), in);
    QList<ChapterCompletionCheck> outline;
    for (const ChapterCompletionCheck& c : result.checks)
        if (c.category() == utf8("大綱目標")) outline << c;
    EXPECT_EQ(outline, (QList<ChapterCompletionCheck>{
                           {ChapterCompletionCheck::PASSED, utf8("大綱目標"), utf8("夜市｜落地指標 90%｜落實良好"), utf8("夜市行動")},
                           {ChapterCompletionCheck::WARNING, utf8("大綱目標"), utf8("追兵｜落地指標 45%｜部分落實"), utf8("追兵行動")}}));
}

TEST(ChapterCompletionEngine, ForeshadowsOfTheChapterWithTheirRoles) {
    const NovelDocument document = numbered_book(4);
    Inputs in;
    EXPECT_EQ(check_of(check(document, QStringLiteral("c3"), in), utf8("伏筆安排")).result(), utf8("本章沒有指定或偵測到伏筆工作"));

    // f1 plants and pays off in 第3章, which names c3. f2's 第三章 does not, since c3 is titled 第3回 and
    // Chinese numerals count only as an exact title. f3's payoff 第４章 names c4 through its
    // full-width digit.
    in.design.foreshadows = {foreshadow_item(QStringLiteral("f1"), utf8("玉珮"), utf8("第3章"), utf8("第3章")),
                             foreshadow_item(QStringLiteral("f2"), utf8("舊信"), utf8("第三章")),
                             foreshadow_item(QStringLiteral("f3"), utf8("黑船"), utf8("第1章"), utf8("第４章"))};
    // Only f1 and f3 are mentioned in c3. f2 has neither a mention nor a plan there, so it gives
    // no check.
    in.foreshadows.tracks = {
        foreshadow_track(QStringLiteral("f1"), utf8("玉珮"), utf8("追蹤正常"), {{QStringLiteral("c3"), utf8("遞進")}}),
        foreshadow_track(QStringLiteral("f2"), utf8("舊信"), utf8("等待埋設")),
        foreshadow_track(QStringLiteral("f3"), utf8("黑船"), utf8("未找到正文證據"), {{QStringLiteral("c3"), utf8("回收候選")}}),
    };
    const ChapterCompletionResult third = check(document, QStringLiteral("c3"), in);
    QList<ChapterCompletionCheck> found;
    for (const ChapterCompletionCheck& c : third.checks)
        if (c.category() == utf8("伏筆安排")) found << c;
    // f1's roles join its mention role with its planned plant and payoff. f3, with health 未找到正文證據,
    // comes out as a warning.
    EXPECT_EQ(found, (QList<ChapterCompletionCheck>{
                         {ChapterCompletionCheck::INFO, utf8("伏筆安排"), utf8("玉珮｜遞進／計畫埋設／計畫回收｜追蹤正常"), utf8("玉珮下一步")},
                         {ChapterCompletionCheck::WARNING, utf8("伏筆安排"), utf8("黑船｜回收候選｜未找到正文證據"), utf8("黑船下一步")}}));
    // f3 pays off in c4, the chapter after c3, so the handoff names it under the next chapter.
    EXPECT_TRUE(third.handoff_text.contains(utf8("\n下一章伏筆：黑船（計畫回收）\n"))) << third.handoff_text.toStdString();
}

TEST(ChapterCompletionEngine, StatesAndConsistencyAreListedUpToTheirLimits) {
    const NovelDocument document = numbered_book(2);
    Inputs in;
    EXPECT_EQ(check_of(check(document, QStringLiteral("c1"), in), utf8("人物狀態")).result(), utf8("本章未偵測到明確狀態變化"));
    EXPECT_EQ(check_of(check(document, QStringLiteral("c1"), in), utf8("小說一致性")).result(), utf8("沒有本章專屬錯誤或警告"));

    // Eleven location changes in c1 and one life change in c2, which must not appear for c1.
    for (int i = 1; i <= 11; ++i)
        in.ledger.events.append(state_event(QStringLiteral("c1"), utf8("林%1").arg(i), StateEvent::LOCATION, utf8("港口"), utf8("夜市")));
    in.ledger.events.append(state_event(QStringLiteral("c2"), utf8("別章"), StateEvent::LIFE, utf8("存活"), utf8("死亡")));
    // Thirteen issues alternate between error (odd numbers) and warning (even numbers), and an
    // info issue is put first that is never listed.
    for (int i = 1; i <= 13; ++i) in.issues.append(issue(i % 2 ? NovelIssue::ERROR : NovelIssue::WARNING, utf8("問題%1").arg(i)));
    in.issues.insert(0, issue(NovelIssue::INFO, utf8("提示不列")));
    const ChapterCompletionResult result = check(document, QStringLiteral("c1"), in);

    const ChapterCompletionCheck states = check_of(result, utf8("人物狀態"));
    EXPECT_EQ(states.level(), ChapterCompletionCheck::PASSED);
    EXPECT_TRUE(states.result().startsWith(utf8("林1：位置（港口→夜市）、林2：位置（港口→夜市）")));
    // The check lists the first eight changes and then gives the total of 11.
    EXPECT_TRUE(states.result().endsWith(utf8("林8：位置（港口→夜市）等 11 項"))) << states.result().toStdString();
    EXPECT_EQ(states.action(), utf8("確認這些變化能銜接下一章"));

    QStringList serious;
    for (const ChapterCompletionCheck& c : result.checks)
        if (c.category() == utf8("一致性：測試")) serious << c.level() + u' ' + c.result() + u' ' + c.action();
    // Twelve of the thirteen serious issues are listed in the order given, so 問題13 is left out;
    // level() gives the lower-case word.
    ASSERT_EQ(serious.size(), 12);
    EXPECT_EQ(serious.first(), utf8("error 問題1 問題1建議"));
    EXPECT_EQ(serious.last(), utf8("warning 問題12 問題12建議"));
    // The odd-numbered issues are errors, so the chapter is not ready.
    EXPECT_FALSE(result.ready());
    // The handoff keeps ten changes, two more than the check does: 林10 ends the line and 林11 is
    // left out.
    EXPECT_TRUE(result.handoff_text.contains(utf8("狀態變化：林1位置：港口→夜市、")));
    EXPECT_TRUE(result.handoff_text.contains(utf8("、林10位置：港口→夜市\n")));
    EXPECT_FALSE(result.handoff_text.contains(utf8("林11")));
    EXPECT_FALSE(result.handoff_text.contains(utf8("別章")));
}

TEST(ChapterCompletionEngine, ReportAndHandoffText) {
    NovelDocument document = book_of({{utf8("第一回 入港"), utf8("雨夜。\n\n  「誰？」TODO\u3000他說。")},
                                      {utf8("第二回 夜市"), utf8("燈火")}});
    // A blank but non-empty summary, which the next-chapter section reports as 尚未填寫.
    document.chapters[1].summary = utf8("  ");
    document.chapters[1].notes = utf8("帶上玉珮");
    Inputs in;
    in.design.beats.append(PlotBeat({.title = utf8("入港")}));
    in.outline.tracks = {beat_track(utf8("入港"), QStringLiteral("c1"), 80, utf8("落實良好")),
                         beat_track(utf8("夜市"), QStringLiteral("c2"), 20, utf8("等待正文"))};
    in.ledger.events = {state_event(QStringLiteral("c1"), utf8("林風"), StateEvent::HEALTH, utf8("健康"), utf8("受傷"))};
    const ChapterCompletionResult result = check(document, QStringLiteral("c1"), in);

    EXPECT_EQ(result.summary(), utf8("字數 14｜未完成 0｜需確認 3｜提示 0"));
    // The checks are numbered in order, and an advice line follows only when a check has an
    // action.
    EXPECT_EQ(result.report_text(), utf8("《第一回 入港》完成檢查\n"
                                         "字數 14｜未完成 0｜需確認 3｜提示 0\n"
                                         "\n"
                                         "1. [需確認] 正文長度｜目前約 14 字，內容可能仍是草稿或短場景\n"
                                         "   建議：確認這是作者預期的章節長度\n"
                                         "2. [需確認] 章節摘要｜尚未填寫本章摘要\n"
                                         "   建議：補上主要事件、人物變化與章末結果，方便下一章銜接\n"
                                         "3. [需確認] 未完成標記｜正文仍包含：TODO\n"
                                         "   建議：確認標記內容已處理，再刪除標記\n"
                                         "4. [通過] 標點成對｜主要引號與括號數量一致\n"
                                         "5. [通過] 大綱目標｜入港｜落地指標 80%｜落實良好\n"
                                         "   建議：入港行動\n"
                                         "6. [通過] 伏筆安排｜本章沒有指定或偵測到伏筆工作\n"
                                         "7. [通過] 人物狀態｜林風：傷勢狀態（健康→受傷）\n"
                                         "   建議：確認這些變化能銜接下一章\n"
                                         "8. [通過] 小說一致性｜沒有本章專屬錯誤或警告"));
    EXPECT_EQ(result.count(ChapterCompletionCheck::INFO), 0);
    // c1's summary is empty, so its summary line falls back to the content with each whitespace
    // run turned into one space. The next-chapter part takes c2's summary, notes and outline
    // track.
    EXPECT_EQ(result.handoff_text, utf8("【本章完成交接】\n"
                                        "目前章節：第 1 章《第一回 入港》\n"
                                        "章節摘要：雨夜。 「誰？」TODO 他說。\n"
                                        "章末內容：雨夜。 「誰？」TODO 他說。\n"
                                        "本章大綱：入港（落實良好）\n"
                                        "狀態變化：林風傷勢狀態：健康→受傷\n"
                                        "收尾待確認：正文長度－目前約 14 字，內容可能仍是草稿或短場景、章節摘要－尚未填寫本章摘要、未完成標記－正文仍包含：TODO\n"
                                        "\n"
                                        "【下一章準備】\n"
                                        "下一章：第 2 章《第二回 夜市》\n"
                                        "既有摘要：尚未填寫\n"
                                        "既有備註：帶上玉珮\n"
                                        "下一章大綱：夜市－夜市行動\n"
                                        "寫作提醒：延續本章人物位置、傷勢、持有物與未解衝突。"));
    EXPECT_EQ(result.next_chapter_id, QStringLiteral("c2"));
    EXPECT_EQ(result.next_chapter_title, utf8("第二回 夜市"));

    // The last chapter: a stored blank summary shows as stored, a long content is cut, no next chapter.
    document.chapters[1].content = QString(200, u'甲') + QString(200, u'乙');
    const ChapterCompletionResult last = check(document, QStringLiteral("c2"));
    EXPECT_TRUE(last.next_chapter_id.isEmpty());
    // A stored summary of two spaces is shown unchanged here, unlike in the next-chapter section.
    EXPECT_TRUE(last.handoff_text.contains(utf8("\n章節摘要：  \n")));
    EXPECT_TRUE(last.handoff_text.contains(utf8("\n章末內容：") + QString(120, u'甲') + QString(200, u'乙') + u'\n'));
    EXPECT_TRUE(last.handoff_text.endsWith(utf8("【下一章準備】\n目前沒有下一章；可先新增章節並建立大綱目標。")));
    // Only an empty summary falls back to the content.
    document.chapters[1].summary.clear();
    EXPECT_TRUE(check(document, QStringLiteral("c2"))
                    .handoff_text.contains(utf8("\n章節摘要：") + QString(180, u'甲') + utf8("…\n")));
}

TEST(ChapterCompletionEngine, StoredBookIsReadAndLeftByteIdentical) {
    TempFolder book;
    const BookPaths paths(book.path());
    NovelRepository(paths.novel()).save(book_of({{utf8("第一回"), utf8("林風走進港口。")}, {utf8("第二回"), utf8("夜市")}}));
    CharacterRepository(paths.characters()).save_all({Character({.name = utf8("林風")})});
    testenv::write_file(paths.custom_categories(), "{");  // not read by the check
    // Compared after both stored checks, including the one with an unknown id, to show that
    // neither writes.
    const testenv::Files before = testenv::files_under(book.path());

    // Loads the book from its folder and checks c1. With no stored design, the outline check
    // reports that there are no beats.
    const ChapterCompletionResult result = ChapterCompletionEngine::check_stored_book(book.path(), QStringLiteral("c1"));
    EXPECT_EQ(result.chapter_title, utf8("第一回"));
    EXPECT_EQ(result.next_chapter_id, QStringLiteral("c2"));
    EXPECT_EQ(check_of(result, utf8("大綱目標")).result(), utf8("全書尚未建立大綱節點"));
    EXPECT_EQ(message_of<ValueError>([&] { ChapterCompletionEngine::check_stored_book(book.path(), QStringLiteral("c9")); }),
              utf8("找不到要檢查的章節"));
    EXPECT_EQ(testenv::files_under(book.path()), before);

    const auto check = [&] { ChapterCompletionEngine::check_stored_book(book.path(), QStringLiteral("c1")); };
    // Each unreadable store makes the stored check throw a RuntimeError, whose text is matched
    // against that store's message.
    testenv::with_each_store_unreadable(book.path(), completion_store_messages(paths), [&](const QString& message) {
        testenv::expect_store_message(message_of<RuntimeError>(check), message, true);
    });
}

}  // namespace chapter_completion_engine_test
