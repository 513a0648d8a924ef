/*
 * Tests resolved_path, path_is_inside, os_error_text and file_error_text against a real folder
 * tree that contains symbolic links. Tree builds that tree in a temporary folder. Its path() gives
 * inputs as written, and its real() gives the expected canonical form. The cases show that links
 * are followed before ".." is applied, that a missing tail is appended unresolved, and that
 * containment is judged on resolved paths. The error tests check that listed errno values and
 * their system wording map to fixed Chinese texts, while all others pass through unchanged.
 */
#include "app/common/file_util.h"
#include "app/common/json_store.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

// root/book/chapters/one.txt, root/outside/secret.txt, and inside the book:
//   link_out -> ../outside   (a link leaving the book)
//   link_in  -> chapters     (a link staying inside)
class Tree {
public:
    Tree() {
        real_ = QDir(folder_.path()).canonicalPath();  // the temporary folder itself may lie behind a link
        testenv::write_file(path("book/chapters/one.txt"), "1");
        testenv::write_file(path("outside/secret.txt"), "s");
        // Relative link targets are read from the link's own folder, book. So link_out reaches
        // root/outside and link_in reaches book/chapters.
        EXPECT_TRUE(QFile::link("../outside", path("book/link_out")));
        EXPECT_TRUE(QFile::link("chapters", path("book/link_in")));
    }
    // Returns the path through any links, as written. real() gives where the path is expected to
    // resolve.
    QString path(const QString& relative) const { return folder_.file(relative); }
    QString real(const QString& relative) const { return real_ + "/" + relative; }

private:
    TempFolder folder_;
    QString real_;
};

TEST(FileUtil, ResolvedPathFollowsLinksAndDots) {
    Tree tree;
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"book/chapters/one.txt", "book/chapters/one.txt"},
        {"book/./chapters/../chapters/one.txt", "book/chapters/one.txt"},
        {"book/link_in/one.txt", "book/chapters/one.txt"},
        {"book/link_out/secret.txt", "outside/secret.txt"},
        {"book/link_out", "outside"},
        // ".." after a link leaves the link's target, as the operating system resolves it.
        {"book/link_in/../link_out/secret.txt", "outside/secret.txt"},
        {"book/link_out/../book/chapters", "book/chapters"},
        // A missing tail is kept as written, after the existing part is resolved.
        {"book/link_out/new/file.json", "outside/new/file.json"},
        {"book/missing/../chapters/x", "book/chapters/x"},
        {"book/chapters/", "book/chapters"},
    };
    // Each input is made absolute under the temporary root and compared with the canonical root
    // joined to the expected relative path.
    for (const auto& c : cases) EXPECT_EQ(resolved_path(tree.path(c.input)), tree.real(c.expected)) << c.input;

    EXPECT_EQ(resolved_path("/"), "/");
    // ".." at the root stays at the root.
    EXPECT_EQ(resolved_path("/.."), "/");
}

TEST(FileUtil, ResolvedPathOfRelativePathUsesCurrentFolder) {
    Tree tree;
    const QString previous = QDir::currentPath();
    // Changes the process's current folder. It is put back before the checks run.
    ASSERT_TRUE(QDir::setCurrent(tree.path("book")));
    const QString resolved = resolved_path("link_out/secret.txt");
    // An empty path resolves to the current folder itself.
    const QString here = resolved_path("");
    QDir::setCurrent(previous);
    EXPECT_EQ(resolved, tree.real("outside/secret.txt"));
    EXPECT_EQ(here, tree.real("book"));
}

TEST(FileUtil, ResolvedPathSurvivesALinkLoop) {
    Tree tree;
    // Two links pointing at each other. Resolving through them must end without hanging or
    // throwing.
    ASSERT_TRUE(QFile::link("loop_b", tree.path("book/loop_a")));
    ASSERT_TRUE(QFile::link("loop_a", tree.path("book/loop_b")));
    const QString resolved = resolved_path(tree.path("book/loop_a/x"));
    // The result stays under book, and the loop is not taken to lead into outside.
    EXPECT_TRUE(resolved.startsWith(tree.real("book/"))) << resolved.toStdString();
    EXPECT_FALSE(path_is_inside(tree.path("book/loop_a/x"), tree.path("outside")));
}

TEST(FileUtil, PathIsInside) {
    Tree tree;
    const struct {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"book/chapters/one.txt", "book", true},
        {"book/chapters", "book", true},
        {"book/new/not_yet.json", "book", true},
        {"book/link_in/one.txt", "book", true},
        {"book", "book", false},  // the folder itself
        {"book/", "book", false},
        {"book/chapters/..", "book", false},
        {"book/link_out/secret.txt", "book", false},  // a link pointing outside
        {"book/link_out", "book", false},
        {"book/link_in/../link_out/secret.txt", "book", false},
        {"book/../outside/secret.txt", "book", false},
        {"outside/secret.txt", "book", false},
        {"book/link_out/secret.txt", "outside", true},
        {"bookshelf/x", "book", false},  // a name that merely starts with the folder's name
        {"book/chapters/one.txt", "book/link_in", true},
    };
    // The folder itself does not count as inside it, whether written "book", "book/" or
    // "book/chapters/..". A sibling whose name only starts with the folder's name ("bookshelf")
    // does not count either.
    for (const auto& c : cases)
        EXPECT_EQ(path_is_inside(tree.path(c.path), tree.path(c.folder)), c.inside) << c.path << " in " << c.folder;
}

// Each error is checked both by its number and by the system's English wording. The two forms must
// give the same text: Chinese for the listed causes, and the system words unchanged for EEXIST and
// EXDEV.
TEST(FileUtil, CommonOsErrorsAreGivenInChineseOthersAsTheSystemWordsThem) {
    const struct {
        int error_number;
        const char* system_words;
        QString expected;
    } cases[] = {
        {ENOSPC, "No space left on device", "磁碟空間不足"},
        {EACCES, "Permission denied", "沒有存取權限"},
        {EPERM, "Operation not permitted", "沒有存取權限"},
        {EROFS, "Read-only file system", "檔案系統為唯讀"},
        {ENOENT, "No such file or directory", "找不到檔案或資料夾"},
        {EMFILE, "Too many open files", "開啟的檔案過多"},
        {ENFILE, "Too many open files in system", "開啟的檔案過多"},
        {EEXIST, "File exists", "File exists"},
        {EISDIR, "Is a directory", "路徑是資料夾，不是檔案"},
        {ENOTDIR, "Not a directory", "路徑中有一層不是資料夾"},
        {EXDEV, "Invalid cross-device link", "Invalid cross-device link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system_words);
        EXPECT_EQ(os_error_text(c.error_number), c.expected);
        EXPECT_EQ(os_error_text(QString::fromLatin1(c.system_words)), c.expected);
    }
    // Words that merely contain a common cause are not the cause.
    EXPECT_EQ(os_error_text(QStringLiteral("Unknown error: Permission denied?")),
              QStringLiteral("Unknown error: Permission denied?"));
}

TEST(FileUtil, FileErrorTextNamesTheCauseInChineseAndThePath) {
    TempFolder folder;
    const QString missing = folder.file("missing.json");
    QFile file(missing);
    ASSERT_FALSE(file.open(QIODevice::ReadOnly));
    // The cause comes first, then a colon and a space, then the path.
    EXPECT_EQ(file_error_text(file, missing), QStringLiteral("找不到檔案或資料夾: ") + missing);
    // Every reader of the stores words it so.
    EXPECT_EQ(message_of<RuntimeError>([&] { read_file_bytes(missing); }),
              QStringLiteral("找不到檔案或資料夾: ") + missing);
}

}  // namespace
