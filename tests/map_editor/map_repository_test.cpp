/*
 * Tests MapRepository, which keeps a book's map entries as one JSON file under the book's data
 * folder. Google Test builds a new fixture for each test, so each test gets a fresh temporary book
 * and a repository bound to that book's map path. The fixture's helpers read and write the raw
 * file bytes and list the data folder, so a test can check the exact bytes written and that no
 * side file was left behind. The cases cover the exact saved layout, reading other layouts,
 * refusing bad files and bad saves while leaving the old file as it was, a write that fails under
 * a file-size limit, ids for entries stored without one, and updates from two threads.
 */
#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/map_editor/map_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using testenv::OLD_TIME;
// One message for both directions: a load of a file over the byte limit and a save whose encoding
// would be over it are both expected to give exactly this text.
const QString TOO_LARGE = QStringLiteral("地圖資料超過安全大小限制。");
// Read and parse failures are compared only by this prefix, because the rest of their message
// carries the underlying decoder's detail.
const QString READ_PREFIX = QStringLiteral("無法讀取地圖資料：");
// Content failures are this prefix followed by the message of the one rule the entry broke, and
// are compared in full.
const QString CONTENT_PREFIX = QStringLiteral("地圖資料內容不正確：");

// Geometry and both timestamps are fixed, so two entries made with the same id encode to the same
// stored object; entry_list and the round-trip checks rely on that.
MapEntry make(const QString& id, const QString& name = QStringLiteral("臨安"), const QString& kind = MapEntry::CITY) {
    MapEntry::Init init;
    init.kind = kind;
    init.name = name;
    init.x = 100;
    // A fractional y is kept so the saved file shows 200.5, while the whole-number fields are
    // written with a trailing ".0".
    init.y = 200.5;
    init.width = 26;
    init.height = 26;
    init.entry_id = id;
    init.created_at = OLD_TIME;
    init.updated_at = OLD_TIME;
    return MapEntry(std::move(init));
}

// Lets one comparison check both which entries a load returned and their order.
QStringList ids_of(const QList<MapEntry>& entries) {
    QStringList ids;
    for (const MapEntry& entry : entries) ids << entry.entry_id;
    return ids;
}

// `count` small entries as a JSON list of stored objects.
ordered_json entry_list(int count) {
    ordered_json list = ordered_json::array();
    // Ids run "id0", "id1", ...; to_dict gives the stored object form, so this list equals what
    // save_all writes under "entries" for the same entries.
    for (int i = 0; i < count; ++i) list.push_back(make(QStringLiteral("id%1").arg(i)).to_dict());
    return list;
}

// dump() with no indent gives single-line JSON, unlike the indented form the repository saves, so
// a file written by a test stays distinguishable from one the repository rewrote.
QByteArray compact(const ordered_json& value) { return QByteArray::fromStdString(value.dump()); }

class MapRepositoryTest : public ::testing::Test {
protected:
    TempFolder book;
    // Members are initialised in declaration order: book, then path, then repository, so the
    // repository is built with a path inside the temporary book that already exists.
    QString path = BookPaths(book.path()).map();
    MapRepository repository{path};

    // Raw file access, so expectations can be on exact bytes rather than on parsed content.
    QByteArray bytes() const { return testenv::read_file(path); }
    void write(const QByteArray& content) const { testenv::write_file(path, content); }
    // Hidden files are listed as well and sorted by name, so a leftover temporary or hidden file
    // beside the map file makes the comparison fail.
    QStringList data_folder() const {
        return QDir(BookPaths(book.path()).data_dir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

}  // namespace

TEST_F(MapRepositoryTest, SavesTheExactFileAndReadsItBackUnchanged) {
    // Loading before anything has been saved returns an empty list rather than throwing.
    EXPECT_TRUE(repository.load_all().isEmpty());  // a missing file

    MapEntry region = make(QStringLiteral("r1"), QStringLiteral("北境"), MapEntry::REGION);
    // 123.456 is saved as 123.46: coordinates are written with at most two decimals.
    region.x = 123.456;
    region.affiliation = QStringLiteral("北盟");
    repository.save_all({make(QStringLiteral("c1")), region});
    const QByteArray expected =
        "{\n"
        "  \"format_version\": 1,\n"
        "  \"canvas\": {\n"
        "    \"width\": 1600,\n"
        "    \"height\": 1000\n"
        "  },\n"
        "  \"entries\": [\n"
        "    {\n"
        "      \"entry_id\": \"c1\",\n"
        "      \"kind\": \"city\",\n"
        "      \"name\": \"臨安\",\n"
        "      \"x\": 100.0,\n"
        "      \"y\": 200.5,\n"
        "      \"width\": 26.0,\n"
        "      \"height\": 26.0,\n"
        "      \"color\": \"#4F81BD\",\n"
        "      \"affiliation\": \"\",\n"
        "      \"description\": \"\",\n"
        "      \"created_at\": \"2020-01-01T00:00:00+00:00\",\n"
        "      \"updated_at\": \"2020-01-01T00:00:00+00:00\"\n"
        "    },\n"
        "    {\n"
        "      \"entry_id\": \"r1\",\n"
        "      \"kind\": \"region\",\n"
        "      \"name\": \"北境\",\n"
        "      \"x\": 123.46,\n"
        "      \"y\": 200.5,\n"
        "      \"width\": 26.0,\n"
        "      \"height\": 26.0,\n"
        "      \"color\": \"#4F81BD\",\n"
        "      \"affiliation\": \"北盟\",\n"
        "      \"description\": \"\",\n"
        "      \"created_at\": \"2020-01-01T00:00:00+00:00\",\n"
        "      \"updated_at\": \"2020-01-01T00:00:00+00:00\"\n"
        "    }\n"
        "  ]\n"
        "}\n";
    // The exact bytes fix a two-space indent, the key order inside each entry, the default colour,
    // empty texts for unset fields and a final newline.
    EXPECT_EQ(bytes(), expected);
    EXPECT_EQ(data_folder(), QStringList{BookPaths::MAP_FILE});  // no temporary file left

    const QList<MapEntry> loaded = repository.load_all();
    EXPECT_EQ(ids_of(loaded), (QStringList{"c1", "r1"}));
    // The rounded value is what comes back, compared as a double, so the rounding is stored rather
    // than only shown.
    EXPECT_EQ(loaded[1].x, 123.46);
    // Saving what was just loaded reproduces the same bytes, so a load followed by a save changes
    // nothing in this form.
    repository.save_all(loaded);
    EXPECT_EQ(bytes(), expected);

    // The blank map of a new book is the file an empty save writes.
    repository.save_all({});
    // With no entries, the version and canvas are still written and the entries list is written as
    // "[]" on one line.
    EXPECT_EQ(bytes(), "{\n  \"format_version\": 1,\n  \"canvas\": {\n    \"width\": 1600,\n    \"height\": 1000\n  },\n"
                       "  \"entries\": []\n}\n");
}

TEST_F(MapRepositoryTest, OtherLayoutsAreReadAndWrittenBackInTheStoredForm) {
    // A bare array of entries, and an object whose canvas has other dimensions.
    for (const ordered_json& stored :
         {entry_list(2), ordered_json{{"format_version", 7}, {"canvas", {{"width", 10}, {"height", 5}}}, {"entries", entry_list(2)}}}) {
        // The trace names the input in a failure message, since the loop runs the same checks
        // twice.
        SCOPED_TRACE(stored.dump());
        write(compact(stored));
        const QList<MapEntry> entries = repository.load_all();
        EXPECT_EQ(ids_of(entries), (QStringList{"id0", "id1"}));
        repository.save_all(entries);
        const ordered_json written = ordered_json::parse(bytes().toStdString());
        EXPECT_EQ(written["format_version"], 1);
        EXPECT_EQ(written["canvas"], (ordered_json{{"width", 1600}, {"height", 1000}}));
        // Entries pass through a load and a save unchanged, field for field.
        EXPECT_EQ(written["entries"], entry_list(2));
    }
    // Repeated ids are read without complaint.
    ordered_json twins = entry_list(2);
    // The second entry now has the first one's id; loading keeps both, while a save of the same
    // list is refused in RefusedSavesWriteNothing.
    twins[1]["entry_id"] = "id0";
    write(compact(twins));
    EXPECT_EQ(ids_of(repository.load_all()), (QStringList{"id0", "id0"}));
}

TEST_F(MapRepositoryTest, BadFilesGiveTheStoresMessagesAndChangeNothing) {
    // Appends spaces after the single-line JSON until the content is exactly `size` bytes;
    // trailing white space is still valid JSON, so the at-limit and over-limit cases differ only
    // in size, and `size` is meant to be at least the JSON's own length.
    const auto padded_to = [](const ordered_json& value, qsizetype size) {
        QByteArray content = compact(value);
        return content + QByteArray(size - content.size(), ' ');
    };
    ordered_json nested = entry_list(1);
    nested[0]["name"] = ordered_json::array();
    // Swaps the empty name array for 100,000 opening then 100,000 closing brackets, giving a
    // well-formed document nested far deeper than the reader accepts; it is expected to fail with
    // the read prefix.
    const QByteArray deep = compact(nested).replace("[]", QByteArray(100'000, '[') + QByteArray(100'000, ']'));

    // An empty error means the load must succeed with `count` entries (zero by default, which the
    // object without "entries" relies on); prefix makes only the start of the message count.
    const struct {
        const char* name;
        QByteArray content;
        QString error;        // empty: read
        bool prefix = false;  // the message starts with `error`
        int count = 0;        // entries read
    } cases[] = {
        {"a text at the top", R"("地圖")", QStringLiteral("地圖資料必須是 JSON 清單。")},
        {"a number at the top", "5", QStringLiteral("地圖資料必須是 JSON 清單。")},
        {"null at the top", "null", QStringLiteral("地圖資料必須是 JSON 清單。")},
        {"entries that are an object", R"({"entries": {}})", QStringLiteral("地圖資料必須是 JSON 清單。")},
        {"entries that are null", R"({"entries": null})", QStringLiteral("地圖資料必須是 JSON 清單。")},
        {"an object without entries", R"({"format_version": 1})", {}},
        {"a bare array", compact(entry_list(3)), {}, false, 3},
        {"exactly the byte limit", padded_to(entry_list(2), MapRepository::MAX_FILE_BYTES), {}, false, 2},
        {"one byte over the limit", padded_to(entry_list(2), MapRepository::MAX_FILE_BYTES + 1), TOO_LARGE},
        {"500 entries", compact({{"entries", entry_list(500)}}), {}, false, 500},
        {"501 entries", compact({{"entries", entry_list(501)}}), QStringLiteral("地圖項目數量超過安全限制。")},
        {"a blank name", compact(ordered_json::array({{{"kind", "city"}, {"name", "  "}}})),
         CONTENT_PREFIX + QStringLiteral("地圖名稱必須為 1 至 200 個字。")},
        {"an unknown kind", compact(ordered_json::array({{{"kind", "town"}, {"name", "鎮"}}})),
         CONTENT_PREFIX + QStringLiteral("不支援的地圖項目類型。")},
        {"a null where a number belongs", compact(ordered_json::array({{{"kind", "city"}, {"name", "鎮"}, {"x", nullptr}}})),
         CONTENT_PREFIX + QStringLiteral("地圖位置與大小必須是數字。")},
        {"an entry that is no object", "[5]", CONTENT_PREFIX + QStringLiteral("地圖資料格式不正確。")},
        {"bytes that are not UTF-8", "[{\"kind\": \"city\", \"name\": \"\xff\"}]", READ_PREFIX, true},
        {"a byte-order mark", "\xEF\xBB\xBF[]", READ_PREFIX, true},
        {"broken JSON", "[{", READ_PREFIX, true},
        {"deep nesting", deep, READ_PREFIX, true},
    };
    // Every case writes its bytes and then, whatever the outcome, expects them still on disk:
    // load_all never rewrites the file, not even a bare array or an object that has no entries
    // member.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.content);
        if (c.error.isEmpty()) {
            EXPECT_EQ(repository.load_all().size(), c.count);
        } else {
            // load_all is expected to throw RuntimeError; its message is compared in full, or only
            // by its start for the read-error cases.
            const QString message = message_of<RuntimeError>([&] { repository.load_all(); });
            if (c.prefix) EXPECT_TRUE(message.startsWith(c.error)) << message.toStdString();
            else EXPECT_EQ(message, c.error);
        }
        EXPECT_EQ(bytes(), c.content);
    }
}

// Every refused save below must leave the earlier one-entry file byte for byte, with no other file
// beside it.
TEST_F(MapRepositoryTest, RefusedSavesWriteNothing) {
    repository.save_all({make(QStringLiteral("a"))});
    const QByteArray before = bytes();

    QList<MapEntry> too_many;
    // 501 is one more than the 500 entries a load still accepts.
    for (int i = 0; i < 501; ++i) too_many << make(QStringLiteral("id%1").arg(i));
    // Encoded over 5,000,000 bytes: 500 entries with every text at its longest.
    QList<MapEntry> too_large;
    // At 500 entries the count rule passes, so only the byte rule can refuse: each entry holds 200
    // + 300 + 3000 = 3500 CJK characters of three UTF-8 bytes each, 10,500 bytes, and 500 entries
    // hold 5,250,000 bytes of text alone.
    for (int i = 0; i < 500; ++i) {
        MapEntry entry = make(QStringLiteral("id%1").arg(i), QStringLiteral("名").repeated(200));
        entry.affiliation = QStringLiteral("勢").repeated(300);
        entry.description = QStringLiteral("說").repeated(3000);
        too_large << entry;
    }
    // The third case holds 502 entries and a repeated "id0" but must report the count, so the
    // count is checked before the ids.
    const struct {
        const char* name;
        QList<MapEntry> entries;
        QString error;
    } cases[] = {
        {"501 entries", too_many, QStringLiteral("地圖最多只能保存 500 個項目。")},
        {"a repeated id", {make(QStringLiteral("a")), make(QStringLiteral("b")), make(QStringLiteral("a"))},
         QStringLiteral("地圖資料包含重複識別碼。")},
        {"the count before the ids", too_many + QList<MapEntry>{make(QStringLiteral("id0"))},
         QStringLiteral("地圖最多只能保存 500 個項目。")},
        {"an encoding over the byte limit", too_large, TOO_LARGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each refused save throws RuntimeError with the exact message, and the old bytes and the
        // lone map file stay as they were.
        EXPECT_EQ(message_of<RuntimeError>([&] { repository.save_all(c.entries); }), c.error);
        EXPECT_EQ(bytes(), before);
        EXPECT_EQ(data_folder(), QStringList{BookPaths::MAP_FILE});
    }
}

TEST_F(MapRepositoryTest, FailedWriteKeepsTheOldFile) {
    repository.save_all({make(QStringLiteral("a"))});
    const QByteArray before = bytes();
    {
        // While in scope, files are limited to 16 bytes more than the current one-entry file, so
        // writing twenty entries cannot complete; the braces end the limit before the file is read
        // back.
        ScopedFileSizeLimit limit(static_cast<rlim_t>(before.size() + 16));
        QList<MapEntry> entries;
        for (int i = 0; i < 20; ++i) entries << make(QStringLiteral("id%1").arg(i));
        const QString message = message_of<RuntimeError>([&] { repository.save_all(entries); });
        // Only the prefix is compared, since the rest of the message comes from the failed write.
        EXPECT_TRUE(message.startsWith(QStringLiteral("無法儲存地圖資料："))) << message.toStdString();
    }
    // The failed save left the previous bytes in place and no partial or temporary file.
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(data_folder(), QStringList{BookPaths::MAP_FILE});
}

// The three entries have an id, no "entry_id" member at all, and an empty one; an empty id is
// treated like a missing one.
TEST_F(MapRepositoryTest, AnEntryWithoutIdKeepsOneIdUntilSaved) {
    ordered_json list = entry_list(3);
    list[1].erase("entry_id");
    // The last entry also gets a name unlike the other entries' names.
    list[2]["entry_id"] = "";
    list[2]["name"] = "西關";
    write(compact(list));
    const QList<MapEntry> first = repository.load_all();
    const QList<MapEntry> second = repository.load_all();
    // Two loads of the same unchanged file give the same ids, the generated ones included.
    EXPECT_EQ(ids_of(first), ids_of(second));
    EXPECT_EQ(first[0].entry_id, "id0");
    EXPECT_NE(first[1].entry_id, first[2].entry_id);
    // A generated id is 32 lowercase hex digits, and the two id-less entries get different ones.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(first[1].entry_id).hasMatch());

    // Once saved, the generated ids are in the file, so a later load returns exactly them.
    repository.save_all(first);
    EXPECT_EQ(ids_of(repository.load_all()), ids_of(first));
}

TEST_F(MapRepositoryTest, UpdatesFromTwoThreadsNeverLoseAnEntry) {
    constexpr int PER_THREAD = 25;
    std::vector<std::unique_ptr<QThread>> threads;
    for (const QString& prefix : {QStringLiteral("a"), QStringLiteral("b")}) {
        threads.emplace_back(QThread::create([this, prefix] {
            // Each thread has its own repository object, so nothing in memory is shared; reaching
            // 50 entries at the end needs each update's read, change and write to happen without
            // the other thread's update in between.
            const MapRepository own{path};  // each thread its own store on the same file
            for (int i = 0; i < PER_THREAD; ++i)
                own.update([&](QList<MapEntry>& entries) {
                    entries << make(prefix + QString::number(i));
                    return true;
                });
        }));
        threads.back()->start();
    }
    for (auto& thread : threads) thread->wait();
    // 2 threads × 25 updates each = 50 entries, so no update overwrote another's addition.
    EXPECT_EQ(repository.load_all().size(), 2 * PER_THREAD);

    // An update that changes nothing does not write.
    const QByteArray before = bytes();
    // The callback empties the list but returns false, so the change is discarded and the file
    // keeps its 50 entries byte for byte.
    repository.update([](QList<MapEntry>& entries) {
        entries.clear();
        return false;
    });
    EXPECT_EQ(bytes(), before);
}
