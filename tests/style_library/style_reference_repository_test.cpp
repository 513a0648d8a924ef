/*
 * Tests the repository that reads and writes the JSON library file. It covers the empty state, the
 * exact version-2 layout, reading a bare list, and refusing bad files and bad saves with exact
 * messages. It also covers coercion of odd values, ids that stay the same across reads, rereading
 * after outside writes, search order, and agreement between two readers. Helpers build entries in
 * code or as raw JSON text. The fixture points a repository at a file in a temporary home, and
 * folder_entries also lists hidden files, to show that a save leaves no other files behind.
 */
#include "app/common/errors.h"
#include "app/style_library/style_reference_repository.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <vector>

namespace {

// Only the prefix is checked, since the rest of a read error depends on the failure.
const QString LIBRARY_READ_PREFIX = QStringLiteral("無法讀取小說文章資料庫：");

// Both times default to testenv::OLD_TIME; updated_at can be overridden for the ordering test.
StyleReference reference(const QString& id, const QString& title, const QString& updated_at = testenv::OLD_TIME) {
    StyleReference::Init init;
    init.author = QStringLiteral("作者");
    init.book_title = title;
    init.reference_id = id;
    init.created_at = testenv::OLD_TIME;
    init.updated_at = updated_at;
    return StyleReference(init);
}

// One stored entry as JSON text; `extra` adds members (", " first).
QByteArray stored_entry(const QByteArray& id, const QByteArray& extra = "") {
    // For example, stored_entry("a") has id "a" and title "書a"; extra is pasted before the closing
    // brace.
    return R"({"reference_id": ")" + id + R"(", "author": "作者", "book_title": "書)" + id + "\"" + extra + "}";
}

QByteArray stored_list(int count) {
    QByteArray list = "[";
    // For example, count 2 gives two entries, e0 and e1, separated by ", " inside brackets; used
    // to reach the entry limit.
    for (int n = 0; n < count; ++n) list += (n ? ", " : "") + stored_entry("e" + QByteArray::number(n));
    return list + "]";
}

class StyleReferenceRepositoryTest : public ::testing::Test {
protected:
    TempFolder home;
    QString path = home.file(QStringLiteral("references/novel_article_database.json"));
    StyleReferenceRepository repository{path};

    void write(const QByteArray& bytes) const { testenv::write_file(path, bytes); }
    QByteArray bytes() const { return testenv::read_file(path); }
    QStringList folder_entries() const {
        return QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    }
};

}  // namespace

TEST_F(StyleReferenceRepositoryTest, NoFileReadsEmptyAndTheFirstSaveWritesTheVersionTwoFile) {
    // No file reads as an empty list, and the statistics report every key at zero.
    EXPECT_TRUE(repository.load_all().isEmpty());
    EXPECT_EQ(repository.statistics(), (QMap<QString, qint64>{{"total", 0}, {"own_work", 0}, {"external_author", 0},
                                                              {"enabled", 0}, {"article_characters", 0}}));
    StyleReference::Init init;
    init.author = "林遠";
    init.book_title = "北境";
    init.style_categories = {"懸疑"};
    init.article_text = "雪\n夜";
    init.permission_confirmed = true;
    init.craft_analysis = {{"hook", "懸念"}};
    init.reference_id = "r1";
    init.created_at = "c";
    init.updated_at = "u";
    const StyleReference entry(init);
    repository.save_all({entry});
    // Unset fields are written with defaults: external_author, analysis_only, AI use off. Keys
    // come in a fixed order with two-space indent, and the file ends with a newline.
    EXPECT_EQ(bytes(), QStringLiteral("{\n"
                                      "  \"format_version\": 2,\n"
                                      "  \"database_type\": \"novel_article_style_database\",\n"
                                      "  \"entries\": [\n"
                                      "    {\n"
                                      "      \"reference_id\": \"r1\",\n"
                                      "      \"author\": \"林遠\",\n"
                                      "      \"book_title\": \"北境\",\n"
                                      "      \"genre\": \"\",\n"
                                      "      \"style_traits\": \"\",\n"
                                      "      \"excerpt\": \"\",\n"
                                      "      \"source\": \"\",\n"
                                      "      \"notes\": \"\",\n"
                                      "      \"source_type\": \"external_author\",\n"
                                      "      \"style_categories\": [\n"
                                      "        \"懸疑\"\n"
                                      "      ],\n"
                                      "      \"tags\": [],\n"
                                      "      \"article_text\": \"雪\\n夜\",\n"
                                      "      \"source_key\": \"\",\n"
                                      "      \"craft_analysis\": {\n"
                                      "        \"hook\": \"懸念\"\n"
                                      "      },\n"
                                      "      \"guidance_mode\": \"analysis_only\",\n"
                                      "      \"enabled\": false,\n"
                                      "      \"permission_confirmed\": true,\n"
                                      "      \"created_at\": \"c\",\n"
                                      "      \"updated_at\": \"u\"\n"
                                      "    }\n"
                                      "  ]\n"
                                      "}\n")
                           .toUtf8());
    // The save leaves only the library file, with nothing else in the folder.
    EXPECT_EQ(folder_entries(), QStringList{"novel_article_database.json"});
    EXPECT_EQ(StyleReferenceRepository(path).load_all(), QList<StyleReference>{entry});
    // Worked: "雪\n夜" counts as 3 characters, the newline included.
    EXPECT_EQ(repository.statistics()[QStringLiteral("article_characters")], 3);
}

TEST_F(StyleReferenceRepositoryTest, ABareListIsReadAndSavedAsTheObjectForm) {
    // Entry b has no source_type, but its source text marks it as own work.
    write("[" + stored_entry("a") + ", " + stored_entry("b", R"(, "enabled": true, "source": "Solvane 自有作品｜x")") + "]");
    const QList<StyleReference> entries = repository.load_all();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1].source_type, StyleReference::OWN_WORK);
    repository.save_all(entries);
    EXPECT_TRUE(bytes().startsWith(
        "{\n  \"format_version\": 2,\n  \"database_type\": \"novel_article_style_database\",\n  \"entries\": [\n"));
    // Saving the bare list rewrites it in object form, and reading that form back gives the same
    // entries.
    EXPECT_EQ(StyleReferenceRepository(path).load_all(), entries);
    EXPECT_EQ(repository.statistics(), (QMap<QString, qint64>{{"total", 2}, {"own_work", 1}, {"external_author", 1},
                                                              {"enabled", 1}, {"article_characters", 0}}));
}

TEST_F(StyleReferenceRepositoryTest, BadFilesFailTheWholeReadWithTheStoreMessages) {
    const QString invalid = QStringLiteral("小說文章資料內容不正確：");
    const std::vector<testenv::BadStoreFile> cases = {
        {"over the byte limit", QByteArray(25'000'001, ' '), "小說文章資料庫超過安全大小限制。"},
        {"2,001 entries", stored_list(2001), "小說文章資料筆數超過安全限制。"},
        {"a text", "\"entries\"", "小說文章資料庫必須是 JSON 清單。"},
        {"entries an object", R"({"entries": {}})", "小說文章資料庫必須是 JSON 清單。"},
        {"entries null", R"({"format_version": 2, "entries": null})", "小說文章資料庫必須是 JSON 清單。"},
        {"an invalid entry after a valid one",
         "[" + stored_entry("a") + ", " + stored_entry("b", R"(, "excerpt": "節錄", "permission_confirmed": "true")") + "]",
         invalid + "保存文章或節錄前，必須確認你有權使用該內容。"},
        {"an element that is no object", "[" + stored_entry("a") + ", 3]", invalid + "小說文章資料格式不正確。"},
        {"a blank author", R"([{"author": " ", "book_title": "b"}])", invalid + "作者名稱不可空白。"},
        {"an over-long article", "[" + stored_entry("a", ", \"permission_confirmed\": true, \"article_text\": \"" +
                                                             QStringLiteral("文").repeated(80001).toUtf8() + "\"") + "]",
         invalid + "article_text 超過 80000 字限制。"},
    };
    testenv::expect_bad_files_refused(path, cases, [&] { repository.load_all(); });
    std::vector<testenv::BadStoreFile> broken;
    // Each of these contents fails to parse and is refused with the read prefix; the last nests
    // 100,000 brackets deep.
    for (const QByteArray& content :
         {QByteArray("\xEF\xBB\xBF{\"entries\": []}"), QByteArray("{\"entries\": [}"), QByteArray(""),
          "[" + stored_entry("a", ", \"notes\": \"\xE5\xAF\"") + "]",
          "[" + stored_entry("a", ", \"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']')) + "]"})
        broken.push_back({"not JSON", content, LIBRARY_READ_PREFIX, true});
    testenv::expect_bad_files_refused(path, broken, [&] { repository.load_all(); });
    // 2,000 entries are fine, and so is an object without entries.
    write(stored_list(2000));
    EXPECT_EQ(repository.load_all().size(), 2000);
    // A non-numeric version with no entries member reads as an empty library.
    write(R"({"format_version": "x"})");
    EXPECT_TRUE(repository.load_all().isEmpty());
}

TEST_F(StyleReferenceRepositoryTest, OddButHarmlessValuesStillLoad) {
    write("[" + stored_entry("a", R"(, "enabled": "true", "style_categories": 5, "tags": {"x": 1})") + ", " +
          stored_entry("b", R"(, "enabled": 1, "style_categories": {"k": "v"}, "tags": [["x"], "雨"])") + "]");
    const QList<StyleReference> entries = repository.load_all();
    ASSERT_EQ(entries.size(), 2);
    // Neither the string "true" nor the number 1 counts as true.
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_FALSE(entries[1].enabled);
    // A number category becomes its text, and an object yields no categories.
    EXPECT_EQ(entries[0].style_categories, QStringList{"5"});
    EXPECT_TRUE(entries[1].style_categories.isEmpty());
    // A nested list inside tags is dropped, while the plain string is kept.
    EXPECT_EQ(entries[1].tags, QStringList{"雨"});
    const QByteArray before = bytes();
    repository.save_all(entries);
    // The save rewrites the odd values in normal form, and reading that back gives the same
    // entries.
    EXPECT_NE(bytes(), before);
    EXPECT_EQ(StyleReferenceRepository(path).load_all(), entries);
}

TEST_F(StyleReferenceRepositoryTest, MissingAndRepeatedIdsGetTheSameIdAtEveryReadSoTheLibrarySaves) {
    const QByteArray same = R"({"author": "作者", "book_title": "同"})";
    write("{\"entries\": [" + same + ", " + same + ", " + stored_entry("x") + ", " + stored_entry("x") + ", " +
          stored_entry("", R"(, "reference_id": false)") + "]}");
    // Two separate repositories read the file, so ids must be derived the same way at each read
    // and not kept in memory.
    const QList<StyleReference> first = StyleReferenceRepository(path).load_all();
    const QList<StyleReference> second = StyleReferenceRepository(path).load_all();
    ASSERT_EQ(first.size(), 5);
    QSet<QString> ids;
    for (qsizetype i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].reference_id, second[i].reference_id) << i;
        ids.insert(first[i].reference_id);
    }
    EXPECT_EQ(ids.size(), 5);
    // The first "x" keeps its id, and the repeat gets a 32-digit lowercase hex id.
    EXPECT_EQ(first[2].reference_id, "x");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(first[3].reference_id).hasMatch());
    // Identical content at different positions still gets different ids.
    EXPECT_NE(first[0].reference_id, first[1].reference_id);  // same content, other place

    repository.save_all(first);
    const QList<StyleReference> saved = StyleReferenceRepository(path).load_all();
    for (qsizetype i = 0; i < first.size(); ++i) EXPECT_EQ(saved[i].reference_id, first[i].reference_id) << i;
}

TEST_F(StyleReferenceRepositoryTest, RefusedSavesWriteNothing) {
    repository.save_all({reference("a", "甲")});
    const QByteArray before = bytes();
    QList<StyleReference> too_many;
    // 2,001 entries, one past the limit.
    for (int n = 0; n < 2001; ++n) too_many.append(reference(QString::number(n), "書"));
    StyleReference unreadable = reference("c", "丙");
    unreadable.excerpt = "節錄";
    QList<StyleReference> too_large;
    // Each article sits exactly at the 80,000 limit, yet 110 of them exceed the byte limit: each 長
    // takes 3 bytes in UTF-8, giving 26,400,000 bytes.
    for (int n = 0; n < 110; ++n) {
        StyleReference big = reference(QString::number(n), "大");
        big.article_text = QStringLiteral("長").repeated(80000);
        big.permission_confirmed = true;
        too_large.append(big);
    }
    const struct {
        const char* name;
        QList<StyleReference> entries;
        QString message;
    } cases[] = {
        {"2,001 entries", too_many, "小說文章最多只能保存 2000 筆。"},
        {"a repeated id", {reference("a", "甲"), reference("b", "乙"), reference("a", "丁")}, "小說文章資料包含重複識別碼。"},
        {"an entry the file could not be read with", {reference("a", "甲"), unreadable},
         "小說文章資料內容不正確：保存文章或節錄前，必須確認你有權使用該內容。"},
        {"over the byte limit", too_large, "小說文章資料庫超過安全大小限制。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of<RuntimeError>([&] { repository.save_all(c.entries); }), c.message);
        EXPECT_EQ(bytes(), before);
        // No refused save leaves a stray file in the folder.
        EXPECT_EQ(folder_entries(), QStringList{"novel_article_database.json"});
    }
    {
        // The disk-full case only needs the message to start with the save prefix.
        ScopedWriteFailure full_disk(path, ENOSPC);
        testenv::expect_store_message(message_of<RuntimeError>([&] { repository.save_all({reference("b", "乙")}); }),
                                      QStringLiteral("無法儲存小說文章資料庫："), true);
    }
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(folder_entries(), QStringList{"novel_article_database.json"});
    // After every refusal the file still reads as the one entry saved first.
    EXPECT_EQ(repository.load_all(), QList<StyleReference>{reference("a", "甲")});
}

TEST_F(StyleReferenceRepositoryTest, AnotherWritersChangeIsReadEvenAtTheSameSize) {
    repository.save_all({reference("a", "甲"), reference("b", "乙")});
    ASSERT_EQ(repository.load_all().size(), 2);
    QByteArray changed = bytes();
    // 甲 and 丙 both take 3 bytes in UTF-8, so the file size stays the same and only the content
    // shows the change.
    changed.replace("甲", "丙");
    write(changed);
    EXPECT_EQ(repository.load_all()[0].book_title, QStringLiteral("丙"));
    // The same for bytes that were read, not written, here.
    changed.replace("丙", "丁");
    write(changed);
    EXPECT_EQ(repository.load_all()[0].book_title, QStringLiteral("丁"));
    write("[]");
    EXPECT_TRUE(repository.load_all().isEmpty());
}

// A save copies its unchanged entries from the file last written here, read again from the disk:
// a file rewritten behind its back, even at the same size, must not lend it another text.
TEST_F(StyleReferenceRepositoryTest, ASaveWritesTheSameTextWhetherOrNotTheFileWasRewrittenBehindItsBack) {
    const QList<StyleReference> first = {reference("a", "甲"), reference("b", "乙"), reference("c", "丙")};
    const QList<StyleReference> second = {reference("a", "甲"), reference("b", "戊"), reference("c", "丙")};
    // The exact text a save of second must produce, whatever happened to the file in between.
    const std::string expected = StyleReferenceRepository::text_of(second);
    struct Case {
        const char* name;
        std::function<void(const QByteArray& written)> behind_its_back;
    };
    const Case cases[] = {
        {"untouched", [](const QByteArray&) {}},
        {"the same bytes written again", [&](const QByteArray& written) { write(written); }},
        {"same size, other text", [&](const QByteArray& written) {
             QByteArray changed = written;
             changed.replace("甲", "丁");
             write(changed);
         }},
        {"shorter", [&](const QByteArray& written) { write(written.left(written.indexOf("{\"reference_id\": \"b"))); }},
        {"removed", [&](const QByteArray&) { QFile::remove(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StyleReferenceRepository fresh(path);
        fresh.save_all(first);
        // Changes the file after the first save and before the second, without the repository's
        // knowledge.
        c.behind_its_back(bytes());
        fresh.save_all(second);
        EXPECT_EQ(bytes().toStdString(), expected);
        EXPECT_EQ(fresh.load_all(), second);
        // A file changed after the save is read again, not taken from what the save left.
        write(QByteArray::fromStdString(StyleReferenceRepository::text_of(first)));
        EXPECT_EQ(fresh.load_all(), first);
    }
}

TEST_F(StyleReferenceRepositoryTest, SearchFiltersAndOrdersNewestFirstKeepingTies) {
    StyleReference genre_only = reference("g", "類型", "2026-01-02T00:00:00+00:00");
    genre_only.genre = "懸疑";
    StyleReference own = reference("o", "自己", "2026-01-03T00:00:00+00:00");
    own.source_type = StyleReference::OWN_WORK;
    own.enabled = true;
    own.style_categories = {"懸疑"};
    repository.save_all({reference("t1", "同時一"), genre_only, own, reference("t2", "同時二")});
    const auto titles = [](const QList<StyleReference>& found) {
        QStringList out;
        for (const StyleReference& entry : found) out << entry.book_title;
        return out;
    };
    // Newest updated_at first; t1 and t2 share a time and keep their saved order.
    EXPECT_EQ(titles(repository.search()), (QStringList{"自己", "類型", "同時一", "同時二"}));
    // The genre-only entry matches the category filter too, so a genre counts as a category.
    EXPECT_EQ(titles(repository.search("", "", "懸疑")), (QStringList{"自己", "類型"}));
    // The second argument limits by source type, the third by category, and the fourth to
    // AI-enabled entries.
    EXPECT_EQ(titles(repository.search("", "external_author")), (QStringList{"類型", "同時一", "同時二"}));
    EXPECT_EQ(titles(repository.search("", "", "", true)), QStringList{"自己"});
    EXPECT_EQ(titles(repository.search("同時")), (QStringList{"同時一", "同時二"}));
}

TEST_F(StyleReferenceRepositoryTest, TheOnePassReaderAndTheGeneralReaderAgree) {
    // A float anywhere (here in an unknown member) leaves the file to the general reader.
    const QByteArray entries = R"([
        {"reference_id": "a", "author": " 甲 ", "book_title": "書", "genre": null, "source_type": "",
         "source": "Solvane 自有作品｜x", "style_categories": "懸疑，推理、懸疑", "tags": ["雨", null, " 雨 "],
         "excerpt": "\u00e9\ud83d\ude00", "permission_confirmed": true, "enabled": null,
         "craft_analysis": {"hook": " 鉤 ", "other": "x", "style": null}, "guidance_mode": "primary_template",
         "created_at": "c", "updated_at": "u", "other": {"deep": [true]}},
        {"reference_id": "b", "author": "乙", "book_title": "書二", "source_type": "other", "enabled": true}])";
    write("{\"entries\": " + entries + "}");
    const QList<StyleReference> fast = StyleReferenceRepository(path).load_all();
    write("{\"x\": 1.5, \"entries\": " + entries + "}");
    const QList<StyleReference> general = StyleReferenceRepository(path).load_all();
    // The fast reader normalises as tested: trimmed author, own work from the source text, split
    // categories with repeats dropped, and null or repeated tags dropped.
    ASSERT_EQ(fast.size(), 2);
    EXPECT_EQ(fast[0].author, "甲");
    EXPECT_EQ(fast[0].source_type, "own_work");
    EXPECT_EQ(fast[0].style_categories, (QStringList{"懸疑", "推理"}));
    EXPECT_EQ(fast[0].tags, QStringList{"雨"});
    // Unknown and null craft keys are dropped, and the kept text is trimmed.
    EXPECT_EQ(fast[0].craft_analysis, (CraftCards{{"hook", "鉤"}}));
    // An unknown source_type reads as external_author.
    EXPECT_EQ(fast[1].source_type, "external_author");
    EXPECT_TRUE(fast[1].enabled);
    // Times filled in at reading ("now") may differ by a second between the two reads.
    QList<StyleReference> general_same_times = general;
    // Entry b has no times in the file, so both reads fill them in and may differ.
    general_same_times[1].created_at = fast[1].created_at;
    general_same_times[1].updated_at = fast[1].updated_at;
    EXPECT_EQ(fast, general_same_times);
}
