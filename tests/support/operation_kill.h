#pragma once
// Kill tests of the operations that write several stores after a whole-book backup. A child
// process opens the book as the window does and runs one operation; it is killed at its n-th file
// write (before that write's bytes), for every n the operation has, or right after a step of a
// restore. The next opening, through the real opening path, must give back the book as it was
// before the operation, byte for byte, and tell the author which operation was interrupted.
//
// Header only: the child programs and the tests that drive them include it; the library of test
// fixtures links neither the books nor the data safety area.
#include "app/books/book_manager.h"
#include "app/books/book_opening_checks.h"
#include "app/books/book_paths.h"
#include "app/books/operation_journal.h"
#include "app/common/json_store.h"
#include "app/data_safety/book_backup_service.h"
#include "app/data_safety/operation_settlement.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>

namespace operation_kill {

// ---- in the child

inline std::atomic<int> writes{0};
inline std::atomic<int> kill_at_write{0};

inline int count_write(const QString&) {
    if (++writes == kill_at_write.load()) ::raise(SIGKILL);
    return 0;
}

// Arms a kill point that needs no service: "write:<n>" kills at the n-th file write from now on;
// any other point lets every write through (and counts it).
inline void arm_writes(const QString& point) {
    writes = 0;
    if (point.startsWith(QStringLiteral("write:"))) kill_at_write = point.mid(6).toInt();
    set_write_fault_for_testing(count_write);
}

// Arms the kill point of the child's last argument: "write:<n>" kills at the n-th file write from
// now on, "step:<s>" right after restore step s of `service`, "none" lets the operation end.
inline void arm(const QString& point, BookBackupService& service) {
    arm_writes(point);
    if (point.startsWith(QStringLiteral("step:"))) {
        const int stop_after = point.mid(5).toInt();
        service.set_step_hook([stop_after](BookBackupService::RestoreStep done) {
            if (static_cast<int>(done) == stop_after) ::raise(SIGKILL);
        });
    }
}

// The last line of a child that was not killed: how many files its operation wrote.
inline void say_writes() {
    std::printf("writes %d\n", writes.load());
    std::fflush(stdout);
}

inline OpenedBook open_as_the_window_does(const QString& root) {
    return BookManager::open_book(root, BookOpening{.settle_operation = book_opening::settle_interrupted_operation});
}

// The main of a child: the book folder and the kill point are its last two arguments. `run` gets
// the book, opened as the window opens it, the arguments before those two and the kill point; it
// arms the kill and runs the operation, or returns false for arguments it does not know (exit code
// 2). A child that was not killed says how many files it wrote; a failure gives exit code 3, with
// the error on standard error.
inline int child_main(int argc, char** argv,
                      const std::function<bool(const OpenedBook& book, const QStringList& args, const QString& point)>& run) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    if (args.size() < 2) return 2;
    try {
        const OpenedBook book = open_as_the_window_does(args[args.size() - 2]);
        if (!run(book, args.mid(0, args.size() - 2), args.last())) return 2;
        say_writes();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 3;
    }
}

// ---- in the test

struct Run {
    bool killed = false;
    int writes = -1;  // as the child said, when it ended on its own
    QString errors;
};

inline Run run_child(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    Run run;
    if (!process.waitForStarted(20000) || !process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(20000);
        run.errors = QStringLiteral("the child did not end");
        return run;
    }
    run.killed = process.exitStatus() == QProcess::CrashExit;
    run.errors = QString::fromUtf8(process.readAllStandardError());
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    for (const QString& line : output.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("writes "))) run.writes = line.mid(7).toInt();
    if (!run.killed && process.exitCode() != 0) run.writes = -1;
    return run;
}

// What a kill must leave after the next opening: the data files and the files outside data/ that
// the operation writes.
struct BookState {
    testenv::Files data;
    testenv::Files outside;  // relative to the book folder
    bool operator==(const BookState& other) const { return data == other.data && outside == other.outside; }
};

inline BookState state_of(const QString& root, const QStringList& outside_files) {
    BookState state{testenv::files_under(BookPaths(root).data_dir()), {}};
    for (const QString& relative : outside_files) {
        const QString path = root + QLatin1Char('/') + relative;
        if (QFileInfo(path).isFile()) state.outside.insert(relative, testenv::read_file(path));
    }
    return state;
}

// One operation to kill: its child program and arguments (the book folder and the kill point are
// appended), the book before it (every file under its folder), its name as the author is told it,
// and the files outside data/ that it writes (relative to the book folder). Every run gets the book
// afresh in the same folder, where the test made it: a history names its backups by full path.
struct Operation {
    QString program;
    QStringList args;
    QString root;
    testenv::Files book;
    QString name;
    QStringList outside_files;
    QStringList extra_points;  // kill points other than the writes ("step:<s>")
};

inline void put_back_book(const Operation& op) {
    QDir(op.root).removeRecursively();
    testenv::write_files(op.root, op.book);
}

// Runs the operation once to its end (it must change the book and write `min_writes` files at
// least), then once killed at each of its writes and at each extra point, each time on a fresh copy
// of the book; after each kill, the next opening must give back the book before the operation and
// say so when its journal was written. Returns the number of kills.
inline int expect_every_kill_undone(const Operation& op, int min_writes) {
    const QString& root = op.root;
    put_back_book(op);
    const BookState before = state_of(root, op.outside_files);

    const Run whole = run_child(op.program, op.args + QStringList{root, QStringLiteral("none")});
    EXPECT_FALSE(whole.killed) << whole.errors.toStdString();
    EXPECT_GE(whole.writes, min_writes) << whole.errors.toStdString();
    EXPECT_FALSE(state_of(root, op.outside_files) == before) << "the operation changed nothing";
    EXPECT_FALSE(QFileInfo::exists(BookPaths(root).operation_journal()));

    QStringList points;
    for (int n = 1; n <= whole.writes; ++n) points << QStringLiteral("write:") + QString::number(n);
    points << op.extra_points;
    int kills = 0, journalled = 0;
    for (int round = 0; round < points.size(); ++round) {
        SCOPED_TRACE(points[round].toStdString());
        put_back_book(op);
        const Run run = run_child(op.program, op.args + QStringList{root, points[round]});
        EXPECT_TRUE(run.killed) << "the child ended on its own: " << run.errors.toStdString();
        if (!run.killed) continue;
        ++kills;
        const bool had_journal = QFileInfo::exists(BookPaths(root).operation_journal());
        journalled += had_journal ? 1 : 0;
        const OpenedBook opened = open_as_the_window_does(root);
        EXPECT_TRUE(state_of(root, op.outside_files) == before) << "the book is not as it was before the operation";
        EXPECT_FALSE(QFileInfo::exists(BookPaths(root).operation_journal()));
        for (int number = 1; number <= 3; ++number)
            EXPECT_FALSE(QFileInfo::exists(BookPaths(root).operation_kept_file(number)));
        if (had_journal) {
            EXPECT_TRUE(opened.notice && opened.notice->title.contains(op.name) && opened.notice->text.contains(op.name))
                << (opened.notice ? opened.notice->text.toStdString() : std::string("no notice"));
            EXPECT_TRUE(opened.notice && opened.notice->text.contains(QStringLiteral("內容與開始前相同")));
            // A restore cut short as a step of the operation is the operation's: the box speaks of
            // it alone, and never advises a restore the author did not start.
            EXPECT_TRUE(opened.notice && !opened.notice->text.contains(QStringLiteral("完整新書還原")))
                << (opened.notice ? opened.notice->text.toStdString() : std::string("no notice"));
        }
    }
    EXPECT_GT(journalled, 0) << "no kill came while the journal stood";
    return kills;
}

// A book as a kill left it (a journal and what the killed writes wrote; every file under its
// folder, put in `root` afresh for each run) is opened as the window does by `program` ("open
// <book> <point>", see book_ops_child), killed at each of the opening's own writes and once the
// opening has returned, before a window could show its box. After each kill the next opening must
// pass `check`; once the window has shown that notice, a further opening says nothing. Returns the
// number of kills.
inline int expect_every_settling_kill_told(const QString& program, const QString& root, const testenv::Files& book,
                                          const std::function<void(const OpenedBook&)>& check) {
    const auto put_back = [&] {
        QDir(root).removeRecursively();
        testenv::write_files(root, book);
    };
    put_back();
    const Run whole = run_child(program, {QStringLiteral("open"), root, QStringLiteral("none")});
    EXPECT_FALSE(whole.killed) << whole.errors.toStdString();
    EXPECT_GE(whole.writes, 1) << whole.errors.toStdString();
    QStringList points;
    for (int n = 1; n <= whole.writes; ++n) points << QStringLiteral("write:") + QString::number(n);
    points << QStringLiteral("end");
    int kills = 0;
    for (const QString& point : points) {
        SCOPED_TRACE(point.toStdString());
        put_back();
        const Run run = run_child(program, {QStringLiteral("open"), root, point});
        EXPECT_TRUE(run.killed) << "the child ended on its own: " << run.errors.toStdString();
        if (!run.killed) continue;
        ++kills;
        check(open_as_the_window_does(root));
        book_opening::notice_shown(BookPaths(root));
        const OpenedBook again = open_as_the_window_does(root);
        EXPECT_FALSE(again.notice) << again.notice->text.toStdString();
    }
    return kills;
}

}  // namespace operation_kill
