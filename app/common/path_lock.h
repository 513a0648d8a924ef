#pragma once
// Read-modify-write of one file is serialised inside the process: whoever reads a file in order to
// write it back holds that file's lock from the read to the write, so a worker thread and the GUI
// thread never interleave on it. There is one lock per file for the life of the process, found by
// the file's resolved absolute path (symbolic links and ".." resolved as far as the path exists,
// the rest cleaned), so every spelling of one file shares one lock. The locks are recursive: a
// holder may take its file's lock again (a store's update calling its own save).
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <vector>

// The process-wide lock of the file at `path`.
QRecursiveMutex& path_lock(const QString& path);

// Holds the locks of one or more files from construction to destruction. Several files are locked
// one after the other in one fixed order (by resolved path), so two holders of overlapping sets
// never deadlock; a file named twice, in any spelling, is locked once.
class PathLockGuard {
public:
    explicit PathLockGuard(const QString& path);
    explicit PathLockGuard(const QStringList& paths);
    ~PathLockGuard();
    PathLockGuard(const PathLockGuard&) = delete;
    PathLockGuard& operator=(const PathLockGuard&) = delete;

private:
    std::vector<QRecursiveMutex*> held_;  // in locking order
};
