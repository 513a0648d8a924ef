/*
 * Tests AIQualityReport's text output: the summary line over a list of records with counts per
 * status and an average time, the seconds format, the eight table cells and their column titles,
 * and the full report with its optional error block and numbered canon issues. Expected strings
 * are compared whole, so any change of wording, separator or order shows up here.
 */
#include "app/ai_quality/ai_quality_report.h"
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

namespace {

// Only status and duration are set beyond the labels; the id joins them, so record(DONE, 2) is
// named r-完成2.
AIQualityRecord record(const QString& status, qint64 duration_ms) {
    AIQualityRecord::Fields f;
    f.record_id = QStringLiteral("r-") + status + QString::number(duration_ms);
    f.created_at = QStringLiteral("2026-03-01T22:05:09+08:00");
    f.task_type = QStringLiteral("續寫");
    f.model_label = QStringLiteral("本地模型");
    f.duration_ms = duration_ms;
    f.status = status;
    return AIQualityRecord(f);
}

const QString DONE = QStringLiteral("完成");
const QString PENDING = QStringLiteral("待確認");
const QString FAILED = QStringLiteral("失敗");
const QString CANCELLED = QStringLiteral("已取消");

// The name is printed when a case fails.
struct SummaryCase {
    const char* name;
    QList<AIQualityRecord> records;
    QString expected;
};

}  // namespace

TEST(AIQualityReportTest, SummaryLineCountsEveryRecordAndAveragesTheTimedOnes) {
    // Only calls over 0 ms enter the average, and cancelled calls count only in the total:
    // failures of 1500 and 0 ms average 1.5 s, not 0.75 s.
    const QList<SummaryCase> cases = {
        {"empty log", {}, QStringLiteral("總任務 0｜完成 0｜待確認 0｜失敗 0｜平均耗時 0.0 秒")},
        {"only failures; a 0 ms call does not lower the average",
         {record(FAILED, 1500), record(FAILED, 0)},
         QStringLiteral("總任務 2｜完成 0｜待確認 0｜失敗 2｜平均耗時 1.5 秒")},
        {"only untimed calls", {record(DONE, 0), record(CANCELLED, 0)},
         QStringLiteral("總任務 2｜完成 1｜待確認 0｜失敗 0｜平均耗時 0.0 秒")},
        // Mean 1250.5 ms: rounded half to even to 1250 ms first, then 1.25 s to even: 1.2.
        {"mixed statuses; cancelled only in the total",
         {record(DONE, 1250), record(DONE, 0), record(PENDING, 1251), record(FAILED, 0), record(CANCELLED, 0)},
         QStringLiteral("總任務 5｜完成 2｜待確認 1｜失敗 1｜平均耗時 1.2 秒")},
        {"mean rounded to a whole millisecond",
         {record(DONE, 1), record(DONE, 2), record(DONE, 2)},
         QStringLiteral("總任務 3｜完成 3｜待確認 0｜失敗 0｜平均耗時 0.0 秒")},
        {"long average", {record(DONE, 3'600'000), record(PENDING, 4'000'100)},
         QStringLiteral("總任務 2｜完成 1｜待確認 1｜失敗 0｜平均耗時 3800.1 秒")},
    };
    // In the rounding case 1, 2 and 2 ms average about 1.67 ms, which becomes 2 ms and still shows
    // as 0.0 s.
    for (const SummaryCase& c : cases) EXPECT_EQ(AIQualityReport::summary_line(c.records), c.expected) << c.name;
}

TEST(AIQualityReportTest, SecondsHaveOneDecimalWithHalvesToEven) {
    // One decimal of seconds: 49 gives 0.0, 61049 gives 61.0, and the ties 1250 and 1350 give 1.2
    // and 1.4.
    const QList<std::pair<qint64, QString>> cases = {
        {0, "0.0"},     {49, "0.0"},    {50, "0.1"},      {250, "0.2"},        {750, "0.8"},
        {1250, "1.2"},  {1350, "1.4"},  {61049, "61.0"},  {123456789, "123456.8"},
    };
    for (const auto& [ms, expected] : cases) EXPECT_EQ(AIQualityReport::seconds(ms), expected) << ms;
}

// created_at shows its date and clock time joined by a space, without the T or the offset; counts
// get thousands separators and 字, and the last cell is the number of canon issues.
TEST(AIQualityReportTest, TableCellsShowLocalTimeCountsAndIssueNumber) {
    AIQualityRecord::Fields f = record(PENDING, 1250).fields();
    f.created_at = QStringLiteral("2026-03-01T22:05:09+08:00");
    f.model_label = QStringLiteral("雲端模型 A");
    f.input_chars = 1234567;
    f.output_chars = 999;
    for (int i = 0; i < 3; ++i) f.canon_issues.append(AIQualityRecord::canon_issue("人物", "甲", "甲出現", "高"));
    EXPECT_EQ(AIQualityReport::table_cells(AIQualityRecord(f)),
              QStringList({"2026-03-01 22:05:09", "續寫", "雲端模型 A", "待確認", "1.2 秒", "1,234,567 字", "999 字", "3"}));
    // The column titles are the same list the page's table shows as headers.
    EXPECT_EQ(AIQualityReport::TABLE_COLUMNS,
              QStringList({"時間", "任務", "模型", "狀態", "耗時", "輸入", "輸出", "正典問題"}));
}

TEST(AIQualityReportTest, ReportOfACallWithCanonIssuesNumbersThemAndHasNoErrorBlock) {
    // 2345 ms shows as 2.3 s, and the three counts are joined by ／ with thousands separators.
    AIQualityRecord::Fields f = record(PENDING, 2345).fields();
    f.input_chars = 12345;
    f.context_chars = 4000;
    f.output_chars = 1000;
    f.evidence_sources = {QStringLiteral("人物資料"), QStringLiteral("伏筆資料")};
    f.engines = {QStringLiteral("精簡證據包"), QStringLiteral("伏筆引擎")};
    // The second issue has an empty confidence and the third has none at all; both are reported as
    // 中.
    f.canon_issues = {AIQualityRecord::canon_issue("人物", "林默", "林默推門而入", "高"),
                      AIQualityRecord::canon_issue("物品／裝備", "古劍", "拔出古劍", ""),
                      ordered_json{{"category", "地點"}, {"name", "青山"}, {"evidence", "來到青山"}}};
    // With no error the report goes straight from the engines line to the canon section.
    EXPECT_EQ(AIQualityReport::report_text(AIQualityRecord(f)),
              QStringLiteral("【AI 品質報告】\n"
                             "時間：2026-03-01T22:05:09+08:00\n"
                             "任務：續寫\n"
                             "模型：本地模型\n"
                             "狀態：待確認\n"
                             "耗時：2.3 秒\n"
                             "輸入／證據包／輸出：12,345／4,000／1,000 字\n"
                             "證據來源：人物資料、伏筆資料\n"
                             "使用引擎：精簡證據包、伏筆引擎\n"
                             "\n"
                             "【正典防幻覺報告】\n"
                             "下列為疑似新增事實；尚未寫入人物、物品、地點或設定資料庫：\n"
                             "1. [人物] 林默｜林默推門而入｜可信度：高\n"
                             "2. [物品／裝備] 古劍｜拔出古劍｜可信度：中\n"
                             "3. [地點] 青山｜來到青山｜可信度：中"));
}

TEST(AIQualityReportTest, ReportOfAFailedCallHoldsTheErrorBlock) {
    // record() sets no evidence sources or engines, and the report shows 未辨識 and AI 模型 for them.
    AIQualityRecord::Fields f = record(FAILED, 0).fields();
    f.error = QStringLiteral("連線逾時 api_key=[已隱藏]");
    // The error block sits between the details and the canon section, and with no issues the canon
    // section is one fixed sentence.
    EXPECT_EQ(AIQualityReport::report_text(AIQualityRecord(f)),
              QStringLiteral("【AI 品質報告】\n"
                             "時間：2026-03-01T22:05:09+08:00\n"
                             "任務：續寫\n"
                             "模型：本地模型\n"
                             "狀態：失敗\n"
                             "耗時：0.0 秒\n"
                             "輸入／證據包／輸出：0／0／0 字\n"
                             "證據來源：未辨識\n"
                             "使用引擎：AI 模型\n"
                             "\n"
                             "【錯誤】\n"
                             "連線逾時 api_key=[已隱藏]\n"
                             "\n"
                             "【正典防幻覺報告】\n"
                             "未偵測到需要作者確認的新人物、能力、物品或地點。"));
}

TEST(AIQualityReportTest, IssueTextsHoldingPlaceholdersAreShownAsWritten) {
    AIQualityRecord::Fields f = record(PENDING, 0).fields();
    // Issue fields holding %1, %2 or a bare % must come out exactly as stored, each in its own
    // place, with nothing substituted into them.
    f.canon_issues = {AIQualityRecord::canon_issue("%2", "%1", "%3 50%", "%5")};
    EXPECT_TRUE(AIQualityReport::report_text(AIQualityRecord(f)).endsWith(QStringLiteral("\n1. [%2] %1｜%3 50%｜可信度：%5")));
}
