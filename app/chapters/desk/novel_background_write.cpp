#include "app/chapters/desk/novel_background_write.h"

#include "app/common/background_job.h"
#include "app/common/errors.h"
#include "app/common/path_lock.h"

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <utility>

// What the write's thread hands back, guarded so that wait() can take it before the queued
// delivery arrives.
struct NovelBackgroundWrite::Run {
    QMutex mutex;
    QWaitCondition ended;
    std::optional<Outcome> outcome;
};

NovelBackgroundWrite::NovelBackgroundWrite(NovelRepository repository, QObject* parent)
    : QObject(parent), repository_(std::move(repository)) {}

NovelBackgroundWrite::~NovelBackgroundWrite() { wait(); }

bool NovelBackgroundWrite::start(NovelDocument document, std::function<void()> before_write) {
    if (current_) return false;
    auto run = std::make_shared<Run>();
    auto* job = new BackgroundJob(this);
    connect(job, &BackgroundJob::ended, job, &QObject::deleteLater);
    // Whatever the job's outcome, the write's own outcome waits in `run`.
    connect(job, &BackgroundJob::ended, this, [this, run] { delivered(run); });
    // The write is never cancelled half-way: the file is replaced in one step or not at all, and
    // the page waits for it rather than leave it to land later.
    const bool started = job->start([run, repository = repository_, document = std::move(document),
                                     before_write = std::move(before_write)](const JobContext&) {
        Outcome outcome;
        try {
            const PathLockGuard lock(repository.storage_path);
            if (before_write) before_write();
            repository.save(document, &outcome.written);
            outcome.ok = true;
        } catch (const std::exception& error) {
            outcome.error = error_message(error);
        }
        outcome.document = document;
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

std::optional<NovelBackgroundWrite::Outcome> NovelBackgroundWrite::wait() {
    if (!current_) return std::nullopt;
    const std::shared_ptr<Run> run = std::exchange(current_, nullptr);
    QMutexLocker locker(&run->mutex);
    while (!run->outcome) run->ended.wait(&run->mutex);
    return std::move(run->outcome);
}

void NovelBackgroundWrite::delivered(const std::shared_ptr<Run>& run) {
    // Taken by wait() already, or a newer run has replaced this one: nothing to deliver.
    if (current_ != run) return;
    std::optional<Outcome> outcome = wait();
    if (outcome && on_written) on_written(std::move(*outcome));
}
