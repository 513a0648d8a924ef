/*
 * Tests NovelVersionManager, which copies the novel file byte for byte into time-stamped snapshots
 * under the project root's .solvane/novel_history folder, restores them and lists them. The
 * Snapshots fixture writes a file that is deliberately not JSON before each test, so any parsing
 * on the way would show. Restore is checked to accept only snapshot files reached inside the
 * history folder, and to refuse ".." escapes, symlinks, the folder itself and the novel file.
 * Every failed restore must leave the novel untouched. Listing is checked to take only names of
 * the form prefix_YYYY-MM-DD_HH-MM-SS_8hex.json and to order them newest first.
 */
#include "app/chapters/novel_version_manager.h"
#include "app/common/errors.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Members are built in order: the root and novel paths inside the temporary folder, then the
// manager. SetUp writes the original bytes before each test.
class Snapshots : public ::testing::Test {
protected:
    TempFolder folder;
    QString root = folder.file("book");
    QString novel = folder.file("book/data/novel.json");
    NovelVersionManager versions{root, novel};
    // Deliberately not valid JSON: snapshots copy bytes, they never parse them.
    const QByteArray original = "{\"novel_title\": \"原稿\"\r\n \xE6\x9B\xB8";

    void SetUp() override { testenv::write_file(novel, original); }

    // Returns the RuntimeError message of a restore, or a marker text when the restore succeeds.
    QString runtime_error_of(const QString& snapshot) {
        try {
            versions.restore_snapshot(snapshot);
        } catch (const RuntimeError& error) {
            return error.message();
        }
        return QStringLiteral("<no error>");
    }

    QStringList data_folder_entries() const {
        return QDir(QFileInfo(novel).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

// All three paths are stored absolute, and history_root is derived from the project root.
TEST_F(Snapshots, HistoryRootIsInsideTheHiddenFolder) {
    EXPECT_EQ(versions.history_root, QFileInfo(root).absoluteFilePath() + "/.solvane/novel_history");
    EXPECT_EQ(versions.storage_path, QFileInfo(novel).absoluteFilePath());
    EXPECT_EQ(versions.project_root, QFileInfo(root).absoluteFilePath());
}

TEST_F(Snapshots, SnapshotIsAnExactCopyWithAStampedName) {
    // Pattern for the part after the prefix: date, time, then eight lowercase hex digits, for
    // example _2026-03-01_14-05-09_3fa2c91b.json.
    const QString stamp = QStringLiteral("_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}_[0-9a-f]{8}\\.json$");
    for (const QString& prefix : {QStringLiteral("before_import"), QStringLiteral("auto_write")}) {
        const QString path = versions.create_snapshot(prefix);
        const QFileInfo info(path);
        EXPECT_EQ(info.absolutePath(), versions.history_root);
        EXPECT_TRUE(QRegularExpression("^" + prefix + stamp).match(info.fileName()).hasMatch())
            << path.toStdString();
        EXPECT_EQ(testenv::read_file(path), original);
    }
    // With no argument, the prefix is novel.
    const QString default_name = QFileInfo(versions.create_snapshot()).fileName();
    EXPECT_TRUE(QRegularExpression("^novel" + stamp).match(default_name).hasMatch()) << default_name.toStdString();
    EXPECT_EQ(QDir(versions.history_root).entryList(QDir::Files | QDir::Hidden).size(), 3);  // nothing else left
}

// Five snapshots taken back to back can fall in one second, so the hex suffix is what keeps their
// names apart.
TEST_F(Snapshots, SnapshotsInTheSameSecondGetDifferentNames) {
    QSet<QString> names;
    for (int i = 0; i < 5; ++i) names.insert(versions.create_snapshot(QStringLiteral("auto_write")));
    EXPECT_EQ(names.size(), 5);
}

// A failed snapshot must not create the history folder either.
TEST_F(Snapshots, SnapshotOfMissingNovelFails) {
    QFile::remove(novel);
    try {
        versions.create_snapshot();
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("找不到小說資料檔，無法建立版本備份"));
    }
    EXPECT_FALSE(QFileInfo::exists(versions.history_root));
}

TEST_F(Snapshots, RestorePutsTheBytesBack) {
    const QString snapshot = versions.create_snapshot();
    testenv::write_file(novel, R"({"novel_title":"改過"})");
    versions.restore_snapshot(snapshot);
    EXPECT_EQ(testenv::read_file(novel), original);
    EXPECT_EQ(data_folder_entries(), QStringList{"novel.json"});

    // A path that reaches the snapshot through ".." inside the history folder is still inside it.
    testenv::write_file(novel, "x");
    // A ".." that leaves novel_history and re-enters it resolves to the same file, so this restore
    // is accepted.
    versions.restore_snapshot(versions.history_root + "/../novel_history/" + QFileInfo(snapshot).fileName());
    EXPECT_EQ(testenv::read_file(novel), original);
}

// Each case resolves outside the history folder or is not a snapshot file inside it: relative
// escapes, an absolute outside path, a symlink to an outside file, a path through a symlinked
// folder, the history folder itself and the novel file. Every case must fail with the same
// validation message and write nothing.
TEST_F(Snapshots, RestoreRefusesPathsOutsideTheHistory) {
    const QByteArray outside_bytes = R"({"novel_title":"外來"})";
    testenv::write_file(folder.file("outside.json"), outside_bytes);
    testenv::write_file(root + "/.solvane/other.json", outside_bytes);
    QDir().mkpath(versions.history_root);
    ASSERT_TRUE(QFile::link(folder.file("outside.json"), versions.history_root + "/link.json"));
    ASSERT_TRUE(QFile::link(folder.path(), versions.history_root + "/linked_folder"));

    const QString cases[] = {
        versions.history_root + "/../other.json",
        versions.history_root + "/../../../outside.json",
        folder.file("outside.json"),
        versions.history_root + "/link.json",
        versions.history_root + "/linked_folder/outside.json",
        versions.history_root,
        novel,
    };
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(runtime_error_of(path), QStringLiteral("版本備份路徑未通過安全驗證"));
        EXPECT_EQ(testenv::read_file(novel), original);
    }
    EXPECT_EQ(data_folder_entries(), QStringList{"novel.json"});
}

// These paths lie inside the history folder but cannot be read as files, so the failure comes from
// the restore itself, with a cause after the prefix.
TEST_F(Snapshots, RestoreOfMissingOrUnreadableSnapshotFails) {
    QDir().mkpath(versions.history_root + "/folder.json");
    for (const QString& path : {versions.history_root + "/novel_gone.json", versions.history_root + "/folder.json"}) {
        SCOPED_TRACE(path.toStdString());
        const QString message = runtime_error_of(path);
        EXPECT_TRUE(message.startsWith(QStringLiteral("版本還原失敗："))) << message.toStdString();
        EXPECT_GT(message.size(), QStringLiteral("版本還原失敗：").size());
        EXPECT_EQ(testenv::read_file(novel), original);
        EXPECT_EQ(data_folder_entries(), QStringList{"novel.json"});
    }
}

TEST_F(Snapshots, ListingKeepsSnapshotNamesNewestFirst) {
    // Listing before any snapshot exists returns nothing and must not create the history folder.
    EXPECT_TRUE(versions.list_snapshots().isEmpty());  // no history folder yet
    EXPECT_FALSE(QFileInfo::exists(versions.history_root));

    const QString dir = versions.history_root + "/";
    // Newest stamp first. The two entries with equal stamps are in ascending name order, so
    // before_import comes before novel.
    const QStringList listed_in_order = {
        "auto_write_2026-03-02_08-00-00_0000000a.json",
        "before_import_2026-03-01_14-05-09_3fa2c91b.json",  // same second: then by name
        "novel_2026-03-01_14-05-09_00000001.json",
        "before_overwrite_outside_change_2025-12-31_23-59-59_ffffffff.json",
    };
    for (const QString& name : listed_in_order) testenv::write_file(dir + name, name.toUtf8());
    const QStringList ignored = {
        "novel_2026-03-01_14-05-09_3FA2C91B.json",  // upper-case hex
        "novel_2026-03-01_14-05-09_3fa2c91.json",   // 7 hex digits
        "novel_2026-03-01-14-05-09_3fa2c91b.json",  // wrong stamp
        "novel_2026-13-01_14-05-09_3fa2c91b.json",  // no 13th month
        "novel_2026-03-01_24-05-09_3fa2c91b.json",  // no hour 24
        "_2026-03-01_14-05-09_3fa2c91b.json",       // empty prefix
        "novel_2026-03-01_14-05-09_3fa2c91b.json.tmp",
        "novel_2026-03-01_14-05-09_3fa2c91b.JSON",
        "notes.json",
    };
    // Names with a wrong pattern, a wrong case, an out-of-range time field, an empty prefix or a
    // wrong extension are all skipped.
    for (const QString& name : ignored) testenv::write_file(dir + name, "x");
    // A folder and a symlink with valid names are skipped as well.
    QDir().mkpath(dir + "novel_2027-01-01_00-00-00_12345678.json");  // a folder
    ASSERT_TRUE(QFile::link(novel, dir + "novel_2027-01-01_00-00-01_12345678.json"));

    const QList<NovelSnapshotEntry> snapshots = versions.list_snapshots();
    QStringList names;
    for (const NovelSnapshotEntry& snapshot : snapshots) names << snapshot.file_name;
    EXPECT_EQ(names, listed_in_order);

    ASSERT_EQ(snapshots.size(), 4);
    // The prefix is everything before the stamp and may contain underscores, as the last entry
    // shows. taken_at rewrites the stamp with a space and colons. size is the file's byte count,
    // here the UTF-8 length of its own name.
    const NovelSnapshotEntry& import = snapshots.at(1);
    EXPECT_EQ(import.path, dir + listed_in_order.at(1));
    EXPECT_EQ(import.prefix, QStringLiteral("before_import"));
    EXPECT_EQ(import.taken_at, QStringLiteral("2026-03-01 14:05:09"));
    EXPECT_EQ(import.size, listed_in_order.at(1).toUtf8().size());
    EXPECT_EQ(snapshots.at(3).prefix, QStringLiteral("before_overwrite_outside_change"));

    // A snapshot the manager takes itself is listed under the path it returned.
    const QString taken = versions.create_snapshot(QStringLiteral("auto_write"));
    QStringList paths;
    for (const NovelSnapshotEntry& snapshot : versions.list_snapshots()) paths << snapshot.path;
    EXPECT_TRUE(paths.contains(taken)) << taken.toStdString();
    EXPECT_EQ(paths.size(), 5);
}

}  // namespace
