/*
 * Checks the backup of the article database file. With no file, nothing is copied and no backups
 * folder appears. With a file, each call copies it byte for byte into a sibling backups folder,
 * names the copy from the given time and keeps the source's modification time. A copy made in the
 * same second as an earlier one takes a _2 or _3 suffix instead of replacing it. The second test
 * blocks the folder with a plain file and expects a RuntimeError whose message starts with the
 * backup-failure text, with the blocking file left untouched.
 */
#include "app/common/errors.h"
#include "app/style_library/style_library_backup.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

TEST(StyleLibraryBackupTest, CopiesTheFileWithItsTimeAndNeverReplacesAnEarlierCopy) {
    TempFolder folder;
    const QString library = folder.file("references/novel_article_database.json");
    const QDateTime now = QDateTime::fromString("2026-03-01T14:05:09", Qt::ISODate);

    // No database yet: nothing to copy, no folder made.
    EXPECT_TRUE(style_library_backup::backup_library(library, now).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder.file("references/backups")));

    // The non-ASCII bytes show that the copy is byte for byte and does not re-encode the text.
    const QByteArray bytes = "{\"entries\": [\"\xE6\x96\x87\"]}\n";
    testenv::write_file(library, bytes);
    // The source gets a fixed older modification time, so the check below can tell that a copy
    // keeps the original's time rather than the time of copying.
    const QDateTime modified = QDateTime::fromString(testenv::OLD_TIME, Qt::ISODate);
    {
        QFile file(library);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    // The stem's date and time come from `now`. Three calls within the same second give the plain
    // name, then _2, then _3.
    const QString stem = folder.file("references/backups/novel_articles_before_own_work_2026-03-01_14-05-09");
    const QStringList expected = {stem + ".json", stem + "_2.json", stem + "_3.json"};
    for (const QString& path : expected) {
        EXPECT_EQ(style_library_backup::backup_library(library, now), QFileInfo(path).absoluteFilePath());
        EXPECT_EQ(testenv::read_file(path), bytes);
        EXPECT_EQ(QFileInfo(path).lastModified(), modified);
    }
    // Exactly three files show that no call overwrote an earlier copy.
    EXPECT_EQ(QDir(folder.file("references/backups")).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(testenv::read_file(library), bytes);
}

TEST(StyleLibraryBackupTest, AFolderThatCannotBeMadeIsReportedWithItsCause) {
    TempFolder folder;
    const QString library = folder.file("references/novel_article_database.json");
    testenv::write_file(library, "[]");
    // A plain file at the folder's path means the backups folder cannot be created.
    testenv::write_file(folder.file("references/backups"), "a file in the way");
    testenv::expect_store_message(
        message_of<RuntimeError>([&] { style_library_backup::backup_library(library); }),
        QStringLiteral("無法備份小說文章資料庫："), true);
    // The failed backup must neither remove nor overwrite the file in its way.
    EXPECT_EQ(testenv::read_file(folder.file("references/backups")), QByteArray("a file in the way"));
}

}  // namespace
