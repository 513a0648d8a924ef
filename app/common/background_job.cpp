#include "app/common/background_job.h"

#include "app/common/errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace background_job_detail {

// Shared by the job, its thread and every cancel_check handed out, so that each may outlive the
// others.
struct State {
    std::atomic<bool> cancel{false};
};

enum class Outcome { Succeeded, Failed, Cancelled };

// The thread of one run. It has no parent: it belongs to nobody but itself and deletes itself once
// it has ended and its outcome was handed on (or dropped, when the job is gone).
class JobThread : public QThread {
public:
    JobThread(std::shared_ptr<State> state, BackgroundJob::Work work, BackgroundJob* job);
    ~JobThread() override;

    // Post the value to the GUI thread, behind every earlier report.
    void post_progress(const QVariant& value);

    static int count();
    // At the end of the program: cancel every job still running and wait a bounded time for their
    // threads, so that none is still at work while the program's statics are torn down.
    static void stop_all_at_exit();

protected:
    void run() override;

private:
    void hand_on();

    std::shared_ptr<State> state_;
    BackgroundJob::Work work_;
    // Touched on the GUI thread only; cleared by Qt when the job is destroyed.
    QPointer<BackgroundJob> job_;
    // Written by run(), read on the GUI thread after the thread has finished.
    Outcome outcome_ = Outcome::Failed;
    QVariant result_;
    QString message_;
};

namespace {

QMutex registry_mutex;
QSet<JobThread*> registry;
bool exit_hook_installed = false;

constexpr int EXIT_WAIT_MS = 10000;

}  // namespace

JobThread::JobThread(std::shared_ptr<State> state, BackgroundJob::Work work, BackgroundJob* job)
    : state_(std::move(state)), work_(std::move(work)), job_(job) {
    // Lives on the GUI thread: `finished`, emitted on the job's thread, arrives there queued.
    connect(this, &QThread::finished, this, &JobThread::hand_on);
    QMutexLocker lock(&registry_mutex);
    registry.insert(this);
    if (!exit_hook_installed) {
        exit_hook_installed = true;
        qAddPostRoutine(&JobThread::stop_all_at_exit);
    }
}

JobThread::~JobThread() {
    QMutexLocker lock(&registry_mutex);
    registry.remove(this);
}

int JobThread::count() {
    QMutexLocker lock(&registry_mutex);
    return int(registry.size());
}

void JobThread::stop_all_at_exit() {
    QList<JobThread*> threads;
    {
        QMutexLocker lock(&registry_mutex);
        threads = registry.values();
    }
    for (JobThread* thread : threads) thread->state_->cancel = true;
    const QDeadlineTimer deadline(EXIT_WAIT_MS);
    for (JobThread* thread : threads) {
        // A thread still at work past the deadline is left alone (never destroyed while it runs).
        if (thread->wait(deadline)) delete thread;
    }
}

void JobThread::run() {
    const JobContext context(state_, this);
    try {
        result_ = work_(context);
        outcome_ = Outcome::Succeeded;
    } catch (const GenerationCancelledError&) {
        outcome_ = Outcome::Cancelled;
    } catch (const std::exception& error) {
        message_ = error_message(error);
        outcome_ = Outcome::Failed;
    } catch (...) {
        message_ = BackgroundJob::UNKNOWN_ERROR;
        outcome_ = Outcome::Failed;
    }
    // The work and whatever it holds (providers, copies of book data) go with the thread's end,
    // not with the GUI thread's later clean-up.
    work_ = nullptr;
    // A work parses large stores and builds large passing lists in this thread's own allocator
    // arena. Once freed, their pages would stay with the process for good (a small block still in
    // use above them keeps the arena from shrinking): they go back to the system now. Not under
    // the address sanitizer: its allocator replaces glibc's, whose arenas it then never sets up.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    malloc_trim(0);
#endif
}

void JobThread::post_progress(const QVariant& value) {
    // Queued behind earlier reports and before `finished`: the GUI thread sees them in order.
    QMetaObject::invokeMethod(
        this,
        [this, value] {
            if (job_ && !state_->cancel) emit job_->progressed(value);
        },
        Qt::QueuedConnection);
}

void JobThread::hand_on() {
    if (job_) {
        const Outcome outcome = state_->cancel ? Outcome::Cancelled : outcome_;
        job_->running_ = false;
        switch (outcome) {
        case Outcome::Succeeded:
            emit job_->succeeded(result_);
            break;
        case Outcome::Failed:
            emit job_->failed(message_);
            break;
        case Outcome::Cancelled:
            emit job_->cancelled();
            break;
        }
        // A handler above may have destroyed the job (closing its page) or started its next run;
        // `ended` belongs to this run only while neither happened.
        if (job_ && !job_->running_) emit job_->ended();
    }
    deleteLater();
}

}  // namespace background_job_detail

using background_job_detail::JobThread;
using background_job_detail::State;

JobContext JobContext::at_once() { return JobContext(std::make_shared<State>(), nullptr); }

bool JobContext::cancelled() const { return state_->cancel; }

std::function<bool()> JobContext::cancel_check() const {
    return [state = state_] { return state->cancel.load(); };
}

void JobContext::report(const QVariant& value) const {
    if (!state_->cancel && thread_) thread_->post_progress(value);
}

BackgroundJob::BackgroundJob(QObject* parent) : QObject(parent) {}

BackgroundJob::~BackgroundJob() {
    if (state_) state_->cancel = true;
}

bool BackgroundJob::start_work(Work work) {
    if (running_) return false;
    state_ = std::make_shared<State>();
    running_ = true;
    (new JobThread(state_, std::move(work), this))->start();
    return true;
}

void BackgroundJob::cancel() {
    if (running_) state_->cancel = true;
}

int BackgroundJob::active_threads() { return JobThread::count(); }

#include "moc_background_job.cpp"
