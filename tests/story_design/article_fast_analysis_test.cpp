/*
 * Tests the rule-based fast analysis of an article: how the whole-article totals and rankings are
 * built from per-unit records, how a unit record round-trips through JSON, and the two texts it
 * produces. The readable report is compared in full, while the packet for the AI is checked
 * against a character budget shared among the units. A few fixtures build small and very long
 * analyses. Two helpers find the closing block and cut out the per-unit blocks, so the budget can
 * be checked block by block.
 */
#include "app/story_design/article_fast_analysis.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "tests/common/qstring_printer.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Every packet ends with this block, so the tests use it both to check the ending and to find
// where the unit blocks stop.
const QString FAST_PACKET_CLOSING =
    QStringLiteral("\n\n【分析限制】\n證據包省略了大量正文；無證據的結局、伏筆或人物動機必須標示為尚未確定。");

// Sets only the fields that the totals and the per-unit lines read; paragraphs starts at 1 so that
// the paragraph totals stay predictable.
UnitAnalysis fast_unit_of(const QString& title, qint64 characters, qint64 sentences, double average) {
    UnitAnalysis unit;
    unit.unit_id = title;
    unit.title = title;
    unit.characters = characters;
    unit.paragraphs = 1;
    unit.sentences = sentences;
    unit.average_sentence_length = average;
    return unit;
}

// Two units chosen so that the totals, rankings and rounding can be traced by hand: 1234 + 10
// characters, 3 + 1 paragraphs, and 10 + 2 sentences.
ArticleFastAnalysis fast_small_analysis() {
    ArticleFastAnalysis analysis;
    analysis.source_mode = ArticleFastAnalysis::OWN;
    analysis.source_label = QStringLiteral("霧港｜全書 2 章");
    analysis.source_digest = QString(64, QLatin1Char('a'));
    UnitAnalysis first = fast_unit_of(QStringLiteral("第一章"), 1234, 10, 12.34);
    first.paragraphs = 3;
    first.dialogue_characters = 617;
    // The same sentence twice in one unit, and once more in the second unit, checks that ranking
    // counts units rather than occurrences.
    first.repeated_sentences = {QStringLiteral("重複的句子在這裡。"), QStringLiteral("重複的句子在這裡。")};
    // 小明 appears in both units (3 + 1 = 4), so the merged list must add the counts across units.
    first.known_entities = {{QStringLiteral("小明"), 3}, {QStringLiteral("王小明"), 1}};
    first.source_summary = QStringLiteral("林月初到霧港。");
    first.key_evidence = {QStringLiteral("林月走進霧港。"), QStringLiteral("她突然發現了秘密。")};
    UnitAnalysis second = fast_unit_of(QStringLiteral("第二章"), 10, 2, 5.0);
    second.repeated_sentences = {QStringLiteral("另一句重複的話語。"), QStringLiteral("重複的句子在這裡。")};
    second.known_entities = {{QStringLiteral("小明"), 1}, {QStringLiteral("阿華"), 5}};
    analysis.units = {first, second};
    analysis.analyzed_units = 1;
    analysis.cache_hits = 1;
    // Shown rounded to three decimals in the report, as 1.235.
    analysis.elapsed_seconds = 1.23456;
    return analysis;
}

TEST(ArticleFastAnalysis, AddsUpTheUnits) {
    const ArticleFastAnalysis analysis = fast_small_analysis();
    EXPECT_EQ(analysis.characters(), 1244);
    EXPECT_EQ(analysis.paragraphs(), 4);
    EXPECT_EQ(analysis.sentences(), 12);
    // 617 of 1244 characters are dialogue, which the report prints as 49.6%.
    EXPECT_DOUBLE_EQ(analysis.dialogue_ratio(), 617.0 / 1244.0);
    // An empty analysis has zero characters, and the ratio comes out as 0 instead of a division by
    // zero.
    EXPECT_DOUBLE_EQ(ArticleFastAnalysis().dialogue_ratio(), 0.0);
    // Highest count first; equal counts keep the order of first appearance.
    EXPECT_EQ(analysis.known_entities(),
              (NameCounts{{QStringLiteral("阿華"), 5}, {QStringLiteral("小明"), 4}, {QStringLiteral("王小明"), 1}}));
    // Ranked by the number of units listing the sentence (twice in one unit counts once).
    EXPECT_EQ(analysis.repeated_sentences(),
              (QStringList{QStringLiteral("重複的句子在這裡。"), QStringLiteral("另一句重複的話語。")}));
}

// An empty object reads back as the default record; each bad input either has the wrong top-level
// type or a field whose JSON type cannot convert, and each must throw ValueError.
TEST(ArticleFastAnalysis, RecordReadsBackAndRefusesValuesItCannotConvert) {
    const UnitAnalysis unit = fast_small_analysis().units[0];
    EXPECT_EQ(UnitAnalysis::from_dict(unit.to_dict()), unit);
    EXPECT_EQ(UnitAnalysis::from_dict(ordered_json::object()), UnitAnalysis());
    const ordered_json bad[] = {
        ordered_json::array(),
        {{"sentences", "many"}},
        {{"average_sentence_length", "slow"}},
        {{"repeated_sentences", "一句"}},
        {{"known_entities", {"小明"}}},
        {{"known_entities", {{"小明", "three"}}}},
    };
    for (const ordered_json& data : bad) {
        SCOPED_TRACE(data.dump());
        EXPECT_THROW(UnitAnalysis::from_dict(data), ValueError);
    }
}

// Counts use thousands separators, averages use one decimal, and the OWN mode picks the line about
// comparing against the current book's characters.
TEST(ArticleFastAnalysis, ReportText) {
    EXPECT_EQ(fast_small_analysis().evidence_text(), QStringLiteral("【快速分析路線】\n"
                                                               "等級 0／1：資料統計與規則比對，全程沒有呼叫 AI。\n"
                                                               "自己的文章｜可比對目前新書人物，但本次只預覽、不修改正式資料\n"
                                                               "\n"
                                                               "【整體統計】\n"
                                                               "來源：霧港｜全書 2 章\n"
                                                               "章／區段：2\n"
                                                               "有效字數：1,244\n"
                                                               "段落：4\n"
                                                               "句數：12\n"
                                                               "對話文字比例：約 49.6%\n"
                                                               "本次重新分析：1；沿用快取：1\n"
                                                               "完成時間：1.235 秒\n"
                                                               "\n"
                                                               "【目前新書人物出現次數】\n"
                                                               "阿華（5）、小明（4）、王小明（1）\n"
                                                               "\n"
                                                               "【疑似重複句】\n"
                                                               "- 重複的句子在這裡。\n"
                                                               "- 另一句重複的話語。\n"
                                                               "\n"
                                                               "【分章／區段統計】\n"
                                                               "- 第一章：1,234 字、10 句、平均句長 12.3\n"
                                                               "- 第二章：10 字、2 句、平均句長 5.0\n"
                                                               "\n"
                                                               "【下一步】\n"
                                                               "可把這份精簡證據交給 AI 深度分析，不必再次塞入整篇文章。"));
}

// With no units and no names, each section falls back to its placeholder line, and the warnings
// form a trailing 【提醒】 block after the closing step.
TEST(ArticleFastAnalysis, ReportOfAnOutsideArticleWithoutNamesOrRepeats) {
    ArticleFastAnalysis analysis;
    analysis.source_mode = ArticleFastAnalysis::EXTERNAL;
    analysis.source_label = QStringLiteral("story.md");
    analysis.warnings = {QStringLiteral("甲"), QStringLiteral("乙")};
    const QString report = analysis.evidence_text();
    EXPECT_TRUE(report.contains(QStringLiteral("\n外部文章｜只產生統計與風格證據，不會收入目前新書設定\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("對話文字比例：約 0.0%\n")));
    EXPECT_TRUE(report.contains(
        QStringLiteral("【目前新書人物出現次數】\n未比對（外部文章不套用目前新書人物）\n\n【疑似重複句】\n"
                       "- 未發現明顯的完整重複句\n\n【分章／區段統計】\n- 無\n")));
    EXPECT_TRUE(report.endsWith(QStringLiteral("不必再次塞入整篇文章。\n\n【提醒】\n- 甲\n- 乙")));
}

// Sixty units, each with its own 122-character repeated sentence, push past both list caps and the
// cap on sentence length.
TEST(ArticleFastAnalysis, ReportListsFiftyUnitsAndTwelveRepeats) {
    ArticleFastAnalysis analysis;
    analysis.source_mode = ArticleFastAnalysis::OWN;
    for (int i = 1; i <= 60; ++i) {
        UnitAnalysis unit = fast_unit_of(QStringLiteral("第%1章").arg(i), 1000 * i, i, 1.25);
        unit.repeated_sentences = {QStringLiteral("重複%1").arg(i) + QString(120, QChar(u'句'))};
        analysis.units.append(unit);
    }
    const QStringList lines = analysis.evidence_text().split(QLatin1Char('\n'));
    // Only the first 50 units get a line, even though 60 exist.
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^- 第\\d+章："))).size(), 50);
    // Unit 50 has 1000 × 50 characters; its average of 1.25 is printed as 1.2.
    EXPECT_TRUE(lines.contains(QStringLiteral("- 第50章：50,000 字、50 句、平均句長 1.2")));
    const QStringList repeats = lines.filter(QRegularExpression(QStringLiteral("^- 重複")));
    ASSERT_EQ(repeats.size(), 12);
    EXPECT_EQ(text::length(repeats[0]), 102);  // "- " and the sentence cut to 100 characters
}

// Unlike the report, each unit lists its names in its own order with half-width brackets. The
// second unit has no summary or evidence, so those lines are left out and its block ends at the
// names.
TEST(ArticleFastAnalysis, EvidencePacketText) {
    EXPECT_EQ(fast_small_analysis().ai_evidence_text(),
              QStringLiteral("【任務路線】\n"
                             "本資料由等級 0／1 規則引擎整理，請只根據證據分析，不可假裝讀過完整正文。\n"
                             "來源：霧港｜全書 2 章\n"
                             "來源指紋：") +
                  QString(64, QLatin1Char('a')) +
                  QStringLiteral("\n範圍：2 章／區段，共 1,244 字\n"
                                 "對話比例：約 49.6%\n"
                                 "已建檔人物：阿華（5 次）、小明（4 次）、王小明（1 次）\n"
                                 "\n"
                                 "【分章證據】\n"
                                 "### 第一章\n"
                                 "統計：1,234 字／10 句／平均句長 12.3\n"
                                 "人物：小明(3)、王小明(1)\n"
                                 "作者摘要：林月初到霧港。\n"
                                 "規則抽取的重要證據：\n"
                                 "- 林月走進霧港。\n"
                                 "- 她突然發現了秘密。\n"
                                 "\n"
                                 "### 第二章\n"
                                 "統計：10 字／2 句／平均句長 5.0\n"
                                 "人物：小明(1)、阿華(5)") +
                  FAST_PACKET_CLOSING);
}

// Even in OWN mode, an analysis without names uses the "未比對" wording in the report, and the packet
// shows "無" for the unit.
TEST(ArticleFastAnalysis, PacketWithoutNames) {
    ArticleFastAnalysis analysis;
    analysis.source_mode = ArticleFastAnalysis::OWN;
    analysis.units = {fast_unit_of(QStringLiteral("第一章"), 5, 1, 5.0)};
    const QString packet = analysis.ai_evidence_text();
    EXPECT_TRUE(packet.contains(QStringLiteral("\n已建檔人物：未比對到已建檔人物\n")));
    EXPECT_TRUE(packet.contains(QStringLiteral("\n人物：無")));
    EXPECT_TRUE(analysis.evidence_text().contains(QStringLiteral("\n未比對（外部文章不套用目前新書人物）\n")));
}

// Units whose blocks are far longer than any budget: 8 long key sentences and a long summary.
ArticleFastAnalysis fast_long_book(int units) {
    // Each unit carries a 1500-character summary and ten 150-character key sentences, so any
    // budget must cut its block.
    ArticleFastAnalysis analysis;
    analysis.source_mode = ArticleFastAnalysis::OWN;
    analysis.source_label = QStringLiteral("長篇");
    for (int i = 1; i <= units; ++i) {
        UnitAnalysis unit = fast_unit_of(QStringLiteral("第%1章").arg(i), 6000, 300, 20.0);
        unit.source_summary = QString(1500, QChar(u'摘'));
        for (int k = 0; k < 10; ++k) unit.key_evidence.append(QString(150, QChar(u'證')));
        analysis.units.append(unit);
    }
    return analysis;
}

// The unit blocks of a packet, between the header and the closing block.
QStringList fast_unit_blocks(const QString& packet) {
    // Adding 7 skips the heading and its newline; the blocks are separated by blank lines.
    const qsizetype start = packet.indexOf(QStringLiteral("【分章證據】\n")) + 7;
    const qsizetype end = packet.lastIndexOf(FAST_PACKET_CLOSING);
    return packet.mid(start, end - start).split(QStringLiteral("\n\n"));
}

// The per-unit budget is about (limit − header − 300) / units, held between 220 and 1400. With 3
// units each block gets the full 1400. With 200 units each gets 220 and the later units are
// dropped.
TEST(ArticleFastAnalysis, PacketKeepsToItsLimitAndKeepsTheClosingBlock) {
    struct Case {
        const char* name;
        int units;
        qint64 max_chars;
        qsizetype block;  // length of each whole block
        bool cut;         // the last units do not fit
    };
    // 24000 - header - 300 shared by the units, held between 220 and 1400.
    const Case cases[] = {
        {"few units get at most 1400", 3, 24000, 1400, false},
        {"sixty units share the room", 60, 24000, 0, false},
        {"many units get at least 220", 200, 24000, 220, true},
        {"1000 is taken as 4000", 30, 1000, 220, true},
    };
    // The same checks run for each case: the packet stays within the limit, keeps its closing
    // block, and has blocks of equal length.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArticleFastAnalysis analysis = fast_long_book(c.units);
        const QString packet = analysis.ai_evidence_text(c.max_chars);
        // Any limit below 4000 is raised to 4000 before it is applied.
        const qint64 limit = std::max<qint64>(c.max_chars, 4000);
        EXPECT_LE(text::length(packet), limit);
        EXPECT_TRUE(packet.endsWith(FAST_PACKET_CLOSING));
        const QStringList blocks = fast_unit_blocks(packet);
        // For the sixty-unit case the budget is not fixed here, so the first block's length is
        // taken as the budget that every other block must match.
        const qsizetype budget = c.block > 0 ? c.block : text::length(blocks.front());
        // Each block except the last is cut to exactly the budget; the last may be shorter, either
        // because it is a final partial block or because it fit whole.
        for (qsizetype i = 0; i + 1 < blocks.size(); ++i) EXPECT_EQ(text::length(blocks[i]), budget) << i;
        EXPECT_LE(text::length(blocks.back()), budget);
        // Units dropped for lack of room show up as fewer blocks than units.
        EXPECT_EQ(blocks.size() < c.units, c.cut);
        if (c.cut) {
            // When units are dropped, the packet fills the limit exactly instead of leaving room
            // unused.
            EXPECT_EQ(text::length(packet), limit);
        }
        // No unit keeps more than 500 characters of its 1500-character summary, whatever its
        // budget.
        EXPECT_FALSE(packet.contains(QString(501, QChar(u'摘'))));
    }
    // Since 1000 is raised to 4000, both calls must give the same packet.
    EXPECT_EQ(fast_long_book(60).ai_evidence_text(1000), fast_long_book(60).ai_evidence_text(4000));
}

}  // namespace
