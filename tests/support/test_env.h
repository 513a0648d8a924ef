#pragma once
// Test fixtures: every test program runs with HOME, LOCALAPPDATA and the settings store pointed
// at a private temporary folder (set up by the shared main before QApplication exists).
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include "app/common/errors.h"

#include <functional>
#include <vector>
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

// Runs work(0) to work(count - 1), each in its own thread, all at once, and waits for them (a
// thread still running after two minutes fails the test).
void run_in_threads(int count, const std::function<void(int)>& work);

// Runs the event loop until `condition` holds; false when it still does not after `timeout_ms`.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 10000);

// Checks the message of a refused store read or write: `expected` exactly, or, when the message
// goes on with the operating system's or the parser's cause, `expected` followed by some cause.
void expect_store_message(const QString& message, const QString& expected, bool followed_by_cause = false);

// A store file that its store must refuse to read, and the message it gives (see expect_store_message).
struct BadStoreFile {
    const char* name;
    QByteArray content;
    QString message;
    bool followed_by_cause = false;
};
// Writes each file in turn at `path` and checks that `read` refuses it with its message and that
// the file, and the folder around it, stay as they were.
void expect_bad_files_refused(const QString& path, const std::vector<BadStoreFile>& files,
                              const std::function<void()>& read);

// A store of a book and the start of the message its unreadable file gives.
struct StoreMessage {
    QString path;
    QString message;
};
// Makes each store unreadable in turn (broken JSON), runs `check` with the store's message, expects
// no file under `book_folder` changed by it, then puts the store back as it was (removed when it
// did not exist before).
void with_each_store_unreadable(const QString& book_folder, const QList<StoreMessage>& stores,
                                const std::function<void(const QString& message)>& check);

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
