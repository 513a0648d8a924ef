/*
 * Tests how BackgroundRefresh runs works on background threads and how a shared RefreshOrder
 * applies their results and queued steps strictly in the order they were requested. Each test
 * builds one or more BackgroundRefresh objects on one RefreshOrder. Works come from Gate, so the
 * test decides when each one finishes, and each test then checks the list of what was applied.
 * Results arrive through the event loop, so the tests pump it with processEvents, qWaitFor or a
 * QSignalSpy wait before checking. Every test ends by waiting until BackgroundJob reports no
 * active threads, so no work thread outlives its test.
 */
#include "app/common/background_refresh.h"

#include "app/common/errors.h"
#include "app/common/path_lock.h"
#include "tests/common/qstring_printer.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// A work that waits until the test lets it go, then gives its value (or throws the failure).
struct Gate {
    // Each work lambda copies this pointer, so a work that finishes after the Gate is gone still
    // has a live semaphore. The semaphore starts with no permits, and each release() lets exactly
    // one waiting work through.
    std::shared_ptr<QSemaphore> open = std::make_shared<QSemaphore>();
    // Counts how many works made by this Gate actually started running. The second test uses it to
    // show that a superseded request never ran.
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

    // Builds a work for BackgroundRefresh::request. The work counts its start, blocks until one
    // release(), then returns value, or throws a RuntimeError whose message ends with value when
    // fail is set.
    auto work(QString value, bool fail = false) const {
        return [open = open, runs = runs, value, fail](const JobContext&) {
            ++*runs;
            open->acquire();
            if (fail) throw RuntimeError(QStringLiteral("讀取失敗：") + value);
            return value;
        };
    }
    void release() const { open->release(); }
};

// Waits up to 5 s for every background job thread to end. It returns false on time-out, so
// EXPECT_TRUE(idle()) fails instead of hanging.
bool idle() {
    return QTest::qWaitFor([] { return BackgroundJob::active_threads() == 0; }, 5000);
}

TEST(BackgroundRefresh, ResultsAndStepsAreAppliedInTheOrderTheyWereRequested) {
    RefreshOrder order;
    BackgroundRefresh first(&order);
    BackgroundRefresh second(&order);
    QStringList applied;
    Gate slow;
    Gate quick;
    // The slow work is requested first, so its result and the status step queued after it must
    // come before anything from the second refresh.
    first.request(slow.work("ledger"), [&](QString value) { applied << value; });
    order.then([&] { applied << "status"; });
    second.request(quick.work("tracker"), [&](QString value) { applied << value; });
    order.then([&] { applied << "last"; });
    // Both hold before any work ends: a request counts as refreshing until its result is applied,
    // and the order is waiting on it.
    EXPECT_TRUE(first.is_refreshing());
    EXPECT_TRUE(order.waiting());

    // The later work ends first; its result waits for the earlier one.
    quick.release();
    // running() turns false when the work thread ends. That is earlier than is_refreshing(), which
    // turns false only once the result is applied, as the next checks show.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second.running(); }, 5000));
    // Delivers any queued result. The list must stay empty because the first refresh, ahead in the
    // order, has not finished.
    QCoreApplication::processEvents();
    EXPECT_TRUE(applied.isEmpty());
    EXPECT_TRUE(second.is_refreshing()) << "a result not yet shown is still a refresh";

    // The spy is made before the release so the drained signal cannot be missed.
    QSignalSpy drained(&order, &RefreshOrder::drained);
    slow.release();
    ASSERT_TRUE(drained.wait(5000));
    // Traced: ledger (first result), status (step queued after it), tracker (second result, held
    // until now), last.
    EXPECT_EQ(applied, QStringList({"ledger", "status", "tracker", "last"}));
    EXPECT_FALSE(first.is_refreshing());
    EXPECT_FALSE(second.is_refreshing());
    EXPECT_FALSE(order.waiting());

    // With nothing waiting, a step runs at once.
    order.then([&] { applied << "now"; });
    // No event-loop turn lies between then() and this check, so the step must have run
    // synchronously.
    EXPECT_EQ(applied.last(), "now");
    EXPECT_TRUE(idle());
}

TEST(BackgroundRefresh, ANewerRequestSupersedesOneNotYetApplied) {
    RefreshOrder order;
    BackgroundRefresh refresh(&order);
    QSignalSpy state(&refresh, &BackgroundRefresh::refreshing_changed);
    QStringList applied;
    Gate gate;
    // The first request starts at once. The middle one is replaced by the newest before it starts,
    // so only "new" may be applied.
    refresh.request(gate.work("old"), [&](QString value) { applied << value; });
    refresh.request(gate.work("middle"), [&](QString value) { applied << value; });
    refresh.request(gate.work("new"), [&](QString value) { applied << value; });
    order.then([&] { applied << "after"; });
    // One work at a time: the superseded one runs on to its end before the newest starts.
    gate.release();
    gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !refresh.is_refreshing(); }, 5000));
    EXPECT_EQ(applied, QStringList({"new", "after"}));
    EXPECT_EQ(*gate.runs, 2) << "the middle request never ran";
    // refreshing_changed fires once with true at the first request and once with false after the
    // last result. The requests in between do not toggle it.
    ASSERT_EQ(state.size(), 2);
    EXPECT_TRUE(state[0][0].toBool());
    EXPECT_FALSE(state[1][0].toBool());

    // A result that waits for its turn is dropped by a newer request too.
    RefreshOrder order2;
    BackgroundRefresh blocker(&order2);
    BackgroundRefresh page(&order2);
    Gate held;
    Gate free;
    applied.clear();
    // blocker holds the front of order2, so page's finished "first" must wait for its turn.
    blocker.request(held.work("blocker"), [&](QString value) { applied << value; });
    page.request(free.work("first"), [&](QString value) { applied << value; });
    free.release();
    // From here "first" is finished but not yet applied, queued behind blocker.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.running(); }, 5000));
    // This newer request drops the waiting "first". The reused free gate needs its own release for
    // this work.
    page.request(free.work("second"), [&](QString value) { applied << value; });
    free.release();
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !order2.waiting(); }, 5000));
    // "first" is missing even though its work finished.
    EXPECT_EQ(applied, QStringList({"blocker", "second"}));
    EXPECT_TRUE(idle());
}

TEST(BackgroundRefresh, AFailureIsDeliveredInItsTurnAndACancelledOneGivesNothing) {
    RefreshOrder order;
    BackgroundRefresh failing(&order);
    BackgroundRefresh cancelled(&order);
    QStringList seen;
    // Failure messages go into the same list as results, so the test can check where a failure
    // lands relative to the steps.
    QObject::connect(&failing, &BackgroundRefresh::failed, [&](const QString& message) { seen << message; });
    QObject::connect(&cancelled, &BackgroundRefresh::failed, [&](const QString& message) { seen << message; });
    Gate gate;
    failing.request(gate.work("world.json", true), [&](QString value) { seen << value; });
    // Polls its context until cancelled, then throws. The return statement after the throw only
    // fixes the lambda's return type as QString.
    cancelled.request([](const JobContext& context) {
        while (!context.cancelled()) QThread::msleep(1);
        throw GenerationCancelledError(QStringLiteral("已取消"));
        return QString();
    }, [&](QString value) { seen << value; });
    order.then([&] { seen << "after"; });
    // Cancelling clears the refreshing state at once, before the work thread has even noticed.
    cancelled.cancel();
    EXPECT_FALSE(cancelled.is_refreshing());
    gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !order.waiting(); }, 5000));
    // The failure message arrives in the failing refresh's turn, before the step. The cancelled
    // refresh adds neither a result nor a failure.
    EXPECT_EQ(seen, QStringList({QStringLiteral("讀取失敗：world.json"), "after"}));
    EXPECT_TRUE(idle());
}

TEST(BackgroundRefresh, ADestroyedRefreshLetsTheStepsAfterItRun) {
    RefreshOrder order;
    QStringList applied;
    Gate gate;
    auto page = std::make_unique<BackgroundRefresh>(&order);
    page->request(gate.work("gone"), [&](QString value) { applied << value; });
    order.then([&] { applied << "after"; });
    EXPECT_TRUE(applied.isEmpty());
    // Destroying the refresh while its work is still blocked frees its place in the order, so the
    // queued step runs inside reset().
    page.reset();
    EXPECT_EQ(applied, QStringList({"after"}));
    // The orphaned work still runs to its end, but after processEvents its result must not have
    // reached the callback.
    gate.release();
    EXPECT_TRUE(idle());
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, QStringList({"after"}));
}

// Closing the book's order: every refresh is cancelled, a write under way ends before close()
// returns, and a work that had not reached its write yet writes nothing.
TEST(BackgroundRefresh, ClosingTheOrderWaitsForAWriteUnderWayAndStopsTheRest) {
    // The works never write to this path. It serves as the lock's path and the name given to
    // set_written_files, and each "write" is counted in writes instead.
    const QString file = QStringLiteral("/tmp/solvane-refresh-test-library.json");
    auto writes = std::make_shared<std::atomic<int>>(0);
    // The work a mirroring does: the check and the write under the file's lock.
    const auto write_under_lock = [=](const JobContext& context, int write_ms, QSemaphore* checked) {
        PathLockGuard lock(file);
        if (context.cancelled()) throw GenerationCancelledError(QStringLiteral("已取消"));
        if (checked) checked->release();
        QThread::msleep(write_ms);
        ++*writes;
        return 1;
    };
    RefreshOrder order;
    BackgroundRefresh writing(&order);
    BackgroundRefresh waiting(&order);
    writing.set_written_files({file});
    waiting.set_written_files({file});
    auto in_write = std::make_shared<QSemaphore>();
    auto start_late = std::make_shared<QSemaphore>();
    QStringList applied;
    writing.request(
        [=](const JobContext& context) { return write_under_lock(context, 150, in_write.get()); },
        [&](int) { applied << "applied"; });
    waiting.request(
        [=](const JobContext& context) {
            // Held until after close(), so this work reaches its cancellation check only once the
            // order is closed, and it must then throw instead of writing.
            start_late->acquire();
            return write_under_lock(context, 0, nullptr);
        },
        [&](int) { applied << "late"; });
    order.then([&] { applied << "status"; });
    // From here the first work holds the lock and is past its cancellation check.
    ASSERT_TRUE(in_write->tryAcquire(1, 5000));  // the first work is writing, under the lock

    // Must block until the 150 ms write under way has ended and been counted.
    order.close();
    EXPECT_EQ(*writes, 1) << "close() returned before the write under way ended";
    start_late->release();
    // A request and a step made after close() must both do nothing.
    writing.request([=](const JobContext& context) { return write_under_lock(context, 0, nullptr); },
                    [&](int) { applied << "after close"; });
    order.then([&] { applied << "step after close"; });
    EXPECT_TRUE(idle());
    QCoreApplication::processEvents();
    EXPECT_EQ(*writes, 1);
    // Neither "applied" nor the status step ran. Closing drops results and queued steps, even the
    // result of the write that completed.
    EXPECT_TRUE(applied.isEmpty());
}

}  // namespace
