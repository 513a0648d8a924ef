/*
 * Exercises WorldRepository's JSON store through a fixture that points one repository at
 * data/world.json and reads or writes that file's raw bytes directly. The tests pin the exact
 * bytes save_all writes and require that saving what was loaded changes no byte. They cover the
 * bare-list form, entries without ids, and malformed content, which must fail the whole load_all
 * with fixed messages. They also check that a failed write keeps the old file with no extra file
 * beside it, and that the one-pass reader and the general reader yield equal entries.
 */
#include "app/common/errors.h"
#include "app/world/world_repository.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Expected leading text of the message for content that is not valid JSON; it is the expected
// message of every broken case below.
const QString WORLD_READ_PREFIX = QStringLiteral("無法讀取設定資料庫：");

class WorldRepositoryTest : public ::testing::Test {
protected:
    // Members initialize in declaration order, so the folder comes before path is computed and
    // path is set before repository is built from it.
    TempFolder book;
    QString path = book.file(QStringLiteral("data/world.json"));
    WorldRepository repository{path};

    // These helpers bypass the repository, so tests can plant or inspect bytes the repository
    // never wrote.
    void write(const QByteArray& bytes) const { testenv::write_file(path, bytes); }
    QByteArray bytes() const { return testenv::read_file(path); }
};

}  // namespace

// The expected text fixes two-space indentation and member order, and it requires JSON escapes for
// newline, quote, backslash and tab while non-ASCII text and emoji stay literal.
TEST_F(WorldRepositoryTest, WritesTheExactFileAndSavingWhatWasLoadedChangesNoByte) {
    // A file that does not exist yet loads as an empty list rather than failing.
    EXPECT_TRUE(repository.load_all().isEmpty());
    const WorldEntry sword("item", "寒鐵劍", {{"owner", "林遠"}, {"notes", "line1\nline2 \"引號\" \\ \t"}},
                           {"北境", "😀"}, "e1", "2026-01-01T00:00:00+00:00", "2026-01-02T00:00:00+00:00");
    // A category of custom_ followed by twelve hex digits is accepted, and empty fields and tags
    // must come out as {} and [].
    const WorldEntry bare("custom_0123456789ab", "空", {}, {}, "e2", "c", "u");
    repository.save_all({sword, bare});
    EXPECT_EQ(bytes(), QStringLiteral("{\n"
                                      "  \"format_version\": 1,\n"
                                      "  \"entries\": [\n"
                                      "    {\n"
                                      "      \"entry_id\": \"e1\",\n"
                                      "      \"category\": \"item\",\n"
                                      "      \"name\": \"寒鐵劍\",\n"
                                      "      \"fields\": {\n"
                                      "        \"owner\": \"林遠\",\n"
                                      "        \"notes\": \"line1\\nline2 \\\"引號\\\" \\\\ \\t\"\n"
                                      "      },\n"
                                      "      \"tags\": [\n"
                                      "        \"北境\",\n"
                                      "        \"😀\"\n"
                                      "      ],\n"
                                      "      \"created_at\": \"2026-01-01T00:00:00+00:00\",\n"
                                      "      \"updated_at\": \"2026-01-02T00:00:00+00:00\"\n"
                                      "    },\n"
                                      "    {\n"
                                      "      \"entry_id\": \"e2\",\n"
                                      "      \"category\": \"custom_0123456789ab\",\n"
                                      "      \"name\": \"空\",\n"
                                      "      \"fields\": {},\n"
                                      "      \"tags\": [],\n"
                                      "      \"created_at\": \"c\",\n"
                                      "      \"updated_at\": \"u\"\n"
                                      "    }\n"
                                      "  ]\n"
                                      "}\n")
                           .toUtf8());
    const QByteArray written = bytes();
    EXPECT_EQ(repository.load_all(), (QList<WorldEntry>{sword, bare}));
    // Re-saving loaded entries must reproduce the stored bytes exactly, so any drift in ordering,
    // escaping or default filling shows up here.
    repository.save_all(repository.load_all());
    EXPECT_EQ(bytes(), written);
    // QDir::Hidden also lists dot files, so this proves the save leaves no temporary or backup
    // file in data.
    EXPECT_EQ(QDir(book.file("data")).entryList(QDir::Files | QDir::Hidden), QStringList{"world.json"});
}

// A top-level array is read like the entries list, and saving rewrites it in the object form with
// format_version 1.
TEST_F(WorldRepositoryTest, ABareListIsReadAndSavedAsTheObjectForm) {
    write(R"([{"entry_id": "a", "category": "term", "name": "靈脈"}])");
    const QList<WorldEntry> entries = repository.load_all();
    ASSERT_EQ(entries.size(), 1);
    repository.save_all(entries);
    EXPECT_TRUE(bytes().startsWith("{\n  \"format_version\": 1,\n  \"entries\": [\n"));
    EXPECT_EQ(repository.load_all(), entries);
}

// Ids for entries lacking one, or with an empty one, are 32 lowercase hex digits and stay the same
// across reads of an unchanged file; format_version 7 is not rejected.
TEST_F(WorldRepositoryTest, AnEntryWithoutIdKeepsOneIdUntilSaved) {
    const QByteArray same = R"({"category": "term", "name": "靈脈"})";
    write("{\"format_version\": 7, \"entries\": [" + same + ", " + same + ", {\"category\": \"term\", \"name\": \"x\", \"entry_id\": \"\"}]}");
    const QList<WorldEntry> first = repository.load_all();
    const QList<WorldEntry> second = repository.load_all();
    ASSERT_EQ(first.size(), 3);
    for (qsizetype i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].entry_id, second[i].entry_id);
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(first[i].entry_id).hasMatch()) << first[i].entry_id.toStdString();
    }
    // The two entries have identical text but different positions, so the id cannot come from
    // content alone.
    EXPECT_NE(first[0].entry_id, first[1].entry_id);  // same content, other place
    // Both missing timestamps are filled with one shared value.
    EXPECT_EQ(first[0].created_at, first[0].updated_at);

    // Once saved, the generated id is in the file and survives the next load.
    repository.save_all(first);
    EXPECT_EQ(repository.load_all()[1].entry_id, first[1].entry_id);
}

// Rejection is all or nothing: the blank-name case fails even though its first entry is valid, and
// the category check is case-sensitive, so Item fails where item passes.
TEST_F(WorldRepositoryTest, BadInputFailsTheWholeReadWithTheStoreMessages) {
    const std::vector<testenv::BadStoreFile> cases = {
        {"a text", "\"text\"", "設定資料必須是 JSON 清單"},
        {"a number", "5", "設定資料必須是 JSON 清單"},
        {"null", "null", "設定資料必須是 JSON 清單"},
        {"entries an object", R"({"entries": {}})", "設定資料必須是 JSON 清單"},
        {"entries null", R"({"entries": null})", "設定資料必須是 JSON 清單"},
        {"blank name", R"({"entries": [{"category": "item", "name": "ok"}, {"category": "item", "name": " "}]})",
         "設定資料內容不正確：設定名稱不可空白"},
        {"element not an object", R"([1])", "設定資料內容不正確：設定資料格式不正確"},
        {"unknown category", R"([{"category": "Item", "name": "a"}])", "設定資料內容不正確：不支援的設定分類：Item"},
        {"null fields", R"([{"category": "item", "name": "a", "fields": null}])", "設定資料內容不正確：設定欄位格式不正確"},
    };
    testenv::expect_bad_files_refused(path, cases, [&] { repository.load_all(); });
    std::vector<testenv::BadStoreFile> broken;
    // A byte-order mark, an unbalanced bracket, an empty file, bytes that are not valid UTF-8 and
    // 200000 levels of nesting must all end in the read-failure message rather than a crash or
    // partial result.
    for (const QByteArray& content :
         {QByteArray("\xEF\xBB\xBF{\"entries\": []}"), QByteArray("{\"entries\": [}"), QByteArray(""),
          QByteArray("[{\"category\": \"item\", \"name\": \"\xE5\xAF\"}]"),
          "[{\"category\": \"item\", \"name\": \"a\", \"fields\": {\"x\": " + QByteArray(200000, '[') + QByteArray(200000, ']') + "}}]"})
        broken.push_back({"not JSON", content, WORLD_READ_PREFIX, true});
    testenv::expect_bad_files_refused(path, broken, [&] { repository.load_all(); });
    // Other members of the object and an object without entries are no failure.
    write(R"({"format_version": "x", "extra": [1]})");
    EXPECT_TRUE(repository.load_all().isEmpty());
}

TEST_F(WorldRepositoryTest, AFailedWriteKeepsTheOldFile) {
    repository.save_all({WorldEntry("item", "劍", {}, {}, "a", "c", "u")});
    const QByteArray before = bytes();
    {
        // A 64-byte file size limit makes writing the 200-character name fail partway, so the old
        // file must survive untouched.
        ScopedFileSizeLimit limit(64);
        const QString message = message_of<RuntimeError>([&] {
            repository.save_all({WorldEntry("item", QStringLiteral("長").repeated(200), {}, {}, "a", "c", "u")});
        });
        EXPECT_TRUE(message.startsWith(QStringLiteral("無法儲存設定資料庫："))) << message.toStdString();
    }
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(QDir(book.file("data")).entryList(QDir::Files | QDir::Hidden), QStringList{"world.json"});
}

// A null tag is dropped, and the padded duplicate tag is trimmed and then removed. In fields, the
// empty key is dropped, a null value becomes an empty string, k keeps 2, and the escapes decode to
// é and the emoji. A null updated_at is filled while created_at "c" is kept.
TEST_F(WorldRepositoryTest, TheOnePassReaderAndTheGeneralReaderAgree) {
    // A number anywhere (here in an unknown member) leaves the file to the general reader.
    const QByteArray entries = R"([
        {"entry_id": "a", "category": " item ", "name": " 劍 ", "fields": {"": "x", "owner": null, "k": "1", "k": "2", "t": "\u00e9\ud83d\ude00"},
         "tags": ["北境", null, " 北境 ", "禁忌"], "created_at": "c", "updated_at": null, "other": {"deep": [true]}},
        {"entry_id": "b", "category": "custom_0123456789ab", "name": "星"},
        {"entry_id": "c", "category": "term", "name": "甲", "fields": {"a": "1"}, "note": "x", "note": "y",
         "fields": {"b": "2"}, "name": "乙"}])";
    write("{\"entries\": " + entries + "}");
    const QList<WorldEntry> fast = repository.load_all();
    write("{\"x\": 1.5, \"entries\": " + entries + "}");
    const QList<WorldEntry> general = repository.load_all();
    ASSERT_EQ(fast.size(), 3);
    // A repeated member takes its last value.
    EXPECT_EQ(fast[2].name, "乙");
    EXPECT_EQ(fast[2].fields, (WorldFields{{"b", "2"}}));
    EXPECT_EQ(fast[0].fields, (WorldFields{{"owner", ""}, {"k", "2"}, {"t", QString::fromUcs4(U"é😀")}}));
    EXPECT_EQ(fast[0].tags, (QStringList{"北境", "禁忌"}));
    EXPECT_FALSE(fast[0].updated_at.isEmpty());
    // Times filled in at reading ("now") may differ by a second between the two reads.
    QList<WorldEntry> general_same_times = general;
    for (qsizetype i = 0; i < general.size(); ++i) {
        general_same_times[i].created_at = fast[i].created_at;
        general_same_times[i].updated_at = fast[i].updated_at;
    }
    EXPECT_EQ(fast, general_same_times);
    EXPECT_EQ(fast[0].created_at, "c");
}
