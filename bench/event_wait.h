#pragma once
// Waiting on the GUI thread of a benchmark for work that ends in an event: a job's result, a
// signal, a timer. processEvents() with a time limit returns as soon as no event is pending (it
// ignores WaitForMoreEvents), so a loop of such calls keeps a core busy and takes the processor
// from the very worker being waited for. These run a real event loop instead: the GUI thread sleeps
// until an event arrives, as it does in the program, and a short timer checks the condition.
#include "bench/bench_clock.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>

// How often a wait looks at its condition.
inline constexpr int EVENT_WAIT_CHECK_MS = 2;

// Runs the event loop until `done()` holds (checked at once, then every EVENT_WAIT_CHECK_MS) or
// `limit_ms` passed. Whether `done()` held.
inline bool wait_until(const std::function<bool()>& done, int limit_ms = 600000) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(EVENT_WAIT_CHECK_MS);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start();
    limit.start(limit_ms);
    loop.exec();
    return done();
}

// Runs the event loop for `ms` milliseconds.
inline void wait_for_ms(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `object` sends `signal` (at most `limit_ms`). Whether it was sent.
template <typename Object, typename Signal>
bool wait_for_signal(Object* object, Signal signal, int limit_ms = 600000) {
    bool sent = false;
    QEventLoop loop;
    const QMetaObject::Connection connection = QObject::connect(object, signal, &loop, [&] {
        sent = true;
        loop.quit();
    });
    QTimer::singleShot(limit_ms, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return sent;
}

// While it lives, a 1 ms timer on the calling thread, and the longest processor time the thread
// spent between two of its ticks (or since the last one): the longest time the thread's own work
// held it at once, apart from time it only waited for a processor.
class HeldWatch {
public:
    HeldWatch() : last_(thread_cpu_ms()) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = thread_cpu_ms();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        timer_.start();
    }
    HeldWatch(const HeldWatch&) = delete;
    HeldWatch& operator=(const HeldWatch&) = delete;

    double longest_ms() const { return std::max(longest_, thread_cpu_ms() - last_); }

private:
    QTimer timer_;
    double last_;
    double longest_ = 0;
};
