/*
 * Tests the author training store, a JSON file of training records: reading fills defaults and
 * validates strictly, writing produces exact pretty-printed bytes, and size and record-count
 * limits are checked before any write. A refused or failed write leaves the file's bytes as they
 * were, and no temporary file remains afterwards. upsert, remove and mark_used each read the
 * current file, change it and rewrite it only when something changed, which keeps concurrent
 * repository objects on the same file from losing updates. classify_revision, the function that
 * picks a change type for a revision, is tested on its own.
 */
#include "app/ai_training/author_training_repository.h"
#include "app/common/errors.h"
#include "tests/ai_training/training_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using training_test::ids_of;
using training_test::make;
using training_test::OLD_TIME;

namespace {

// Passes when the callable throws RuntimeError whose what() equals the message as UTF-8.
testing::Matcher<std::function<void()>> fails_with(const QString& message) {
    return testing::ThrowsMessage<RuntimeError>(testing::StrEq(message.toStdString()));
}

// Same, but only the start of the message must match, for messages that end in a system error
// text.
testing::Matcher<std::function<void()>> fails_starting(const QString& prefix) {
    return testing::ThrowsMessage<RuntimeError>(testing::StartsWith(prefix.toStdString()));
}

const QString LIMIT_MESSAGE = QStringLiteral("AI 養成紀錄最多只能保存 2000 筆。");
const QString TOO_LARGE = QStringLiteral("AI 養成資料超過安全大小限制。");
const QString READ_PREFIX = QStringLiteral("無法讀取 AI 養成資料：");

class AuthorTrainingRepositoryTest : public ::testing::Test {
protected:
    TempFolder book;
    QString path = book.file(QStringLiteral("data/ai_training.json"));
    AuthorTrainingRepository repository{path};

    // Rule record titled by its id; the fixture builder gives it OLD_TIME stamps, so later touches
    // can be seen.
    TrainingRecord rule(const QString& id, const QString& status = TrainingRecord::APPROVED, bool enabled = true) {
        return make(TrainingRecord::RULE, QStringLiteral("規則") + id, id, status, enabled);
    }
    QByteArray bytes() const { return testenv::read_file(path); }
    // Lists hidden files too, sorted by name, so any leftover temporary or lock file would show
    // up.
    QStringList data_folder() const {
        return QDir(book.file(QStringLiteral("data"))).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

}  // namespace

// Reading a missing file returns empty and creates nothing, not even the data folder.
TEST_F(AuthorTrainingRepositoryTest, MissingFileIsEmptyAndTheFirstAddWritesTheExactFile) {
    EXPECT_TRUE(repository.load_all().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(book.file(QStringLiteral("data"))));

    TrainingRecord::Init init;
    init.category = TrainingRecord::REVISION;
    init.title = QStringLiteral("對話修整");
    init.original_text = QStringLiteral("他說：\"好\"");
    init.revised_text = QStringLiteral("「好。」他說。");
    init.change_type = QStringLiteral("對話調整");
    init.record_id = QStringLiteral("abc");
    init.created_at = OLD_TIME;
    init.updated_at = OLD_TIME;
    const TrainingRecord added = repository.add(TrainingRecord(init));
    EXPECT_EQ(added.updated_at, OLD_TIME);  // add does not touch

    // Two-space indentation, a fixed key order, every default written out, non-ASCII left
    // unescaped, inner quotes escaped, and a trailing newline.
    const QByteArray expected = QStringLiteral(
                                    "{\n"
                                    "  \"format_version\": 1,\n"
                                    "  \"records\": [\n"
                                    "    {\n"
                                    "      \"category\": \"revision\",\n"
                                    "      \"title\": \"對話修整\",\n"
                                    "      \"content\": \"\",\n"
                                    "      \"original_text\": \"他說：\\\"好\\\"\",\n"
                                    "      \"revised_text\": \"「好。」他說。\",\n"
                                    "      \"change_type\": \"對話調整\",\n"
                                    "      \"applicable_scene\": \"全部場景\",\n"
                                    "      \"evidence\": \"作者手動建立\",\n"
                                    "      \"enabled\": true,\n"
                                    "      \"status\": \"approved\",\n"
                                    "      \"usage_count\": 0,\n"
                                    "      \"record_id\": \"abc\",\n"
                                    "      \"created_at\": \"2020-01-01T00:00:00+00:00\",\n"
                                    "      \"updated_at\": \"2020-01-01T00:00:00+00:00\"\n"
                                    "    }\n"
                                    "  ]\n"
                                    "}\n")
                                    .toUtf8();
    EXPECT_EQ(bytes(), expected);
    EXPECT_EQ(data_folder(), QStringList{QStringLiteral("ai_training.json")});  // no temporary file left
    EXPECT_EQ(repository.load_all(), QList<TrainingRecord>{added});
}

// An unknown status reads as pending, a missing one as approved, and unknown keys are ignored;
// active_for_ai then keeps only b.
TEST_F(AuthorTrainingRepositoryTest, ReadsStoredRecordsWithTheirDefaults) {
    testenv::write_file(path, R"({"records": [
        {"category": "rule", "title": "a", "record_id": "a", "status": "draft"},
        {"category": "forbidden", "title": "b", "record_id": "b"},
        {"category": "rule", "title": "c", "record_id": "c", "enabled": false, "extra": 1}
    ]})");
    const QList<TrainingRecord> records = repository.load_all();
    ASSERT_EQ(ids_of(records), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(records[0].status, "pending");
    EXPECT_EQ(records[1].status, "approved");
    EXPECT_FALSE(records[2].enabled);
    EXPECT_EQ(ids_of(repository.active_for_ai()), QStringList{"b"});
}

// A top level that is not an object, or records missing or null, reads as empty rather than
// failing.
TEST_F(AuthorTrainingRepositoryTest, ShapesWithoutRecordsReadAsEmpty) {
    for (const char* text : {"[]", "\"text\"", "{}", "{\"format_version\": 1}", "{\"records\": null}"}) {
        testenv::write_file(path, text);
        EXPECT_TRUE(repository.load_all().isEmpty()) << text;
    }
}

// Record-shape errors get the read prefix; the duplicate-id message is given without it.
TEST_F(AuthorTrainingRepositoryTest, ReadFailuresGiveTheStoreMessages) {
    const QByteArray one = R"({"category": "rule", "title": "a", "record_id": "a"})";
    const struct {
        QByteArray content;
        QString message;
    } exact[] = {
        {"{\"records\": [1]}", READ_PREFIX + QStringLiteral("AI 養成紀錄格式不正確。")},
        {"{\"records\": {\"a\": 1}}", READ_PREFIX + QStringLiteral("AI 養成紀錄格式不正確。")},
        {R"({"records": [{"category": "rule", "record_id": "a"}]})", READ_PREFIX + QStringLiteral("AI 養成資料名稱不可空白。")},
        {R"({"records": [{"category": "story", "title": "a"}]})", READ_PREFIX + QStringLiteral("AI 養成資料類型不正確。")},
        {"{\"records\": [" + one + ", " + one + "]}", QStringLiteral("AI 養成資料含有重複識別碼。")},
    };
    for (const auto& c : exact) {
        testenv::write_file(path, c.content);
        EXPECT_THAT([&] { repository.load_all(); }, fails_with(c.message)) << c.content.toStdString();
    }

    // A byte-order mark, broken JSON and invalid UTF-8 fail with the parser's message after the prefix.
    for (const QByteArray& content : {QByteArray("\xEF\xBB\xBF{\"records\": []}"), QByteArray("{\"records\": ["),
                                      QByteArray("{\"records\": [], \"x\": \"\xFF\"}")}) {
        testenv::write_file(path, content);
        try {
            repository.load_all();
            ADD_FAILURE() << "read did not fail: " << content.toStdString();
        } catch (const RuntimeError& error) {
            EXPECT_TRUE(error.message().startsWith(READ_PREFIX)) << error.message().toStdString();
            EXPECT_GT(error.message().size(), READ_PREFIX.size()) << "the parser's message is missing";
        }
    }
}

// Checking size first means an oversized file is refused without being parsed.
TEST_F(AuthorTrainingRepositoryTest, SizeLimitIsCheckedBeforeParsingAndBeforeWriting) {
    // Not JSON at all: only the size check can give this message.
    testenv::write_file(path, QByteArray(AuthorTrainingRepository::MAX_FILE_BYTES + 1, 'x'));
    EXPECT_THAT([&] { repository.load_all(); }, fails_with(TOO_LARGE));

    repository.save_all({rule("a")});
    const QByteArray before = bytes();
    TrainingRecord huge = rule("b");
    huge.content = QStringLiteral("字").repeated(3'000'000);  // 9,000,000 bytes, assigned after making
    // A record whose serialized size passes the limit is refused before anything is written.
    EXPECT_THAT([&] { repository.add(huge); }, fails_with(TOO_LARGE));
    EXPECT_EQ(bytes(), before);
}

// write_raw_store writes exactly the given number of records in compact form.
TEST_F(AuthorTrainingRepositoryTest, TheRecordLimitHoldsOnReadingAndWriting) {
    training_test::write_raw_store(path, AuthorTrainingRepository::MAX_RECORDS);
    const QByteArray full = bytes();
    EXPECT_EQ(repository.load_all().size(), 2000);

    // The 2001st add fails and the file keeps its 2000 records.
    EXPECT_THAT([&] { repository.add(rule("extra")); }, fails_with(LIMIT_MESSAGE));
    EXPECT_EQ(bytes(), full);

    // A longer list is refused whole, not cut.
    QList<TrainingRecord> records = repository.load_all();
    records.append(rule("extra"));
    EXPECT_THAT([&] { repository.save_all(records); }, fails_with(LIMIT_MESSAGE));
    EXPECT_EQ(bytes(), full);

    training_test::write_raw_store(path, AuthorTrainingRepository::MAX_RECORDS + 1);
    // The limit also holds on reading: a 2001-record file fails instead of being cut.
    EXPECT_THAT([&] { repository.load_all(); }, fails_with(LIMIT_MESSAGE));
}

// Ids must be unique within a saved list, and add checks against ids already stored.
TEST_F(AuthorTrainingRepositoryTest, SaveRefusesRepeatedIds) {
    repository.save_all({rule("a")});
    const QByteArray before = bytes();
    EXPECT_THAT([&] { repository.save_all({rule("b"), rule("b")}); },
                fails_with(QStringLiteral("AI 養成資料含有重複識別碼。")));
    EXPECT_THAT([&] { repository.add(rule("a")); }, fails_with(QStringLiteral("AI 養成資料含有重複識別碼。")));
    EXPECT_EQ(bytes(), before);
}

// A read of a missing path under a blocked folder still returns empty; only the write fails.
TEST_F(AuthorTrainingRepositoryTest, AFileSystemFailureKeepsNothingHalfWritten) {
    // A regular file where the data folder should be: the folder cannot be made, even for root.
    testenv::write_file(book.file(QStringLiteral("blocked")), "not a folder");
    const AuthorTrainingRepository blocked(book.file(QStringLiteral("blocked/data/ai_training.json")));
    EXPECT_TRUE(blocked.load_all().isEmpty());
    EXPECT_THAT([&] { blocked.add(rule("a")); }, fails_starting(QStringLiteral("無法儲存 AI 養成資料：")));
    // The failed save leaves the blocking file exactly as it was.
    EXPECT_EQ(testenv::read_file(book.file(QStringLiteral("blocked"))), "not a folder");
}

// A new id is appended with its timestamps kept; an existing id is replaced in its position and
// gets a fresh updated_at.
TEST_F(AuthorTrainingRepositoryTest, UpsertReplacesInPlaceOrAppendsUntouched) {
    repository.save_all({rule("a"), rule("b"), rule("c")});

    TrainingRecord fresh = rule("d");
    EXPECT_EQ(repository.upsert(fresh).updated_at, OLD_TIME);
    EXPECT_EQ(ids_of(repository.load_all()), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(repository.load_all().last().updated_at, OLD_TIME);

    TrainingRecord changed = rule("b");
    changed.title = QStringLiteral("新名稱");
    const TrainingRecord saved = repository.upsert(changed);
    EXPECT_NE(saved.updated_at, OLD_TIME);
    const QList<TrainingRecord> records = repository.load_all();
    EXPECT_EQ(ids_of(records), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(records[1].title, QStringLiteral("新名稱"));
    EXPECT_EQ(records[1].updated_at, saved.updated_at);
}

// upsert takes the stored usage_count, 2, over the copy's stale 0, while other fields such as
// enabled come from the copy.
TEST_F(AuthorTrainingRepositoryTest, UpsertOfACopyReadBeforeACountKeepsTheCount) {
    repository.save_all({rule("a")});
    TrainingRecord page_copy = repository.load_all().first();
    repository.mark_used({QStringLiteral("a")});
    repository.mark_used({QStringLiteral("a")});
    page_copy.enabled = false;
    const TrainingRecord saved = repository.upsert(page_copy);
    EXPECT_EQ(saved.usage_count, 2);
    EXPECT_EQ(repository.load_all().first().usage_count, 2);
    EXPECT_FALSE(repository.load_all().first().enabled);
}

// With no file, remove returns false and creates no store.
TEST_F(AuthorTrainingRepositoryTest, RemoveDropsTheRecordOrWritesNothing) {
    EXPECT_FALSE(repository.remove(QStringLiteral("a")));
    EXPECT_FALSE(QFileInfo::exists(path));  // nothing written, not even an empty store

    // Any rewrite would pretty-print this compact file, so unchanged bytes prove nothing was
    // written.
    training_test::write_raw_store(path, 3);  // compact: any rewrite would change the bytes
    const QByteArray before = bytes();
    EXPECT_FALSE(repository.remove(QStringLiteral("missing")));
    EXPECT_EQ(bytes(), before);

    EXPECT_TRUE(repository.remove(QStringLiteral("id1")));
    EXPECT_EQ(ids_of(repository.load_all()), (QStringList{"id0", "id2"}));
}

// Only records both enabled and approved are active, whatever their category; make's defaults give
// approved and enabled.
TEST_F(AuthorTrainingRepositoryTest, ActiveForAiNeedsEnabledAndApproved) {
    repository.save_all({
        rule("approved-on"),
        rule("approved-off", TrainingRecord::APPROVED, false),
        rule("pending-on", TrainingRecord::PENDING),
        rule("rejected-on", TrainingRecord::REJECTED),
        make(TrainingRecord::REVISION, QStringLiteral("修改"), QStringLiteral("revision-on")),
        rule("pending-off", TrainingRecord::PENDING, false),
        make(TrainingRecord::FORBIDDEN, QStringLiteral("禁用"), QStringLiteral("forbidden-on")),
    });
    EXPECT_EQ(ids_of(repository.active_for_ai()), (QStringList{"approved-on", "revision-on", "forbidden-on"}));
}

// Repeats of an id in one call count once and unknown ids are ignored: c gets 1 from each call, 2
// in all; unmatched records keep their updated_at.
TEST_F(AuthorTrainingRepositoryTest, MarkUsedCountsAndTouchesTheMatchedRecords) {
    repository.save_all({rule("a"), rule("b"), rule("c")});
    repository.mark_used({QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("c"), QStringLiteral("zzz")});
    repository.mark_used({QStringLiteral("c")});
    const QList<TrainingRecord> records = repository.load_all();
    EXPECT_EQ(records[0].usage_count, 1);
    EXPECT_EQ(records[1].usage_count, 0);
    EXPECT_EQ(records[2].usage_count, 2);
    EXPECT_NE(records[0].updated_at, OLD_TIME);
    EXPECT_EQ(records[1].updated_at, OLD_TIME);
}

// With an empty list mark_used returns before reading, so this unreadable file causes no error.
TEST_F(AuthorTrainingRepositoryTest, MarkUsedWithoutAMatchWritesNothing) {
    // No ids: the file is not even read (this one cannot be).
    testenv::write_file(path, "\xEF\xBB\xBF{}");
    EXPECT_NO_THROW(repository.mark_used({}));

    training_test::write_raw_store(path, 2);
    const QByteArray before = bytes();
    repository.mark_used({QStringLiteral("nobody"), QStringLiteral("else")});
    EXPECT_EQ(bytes(), before);
}

// The change is the code-point length difference; above the growth threshold it is content, below
// the negative threshold it is cutting, otherwise a changed count of "「" means dialogue and
// anything else is tone.
TEST(AuthorTrainingClassifyTest, ChangeTypeOfARevision) {
    const QString a = QStringLiteral("字");
    const QString quote = QStringLiteral("「");
    const struct {
        QString original;
        QString revised;
        const char* expected;
    } cases[] = {
        {a.repeated(100), a.repeated(190), "補強描寫／內容"},               // delta 90 > 80
        {a.repeated(100), a.repeated(180), "語氣／文風修整"},               // delta 80 is not above 80
        {a.repeated(1000), a.repeated(1100), "語氣／文風修整"},             // 100 within 120: falls through
        {a.repeated(1000), a.repeated(1099) + quote, "對話調整"},           // ... to the "「" test
        {a.repeated(1000), a.repeated(1121), "補強描寫／內容"},             // 121 > 120
        {a.repeated(200), a.repeated(119), "刪減冗詞／節奏"},               // -81 < -80
        {a.repeated(200), a.repeated(120), "語氣／文風修整"},               // -80 is not below -80
        {a.repeated(1000), a.repeated(879), "刪減冗詞／節奏"},              // -121 < -120
        {quote + a.repeated(9), a.repeated(10), "對話調整"},
        {quote + a, quote + QStringLiteral("乙"), "語氣／文風修整"},         // equal length, equal counts
        {QString(), QString(), "語氣／文風修整"},
        {QString(), a.repeated(81), "補強描寫／內容"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AuthorTrainingRepository::classify_revision(c.original, c.revised), QString::fromUtf8(c.expected))
            << c.original.size() << " -> " << c.revised.size();

    // Lengths count code points: 100 supplementary characters are 100, not 200.
    const QString wide = QString::fromUcs4(U"\U00020000");
    EXPECT_EQ(AuthorTrainingRepository::classify_revision(a.repeated(100), wide.repeated(100)),
              QStringLiteral("語氣／文風修整"));
}

// Three adders and three counters, each with its own repository object, run at once; every add and
// every count must survive, so the store must serialise read-modify-write across objects.
TEST_F(AuthorTrainingRepositoryTest, ConcurrentWritersLoseNothing) {
    repository.save_all({rule("shared")});
    constexpr int ADDERS = 3;
    constexpr int ADDS_EACH = 15;
    constexpr int COUNTERS = 3;
    constexpr int COUNTS_EACH = 15;
    // Each thread has its own repository object, some on another spelling of the same path,
    // as the pages and the AI workers do.
    const QString other_spelling = book.file(QStringLiteral("data/../data/./ai_training.json"));
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < ADDERS; ++t) {
        threads.emplace_back(QThread::create([=, this] {
            const AuthorTrainingRepository own(t % 2 ? other_spelling : path);
            for (int i = 0; i < ADDS_EACH; ++i)
                own.add(make(TrainingRecord::REVISION, QStringLiteral("修改"), QStringLiteral("t%1-%2").arg(t).arg(i)));
        }));
    }
    for (int t = 0; t < COUNTERS; ++t) {
        threads.emplace_back(QThread::create([=, this] {
            const AuthorTrainingRepository own(t % 2 ? path : other_spelling);
            for (int i = 0; i < COUNTS_EACH; ++i) own.mark_used({QStringLiteral("shared")});
        }));
    }
    for (auto& thread : threads) thread->start();
    // A generous timeout keeps slow file locking from failing the test.
    for (auto& thread : threads) ASSERT_TRUE(thread->wait(120'000));

    const QList<TrainingRecord> records = repository.load_all();
    // 1 + 3 × 15 = 46 records and 3 × 15 = 45 uses of the shared record.
    EXPECT_EQ(records.size(), 1 + ADDERS * ADDS_EACH);
    EXPECT_EQ(records.first().usage_count, COUNTERS * COUNTS_EACH);
    for (int t = 0; t < ADDERS; ++t)
        for (int i = 0; i < ADDS_EACH; ++i)
            EXPECT_TRUE(ids_of(records).contains(QStringLiteral("t%1-%2").arg(t).arg(i))) << t << "-" << i;
    // No lock or temporary file is left in the folder once all writers finish.
    EXPECT_EQ(data_folder(), QStringList{QStringLiteral("ai_training.json")});
}
