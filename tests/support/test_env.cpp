/*
 * Supplies the shared test main and helpers around it: file reads and writes that report through
 * gtest, snapshots of folders as relative path to bytes, checks that store errors leave files
 * untouched, and scoped hooks that make writes fail by size limit or by path. main points home,
 * the XDG folders and settings into one temporary folder before QApplication starts, so tests
 * never touch the user's own files.
 */
#include "tests/support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/common/json_store.h"

#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {
QTemporaryDir* g_home = nullptr;
}

namespace testenv {

// Falls back to the real home only before main has made the temporary one.
QString home() { return g_home ? g_home->path() : QDir::homePath(); }

void write_file(const QString& path, const QByteArray& bytes) {
    // Makes parent folders first so a nested path can be written into an empty folder; the ASSERTs
    // end only this function, not the test.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return f.readAll();
}

Files files_under(const QString& folder) {
    Files files;
    // Hidden and System bring in dot files too; keys are relative, e.g. folder/data/a.json gives
    // data/a.json, so snapshots of two folders compare equal when their trees match.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), read_file(path));
    }
    return files;
}

void write_files(const QString& folder, const Files& files) {
    for (auto it = files.cbegin(); it != files.cend(); ++it) write_file(folder + QLatin1Char('/') + it.key(), it.value());
}

void clear_settings() {
    QSettings settings("Solvane", "SolvaneNovel");
    settings.clear();
    // sync writes the cleared state out at once so a QSettings built next finds nothing left over.
    settings.sync();
}

void run_in_threads(int count, const std::function<void(int)>& work) {
    std::vector<std::unique_ptr<QThread>> threads;
    for (int index = 0; index < count; ++index) threads.emplace_back(QThread::create(work, index));
    for (auto& thread : threads) thread->start();
    // Each thread got its index, 0 to count-1, and is waited for up to two minutes.
    for (auto& thread : threads) EXPECT_TRUE(thread->wait(120'000)) << "a thread did not end";
}

void expect_store_message(const QString& message, const QString& expected, bool followed_by_cause) {
    if (!followed_by_cause) {
        EXPECT_EQ(message.toStdString(), expected.toStdString());
        return;
    }
    // With a cause the message must start with `expected` and be longer, e.g. expected "cannot
    // read" passes "cannot read: no space" but not "cannot read" alone.
    EXPECT_TRUE(message.startsWith(expected)) << message.toStdString();
    EXPECT_GT(message.size(), expected.size()) << "the cause is missing";
}

void with_each_store_unreadable(const QString& book_folder, const QList<StoreMessage>& stores,
                                const std::function<void(const QString& message)>& check) {
    for (const StoreMessage& store : stores) {
        SCOPED_TRACE(store.path.toStdString());
        const bool existed = QFile::exists(store.path);
        const QByteArray kept = existed ? read_file(store.path) : QByteArray();
        // An incomplete JSON text; the snapshot is taken after it, so `check` must leave every
        // file under the book as broken as it found it.
        write_file(store.path, "[{");
        const Files broken = files_under(book_folder);
        check(store.message);
        EXPECT_EQ(files_under(book_folder), broken);
        // Puts the store back, or removes it when it did not exist, so each store is tested alone.
        if (existed)
            write_file(store.path, kept);
        else
            QFile::remove(store.path);
    }
}

void expect_bad_files_refused(const QString& path, const std::vector<BadStoreFile>& files,
                              const std::function<void()>& read) {
    const QDir folder = QFileInfo(path).absoluteDir();
    for (const BadStoreFile& file : files) {
        SCOPED_TRACE(file.name);
        write_file(path, file.content);
        // Listed before the read so any file the read creates, renames or removes beside the store
        // fails the check.
        const QStringList entries = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        expect_store_message(message_of<RuntimeError>(read), file.message, file.followed_by_cause);
        EXPECT_EQ(read_file(path), file.content);
        EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), entries);
    }
}

}  // namespace testenv

TempFolder::TempFolder() { EXPECT_TRUE(dir_.isValid()); }

ScopedFileSizeLimit::ScopedFileSizeLimit(rlim_t bytes) {
    // SIGXFSZ is ignored so a write past the limit fails with an error instead of ending the
    // process; only the soft limit changes.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
}

namespace {
QString g_failing_write_target;
int g_failing_write_error = 0;
}  // namespace

ScopedWriteFailure::ScopedWriteFailure(const QString& target_path, int error_number) {
    // The hook is one global, so a second failure would replace the first.
    EXPECT_TRUE(g_failing_write_target.isEmpty()) << "one write failure at a time";
    g_failing_write_target = QFileInfo(target_path).absoluteFilePath();
    g_failing_write_error = error_number;
    // The lambda captures nothing and reads the globals; every other path writes normally.
    set_write_fault_for_testing(
        [](const QString& path) { return path == g_failing_write_target ? g_failing_write_error : 0; });
}

ScopedWriteFailure::~ScopedWriteFailure() {
    set_write_fault_for_testing(nullptr);
    g_failing_write_target.clear();
}

// Shared main of every test program: isolate home, per-user folder and settings, then run gtest
// inside a QApplication (offscreen) so that widget tests can build real pages.
int main(int argc, char** argv) {
    g_home = new QTemporaryDir();
    const QByteArray home = g_home->path().toUtf8();
    qputenv("HOME", home);
    qputenv("LOCALAPPDATA", home + "/LocalAppData");
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    // Kept when the caller already chose a platform, otherwise offscreen so widgets build without
    // a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, g_home->path() + "/settings");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, g_home->path() + "/settings");
    QStandardPaths::setTestModeEnabled(true);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    delete g_home;
    return result;
}

bool testenv::wait_until(const std::function<bool()>& condition, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        // The condition is checked first, so a true one returns without waiting; false comes only
        // after more than timeout_ms.
        if (clock.elapsed() > timeout_ms) return false;
        // Events are processed each round so queued signals from worker threads reach their slots
        // while the test waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}
