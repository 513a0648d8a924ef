#include "app/common/path_lock.h"

#include "app/common/file_util.h"

#include <QMutex>
#include <QMutexLocker>

#include <map>
#include <memory>

namespace {

// The lock of one resolved path; created on first use and kept for the life of the process, so
// a reference to it never dangles.
QRecursiveMutex& lock_of_resolved(const QString& resolved) {
    static QMutex registry_guard;
    static std::map<QString, std::unique_ptr<QRecursiveMutex>> registry;
    QMutexLocker locker(&registry_guard);
    std::unique_ptr<QRecursiveMutex>& lock = registry[resolved];
    if (!lock) lock = std::make_unique<QRecursiveMutex>();
    return *lock;
}

}  // namespace

QRecursiveMutex& path_lock(const QString& path) { return lock_of_resolved(resolved_path(path)); }

PathLockGuard::PathLockGuard(const QString& path) : PathLockGuard(QStringList{path}) {}

PathLockGuard::PathLockGuard(const QStringList& paths) {
    QStringList resolved;
    for (const QString& path : paths) resolved << resolved_path(path);
    resolved.sort();
    resolved.removeDuplicates();
    held_.reserve(static_cast<size_t>(resolved.size()));
    for (const QString& path : resolved) {
        QRecursiveMutex& lock = lock_of_resolved(path);
        lock.lock();
        held_.push_back(&lock);
    }
}

PathLockGuard::~PathLockGuard() {
    for (auto lock = held_.rbegin(); lock != held_.rend(); ++lock) (*lock)->unlock();
}
