#pragma once
// A background job whose outcome the GUI thread may also take at once. The work runs as a
// BackgroundJob (the house shape) and hands its outcome over through a guarded slot: either the
// queued delivery gives it to `on_delivered`, or wait() blocks until the work has ended and takes
// it first, and the delivery then gives nothing. For work that a page must be able to have
// complete now (a write before a flush, a read before a save) without freezing the window while
// nothing asks for it.
//
// One run at a time. The work must not throw: what can fail is part of its Outcome. Destroying the
// owner destroys the job with it: the work runs on to its end detached and nothing is delivered.
#include "app/common/background_job.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QWaitCondition>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

template <typename Outcome>
class AwaitedJob {
public:
    // Called on the GUI thread with the outcome of each run that wait() did not take.
    std::function<void(Outcome)> on_delivered;

    // Starts `work()` (which returns the Outcome) on a job owned by `owner`, whose lifetime bounds
    // this object's; false (nothing started) while a run is under way.
    template <typename Work>
    bool start(QObject* owner, Work work) {
        if (current_) return false;
        auto run = std::make_shared<Run>();
        auto* job = new BackgroundJob(owner);
        QObject::connect(job, &BackgroundJob::ended, job, &QObject::deleteLater);
        // Whatever the job's outcome, the run's own outcome waits in `run`.
        QObject::connect(job, &BackgroundJob::ended, owner, [this, run] { delivered(run); });
        const bool started = job->start([run, work = std::move(work)](const JobContext&) mutable {
            Outcome outcome = work();
            QMutexLocker locker(&run->mutex);
            run->outcome = std::move(outcome);
            run->ended.wakeAll();
        });
        if (!started) {
            delete job;
            return false;
        }
        current_ = std::move(run);
        return true;
    }

    // A run was started and its outcome not yet taken.
    bool running() const { return static_cast<bool>(current_); }

    // Blocks until the run under way has ended and gives its outcome (none when nothing runs).
    std::optional<Outcome> wait() {
        if (!current_) return std::nullopt;
        const std::shared_ptr<Run> run = std::exchange(current_, nullptr);
        QMutexLocker locker(&run->mutex);
        while (!run->outcome) run->ended.wait(&run->mutex);
        return std::move(run->outcome);
    }

private:
    struct Run {
        QMutex mutex;
        QWaitCondition ended;
        std::optional<Outcome> outcome;
    };

    void delivered(const std::shared_ptr<Run>& run) {
        // Taken by wait() already, or a newer run has replaced this one: nothing to deliver.
        if (current_ != run) return;
        std::optional<Outcome> outcome = wait();
        if (outcome && on_delivered) on_delivered(std::move(*outcome));
    }

    std::shared_ptr<Run> current_;
};
