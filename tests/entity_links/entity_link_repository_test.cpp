/*
 * Checks EntityLinkRepository, which keeps a book's entity links in one JSON file. Saves must give
 * exact, repeatable bytes in an object form with format_version 1. Reads accept that form or a
 * bare array, and must match EntityLink::from_dict applied to the parsed file. Bad files, too many
 * links, repeated ids, twins, oversized files and failed writes are refused with fixed messages,
 * and a refused save leaves the file and its folder as they were. Concurrent update() calls, even
 * through two spellings of the path, must keep every change.
 */
#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/entity_links/entity_link_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>


// Failures show a link as its stored JSON.
inline void PrintTo(const EntityLink& link, std::ostream* out) { *out << link.to_dict().dump(); }

namespace {

// Compared in full, except BAD_RECORD and READ_PREFIX, which are openings followed by the specific
// reason.
const QString TOO_LARGE = QStringLiteral("聯動資料超過安全大小限制。");
const QString NOT_A_LIST = QStringLiteral("聯動資料必須是 JSON 清單。");
const QString TOO_MANY = QStringLiteral("聯動資料筆數超過安全限制。");
const QString BAD_RECORD = QStringLiteral("聯動資料內容不正確：");
const QString DUPLICATE_ID = QStringLiteral("聯動資料包含重複識別碼。");
const QString TWIN = QStringLiteral("相同資料之間已有同名聯動。");
const QString READ_PREFIX = QStringLiteral("無法讀取聯動資料：");
const QString SAVE_LIMIT = QStringLiteral("最多只能保存 2000 筆聯動。");
// One fixed time for both stamps keeps saved bytes identical between runs.
const QString TIME = QStringLiteral("2020-01-01T00:00:00+00:00");

// Every link here runs from a character to a world item, so links differ only in id, ends,
// relation and description.
EntityLink link(const QString& id, const QString& source, const QString& relation, const QString& target,
                const QString& description = QString()) {
    return EntityLink(EntityLink::Init{.source_type = "character",
                                       .source_id = source,
                                       .relation_type = relation,
                                       .target_type = "world:item",
                                       .target_id = target,
                                       .description = description,
                                       .link_id = id,
                                       .created_at = TIME,
                                       .updated_at = TIME});
}

// A stored link object, compact.
QByteArray link_json(const QString& id, const QString& source = "a", const QString& relation = "持有",
                     const QString& target = "b") {
    // dump() with no indent gives one compact line; its UTF-8 bytes become the QByteArray.
    return link(id, source, relation, target).to_dict().dump().c_str();
}

// `count` distinct links as a JSON array, compact.
QByteArray links_json(int count) {
    QByteArray list = "[";
    // Each link uses its index as both id and source, so no two share an id or form a twin.
    for (int i = 0; i < count; ++i) list += (i ? "," : "") + link_json(QString::number(i), QString::number(i));
    return list + "]";
}

class EntityLinkRepositoryTest : public ::testing::Test {
protected:
    TempFolder book;
    QString path = BookPaths(book.path()).entity_links();
    // Declared after path, so it is built with the path already set.
    EntityLinkRepository repository{path};

    QByteArray bytes() const { return testenv::read_file(path); }
    QStringList data_folder() const {
        // Hidden files are listed too, so a leftover temporary or lock file beside the store would
        // fail the comparisons.
        return QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QStringList ids() const {
        QStringList result;
        for (const EntityLink& l : repository.load_all()) result.append(l.link_id);
        return result;
    }
};

TEST_F(EntityLinkRepositoryTest, SavesTheExactFileAndReadsItBack) {
    EXPECT_TRUE(repository.load_all().isEmpty());
    // The description's newline is saved as the escape \n, and an empty description is still
    // written as "".
    const QList<EntityLink> links = {link("l1", "a", "持有", "b", "自幼隨身\n不離身"), link("l2", "a", "仇視", "c")};
    repository.save_all(links);
    const QByteArray expected = QStringLiteral(
        "{\n"
        "  \"format_version\": 1,\n"
        "  \"links\": [\n"
        "    {\n"
        "      \"link_id\": \"l1\",\n"
        "      \"source_type\": \"character\",\n"
        "      \"source_id\": \"a\",\n"
        "      \"relation_type\": \"持有\",\n"
        "      \"target_type\": \"world:item\",\n"
        "      \"target_id\": \"b\",\n"
        "      \"description\": \"自幼隨身\\n不離身\",\n"
        "      \"created_at\": \"2020-01-01T00:00:00+00:00\",\n"
        "      \"updated_at\": \"2020-01-01T00:00:00+00:00\"\n"
        "    },\n"
        "    {\n"
        "      \"link_id\": \"l2\",\n"
        "      \"source_type\": \"character\",\n"
        "      \"source_id\": \"a\",\n"
        "      \"relation_type\": \"仇視\",\n"
        "      \"target_type\": \"world:item\",\n"
        "      \"target_id\": \"c\",\n"
        "      \"description\": \"\",\n"
        "      \"created_at\": \"2020-01-01T00:00:00+00:00\",\n"
        "      \"updated_at\": \"2020-01-01T00:00:00+00:00\"\n"
        "    }\n"
        "  ]\n"
        "}\n").toUtf8();
    EXPECT_EQ(bytes(), expected);
    EXPECT_EQ(data_folder(), QStringList{"entity_links.json"});
    EXPECT_EQ(repository.load_all(), links);
    // Loading and saving again gives the same bytes, so field order and formatting do not drift.
    repository.save_all(repository.load_all());
    EXPECT_EQ(bytes(), expected);

    repository.save_all({});
    // An empty list still writes the object, with an empty array.
    EXPECT_EQ(bytes(), "{\n  \"format_version\": 1,\n  \"links\": []\n}\n");
}

TEST_F(EntityLinkRepositoryTest, ABareArrayReadsAndIsSavedInTheObjectForm) {
    testenv::write_file(path, "[" + link_json("l1") + "]");
    const QList<EntityLink> links = repository.load_all();
    EXPECT_EQ(ids(), QStringList{"l1"});
    repository.save_all(links);
    // The bare array is only a reading form; saving always writes the object form.
    EXPECT_TRUE(bytes().startsWith("{\n  \"format_version\": 1,\n  \"links\": [\n"));
}

TEST_F(EntityLinkRepositoryTest, AcceptedShapes) {
    const struct {
        const char* name;
        QByteArray content;
        QStringList ids;
    } cases[] = {
        {"an object without links", R"({"format_version": 1})", {}},
        {"a version that is null", "{\"format_version\": null, \"links\": [" + link_json("l1") + "]}", {"l1"}},
        {"a version that is no number", "{\"format_version\": \"九\", \"links\": []}", {}},
        {"the same relation the other way",
         "[" + link_json("l1", "a", "持有", "b") + "," + link(QStringLiteral("l2"), "b", "持有", "a").to_dict().dump().c_str() +
             "]",
         {"l1", "l2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::write_file(path, c.content);
        EXPECT_EQ(ids(), c.ids);
    }
    // 2000 links is the most a file may hold; 2001 is refused in a later test.
    testenv::write_file(path, links_json(2000));
    EXPECT_EQ(repository.load_all().size(), 2000);
}

// The store reads the common shape of the file in one pass and leaves every other shape to the
// general JSON tree; both must give the links that from_dict gives of the parsed file.
TEST_F(EntityLinkRepositoryTest, EveryShapeReadsAsFromDictOfTheParsedFile) {
    const QByteArray times = R"("created_at": "2020-01-01T00:00:00+00:00", "updated_at": "2020-01-01T00:00:00+00:00")";
    const auto object = [&](const QByteArray& members) { return "{" + members + ", " + times + "}"; };
    const QByteArray plain = object(R"("link_id": "l1", "source_type": "character", "source_id": "a",
                                       "relation_type": "持有", "target_type": "world:item", "target_id": "b")");
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"escapes and a pair of surrogates",
         "[" + object(R"("link_id": "l\"1\\", "source_type": "chapter", "source_id": "\u00e9\ud83d\ude00",
                         "relation_type": "\u6301\u6709\t", "target_type": "chapter", "target_id": "b\/c",
                         "description": "一\n二\r\n三")") + "]"},
        {"null values and members of every kind the store ignores",
         "[" + object(R"("link_id": "l1", "source_type": "character", "source_id": "a", "relation_type": "持有",
                         "target_type": "chapter", "target_id": "b", "description": null,
                         "extra": {"a": [1, -2, true, false, null, ""]})") + "]"},
        {"numbers in text fields",
         "[" + object(R"("link_id": 12, "source_type": "chapter", "source_id": 3.5, "relation_type": "後續",
                         "target_type": "chapter", "target_id": -4)") + "]"},
        {"a key repeated inside a link (the last one counts)",
         "[" + object(R"("link_id": "l1", "source_type": "chapter", "source_id": "a", "relation_type": "甲",
                         "relation_type": "乙", "target_type": "chapter", "target_id": "b")") + "]"},
        {"other members around the links", "{\"format_version\": 1, \"meta\": {\"x\": [[{}]]},\n \"links\": [" + plain +
                                               "], \"after\": \"x\"}"},
        {"links named twice (the last one counts)", "{\"links\": [], \"links\": [" + plain + "]}"},
        {"white space everywhere", " \r\n\t{ \"links\" :\n[ " + plain + " ] } \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::write_file(path, c.content);
        const ordered_json data = ordered_json::parse(c.content.toStdString());
        // Takes the list the way the store does: an object's links member, otherwise the whole
        // document.
        const ordered_json& list = data.is_object() ? data["links"] : data;
        QList<EntityLink> expected;
        for (const ordered_json& item : list) expected.append(EntityLink::from_dict(item));
        EXPECT_EQ(repository.load_all(), expected);
    }
}

TEST_F(EntityLinkRepositoryTest, BadInputFailsWithTheStoreMessageAndChangesNothing) {
    // Same ends as link_json("l1"), with a relation that differs only by a trailing space, which
    // the store counts as the same relation.
    const QByteArray twin = link_json("l2", "a", "持有 ", "b");
    // The outer object is level 1 and the brackets start at column 20, so the 1000th bracket, at
    // column 1019, opens level 1001, where the expected message reports the 1000-level limit
    // passed.
    const QByteArray deep = "{\"links\": [], \"x\": " + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}";
    // The count is checked before content: 2001 bare numbers, none of them a valid link, still
    // give TOO_MANY. Relations are compared without letter case, so Holds and HOLDS are twins. A
    // byte-order mark is refused as unreadable.
    testenv::expect_bad_files_refused(path, {
        {"a text", "\"links\"", NOT_A_LIST},
        {"a number", "5", NOT_A_LIST},
        {"null", "null", NOT_A_LIST},
        {"links that are an object", R"({"links": {"l1": {}}})", NOT_A_LIST},
        {"links that are null", R"({"links": null})", NOT_A_LIST},
        {"2001 links", links_json(2001), TOO_MANY},
        {"2001 elements checked before their content", "[" + QByteArray("1,").repeated(2000) + "1]", TOO_MANY},
        {"an element that is no object", "[" + link_json("l1") + ", []]", BAD_RECORD + "聯動資料格式不正確。"},
        {"a blank target", R"([{"source_type": "character", "source_id": "a", "relation_type": "持有",
                               "target_type": "chapter", "target_id": " "}])",
         BAD_RECORD + "聯動必須選擇來源與目標資料。"},
        {"a link to itself", R"([{"source_type": "chapter", "source_id": "a", "relation_type": "前後",
                                 "target_type": "chapter", "target_id": "a"}])",
         BAD_RECORD + "資料不能與自己建立聯動。"},
        {"a relation that is null", R"([{"source_type": "chapter", "source_id": "a", "relation_type": null,
                                         "target_type": "chapter", "target_id": "b"}])",
         BAD_RECORD + "聯動關係必須為 1 至 100 個字。"},
        {"a repeated id", "[" + link_json("l1", "a") + "," + link_json("l1", "c") + "]", DUPLICATE_ID},
        {"a twin", "{\"links\": [" + link_json("l1") + "," + twin + "]}", TWIN},
        {"a twin by letter case", "[" + link_json("l1", "a", "Holds") + "," + link_json("l2", "a", "HOLDS") + "]", TWIN},
        {"a byte-order mark", "\xEF\xBB\xBF{\"links\": []}", READ_PREFIX, true},
        {"bytes that are not UTF-8", "{\"links\": [], \"x\": \"\xC0\xAF\"}", READ_PREFIX, true},
        {"broken JSON", "{\"links\": [", READ_PREFIX, true},
        {"deep nesting", deep, READ_PREFIX + "JSON 格式錯誤：第 1 行第 1019 字，清單與物件的層次超過 1000 層"},
    }, [&] { repository.load_all(); });
}

TEST_F(EntityLinkRepositoryTest, TheByteLimitHoldsBeforeReading) {
    // Padded with spaces to exactly the limit: read.
    QByteArray exact = "{\"links\": [" + link_json("l1") + "]}";
    // Spaces pad the file to exactly MAX_FILE_BYTES, which is still accepted.
    exact += QByteArray(EntityLinkRepository::MAX_FILE_BYTES - exact.size(), ' ');
    testenv::write_file(path, exact);
    EXPECT_EQ(ids(), QStringList{"l1"});

    // One byte more, and not even JSON: refused unread.
    testenv::write_file(path, exact + "x");
    // One byte over the limit gives TOO_LARGE although the content is not valid JSON, so the size
    // is checked before parsing.
    EXPECT_EQ(message_of<RuntimeError>([&] { repository.load_all(); }), TOO_LARGE);
}

TEST_F(EntityLinkRepositoryTest, RefusedSavesWriteNothing) {
    QList<EntityLink> two_thousand_one;
    for (int i = 0; i <= 2000; ++i) two_thousand_one.append(link(QString::number(i), QString::number(i), "持有", "b"));
    // Before any writing: no file appears.
    EXPECT_EQ(message_of<RuntimeError>([&] { repository.save_all(two_thousand_one); }), SAVE_LIMIT);
    // The count limit is checked before anything is written, so no file is created.
    EXPECT_FALSE(QFileInfo::exists(path));

    repository.save_all({link("l1", "a", "持有", "b")});
    const QByteArray before = bytes();

    EntityLink emptied = link("l3", "a", "持有", "c");
    // Changed after construction, so the save has to check every link again rather than rely on
    // how it was built.
    emptied.target_id = " ";  // changed after it was made
    QList<EntityLink> huge;
    for (int i = 0; i < 2000; ++i)
        huge.append(link(QString::number(i), QString::number(i), "持有", "b", QStringLiteral("字").repeated(3000)));
    // Saving compares relations with full case folding, so Straße and STRASSE are twins.
    const struct {
        const char* name;
        QList<EntityLink> links;
        QString message;
    } cases[] = {
        {"a repeated id", {link("l1", "a", "持有", "b"), link("l1", "a", "持有", "c")}, DUPLICATE_ID},
        {"a twin with a trailing blank", {link("l1", "a", "持有", "b"), link("l2", "a", "持有 ", "b")}, TWIN},
        {"a twin by letter case", {link("l1", "a", "Straße", "b"), link("l2", "a", "STRASSE", "b")}, TWIN},
        {"a link changed into one the file could not hold", {link("l1", "a", "持有", "b"), emptied},
         BAD_RECORD + "聯動必須選擇來源與目標資料。"},
        {"an encoding over the byte limit", huge, TOO_LARGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of<RuntimeError>([&] { repository.save_all(c.links); }), c.message);
        // Each refusal leaves the earlier file byte for byte and adds nothing beside it.
        EXPECT_EQ(bytes(), before);
        EXPECT_EQ(data_folder(), QStringList{"entity_links.json"});
    }

    // Caps the process's file size 10 bytes above the current file, so writing two links fails
    // partway. The store must report its save error, and the old file must stay whole with no
    // partial file left.
    const ScopedFileSizeLimit limit(static_cast<rlim_t>(before.size()) + 10);
    testenv::expect_store_message(
        message_of<RuntimeError>([&] { repository.save_all({link("l1", "a", "持有", "b"), link("l2", "a", "持有", "c")}); }),
        QStringLiteral("無法儲存聯動資料："), true);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(data_folder(), QStringList{"entity_links.json"});
}

TEST_F(EntityLinkRepositoryTest, ALinkWithoutTimesGetsTheCurrentTimeUntilSaved) {
    testenv::write_file(path, R"([{"link_id": "l1", "source_type": "chapter", "source_id": "a",
                                   "relation_type": "前後", "target_type": "chapter", "target_id": "b"}])");
    const QByteArray before = bytes();
    const QList<EntityLink> links = repository.load_all();
    // The missing time is filled in memory only; the file keeps no time until it is saved.
    EXPECT_FALSE(links[0].created_at.isEmpty());
    EXPECT_EQ(bytes(), before);  // reading writes nothing back
    repository.save_all(links);
    // The time filled in at load is the one saved, not a new one.
    EXPECT_EQ(repository.load_all()[0].created_at, links[0].created_at);
}

TEST_F(EntityLinkRepositoryTest, UpdatesFromManyThreadsLoseNothing) {
    constexpr int THREADS = 4;
    constexpr int ADDS_EACH = 15;
    // Resolves to the same file as path. Odd threads use this spelling, so updates through either
    // spelling must not overwrite each other.
    const QString other_spelling = book.file("data/./../data/entity_links.json");
    testenv::run_in_threads(THREADS, [&](int t) {
        const EntityLinkRepository own(t % 2 ? other_spelling : path);
        for (int i = 0; i < ADDS_EACH; ++i) {
            const QString id = QStringLiteral("t%1-%2").arg(t).arg(i);
            // Each call adds one link with a unique id and source, so 4 × 15 = 60 links remain
            // only if no update lost another's change.
            own.update([&](QList<EntityLink>& links) {
                links.append(link(id, id, "持有", "b"));
                return true;
            });
        }
    });
    EXPECT_EQ(repository.load_all().size(), THREADS * ADDS_EACH);
    EXPECT_EQ(data_folder(), QStringList{"entity_links.json"});

    // A change that fails on saving leaves the file as it was.
    const QByteArray before = bytes();
    EXPECT_EQ(message_of<RuntimeError>([&] {
                  // Appending a copy of the first link repeats its id, so the save inside update()
                  // fails with DUPLICATE_ID and the file stays unchanged.
                  repository.update([](QList<EntityLink>& links) {
                      links.append(links.first());
                      return true;
                  });
              }),
              DUPLICATE_ID);
    EXPECT_EQ(bytes(), before);
}

}  // namespace
