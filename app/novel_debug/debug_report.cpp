/*
 * Implements the check report: add keeps issues up to the cap and flags any refused one, count and
 * summary tally the kept issues by exact severity, and as_text builds the copied and exported text
 * from summary and upper-cased severity tags.
 */
#include "app/novel_debug/debug_report.h"

#include <algorithm>

namespace {

// The severity as the report prints it: ASCII letters upper-cased, everything else kept.
QString severity_tag(const QString& severity) {
    QString out = severity;
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - u'a' + u'A');
    return out;
}

}  // namespace

bool DebugReport::add(const NovelIssue& issue) {
    // Tested before appending, so the list never grows past MAX_ISSUES: with 500 kept, a 501st
    // call only sets truncated.
    if (issues.size() >= MAX_ISSUES) {
        truncated = true;
        return false;
    }
    issues.append(issue);
    return true;
}

int DebugReport::count(const QString& severity) const {
    // Walks every kept issue per call, so summary scans the list three times.
    return static_cast<int>(std::count_if(issues.cbegin(), issues.cend(),
                                          [&](const NovelIssue& issue) { return issue.severity() == severity; }));
}

QString DebugReport::summary() const {
    QString line = QStringLiteral("錯誤 %1｜警告 %2｜提醒 %3｜已完成 %4 類檢查")
                       .arg(count(NovelIssue::ERROR))
                       .arg(count(NovelIssue::WARNING))
                       .arg(count(NovelIssue::INFO))
                       .arg(checks.size());
    if (truncated) line += QStringLiteral("｜僅顯示前 %1 項").arg(MAX_ISSUES);
    return line;
}

QString DebugReport::as_text() const {
    QStringList lines{QStringLiteral("Solvane Novel 小說檢查報告"), summary(),
                      QStringLiteral("檢查項目：") + checks.join(QStringLiteral("、")), QString()};
    for (const NovelIssue& issue : issues) {
        // For severity "warning" this yields "[WARNING] category｜location".
        lines << QStringLiteral("[") + severity_tag(issue.severity()) + QStringLiteral("] ") + issue.category() +
                     QStringLiteral("｜") + issue.location();
        lines << issue.message();
        lines << QStringLiteral("建議：") + issue.suggestion();
        lines << QString();
    }
    // Comes after the blank line that closes the header lines.
    if (issues.isEmpty()) lines << QStringLiteral("沒有發現問題。");
    return lines.join(u'\n');
}
