#pragma once
// A source document with its stage-1 result for the stage-2 engine's and worker's tests: the
// result's candidates are given directly, so that the size of the evidence packet is chosen by
// the test.
#include "app/import_export/import_proposal.h"
#include "app/manuscript_analysis/fast_classification_result.h"
#include "app/manuscript_analysis/fast_manuscript_classifier.h"

#include <QString>
#include <QStringList>

inline ImportProposal analysis_source(const QList<Chapter>& chapters, const QStringList& warnings = {}) {
    ImportProposal source;
    source.source_path = QStringLiteral("/稿件/霧港.txt");
    source.source_format = QStringLiteral("TXT");
    source.document = NovelDocument(QStringLiteral("霧港"), chapters);
    source.warnings = warnings;
    return source;
}

inline FastClassificationResult analysis_scan(const ImportProposal& source, const QList<ClassificationCandidate>& candidates) {
    FastClassificationResult scan;
    scan.source_label = source.source_path;
    scan.source_digest = FastManuscriptClassifier::source_digest_for_document(source.document);
    scan.candidates = candidates;
    return scan;
}

// `count` new timeline candidates: each gives the packet one line, and the rule fallback skips
// the category, so they fill the packet without adding records.
inline QList<ClassificationCandidate> packet_filler(int count) {
    QList<ClassificationCandidate> candidates;
    for (int i = 0; i < count; ++i)
        candidates.append(ClassificationCandidate{QStringLiteral("timeline"), QStringLiteral("事件%1").arg(i, 5, 10, QLatin1Char('0')),
                                                  QStringLiteral("高"), ClassificationCandidate::NEW, 1, {}});
    return candidates;
}
