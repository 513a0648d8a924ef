/*
 * Tests how a novel is stored as JSON. The NovelStore fixture gives each test a temporary folder,
 * a NovelRepository aimed at data/novel.json inside it, and helpers to write raw bytes there,
 * capture the load error text and list the data folder. Loads go through repo.load(): a missing
 * file becomes an empty novel, and an unreadable file raises RuntimeError with a fixed read
 * prefix. Saves go through repo.save(), and the tests check its bytes, key order and escaping
 * against dump_json of the document's to_dict(). The failure tests force size limits, read-only
 * modes and write errors, then check that the previous file survives and that no other entry is
 * left in the folder.
 */
#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "app/common/json_text.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Members are built in declaration order. folder exists before path is derived from it, and repo
// is built from that path. Nothing here creates the data subfolder.
class NovelStore : public ::testing::Test {
protected:
    TempFolder folder;
    QString path = folder.file("data/novel.json");
    NovelRepository repo{path};

    // Writes bytes straight to the novel path without the repository, so tests can set up
    // malformed or hand-edited files.
    void store(const QByteArray& bytes) { testenv::write_file(path, bytes); }

    // Returns the message of the RuntimeError that load() throws, or a marker text when load
    // succeeds. A test expecting a failure then sees an unequal string instead of passing
    // silently.
    QString load_error() {
        try {
            repo.load();
        } catch (const RuntimeError& error) {
            return error.message();
        }
        return QStringLiteral("<no error>");
    }

    // Lists every entry of the folder holding novel.json, hidden ones included. The tests expect
    // only novel.json, so a temporary file left by a save would show up here.
    QStringList data_folder_entries() const {
        return QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

// Collects an ordered_json object's keys in stored order, so tests can check the order a save
// writes and not just the set of keys.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The current directory is changed only while the repository is built, so storage_path must be
// resolved to an absolute, normalised path in the constructor. After the directory is restored,
// the ".." segment must already be gone.
TEST_F(NovelStore, StoragePathIsAbsolute) {
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder.path());
    const NovelRepository relative(QStringLiteral("data/../data/novel.json"));
    QDir::setCurrent(previous);
    EXPECT_EQ(relative.storage_path, QFileInfo(path).absoluteFilePath());
}

// Loading a missing file gives the default title and no chapters. It must create neither the file
// nor the data folder.
TEST_F(NovelStore, MissingFileLoadsEmptyNovelAndWritesNothing) {
    const NovelDocument document = repo.load();
    EXPECT_EQ(document.novel_title, QStringLiteral("未命名小說"));
    EXPECT_TRUE(document.chapters.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(folder.file("data")));
}

// Pins the stored layout byte for byte: two-space indent, the keys format_version, novel_title and
// chapters in that order, non-ASCII text written as is, and a trailing newline. The title is
// stored without its leading space and trailing U+3000. The content keeps its newline, quotes and
// backslash, in escaped form.
TEST_F(NovelStore, SaveWritesTheExactFileFormat) {
    NovelDocument document(QStringLiteral(" 長夜\u3000"));
    document.chapters.append(Chapter(QStringLiteral("第一章"), QStringLiteral("雪落\n\"無聲\"\\"), QString(),
                                     QStringLiteral("Note"), QStringLiteral("0123456789abcdef0123456789abcdef"),
                                     QStringLiteral("2026-03-01T14:05:09+00:00"),
                                     QStringLiteral("2026-03-02T01:00:00+00:00")));
    repo.save(document);
    const QByteArray expected =
        "{\n"
        "  \"format_version\": 1,\n"
        "  \"novel_title\": \"長夜\",\n"
        "  \"chapters\": [\n"
        "    {\n"
        "      \"title\": \"第一章\",\n"
        "      \"content\": \"雪落\\n\\\"無聲\\\"\\\\\",\n"
        "      \"summary\": \"\",\n"
        "      \"notes\": \"Note\",\n"
        "      \"chapter_id\": \"0123456789abcdef0123456789abcdef\",\n"
        "      \"created_at\": \"2026-03-01T14:05:09+00:00\",\n"
        "      \"updated_at\": \"2026-03-02T01:00:00+00:00\"\n"
        "    }\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(testenv::read_file(path), expected);
    EXPECT_EQ(data_folder_entries(), QStringList{"novel.json"});  // no temporary file left

    // An empty document writes the default title and an empty chapters array.
    repo.save(NovelDocument());
    EXPECT_EQ(testenv::read_file(path),
              QByteArray("{\n  \"format_version\": 1,\n  \"novel_title\": \"未命名小說\",\n  \"chapters\": []\n}\n"));
}

// Chapter texts come back untouched after a round trip, including outer spaces, CRLF, tabs, an
// emoji and a control character. Only the novel title comes back trimmed. Two chapters that share
// a title and a chapter_id are both kept.
TEST_F(NovelStore, SaveAndLoadKeepTextsExactly) {
    NovelDocument document(QStringLiteral("  書名  "));
    document.chapters.append(Chapter(QStringLiteral("甲"), QStringLiteral(" 行一\r\n行二\t😀\u0001 "),
                                     QStringLiteral(" s "), QStringLiteral("\n")));
    document.chapters.append(Chapter(QStringLiteral("甲"), QStringLiteral("重名與同編號無妨"), {}, {},
                                     document.chapters[0].chapter_id));
    repo.save(document);
    const NovelDocument loaded = repo.load();
    EXPECT_EQ(loaded.novel_title, QStringLiteral("書名"));
    ASSERT_EQ(loaded.chapters.size(), 2);
    // Comparing to_dict() covers every stored field, ids and timestamps included.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(loaded.chapters[i].to_dict(), document.chapters[i].to_dict());
}

// The save writes the text straight from the chapters; it must be what the tree of to_dict()
// (the form the document hash and the exports use) encodes to, for every kind of text.
TEST_F(NovelStore, SavedTextIsTheEncodingOfTheDocumentsTree) {
    // A lone high surrogate has no valid UTF-8 form. The test requires only that the file match
    // whatever dump_json makes of it.
    const QString lone_surrogate(QChar(0xD800));
    NovelDocument document(QStringLiteral("\t"));
    document.chapters.append(Chapter(QStringLiteral("控制\u0001\u001f\u007f"),
                                     QStringLiteral("行\u2028分\u2029段\r\n\"引\"\\/😀") + lone_surrogate,
                                     lone_surrogate + QStringLiteral("尾"), QStringLiteral("\b\f")));
    document.chapters.append(Chapter(QStringLiteral("空")));
    repo.save(document);
    // The reference is dump_json with the store options plus one trailing newline. The save must
    // produce exactly those bytes.
    EXPECT_EQ(testenv::read_file(path), QByteArray::fromStdString(dump_json(document.to_dict(), JsonTextOptions::store()) + "\n"));
}

// On load, a missing, null or empty title becomes the default, but a blank or padded title is kept
// as stored. The blank case is replaced only when saved.
TEST_F(NovelStore, StoredTitleReadRules) {
    const std::pair<const char*, QString> cases[] = {
        {R"({"chapters":[]})", QStringLiteral("未命名小說")},
        {R"({"novel_title":null})", QStringLiteral("未命名小說")},
        {R"({"novel_title":""})", QStringLiteral("未命名小說")},
        {R"({"novel_title":"   "})", QStringLiteral("   ")},
        {R"({"novel_title":" 書 "})", QStringLiteral(" 書 ")},
    };
    for (const auto& [json, title] : cases) {
        SCOPED_TRACE(json);
        store(json);
        EXPECT_EQ(repo.load().novel_title, title);
    }
    // The blank title read above is written back as the default title.
    store(R"({"novel_title":"   "})");
    repo.save(repo.load());
    EXPECT_EQ(parse_json(testenv::read_file(path))["novel_title"], "未命名小說");
}

TEST_F(NovelStore, AnyFormatVersionLoadsAndUnknownKeysAreDroppedOnSave) {
    // Version 2, a missing version and a non-numeric version all load the same way, so the read
    // does not check format_version.
    for (const char* version : {R"("format_version":2,)", "", R"("format_version":"x",)"}) {
        SCOPED_TRACE(version);
        store(QByteArray("{") + version +
              R"("novel_title":"書","extra":{"a":1},"chapters":[{"title":"甲","content":"c","mood":"sad"}]})");
        const NovelDocument document = repo.load();
        EXPECT_EQ(document.novel_title, QStringLiteral("書"));
        ASSERT_EQ(document.chapters.size(), 1);
        EXPECT_EQ(document.chapters[0].content, QStringLiteral("c"));
    }
    // After the loop the file holds the last case, the one with a string version. The save
    // rewrites only the known keys in fixed order, drops "extra" and "mood", and writes
    // format_version 1.
    repo.save(repo.load());
    const ordered_json saved = parse_json(testenv::read_file(path));
    EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"format_version", "novel_title", "chapters"}));
    EXPECT_EQ(saved["format_version"], 1);
    EXPECT_EQ(keys_of(saved["chapters"][0]), (std::vector<std::string>{"title", "content", "summary", "notes",
                                                                        "chapter_id", "created_at", "updated_at"}));
}

// A chapter stored without an id gets a new id on every load, and its created_at and updated_at
// fall between the current_time() readings taken before and after the load. Once saved, the id and
// created_at stay the same across later loads.
TEST_F(NovelStore, MissingIdIsFreshOnEveryLoadUntilSaved) {
    store(R"({"chapters":[{"title":"甲"}]})");
    const QString before = current_time();
    const Chapter first = repo.load().chapters.at(0);
    const QString after = current_time();
    EXPECT_NE(repo.load().chapters.at(0).chapter_id, first.chapter_id);
    EXPECT_TRUE(before <= first.created_at && first.created_at <= after);
    EXPECT_TRUE(before <= first.updated_at && first.updated_at <= after);

    repo.save(repo.load());
    const Chapter saved = repo.load().chapters.at(0);
    EXPECT_EQ(repo.load().chapters.at(0).chapter_id, saved.chapter_id);
    EXPECT_EQ(repo.load().chapters.at(0).created_at, saved.created_at);
}

// Chapter titles are trimmed on load, including the ideographic space U+3000.
TEST_F(NovelStore, TitleWithBlanksLoadsTrimmed) {
    store(R"({"chapters":[{"title":"\u3000 第二章 "},{"title":"第三章"}]})");
    const NovelDocument document = repo.load();
    ASSERT_EQ(document.chapters.size(), 2);
    EXPECT_EQ(document.chapters[0].title, QStringLiteral("第二章"));
}

// Each message is the read prefix followed by a cause. There is one cause for chapters that are
// not a list (an object or null), one for a top level that is not an object, one for a list item
// that is not an object, and one for a blank chapter title.
TEST_F(NovelStore, ReadFailuresNameTheCause) {
    const QString prefix = QStringLiteral("無法讀取小說資料：");
    const std::pair<QByteArray, QString> exact[] = {
        {R"({"chapters":{"title":"甲"}})", QStringLiteral("章節資料必須是清單")},
        {R"({"chapters":null})", QStringLiteral("章節資料必須是清單")},
        {R"([{"title":"甲"}])", QStringLiteral("小說資料格式不正確")},
        {R"("novel")", QStringLiteral("小說資料格式不正確")},
        {R"({"chapters":[{"title":"甲"},"乙"]})", QStringLiteral("章節資料格式不正確")},
        // One chapter with a blank title makes the whole file unreadable.
        {R"({"chapters":[{"title":"甲"},{"title":"  "},{"title":"丙"}]})", QStringLiteral("章節名稱不可空白")},
    };
    for (const auto& [bytes, cause] : exact) {
        SCOPED_TRACE(bytes.toStdString());
        store(bytes);
        EXPECT_EQ(load_error(), prefix + cause);
    }
    // Broken JSON and a byte-order mark give the parser's own message after the prefix.
    for (const QByteArray& bytes : {QByteArray("{\"chapters\": ["), QByteArray("\xEF\xBB\xBF{}"), QByteArray()}) {
        SCOPED_TRACE(bytes.toStdString());
        store(bytes);
        const QString message = load_error();
        EXPECT_TRUE(message.startsWith(prefix)) << message.toStdString();
        // Requiring more than three characters after the prefix rules out an empty or near-empty
        // cause.
        EXPECT_GT(message.size(), prefix.size() + 3) << message.toStdString();
    }
    // Something that is not a readable file.
    QFile::remove(path);
    // With a directory at the file's path, load cannot treat the file as missing and must report a
    // read failure.
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_TRUE(load_error().startsWith(prefix));
}


// ScopedFileSizeLimit caps file size at 4096 bytes inside its scope. The content is 20000 CJK
// characters, about 60000 bytes in UTF-8, so the write must fail partway through.
TEST_F(NovelStore, FailedSaveLeavesPreviousFileAndNoTemporaryFile) {
    const QByteArray previous = R"({"novel_title":"舊稿","chapters":[{"title":"甲","content":"原文"}]})";
    store(previous);
    NovelDocument document(QStringLiteral("新稿"));
    document.chapters.append(Chapter(QStringLiteral("甲"), QString(20000, QChar(0x5B57))));
    {
        ScopedFileSizeLimit limit(4096);
        try {
            repo.save(document);
            ADD_FAILURE() << "save did not fail";
        } catch (const RuntimeError& error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("無法儲存小說資料："))) << error.what();
            // The message must carry a cause after the save prefix, not just the prefix.
            EXPECT_GT(error.message().size(), 10);
        }
    }
    EXPECT_EQ(testenv::read_file(path), previous);
    EXPECT_EQ(data_folder_entries(), QStringList{"novel.json"});
}

TEST_F(NovelStore, SaveIntoUnusableFolderFails) {
    // The folder of novel.json cannot be created because a file stands in its place.
    testenv::write_file(folder.file("data"), "not a folder");
    try {
        repo.save(NovelDocument());
        ADD_FAILURE() << "save did not fail";
    } catch (const RuntimeError& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("無法儲存小說資料："))) << error.what();
    }
    // The blocking file keeps its content, so the failed save did not replace it with a folder.
    EXPECT_EQ(testenv::read_file(folder.file("data")), QByteArray("not a folder"));
}

// With mode 0444 the save must refuse with a message naming storage_path. It must leave the bytes,
// the permission bits and the folder listing exactly as they were.
TEST_F(NovelStore, ReadOnlyNovelIsNeitherReplacedNorMadeWritable) {
    const QByteArray previous = R"({"novel_title":"舊稿","chapters":[]})";
    store(previous);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    EXPECT_EQ(message_of<RuntimeError>([&] { repo.save(NovelDocument(QStringLiteral("新稿"))); }),
              QStringLiteral("無法儲存小說資料：檔案為唯讀，無法覆寫：") + repo.storage_path);
    EXPECT_EQ(testenv::read_file(path), previous);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(data_folder_entries(), QStringList{"novel.json"});
}

// ScopedWriteFailure makes writes to this path fail with ENOSPC. The save must turn that errno
// into its own disk-full text after the save prefix and keep the old file.
TEST_F(NovelStore, FullDiskSaysSoInChineseAndKeepsThePreviousFile) {
    const QByteArray previous = R"({"novel_title":"舊稿","chapters":[]})";
    store(previous);
    {
        ScopedWriteFailure full_disk(path, ENOSPC);
        const QString message = message_of<RuntimeError>([&] { repo.save(NovelDocument(QStringLiteral("新稿"))); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("無法儲存小說資料：磁碟空間不足: "))) << message.toStdString();
    }
    EXPECT_EQ(testenv::read_file(path), previous);
    EXPECT_EQ(data_folder_entries(), QStringList{"novel.json"});
}

}  // namespace
