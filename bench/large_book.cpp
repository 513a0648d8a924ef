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

NovelDocument build_large_novel(int chapters, int characters) {
    const QList<uint> source = shared_prose().toUcs4();
    NovelDocument document(QStringLiteral("長篇測試"));
    const int per_chapter = characters / chapters;
    qsizetype position = 0;
    for (int i = 0; i < chapters; ++i) {
        QList<uint> units;
        units.reserve(per_chapter);
        for (int k = 0; k < per_chapter; ++k, position = (position + 1) % source.size()) units.append(source[position]);
        document.chapters.append(Chapter(QStringLiteral("第%1章").arg(i + 1),
                                         QString::fromUcs4(reinterpret_cast<const char32_t*>(units.constData()), units.size()),
                                         QStringLiteral("摘要"), QString(), QStringLiteral("%1").arg(i, 32, 10, QChar('0')),
                                         QStringLiteral("2026-03-01T14:05:09+00:00"),
                                         QStringLiteral("2026-03-01T14:05:09+00:00")));
    }
    return document;
}
