/*
 * Formats a search hit as labelled lines, leaving out an empty date or snippet.
 */
#include "app/research/research_result.h"

#include <QStringList>

QString ResearchResult::to_context() const {
    QStringList lines = {QStringLiteral("來源：") + source, QStringLiteral("標題：") + title, QStringLiteral("網址：") + url};
    if (!published.isEmpty()) lines.append(QStringLiteral("日期：") + published);
    if (!snippet.isEmpty()) lines.append(QStringLiteral("摘要：") + snippet);
    return lines.join(QLatin1Char('\n'));
}
