#include "app/common/latest_job.h"

LatestJob::LatestJob(QObject* parent) : QObject(parent) {}

bool LatestJob::is_running() const { return current_ && current_->is_running(); }

void LatestJob::drop() {
    if (!current_) return;
    current_->disconnect(this);
    current_->cancel();
    // Later, not now: drop() may be reached from a handler of this very run's signals. The run's
    // thread, if still at work, goes on detached to its end.
    current_->deleteLater();
    current_ = nullptr;
}

BackgroundJob* LatestJob::next_run() {
    drop();
    current_ = new BackgroundJob(this);
    connect(current_, &BackgroundJob::succeeded, this, &LatestJob::succeeded);
    connect(current_, &BackgroundJob::failed, this, &LatestJob::failed);
    return current_;
}

#include "moc_latest_job.cpp"
