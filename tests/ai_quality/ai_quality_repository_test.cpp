/*
 * Tests AIQualityRepository, which keeps the quality log as one JSON file at a given path.
 * load_all reads a missing file as empty, skips entries it cannot use and accepts a byte order
 * mark, while a broken file raises RuntimeError with the read prefix. append puts each record
 * first, keeps at most MAX_RECORDS, writes an exact indented layout, refuses to overwrite a log it
 * cannot read, and keeps the old file when a save fails. Each save checked here leaves only the
 * log in its folder, and concurrent appends, even through two spellings of the path, keep every
 * record.
 */
#include "app/ai_quality/ai_quality_repository.h"
#include "app/common/errors.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

// A small valid record; only the id and the output count vary.
AIQualityRecord record_named(const QString& id, qint64 output = 10) {
    AIQualityRecord::Fields f;
    f.record_id = id;
    f.created_at = QStringLiteral("2026-03-01T22:05:09+08:00");
    f.task_type = QStringLiteral("規劃");
    f.model_label = QStringLiteral("模型");
    f.duration_ms = 5;
    f.input_chars = 20;
    f.output_chars = output;
    f.status = QStringLiteral("完成");
    f.engines = {QStringLiteral("AI 模型")};
    return AIQualityRecord(f);
}

QStringList ids_of(const QList<AIQualityRecord>& records) {
    QStringList ids;
    for (const AIQualityRecord& record : records) ids.append(record.record_id());
    return ids;
}

// Hidden and system entries are listed too, so any temporary file left beside the log is caught.
QStringList folder_entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A RuntimeError whose message starts with the store's prefix.
testing::Matcher<std::function<void()>> fails_with(const char* prefix) {
    return testing::ThrowsMessage<RuntimeError>(testing::StartsWith(prefix));
}

// Each test gets its own temporary folder, and the log sits in a data subfolder that does not
// exist yet.
class AIQualityRepositoryTest : public ::testing::Test {
protected:
    TempFolder book;
    QString path = book.file(QStringLiteral("data/ai_quality_history.json"));
    AIQualityRepository repository{path};
};

}  // namespace

TEST_F(AIQualityRepositoryTest, MissingFileReadsEmptyAndFirstAppendWritesTheExactFile) {
    // Reading creates neither the file nor its data folder.
    EXPECT_TRUE(repository.load_all().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(book.file(QStringLiteral("data"))));

    // The first append creates both the data folder and the file.
    repository.append(record_named(QStringLiteral("a1")));
    // Two-space indent, version and privacy note before the records, record keys in to_dict order,
    // empty lists written inline as [], and no newline at the end.
    const QByteArray expected = QStringLiteral(
                                    "{\n"
                                    "  \"version\": 1,\n"
                                    "  \"privacy\": \"不保存提示詞、完整 AI 回答或 API Key\",\n"
                                    "  \"records\": [\n"
                                    "    {\n"
                                    "      \"record_id\": \"a1\",\n"
                                    "      \"created_at\": \"2026-03-01T22:05:09+08:00\",\n"
                                    "      \"task_type\": \"規劃\",\n"
                                    "      \"model_label\": \"模型\",\n"
                                    "      \"duration_ms\": 5,\n"
                                    "      \"input_chars\": 20,\n"
                                    "      \"context_chars\": 0,\n"
                                    "      \"output_chars\": 10,\n"
                                    "      \"status\": \"完成\",\n"
                                    "      \"evidence_sources\": [],\n"
                                    "      \"engines\": [\n"
                                    "        \"AI 模型\"\n"
                                    "      ],\n"
                                    "      \"canon_issues\": [],\n"
                                    "      \"error\": \"\"\n"
                                    "    }\n"
                                    "  ]\n"
                                    "}")
                                    .toUtf8();
    EXPECT_EQ(testenv::read_file(path), expected);
}

TEST_F(AIQualityRepositoryTest, AppendsNewestFirstThroughAnUndottedTemporaryFile) {
    repository.append(record_named(QStringLiteral("a1")));
    repository.append(record_named(QStringLiteral("a2")));
    repository.append(record_named(QStringLiteral("a3")));
    // Each append goes on top, so the last one written comes first.
    EXPECT_EQ(ids_of(repository.load_all()), QStringList({"a3", "a2", "a1"}));
    EXPECT_FALSE(testenv::read_file(path).endsWith('\n'));
    // Only the log is left: whatever temporary file the save used is gone.
    EXPECT_EQ(folder_entries(QFileInfo(path).absolutePath()), QStringList({"ai_quality_history.json"}));
}

TEST_F(AIQualityRepositoryTest, The301stAppendDropsTheOldest) {
    ordered_json records = ordered_json::array();
    // Written newest first, so r300 leads a full log of 300 and r1 is the oldest.
    for (int i = 300; i >= 1; --i) records.push_back(record_named(QStringLiteral("r%1").arg(i)).to_dict());
    // The file carries only a records key, with no version, and still loads.
    testenv::write_file(path, QByteArray::fromStdString(ordered_json{{"records", records}}.dump()));
    ASSERT_EQ(repository.load_all().size(), 300);

    repository.append(record_named(QStringLiteral("new")));
    const QStringList ids = ids_of(repository.load_all());
    // new plus r300 down to r2 makes 300 entries: only r1, the oldest, is dropped.
    ASSERT_EQ(ids.size(), AIQualityRepository::MAX_RECORDS);
    EXPECT_EQ(ids.first(), "new");
    EXPECT_EQ(ids[1], "r300");
    EXPECT_EQ(ids.last(), "r2");
}

TEST_F(AIQualityRepositoryTest, ToleratesOtherShapesAndSkipsEntriesWithoutId) {
    // A top-level array, a missing records key or records that is not a list all read as empty;
    // inside the list, non-objects and entries whose record_id is missing, empty or null are
    // skipped, and version 9 does not stop loading.
    const struct {
        const char* content;
        QStringList ids;
    } cases[] = {
        {"[1, 2]", {}},
        {R"({"version": 1})", {}},
        {R"({"records": {"record_id": "x"}})", {}},
        {R"({"version": 9, "records": [{"record_id": "a"}, 3, "b", {"record_id": ""}, {"status": "完成"},)"
         R"( {"record_id": null}, {"record_id": "c"}]})",
         {"a", "c"}},
    };
    for (const auto& c : cases) {
        testenv::write_file(path, c.content);
        EXPECT_EQ(ids_of(repository.load_all()), c.ids) << c.content;
    }
}

TEST_F(AIQualityRepositoryTest, AcceptsAByteOrderMark) {
    // The UTF-8 byte order mark before the JSON is skipped.
    testenv::write_file(path, "\xEF\xBB\xBF{\"records\": [{\"record_id\": \"a\", \"task_type\": \"續寫\"}]}");
    const QList<AIQualityRecord> records = repository.load_all();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].task_type(), QStringLiteral("續寫"));
}

TEST_F(AIQualityRepositoryTest, AListAtTheTopIsReplacedByTheNextAppend) {
    // A top-level list reads as empty, so the next append writes a new object holding only a1 and
    // the old entry is gone.
    testenv::write_file(path, "[{\"record_id\": \"old\"}]");
    repository.append(record_named(QStringLiteral("a1")));
    const ordered_json stored = ordered_json::parse(testenv::read_file(path).toStdString());
    ASSERT_TRUE(stored.is_object());
    ASSERT_EQ(stored["records"].size(), 1u);
    EXPECT_EQ(stored["records"][0]["record_id"], "a1");
}

TEST_F(AIQualityRepositoryTest, ReadErrorsCarryTheirPrefixAndAppendLeavesTheFileAlone) {
    // Truncated JSON, bytes that are not UTF-8 inside a string, and a count that is not a number
    // each fail to load.
    const QByteArray cases[] = {
        "{\"records\": [",
        "{\"records\": [{\"record_id\": \"a\", \"task_type\": \"\xFF\xFE\"}]}",
        "{\"records\": [{\"record_id\": \"a\", \"input_chars\": \"many\"}]}",
    };
    for (const QByteArray& content : cases) {
        testenv::write_file(path, content);
        EXPECT_THAT([&] { repository.load_all(); }, fails_with("AI 品質紀錄無法讀取：")) << content.toStdString();
        // A log that cannot be read is not overwritten by the next call.
        EXPECT_THAT([&] { repository.append(record_named(QStringLiteral("n"))); }, fails_with("AI 品質紀錄無法讀取："));
        // The bytes on disk are exactly those the case wrote.
        EXPECT_EQ(testenv::read_file(path), content);
    }
}

TEST_F(AIQualityRepositoryTest, AFailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
    repository.append(record_named(QStringLiteral("a1")));
    const QByteArray before = testenv::read_file(path);

    // A file size limit just above the old log makes writing the longer new one fail, even as root.
    {
        // The limit lives only for this block, around the one append that must fail.
        ScopedFileSizeLimit limit(static_cast<rlim_t>(before.size() + 16));
        EXPECT_THAT([&] { repository.append(record_named(QStringLiteral("a2"))); }, fails_with("AI 品質紀錄無法保存："));
    }

    // The old bytes survive, and no partial or temporary file is left.
    EXPECT_EQ(testenv::read_file(path), before);
    EXPECT_EQ(folder_entries(QFileInfo(path).absolutePath()), QStringList({"ai_quality_history.json"}));
}

TEST_F(AIQualityRepositoryTest, ConcurrentAppendsFromSeveralThreadsLoseNothing) {
    // 4 threads of 50 make 200 records, under the 300 cap, so none may be dropped.
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 50;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back(QThread::create([this, t] {
            for (int i = 0; i < PER_THREAD; ++i) repository.append(record_named(QStringLiteral("t%1-%2").arg(t).arg(i)));
        }));
        threads.back()->start();
    }
    for (auto& thread : threads) ASSERT_TRUE(thread->wait(120000));

    const QStringList ids = ids_of(repository.load_all());
    EXPECT_EQ(ids.size(), THREADS * PER_THREAD);
    // Distinct ids show that no append's record was written twice in place of another.
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), THREADS * PER_THREAD);
    // Each thread's records keep their own order: newest first.
    for (int t = 0; t < THREADS; ++t) {
        const QString last = QStringLiteral("t%1-%2").arg(t).arg(PER_THREAD - 1);
        const QString first = QStringLiteral("t%1-0").arg(t);
        // A lower index is newer, so each thread's last record must sit before its first.
        EXPECT_LT(ids.indexOf(last), ids.indexOf(first));
    }
    EXPECT_EQ(folder_entries(QFileInfo(path).absolutePath()), QStringList({"ai_quality_history.json"}));
}

TEST_F(AIQualityRepositoryTest, RepositoriesOnTwoSpellingsOfTheFileShareOneLock) {
    constexpr int PER_THREAD = 50;
    // The second spelling passes through .. and . yet names the same file.
    const QStringList spellings{path, book.file(QStringLiteral("data/../data/./ai_quality_history.json"))};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back(QThread::create([&spellings, t] {
            // Each thread builds its own repository, so only the two paths resolving to one file
            // can keep their appends apart.
            AIQualityRepository own(spellings[t]);
            for (int i = 0; i < PER_THREAD; ++i) own.append(record_named(QStringLiteral("t%1-%2").arg(t).arg(i)));
        }));
        threads.back()->start();
    }
    for (auto& thread : threads) ASSERT_TRUE(thread->wait(120000));
    // All 100 records arrive; a lost read-then-write race would leave fewer.
    EXPECT_EQ(repository.load_all().size(), 2 * PER_THREAD);
}
