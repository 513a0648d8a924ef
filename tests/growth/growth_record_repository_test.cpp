/*
 * Exercises the growth log repository against a real file in a temporary book folder. It checks
 * the exact bytes save writes, that every shape reads alike through both JSON readers, that bad or
 * oversized files are refused, rotation by record count and by file size, deleting errors, keeping
 * the old file when a write fails, and appending from several threads. The fixture builds the
 * folder, the file path, a repository on that path and a tracking service over it, in that order.
 * Its helpers reload from disk on every call, so each check sees what was actually stored.
 */
#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/file_version.h"
#include "app/growth/growth_record_repository.h"
#include "app/growth/growth_tracking_service.h"
#include "tests/common/qstring_printer.h"
#include "tests/growth/growth_test_support.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

using growth_test::error;
using growth_test::event;

// Expected messages. The read and bad-record ones are prefixes that the cases below extend with
// the specific cause.
const QString LOG_TOO_LARGE = QStringLiteral("成長紀錄超過安全大小限制。");
const QString LOG_READ_PREFIX = QStringLiteral("無法讀取成長紀錄：");
const QString LOG_BAD_RECORD = QStringLiteral("成長紀錄內容不正確：");

class GrowthRecordRepositoryTest : public ::testing::Test {
protected:
    // Members are constructed top to bottom, so this order lets the path use the folder, the
    // repository use the path and the service use the repository.
    TempFolder book;
    QString path = BookPaths(book.path()).growth_history();
    GrowthRecordRepository repository{path};
    GrowthTrackingService service{repository};

    QByteArray bytes() const { return testenv::read_file(path); }
    // Lists plain and hidden files beside the log, sorted by name, so a temporary or leftover file
    // from a write would show up next to growth_history.json.
    QStringList data_folder() const {
        return QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Reloads the file and returns ids in stored order, which is how the rotation tests see which
    // records were dropped.
    QStringList event_ids() const {
        QStringList ids;
        for (const GrowthEvent& e : repository.load().events) ids.append(e.event_id());
        return ids;
    }
    QStringList error_ids() const {
        QStringList ids;
        for (const GrowthError& e : repository.load().errors) ids.append(e.error_id());
        return ids;
    }
};

// Ids run from e0 to e(count-1), all with the same after text, so a big after text makes every
// event the same size.
QList<GrowthEvent> numbered_events(int count, const QString& after = QStringLiteral("新")) {
    QList<GrowthEvent> events;
    for (int i = 0; i < count; ++i) events.append(event(QStringLiteral("e%1").arg(i), after));
    return events;
}

QList<GrowthError> numbered_errors(int count, const QString& message = QStringLiteral("磁碟已滿")) {
    QList<GrowthError> errors;
    for (int i = 0; i < count; ++i) errors.append(error(QStringLiteral("r%1").arg(i), message));
    return errors;
}

TEST_F(GrowthRecordRepositoryTest, SavesTheExactFileAndReadsItBack) {
    // A missing file loads as an empty log rather than failing.
    EXPECT_TRUE(repository.load().events.isEmpty());
    EXPECT_TRUE(repository.load().errors.isEmpty());

    repository.save({}, {});
    // Even an empty log is written with the version and both lists, a two-space indent and a final
    // newline.
    EXPECT_EQ(bytes(), "{\n  \"format_version\": 1,\n  \"events\": [],\n  \"errors\": []\n}\n");

    // The newline inside the after text must come out escaped as \n in the file.
    const GrowthEvent one = event("e1", QStringLiteral("甲\n乙"));
    const GrowthError failure = error("r1");
    repository.save({one}, {failure});
    EXPECT_EQ(bytes(), QStringLiteral(
        "{\n"
        "  \"format_version\": 1,\n"
        "  \"events\": [\n"
        "    {\n"
        "      \"entity_type\": \"character\",\n"
        "      \"entity_id\": \"c1\",\n"
        "      \"entity_name\": \"林青\",\n"
        "      \"event_type\": \"更新姓名\",\n"
        "      \"before\": \"舊\",\n"
        "      \"after\": \"甲\\n乙\",\n"
        "      \"chapter_id\": \"\",\n"
        "      \"chapter_title\": \"\",\n"
        "      \"evidence\": \"\",\n"
        "      \"source\": \"system\",\n"
        "      \"event_id\": \"e1\",\n"
        "      \"created_at\": \"2020-01-01T00:00:00+00:00\"\n"
        "    }\n"
        "  ],\n"
        "  \"errors\": [\n"
        "    {\n"
        "      \"operation\": \"記錄人物成長\",\n"
        "      \"message\": \"磁碟已滿\",\n"
        "      \"entity_type\": \"system\",\n"
        "      \"entity_id\": \"\",\n"
        "      \"entity_name\": \"\",\n"
        "      \"context\": \"\",\n"
        "      \"resolved\": false,\n"
        "      \"error_id\": \"r1\",\n"
        "      \"created_at\": \"2020-01-01T00:00:00+00:00\"\n"
        "    }\n"
        "  ]\n"
        "}\n").toUtf8());
    // Only the log itself remains, so saving left no temporary file behind.
    EXPECT_EQ(data_folder(), QStringList{"growth_history.json"});
    const GrowthLog log = repository.load();
    EXPECT_EQ(log.events, QList<GrowthEvent>{one});
    EXPECT_EQ(log.errors, QList<GrowthError>{failure});

    // Longer lists are written exactly as the store writer writes the whole object.
    const QList<GrowthEvent> events = numbered_events(3);
    const QList<GrowthError> errors = numbered_errors(2);
    repository.save(events, errors);
    // ordered_json keeps insertion order, so the expected text has the same key order as the file.
    ordered_json whole = {{"format_version", 1}, {"events", ordered_json::array()}, {"errors", ordered_json::array()}};
    for (const GrowthEvent& e : events) whole["events"].push_back(e.to_dict());
    for (const GrowthError& e : errors) whole["errors"].push_back(e.to_dict());
    EXPECT_EQ(bytes(), dump_json_bytes(whole, JsonTextOptions::store()) + "\n");
}

// The store reads its own shape in one pass and leaves every other shape to the general JSON tree;
// a member holding a fraction makes the one-pass reader give up, so each file is read both ways.
TEST_F(GrowthRecordRepositoryTest, EveryShapeReadsAlikeOnBothPaths) {
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"the store's own file", R"({"format_version": 1, "events": [{"entity_type": "character", "entity_id": "c1",
            "entity_name": "林青", "event_type": "建立人物", "source": "manual", "event_id": "e1",
            "created_at": "2020-01-01T00:00:00+00:00"}], "errors": [{"operation": "刪除連帶關係",
            "message": "失敗", "resolved": true, "error_id": "r1", "created_at": "2020-01-01T00:00:00+00:00"}]})"},
        {"nulls and empty texts take the defaults", R"({"events": [{"entity_type": "relation", "entity_id": "x",
            "entity_name": "甲", "event_type": "建立關係", "source": null, "before": "", "event_id": "e1",
            "created_at": "2020-01-01T00:00:00+00:00"}], "errors": [{"operation": "甲", "message": "乙",
            "entity_type": "", "resolved": null, "error_id": "r1", "created_at": "2020-01-01T00:00:00+00:00"}]})"},
        {"escapes, extra members and lists missing", R"({"meta": {"a": [1, 2]}, "events": [{"entity_type": "c\"1",
            "entity_id": "\u6797", "entity_name": "\ud83d\ude00", "event_type": "x\ty", "extra": [true],
            "event_id": "e1", "created_at": "2020-01-01T00:00:00+00:00"}]})"},
    };
    // Each content is read once as written, then again with a top-level fraction member added
    // before the last closing brace. For example, {"events": []} becomes {"events": [],
    // "fraction": 0.5}. Both reads must yield equal records.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::write_file(path, c.content);
        const GrowthLog fast = repository.load();
        QByteArray general = c.content;
        general.insert(general.lastIndexOf('}'), ", \"fraction\": 0.5");
        testenv::write_file(path, general);
        const GrowthLog slow = repository.load();
        EXPECT_EQ(fast.events, slow.events);
        EXPECT_EQ(fast.errors, slow.errors);
    }

    // Values that are not texts are read as their text, or as the default when false.
    testenv::write_file(path, R"({"events": [{"entity_type": "character", "entity_id": 12, "entity_name": "甲",
        "event_type": "建立人物", "source": 0, "event_id": "e1", "created_at": "t"}],
        "errors": [{"operation": "甲", "message": "乙", "resolved": "yes", "error_id": "r1", "created_at": "t"}]})");
    const GrowthLog log = repository.load();
    EXPECT_EQ(log.events[0].entity_id(), "12");
    // 0 counts as false, so source falls back to system, the same default a null source gets.
    EXPECT_EQ(log.events[0].source(), "system");
    // "yes" is a non-empty string, so resolved reads as true.
    EXPECT_TRUE(log.errors[0].resolved());
}

TEST_F(GrowthRecordRepositoryTest, ARecordStoredWithoutIdKeepsOneIdAcrossReads) {
    testenv::write_file(path, R"({"events": [], "errors": [
        {"operation": "記錄人物變化", "message": "一"}, {"operation": "記錄人物變化", "message": "一"}]})");
    // Neither error has an error_id and both are identical, yet they get different ids, and a
    // second load gives the same two ids again.
    const QStringList ids = error_ids();
    ASSERT_EQ(ids.size(), 2);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(error_ids(), ids);
    // So the growth page can delete the error it showed.
    EXPECT_TRUE(repository.delete_error(ids[1]));
    EXPECT_EQ(error_ids(), QStringList{ids[0]});
}

TEST_F(GrowthRecordRepositoryTest, BadFilesAreRefusedAndRecordErrorStillReturns) {
    // Minimal records hold only the required members, so each case below fails for the one reason
    // its name gives; repeating one record gives the duplicate-id cases.
    const QByteArray minimal_event = R"({"entity_type": "character", "entity_id": "c1", "entity_name": "甲",
                                        "event_type": "建立人物", "event_id": "e1"})";
    const QByteArray minimal_error = R"({"operation": "甲", "message": "乙", "error_id": "r1"})";
    QByteArray over_limit = R"({"events": [], "errors": []})";
    // The 28-byte object is padded with spaces to exactly MAX_FILE_BYTES + 1 bytes. Spaces keep
    // the JSON valid, so only the size can cause the refusal.
    over_limit += QByteArray(GrowthRecordRepository::MAX_FILE_BYTES + 1 - over_limit.size(), ' ');
    // The prefix before the brackets is 20 characters, so the first '[' is at column 21 and the
    // 1000th at column 1020, where nesting, counting the outer object, passes 1000 levels.
    const QByteArray deep = "{\"events\": [], \"x\": " + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}";
    // Reading refuses 10,001 events or 2,001 errors outright, while saving too many records keeps
    // only the newest, as the rotation test shows.
    testenv::expect_bad_files_refused(path, {
        {"over 10,000,000 bytes", over_limit, LOG_TOO_LARGE},
        {"a byte-order mark", "\xEF\xBB\xBF{\"events\": [], \"errors\": []}", LOG_READ_PREFIX, true},
        {"invalid UTF-8", "{\"events\": [], \"errors\": [], \"x\": \"\xC0\xAF\"}", LOG_READ_PREFIX, true},
        {"broken JSON", "{\"events\": [", LOG_READ_PREFIX, true},
        {"deep nesting", deep, LOG_READ_PREFIX + "JSON 格式錯誤：第 1 行第 1020 字，清單與物件的層次超過 1000 層"},
        {"a top-level list", "[]", QStringLiteral("成長紀錄必須是 JSON 物件。")},
        {"events that are not a list", R"({"events": {}, "errors": []})", QStringLiteral("成長紀錄內容格式不正確。")},
        {"errors that are null", R"({"events": [], "errors": null})", QStringLiteral("成長紀錄內容格式不正確。")},
        {"10,001 events", "{\"events\": [" + QByteArray("{},").repeated(10000) + "{}]}",
         QStringLiteral("成長或錯誤紀錄筆數超過安全限制。")},
        {"2,001 errors", "{\"errors\": [" + QByteArray("{},").repeated(2000) + "{}]}",
         QStringLiteral("成長或錯誤紀錄筆數超過安全限制。")},
        {"an event that is not an object", "{\"events\": [" + minimal_event + ", 3]}",
         LOG_BAD_RECORD + "成長紀錄格式不正確。"},
        {"an error that is not an object", R"({"errors": ["甲"]})", LOG_BAD_RECORD + "錯誤紀錄格式不正確。"},
        {"an event with a blank name", R"({"events": [{"entity_type": "character", "entity_id": "c1",
            "entity_name": " 　", "event_type": "建立人物", "event_id": "e1"}]})",
         LOG_BAD_RECORD + "成長紀錄缺少必要欄位。"},
        {"an error without a message", R"({"errors": [{"operation": "甲", "error_id": "r1"}]})",
         LOG_BAD_RECORD + "錯誤紀錄缺少操作或錯誤訊息。"},
        {"a repeated event id", "{\"events\": [" + minimal_event + "," + minimal_event + "]}",
         QStringLiteral("成長紀錄包含重複識別碼。")},
        {"a repeated error id", "{\"errors\": [" + minimal_error + "," + minimal_error + "]}",
         QStringLiteral("錯誤紀錄包含重複識別碼。")},
    }, [&] {
        service.record_error(QStringLiteral("記錄人物成長"), QStringLiteral("失敗"));  // returns, writes nothing
        service.record_relation_change("r1", QStringLiteral("甲—乙"));                  // refused with the message
    });
}

TEST_F(GrowthRecordRepositoryTest, RotationKeepsTheNewestRecords) {
    // Both lists are filled exactly to their limits, so the next append must drop one record.
    repository.save(numbered_events(GrowthRecordRepository::MAX_EVENTS), numbered_errors(GrowthRecordRepository::MAX_ERRORS));
    EXPECT_EQ(event_ids().size(), GrowthRecordRepository::MAX_EVENTS);

    // Appending at the limit drops the oldest, e0, so e1 becomes first and the new event last.
    repository.append_event(event("new"));
    QStringList ids = event_ids();
    EXPECT_EQ(ids.size(), GrowthRecordRepository::MAX_EVENTS);
    EXPECT_EQ(ids.first(), "e1");
    EXPECT_EQ(ids.last(), "new");

    repository.append_error(error("new"));
    ids = error_ids();
    EXPECT_EQ(ids.size(), GrowthRecordRepository::MAX_ERRORS);
    EXPECT_EQ(ids.first(), "r1");
    EXPECT_EQ(ids.last(), "new");

    // Saving more than the limits keeps the last ones.
    repository.save(numbered_events(GrowthRecordRepository::MAX_EVENTS + 2), {});
    EXPECT_EQ(event_ids().first(), "e2");
}

TEST_F(GrowthRecordRepositoryTest, AFullFileDropsTheOldestRecordsUntilItFits) {
    constexpr int MEGABYTE = 1'000'000;
    // ASCII x is one byte in UTF-8, so each after text adds about one megabyte to the file.
    const QString one_mb(MEGABYTE, QLatin1Char('x'));
    repository.save(numbered_events(9, one_mb), {});
    ASSERT_GT(QFileInfo(path).size(), 9 * MEGABYTE);

    // 1.5 MB more: the oldest event goes, the new one is last.
    repository.append_event(event("big", QString(MEGABYTE * 3 / 2, QLatin1Char('y'))));
    EXPECT_EQ(event_ids(), (QStringList{"e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8", "big"}));
    EXPECT_LE(QFileInfo(path).size(), GrowthRecordRepository::MAX_FILE_BYTES);

    // An error makes room by dropping events too.
    repository.append_error(error("r1", QString(MEGABYTE * 2, QLatin1Char('z'))));
    EXPECT_EQ(event_ids(), (QStringList{"e3", "e4", "e5", "e6", "e7", "e8", "big"}));
    EXPECT_EQ(error_ids(), QStringList{"r1"});

    // A record too large on its own is refused, and nothing changes.
    const QByteArray before = bytes();
    // MAX_FILE_BYTES characters alone exceed the limit even with every other record dropped, so
    // these appends are refused outright.
    const QString huge(GrowthRecordRepository::MAX_FILE_BYTES, QLatin1Char('x'));
    EXPECT_EQ(message_of<RuntimeError>([&] { repository.append_event(event("huge", huge)); }), LOG_TOO_LARGE);
    EXPECT_EQ(message_of<RuntimeError>([&] { repository.append_error(error("huge", huge)); }), LOG_TOO_LARGE);
    // The service swallows the same refusal instead of throwing, and the file stays byte for byte
    // the same.
    service.record_error(QStringLiteral("記錄人物成長"), huge);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(data_folder(), QStringList{"growth_history.json"});

    // With no event left to drop, the oldest errors go.
    repository.save({}, {error("r1", QString(MEGABYTE * 9 / 2, QLatin1Char('a'))), error("r2", QString(MEGABYTE * 9 / 2, QLatin1Char('b')))});
    repository.append_event(event("e1", QString(MEGABYTE * 2, QLatin1Char('c'))));
    EXPECT_EQ(error_ids(), QStringList{"r2"});
    EXPECT_EQ(event_ids(), QStringList{"e1"});
}

TEST_F(GrowthRecordRepositoryTest, DeleteErrorRemovesOnlyAStoredError) {
    repository.save({event("e1")}, {error("r1"), error("r2")});
    // The stamp is taken first so the next step can show that an unknown id returns false without
    // rewriting the file.
    const FileStamp before = FileStamp::of(path);
    EXPECT_FALSE(repository.delete_error("r3"));
    EXPECT_EQ(FileStamp::of(path), before);  // not even rewritten
    EXPECT_TRUE(repository.delete_error("r1"));
    EXPECT_EQ(error_ids(), QStringList{"r2"});
    EXPECT_EQ(event_ids(), QStringList{"e1"});
    // A missing file has nothing to delete and is not created.
    QFile::remove(path);
    EXPECT_FALSE(repository.delete_error("r2"));
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(GrowthRecordRepositoryTest, FailedWritesKeepTheOldFile) {
    repository.save({event("e1")}, {});
    const QByteArray before = bytes();
    {
        // Writes to the path fail with ENOSPC only while this object lives.
        const ScopedWriteFailure full_disk(path, ENOSPC);
        testenv::expect_store_message(message_of<RuntimeError>([&] { repository.append_event(event("e2")); }),
                                      QStringLiteral("無法儲存成長紀錄："), true);
        service.record_error(QStringLiteral("記錄人物成長"), QStringLiteral("失敗"));  // returns, stores nothing
    }
    // After the failed writes the old bytes remain and no extra file was left.
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(data_folder(), QStringList{"growth_history.json"});

    // Repeated ids are refused before anything is written.
    EXPECT_EQ(message_of<RuntimeError>([&] { repository.save({event("e1"), event("e1")}, {}); }),
              QStringLiteral("成長紀錄包含重複識別碼。"));
    EXPECT_EQ(message_of<RuntimeError>([&] { repository.save({}, {error("r1"), error("r1")}); }),
              QStringLiteral("錯誤紀錄包含重複識別碼。"));
    EXPECT_EQ(bytes(), before);
}

TEST_F(GrowthRecordRepositoryTest, AppendsFromManyThreadsLoseNothing) {
    constexpr int THREADS = 4;
    constexpr int EVENTS_EACH = 15;
    // The same file, spelled through ./ and ../ segments.
    const QString other_spelling = book.file("data/./../data/growth_history.json");
    testenv::run_in_threads(THREADS, [&](int t) {
        // Odd-numbered threads use the other spelling, each with its own repository and service.
        // Nothing is lost only if appends through both spellings are serialized as one file.
        GrowthTrackingService own{GrowthRecordRepository(t % 2 ? other_spelling : path)};
        for (int i = 0; i < EVENTS_EACH; ++i)
            own.record_relation_change(QStringLiteral("t%1-%2").arg(t).arg(i), QStringLiteral("甲—乙"), QString(), "x");
        own.record_error(QStringLiteral("記錄聯動變化"), QStringLiteral("執行緒 %1").arg(t));
    });
    const GrowthLog log = repository.load();
    // Four threads times 15 events is 60 events, and one error per thread gives 4 errors.
    EXPECT_EQ(log.events.size(), THREADS * EVENTS_EACH);
    EXPECT_EQ(log.errors.size(), THREADS);
    QSet<QString> relations;
    for (const GrowthEvent& e : log.events) relations.insert(e.entity_id());
    // Each entity id t<thread>-<i> is distinct, so 60 distinct ids means no event was overwritten.
    EXPECT_EQ(relations.size(), THREADS * EVENTS_EACH);
    EXPECT_EQ(data_folder(), QStringList{"growth_history.json"});
}

}  // namespace
