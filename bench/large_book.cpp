/*
 * Builds benchmark books from one prose sample read once per process: ProseCutter hands out
 * consecutive code-point slices, wrapping at the end, and build_large_novel draws every chapter
 * from one cutter, so each chapter continues where the previous one stopped.
 */
#include "bench/large_book.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

const QString& shared_prose() {
    static const QString prose = [] {
        QFile file(QStringLiteral(SOLVANE_SHARED_DATA "/zh-hant-prose.txt"));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
            std::exit(1);
        }
        return QString::fromUtf8(file.readAll());
    }();
    return prose;
}

ProseCutter::ProseCutter() : source_(shared_prose().toUcs4()) {}

QString ProseCutter::next(qsizetype length) {
    QList<uint> units;
    units.reserve(length);
    // Working in UCS-4 keeps a cut from splitting a surrogate pair.
    for (qsizetype k = 0; k < length; ++k, position_ = (position_ + 1) % source_.size()) units.append(source_[position_]);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(units.constData()), units.size());
}

NovelDocument build_large_novel(int chapters, int characters) {
    ProseCutter prose;
    NovelDocument document(QStringLiteral("長篇測試"));
    // Integer division drops the remainder: 1,000 characters in 3 chapters gives 333 each, 999 in
    // all.
    const int per_chapter = characters / chapters;
    for (int i = 0; i < chapters; ++i) {
        // The id is the zero-based index padded to 32 digits, so index 5 becomes 31 zeros then 5.
        document.chapters.append(Chapter(QStringLiteral("第%1章").arg(i + 1), prose.next(per_chapter),
                                         QStringLiteral("摘要"), QString(), QStringLiteral("%1").arg(i, 32, 10, QChar('0')),
                                         QStringLiteral("2026-03-01T14:05:09+00:00"),
                                         QStringLiteral("2026-03-01T14:05:09+00:00")));
    }
    return document;
}
