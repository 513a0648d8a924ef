/*
 * Tests the issue and report types behind the check page: equality over every issue field, the
 * report's summary line and plain-text layout, exact severity counting, and the cap at MAX_ISSUES.
 * Reports are filled through add and checks and read through summary, as_text and count; once the
 * cap is reached, add returns false and sets truncated.
 */
#include "app/novel_debug/debug_report.h"
#include "tests/support/utf8.h"
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

// Each test file keeps its helpers in a namespace of its own: the area is also built as one unit.
namespace debug_report_test {

namespace {

// Category and location are fixed, so tests vary only severity, message and suggestion.
NovelIssue issue(const QString& severity, const char* message = "訊息", const char* suggestion = "建議內容") {
    return NovelIssue({.severity = severity,
                       .category = utf8("一致性：伏筆順序"),
                       .location = utf8("第一章"),
                       .message = utf8(message),
                       .suggestion = utf8(suggestion)});
}

TEST(NovelIssueTest, EqualityCoversAllEightFields) {
    const NovelIssue::Fields base{.severity = NovelIssue::WARNING,
                                  .category = utf8("資料檔"),
                                  .location = utf8("林凡"),
                                  .message = utf8("訊息"),
                                  .suggestion = utf8("建議"),
                                  .chapter_id = utf8("c1"),
                                  .target_type = NovelIssue::TARGET_CHARACTER,
                                  .target_id = utf8("p1")};
    EXPECT_EQ(NovelIssue(base), NovelIssue(base));
    // Member pointers to the eight QString fields; each pass appends one character to a single
    // field and expects the issue to differ.
    QString NovelIssue::Fields::*const members[] = {
        &NovelIssue::Fields::severity,   &NovelIssue::Fields::category,   &NovelIssue::Fields::location,
        &NovelIssue::Fields::message,    &NovelIssue::Fields::suggestion, &NovelIssue::Fields::chapter_id,
        &NovelIssue::Fields::target_type, &NovelIssue::Fields::target_id};
    for (auto member : members) {
        NovelIssue::Fields changed = base;
        changed.*member += u'x';
        EXPECT_NE(NovelIssue(changed), NovelIssue(base)) << (changed.*member).toStdString();
    }
}

TEST(DebugReportTest, NewReportSummaryAndTextWithoutFinalLineFeed) {
    // A default report lists no checks and ends with the no-issue line, without a final line feed.
    const DebugReport report;
    EXPECT_EQ(report.summary(), utf8("錯誤 0｜警告 0｜提醒 0｜已完成 0 類檢查"));
    EXPECT_EQ(report.as_text(),
              utf8("Solvane Novel 小說檢查報告\n錯誤 0｜警告 0｜提醒 0｜已完成 0 類檢查\n檢查項目：\n\n沒有發現問題。"));
}

TEST(DebugReportTest, TextListsIssuesFourLinesEachAndEndsWithLineFeed) {
    DebugReport report;
    report.checks << utf8("結構檢查") << utf8("內容檢查");
    // A message with a line break is printed as is, so a block can exceed four lines; blocks are
    // separated by a blank line and the last ends with one line feed.
    report.add(issue(NovelIssue::WARNING, "第一行\n第二行"));
    report.add(issue(NovelIssue::INFO, "提醒", "補上"));
    report.add(issue(NovelIssue::ERROR, "錯", "改"));
    EXPECT_EQ(report.as_text(), utf8("Solvane Novel 小說檢查報告\n"
                                     "錯誤 1｜警告 1｜提醒 1｜已完成 2 類檢查\n"
                                     "檢查項目：結構檢查、內容檢查\n"
                                     "\n"
                                     "[WARNING] 一致性：伏筆順序｜第一章\n第一行\n第二行\n建議：建議內容\n\n"
                                     "[INFO] 一致性：伏筆順序｜第一章\n提醒\n建議：補上\n\n"
                                     "[ERROR] 一致性：伏筆順序｜第一章\n錯\n建議：改\n"));
}

TEST(DebugReportTest, CountComparesSeverityExactly) {
    DebugReport report;
    report.add(issue(NovelIssue::ERROR));
    report.add(issue(NovelIssue::ERROR));
    report.add(issue(NovelIssue::INFO));
    EXPECT_EQ(report.count(NovelIssue::ERROR), 2);
    EXPECT_EQ(report.count(NovelIssue::INFO), 1);
    EXPECT_EQ(report.count(NovelIssue::WARNING), 0);
    // The literal text ERROR counts nothing, so the stored constant is not that spelling.
    EXPECT_EQ(report.count(utf8("ERROR")), 0);
}

TEST(DebugReportTest, KeepsFiveHundredIssuesThenRefusesAndSaysSo) {
    DebugReport report;
    report.checks << utf8("檢查");
    // 499 infos, then a warning as the 500th; only the refused 501st sets truncated, and the
    // warning stays last.
    for (int i = 0; i < DebugReport::MAX_ISSUES - 1; ++i) ASSERT_TRUE(report.add(issue(NovelIssue::INFO)));
    EXPECT_TRUE(report.add(issue(NovelIssue::WARNING)));  // the 500th
    EXPECT_FALSE(report.truncated);
    EXPECT_FALSE(report.add(issue(NovelIssue::ERROR)));
    EXPECT_EQ(report.issues.size(), 500);
    EXPECT_TRUE(report.truncated);
    EXPECT_EQ(report.issues.last(), issue(NovelIssue::WARNING));
    // Once truncated, the summary gains the cap note, and as_text repeats that summary on its
    // second line.
    EXPECT_EQ(report.summary(), utf8("錯誤 0｜警告 1｜提醒 499｜已完成 1 類檢查｜僅顯示前 500 項"));
    EXPECT_TRUE(report.as_text().startsWith(utf8("Solvane Novel 小說檢查報告\n") + report.summary() + u'\n'));
}

}  // namespace

}  // namespace debug_report_test
