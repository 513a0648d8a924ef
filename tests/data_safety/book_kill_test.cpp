// The program killed in the middle of its writes (a power cut, a task manager): after the next
// opening the book holds one complete version of its data, the author has been told about a
// restore that was cut short, and no temporary file or staging folder is left.
#include "app/books/book_manager.h"
#include "app/books/book_opening_checks.h"
#include "app/books/book_paths.h"
#include "app/books/restore_journal.h"
#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "app/data_safety/book_backup_service.h"
#include "app/data_safety/chapter_recovery_service.h"
#include "tests/data_safety/child/book_kill_fixtures.h"
#include "tests/support/operation_kill.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <thread>

namespace {

using testenv::Files;
using Step = BookBackupService::RestoreStep;

QByteArray stored_bytes(const NovelDocument& document) {
    return dump_json_bytes(document.to_dict(), JsonTextOptions::store()) + '\n';
}

// How many kills each random-kill test makes: a few dozen in the test suite; set
// SOLVANE_KILL_ROUNDS for a long run by hand.
int kill_rounds(int suite_default) {
    bool ok = false;
    const int rounds = qEnvironmentVariableIntValue("SOLVANE_KILL_ROUNDS", &ok);
    return ok && rounds > 0 ? rounds : suite_default;
}

// What the program's own routines leave while they write, anywhere in the book.
QStringList leftovers_in(const QString& root) {
    // The pattern matches names that end in a dot, eight lowercase hex digits and ".tmp", such as
    // "novel.json.0a1b2c3d.tmp". It is static so that it is compiled only once for all calls.
    static const QRegularExpression temporary(QStringLiteral("\\.[0-9a-f]{8}\\.tmp$"));
    QStringList found;
    // Hidden is included so that entries whose names start with a dot are listed too.
    // Subdirectories makes the walk reach every depth under root, so leftovers in nested folders
    // are found.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        // A hit is a temporary file, a staging folder, or the journal itself. Paths are made
        // relative to root, so a failing check prints short names, and a clean book gives an empty
        // list that equals QStringList().
        if (temporary.match(name).hasMatch() || name.startsWith(BookPaths::RESTORE_STAGING_PREFIX) ||
            name == BookPaths::RESTORE_JOURNAL_FILE)
            found << QDir(root).relativeFilePath(path);
    }
    return found;
}

// The program with the book open, doing one kind of write until it is killed.
class Child {
public:
    // The args choose which operation the helper program runs. A fatal ASSERT cannot be used in a
    // constructor, so a failed start is only recorded with EXPECT.
    explicit Child(const QStringList& args) {
        process_.start(QStringLiteral(BOOK_OPS_CHILD), args);
        EXPECT_TRUE(process_.waitForStarted(10000));
    }
    // A child that is still running is killed here, so that an early return from a failed
    // assertion leaves no process holding the book open.
    ~Child() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    // Waits for `lines` more lines ("ready", "done"); false when the child stalled or ended.
    bool wait_lines(int lines) {
        // Each readLine consumes one complete line. Lines that arrive together are all counted, so
        // seen can pass lines. For example, wait_lines(2) returns after a single wait when
        // "ready\ndone\n" comes in one chunk. waitForReadyRead fails on the 20-second timeout or
        // when the child exits.
        for (int seen = 0; seen < lines;) {
            if (!process_.canReadLine() && !process_.waitForReadyRead(20000)) return false;
            while (process_.canReadLine()) {
                process_.readLine();
                ++seen;
            }
        }
        return true;
    }
    void kill() {
        // SIGKILL cannot be caught, so the child gets no chance to finish its write or tidy up,
        // much as in a power cut.
        ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), SIGKILL), 0);
        wait_killed();
    }
    // Reaped, so that its lock is seen as stale.
    void wait_killed() {
        ASSERT_TRUE(process_.waitForFinished(20000));
        // CrashExit is required. A normal exit means the operation ran to its end before the kill,
        // so that round tested nothing, and the child's stderr is printed.
        ASSERT_EQ(process_.exitStatus(), QProcess::CrashExit)
            << "the child ended on its own: " << process_.readAllStandardError().toStdString();
    }

private:
    QProcess process_;
};

// A book whose data is version B, with backups of version A and of version B.
class KilledBookTest : public ::testing::Test {
protected:
    // data/ first holds novel 0 (version A), which is archived. It then holds novel 1 plus
    // extra.json (version B), which is also archived. Since extra.json exists only in B, a restore
    // of A that stops halfway cannot pass for either complete version.
    void SetUp() override {
        root = BookManager::create_book(folder.path(), QStringLiteral("霧港"));
        BookBackupService service(root);
        NovelRepository(book().novel()).save(book_kill_fixtures::novel(0));
        version_a = testenv::files_under(book().data_dir());
        archive_a = service.create_backup(QStringLiteral("甲稿")).path();
        NovelRepository(book().novel()).save(book_kill_fixtures::novel(1));
        testenv::write_file(book().data_dir() + "/extra.json", "{\"只在乙稿\": true}\n");
        version_b = testenv::files_under(book().data_dir());
        archive_b = service.create_backup(QStringLiteral("乙稿")).path();
    }
    BookPaths book() const { return BookPaths(root); }
    // Archives and rollback folders that the restores piled up, all but the two archives; and the
    // notice of the last opening, as the window drops it once it has shown it.
    void prune() {
        // The notice is dropped first, so that the next opening's notice can come only from the
        // restore killed in that round.
        book_opening::notice_shown(book());
        QDir backups(book().book_backups_dir());
        // Every restore makes a safety archive. Deleting every zip except the two fixtures keeps
        // the backups folder from growing from one round to the next.
        for (const QString& name : backups.entryList({QStringLiteral("*.zip")}, QDir::Files))
            if (backups.filePath(name) != archive_a && backups.filePath(name) != archive_b) backups.remove(name);
        QDir(book().restore_rollbacks_dir()).removeRecursively();
    }

    TempFolder folder;
    QString root;
    Files version_a, version_b;
    QString archive_a, archive_b;
};

// ---- stopped after each step of a restore ----

TEST_F(KilledBookTest, ARestoreStoppedAfterEachStepIsSettledAtTheNextOpening) {
    // The table gives the expected result of the next opening for each step. Before the journal is
    // written, the restore leaves no trace. With the journal written but data/ untouched, the
    // notice says the restore did not happen. With data/ set aside, version B is put back and the
    // staged copy of A is kept. Once the restored data is in, A stays and the notice says the
    // restore completed. After the journal is removed, there is nothing to report.
    const struct {
        Step step;
        const char* what;
        bool restored;       // data/ holds the archive (version A) afterwards, else still version B
        QString notice;      // the title the author is shown, or none
        bool kept_copy;      // the staged copy is kept in restore_rollbacks
    } cases[] = {
        {Step::Verified, "archive verified", false, {}, false},
        {Step::SafetyBackupMade, "safety backup made", false, {}, false},
        {Step::Staged, "archive staged", false, {}, false},
        {Step::JournalWritten, "journal written", false, QStringLiteral("完整新書還原沒有進行"), false},
        {Step::DataSetAside, "data/ set aside", false, QStringLiteral("完整新書還原未完成"), true},
        {Step::RestoredDataMovedIn, "restored data moved in", true, QStringLiteral("完整新書還原已完成"), false},
        {Step::JournalRemoved, "journal removed", true, {}, false},
        {Step::StagingRemoved, "staging folder removed", true, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Pruning, restoring B and pruning again makes each case start from version B, with only
        // the two archives and no notice, whatever the case before it left.
        prune();
        BookBackupService(root).restore_backup(archive_b);  // version B again
        prune();
        {
            // The child prints one line after the given step. It is then expected to end
            // abnormally on its own, so wait_killed only reaps it rather than sending a signal.
            Child child({QStringLiteral("restore-step"), root, archive_a, QString::number(static_cast<int>(c.step))});
            ASSERT_TRUE(child.wait_lines(1));
            child.wait_killed();
        }
        const OpenedBook opened = BookManager::open_book(root);
        EXPECT_EQ(testenv::files_under(book().data_dir()), c.restored ? version_a : version_b);
        EXPECT_EQ(opened.notice ? opened.notice->title : QString(), c.notice);
        if (opened.notice) {
            EXPECT_TRUE(opened.notice->text.contains(QFileInfo(archive_a).fileName()));
        }
        // Only the DataSetAside case may keep a failed_restore_ folder, and that folder must hold
        // the staged copy of version A.
        const QStringList kept = QDir(book().restore_rollbacks_dir()).entryList({QStringLiteral("failed_restore_*")}, QDir::Dirs);
        ASSERT_EQ(kept.size(), c.kept_copy ? 1 : 0);
        if (c.kept_copy) {
            EXPECT_EQ(testenv::files_under(book().restore_rollbacks_dir() + "/" + kept.first()), version_a);
        }
        EXPECT_EQ(leftovers_in(root), QStringList());
    }
}

TEST_F(KilledBookTest, AnOpeningKilledBeforeItsBoxWasShownStillTellsOfTheCutShortRestore) {
    {
        // Stopping after data/ is set aside leaves the journal in place, which the assertion below
        // confirms. The openings that follow must settle that journal.
        Child child({QStringLiteral("restore-step"), root, archive_a, QString::number(static_cast<int>(Step::DataSetAside))});
        ASSERT_TRUE(child.wait_lines(1));
        child.wait_killed();
    }
    ASSERT_TRUE(QFileInfo::exists(book().restore_journal()));
    // The callback checks the book after each killed opening: version B is back, the journal is
    // gone, and a notice naming archive A still appears. It passes because the notice is written
    // before the journal is dropped.
    const int kills = operation_kill::expect_every_settling_kill_told(
        QStringLiteral(BOOK_OPS_CHILD), root, testenv::files_under(root), [&](const OpenedBook& opened) {
            EXPECT_EQ(testenv::files_under(book().data_dir()), version_b);
            EXPECT_FALSE(QFileInfo::exists(book().restore_journal()));
            ASSERT_TRUE(opened.notice);
            EXPECT_TRUE(opened.notice->title.startsWith(QStringLiteral("完整新書還原"))) << opened.notice->title.toStdString();
            EXPECT_TRUE(opened.notice->text.contains(QFileInfo(archive_a).fileName()));
        });
    EXPECT_EQ(kills, 2) << "its one write (the notice) and the end of the opening";
}

TEST_F(KilledBookTest, AFormerDataFolderThatCouldNotBePutBackIsPutBackAtTheNextOpening) {
    const QString READ_ONLY = QStringLiteral("Read-only file system");
    const struct {
        const char* what;
        // The folder mover of the restore for its n-th move (1: data/ aside, 2: the restored copy
        // in, 3: whatever stands as data/ aside after a failure, 4: the former data back).
        std::function<void(int move, const QString& source, const QString& target)> mover;
        bool data_left;  // a data/ folder stands after the failed restore
    } cases[] = {
        {"the restored copy cannot be moved in, nor the former data back",
         [&](int move, const QString& source, const QString& target) {
             // In this case only the first move (data/ aside) succeeds. The move of the restored
             // copy in and the move of version B back both fail, so no data/ folder stands
             // afterwards.
             if (move >= 2) throw RuntimeError(READ_ONLY);
             QDir().rename(source, target);
         },
         false},
        {"the restored copy fails its check and cannot be moved aside again",
         [&](int move, const QString& source, const QString& target) {
             // Moves 1 and 2 succeed, but world.json is deleted from the restored copy once it has
             // been moved in, so its check fails. Move 3 (setting that copy aside) fails, so the
             // broken data/ stays in place.
             if (move >= 3) throw RuntimeError(READ_ONLY);
             QDir().rename(source, target);
             if (move == 2) QFile::remove(target + "/world.json");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prune();
        BookBackupService(root).restore_backup(archive_b);
        prune();
        BookBackupService service(root);
        int moves = 0;
        // moves counts across one restore only, because it starts at zero for each case. The
        // pre-increment makes the first move number 1, as the table expects.
        service.set_folder_mover([&](const QString& source, const QString& target) { c.mover(++moves, source, target); });
        EXPECT_TRUE(message_of([&] { service.restore_backup(archive_a); }).startsWith(QStringLiteral("完整新書還原失敗：")));
        ASSERT_EQ(QFileInfo::exists(book().data_dir()), c.data_left);
        EXPECT_TRUE(QFileInfo::exists(book().restore_journal())) << "the journal stays while data/ is not complete";

        // The journal left behind lets the opening put version B back and report the restore as
        // not completed, even though the restore itself could not undo its work.
        const OpenedBook opened = BookManager::open_book(root);
        EXPECT_EQ(testenv::files_under(book().data_dir()), version_b);
        ASSERT_TRUE(opened.notice.has_value());
        EXPECT_EQ(opened.notice->title, QStringLiteral("完整新書還原未完成"));
        EXPECT_EQ(leftovers_in(root), QStringList());
    }
}

TEST_F(KilledBookTest, TheJournalNamesTheFoldersOnlyWhileDataIsSwapped) {
    BookBackupService service(root);
    std::map<Step, bool> journal_seen;
    // The hook runs after each step and records whether the journal exists at that moment. At
    // JournalWritten it checks the journal's contents: it names archive A, its staging folder
    // already holds the staged novel.json, and the rollback folder it names does not yet exist
    // because data/ has not been moved.
    service.set_step_hook([&](Step done) {
        journal_seen[done] = QFileInfo::exists(book().restore_journal());
        if (done != Step::JournalWritten) return;
        const std::optional<RestoreJournal> journal = RestoreJournal::read(book());
        ASSERT_TRUE(journal.has_value());
        EXPECT_EQ(journal->backup_file, QFileInfo(archive_a).fileName());
        EXPECT_TRUE(QFileInfo(book().hidden_dir() + "/" + journal->staging_folder + "/data/novel.json").isFile());
        EXPECT_TRUE(journal->rollback_folder.startsWith(QStringLiteral("data_")));
        EXPECT_FALSE(QFileInfo::exists(book().restore_rollbacks_dir() + "/" + journal->rollback_folder));
    });
    const RestoreResult result = service.restore_backup(archive_a);
    // The journal must exist exactly from JournalWritten through RestoredDataMovedIn, which is the
    // span in which data/ may be missing or half swapped.
    const std::map<Step, bool> expected = {{Step::Verified, false},        {Step::SafetyBackupMade, false},
                                           {Step::Staged, false},          {Step::JournalWritten, true},
                                           {Step::DataSetAside, true},     {Step::RestoredDataMovedIn, true},
                                           {Step::JournalRemoved, false},  {Step::StagingRemoved, false}};
    EXPECT_EQ(journal_seen, expected);
    EXPECT_TRUE(QFileInfo(result.rollback_path()).isDir());
}

// ---- killed at random moments ----

// Kills the child at a random moment of its n-th write (n random in 0..2; 0 is the start-up),
// `rounds` times, and runs `check` on the book after each kill.
void kill_at_random(const QStringList& args, qint64 write_us, int rounds, const std::function<void(int round)>& check) {
    // The seed goes into every round's trace, so a failure reports the seed that produced it.
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> finished(0, 2);
    // The sleep covers up to one and a half times the measured write. For example, a write_us of
    // 2000 draws from 0 to 3000 microseconds, so some kills land after the write has finished.
    std::uniform_int_distribution<qint64> delay_us(0, 3 * write_us / 2);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round << ", seed " << seed);
        {
            Child child(args);
            // Waiting for 1, 2 or 3 lines places the kill in the start-up or in the first or
            // second write.
            ASSERT_TRUE(child.wait_lines(1 + finished(random))) << "child stalled";
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
            child.kill();
        }
        check(round);
        // An ASSERT failing inside check returns only from the lambda, so the rounds stop here
        // instead of running on a broken book.
        if (testing::Test::HasFatalFailure()) return;
    }
}

// This takes the middle of three timings, in microseconds, with a floor of 500. For example, 800,
// 2400 and 1200 sort to 800, 1200 and 2400, giving 1200, while 120, 200 and 300 give 500.
qint64 median_us(const std::function<void()>& write) {
    std::vector<qint64> times;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        write();
        times.push_back(timer.nsecsElapsed() / 1000);
    }
    std::sort(times.begin(), times.end());
    return std::max<qint64>(times[1], 500);
}

TEST_F(KilledBookTest, ARestoreKilledAnywhereLeavesOneCompleteVersionAndTellsTheAuthor) {
    qint64 restore_us = 0;
    {
        const OpenedBook opened = BookManager::open_book(root);
        const BookBackupService service(opened.root);
        int turn = 0;
        // The timed restores alternate A, B, A, so each one really swaps data/ instead of
        // restoring the version already in place.
        restore_us = median_us([&] { service.restore_backup(turn++ % 2 ? archive_b : archive_a); });
    }
    std::map<QString, int> outcomes;
    int leftovers = 0;
    const int rounds = kill_rounds(30);
    kill_at_random({QStringLiteral("restore"), root, archive_a, archive_b}, restore_us, rounds, [&](int) {
        // A journal present before the opening means a restore was cut short. That journal is one
        // of the entries leftovers_in counts, so it is not counted as a leftover here.
        const bool cut_short = QFileInfo::exists(book().restore_journal());
        leftovers += leftovers_in(root).size() - (cut_short ? 1 : 0);
        const OpenedBook opened = BookManager::open_book(root);
        const Files data = testenv::files_under(book().data_dir());
        // data/ must equal one whole version. A mix of A's and B's files fails, and so does a
        // missing extra.json when B is expected.
        ASSERT_TRUE(data == version_a || data == version_b) << "data/ holds " << data.size() << " files of no complete version";
        ASSERT_EQ(opened.notice.has_value(), cut_short) << "the author is told exactly when a restore was cut short";
        ASSERT_EQ(leftovers_in(root), QStringList());
        // Results are tallied by version and notice title, and printed below to show which kinds
        // of interruption the random kills reached.
        ++outcomes[(data == version_a ? QStringLiteral("甲稿") : QStringLiteral("乙稿")) + QStringLiteral(" / ") +
                   (opened.notice ? opened.notice->title : QStringLiteral("沒有中斷的還原"))];
        prune();
    });
    std::printf("[ kill     ] %d restores killed (one restore %lld us), %d leftovers removed:\n", rounds,
                static_cast<long long>(restore_us), leftovers);
    for (const auto& [outcome, count] : outcomes) std::printf("[ kill     ]   %s: %d\n", outcome.toUtf8().constData(), count);
}

TEST_F(KilledBookTest, ABackupKilledAnywhereLeavesOnlyCompleteArchives) {
    // Timing makes three extra archives, which prune removes before the kills begin.
    qint64 backup_us = median_us([&] { BookBackupService(root).create_backup(); });
    prune();
    // Backups get a third of the restore rounds, but never fewer than ten.
    const int rounds = std::max(kill_rounds(30) / 3, 10);
    int leftovers = 0;
    kill_at_random({QStringLiteral("backup"), root}, backup_us, rounds, [&](int) {
        leftovers += leftovers_in(root).size();
        const OpenedBook opened = BookManager::open_book(root);
        ASSERT_EQ(testenv::files_under(book().data_dir()), version_b);
        ASSERT_EQ(leftovers_in(root), QStringList());
        // Every archive the service lists must be valid, so a killed backup must not leave a
        // broken archive among the listed ones.
        for (const BackupRecord& record : BookBackupService(opened.root).list_backups())
            ASSERT_TRUE(record.valid()) << record.error().toStdString();
        prune();
    });
    std::printf("[ kill     ] %d backups killed, %d leftovers removed\n", rounds, leftovers);
}

TEST_F(KilledBookTest, SavesKilledAnywhereLeaveCompleteFilesAndNoTemporaryOnes) {
    const NovelRepository repository(book().novel());
    // These are the novel file as it stands after SetUp and the stored bytes of the two fixture
    // novels. After each kill, the novel file and every history file must equal one of them byte
    // for byte.
    const QByteArray versions[3] = {testenv::read_file(book().novel()), stored_bytes(book_kill_fixtures::novel(0)),
                                    stored_bytes(book_kill_fixtures::novel(1))};
    const qint64 save_us = median_us([&] { repository.save(book_kill_fixtures::novel(0)); });
    repository.save(book_kill_fixtures::novel(1));
    const int rounds = std::max(kill_rounds(30) / 3, 10);
    int leftovers = 0;
    // The delay range is based on three times one measured save, so kills are spread across the
    // child's writes and not just the start of the first.
    kill_at_random({QStringLiteral("save"), root}, 3 * save_us, rounds, [&](int) {
        leftovers += leftovers_in(root).size();
        const OpenedBook opened = BookManager::open_book(root);
        ASSERT_NE(std::find(std::begin(versions), std::end(versions), testenv::read_file(book().novel())), std::end(versions));
        ASSERT_EQ(leftovers_in(root), QStringList());
        // Loading chapter recovery must not throw on what a killed save left behind.
        EXPECT_NO_THROW(ChapterRecoveryService(root).load());
        for (const QString& name : QDir(book().novel_history_dir()).entryList(QDir::Files))
            ASSERT_NE(std::find(std::begin(versions), std::end(versions), testenv::read_file(book().novel_history_dir() + "/" + name)),
                      std::end(versions))
                << name.toStdString();
    });
    std::printf("[ kill     ] %d saves killed, %d leftovers removed\n", rounds, leftovers);
}

}  // namespace
