/*
 * Tests changed_file_version, which compares a FileVersion recorded by write_file_atomically with
 * the file as it is now, and file_holds_bytes, which compares a file's content with given bytes.
 * The cases show that a change is decided by content. Rewriting equal bytes or only touching the
 * time is no change, while other content is a change even when written in place with the same size
 * and times. A returned version describes the path as it stands now, including when it is missing
 * or a folder.
 */
#include "app/common/file_version.h"
#include "app/common/hashing.h"
#include "app/common/json_store.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Overwrites the file in place (same inode), keeping its modification time, as a careless tool might.
void overwrite_in_place_keeping_time(const QString& path, const QByteArray& bytes) {
    // Reads the times before writing so they can be put back afterwards.
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
    // futimens takes access time, then modification time. Restoring the old ones leaves only the
    // content to reveal the rewrite.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

TEST(FileVersion, TellsWhetherAFileStillHoldsWhatWasLastSeen) {
    TempFolder folder;
    const QString path = folder.file("novel.json");
    const QByteArray original = "{\"a\": 1}\n";
    const QByteArray other = "{\"a\": 2}\n";  // the same size

    struct Case {
        const char* what;
        std::function<void()> change;
        bool changed;
    };
    const Case cases[] = {
        {"untouched", [] {}, false},
        {"written again with the same bytes (a new file)", [&] { write_file_atomically(path, original); }, false},
        {"touched", [&] { ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0), 0); },
         false},
        {"replaced by another file", [&] { write_file_atomically(path, other); }, true},
        {"rewritten in place, same size and time", [&] { overwrite_in_place_keeping_time(path, other); }, true},
        {"removed", [&] { ASSERT_TRUE(QFile::remove(path)); }, true},
        {"a folder in its place", [&] { ASSERT_TRUE(QFile::remove(path) && QDir().mkpath(path)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts fresh: a folder left by the previous case is removed, then any plain
        // file.
        QDir(path).removeRecursively();
        QFile::remove(path);
        FileVersion known;
        // Fills known with the version of the file just written.
        write_file_atomically(path, original, {}, &known);
        c.change();
        // nullopt means no change. Otherwise the returned version is checked against what
        // QFileInfo sees now.
        const std::optional<FileVersion> now = changed_file_version(known, path);
        ASSERT_EQ(now.has_value(), c.changed);
        if (!now) continue;
        const QFileInfo info(path);
        EXPECT_EQ(now->exists(), info.exists());
        EXPECT_EQ(now->stamp.regular, info.isFile());
        // A missing path or a folder carries an empty sha256.
        EXPECT_EQ(now->sha256, info.isFile() ? sha256_hex(testenv::read_file(path)) : QString());
    }

    // A file that was missing and still is has not changed; one that appeared has.
    const QString absent = folder.file("absent.json");
    // Missing then and missing now counts as unchanged.
    EXPECT_EQ(changed_file_version(FileVersion::missing(), absent), std::nullopt);
    testenv::write_file(absent, original);
    const std::optional<FileVersion> appeared = changed_file_version(FileVersion::missing(), absent);
    ASSERT_TRUE(appeared.has_value());
    EXPECT_EQ(appeared->sha256, sha256_hex(original));
}

}  // namespace

TEST(FileHoldsBytes, OnlyWhenEveryByteIsTheSame) {
    TempFolder folder;
    const QString path = folder.file("store.json");
    // Longer than one piece of the comparison, so that a difference in a later piece shows.
    QByteArray stored(600'000, 'a');
    // Only this last byte differs between stored and late_change, so a comparison that stopped
    // after the first piece would see them as equal.
    stored[599'999] = 'z';
    testenv::write_file(path, stored);
    QByteArray late_change = stored;
    late_change[599'999] = 'y';
    QByteArray early_change = stored;
    early_change[0] = 'b';
    const struct {
        const char* name;
        QByteArray bytes;
        bool held;
    } cases[] = {
        {"the same bytes", stored, true},
        {"a change in the last piece", late_change, false},
        {"a change in the first piece", early_change, false},
        {"the file is longer", stored.left(599'999), false},
        {"the file is shorter", stored + "a", false},
        {"nothing", QByteArray(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file_holds_bytes(path, c.bytes), c.held);
    }
    // An empty file holds empty bytes. A missing path and a folder hold nothing, not even empty
    // bytes.
    testenv::write_file(path, QByteArray());
    EXPECT_TRUE(file_holds_bytes(path, QByteArray()));
    EXPECT_FALSE(file_holds_bytes(folder.file("missing.json"), QByteArray()));
    EXPECT_FALSE(file_holds_bytes(folder.path(), QByteArray()));
}
