#include "app/chapters/novel_version_manager.h"
#include "app/common/errors.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

class Snapshots : public ::testing::Test {
protected:
    TempFolder folder;
    QString root = folder.file("book");
    QString novel = folder.file("book/data/novel.json");
    NovelVersionManager versions{root, novel};
    // Deliberately not valid JSON: snapshots copy bytes, they never parse them.
    const QByteArray original = "{\"novel_title\": \"原稿\"\r\n \xE6\x9B\xB8";

    void SetUp() override { testenv::write_file(novel, original); }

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

TEST_F(Snapshots, HistoryRootIsInsideTheHiddenFolder) {
    EXPECT_EQ(versions.history_root, QFileInfo(root).absoluteFilePath() + "/.solvane/novel_history");
    EXPECT_EQ(versions.storage_path, QFileInfo(novel).absoluteFilePath());
    EXPECT_EQ(versions.project_root, QFileInfo(root).absoluteFilePath());
}

TEST_F(Snapshots, SnapshotIsAnExactCopyWithAStampedName) {
    const QString stamp = QStringLiteral("_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}_[0-9a-f]{8}\\.json$");
    for (const QString& prefix : {QStringLiteral("before_import"), QStringLiteral("auto_write")}) {
        const QString path = versions.create_snapshot(prefix);
        const QFileInfo info(path);
        EXPECT_EQ(info.absolutePath(), versions.history_root);
        EXPECT_TRUE(QRegularExpression("^" + prefix + stamp).match(info.fileName()).hasMatch())
            << path.toStdString();
        EXPECT_EQ(testenv::read_file(path), original);
    }
    const QString default_name = QFileInfo(versions.create_snapshot()).fileName();
    EXPECT_TRUE(QRegularExpression("^novel" + stamp).match(default_name).hasMatch()) << default_name.toStdString();
    EXPECT_EQ(QDir(versions.history_root).entryList(QDir::Files | QDir::Hidden).size(), 3);  // nothing else left
}

TEST_F(Snapshots, SnapshotsInTheSameSecondGetDifferentNames) {
    QSet<QString> names;
    for (int i = 0; i < 5; ++i) names.insert(versions.create_snapshot(QStringLiteral("auto_write")));
    EXPECT_EQ(names.size(), 5);
}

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
    versions.restore_snapshot(versions.history_root + "/../novel_history/" + QFileInfo(snapshot).fileName());
    EXPECT_EQ(testenv::read_file(novel), original);
}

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

}  // namespace
