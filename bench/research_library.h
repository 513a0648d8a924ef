/*
 * Builds `count` research references whose text fields are successive cuts of one ProseCutter,
 * while the url, source label, date, result type and enabled flag all come from the entry's index.
 */
#pragma once
// A large shared research library for the research benchmarks: `count` entries with texts near
// their limits, cut from the prose corpus.
#include "app/research/research_reference.h"
#include "app/research/research_result.h"
#include "bench/large_book.h"

#include <QList>
#include <QString>

// A count of zero or less leaves the loop unrun and returns an empty list.
inline QList<ResearchReference> large_research_library(int count) {
    ProseCutter prose;
    QList<ResearchReference> entries;
    // For i = 40 the source starts "來源 3 " (40 % 37), the day is 13, zero-padded to two digits,
    // the type is FACT, and the entry is enabled (40 % 3 = 1). Entry 0 is disabled.
    for (int i = 0; i < count; ++i)
        entries.append(ResearchReference({.title = prose.next(ResearchReference::MAX_TITLE),
                                          .url = QStringLiteral("https://source.example/article/%1").arg(i),
                                          .snippet = prose.next(ResearchReference::MAX_SNIPPET),
                                          .source = QStringLiteral("來源 %1 ").arg(i % 37) + prose.next(240),
                                          .topic = prose.next(ResearchReference::MAX_TOPIC),
                                          .published = QStringLiteral("2024-03-%1").arg(1 + i % 28, 2, 10, QLatin1Char('0')),
                                          .result_type = i % 2 ? ResearchResult::TREND : ResearchResult::FACT,
                                          .enabled = i % 3 != 0}));
    return entries;
}
