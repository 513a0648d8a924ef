/*
 * Builds the ApplyResult summary text by turning each non-empty list into a headed section of dash
 * lines.
 */
#include "app/common/apply_result.h"

QString ApplyResult::summary() const {
    QStringList sections;
    const auto add = [&sections](const QString& heading, const QStringList& items) {
        if (items.isEmpty()) return;
        QStringList lines{heading};
        for (const QString& item : items) lines.append(QStringLiteral("- ") + item);
        sections.append(lines.join('\n'));
    };
    // Errors come first, then warnings, then checks; empty lists add no heading.
    add(QStringLiteral("失敗："), errors);
    add(QStringLiteral("提醒："), warnings);
    add(QStringLiteral("完成："), checks);
    if (sections.isEmpty()) return QStringLiteral("沒有執行任何處理。");
    return sections.join(QStringLiteral("\n\n"));
}
