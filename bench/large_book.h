#pragma once
// Deterministic large books for benchmarks, cut from the shared Traditional Chinese prose sample.
#include "app/chapters/novel_document.h"

// The shared prose sample (read once; the program stops with a message when it is missing).
const QString& shared_prose();

// Consecutive slices of the shared prose sample, by code point, wrapping around at its end.
class ProseCutter {
public:
    ProseCutter();
    QString next(qsizetype length);

private:
    QList<uint> source_;
    qsizetype position_ = 0;
};

// A novel of `chapters` chapters holding `characters` characters of prose in all, in equal parts.
// Ids and times are fixed so that every run writes the same bytes.
NovelDocument build_large_novel(int chapters = 500, int characters = 3'000'000);
