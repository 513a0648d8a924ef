/*
 * Tests BookManager's book creation, blank-file seeding and book-folder validation against real
 * temporary folders. blank_bytes rebuilds the exact bytes a blank store should hold from
 * initial_data and the store JSON options, so the tests can compare files on disk byte for byte.
 * create_book must refuse bad names, missing parents and taken names without leaving anything
 * behind. ensure_blank_book_root must fill in only absent files and keep any half-written one from
 * surviving. A table of folder layouts is checked against both validate_book_root and open_book,
 * so the two agree on what counts as a book.
 */
#include "app/books/book_manager.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/json_text.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace {

// Serializes the payload that initial_data gives for file_name with the store options plus a
// trailing newline, which is the exact form expected on disk. An unknown file name records a
// non-fatal failure and returns empty bytes, so the caller's comparison fails as well instead of
// the test stopping here.
QByteArray blank_bytes(const QString& book_name, const QString& file_name) {
    for (const auto& [name, payload] : BookManager::initial_data(book_name)) {
        if (name == file_name) return dump_json_bytes(payload, JsonTextOptions::store()) + '\n';
    }
    ADD_FAILURE() << "no blank payload for " << file_name.toStdString();
    return {};
}

// Lists every entry, including hidden and system ones, so a stray dot-file or temporary file shows
// up in the comparisons; only "." and ".." are left out.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Checks the blank files shipped under the source tree's data folder against initial_data. Each of
// the eleven must match byte for byte, the first three names must equal REQUIRED_FILES in that
// order, and the folder may hold no other .json file.
TEST(BookFiles, CheckoutDefaultBookHoldsTheElevenBlankFiles) {
    const QString data = QStringLiteral(SOLVANE_SOURCE_ROOT "/data");
    QStringList names;
    for (const auto& [name, payload] : BookManager::initial_data(QStringLiteral("未命名新書"))) {
        names << name;
        EXPECT_EQ(testenv::read_file(data + "/" + name), blank_bytes(QStringLiteral("未命名新書"), name))
            << name.toStdString();
    }
    EXPECT_EQ(names.size(), 11);
    EXPECT_EQ(names.mid(0, 3), BookManager::REQUIRED_FILES);
    // Sorting makes the last comparison independent of initial_data's order, since entryList is
    // asked for names sorted by name.
    names.sort();
    EXPECT_EQ(QDir(data).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name), names);
}

// A title made only of ASCII and ideographic spaces trims to empty, so the novel store gets the
// default title and the same bytes as a call with the default title.
TEST(BookFiles, BlankTitleFallsBackToDefaultTitle) {
    EXPECT_EQ(blank_bytes(QStringLiteral(" \u3000 "), QStringLiteral("novel.json")),
              blank_bytes(QStringLiteral("未命名新書"), QStringLiteral("novel.json")));
}

// create_book trims the name, an ideographic space included, and uses the result as both the
// folder name and the novel title; the returned root is the resolved path.
TEST(CreateBook, TrimmedNameIsFolderAndTitle) {
    TempFolder parent;
    const QString root = BookManager::create_book(parent.path(), QStringLiteral("  星河彼岸 \u3000"));
    EXPECT_EQ(root, resolved_path(parent.file(QStringLiteral("星河彼岸"))));
    EXPECT_EQ(testenv::read_file(root + "/data/novel.json"),
              QByteArray("{\n  \"format_version\": 1,\n  \"novel_title\": \"星河彼岸\",\n  \"chapters\": []\n}\n"));
    EXPECT_EQ(testenv::read_file(root + "/data/character_relations.json"),
              QByteArray("{\n  \"format_version\": 1,\n  \"canvas\": {\n    \"width\": 1600,\n    \"height\": 1000\n"
                         "  },\n  \"nodes\": [],\n  \"relations\": []\n}\n"));
    EXPECT_EQ(entries(root + "/data").size(), 11);
    // Creation writes only data/; the hidden folder appears later, so the book root holds exactly
    // one entry here.
    EXPECT_EQ(entries(root), QStringList{QStringLiteral("data")});  // no hidden folder yet
}

// Name errors are raised before anything is created, so the parent stays empty. A parent that does
// not exist and a parent that is a plain file both give the same missing-parent message.
TEST(CreateBook, RefusesBadNameAndMissingParent) {
    TempFolder parent;
    EXPECT_EQ(message_of<ValueError>([&] { BookManager::create_book(parent.path(), QStringLiteral("第一部.")); }),
              QStringLiteral("新書名稱不可用空白或句點結尾。"));
    EXPECT_EQ(message_of<ValueError>([&] { BookManager::create_book(parent.path(), QStringLiteral("CON")); }),
              QStringLiteral("這是 Windows 保留名稱，請使用其他名稱。"));
    EXPECT_TRUE(entries(parent.path()).isEmpty());

    const QString missing = QStringLiteral("選擇的上層資料夾不存在。");
    EXPECT_EQ(message_of<ValueError>([&] { BookManager::create_book(parent.file("nowhere"), QStringLiteral("書")); }),
              missing);
    testenv::write_file(parent.file("plain.txt"), "x");
    EXPECT_EQ(message_of<ValueError>([&] { BookManager::create_book(parent.file("plain.txt"), QStringLiteral("書")); }),
              missing);
}

// Each case puts something at the target name before creation: a file, a non-empty folder, or a
// link whose target is gone. create_book must refuse with the same message in every case and
// change nothing, whatever kind of entry holds the name.
TEST(CreateBook, ExistingNameChangesNothing) {
    struct Case {
        const char* label;
        std::function<void(const QString& path)> occupy;
    };
    const Case cases[] = {
        {"file", [](const QString& path) { testenv::write_file(path, "author's file"); }},
        {"folder", [](const QString& path) { testenv::write_file(path + "/notes.txt", "keep me"); }},
        {"dangling link", [](const QString& path) { ASSERT_TRUE(QFile::link(path + "-gone", path)); }},
    };
    for (const Case& c : cases) {
        TempFolder parent;
        const QString path = parent.file(QStringLiteral("舊書"));
        c.occupy(path);
        const QStringList before = entries(parent.path());
        // Only a file's bytes can be compared later; for the folder and link cases there is
        // nothing to read.
        const QByteArray file_before = QFileInfo(path).isFile() ? testenv::read_file(path) : QByteArray();
        // The requested name carries blanks on both sides, so the clash is found only after
        // trimming.
        EXPECT_EQ(message_of<ValueError>([&] { BookManager::create_book(parent.path(), QStringLiteral(" 舊書 ")); }),
                  QStringLiteral("同名的新書資料夾已經存在。"))
            << c.label;
        EXPECT_EQ(entries(parent.path()), before) << c.label;
        if (QFileInfo(path).isFile()) {
            EXPECT_EQ(testenv::read_file(path), file_before) << c.label;
        }
        if (QFileInfo(path).isDir()) {
            EXPECT_EQ(entries(path), QStringList{QStringLiteral("notes.txt")}) << c.label;
        }
    }
}

// With file writes capped at 16 bytes, creation fails partway through writing the stores. The
// half-made book folder must vanish as a whole with a RuntimeError that has a cause, while a
// sibling folder holding its own data stays untouched.
TEST(CreateBook, FailedWriteRemovesOnlyTheNewFolder) {
    TempFolder parent;
    testenv::write_file(parent.file("neighbour/data/novel.json"), "{}");
    QString cause;
    {
        ScopedFileSizeLimit limit(16);  // characters.json fits, novel.json does not
        cause = message_of<RuntimeError>([&] { BookManager::create_book(parent.path(), QStringLiteral("新書")); });
    }
    EXPECT_FALSE(cause.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(parent.file(QStringLiteral("新書"))));
    EXPECT_EQ(entries(parent.path()), QStringList{QStringLiteral("neighbour")});
    EXPECT_EQ(testenv::read_file(parent.file("neighbour/data/novel.json")), QByteArray("{}"));
}

// ensure_blank_book_root on a folder that already holds a novel store leaves that store
// byte-identical, writes every other blank file with the default title, and returns the resolved
// root.
TEST(EnsureBlankBookRoot, KeepsAuthorsNovelAndWritesTheRest) {
    TempFolder book;
    const QByteArray novel = "{\"format_version\":1,\"novel_title\":\"長夜\",\"chapters\":[{\"id\":\"c1\",\"text\":\"第一章\"}]}";
    testenv::write_file(book.file("data/novel.json"), novel);
    EXPECT_EQ(BookManager::ensure_blank_book_root(book.path()), resolved_path(book.path()));
    EXPECT_EQ(testenv::read_file(book.file("data/novel.json")), novel);
    for (const auto& [name, payload] : BookManager::initial_data(QStringLiteral("未命名新書"))) {
        if (name == QStringLiteral("novel.json")) continue;
        EXPECT_EQ(testenv::read_file(book.file("data/" + name)), blank_bytes(QStringLiteral("未命名新書"), name))
            << name.toStdString();
    }
}

// Missing parent folders a/b are created along the way. A second call through a link to the book
// returns the same resolved root, so a book reached through a link has one identity.
TEST(EnsureBlankBookRoot, CreatesMissingFoldersAndResolvesLinks) {
    TempFolder place;
    const QString root = BookManager::ensure_blank_book_root(place.file("a/b/書"), QStringLiteral("書"));
    EXPECT_EQ(root, resolved_path(place.file("a/b/書")));
    EXPECT_EQ(testenv::read_file(root + "/data/novel.json"), blank_bytes(QStringLiteral("書"), "novel.json"));

    ASSERT_TRUE(QFile::link(root, place.file("link")));
    EXPECT_EQ(BookManager::ensure_blank_book_root(place.file("link")), root);
}

// A store that exists but does not parse is neither replaced nor repaired: the call raises a
// ValueError naming world.json and its cause. Still, all eleven entries are present in data/
// afterwards.
TEST(EnsureBlankBookRoot, NeverOverwritesAnUnreadableFile) {
    TempFolder book;
    testenv::write_file(book.file("data/world.json"), "{broken");
    const QString message = message_of<ValueError>([&] { BookManager::ensure_blank_book_root(book.path()); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("資料檔無法讀取：world.json（"))) << message.toStdString();
    EXPECT_EQ(testenv::read_file(book.file("data/world.json")), QByteArray("{broken"));
    EXPECT_EQ(entries(book.file("data")).size(), 11);
}

// Under the 16-byte cap characters.json is written and novel.json fails. The failing file is not
// left half-written, so an uncapped second run finds it missing and writes it in full.
TEST(EnsureBlankBookRoot, HalfWrittenFileIsRemovedSoALaterRunCompletesTheBook) {
    TempFolder book;
    {
        ScopedFileSizeLimit limit(16);
        EXPECT_FALSE(message_of<RuntimeError>([&] { BookManager::ensure_blank_book_root(book.path()); }).isEmpty());
    }
    EXPECT_TRUE(QFileInfo(book.file("data/characters.json")).isFile());
    EXPECT_FALSE(QFileInfo::exists(book.file("data/novel.json")));
    BookManager::ensure_blank_book_root(book.path());
    EXPECT_EQ(testenv::read_file(book.file("data/novel.json")), blank_bytes(QStringLiteral("未命名新書"), "novel.json"));
}

// A root that is a plain file fails as a RuntimeError rather than as a validation ValueError, and
// the file's bytes stay as they were.
TEST(EnsureBlankBookRoot, RootThatIsAFileIsAnOsError) {
    TempFolder place;
    testenv::write_file(place.file("book"), "x");
    EXPECT_FALSE(message_of<RuntimeError>([&] { BookManager::ensure_blank_book_root(place.file("book")); }).isEmpty());
    EXPECT_EQ(testenv::read_file(place.file("book")), QByteArray("x"));
}

// open_book parses the novel into OpenedBook while leaving the file's bytes unchanged, even though
// they are laid out differently from how a store is written.
TEST(OpenBook, KeepsTheNovelItRead) {
    TempFolder place;
    const QString root = BookManager::create_book(place.path(), QStringLiteral("霧港"));
    const QByteArray novel = R"({"format_version": 1, "novel_title": "霧港紀事", "chapters": [)"
                             R"({"title": "第一章", "content": "雨\n夜", "chapter_id": "00000000000000000000000000000001"}]})";
    testenv::write_file(root + "/data/novel.json", novel);
    const OpenedBook opened = BookManager::open_book(root);
    EXPECT_EQ(opened.root.path(), root);
    EXPECT_EQ(opened.novel.novel_title, QStringLiteral("霧港紀事"));
    ASSERT_EQ(opened.novel.chapters.size(), 1);
    EXPECT_EQ(opened.novel.chapters[0].content, QStringLiteral("雨\n夜"));
    EXPECT_EQ(testenv::read_file(root + "/data/novel.json"), novel);
}

// The UTF-8 byte order mark; the novel-with-BOM case shows that a leading BOM makes a store
// unreadable.
const QByteArray BOM = "\xEF\xBB\xBF";
const QString MISSING = QStringLiteral("這不是有效的 Solvane 新書資料夾，缺少：");
const QString UNREADABLE = QStringLiteral("資料檔無法讀取：");

// One folder layout under the temporary place; the root is always place/book, and files lists
// paths relative to the place.
struct RootCase {
    const char* label;
    QList<QPair<QString, QByteArray>> files;  // relative path -> bytes; a path ending in "/" is a folder
    QString message;                           // empty: valid
    bool cause_follows = false;                // message is a prefix followed by "（cause）"
    // How the opening reads novel.json: what its failure begins with (empty: it reads). The opening
    // refuses only a folder that is no book; a store that does not parse is for its pages to report.
    QString open_error = {};
};

class ValidateBookRoot : public ::testing::TestWithParam<RootCase> {};

// Builds the layout, then checks open_book where the layout is a book and validate_book_root for
// every layout.
TEST_P(ValidateBookRoot, Table) {
    const RootCase& c = GetParam();
    TempFolder place;
    const QString root = place.file("book");
    for (const auto& [path, bytes] : c.files) {
        if (path.endsWith('/')) {
            QDir().mkpath(place.file(path));
        } else {
            testenv::write_file(place.file(path), bytes);
        }
    }
    // A layout counts as a book when validation passes or fails only because a store does not
    // parse. Such a book still opens: the novel's read error goes into novel_error instead of
    // being thrown, and since no case writes a title, the default title is expected.
    const bool a_book = c.message.isEmpty() || c.message.startsWith(UNREADABLE);
    if (a_book) {
        const OpenedBook opened = BookManager::open_book(root);
        EXPECT_EQ(opened.root.path(), resolved_path(root)) << c.label;
        EXPECT_EQ(opened.novel.novel_title, NovelDocument::DEFAULT_TITLE) << c.label;
        if (c.open_error.isEmpty()) {
            EXPECT_TRUE(opened.novel_error.isEmpty()) << c.label << ": " << opened.novel_error.toStdString();
        } else {
            EXPECT_TRUE(opened.novel_error.startsWith(c.open_error)) << c.label << ": " << opened.novel_error.toStdString();
        }
    }
    if (c.message.isEmpty()) {
        EXPECT_EQ(BookManager::validate_book_root(root), resolved_path(root)) << c.label;
        return;
    }
    const QString message = message_of<ValueError>([&] { BookManager::validate_book_root(root); });
    // For a folder that is no book, open_book must throw exactly the message validate_book_root
    // gives.
    if (!a_book) { EXPECT_EQ(message_of<ValueError>([&] { BookManager::open_book(root); }), message) << c.label; }
    // With cause_follows the message is the prefix, a fullwidth opening parenthesis, a cause and a
    // closing one; the size check makes sure the cause is not empty.
    if (c.cause_follows) {
        EXPECT_TRUE(message.startsWith(c.message + QStringLiteral("（"))) << c.label << ": " << message.toStdString();
        EXPECT_TRUE(message.endsWith(QStringLiteral("）"))) << c.label;
        EXPECT_GT(message.size(), c.message.size() + 2) << c.label;
    } else {
        EXPECT_EQ(message, c.message) << c.label;
    }
}


// Writes the three required stores under book/data with the given bytes.
QList<QPair<QString, QByteArray>> required(const QByteArray& characters, const QByteArray& novel,
                                           const QByteArray& world) {
    return {{"book/data/characters.json", characters}, {"book/data/novel.json", novel}, {"book/data/world.json", world}};
}

// The cases show the order of checks: the root must exist as a folder, then each required name
// must be a regular file, with all missing names listed in a fixed order joined by an ideographic
// comma. Next each required store must parse, in the order characters, novel, world, with the
// first failure reported. Validation never checks a store's shape; opening reports a novel of the
// wrong shape through novel_error. Test names use the index because the labels hold spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateBookRoot,
    ::testing::Values(
        RootCase{"missing folder", {}, QStringLiteral("選擇的新書資料夾不存在。")},
        RootCase{"a file", {{"book", "x"}}, QStringLiteral("選擇的新書資料夾不存在。")},
        RootCase{"empty folder", {{"book/", {}}}, MISSING + QStringLiteral("characters.json、novel.json、world.json")},
        RootCase{"only novel", {{"book/data/novel.json", "{}"}}, MISSING + QStringLiteral("characters.json、world.json")},
        RootCase{"required name is a folder",
                 {{"book/data/characters.json", "[]"}, {"book/data/novel.json", "{}"}, {"book/data/world.json/", {}}},
                 MISSING + QStringLiteral("world.json")},
        RootCase{"novel not JSON", required("[]", "{\"chapters\": [", "{}"), UNREADABLE + "novel.json", true,
                 QStringLiteral("無法讀取小說資料：")},
        RootCase{"novel with BOM", required("[]", BOM + "{}", "{}"), UNREADABLE + "novel.json", true,
                 QStringLiteral("無法讀取小說資料：")},
        RootCase{"characters not UTF-8", required("[\"\xff\"]", "{}", "{}"), UNREADABLE + "characters.json", true},
        // Well-formed but nested past the parser's bound: refused as the parser refuses it.
        RootCase{"characters nested too deep",
                 required(QByteArray(MAX_JSON_DEPTH + 1, '[') + QByteArray(MAX_JSON_DEPTH + 1, ']'), "{}", "{}"),
                 UNREADABLE + "characters.json", true},
        RootCase{"first unreadable wins", required("[", "{}", "oops"), UNREADABLE + "characters.json", true},
        RootCase{"shape not examined", required("{}", "[]", "1"), {}, false,
                 QStringLiteral("無法讀取小說資料：小說資料格式不正確")},
        RootCase{"a file that does not parse before a novel that is none", required("[]", "[]", "oops"),
                 UNREADABLE + "world.json", true, QStringLiteral("無法讀取小說資料：小說資料格式不正確")},
        RootCase{"a novel the one-pass reader leaves to the parser", required("[]", "{\"x\": 1.5}", "{}"), {}},
        RootCase{"optional files may be missing", required("[]", "{}", "{}"), {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
