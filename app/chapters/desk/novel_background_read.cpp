#include "app/chapters/desk/novel_background_read.h"

#include "app/common/background_job.h"
#include "app/common/errors.h"

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <utility>

// What the read's thread hands back, guarded so that wait() can take it before the queued
// delivery arrives.
struct NovelBackgroundRead::Run {
    QMutex mutex;
    QWaitCondition ended;
    std::optional<Outcome> outcome;
};

NovelBackgroundRead::NovelBackgroundRead(NovelRepository repository, QObject* parent)
    : QObject(parent), repository_(std::move(repository)) {}

// The job goes with this object: its work runs on to its end detached and nothing is delivered.
NovelBackgroundRead::~NovelBackgroundRead() = default;

bool NovelBackgroundRead::start() {
    if (current_) return false;
    auto run = std::make_shared<Run>();
    auto* job = new BackgroundJob(this);
    connect(job, &BackgroundJob::ended, job, &QObject::deleteLater);
    connect(job, &BackgroundJob::ended, this, [this, run] { delivered(run); });
    // The work never lets an error out: a failed read is an outcome the page shows, and wait()
    // must find an outcome whatever happened.
    const bool started = job->start([run, repository = repository_](const JobContext&) {
        Outcome outcome;
        try {
            outcome.document = repository.load(&outcome.version);
        } catch (const std::exception& error) {
            outcome.error = error_message(error);
        }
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

std::optional<NovelBackgroundRead::Outcome> NovelBackgroundRead::wait() {
    if (!current_) return std::nullopt;
    const std::shared_ptr<Run> run = std::exchange(current_, nullptr);
    QMutexLocker locker(&run->mutex);
    while (!run->outcome) run->ended.wait(&run->mutex);
    return std::move(run->outcome);
}

void NovelBackgroundRead::delivered(const std::shared_ptr<Run>& run) {
    // Taken by wait() already, or a newer run has replaced this one: nothing to deliver.
    if (current_ != run) return;
    std::optional<Outcome> outcome = wait();
    if (outcome && on_read) on_read(std::move(*outcome));
}
