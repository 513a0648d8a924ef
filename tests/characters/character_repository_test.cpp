/*
 * Tests CharacterRepository against a characters file inside a fresh temporary book folder, so
 * each test starts with no file. The tests cover the exact bytes save_all writes, the round trip
 * through load_all, which JSON shapes load_all accepts or refuses, stable ids for records stored
 * without one, and that failed saves and concurrent updates leave the file whole. The fixture
 * helpers read the raw bytes and list the data folder. That listing is how the tests check that
 * nothing but characters.json remains after a write.
 */
#include "app/books/book_paths.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "tests/characters/character_printer.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>


namespace {

// Expected opening of load failures for bytes that are not valid JSON, as the byte-order mark,
// non-UTF-8, broken, empty and deep-nesting cases show.
const QString READ_PREFIX = QStringLiteral("無法讀取人物資料：");
// Expected opening of messages when writing fails, used by the file-size-limit and blocked-folder
// cases.
const QString SAVE_PREFIX = QStringLiteral("無法儲存人物資料：");

// Members initialise in declaration order, so book must come first: its folder exists before path
// is derived from it, and path is set before repository is built on it.
class CharacterRepositoryTest : public ::testing::Test {
protected:
    TempFolder book;
    QString path = BookPaths(book.path()).characters();
    CharacterRepository repository{path};

    QByteArray bytes() const { return testenv::read_file(path); }
    // Hidden files are listed too, so a leftover temporary file with a dot name would still appear
    // beside characters.json.
    QStringList data_folder() const {
        return QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Only name and id are set; every other field keeps its default, which for text fields is
    // written as an empty string.
    static Character named(const QString& name, const QString& id) {
        return Character(Character::Init{.name = name, .character_id = id});
    }
};

// A missing file and an empty array both give an empty list rather than an error.
TEST_F(CharacterRepositoryTest, MissingFileAndEmptyArrayHoldNoCharacters) {
    EXPECT_TRUE(repository.load_all().isEmpty());
    testenv::write_file(path, "[]");
    EXPECT_TRUE(repository.load_all().isEmpty());
}

TEST_F(CharacterRepositoryTest, SavesTheExactFileAndReadsItBack) {
    // The alias keeps its spaces to show that only the name is trimmed; the newline and the quotes
    // in custom values check JSON escaping.
    Character::Init init{.name = "阿青", .alias = " 小青 ", .relationships = "白猿：師父\n范蠡：知己", .character_id = "c1"};
    init.custom_fields = {{"武器", "青霜劍"}, {"引號", "他說\"好\""}};
    const QList<Character> characters = {Character(init), named("范蠡", "c2")};
    repository.save_all(characters);

    const QByteArray expected = QStringLiteral(
        "[\n"
        "  {\n"
        "    \"name\": \"阿青\",\n"
        "    \"alias\": \" 小青 \",\n"
        "    \"age\": \"\",\n    \"role\": \"\",\n    \"status\": \"\",\n    \"appearance\": \"\",\n"
        "    \"personality\": \"\",\n    \"goals\": \"\",\n    \"abilities\": \"\",\n    \"weaknesses\": \"\",\n"
        "    \"background\": \"\",\n"
        "    \"relationships\": \"白猿：師父\\n范蠡：知己\",\n"
        "    \"secrets\": \"\",\n    \"tags\": \"\",\n    \"notes\": \"\",\n"
        "    \"custom_fields\": {\n"
        "      \"武器\": \"青霜劍\",\n"
        "      \"引號\": \"他說\\\"好\\\"\"\n"
        "    },\n"
        "    \"character_id\": \"c1\"\n"
        "  },\n"
        "  {\n"
        "    \"name\": \"范蠡\",\n"
        "    \"alias\": \"\",\n"
        "    \"age\": \"\",\n    \"role\": \"\",\n    \"status\": \"\",\n    \"appearance\": \"\",\n"
        "    \"personality\": \"\",\n    \"goals\": \"\",\n    \"abilities\": \"\",\n    \"weaknesses\": \"\",\n"
        "    \"background\": \"\",\n    \"relationships\": \"\",\n"
        "    \"secrets\": \"\",\n    \"tags\": \"\",\n    \"notes\": \"\",\n"
        "    \"custom_fields\": {},\n"
        "    \"character_id\": \"c2\"\n"
        "  }\n"
        "]\n").toUtf8();
    EXPECT_EQ(bytes(), expected);
    EXPECT_EQ(data_folder(), QStringList{"characters.json"});  // no temporary file left
    EXPECT_EQ(repository.load_all(), characters);

    // Saving what was just loaded reproduces the same bytes, so a load then save never rewrites
    // the file differently.
    repository.save_all(repository.load_all());
    EXPECT_EQ(bytes(), expected);
}

// Shapes load_all takes without error; only the loaded names are compared.
TEST_F(CharacterRepositoryTest, AcceptedShapes) {
    const struct {
        const char* name;
        QByteArray content;
        QStringList names;
    } cases[] = {
        {"null and numbers in text fields", R"([{"name": "甲", "alias": null, "age": 3}])", {"甲"}},
        {"repeated ids are allowed", R"([{"name": "甲", "character_id": "x"}, {"name": "乙", "character_id": "x"}])",
         {"甲", "乙"}},
        {"a version key inside a record is ignored", R"([{"name": "甲", "format_version": null}])", {"甲"}},
    };
    // Each case overwrites the file, so no case depends on the one before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::write_file(path, c.content);
        QStringList names;
        for (const Character& character : repository.load_all()) names.append(character.name);
        EXPECT_EQ(names, c.names);
    }
}

// The store reads the common shape of the file in one pass and leaves every other shape to the
// general JSON tree; both must give the characters that from_dict gives of the parsed file.
TEST_F(CharacterRepositoryTest, EveryShapeReadsAsFromDictOfTheParsedFile) {
    QByteArray sixty_pairs = "{";
    // Builds {"l0": "v", ..., "l59": "v"}; only the first pair has no leading comma. Sixty is more
    // than the fifty pairs from_dict keeps, so both read paths must apply the same cut.
    for (int i = 0; i < 60; ++i) sixty_pairs += (i ? ", \"l" : "\"l") + QByteArray::number(i) + "\": \"v\"";
    sixty_pairs += "}";
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"escapes and a pair of surrogates",
         R"([{"name": " \u963f\u9752\t", "alias": "\"小青\"\\", "notes": "一\n二\/三\ud83d\ude00", "character_id": "c1",
              "custom_fields": {"\u6b66\u5668": "青霜劍", "身份": null}}])"},
        {"custom fields that are no map",
         R"([{"name": "甲", "character_id": "a", "custom_fields": ["x", {"y": 1}]},
             {"name": "乙", "character_id": "b", "custom_fields": null},
             {"name": "丙", "character_id": "c", "custom_fields": "x：y"}])"},
        {"sixty custom pairs", "[{\"name\": \"甲\", \"character_id\": \"a\", \"custom_fields\": " + sixty_pairs + "}]"},
        {"members the store ignores", R"([{"extra": {"a": [1, -2, true, false, null, ""]}, "name": "甲", "character_id": "a"}])"},
        {"numbers in text fields and custom values",
         R"([{"name": "甲", "age": 17, "role": 2.5, "character_id": 9, "custom_fields": {"x": 1, "y": 1e3}}])"},
        {"a custom label that repeats (the last value counts)",
         R"([{"name": "甲", "character_id": "a", "custom_fields": {"x": "1", "y": "2", "x": "3"}}])"},
        {"a key repeated in a character (the last one counts)",
         R"([{"name": "甲", "name": "乙", "character_id": "a"}])"},
        {"white space everywhere", " \r\n\t[ {\n\"name\" : \"甲\" ,\"character_id\":\"a\" } ]\n "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::write_file(path, c.content);
        QList<Character> expected;
        // The expected list comes from parsing the whole file with ordered_json and calling
        // from_dict on each element. Repeated keys therefore resolve as that parser resolves them,
        // and the store must agree.
        for (const ordered_json& item : ordered_json::parse(c.content.toStdString())) expected.append(Character::from_dict(item));
        EXPECT_EQ(repository.load_all(), expected);
    }
}

TEST_F(CharacterRepositoryTest, BadInputFailsWithTheStoreMessageAndChangesNothing) {
    // Refusal for any top level that is not an array, including an object that holds one.
    const QString not_a_list = QStringLiteral("人物資料必須是 JSON 清單");
    // Prefix put before from_dict's own messages, which are the same texts checked in
    // character_test.
    const QString bad_record = QStringLiteral("人物資料內容不正確：");
    // The outer [ and { are levels 1 and 2, and the first of the 100,000 brackets sits at column
    // 25 as level 3. Level 1001 thus falls at column 25 + 998 = 1023. Because 甲 is three UTF-8
    // bytes, this also shows that columns count characters, not bytes.
    const QByteArray deep = "[{\"name\": \"甲\", \"notes\": " + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}]";
    testenv::expect_bad_files_refused(path, {
        {"an object holding the list", R"({"characters": [{"name": "甲"}]})", not_a_list},
        {"an empty object", "{}", not_a_list},
        {"a text", "\"甲\"", not_a_list},
        {"null", "null", not_a_list},
        {"a number", "5", not_a_list},
        {"a missing name", R"([{"name": "甲"}, {"alias": "乙"}])", bad_record + "人物姓名不可空白"},
        {"a blank name", R"([{"name": " \u3000 "}])", bad_record + "人物姓名不可空白"},
        {"an element that is no object", R"([{"name": "甲"}, 1])", bad_record + "人物資料格式不正確"},
        {"a byte-order mark", "\xEF\xBB\xBF[]", READ_PREFIX, true},
        {"bytes that are not UTF-8", "[{\"name\": \"\xE7\x94\"}]", READ_PREFIX, true},
        {"broken JSON", "[{\"name\": \"甲\"", READ_PREFIX, true},
        {"an empty file", "", READ_PREFIX, true},
        {"deep nesting", deep, READ_PREFIX + "JSON 格式錯誤：第 1 行第 1023 字，清單與物件的層次超過 1000 層"},
    }, [&] { repository.load_all(); });
}

// A character stored without an id keeps one id across reads, so a link made to it stays whole.
TEST_F(CharacterRepositoryTest, ACharacterWithoutIdGetsTheSameIdAtEveryRead) {
    // One record with no id, one with an empty id, and one with an explicit id.
    testenv::write_file(path, R"([{"name": "甲"}, {"name": "甲", "character_id": ""}, {"name": "乙", "character_id": "b"}])");
    const QList<Character> first = repository.load_all();
    const QList<Character> second = repository.load_all();
    ASSERT_EQ(first.size(), 3);
    // Two reads give equal lists, so an id made for a record without one is the same at every
    // read. This differs from from_dict alone, which makes a new id each time.
    EXPECT_EQ(first, second);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(first[0].character_id).hasMatch());
    // Both records are named 甲 yet get different ids, so the record's place in the file takes part
    // in making the id.
    EXPECT_NE(first[0].character_id, first[1].character_id);  // the same content in another place
    EXPECT_EQ(first[2].character_id, "b");

    // Saving writes the ids; they stay when records move afterwards.
    repository.save_all({first[2], first[1], first[0]});
    // Once saved, the ids are stored and follow their records to the new positions: the record now
    // last carries the id the first record had.
    const QList<Character> saved = repository.load_all();
    EXPECT_EQ(saved[2].character_id, first[0].character_id);
    EXPECT_EQ(saved[1].character_id, first[1].character_id);
}

TEST_F(CharacterRepositoryTest, AFailedSaveKeepsTheOldFile) {
    repository.save_all({named("甲", "a")});
    const QByteArray before = bytes();
    {
        // Caps file size at the old size plus 10 bytes. The 1000 repeats of 字 need about 3000
        // bytes of UTF-8, so the write must fail partway.
        const ScopedFileSizeLimit limit(static_cast<rlim_t>(before.size()) + 10);
        Character long_notes = named("乙", "b");
        long_notes.notes = QStringLiteral("字").repeated(1000);
        testenv::expect_store_message(message_of<RuntimeError>([&] { repository.save_all({long_notes}); }), SAVE_PREFIX,
                                      true);
    }
    // The old bytes remain and no temporary file is left beside them.
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(data_folder(), QStringList{"characters.json"});

    // A name blanked after the record was made would leave a file no reader can load.
    Character blanked = named("丙", "c");
    blanked.name = QStringLiteral(" \u3000");
    // The message carries the record-check prefix, not SAVE_PREFIX, so the blank name is refused
    // by validation rather than by a failed write.
    EXPECT_EQ(message_of<RuntimeError>([&] { repository.save_all({named("甲", "a"), blanked}); }),
              QStringLiteral("人物資料內容不正確：人物姓名不可空白"));
    EXPECT_EQ(bytes(), before);

    // A regular file where the data folder should be: the folder cannot be made, even for root.
    testenv::write_file(book.file("blocked"), "not a folder");
    // Its folder path runs through the regular file blocked, so the data folder can never be
    // created.
    const CharacterRepository blocked(book.file("blocked/data/characters.json"));
    testenv::expect_store_message(message_of<RuntimeError>([&] { blocked.save_all({named("甲", "a")}); }), SAVE_PREFIX,
                                  true);
    // The blocking file is not replaced or altered by the failed save.
    EXPECT_EQ(testenv::read_file(book.file("blocked")), "not a folder");
}

TEST_F(CharacterRepositoryTest, UpdatesFromManyThreadsLoseNothing) {
    repository.save_all({named("主角", "main")});
    constexpr int THREADS = 4;
    constexpr int ADDS_EACH = 15;
    // Each thread has its own store, some on another spelling of the same path.
    const QString other_spelling = book.file("data/../data/./characters.json");
    testenv::run_in_threads(THREADS, [&](int t) {
        // Odd-numbered threads use the spelling with .. and ., so both path forms act on one file
        // at once.
        const CharacterRepository own(t % 2 ? other_spelling : path);
        for (int i = 0; i < ADDS_EACH; ++i) {
            const QString id = QStringLiteral("t%1-%2").arg(t).arg(i);
            // Returning true asks update to write the changed list.
            own.update([&](QList<Character>& characters) {
                characters.append(named(id, id));
                return true;
            });
        }
    });
    // 1 starting record plus 4 × 15 = 61. This holds only if every update sees the result of all
    // earlier ones, across instances and path spellings.
    EXPECT_EQ(repository.load_all().size(), 1 + THREADS * ADDS_EACH);
    EXPECT_EQ(data_folder(), QStringList{"characters.json"});

    // An update that changes nothing writes nothing.
    const QByteArray before = bytes();
    repository.update([](QList<Character>&) { return false; });
    EXPECT_EQ(bytes(), before);
}

}  // namespace
