/*
 * Checks how the program picks its folders for three kinds of run: a run from a source checkout,
 * an installed package and a customer release. Each case drives the choice through
 * set_runtime_override with a binary folder, a source root and an optional forced packaged flag.
 * The fixture points LOCALAPPDATA at a private temporary folder so the per-user root lands there.
 * TearDown clears the override and puts the variable back. Cases compare bundled_root,
 * writable_app_root, writable_project_root and the shared library paths with the expected folders,
 * and check which files a packaged start copies, creates or leaves alone.
 */
#include "app/runtime_paths.h"

#include "app/books/book_manager.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "tests/support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Lists hidden entries too and skips . and .., so an empty list proves a call created nothing in
// the folder, not even a dotted file.
QStringList folder_entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The exact bytes expected in novel.json of a book started blank, both in a customer release and
// in a forced packaged run with no package data.
QByteArray blank_novel() {
    return "{\n  \"format_version\": 1,\n  \"novel_title\": \"未命名新書\",\n  \"chapters\": []\n}\n";
}

// A fresh install layout <prefix>/bin + <prefix>/<package data dir>/data, a separate source
// checkout and a private LOCALAPPDATA per case; restores the environment afterwards.
class RuntimePaths : public ::testing::Test {
protected:
    // Saves whether LOCALAPPDATA was set as well as its value, because an unset variable and an
    // empty one are different states to put back. The bin and source folders are made up front, so
    // each case only adds what it needs.
    void SetUp() override {
        saved_local_ = qgetenv("LOCALAPPDATA");
        had_local_ = qEnvironmentVariableIsSet("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", local_.path().toUtf8());
        QDir().mkpath(bin());
        QDir().mkpath(source_.path());
    }
    // Clears the override first so no later case sees this case's folders, then restores or unsets
    // LOCALAPPDATA exactly as it was found.
    void TearDown() override {
        set_runtime_override(std::nullopt);
        if (had_local_) {
            qputenv("LOCALAPPDATA", saved_local_);
        } else {
            qunsetenv("LOCALAPPDATA");
        }
    }

    QString bin() const { return prefix_.file("bin"); }
    QString package_root() const { return prefix_.file(QStringLiteral(SOLVANE_PACKAGE_DATA_DIR)); }
    // Passed through resolved_path so it compares equal to the paths the code under test returns.
    QString user_root() const { return resolved_path(local_.file("SolvaneNovel")); }

    // Leaves the packaged flag as nullopt, so the code decides from the folder layout whether the
    // run is packaged.
    void run_installed() { set_runtime_override(RuntimeOverride{bin(), source_.path(), std::nullopt}); }
    void install_package(const QList<QPair<QString, QByteArray>>& data_files) {
        QDir().mkpath(package_root() + "/data");
        for (const auto& [name, bytes] : data_files) testenv::write_file(package_root() + "/data/" + name, bytes);
    }
    // Writes an empty marker file; the cases show it only turns a run into a customer release when
    // the run is packaged and the marker is a regular file.
    void place_marker() { testenv::write_file(bin() + "/" + CUSTOMER_RELEASE_MARKER, ""); }

    TempFolder prefix_, source_, local_;

private:
    QByteArray saved_local_;
    bool had_local_ = false;
};

TEST_F(RuntimePaths, SourceRunUsesTheCheckoutAndCreatesNothing) {
    set_runtime_override(RuntimeOverride{bin(), source_.path(), std::nullopt});
    place_marker();  // a marker only counts in a packaged run
    EXPECT_FALSE(is_packaged_run());
    EXPECT_FALSE(is_customer_release());
    EXPECT_EQ(bundled_root(), resolved_path(source_.path()));
    EXPECT_EQ(writable_project_root(), resolved_path(source_.path()));
    EXPECT_EQ(shared_style_library_path(),
              resolved_path(source_.path()) + "/.solvane/references/novel_article_database.json");
    EXPECT_EQ(shared_research_library_path(),
              resolved_path(source_.path()) + "/.solvane/references/research_references.json");
    EXPECT_TRUE(folder_entries(source_.path()).isEmpty());
    EXPECT_TRUE(folder_entries(local_.path()).isEmpty());
}

TEST_F(RuntimePaths, RealSourceRootIsTheCheckoutWithItsDefaultBook) {
    // With an empty source path, bundled_root is expected to be the real checkout named by
    // SOLVANE_SOURCE_ROOT, and validate_book_root must accept the writable root as that same book.
    set_runtime_override(RuntimeOverride{bin(), {}, std::nullopt});
    EXPECT_EQ(bundled_root(), resolved_path(QStringLiteral(SOLVANE_SOURCE_ROOT)));
    EXPECT_EQ(BookManager::validate_book_root(writable_project_root()), bundled_root());
}

TEST_F(RuntimePaths, PackagedRunFillsThePerUserBookFromThePackage) {
    // A fixed modification time on the packaged characters.json lets the case check that the
    // per-user copy keeps the file's timestamp as well as its bytes.
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1'600'000'000);
    install_package({{"characters.json", "[{\"name\": \"林遠\"}]\n"}, {"novel.json", "{\"novel_title\": \"範例\"}\n"},
                     {"map.json", "{\"ignored\": true}\n"}});
    {
        QFile f(package_root() + "/data/characters.json");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    // A per-user novel.json written before the run shows that a file the user already has is not
    // overwritten by the package's version.
    testenv::write_file(local_.file("SolvaneNovel/data/novel.json"), "{\"novel_title\": \"作者的書\"}");
    run_installed();

    EXPECT_TRUE(is_packaged_run());
    EXPECT_FALSE(is_customer_release());
    EXPECT_EQ(bundled_root(), resolved_path(package_root()));
    EXPECT_EQ(writable_app_root(), user_root());
    EXPECT_EQ(writable_project_root(), user_root());

    const QString data = user_root() + "/data/";
    EXPECT_EQ(testenv::read_file(data + "characters.json"), QByteArray("[{\"name\": \"林遠\"}]\n"));
    EXPECT_EQ(QFileInfo(data + "characters.json").lastModified(), stamp);
    EXPECT_EQ(testenv::read_file(data + "novel.json"), QByteArray("{\"novel_title\": \"作者的書\"}"));
    // map.json is not one of the files the package may supply: it starts blank.
    EXPECT_EQ(testenv::read_file(data + "map.json"),
              QByteArray("{\n  \"format_version\": 1,\n  \"canvas\": {\n    \"width\": 1600,\n    \"height\": 1000\n"
                         "  },\n  \"entries\": []\n}\n"));
    // Counts every entry in the per-user data folder, hidden ones included, so an extra or a
    // missing store file fails the case.
    EXPECT_EQ(folder_entries(data).size(), 11);
    EXPECT_EQ(shared_style_library_path(), user_root() + "/references/novel_article_database.json");
    EXPECT_EQ(shared_research_library_path(), user_root() + "/references/research_references.json");
    // The shared library paths are only computed; asking for them must not create the references
    // folder.
    EXPECT_FALSE(QFileInfo::exists(user_root() + "/references"));
}

TEST_F(RuntimePaths, CustomerReleaseStartsBlankInCustomerData) {
    install_package({{"characters.json", "[{\"name\": \"林遠\"}]\n"}, {"novel.json", "{\"novel_title\": \"範例\"}\n"}});
    place_marker();
    run_installed();

    EXPECT_TRUE(is_customer_release());
    const QString root = user_root() + "/CustomerData";
    EXPECT_EQ(writable_app_root(), root);
    EXPECT_EQ(writable_project_root(), root);
    EXPECT_EQ(testenv::read_file(root + "/data/characters.json"), QByteArray("[]\n"));
    EXPECT_EQ(testenv::read_file(root + "/data/novel.json"), blank_novel());
    // Only CustomerData appears under the per-user root: a customer release writes nothing beside
    // it.
    EXPECT_EQ(folder_entries(user_root()), QStringList{QStringLiteral("CustomerData")});
    EXPECT_EQ(shared_style_library_path(), root + "/references/novel_article_database.json");
}

TEST_F(RuntimePaths, MarkerMustBeARegularFile) {
    install_package({});
    // A folder with the marker's name must not count as the marker.
    QDir().mkpath(bin() + "/" + CUSTOMER_RELEASE_MARKER);
    run_installed();
    EXPECT_TRUE(is_packaged_run());
    EXPECT_FALSE(is_customer_release());
    EXPECT_EQ(writable_app_root(), user_root());
}

TEST_F(RuntimePaths, ForcedPackagedRunWithoutResourcesUsesTheExecutableFolder) {
    // true forces a packaged run although no package data folder exists; the bundled root then is
    // the bin folder, and the per-user book is still made with blank stores.
    set_runtime_override(RuntimeOverride{bin(), source_.path(), true});
    EXPECT_EQ(bundled_root(), resolved_path(bin()));
    EXPECT_EQ(writable_project_root(), user_root());
    EXPECT_EQ(testenv::read_file(user_root() + "/data/novel.json"), blank_novel());
}

TEST_F(RuntimePaths, PerUserFolderFallsBackToHiddenHomeFolder) {
    install_package({});
    run_installed();
    const QString hidden = QDir(QDir::homePath()).absoluteFilePath(".SolvaneNovel");
    // Both an empty and an unset LOCALAPPDATA must lead to .SolvaneNovel in the home folder; the
    // root follows the variable as it changes within one case.
    qputenv("LOCALAPPDATA", "");
    EXPECT_EQ(writable_app_root(), hidden);
    qunsetenv("LOCALAPPDATA");
    EXPECT_EQ(writable_app_root(), hidden);
    EXPECT_EQ(QDir::homePath(), testenv::home());  // never the real home
    place_marker();
    // Placing the marker after the fallback shows that the CustomerData subfolder is added under
    // whichever per-user root is in use.
    EXPECT_EQ(writable_app_root(), hidden + "/CustomerData");
}

TEST_F(RuntimePaths, OlderStyleLibraryIsCopiedOnce) {
    install_package({});
    run_installed();
    const QString references = user_root() + "/references/";
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1'500'000'000);
    // style_references.json is the older name of the style library; its fixed timestamp lets the
    // case check that the copy keeps it.
    testenv::write_file(references + "style_references.json", "{\"entries\": [1]}");
    {
        QFile f(references + "style_references.json");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }

    const QString database = shared_style_library_path();
    EXPECT_EQ(database, references + "novel_article_database.json");
    EXPECT_EQ(testenv::read_file(database), QByteArray("{\"entries\": [1]}"));
    EXPECT_EQ(QFileInfo(database).lastModified(), stamp);
    // Copied, not moved: the older file stays where it was.
    EXPECT_TRUE(QFileInfo(references + "style_references.json").isFile());

    // After the older file changes, a second call does not copy it again once the new file exists,
    // so the database keeps the first content.
    testenv::write_file(references + "style_references.json", "{\"entries\": [2]}");
    EXPECT_EQ(shared_style_library_path(), database);
    EXPECT_EQ(testenv::read_file(database), QByteArray("{\"entries\": [1]}"));
    // The research library has no older file to take over, so asking for its path creates nothing.
    EXPECT_FALSE(QFileInfo::exists(shared_research_library_path()));
}

TEST_F(RuntimePaths, OlderStyleLibraryAsFolderIsIgnored) {
    install_package({});
    run_installed();
    QDir().mkpath(user_root() + "/references/style_references.json");
    // A folder with the older name is not copied, so the new library file is not created.
    EXPECT_FALSE(QFileInfo::exists(shared_style_library_path()));
}

// A store of the default book that cannot be read does not stop the start-up: the book opens (its
// pages say what they cannot read) and the file is left as it is.
TEST_F(RuntimePaths, AnUnreadableStoreOfTheDefaultBookDoesNotStopStartUp) {
    install_package({});
    // The content is a byte-order mark followed by a JSON object; the same bytes must still be in
    // the file after start-up.
    testenv::write_file(local_.file("SolvaneNovel/data/world.json"), "\xEF\xBB\xBF{}");
    run_installed();
    EXPECT_EQ(writable_project_root(), user_root());
    EXPECT_EQ(testenv::read_file(local_.file("SolvaneNovel/data/world.json")), QByteArray("\xEF\xBB\xBF{}"));
}

}  // namespace
