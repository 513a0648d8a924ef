/*
 * Checks that path_lock and PathLockGuard give one lock per file, however its path is spelled. The
 * fixture reaches one file three ways: directly, through sub/.., and through a link back to the
 * folder. free_elsewhere probes a lock from a fresh thread. The tests cover lost updates under
 * contention, reentry by the holder, release at scope exit, and sets of paths locked in opposite
 * orders.
 */
#include "app/common/path_lock.h"

#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// folder/counter.txt, with folder/link -> folder: three spellings of one file.
class PathLockTest : public ::testing::Test {
protected:
    // sub must exist for sub/../counter.txt to reach the file, and link points at the folder
    // itself, so link/counter.txt is the same file again.
    void SetUp() override {
        testenv::write_file(counter(), "0");
        ASSERT_TRUE(QDir().mkpath(folder_.file("sub")));
        ASSERT_TRUE(QFile::link(folder_.path(), folder_.file("link")));
    }
    QString counter() const { return folder_.file("counter.txt"); }
    QString through_parent() const { return folder_.file("sub/../counter.txt"); }
    QString through_link() const { return folder_.file("link/counter.txt"); }
    QString other() const { return folder_.file("other.txt"); }

    TempFolder folder_;
};

// True when another thread could take the lock of `path` right now.
bool free_elsewhere(const QString& path) {
    bool taken = false;
    // The probe runs on another thread because the lock is recursive, so the holder's own tryLock
    // would succeed. join makes taken readable afterwards.
    std::thread([&] {
        QRecursiveMutex& lock = path_lock(path);
        taken = lock.tryLock();
        if (taken) lock.unlock();
    }).join();
    return taken;
}

TEST_F(PathLockTest, ReadModifyWriteThroughTwoSpellingsLosesNoUpdate) {
    constexpr int ROUNDS = 300;
    const auto add_one = [](const QString& path) {
        for (int i = 0; i < ROUNDS; ++i) {
            const PathLockGuard guard(path);
            const int value = testenv::read_file(path).toInt();
            QThread::yieldCurrentThread();  // let the other thread run between the read and the write
            testenv::write_file(path, QByteArray::number(value + 1));
        }
    };
    std::thread first(add_one, through_parent());
    std::thread second(add_one, through_link());
    first.join();
    second.join();
    // Each thread adds ROUNDS, so a single update lost between a read and its write leaves the
    // total below 600.
    EXPECT_EQ(testenv::read_file(counter()).toInt(), 2 * ROUNDS);
}

TEST_F(PathLockTest, OneLockPerFileAcrossSpellingsReentrantForItsHolder) {
    {
        const PathLockGuard guard(through_link());
        EXPECT_FALSE(free_elsewhere(counter()));
        EXPECT_FALSE(free_elsewhere(through_parent()));
        EXPECT_TRUE(free_elsewhere(other())) << "another file, even one not yet written, has its own lock";
        // The holder takes it again, also within a set naming the same file twice.
        const PathLockGuard again({other(), counter(), through_parent()});
        EXPECT_FALSE(free_elsewhere(other()));
    }
    EXPECT_TRUE(free_elsewhere(counter())) << "every lock is given back";
    EXPECT_TRUE(free_elsewhere(other()));
}

TEST_F(PathLockTest, SetsLockedInOppositeOrdersDoNotDeadlock) {
    struct Progress {
        std::atomic<int> finished{0};
    };
    // The counter is shared through a pointer, so it outlives the test if the threads are detached
    // after a deadlock.
    const auto progress = std::make_shared<Progress>();
    const auto run = [progress](QStringList paths) {
        for (int i = 0; i < 2000; ++i) {
            const PathLockGuard guard(paths);
            QThread::yieldCurrentThread();
        }
        ++progress->finished;
    };
    std::thread forward(run, QStringList{counter(), other()});
    std::thread backward(run, QStringList{other(), through_link()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (progress->finished < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (progress->finished < 2) {
        // Deadlocked: leave the stuck threads behind rather than hang the test.
        forward.detach();
        backward.detach();
        FAIL() << "the two sets deadlocked";
    }
    forward.join();
    backward.join();
}

}  // namespace
