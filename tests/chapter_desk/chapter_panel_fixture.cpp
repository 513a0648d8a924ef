/*
 * Helpers for the chapter-page test fixture: building chapters with fixed ids, writing and reading
 * the book file through NovelRepository, opening the panel, and driving its widgets and actions by
 * object name. A test first writes a book, then open_panel builds a ChapterPanel on that file and
 * runs its deferred work, then the test types or triggers actions and reads the result back from
 * disk with stored(). break_saving and repair_saving are meant to be called as a pair in that
 * order, because repair deletes the folder and then moves the file set aside back.
 */
#include "tests/chapter_desk/chapter_panel_fixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextCursor>

Chapter ChapterPanelTest::chapter(int number, const QString& title, const QString& content, const QString& summary,
                                  const QString& notes) {
    // Both timestamps are fixed, so chapters made from the same arguments always carry the same
    // values.
    return Chapter(title, content, summary, notes, id_of(number), QStringLiteral("2026-01-02T03:04:05+00:00"),
                   QStringLiteral("2026-01-02T03:04:05+00:00"));
}

// The number is padded with zeros to 32 decimal digits, e.g. 9 becomes 31 zeros followed by 9.
QString ChapterPanelTest::id_of(int number) { return QStringLiteral("%1").arg(number, 32, 10, QChar(u'0')); }

void ChapterPanelTest::write_book(const QList<Chapter>& chapters, const QString& title) {
    NovelRepository(novel_path()).save(NovelDocument(title, chapters));
}

void ChapterPanelTest::write_numbered_book(int count) {
    QList<Chapter> chapters;
    for (int i = 1; i <= count; ++i)
        chapters.append(chapter(i, QStringLiteral("第%1章").arg(i), QStringLiteral("正文%1").arg(i)));
    write_book(chapters);
}

// Each call loads the file again, so the helpers below see what was last saved, not the panel's
// memory.
NovelDocument ChapterPanelTest::stored() const { return NovelRepository(novel_path()).load(); }

QStringList ChapterPanelTest::stored_titles() const {
    QStringList titles;
    for (const Chapter& c : stored().chapters) titles.append(c.title);
    return titles;
}

QString ChapterPanelTest::stored_content(const QString& chapter_id) const {
    for (const Chapter& c : stored().chapters)
        if (c.chapter_id == chapter_id) return c.content;
    // A marker that no real content in these tests holds, so a missing chapter cannot pass an
    // empty-content check.
    return QStringLiteral("<missing>");
}

ChapterPanel& ChapterPanelTest::open_panel() {
    // The new panel is built before the assignment releases the old one; settle then lets its
    // deferred recovery check run.
    panel = std::make_unique<ChapterPanel>(novel_path());
    settle();
    return *panel;
}

QStringList ChapterPanelTest::list_texts() const {
    QStringList texts;
    for (int i = 0; i < list()->count(); ++i) texts.append(list()->item(i)->text());
    return texts;
}

void ChapterPanelTest::trigger(const char* action_name) const {
    QAction* action = panel->findChild<QAction*>(QString::fromLatin1(action_name));
    // A failed ASSERT returns only from this helper; the calling test keeps running with the
    // failure recorded.
    ASSERT_NE(action, nullptr) << action_name;
    action->trigger();
}

void ChapterPanelTest::type(const QString& text) const {
    QTextEdit* editor = content();
    QTextCursor cursor = editor->textCursor();
    // Moving to the end makes typed text append, e.g. typing 打字 into 正文1 gives 正文1打字.
    cursor.movePosition(QTextCursor::End);
    editor->setTextCursor(cursor);
    editor->insertPlainText(text);
}

void ChapterPanelTest::settle() {
    // Several passes let work that is posted while earlier events are handled run as well.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

void ChapterPanelTest::break_saving() {
    // The real file is moved aside and a folder takes its name, so any save to novel_path fails.
    ASSERT_TRUE(QFile::rename(novel_path(), novel_path() + ".aside"));
    ASSERT_TRUE(QDir().mkpath(novel_path() + "/blocked"));
}

void ChapterPanelTest::repair_saving() {
    ASSERT_TRUE(QDir(novel_path()).removeRecursively());
    ASSERT_TRUE(QFile::rename(novel_path() + ".aside", novel_path()));
}

int ChapterPanelTest::count_shown(const QString& kind, const QString& title) const {
    int count = 0;
    // Boxes must match both kind and title, so repeated failures of one save are counted once per
    // attempt.
    for (const auto& box : prompts.shown)
        if (box.kind == kind && box.title == title) ++count;
    return count;
}
