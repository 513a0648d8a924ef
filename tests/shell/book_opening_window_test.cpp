// The window's side of opening a book: it tells the author what the opening settled, and keeps
// the book's lock while it shows the book, so that no second window opens it.
#include "app/books/book_lock.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/books/operation_journal.h"
#include "app/books/restore_journal.h"
#include "app/book_ui.h"
#include "app/data_safety/data_safety_panel.h"
#include "app/main_window.h"
#include "app/novel_tools_panel.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "tests/support/scripted_prompter.h"
#include "tests/shell/window_settling.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>
#include <gtest/gtest.h>

namespace {

const QString ROLLBACK = QStringLiteral("data_2026-03-01_14-05-09_0123abcd");

class BookOpeningWindowTest : public ::testing::Test {
protected:
    void SetUp() override { testenv::clear_settings(); }

    QString make_book(const QString& name) { return BookManager::create_book(folder.path(), name); }

    // A book whose restore was cut short: with data/ set aside (`data_gone`) or already replaced.
    void cut_short_restore(const QString& root, bool data_gone) {
        const BookPaths book(root);
        QDir().mkpath(book.restore_rollbacks_dir());
        const QString rollback = book.restore_rollbacks_dir() + "/" + ROLLBACK;
        ASSERT_TRUE(QDir().rename(book.data_dir(), rollback));
        if (!data_gone) testenv::write_files(book.data_dir(), testenv::files_under(rollback));
        RestoreJournal::write(book, {QStringLiteral("book_2026-03-01_14-05-00_89abcdef.zip"), ROLLBACK,
                                     QStringLiteral(".book-restore.Ab12Cd"), QString()});
    }
    QList<ScriptedPrompter::Shown> boxes() const { return prompts.message_boxes(); }

    TempFolder folder;
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
};

TEST_F(BookOpeningWindowTest, TheWindowTellsWhatTheOpeningSettled) {
    const QString first = make_book(QStringLiteral("第一本書"));
    cut_short_restore(first, true);
    MainWindow window(first);
    EXPECT_EQ(window.project_root(), first);
    EXPECT_TRUE(QFileInfo(first + "/data/novel.json").isFile());
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].kind, "warning");
    EXPECT_EQ(boxes()[0].title, QStringLiteral("完整新書還原未完成"));
    EXPECT_TRUE(boxes()[0].text.contains(QStringLiteral("系統已把還原前的資料放回這本新書")));

    // On a switch the box follows the new book's interface.
    const QString second = make_book(QStringLiteral("第二本書"));
    cut_short_restore(second, false);
    prompts.shown.clear();
    prompts.answers << second;
    window.open_book();
    EXPECT_EQ(window.project_root(), second);
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].kind, "information");
    EXPECT_EQ(boxes()[0].title, QStringLiteral("完整新書還原已完成"));
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith(QStringLiteral("已開啟新書：")));
}

TEST_F(BookOpeningWindowTest, WhatAnOpeningSettledIsToldUntilAWindowHasShownItThenNeverAgain) {
    const QString first = make_book(QStringLiteral("第一本書"));
    const QString second = make_book(QStringLiteral("第二本書"));
    for (const QString& root : {first, second}) {
        cut_short_restore(root, true);
        // An opening whose box was never shown (the program was killed before the window came up).
        const OpenedBook unseen = BookManager::open_book(root);
        ASSERT_TRUE(unseen.notice.has_value());
        EXPECT_TRUE(QFileInfo::exists(BookPaths(root).opening_notice()));
    }
    const auto told_once = [&](const QString& root) {
        ASSERT_EQ(boxes().size(), 1);
        EXPECT_EQ(boxes()[0].title, QStringLiteral("完整新書還原未完成"));
        EXPECT_TRUE(boxes()[0].text.contains(QStringLiteral("系統已把還原前的資料放回這本新書")));
        EXPECT_FALSE(QFileInfo::exists(BookPaths(root).opening_notice()));
        prompts.shown.clear();
    };
    {
        MainWindow window(first);  // at start-up
        told_once(first);
        prompts.answers << second;  // on a switch
        window.open_book();
        EXPECT_EQ(window.project_root(), second);
        told_once(second);
        prompts.answers << first;
        window.open_book();
        EXPECT_EQ(window.project_root(), first);
        EXPECT_TRUE(boxes().isEmpty());
    }
    EXPECT_FALSE(BookManager::open_book(second).notice.has_value());
}

// An interrupted operation that the opening could not put back (its backup is gone) stays named on
// the status bar, like the files that cannot be read, until its journal is gone.
TEST_F(BookOpeningWindowTest, AnInterruptedOperationNotPutBackStaysOnTheStatusBar) {
    const QString first = make_book(QStringLiteral("第一本書"));
    const QString interrupted = make_book(QStringLiteral("被中斷的書"));
    const BookPaths paths(interrupted);
    ASSERT_TRUE(QDir().mkpath(paths.hidden_dir()));
    OperationJournal::begin(paths, OperationJournal::LINKED_UPDATE, paths.book_backups_dir() + "/gone.zip");
    const QString line = QStringLiteral("上次的「正文資料連動更新」被中斷，尚未復原");
    {
        // At start-up.
        MainWindow window(interrupted);
        ASSERT_TRUE(window_settled(window));
        window.statusBar()->clearMessage();
        EXPECT_TRUE(window.statusBar()->currentMessage().startsWith(line)) << window.statusBar()->currentMessage().toStdString();
    }
    prompts.shown.clear();
    MainWindow window(first);
    ASSERT_TRUE(window_settled(window));
    EXPECT_FALSE(window.statusBar()->currentMessage().contains(line));
    prompts.answers << interrupted;
    window.open_book();
    ASSERT_EQ(window.project_root(), interrupted);
    ASSERT_TRUE(window_settled(window));
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].title, QStringLiteral("中斷的操作尚未復原"));
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith(QStringLiteral("已開啟新書：")));
    EXPECT_TRUE(window.statusBar()->currentMessage().contains(line)) << window.statusBar()->currentMessage().toStdString();
    window.statusBar()->showMessage(QStringLiteral("別的訊息"));
    window.statusBar()->clearMessage();
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith(line)) << window.statusBar()->currentMessage().toStdString();

    // Once the journal is gone (a restore the author chose ended it), the line goes.
    QFile::remove(paths.operation_journal());
    emit window.book_ui().novel_tools_panel->data_safety_panel->data_restored();
    ASSERT_TRUE(window_settled(window));
    window.statusBar()->clearMessage();
    EXPECT_FALSE(window.statusBar()->currentMessage().contains(line));
}

TEST_F(BookOpeningWindowTest, ADamagedBookIsNotOpenedAndGetsNoBlankFiles) {
    const QString first = make_book(QStringLiteral("第一本書"));
    const QString damaged = make_book(QStringLiteral("被中斷的書"));
    cut_short_restore(damaged, true);
    QFile::remove(BookPaths(damaged).restore_journal());  // as an older version left it
    MainWindow window(first);
    prompts.answers << damaged;
    window.open_book();
    EXPECT_EQ(window.project_root(), first);
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].title, QStringLiteral("無法開啟新書"));
    EXPECT_TRUE(boxes()[0].text.contains(BookPaths(damaged).restore_rollbacks_dir() + "/" + ROLLBACK));
    EXPECT_FALSE(QFileInfo::exists(damaged + "/data"));
}

TEST_F(BookOpeningWindowTest, OneWindowPerBook) {
    const QString first = make_book(QStringLiteral("第一本書"));
    const QString second = make_book(QStringLiteral("第二本書"));
    {
        MainWindow window(first);
        EXPECT_THROW(MainWindow again(first), BookLockedError);

        // A switch to a book that another window shows is refused; the current book stays.
        {
            MainWindow other(second);
            prompts.answers << first;
            other.open_book();
            EXPECT_EQ(other.project_root(), second);
            ASSERT_EQ(boxes().size(), 1);
            EXPECT_EQ(boxes()[0].kind, "warning");
            EXPECT_EQ(boxes()[0].title, BookLockedError::TITLE);
            EXPECT_TRUE(boxes()[0].text.startsWith(QStringLiteral("這本新書已在另一個視窗開啟")));
        }

        // Opening its own book again keeps the lock.
        prompts.shown.clear();
        prompts.answers << first;
        window.open_book();
        EXPECT_TRUE(boxes().isEmpty());
        EXPECT_EQ(window.project_root(), first);
        EXPECT_THROW(BookLock::acquire(first), BookLockedError);

        // Switching away releases it.
        prompts.answers << second;
        window.open_book();
        EXPECT_EQ(window.project_root(), second);
        EXPECT_NO_THROW(BookLock::acquire(first));
        EXPECT_THROW(BookLock::acquire(second), BookLockedError);
    }
    EXPECT_NO_THROW(BookLock::acquire(second)) << "closing the window releases its book";
}

}  // namespace
