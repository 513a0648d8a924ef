#pragma once
// Splits imported plain or Markdown text into chapters at its heading lines.
#include "app/chapters/novel_document.h"

#include <QString>
#include <QStringList>

struct SplitText {
    NovelDocument document;
    QStringList warnings;
};

class TextChapterSplitter {
public:
    // Every Markdown heading (any level), "第…章/回/節/卷" line and "chapter <number>" line starts a
    // chapter. A level-1 Markdown heading in first place becomes the novel title when a deeper
    // Markdown heading follows; text before the first chapter becomes "前言". `default_title`
    // (or "匯入小說" when blank) is the novel title otherwise. Raises RuntimeError
    // "匯入檔案沒有文字內容" for blank text. Always gives at least one chapter.
    static SplitText split(const QString& text, const QString& default_title);
};
