#pragma once
// Test fixtures: every test program runs with HOME, LOCALAPPDATA and the settings store pointed
// at a private temporary folder (set up by the shared main before QApplication exists).
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include "app/common/errors.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace testenv {

// A time stamp in the past, for records whose times a test compares or expects kept.
inline const QString OLD_TIME = QStringLiteral("2020-01-01T00:00:00+00:00");

// The private home folder of this test process.
QString home();

// Writes bytes to path (creating folders); fails the test on error.
void write_file(const QString& path, const QByteArray& bytes);
QByteArray read_file(const QString& path);

// Every file under the folder (hidden ones and subfolders included): path relative to the folder -> bytes.
using Files = QMap<QString, QByteArray>;
Files files_under(const QString& folder);
// Writes each file of `files` under the folder.
void write_files(const QString& folder, const Files& files);

// Removes every key of the application's settings store.
void clear_settings();

}  // namespace testenv

// Lowers the process's file size limit for its lifetime, so that writing more fails with EFBIG: an
// I/O failure in the middle of a write that root cannot override (unlike a read-only folder).
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

// Makes the store routine's writes of one file fail halfway with `error_number` (ENOSPC: a full
// disk) for its lifetime; every other file is written as usual. One at a time.
class ScopedWriteFailure {
public:
    ScopedWriteFailure(const QString& target_path, int error_number);
    ~ScopedWriteFailure();
    ScopedWriteFailure(const ScopedWriteFailure&) = delete;
    ScopedWriteFailure& operator=(const ScopedWriteFailure&) = delete;
};

// The Chinese message of the error of type `Error` that `action` throws; fails the test when it
// throws none (an error of another type escapes and fails the test too).
template <typename Error = std::exception>
QString message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error_message(error);
    }
    ADD_FAILURE() << "no error was thrown";
    return {};
}

// A fresh temporary folder for one test case.
class TempFolder {
public:
    TempFolder();
    QString path() const { return dir_.path(); }
    QString file(const QString& relative) const { return dir_.filePath(relative); }

private:
    QTemporaryDir dir_;
};
