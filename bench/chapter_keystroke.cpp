// Typing in the chapter editor on a large book: the cost of one keystroke in a 200,000-character
// chapter of a 3,000,000-character, 500-chapter novel (and, for comparison, of the same chapter
// alone in a one-chapter book: the cost must not grow with the book), and the cost of the autosave
// (save_current), which writes the whole novel.json.
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/chapters/novel_repository.h"
#include "app/common/text.h"
#include "bench/large_book.h"
#include "bench/page_bench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTextEdit>
#include <QTemporaryDir>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int BIG_CHAPTER = 200'000;
constexpr int KEYSTROKES = 300;
constexpr int SAVES = 10;

// 499 chapters of 5,611 characters and, first, one chapter of 200,000 characters cut from them.
NovelDocument keystroke_book() {
    NovelDocument book = build_large_novel(499, 2'800'000);
    QString big;
    for (const Chapter& chapter : book.chapters) {
        big += chapter.content;
        if (text::length(big) >= BIG_CHAPTER) break;
    }
    big = text::left(big, BIG_CHAPTER);
    book.chapters.prepend(Chapter(QStringLiteral("第0章 長章"), big, QStringLiteral("摘要"), QString(),
                                  QStringLiteral("%1").arg(999, 32, 10, QChar(u'0')),
                                  QStringLiteral("2026-03-01T14:05:09+00:00"),
                                  QStringLiteral("2026-03-01T14:05:09+00:00")));
    return book;
}

QString write_book(const QTemporaryDir& folder, const QString& name, const NovelDocument& book) {
    const QString path = BookPaths(QDir(folder.path()).filePath(name)).novel();
    NovelRepository(path).save(book);
    return path;
}

// One keystroke as the author types it: a key press and release carrying a character, in the
// middle of the chapter.
BenchFigures time_keystrokes(ChapterPanel& panel) {
    auto* editor = panel.findChild<QTextEdit*>(QStringLiteral("content_editor"));
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(editor->document()->characterCount() / 2);
    editor->setTextCursor(cursor);
    editor->setFocus();
    QApplication::processEvents();
    std::vector<double> times;
    for (int i = 0; i < KEYSTROKES; ++i) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("字"));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QStringLiteral("字"));
        QElapsedTimer timer;
        timer.start();
        QApplication::sendEvent(editor, &press);
        QApplication::sendEvent(editor, &release);
        QApplication::processEvents();  // the repaint that follows the keystroke
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    if (!panel.has_pending_edit()) {
        std::fprintf(stderr, "the keystrokes were not taken as an edit\n");
        std::exit(1);
    }
    return figures_of(times);
}

// Selecting the large chapter (its text loaded into the editor and laid out), coming from another.
BenchFigures time_loads(ChapterPanel& panel) {
    const QString big_id = panel.document.chapters[0].chapter_id;
    const QString other_id = panel.document.chapters[1].chapter_id;
    std::vector<double> times;
    for (int i = 0; i < SAVES; ++i) {
        panel.select_chapter(other_id);
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        panel.select_chapter(big_id);
        QApplication::processEvents();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return figures_of(times);
}

BenchFigures time_saves(ChapterPanel& panel) {
    auto* editor = panel.findChild<QTextEdit*>(QStringLiteral("content_editor"));
    std::vector<double> times;
    for (int i = 0; i < SAVES; ++i) {
        editor->insertPlainText(QStringLiteral("字"));
        QElapsedTimer timer;
        timer.start();
        if (!panel.save_current(false)) {
            std::fprintf(stderr, "save failed\n");
            std::exit(1);
        }
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return figures_of(times);
}

void print(const char* what, const BenchFigures& f) {
    std::printf("%-62s median %8.3f ms, mean %8.3f ms, max %8.3f ms\n", what, f.median, f.mean, f.max);
}

}  // namespace

int main(int argc, char** argv) {
    OffscreenBenchApplication application(argc, argv);

    const NovelDocument book = keystroke_book();
    qint64 characters = 0;
    for (const Chapter& chapter : book.chapters) characters += text::length(chapter.content);
    std::printf("book: %lld chapters, %lld characters; typed chapter: %lld characters\n",
                static_cast<long long>(book.chapters.size()), static_cast<long long>(characters),
                static_cast<long long>(text::length(book.chapters[0].content)));

    QTemporaryDir folder;
    const QString large_path = write_book(folder, QStringLiteral("large"), book);
    const QString alone_path =
        write_book(folder, QStringLiteral("alone"), NovelDocument(QStringLiteral("單章"), {book.chapters[0]}));

    BenchFigures large_keys, alone_keys, saves, loads;
    {
        ChapterPanel panel(large_path);
        panel.resize(1400, 900);
        panel.show();
        QApplication::processEvents();
        large_keys = time_keystrokes(panel);
        saves = time_saves(panel);
        loads = time_loads(panel);
    }
    {
        ChapterPanel panel(alone_path);
        panel.resize(1400, 900);
        panel.show();
        QApplication::processEvents();
        alone_keys = time_keystrokes(panel);
    }
    print("keystroke, 200,000-char chapter in the 3,000,000-char book:", large_keys);
    print("keystroke, the same chapter alone in a one-chapter book:", alone_keys);
    print("autosave (save_current) of the whole 3,000,000-char book:", saves);
    print("selecting the 200,000-char chapter (load and lay out):", loads);
    std::printf("(%d keystrokes each, repaint included; %d saves and loads)\n", KEYSTROKES, SAVES);
    return 0;
}
