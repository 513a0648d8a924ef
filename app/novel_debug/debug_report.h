#pragma once
// The report of the novel check: the kept findings (at most MAX_ISSUES, in the order added), the
// names of the checks that ran, and the plain-text report that the debug page copies and exports.
// Filled step by step by its producer, which appends to `checks` directly.
#include "app/novel_debug/novel_issue.h"

#include <QList>
#include <QString>
#include <QStringList>

class DebugReport {
public:
    static constexpr int MAX_ISSUES = 500;

    QList<NovelIssue> issues;
    QStringList checks;
    bool truncated = false;  // set once an issue was refused because the list was full

    // Keeps the issue and returns true; once MAX_ISSUES are kept, sets `truncated` and returns false.
    bool add(const NovelIssue& issue);
    // The kept issues whose severity equals the text exactly ("ERROR" is not "error").
    int count(const QString& severity) const;
    // "錯誤 n｜警告 n｜提醒 n｜已完成 n 類檢查", then "｜僅顯示前 500 項" when issues were refused.
    QString summary() const;
    // The title, the summary, the check list and an empty line, then four lines per issue (the last
    // one empty), or "沒有發現問題。" when there is none; lines joined with "\n".
    QString as_text() const;
};
