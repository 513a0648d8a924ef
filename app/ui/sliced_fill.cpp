/*
 * Runs a caller's pass once per event-loop turn until the pass reports it is finished, then runs
 * done. A generation counter makes runs still queued from an older fill stop.
 */
#include "app/ui/sliced_fill.h"

#include <QTimer>

#include <utility>

void SlicedFill::start(QObject* context, std::function<bool()> pass, std::function<void()> done) {
    pass_ = std::move(pass);
    done_ = std::move(done);
    running_ = true;
    run(context, ++generation_);
}

void SlicedFill::cancel() {
    // Bumping generation_ makes any run already posted for the old fill return without calling
    // pass_.
    ++generation_;
    running_ = false;
    pass_ = nullptr;
    done_ = nullptr;
}

void SlicedFill::run(QObject* context, quint64 generation) {
    if (generation != generation_) return;
    if (!pass_()) {
        // Posted to `context`, so the next pass is dropped if `context` is destroyed first.
        QTimer::singleShot(0, context, [this, context, generation] { run(context, generation); });
        return;
    }
    // Taken out first: `done` may start the next fill.
    running_ = false;
    pass_ = nullptr;
    const std::function<void()> done = std::exchange(done_, nullptr);
    if (done) done();
}
