/*
 * Drives start_program through source and packaged runs and checks what start-up leaves behind. A
 * runtime override chooses the checkout, and a private LOCALAPPDATA holds the per-user folder. The
 * tests check the returned window, the installed crash reporter, and the single box shown when the
 * default book cannot be opened, is locked, or has a manuscript that cannot be read. A run_ helper
 * must be called before start_program, and TearDown puts back the private runtime and
 * LOCALAPPDATA. Each case clears prompts_.shown before counting boxes.
 */
#include "app/startup.h"

#include "app/books/book_lock.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/books/restore_journal.h"
#include "app/data_safety/crash_reporter.h"
#include "app/main_window.h"
#include "app/runtime_paths.h"
#include "app/ui/store_failures.h"
#include "tests/shell/private_runtime.h"
#include "tests/shell/window_settling.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs the start-up as a source run of a given checkout, or as a packaged run whose per-user
// folder lies in a private LOCALAPPDATA; restores the environment afterwards.
class StartProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::clear_settings();
        // Saved before LOCALAPPDATA is pointed at local_, so TearDown can put the earlier value
        // back.
        saved_local_ = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", local_.path().toUtf8());
    }
    void TearDown() override {
        // Without this, later tests in the binary would keep the bin folder and packaged flag set
        // by these runs.
        use_private_runtime();
        qputenv("LOCALAPPDATA", saved_local_);
    }
    // A source run: a bin folder under folder_, the given checkout, and the packaged flag off; the
    // checkout itself is then opened as the default book.
    void run_from_source(const QString& checkout) {
        set_runtime_override(RuntimeOverride{folder_.file("bin"), checkout, false});
    }
    // A packaged run: the flag is on, and the default book is the per-user folder, not the
    // checkout.
    void run_packaged() { set_runtime_override(RuntimeOverride{folder_.file("bin"), folder_.file("checkout"), true}); }
    QString user_root() const { return local_.file("SolvaneNovel"); }

    TempFolder folder_;
    TempFolder local_;
    ScriptedPrompter prompts_;
    ScopedPrompter scope_{prompts_};

private:
    QByteArray saved_local_;
};

TEST_F(StartProgramTest, OpensTheDefaultBookWithTheReporterInstalledOnIt) {
    const QString book = BookManager::create_book(folder_.path(), QStringLiteral("預設書"));
    run_from_source(book);
    // An empty optional means start-up ended; otherwise the result owns the window and the crash
    // reporter.
    std::optional<StartedProgram> program = start_program();
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(CrashReporter::installed(), program->crash_reporter.get());
    EXPECT_EQ(program->crash_reporter->logs_dir(), book + "/.solvane/logs");
    EXPECT_EQ(program->window->project_root(), book);
    EXPECT_TRUE(program->window->isVisible());
    EXPECT_TRUE(prompts_.shown.isEmpty());
    // Destroying the program must also take down its reporter, or installed() would still point at
    // it.
    program.reset();
    EXPECT_EQ(CrashReporter::installed(), nullptr);
}

TEST_F(StartProgramTest, ADefaultBookThatCannotBeOpenedEndsTheStartUpWithItsReason) {
    const QString empty_checkout = folder_.file("empty");
    QDir().mkpath(empty_checkout);
    // The cases are a table, so more refusals can be added; log_book is where a crash log would
    // appear, so its missing logs folder shows that no crash was reported.
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString log_book;  // where a crash log would have gone
        QString reason;
    } cases[] = {
        {"not a book", [&] { run_from_source(empty_checkout); }, empty_checkout,
         QStringLiteral("這不是有效的 Solvane 新書資料夾，缺少：characters.json、novel.json、world.json")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts_.shown.clear();
        c.arrange();
        // An empty folder has none of the three data files, so the refusal lists them all.
        EXPECT_FALSE(start_program().has_value());
        ASSERT_EQ(prompts_.shown.size(), 1);
        EXPECT_EQ(prompts_.shown[0].kind, "critical");
        EXPECT_EQ(prompts_.shown[0].title, QStringLiteral("Solvane Novel 無法啟動"));
        EXPECT_TRUE(prompts_.shown[0].text.startsWith(QStringLiteral("無法開啟預設新書：") + c.reason))
            << prompts_.shown[0].text.toStdString();
        EXPECT_EQ(CrashReporter::installed(), nullptr);
        EXPECT_FALSE(QFileInfo::exists(c.log_book + "/.solvane/logs")) << "no crash is reported";
    }
}

// A default book whose manuscript cannot be read still starts: the window shows, says why in one
// box, and the chapter editor holds nothing it could save over the author's file.
TEST_F(StartProgramTest, ADefaultBookWithAnUnreadableManuscriptStillStarts) {
    const QString shapeless = BookManager::create_book(folder_.path(), QStringLiteral("無章節"));
    // Valid JSON but not a manuscript object, so the read fails; the exact bytes are kept so the
    // test can compare them after the close.
    testenv::write_file(shapeless + "/data/novel.json", "[]\n");
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString book;
        QByteArray novel;
    } cases[] = {
        {"manuscript unreadable", [&] { run_from_source(shapeless); }, shapeless, "[]\n"},
        {"packaged book unreadable",
         [&] {
             // Only the manuscript is written, as malformed JSON, into the per-user folder before
             // the packaged run is chosen.
             testenv::write_file(user_root() + "/data/novel.json", "{壞");
             run_packaged();
         },
         user_root(), "{壞"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts_.shown.clear();
        c.arrange();
        std::optional<StartedProgram> program = start_program();
        ASSERT_TRUE(program.has_value());
        EXPECT_TRUE(program->window->isVisible());
        EXPECT_EQ(program->window->project_root(), c.book);
        // The test waits until the window has settled before counting boxes, so the opening's
        // failure box has already been shown.
        ASSERT_TRUE(window_settled(*program->window));
        ASSERT_EQ(prompts_.shown.size(), 1);
        EXPECT_EQ(prompts_.shown[0].title, store_failures::OPENING_TITLE);
        EXPECT_TRUE(prompts_.shown[0].text.contains(QStringLiteral("novel.json：無法讀取小說資料")))
            << prompts_.shown[0].text.toStdString();
        EXPECT_TRUE(program->window->close());
        program.reset();
        // Byte-for-byte the same after the close and the reset: the empty editor saved nothing
        // over the author's file.
        EXPECT_EQ(testenv::read_file(c.book + "/data/novel.json"), c.novel);
    }
}

TEST_F(StartProgramTest, ADefaultBookOpenInAnotherWindowEndsTheStartUpWithABox) {
    const QString book = BookManager::create_book(folder_.path(), QStringLiteral("預設書"));
    run_from_source(book);
    {
        // A lock held elsewhere stands in for the other window; it is released when this scope
        // ends, which the retry below relies on.
        const std::shared_ptr<BookLock> other_window = BookLock::acquire(book);
        EXPECT_FALSE(start_program().has_value());
        ASSERT_EQ(prompts_.shown.size(), 1);
        EXPECT_EQ(prompts_.shown[0].kind, "warning");
        EXPECT_EQ(prompts_.shown[0].title, QStringLiteral("新書已在其他視窗開啟"));
        EXPECT_TRUE(prompts_.shown[0].text.startsWith(QStringLiteral("這本新書已在另一個視窗開啟")));
        EXPECT_TRUE(prompts_.shown[0].text.contains(book));
        EXPECT_EQ(CrashReporter::installed(), nullptr);
    }
    prompts_.shown.clear();
    // The same start-up succeeds once the lock is gone, with no box.
    EXPECT_TRUE(start_program().has_value()) << "the book is free once the other window is gone";
    EXPECT_TRUE(prompts_.shown.isEmpty());
}

TEST_F(StartProgramTest, APackagedDefaultBookWhoseRestoreWasCutShortIsSettledNeverFilledBlank) {
    run_packaged();
    const BookPaths book(user_root());
    // The rollback folder holds the three data files, but the data folder itself is missing.
    const QByteArray novel = R"({"format_version": 1, "novel_title": "作者的書", "chapters": []})";
    testenv::write_files(book.restore_rollbacks_dir() + "/data_2026-03-01_14-05-09_0123abcd",
                         {{"characters.json", "[]"}, {"novel.json", novel}, {"world.json", "{}"}});

    // Without a journal (an older version's restore) the book is refused as damaged.
    EXPECT_FALSE(start_program().has_value());
    // Without a journal, the start-up is refused and no blank data folder is created in place of
    // the author's files.
    ASSERT_EQ(prompts_.shown.size(), 1);
    EXPECT_TRUE(prompts_.shown[0].text.startsWith(QStringLiteral("無法開啟預設新書：這本新書缺少資料夾 data，")))
        << prompts_.shown[0].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(book.data_dir())) << "no blank files";

    // With the journal the former data is put back and the window says so.
    prompts_.shown.clear();
    // The journal names the rollback folder written above, which lets start-up move that data
    // back.
    RestoreJournal::write(book, {QString(), QStringLiteral("data_2026-03-01_14-05-09_0123abcd"),
                                 QStringLiteral(".book-restore.Ab12Cd"), QString()});
    std::optional<StartedProgram> program = start_program();
    ASSERT_TRUE(program.has_value());
    // The title comes from the restored novel.json, whose bytes are checked to be unchanged.
    EXPECT_EQ(program->window->book_title(), QStringLiteral("作者的書"));
    EXPECT_EQ(testenv::read_file(book.novel()), novel);
    ASSERT_EQ(prompts_.shown.size(), 1);
    // Exactly one box, telling the author that the whole-book restore had not finished.
    EXPECT_EQ(prompts_.shown[0].title, QStringLiteral("完整新書還原未完成"));
}

}  // namespace
