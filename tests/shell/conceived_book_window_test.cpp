// The toolbar's "構思並新增新書": the parent folder, the conception dialog with the shared provider,
// the creation of the filled-in book and the switch to it.
#include "app/book_ui.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/books/book_manager.h"
#include "app/books/conception/book_conception_dialog.h"
#include "app/characters/character_repository.h"
#include "app/books/book_paths.h"
#include "app/main_window.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <memory>
#include <gtest/gtest.h>

namespace {

class ConceivedBookWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::clear_settings();
        book = BookManager::create_book(folder.path(), QStringLiteral("第一本書"));
    }
    QList<ScriptedPrompter::Shown> boxes() const { return prompts.message_boxes(); }
    // Runs `action` while answering each conception dialog that waits for the author with the next
    // of `fills` (a fill returns whether to accept; false, or no fill left, cancels). Gives how
    // many times a dialog waited.
    int with_dialogs(QList<std::function<bool(BookConceptionDialog&)>> fills, const std::function<void()>& action) {
        int opened = 0;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            // An answered dialog hides at once; one shown again waits for the next fill.
            auto* dialog = qobject_cast<BookConceptionDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            ++opened;
            if (fills.isEmpty() || !fills.takeFirst()(*dialog)) dialog->cancel_button->click();
            else dialog->accept_button->click();
        });
        answerer.start(5);
        action();
        answerer.stop();
        return opened;
    }

    TempFolder folder;
    QString book;
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
};

}  // namespace

TEST_F(ConceivedBookWindowTest, TheConceivedBookIsCreatedAndOpened) {
    MainWindow window(book);
    ASSERT_TRUE(window.toolbar().conceive_book_action->isEnabled());
    TempFolder parent;
    prompts.answers << parent.path();
    bool had_ai = false;
    const int opened = with_dialogs({[&](BookConceptionDialog& dialog) {
                                        had_ai = dialog.generate_button->isEnabled();
                                        dialog.name_edit->setText(QStringLiteral("月城之書"));
                                        dialog.characters_edit->setPlainText(QStringLiteral("林夜｜主角\n白霜"));
                                        dialog.outline_edit->setPlainText(QStringLiteral("第一章｜開場\n第二章"));
                                        return true;
                                    }},
                                    [&] { window.toolbar().conceive_book_action->trigger(); });
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(had_ai);  // the dialog got the shared provider
    const QString created = QDir(parent.path()).filePath(QStringLiteral("月城之書"));
    EXPECT_EQ(window.project_root(), created);
    EXPECT_EQ(window.book_title(), QStringLiteral("月城之書"));
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("已依構思建立並開啟新書：") + created);
    EXPECT_EQ(prompts.titles().first(), QStringLiteral("選擇新書要存放的上層資料夾"));
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].kind, QStringLiteral("information"));
    EXPECT_EQ(boxes()[0].title, QStringLiteral("新書構思建立完成"));
    EXPECT_EQ(boxes()[0].text, QStringLiteral("人物、全書藍圖、劇情方向、章節與大綱已放入對應頁面。\n\n你可以從「故事設計」或「章節」繼續調整。"));
    EXPECT_EQ(window.book_ui().chapter_panel->document.chapters.size(), 2);
    EXPECT_EQ(CharacterRepository(BookPaths(created).characters()).load_all().size(), 2);
}

// The three kinds of failure of the creation (a name taken, a store that cannot be written, a
// parent folder that is no folder) each give the window's box with the error, leave nothing behind
// and keep the current book open.
TEST_F(ConceivedBookWindowTest, EveryKindOfCreationFailureIsShownAndLeavesNothing) {
    struct Case {
        const char* name;
        QString book_name;
        QString parent;  // relative to the test folder
        QString failing_store;  // relative to the new book's folder
    };
    const QString file_parent = folder.file(QStringLiteral("一個檔案"));
    testenv::write_file(file_parent, "不是資料夾");
    const Case cases[] = {
        {"name taken", QStringLiteral("第一本書"), QString(), QString()},
        {"store not written", QStringLiteral("寫不進去"), QString(), QStringLiteral("data/characters.json")},
        {"parent is a file", QStringLiteral("月城之書"), file_parent, QString()},
    };
    MainWindow window(book);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.shown.clear();
        const QString parent = c.parent.isEmpty() ? folder.path() : c.parent;
        const QStringList before = QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        prompts.answers << parent;
        std::unique_ptr<ScopedWriteFailure> failure;
        if (!c.failing_store.isEmpty())
            failure = std::make_unique<ScopedWriteFailure>(QDir(QDir(parent).filePath(c.book_name)).filePath(c.failing_store), ENOSPC);
        const int opened = with_dialogs({[&](BookConceptionDialog& dialog) {
                                            dialog.name_edit->setText(c.book_name);
                                            dialog.characters_edit->setPlainText(QStringLiteral("林夜｜主角"));
                                            return true;
                                        }},
                                        [&] { window.create_conceived_book(); });
        failure.reset();
        EXPECT_EQ(opened, 2) << "the dialog opens again with the conception";
        ASSERT_EQ(boxes().size(), 1);
        EXPECT_EQ(boxes()[0].kind, QStringLiteral("critical"));
        EXPECT_EQ(boxes()[0].title, QStringLiteral("構思新書建立失敗"));
        EXPECT_FALSE(boxes()[0].text.isEmpty());
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        EXPECT_EQ(window.project_root(), book);
    }
}

TEST_F(ConceivedBookWindowTest, AFailedCreationKeepsTheConceptionAndTheCurrentBook) {
    MainWindow window(book);
    prompts.answers << folder.path();
    QStringList names_seen;
    const int opened = with_dialogs(
        {[&](BookConceptionDialog& dialog) {
             dialog.name_edit->setText(QStringLiteral("第一本書"));  // taken
             dialog.premise_edit->setPlainText(QStringLiteral("少年尋找姐姐"));
             return true;
         },
         [&](BookConceptionDialog& dialog) {
             names_seen << dialog.name_edit->text() << dialog.premise_edit->toPlainText();
             return false;
         }},
        [&] { window.create_conceived_book(); });
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(names_seen, (QStringList{QStringLiteral("第一本書"), QStringLiteral("少年尋找姐姐")}));
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].kind, QStringLiteral("critical"));
    EXPECT_EQ(boxes()[0].title, QStringLiteral("構思新書建立失敗"));
    EXPECT_EQ(boxes()[0].text, QStringLiteral("同名的新書資料夾已經存在。"));
    EXPECT_EQ(window.project_root(), book);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("第一本書")});

    // Cancelling the folder dialog opens no conception dialog.
    prompts.shown.clear();
    prompts.answers << QString();
    EXPECT_EQ(with_dialogs({}, [&] { window.create_conceived_book(); }), 0);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(window.project_root(), book);
}
