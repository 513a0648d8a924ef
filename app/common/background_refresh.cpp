#include "app/common/background_refresh.h"

#include "app/common/errors.h"
#include "app/common/path_lock.h"

#include <QScopeGuard>

RefreshOrder::RefreshOrder(QObject* parent) : QObject(parent) {}

RefreshOrder::~RefreshOrder() { closed_ = true; }

quint64 RefreshOrder::reserve() {
    const quint64 place = next_++;
    if (!closed_) places_.emplace(place, std::function<void()>());
    return place;
}

void RefreshOrder::fill(quint64 place, std::function<void()> step) {
    const auto it = places_.find(place);
    if (it == places_.end()) return;  // dropped meanwhile, or the order was closed
    it->second = step ? std::move(step) : std::function<void()>([] {});
    run_ready();
}

void RefreshOrder::drop(quint64 place) {
    if (places_.erase(place) == 0) return;
    run_ready();
}

quint64 RefreshOrder::then(std::function<void()> step) {
    const quint64 place = reserve();
    fill(place, std::move(step));
    return place;
}

void RefreshOrder::run_ready() {
    // A step may request more (places at the end) or run `then` (which lands here again): the
    // outer loop takes them in turn.
    if (running_) return;
    running_ = true;
    {
        // A step that throws reaches the crash reporter; the order goes on with the next request.
        const auto reset = qScopeGuard([this] { running_ = false; });
        while (!places_.empty() && places_.begin()->second) {
            std::function<void()> step = std::move(places_.begin()->second);
            places_.erase(places_.begin());
            step();
        }
    }
    if (places_.empty()) emit drained();
}

void RefreshOrder::close() {
    if (closed_) return;
    closed_ = true;
    places_.clear();
    QStringList written;
    for (const QPointer<BackgroundRefresh>& refresh : std::as_const(refreshes_)) {
        if (!refresh) continue;
        refresh->cancel();
        written += refresh->written_files();
    }
    // A work that had checked its cancel_check before the cancel is writing now: its write ends
    // before this lock is had, and every later check sees the cancel.
    for (const QString& path : std::as_const(written)) PathLockGuard wait_for_write(path);
}

BackgroundRefresh::BackgroundRefresh(RefreshOrder* order, QObject* parent)
    : QObject(parent), order_(order), job_(new BackgroundJob(this)) {
    if (order_) order_->refreshes_.append(this);
    connect(job_, &BackgroundJob::succeeded, this, [this] {
        Request done = std::move(*running_);
        running_.reset();
        if (!done.dropped) deliver(done.place, std::move(done.apply));
        finish_run();
    });
    connect(job_, &BackgroundJob::failed, this, [this](const QString& message) {
        const Request done = std::move(*running_);
        running_.reset();
        if (!done.dropped) deliver(done.place, [this, message] { emit failed(message); });
        finish_run();
    });
    connect(job_, &BackgroundJob::cancelled, this, [this] {
        const Request done = std::move(*running_);
        running_.reset();
        if (!done.dropped) give_up(done.place);
        finish_run();
    });
}

BackgroundRefresh::~BackgroundRefresh() {
    // The job (a child) cancels its work as it goes; the places of this refresh are given up so
    // that the steps after them still run.
    if (order_) {
        order_->refreshes_.removeAll(this);
        if (running_ && !running_->dropped) order_->drop(running_->place);
        if (pending_) order_->drop(pending_->place);
        if (applying_ != NO_PLACE) order_->drop(applying_);
    }
}

BackgroundRefresh* BackgroundRefresh::at_once(QObject* parent) {
    auto* refresh = new BackgroundRefresh(nullptr, parent);
    refresh->at_once_ = true;
    return refresh;
}

void BackgroundRefresh::run_in_background(RefreshOrder* order) {
    if (!at_once_) return;
    at_once_ = false;
    order_ = order;
    if (order_) order_->refreshes_.append(this);
}

void BackgroundRefresh::run_at_once(Request request) {
    const JobContext context = JobContext::at_once();
    try {
        request.work(context);
    } catch (const std::exception& error) {
        emit failed(error_message(error));
        return;
    }
    request.apply();
}

void BackgroundRefresh::submit(std::function<void(const JobContext&)> work, std::function<void()> apply) {
    if (at_once_) {
        run_at_once(Request{std::move(work), std::move(apply)});
        return;
    }
    Request request{std::move(work), std::move(apply), order_ ? order_->reserve() : NO_PLACE};
    if (order_ && order_->is_closed()) return;
    // Whatever was requested before and not yet applied is older than this.
    if (applying_ != NO_PLACE) give_up(std::exchange(applying_, NO_PLACE));
    if (pending_) give_up(pending_->place);
    if (running_) {
        // Older than this one: dropped, and its work asked to stop (it runs on to its end first).
        drop_running();
        pending_ = std::move(request);
    } else {
        start(std::move(request));
    }
    update_state();
}

void BackgroundRefresh::start(Request request) {
    running_ = std::move(request);
    job_->start([work = running_->work](const JobContext& context) mutable { work(context); });
}

void BackgroundRefresh::finish_run() {
    if (pending_) {
        Request next = std::move(*pending_);
        pending_.reset();
        start(std::move(next));
    }
    update_state();
}

void BackgroundRefresh::deliver(quint64 place, std::function<void()> step) {
    if (!order_) {
        step();
        return;
    }
    applying_ = place;
    order_->fill(place, [this, place, step = std::move(step)] {
        if (applying_ == place) applying_ = NO_PLACE;
        step();
        update_state();
    });
}

void BackgroundRefresh::give_up(quint64 place) {
    if (order_ && place != NO_PLACE) order_->drop(place);
}

void BackgroundRefresh::cancel() {
    if (applying_ != NO_PLACE) give_up(std::exchange(applying_, NO_PLACE));
    if (pending_) {
        give_up(pending_->place);
        pending_.reset();
    }
    if (running_) drop_running();
    update_state();
}

void BackgroundRefresh::drop_running() {
    if (running_->dropped) return;
    running_->dropped = true;
    give_up(std::exchange(running_->place, NO_PLACE));
    job_->cancel();
}

void BackgroundRefresh::update_state() {
    const bool refreshing = is_refreshing();
    if (refreshing == refreshing_) return;
    refreshing_ = refreshing;
    emit refreshing_changed(refreshing);
}

#include "moc_background_refresh.cpp"
