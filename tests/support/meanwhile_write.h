#pragma once
// A write of another page that comes while an operation holding every data file is under way: the
// write fault hook, at the operation's first write of one store, starts a write of another file (as
// a background job of another page would, under that file's lock) and then fails the operation's
// write, as a full disk would. The other write must wait for the end of the operation's restore
// instead of being rolled back by it.
#include "app/common/file_util.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <chrono>
#include <future>

namespace meanwhile_write {

inline QString g_trigger;  // the operation's write that starts the other one, by the end of its path
inline QString g_target;   // the other write's file
inline QByteArray g_bytes;
inline std::future<void> g_write;

inline int write_then_fail(const QString& path) {
    if (!path.endsWith(g_trigger) || g_write.valid()) return 0;
    g_write = std::async(std::launch::async, [] {
        const PathLockGuard lock(g_target);
        write_file_atomically(g_target, g_bytes);
    });
    // Time enough for a write that is not held back to land before the restore.
    g_write.wait_for(std::chrono::milliseconds(300));
    return ENOSPC;
}

// Arms the hook: the operation's write of a file whose path ends in `trigger` starts the write of
// `bytes` to `target` and fails. Run the operation, then call finish().
inline void arm(const QString& trigger, const QString& target, const QByteArray& bytes) {
    g_trigger = trigger;
    g_target = target;
    g_bytes = bytes;
    g_write = {};
    set_write_fault_for_testing(write_then_fail);
}

// Disarms the hook and waits for the other write; false when it never started.
inline bool finish() {
    set_write_fault_for_testing(nullptr);
    if (!g_write.valid()) return false;
    g_write.get();
    return true;
}

}  // namespace meanwhile_write
