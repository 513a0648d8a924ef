#pragma once
// One hit of a web search (an encyclopedia page or a recent news article), as the research page
// lists it before the author approves it into the library. Immutable.
#include <QString>

struct ResearchResult {
    static inline const QString FACT = QStringLiteral("fact");
    static inline const QString TREND = QStringLiteral("trend");

    QString title{};
    QString url{};
    QString snippet{};
    QString source{};
    QString published{};
    QString result_type = FACT;

    // "來源：", "標題：" and "網址：" lines, then "日期：" and "摘要：" only when they have a value.
    QString to_context() const;

    bool operator==(const ResearchResult& other) const = default;
};
