/*
 * Tests the research reference value type and the repository that keeps these references as one
 * JSON file. The value tests check several things: construction checks its fields in a fixed order
 * and throws ValueError with a set message; it trims text and fills in the id and times;
 * from_result cuts long text where a direct construction refuses it. The repository tests use a
 * fixture that gives each test a fresh folder. Helpers build stored JSON by hand, so odd or broken
 * files can be written directly. Throughout, a refused read or write must leave the file's bytes
 * and the folder listing as they were.
 */
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/common/record_removed.h"
#include "app/research/research_reference_repository.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <vector>

namespace {

// Prefix that a load puts before an entry's own message when one stored entry breaks a rule, as
// the bad-file cases expect.
const QString CONTENT_ERROR = QStringLiteral("研究參考庫內容不正確：");

// Only the address, title and snippet vary between tests. The source, date and FACT type stay
// fixed so the stored output can be compared byte for byte.
ResearchResult result(const QString& url, const QString& title = QStringLiteral("標題"),
                      const QString& snippet = QStringLiteral("摘要")) {
    return ResearchResult{.title = title, .url = url, .snippet = snippet, .source = QStringLiteral("維基百科"),
                          .published = QStringLiteral("2024-01-02"), .result_type = ResearchResult::FACT};
}

// Both times are testenv::OLD_TIME, so later checks can tell whether a refresh or switch changed
// approved_at or updated_at.
ResearchReference entry(const QString& id, const QString& url = QStringLiteral("https://example.org/a")) {
    return ResearchReference({.title = QStringLiteral("標題") + id, .url = url, .snippet = QStringLiteral("摘要"),
                              .source = QStringLiteral("來源"), .reference_id = id, .approved_at = testenv::OLD_TIME,
                              .updated_at = testenv::OLD_TIME});
}

QByteArray stored_entry(const QByteArray& id, const QByteArray& extra = "") {
    return R"({"reference_id": ")" + id + R"(", "title": "題)" + id + R"(", "url": "https://a.org/)" + id +
           R"(", "snippet": "", "source": ""})" + extra;
}

// A stored entry with its last member replaced by `members` (", " first).
QByteArray stored_with(const QByteArray& id, const QByteArray& members) {
    QByteArray text = stored_entry(id);
    // Chopping the closing brace puts `members` inside the object. A key already present, such as
    // url, then appears twice, and the cases below expect the later value to be the one read.
    text.chop(1);
    return text + members + "}";
}

// The ids e0, e1, … are all distinct, so only the count is at stake. stored_list(2) gives
// {"entries": [e0, e1]}.
QByteArray stored_list(int count) {
    QByteArray list = "{\"entries\": [";
    for (int n = 0; n < count; ++n) list += (n ? ", " : "") + stored_entry("e" + QByteArray::number(n));
    return list + "]}";
}

// The references subfolder does not exist yet, so the first save must create it. repository is
// declared after path, so it is built with the path already set.
class ResearchReferenceRepositoryTest : public ::testing::Test {
protected:
    TempFolder home;
    QString path = home.file(QStringLiteral("references/research_references.json"));
    ResearchReferenceRepository repository{path};

    void write(const QByteArray& bytes) const { testenv::write_file(path, bytes); }
    QByteArray bytes() const { return testenv::read_file(path); }
    // Hidden files are listed too, so any extra file left beside the library would make the
    // listing differ from the library's name alone.
    QStringList folder_entries() const {
        return QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    }
};

}  // namespace

// Some cases break more than one rule, so the message shows which check runs first. The blank
// title (a space and an ideographic space) with an http address reports the title. The long
// snippet with a long source reports the snippet.
TEST(ResearchReferenceTest, TheInvariantsRunInOrderWithTheirMessages) {
    // One past the 500-character title limit.
    const QString long_title = QStringLiteral("題").repeated(501);
    const struct {
        const char* name;
        ResearchReference::Init init;
        QString message;
    } cases[] = {
        {"blank title", {.title = QStringLiteral(" \u3000"), .url = "http://x"}, "研究資料標題不可空白。"},
        {"plain web address", {.title = "t", .url = "http://example.org/a"}, "研究資料只允許 HTTPS 來源。"},
        {"no host", {.title = "t", .url = "https:///path"}, "研究資料只允許 HTTPS 來源。"},
        {"no scheme", {.title = "t", .url = "example.org"}, "研究資料只允許 HTTPS 來源。"},
        {"a user name", {.title = "t", .url = "https://user@example.org/"}, "研究來源網址不可包含帳號或密碼。"},
        {"a password", {.title = "t", .url = "https://:pw@example.org/"}, "研究來源網址不可包含帳號或密碼。"},
        {"a 501-character title", {.title = long_title, .url = "https://a.org"}, "研究資料的 title 超過安全長度限制。"},
        {"a long snippet before a long source",
         {.title = "t", .url = "https://a.org", .snippet = QString(4001, 'x'), .source = QString(301, 'y')},
         "研究資料的 snippet 超過安全長度限制。"},
        {"a long type", {.title = "t", .url = "https://a.org", .result_type = QString(51, 'f')},
         "研究資料的 result_type 超過安全長度限制。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The construction exists only to see which message it throws.
        EXPECT_EQ(message_of<ValueError>([&] { ResearchReference{c.init}; }), c.message);
    }
    // Capitals in the scheme, a port, a query and a fragment are fine; texts are trimmed; ids and
    // times are filled in.
    const ResearchReference ok({.title = " 題 ", .url = " HTTPS://Example.org:8443/a b?q=1#x ", .topic = " 主題 "});
    EXPECT_EQ(ok.title, "題");
    // Only the surrounding spaces go: the upper-case scheme, the port, the space in the path, the
    // query and the fragment all stay.
    EXPECT_EQ(ok.url, "HTTPS://Example.org:8443/a b?q=1#x");
    EXPECT_EQ(ok.topic, "主題");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(ok.reference_id).hasMatch());
    EXPECT_TRUE(ok.approved_at.endsWith("+00:00"));
    EXPECT_EQ(ok.approved_at, ok.updated_at);
    // Limits count code points: 500 characters outside the basic plane pass.
    EXPECT_NO_THROW(ResearchReference({.title = QStringLiteral("𠀀").repeated(500), .url = "https://a.org"}));
}

TEST(ResearchReferenceTest, FromResultCutsWhileADirectRecordRefuses) {
    ResearchResult long_result = result("https://a.org/x", QStringLiteral("長").repeated(600), QString(4100, 's'));
    long_result.published = QString(120, '1');
    // The topic here is 301 characters, one over its 300 limit.
    const ResearchReference made = ResearchReference::from_result(long_result, QStringLiteral("題").repeated(301));
    // from_result cuts each field to its limit: title 600→500, snippet 4100→4000, published
    // 120→100, topic 301→300.
    EXPECT_EQ(made.title, QStringLiteral("長").repeated(500));
    EXPECT_EQ(made.snippet.size(), 4000);
    EXPECT_EQ(made.published.size(), 100);
    EXPECT_EQ(text::length(made.topic), 300);
    EXPECT_TRUE(made.enabled);
    // The same 600-character title, given directly, is refused rather than cut.
    EXPECT_EQ(message_of<ValueError>([&] { ResearchReference({.title = long_result.title, .url = "https://a.org"}); }),
              "研究資料的 title 超過安全長度限制。");
    // Cutting does not relax the address rule.
    EXPECT_EQ(message_of<ValueError>([] { ResearchReference::from_result(result("http://a.org"), "t"); }),
              "研究資料只允許 HTTPS 來源。");
}

TEST(ResearchReferenceTest, ContextUpdateAndSearch) {
    ResearchReference made = ResearchReference::from_result(result("https://a.org/1"), QString());
    made.published.clear();
    made.snippet.clear();
    EXPECT_EQ(made.to_context(), "查核主題：未分類\n來源：維基百科\n標題：標題\n網址：https://a.org/1\n日期：未提供\n摘要：無摘要");
    made.enabled = false;
    const QString id = made.reference_id;
    const QString approved = made.approved_at = testenv::OLD_TIME;
    made.updated_at = testenv::OLD_TIME;
    // The result carries a different address on purpose. The checks below show the update keeps
    // the id, the address and approved_at, turns the entry back on and moves updated_at.
    made.update_from_result(ResearchResult{.title = "新", .url = "https://other.org", .snippet = "新摘要",
                                           .source = "新聞", .published = "昨天", .result_type = "trend"},
                            "新主題");
    EXPECT_TRUE(made.enabled);
    EXPECT_EQ(made.reference_id, id);
    EXPECT_EQ(made.url, "https://a.org/1");
    EXPECT_EQ(made.approved_at, approved);
    EXPECT_NE(made.updated_at, testenv::OLD_TIME);
    EXPECT_EQ(made.title, "新");
    EXPECT_EQ(made.result_type, "trend");
    EXPECT_EQ(made.topic, "新主題");
    // The query is trimmed, and an empty query matches anything.
    EXPECT_TRUE(made.matches(" 新主題 "));
    EXPECT_TRUE(made.matches("昨"));
    EXPECT_TRUE(made.matches(""));
    EXPECT_FALSE(made.matches("a.org"));  // the address is not searched
    // Matching folds case fully, so ß matches the SS in STRASSE.
    EXPECT_TRUE(ResearchReference({.title = "STRASSE", .url = "https://a.org"}).matches("straße"));
}

TEST_F(ResearchReferenceRepositoryTest, TheFirstApprovalCreatesTheFolderAndTheFile) {
    // A missing file reads as an empty library and creates nothing, not even the folder.
    EXPECT_TRUE(repository.load_all().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).absolutePath()));
    const QList<ResearchReference> approved = repository.upsert_results({result("https://a.org/1")}, "題目");
    ASSERT_EQ(approved.size(), 1);
    const ResearchReference& e = approved[0];
    // The exact layout: two-space indent, format_version first, a fixed key order and a final
    // newline.
    EXPECT_EQ(bytes(), QStringLiteral("{\n  \"format_version\": 1,\n  \"entries\": [\n    {\n"
                                      "      \"reference_id\": \"%1\",\n"
                                      "      \"title\": \"標題\",\n"
                                      "      \"url\": \"https://a.org/1\",\n"
                                      "      \"snippet\": \"摘要\",\n"
                                      "      \"source\": \"維基百科\",\n"
                                      "      \"topic\": \"題目\",\n"
                                      "      \"published\": \"2024-01-02\",\n"
                                      "      \"result_type\": \"fact\",\n"
                                      "      \"enabled\": true,\n"
                                      "      \"approved_at\": \"%2\",\n"
                                      "      \"updated_at\": \"%2\"\n"
                                      "    }\n  ]\n}\n")
                           .arg(e.reference_id, e.approved_at)
                           .toUtf8());
    EXPECT_EQ(repository.load_all(), approved);
    // Nothing besides the library is left in the new folder.
    EXPECT_EQ(folder_entries(), QStringList{"research_references.json"});
}

TEST_F(ResearchReferenceRepositoryTest, ApprovingAgainRefreshesInPlaceAndABatchRefreshesItsOwnNewEntry) {
    ResearchReference off = entry("old", "https://a.org/1");
    off.enabled = false;
    repository.save_all({off, entry("b", "https://b.org")});
    const QList<ResearchReference> affected = repository.upsert_results(
        {result(" https://a.org/1 ", "新標題"), result("https://c.org", "丙"), result("https://c.org", "丙二")}, "主題");
    const QList<ResearchReference> stored = repository.load_all();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[0].reference_id, "old");
    // A refresh turns a disabled entry back on while approved_at keeps its old value.
    EXPECT_TRUE(stored[0].enabled);
    EXPECT_EQ(stored[0].title, "新標題");
    EXPECT_EQ(stored[0].approved_at, testenv::OLD_TIME);
    EXPECT_EQ(stored[1].reference_id, "b");
    EXPECT_EQ(stored[2].title, "丙二");
    ASSERT_EQ(affected.size(), 3);
    EXPECT_EQ(affected[0].reference_id, "old");
    EXPECT_EQ(affected[1].reference_id, affected[2].reference_id);
    EXPECT_EQ(affected[2].reference_id, stored[2].reference_id);
    // A bad result writes nothing.
    const QByteArray before = bytes();
    // Every result is checked before anything is written. The valid d.org result is not saved
    // because the ftp one fails.
    EXPECT_EQ(message_of<ValueError>([&] { repository.upsert_results({result("https://d.org"), result("ftp://e.org")}, "t"); }),
              "研究資料只允許 HTTPS 來源。");
    EXPECT_EQ(bytes(), before);
}

// The approval of the research page's job: the whole library as written comes back, and a cancel
// seen after the read writes nothing.
TEST_F(ResearchReferenceRepositoryTest, AnApprovalGivesTheWrittenLibraryAndACancelBeforeTheWriteWritesNothing) {
    repository.save_all({entry("a", "https://a.org"), entry("b", "https://b.org")});
    const QByteArray before = bytes();
    int asked = 0;
    // The cancel check returns true on its first call, so the job throws before writing.
    EXPECT_THROW(repository.approve_results({result("https://c.org")}, "t", [&] { return ++asked > 0; }),
                 GenerationCancelledError);
    // The check was asked exactly once.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(bytes(), before);

    const ResearchReferenceRepository::Approval approval =
        repository.approve_results({result("https://b.org", "新乙"), result("https://c.org")}, "t", [] { return false; });
    // The returned library is exactly what a fresh read now gives, and the affected list points at
    // the refreshed b (index 1) and the new c (index 2).
    EXPECT_EQ(approval.library, repository.load_all());
    ASSERT_EQ(approval.library.size(), 3);
    ASSERT_EQ(approval.affected.size(), 2);
    EXPECT_EQ(approval.affected[0], approval.library[1]);
    EXPECT_EQ(approval.affected[1], approval.library[2]);
}

TEST_F(ResearchReferenceRepositoryTest, BadFilesFailTheWholeReadAndStayUntouched) {
    // Each limit case is one past its limit: 8,000,001 bytes against 8,000,000, and 501 entries
    // against 500. A bare JSON string and an entries object are not lists.
    const std::vector<testenv::BadStoreFile> cases = {
        {"over the byte limit", QByteArray(8'000'001, ' '), "研究參考庫超過安全大小限制。"},
        {"501 entries", stored_list(501), "研究參考庫筆數超過安全限制。"},
        {"a text", "\"entries\"", "研究參考庫必須是 JSON 清單。"},
        {"entries an object", R"({"entries": {}})", "研究參考庫必須是 JSON 清單。"},
        {"a plain web address", "[" + stored_with("a", R"(, "url": "http://a.org")") + "]",
         CONTENT_ERROR + "研究資料只允許 HTTPS 來源。"},
        {"a user name", "[" + stored_with("a", R"(, "url": "https://me@a.org")") + "]",
         CONTENT_ERROR + "研究來源網址不可包含帳號或密碼。"},
        {"a 501-character title", "[" + stored_with("a", ", \"title\": \"" + QByteArray(501, 't') + "\"") + "]",
         CONTENT_ERROR + "研究資料的 title 超過安全長度限制。"},
        {"no object", "[" + stored_entry("a") + ", 3]", CONTENT_ERROR + "研究參考資料格式不正確。"},
    };
    testenv::expect_bad_files_refused(path, cases, [&] { repository.load_all(); });
    std::vector<testenv::BadStoreFile> broken;
    // Four unreadable inputs share the read-failure prefix: a leading UTF-8 byte-order mark, an
    // unclosed array, raw non-text bytes in a snippet, and 100,000 levels of nesting.
    for (const QByteArray& content : {QByteArray("\xEF\xBB\xBF{\"entries\": []}"), QByteArray("{\"entries\": [}"),
                                      "[" + stored_with("a", ", \"snippet\": \"\xE5\xAF\"") + "]",
                                      QByteArray(100000, '[') + QByteArray(100000, ']')})
        broken.push_back({"not JSON", content, QStringLiteral("無法讀取研究參考庫："), true});
    testenv::expect_bad_files_refused(path, broken, [&] { repository.load_all(); });
    // 500 entries, a bare list and an object without entries all read.
    write(stored_list(500));
    EXPECT_EQ(repository.load_all().size(), 500);
    write("[" + stored_entry("a") + "]");
    EXPECT_EQ(repository.load_all().size(), 1);
    // An object with no entries reads as empty, whatever its format_version holds.
    write(R"({"format_version": "2"})");
    EXPECT_TRUE(repository.load_all().isEmpty());
}

TEST_F(ResearchReferenceRepositoryTest, StoredValuesAreReadStrictlyAndABareListIsWrittenBackAsTheObject) {
    // Only a JSON true turns an entry on: the string "true" and the number 1 both read as off. A
    // null result_type falls back to fact, and the number 7 reads as the topic "7".
    const QByteArray file = "[" + stored_with("a", R"(, "enabled": "true")") + ", " +
                            stored_with("b", R"(, "enabled": 1, "result_type": null, "topic": 7)") + ", " +
                            stored_with("c", R"(, "enabled": true)") + "]";
    write(file);
    const QList<ResearchReference> entries = repository.load_all();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_FALSE(entries[1].enabled);
    EXPECT_TRUE(entries[2].enabled);
    EXPECT_EQ(entries[1].result_type, "fact");
    EXPECT_EQ(entries[1].topic, "7");
    EXPECT_EQ(bytes(), file);  // reading writes nothing
    repository.save_all(entries);
    // Saving writes the bare list back in the object form with format_version.
    EXPECT_TRUE(bytes().startsWith("{\n  \"format_version\": 1,\n  \"entries\": [\n"));
    EXPECT_EQ(repository.load_all(), entries);
}

TEST_F(ResearchReferenceRepositoryTest, RepeatedAndMissingIdsGetTheSameIdAtEveryReadSoTheLibrarySaves) {
    const QByteArray no_id = R"({"title": "同", "url": "https://a.org", "snippet": "", "source": ""})";
    // Two entries have no id, x is repeated and y has an empty id. Each read must give every entry
    // an id, the same one every time, so the library can be saved again.
    write("{\"entries\": [" + no_id + ", " + no_id + ", " + stored_entry("x") + ", " + stored_entry("x") + ", " +
          stored_with("y", R"(, "reference_id": "")") + "]}");
    const QByteArray file = bytes();
    // Two separate repositories read the same file, so the ids cannot come from state kept in one
    // instance.
    const QList<ResearchReference> first = ResearchReferenceRepository(path).load_all();
    const QList<ResearchReference> second = ResearchReferenceRepository(path).load_all();
    ASSERT_EQ(first.size(), 5);
    QSet<QString> ids;
    for (qsizetype i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].reference_id, second[i].reference_id) << i;
        ids.insert(first[i].reference_id);
    }
    EXPECT_EQ(ids.size(), 5);
    // The first x keeps its stored id; only the repeat gets a new one.
    EXPECT_EQ(first[2].reference_id, "x");
    EXPECT_EQ(bytes(), file);
    repository.upsert_results({result("https://new.org")}, "t");
    const QList<ResearchReference> saved = repository.load_all();
    ASSERT_EQ(saved.size(), 6);
    // The upsert saved the whole library, and every id it gave at read time was kept.
    for (qsizetype i = 0; i < first.size(); ++i) EXPECT_EQ(saved[i].reference_id, first[i].reference_id) << i;
}

TEST_F(ResearchReferenceRepositoryTest, RefusedWritesLeaveTheFileAsItWas) {
    QList<ResearchReference> full;
    // The library is filled to its 500-entry limit.
    for (int n = 0; n < 500; ++n) full.append(entry(QString::number(n), QStringLiteral("https://a.org/%1").arg(n)));
    repository.save_all(full);
    const QByteArray before = bytes();
    QList<ResearchReference> large;
    // With 450 entries the count stays under 500, so only the byte limit trips. The text alone is
    // 450 × (500 + 4000) × 4 = 8,100,000 bytes.
    for (int n = 0; n < 450; ++n) {
        ResearchReference big = entry(QString::number(n));
        // Four bytes a character in UTF-8: 450 such entries pass 8,000,000 bytes.
        big.title = QStringLiteral("𠀀").repeated(500);
        big.snippet = QStringLiteral("𠀀").repeated(4000);
        large.append(big);
    }
    const struct {
        const char* name;
        std::function<void()> write;
        QString message;
    } cases[] = {
        {"a 501st entry", [&] { repository.upsert_results({result("https://a.org/new")}, "t"); },
         "研究參考庫最多只能保存 500 筆。"},
        {"a repeated id", [&] { repository.save_all({entry("a"), entry("b"), entry("a")}); }, "研究參考庫包含重複識別碼。"},
        {"over the byte limit", [&] { repository.save_all(large); }, "研究參考庫超過安全大小限制。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These limits are reported as RuntimeError, not ValueError, and each leaves the bytes and
        // folder listing untouched.
        EXPECT_EQ(message_of<RuntimeError>(c.write), c.message);
        EXPECT_EQ(bytes(), before);
        EXPECT_EQ(folder_entries(), QStringList{"research_references.json"});
    }
    // A disk-full failure while saving must also keep the previous file and leave no other file
    // beside it.
    const ScopedWriteFailure full_disk(path, ENOSPC);
    testenv::expect_store_message(message_of<RuntimeError>([&] { repository.save_all({entry("z")}); }),
                                  "無法儲存研究參考庫：", true);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(folder_entries(), QStringList{"research_references.json"});
}

TEST_F(ResearchReferenceRepositoryTest, SwitchingAndDeletingChangeOnlyThatEntryOfTheStoredLibrary) {
    repository.save_all({entry("a", "https://a.org"), entry("b", "https://b.org")});
    // Another writer appends meanwhile: what it wrote stays.
    repository.upsert_results({result("https://c.org", "丙")}, "t");
    repository.set_enabled("a", false);
    repository.remove("b");
    QList<ResearchReference> stored = repository.load_all();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].reference_id, "a");
    EXPECT_FALSE(stored[0].enabled);
    // Switching an entry off leaves its updated_at unchanged.
    EXPECT_EQ(stored[0].updated_at, testenv::OLD_TIME);
    EXPECT_EQ(stored[1].title, "丙");
    EXPECT_TRUE(stored[1].enabled);
    repository.set_enabled("a", true);
    EXPECT_TRUE(repository.load_all()[0].enabled);

    // An entry gone meanwhile: nothing is written, nothing comes back.
    const QByteArray before = bytes();
    // b is already gone, so both changes report the removed-record message and write nothing.
    for (const auto& change : std::vector<std::function<void()>>{[&] { repository.set_enabled("b", true); },
                                                                  [&] { repository.remove("b"); }}) {
        EXPECT_EQ(message_of<RuntimeError>(change), RecordRemovedError::MESSAGE);
        EXPECT_EQ(bytes(), before);
    }
    // An unreadable library stays as it is.
    write("{broken");
    EXPECT_THROW(repository.set_enabled("a", false), RuntimeError);
    EXPECT_THROW(repository.remove("a"), RuntimeError);
    EXPECT_EQ(bytes(), "{broken");
}
