#include "app/common/background_job.h"

#include "app/common/errors.h"
#include "tests/common/qstring_printer.h"

#include <QCoreApplication>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <functional>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

struct Found {
    QString title;
    int count = 0;
};

// Writes down every signal of a job in order, with the thread it arrived on.
struct Recorder {
    QStringList events;
    QList<QThread*> threads;

    explicit Recorder(BackgroundJob& job) {
        const auto note = [this](const QString& event) {
            events.append(event);
            threads.append(QThread::currentThread());
        };
        QObject::connect(&job, &BackgroundJob::progressed, &job, [note](const QVariant& v) { note("progress " + v.toString()); });
        QObject::connect(&job, &BackgroundJob::succeeded, &job, [note](const QVariant& v) { note("succeeded " + v.toString()); });
        QObject::connect(&job, &BackgroundJob::failed, &job, [note](const QString& m) { note("failed " + m); });
        QObject::connect(&job, &BackgroundJob::cancelled, &job, [note] { note("cancelled"); });
        QObject::connect(&job, &BackgroundJob::ended, &job, [note] { note("ended"); });
    }
};

bool wait_ended(BackgroundJob& job) {
    QSignalSpy ended(&job, &BackgroundJob::ended);
    return ended.wait(5000);
}

bool threads_released() {
    return QTest::qWaitFor([] { return BackgroundJob::active_threads() == 0; }, 5000);
}

TEST(BackgroundJob, DeliversProgressThenTheResultOnTheGuiThread) {
    BackgroundJob job;
    Recorder recorder(job);
    QThread* work_thread = nullptr;
    ASSERT_TRUE(job.start([&work_thread](const JobContext& context) {
        work_thread = QThread::currentThread();
        for (int i = 1; i <= 3; ++i) context.report(i);
        return Found{QStringLiteral("第一章"), 3};
    }));
    EXPECT_TRUE(job.is_running());
    QVariant result;
    QObject::connect(&job, &BackgroundJob::succeeded, [&result](const QVariant& v) { result = v; });

    ASSERT_TRUE(wait_ended(job));
    EXPECT_FALSE(job.is_running());
    EXPECT_EQ(recorder.events, QStringList({"progress 1", "progress 2", "progress 3", "succeeded ", "ended"}));
    for (QThread* thread : recorder.threads) EXPECT_EQ(thread, qApp->thread());
    EXPECT_NE(work_thread, nullptr);
    EXPECT_NE(work_thread, qApp->thread());
    ASSERT_TRUE(result.canConvert<Found>());
    EXPECT_EQ(result.value<Found>().title, QStringLiteral("第一章"));
    EXPECT_EQ(result.value<Found>().count, 3);
    EXPECT_TRUE(threads_released());

    // The same job runs again once it has ended; a void work succeeds with no value.
    ASSERT_TRUE(job.start([](const JobContext&) {}));
    ASSERT_TRUE(wait_ended(job));
    EXPECT_EQ(recorder.events.mid(5), QStringList({"succeeded ", "ended"}));
    EXPECT_FALSE(result.isValid());
}

TEST(BackgroundJob, AnErrorOfTheWorkBecomesItsOutcome) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        QString event;
    };
    const QList<Case> cases = {
        {"value error", [] { throw ValueError(QStringLiteral("請輸入 API 模型名稱。")); }, "failed 請輸入 API 模型名稱。"},
        {"runtime error", [] { throw RuntimeError(QStringLiteral("無法連線到 API：拒絕連線")); }, "failed 無法連線到 API：拒絕連線"},
        {"other exception", [] { throw std::runtime_error("disk full"); }, "failed disk full"},
        {"not an exception", [] { throw 42; }, "failed 未知錯誤"},
        {"stopped by the work itself", [] { throw GenerationCancelledError(QStringLiteral("AI 回答已停止")); }, "cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundJob job;
        Recorder recorder(job);
        ASSERT_TRUE(job.start([fail = c.fail](const JobContext& context) {
            context.report(QStringLiteral("before"));
            fail();
            return QStringLiteral("never");
        }));
        ASSERT_TRUE(wait_ended(job));
        EXPECT_EQ(recorder.events, QStringList({"progress before", c.event, "ended"}));
        EXPECT_FALSE(job.is_running());
    }
    EXPECT_TRUE(threads_released());
}

TEST(BackgroundJob, CancellingDeliversOnlyCancelled) {
    // A work that polls its cancel_check and stops, as a provider does.
    BackgroundJob job;
    Recorder recorder(job);
    QSemaphore started;
    ASSERT_TRUE(job.start([&started](const JobContext& context) {
        const std::function<bool()> cancel_check = context.cancel_check();
        context.report(1);
        started.release();
        while (!cancel_check()) QThread::msleep(5);
        context.report(2);  // too late: dropped
        throw GenerationCancelledError(QStringLiteral("AI 回答已停止"));
    }));
    // A second start is refused while the first runs.
    EXPECT_FALSE(job.start([](const JobContext&) { return 1; }));
    ASSERT_TRUE(started.tryAcquire(1, 5000));
    QCoreApplication::processEvents();  // the first report, posted before `started`, arrives
    job.cancel();
    EXPECT_TRUE(job.is_running());
    ASSERT_TRUE(wait_ended(job));
    EXPECT_EQ(recorder.events, QStringList({"progress 1", "cancelled", "ended"}));

    // A work that had already returned its result when the cancel came: cancelled all the same,
    // and neither its result nor its pending report arrives.
    QSemaphore returning;
    ASSERT_TRUE(job.start([&returning](const JobContext& context) {
        context.report(3);
        returning.release();
        return QStringLiteral("done");
    }));
    ASSERT_TRUE(returning.tryAcquire(1, 5000));
    job.cancel();
    ASSERT_TRUE(wait_ended(job));
    EXPECT_EQ(recorder.events.mid(3), QStringList({"cancelled", "ended"}));

    // Cancelling an idle job changes nothing for its next run.
    job.cancel();
    ASSERT_TRUE(job.start([](const JobContext& context) { return context.cancelled() ? 0 : 5; }));
    ASSERT_TRUE(wait_ended(job));
    EXPECT_EQ(recorder.events.mid(5), QStringList({"succeeded 5", "ended"}));
    EXPECT_TRUE(threads_released());
}

TEST(BackgroundJob, AnOwnerDestroyedWhileTheWorkRunsGetsNothing) {
    auto* owner = new QObject;
    auto* job = new BackgroundJob(owner);
    int delivered = 0;
    for (auto signal : {&BackgroundJob::cancelled, &BackgroundJob::ended}) {
        QObject::connect(job, signal, owner, [&delivered] { ++delivered; });
    }
    QObject::connect(job, &BackgroundJob::succeeded, owner, [&delivered] { ++delivered; });
    QObject::connect(job, &BackgroundJob::failed, owner, [&delivered] { ++delivered; });
    QObject::connect(job, &BackgroundJob::progressed, owner, [&delivered] { ++delivered; });

    QSemaphore started;
    std::atomic<bool> saw_cancel = false;
    std::atomic<bool> returned = false;
    ASSERT_TRUE(job->start([&](const JobContext& context) {
        started.release();
        // Keeps working a little after the owner is gone, reporting into the void.
        while (!context.cancelled()) QThread::msleep(5);
        saw_cancel = true;
        QThread::msleep(100);
        context.report(1);
        returned = true;
        return 1;
    }));
    ASSERT_TRUE(started.tryAcquire(1, 5000));
    EXPECT_EQ(BackgroundJob::active_threads(), 1);
    delete owner;  // the page is closed: the job goes with it, its thread does not

    EXPECT_TRUE(threads_released());
    EXPECT_TRUE(saw_cancel);
    EXPECT_TRUE(returned);
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

// Megabytes of the process's resident memory.
double resident_mb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1048576.0 : 0;
}

// What a work allocated and freed again goes back to the system when its thread ends, even when a
// small block that the work handed on (its result) lies above it in the thread's allocator arena.
TEST(BackgroundJob, MemoryThatAWorkFreedDoesNotStayWithTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator holds freed memory in its own quarantine";
#endif
    constexpr int BLOCKS = 96 * 1024;  // 96 MB in 1 KB blocks: from the arena, none mapped apart
    const double before = resident_mb();
    BackgroundJob job;
    QSignalSpy succeeded(&job, &BackgroundJob::succeeded);
    ASSERT_TRUE(job.start([](const JobContext&) {
        std::vector<std::unique_ptr<char[]>> blocks;
        blocks.reserve(BLOCKS);
        for (int i = 0; i < BLOCKS; ++i) {
            blocks.emplace_back(new char[1024]);
            std::memset(blocks.back().get(), 1, 1024);
        }
        QString result(64, u'x');
        blocks.clear();
        return result;
    }));
    ASSERT_TRUE(succeeded.wait(10000));
    ASSERT_TRUE(threads_released());
    EXPECT_EQ(succeeded.first().first().toString(), QString(64, u'x'));
    EXPECT_LT(resident_mb() - before, 24.0);
}

}  // namespace
