#pragma once
// What the kill tests' child process writes into a book, built the same way on both sides so the
// test can tell which complete version a killed write left behind.
#include "app/chapters/novel_document.h"

namespace book_kill_fixtures {

// A novel of some tens of KB; variant 0 and 1 differ in every chapter.
inline NovelDocument novel(int variant) {
    static const QString prose = QStringLiteral("山雨欲來風滿樓，燈火照見舊城牆。她提筆寫下第一行字，窗外的河水流過石橋。");
    NovelDocument document(variant == 0 ? QStringLiteral("甲稿") : QStringLiteral("乙稿"));
    for (int i = 0; i < 12; ++i) {
        QString content;
        for (int line = 0; line < 30; ++line) content += prose.mid((i + line + variant * 7) % prose.size()) + QChar('\n');
        document.chapters.append(Chapter(QStringLiteral("第%1章").arg(i + 1), content, QStringLiteral("摘要%1").arg(variant),
                                         QString(), QStringLiteral("%1").arg(i, 32, 10, QChar('0')),
                                         QStringLiteral("2026-03-01T14:05:09+00:00"),
                                         QStringLiteral("2026-03-01T14:05:09+00:00")));
    }
    return document;
}

}  // namespace book_kill_fixtures
