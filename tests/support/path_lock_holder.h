#pragma once
// Holds a file's process-wide lock on a thread of its own, so that a background write of that file
// waits while the test looks at what the GUI thread does meanwhile.
#include "app/common/path_lock.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

class PathLockHolder {
public:
    // Returns once the lock is taken; it is let go at release() or after `hold_ms`, whichever comes
    // first (so that a test blocking the GUI thread on the write still gets it back).
    explicit PathLockHolder(const QString& path, int hold_ms = 10000) {
        std::promise<void> taken;
        std::future<void> is_taken = taken.get_future();
        thread_ = std::thread([this, path, hold_ms, taken = std::move(taken)]() mutable {
            const PathLockGuard lock(path);
            taken.set_value();
            std::unique_lock<std::mutex> wait_lock(mutex_);
            released_.wait_for(wait_lock, std::chrono::milliseconds(hold_ms), [this] { return release_; });
        });
        is_taken.wait();
    }
    ~PathLockHolder() { release(); }
    PathLockHolder(const PathLockHolder&) = delete;
    PathLockHolder& operator=(const PathLockHolder&) = delete;

    void release() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::thread thread_;
};
