/*
 * Tests StoryEventRepository, the JSON store of story events, inside a temporary book folder. Each
 * test writes or reads the raw file directly, so results are checked down to exact bytes and
 * unchanged files. The tests cover the version-3 output with its fixed member order, refusal of
 * malformed or oversized files with the store's messages, the MAX_EVENTS and MAX_FILE_BYTES limits
 * on both reading and saving, ids derived for stored events that lack one, duplicate skipping in
 * upsert_many, add, replace and remove, failed and concurrent writes, and agreement between the
 * store's two readers.
 */
#include "app/common/errors.h"
#include "app/story_events/story_event_repository.h"
#include "tests/story_events/story_event_fixtures.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <vector>

using story_events_test::event;
using story_events_test::ids_of;
using story_events_test::OLD_TIME;

namespace {

// Expected messages: the prefix of an unreadable-file error, then the refusals for too many events
// and for too large a file.
const QString READ_PREFIX = QStringLiteral("無法讀取正文事件庫：");
const QString TOO_MANY = QStringLiteral("正文事件筆數超過安全限制。");
const QString TOO_LARGE = QStringLiteral("正文事件庫超過安全大小限制。");

// A compact store of n minimal events with ids e0, e1, ...
QByteArray raw_store(int n) {
    // Each entry is about 75 bytes plus its digits, so 90 bytes per event keeps the buffer from
    // regrowing.
    QByteArray list;
    list.reserve(n * 90);
    for (int i = 0; i < n; ++i) {
        // A comma goes before every entry except the first, keeping the list valid JSON.
        if (i) list += ',';
        list += R"({"chapter_id":"c","chapter_title":"t","event_type":"x","event_id":"e)" + QByteArray::number(i) + "\"}";
    }
    return "{\"events\":[" + list + "]}";
}

// Each test gets a fresh TempFolder. book is declared first, so it exists before path and
// repository are initialised from it.
class StoryEventRepositoryTest : public ::testing::Test {
protected:
    TempFolder book;
    QString path = book.file(QStringLiteral("data/story_events.json"));
    StoryEventRepository repository{path};

    void write(const QByteArray& bytes) const { testenv::write_file(path, bytes); }
    QByteArray bytes() const { return testenv::read_file(path); }
    // The listing includes hidden files, so a temporary or lock file left in data/ would show up.
    QStringList data_folder() const {
        return QDir(book.file(QStringLiteral("data"))).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

}  // namespace

// A version-1 file with an empty list reads as no events. The first save writes version 3 with
// every member in a fixed order and defaults filled in: confidence "中", the engine as source, and
// approved_at taken from created_at because the event is approved.
TEST_F(StoryEventRepositoryTest, ANewBooksFileReadsEmptyAndTheFirstSaveWritesVersion3) {
    write("{\n  \"format_version\": 1,\n  \"events\": []\n}\n");
    EXPECT_TRUE(repository.load_all().isEmpty());
    StoryEvent::Fields f = event("e1").fields();
    // The quotes in the second entry check that the output escapes them.
    f.score_breakdown = {QStringLiteral("規則 +40"), QStringLiteral("位置 \"近\"")};
    f.confidence_score = 85;
    repository.save_all({StoryEvent(f)});
    EXPECT_EQ(bytes(), QStringLiteral("{\n"
                                      "  \"format_version\": 3,\n"
                                      "  \"events\": [\n"
                                      "    {\n"
                                      "      \"chapter_id\": \"c1\",\n"
                                      "      \"chapter_title\": \"第一章\",\n"
                                      "      \"sequence\": 1,\n"
                                      "      \"event_type\": \"item_gain\",\n"
                                      "      \"actor_name\": \"林遠\",\n"
                                      "      \"target_name\": \"\",\n"
                                      "      \"target_category\": \"\",\n"
                                      "      \"location_name\": \"\",\n"
                                      "      \"content\": \"拔劍\",\n"
                                      "      \"evidence\": \"\",\n"
                                      "      \"confidence\": \"中\",\n"
                                      "      \"reason\": \"\",\n"
                                      "      \"source\": \"正文事件引擎\",\n"
                                      "      \"status\": \"approved\",\n"
                                      "      \"source_hash\": \"\",\n"
                                      "      \"review_note\": \"\",\n"
                                      "      \"approved_at\": \"2020-01-01T00:00:00+00:00\",\n"
                                      "      \"revoked_at\": \"\",\n"
                                      "      \"supersedes_event_id\": \"\",\n"
                                      "      \"event_id\": \"e1\",\n"
                                      "      \"created_at\": \"2020-01-01T00:00:00+00:00\",\n"
                                      "      \"updated_at\": \"2020-01-01T00:00:00+00:00\",\n"
                                      "      \"action\": \"\",\n"
                                      "      \"object_name\": \"\",\n"
                                      "      \"recipient_name\": \"\",\n"
                                      "      \"time_text\": \"\",\n"
                                      "      \"actor_id\": \"\",\n"
                                      "      \"object_id\": \"\",\n"
                                      "      \"recipient_id\": \"\",\n"
                                      "      \"location_id\": \"\",\n"
                                      "      \"evidence_id\": \"\",\n"
                                      "      \"confidence_score\": 85,\n"
                                      "      \"score_breakdown\": [\n"
                                      "        \"規則 +40\",\n"
                                      "        \"位置 \\\"近\\\"\"\n"
                                      "      ],\n"
                                      "      \"context_evidence\": []\n"
                                      "    }\n"
                                      "  ]\n"
                                      "}\n")
                           .toUtf8());
    const QByteArray written = bytes();
    // Loading and saving again reproduces the file byte for byte, so the round trip loses nothing.
    // Only story_events.json remains in the folder.
    repository.save_all(repository.load_all());
    EXPECT_EQ(bytes(), written);
    EXPECT_EQ(data_folder(), QStringList{"story_events.json"});
}

TEST_F(StoryEventRepositoryTest, BadInputFailsWithTheStoreMessagesAndChangesNoFile) {
    // The smallest valid event: chapter id and title, type and id.
    const QByteArray valid = R"({"chapter_id": "c", "chapter_title": "t", "event_type": "x", "event_id": "a"})";
    // The top level must be an object whose events member is a list. Each element must be an
    // object. A sequence must be a non-negative integer, and an explicit null is refused. The type
    // must be non-blank, and ids must not repeat. Each bad file is refused by both load_all and
    // add with its message, and the file stays unchanged.
    std::vector<testenv::BadStoreFile> cases = {
        {"a bare list", "[" + valid + "]", "正文事件庫格式不正確。"},
        {"a text", "\"x\"", "正文事件庫格式不正確。"},
        {"events an object", R"({"events": {}})", "正文事件庫格式不正確。"},
        {"events null", R"({"events": null})", "正文事件庫格式不正確。"},
        {"an element not an object", R"({"events": [1]})", "正文事件內容不正確：正文事件格式不正確。"},
        {"a negative sequence", R"({"events": [{"chapter_id": "c", "chapter_title": "t", "event_type": "x", "sequence": -1}]})",
         "正文事件內容不正確：正文事件順序不可小於零。"},
        {"a null sequence", R"({"events": [{"chapter_id": "c", "chapter_title": "t", "event_type": "x", "sequence": null}]})",
         "正文事件內容不正確：正文事件順序不是整數。"},
        {"a blank type", R"({"events": [{"chapter_id": "c", "chapter_title": "t", "event_type": " "}]})",
         "正文事件內容不正確：正文事件缺少章節或事件類型。"},
        {"repeated ids", "{\"events\": [" + valid + ", " + valid + "]}", "正文事件庫包含重複識別碼。"},
        {"one event over the limit", raw_store(StoryEventRepository::MAX_EVENTS + 1), TOO_MANY},
        // Not JSON at all: only the size check, made before reading, can give this message.
        {"one byte over the size limit", QByteArray(StoryEventRepository::MAX_FILE_BYTES + 1, ' '), TOO_LARGE},
    };
    testenv::expect_bad_files_refused(path, cases, [&] { repository.load_all(); });
    testenv::expect_bad_files_refused(path, cases, [&] { repository.add(event("new")); });
    std::vector<testenv::BadStoreFile> broken;
    // Four inputs the JSON reader refuses, including one with lists nested 300000 deep.
    // upsert_many must refuse each with a message beginning with READ_PREFIX.
    for (const QByteArray& content :
         {QByteArray("\xEF\xBB\xBF{\"events\": []}"), QByteArray("{\"events\": [}"),
          QByteArray("{\"events\": [], \"x\": \"\xF0\x9F\x98\"}"),
          "{\"events\": [{\"score_breakdown\": " + QByteArray(300000, '[') + QByteArray(300000, ']') + "}]}"})
        broken.push_back({"not JSON", content, READ_PREFIX, true});
    testenv::expect_bad_files_refused(path, broken, [&] { repository.upsert_many({event("new")}); });

    // The limits themselves are read: exactly MAX_EVENTS events, and a file of exactly MAX_FILE_BYTES.
    write(raw_store(StoryEventRepository::MAX_EVENTS));
    EXPECT_EQ(repository.load_all().size(), StoryEventRepository::MAX_EVENTS);
    QByteArray exact = "{\"events\": []}";
    // The file is padded with spaces to exactly MAX_FILE_BYTES. Whitespace is valid JSON, so the
    // limit is inclusive and the file reads as empty.
    exact += QByteArray(StoryEventRepository::MAX_FILE_BYTES - exact.size(), ' ');
    write(exact);
    EXPECT_TRUE(repository.load_all().isEmpty());

    // A file of an unknown higher version with no events member reads as empty rather than
    // failing.
    write("{\"format_version\": 99}");
    EXPECT_TRUE(repository.load_all().isEmpty());
}

// Once the store is full, save_all, add and upsert_many each refuse one more event, and the file
// stays unchanged.
TEST_F(StoryEventRepositoryTest, SavingPastTheLimitIsRefusedWhole) {
    write(raw_store(StoryEventRepository::MAX_EVENTS));
    const QByteArray full = bytes();
    QList<StoryEvent> events = repository.load_all();
    events.append(event("extra"));
    EXPECT_EQ(message_of<RuntimeError>([&] { repository.save_all(events); }), TOO_MANY);
    EXPECT_EQ(message_of<RuntimeError>([&] { repository.add(event("extra")); }), TOO_MANY);
    EXPECT_EQ(message_of<RuntimeError>([&] { repository.upsert_many({event("extra")}); }), TOO_MANY);
    EXPECT_EQ(bytes(), full);

    StoryEvent::Fields huge = event("big").fields();
    // Each of the 7,000,000 characters is three bytes in UTF-8, so the file would be over the size
    // limit.
    huge.content = QStringLiteral("字").repeated(7'000'000);  // 21,000,000 bytes
    EXPECT_EQ(message_of<RuntimeError>([&] { repository.save_all({StoryEvent(huge)}); }), TOO_LARGE);
    // save_all checks for repeated ids before writing, so a duplicate leaves the file unchanged
    // like the other refusals.
    EXPECT_EQ(message_of<RuntimeError>([&] { repository.save_all({event("a"), event("a")}); }),
              "正文事件庫包含重複識別碼。");
    EXPECT_EQ(bytes(), full);
}

// Events with no status, no updated_at, no approved_at and no id read as approved, with both times
// taken from created_at. Two identical events still get different derived ids, and a second load
// derives the same ids again.
TEST_F(StoryEventRepositoryTest, StoredEventsWithoutStatusTimesOrIdReadStably) {
    write(R"({"events": [
        {"chapter_id": "c", "chapter_title": "t", "event_type": "x", "created_at": "c0"},
        {"chapter_id": "c", "chapter_title": "t", "event_type": "x", "created_at": "c0"}]})");
    const QList<StoryEvent> first = repository.load_all();
    EXPECT_EQ(first[0].status(), StoryEvent::APPROVED);
    EXPECT_EQ(first[0].approved_at(), "c0");
    EXPECT_EQ(first[0].updated_at(), "c0");
    EXPECT_NE(first[0].event_id(), first[1].event_id());
    EXPECT_EQ(ids_of(repository.load_all()), ids_of(first));

    // The derived id names the event for replace and remove until it is saved with it.
    const StoryEvent rejected = first[1].transition(StoryEvent::REVOKED);
    // replace returns how many events it replaced and finds the event by its derived id.
    EXPECT_EQ(repository.replace({rejected}), 1);
    EXPECT_EQ(repository.load_all()[1].status(), StoryEvent::REVOKED);
    EXPECT_TRUE(repository.remove(first[0].event_id()));
    EXPECT_EQ(ids_of(repository.load_all()), QStringList{first[1].event_id()});
}

TEST_F(StoryEventRepositoryTest, UpsertManySkipsKnownSignatures) {
    // An empty batch returns 0 and does not even create the file.
    EXPECT_EQ(repository.upsert_many({}), 0);
    EXPECT_FALSE(QFileInfo::exists(path));  // nothing added: nothing written

    repository.save_all({event("approved", 1, StoryEvent::APPROVED, "Lin", "拔劍"),
                         event("rejected", 2, StoryEvent::REJECTED, "Lin", "拔劍"),
                         event("revoked", 3, StoryEvent::REVOKED, "Lin", "拔劍"),
                         event("pending", 4, StoryEvent::PENDING, "Lin", "拔劍")});
    // An arriving event is skipped when a stored approved or pending event, or an earlier event in
    // the same batch, has the same sequence, the same content and an actor that differs only in
    // case. n2 differs from "approved" only in sequence and is kept, so the sequence is part of
    // this comparison.
    const QList<StoryEvent> arriving = {
        event("n1", 1, StoryEvent::APPROVED, "LIN", "拔劍"),  // an approved one's, but for the case of the name
        event("n2", 2, StoryEvent::APPROVED, "Lin", "拔劍"),  // a rejected event does not block
        event("n3", 3, StoryEvent::APPROVED, "Lin", "拔劍"),  // nor does a revoked one
        event("n4", 4, StoryEvent::APPROVED, "lin", "拔劍"),  // a pending one does
        event("n5", 5, StoryEvent::APPROVED, "Lin", "Draw"),
        event("n6", 5, StoryEvent::APPROVED, "Lin", "draw"),  // content is compared unchanged
        event("n7", 5, StoryEvent::APPROVED, "LIN", "Draw"),  // a repeat within the batch
    };
    // Four are added (n2, n3, n5, n6), appended after the stored events in arrival order.
    EXPECT_EQ(repository.upsert_many(arriving), 4);
    EXPECT_EQ(ids_of(repository.load_all()),
              (QStringList{"approved", "rejected", "revoked", "pending", "n2", "n3", "n5", "n6"}));

    const QByteArray before = bytes();
    // A second run of the same batch adds nothing and does not rewrite the file.
    EXPECT_EQ(repository.upsert_many(arriving), 0);
    EXPECT_EQ(bytes(), before);

    // New ids are not compared beforehand: a clash fails the save and writes nothing.
    EXPECT_EQ(message_of<RuntimeError>([&] { repository.upsert_many({event("n2", 9)}); }), "正文事件庫包含重複識別碼。");
    EXPECT_EQ(bytes(), before);
}

TEST_F(StoryEventRepositoryTest, AddReplaceRemoveAndApproved) {
    repository.add(event("a"));
    // Adding an id that already exists gives its own message, not the duplicate-ids message the
    // other writers give.
    EXPECT_EQ(message_of<RuntimeError>([&] { repository.add(event("a", 2)); }), "正文事件識別碼已存在。");
    StoryEvent::Fields other = event("b", 2, StoryEvent::PENDING).fields();
    other.chapter_id = QStringLiteral("c2");
    repository.add(StoryEvent(other));
    repository.add(event("c", 3));
    // load_approved keeps only approved events, optionally of one chapter. b is pending in c2, so
    // c2 yields none.
    EXPECT_EQ(ids_of(repository.load_approved()), (QStringList{"a", "c"}));
    EXPECT_EQ(ids_of(repository.load_approved("c2")), QStringList{});
    EXPECT_EQ(ids_of(repository.load_approved("c1")), (QStringList{"a", "c"}));

    const QByteArray before = bytes();
    EXPECT_EQ(repository.replace({}), 0);
    // One unknown id fails the whole replace, so the known c is not written either.
    EXPECT_EQ(message_of<RuntimeError>([&] { repository.replace({event("c", 9), event("zzz")}); }),
              "找不到要更新的正文事件。");
    EXPECT_EQ(bytes(), before);

    // Events are replaced in place whatever the order given, so the stored order a, b, c stays.
    EXPECT_EQ(repository.replace({event("c", 9), event("a", 8)}), 2);
    const QList<StoryEvent> replaced = repository.load_all();
    EXPECT_EQ(ids_of(replaced), (QStringList{"a", "b", "c"}));  // the stored order stays
    EXPECT_EQ(replaced[0].sequence(), 8);
    EXPECT_EQ(replaced[2].sequence(), 9);

    const QByteArray after_replace = bytes();
    // remove of an unknown id returns false and does not rewrite the file.
    EXPECT_FALSE(repository.remove("zzz"));
    EXPECT_EQ(bytes(), after_replace);
    EXPECT_TRUE(repository.remove("b"));
    EXPECT_EQ(ids_of(repository.load_all()), (QStringList{"a", "c"}));
}

TEST_F(StoryEventRepositoryTest, AFailedWriteKeepsTheOldFile) {
    repository.save_all({event("a")});
    const QByteArray before = bytes();
    {
        // While this limit is in scope, adding b fails with a save error. The old file stays
        // intact, and no temporary file is left in data/.
        ScopedFileSizeLimit limit(before.size() + 100);
        const QString message = message_of<RuntimeError>([&] { repository.add(event("b")); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("無法儲存正文事件庫："))) << message.toStdString();
    }
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(data_folder(), QStringList{"story_events.json"});
}

// Four threads each use their own repository, and odd threads reach the file through a path with
// ./ and ../ segments. All 80 events survive, so the writers do not overwrite one another even
// when they spell the path differently.
TEST_F(StoryEventRepositoryTest, ConcurrentWritersLoseNothing) {
    constexpr int WRITERS = 4;
    constexpr int ADDS_EACH = 20;
    const QString other_spelling = book.file(QStringLiteral("data/./../data/story_events.json"));
    testenv::run_in_threads(WRITERS, [&](int t) {
        const StoryEventRepository own(t % 2 ? other_spelling : path);
        for (int i = 0; i < ADDS_EACH; ++i) {
            // Ids are unique across threads, and each sequence t*100+i is unique too. Events that
            // share actor and content therefore differ in sequence, and upsert_many keeps every
            // one.
            const QString id = QStringLiteral("t%1-%2").arg(t).arg(i);
            if (i % 2) own.add(event(id, t * 100 + i));
            else own.upsert_many({event(id, t * 100 + i)});
        }
    });
    EXPECT_EQ(repository.load_all().size(), WRITERS * ADDS_EACH);
    EXPECT_EQ(data_folder(), QStringList{"story_events.json"});
}

// Files with an integer format_version take the one-pass reader, and "1.0" sends the same events
// to the general reader. Both must agree on escapes, defaults (empty confidence, null source),
// times derived from created_at and a negative score.
TEST_F(StoryEventRepositoryTest, TheOnePassReaderAndTheGeneralReaderAgree) {
    // A number that is not a plain integer anywhere leaves the file to the general reader.
    const QByteArray events = R"([
        {"chapter_id": " c1", "chapter_title": "第一章", "sequence": 3, "event_type": "death", "actor_name": "林\u9060",
         "confidence": "", "source": null, "status": "pending", "confidence_score": null, "score_breakdown": ["a", "b"],
         "context_evidence": null, "event_id": "e1", "created_at": "c0", "unknown": [{"x": null}]},
        {"chapter_id": "c2", "chapter_title": "t", "event_type": "x", "event_id": "e2", "created_at": "c1",
         "confidence_score": -4}])";
    write("{\"format_version\": 1, \"events\": " + events + "}");
    const QList<StoryEvent> fast = repository.load_all();
    write("{\"format_version\": 1.0, \"events\": " + events + "}");
    const QList<StoryEvent> general = repository.load_all();
    ASSERT_EQ(fast.size(), 2);
    EXPECT_EQ(fast, general);
    EXPECT_EQ(fast[0].actor_name(), "林遠");
    EXPECT_EQ(fast[0].confidence(), "中");
    EXPECT_EQ(fast[0].source(), "正文事件引擎");
    EXPECT_EQ(fast[0].updated_at(), "c0");
    EXPECT_EQ(fast[0].score_breakdown(), (QStringList{"a", "b"}));
    EXPECT_EQ(fast[1].approved_at(), "c1");
    EXPECT_EQ(fast[1].confidence_score(), -4);

    // A repeated member keeps its last value, as the general reader keeps it; a repeated unknown
    // member changes nothing.
    write(R"({"events": [{"event_id": "e1", "chapter_id": "c1", "chapter_title": "t", "event_type": "x",
                          "content": "x", "extra": 1,
                          "extra": 2, "content": "",
                          "sequence": 1, "score_breakdown": ["a"], "sequence": 2, "score_breakdown": null}]})");
    // For each repeated member, the later value wins: content becomes empty, the sequence becomes
    // 2 and a null score_breakdown becomes an empty list.
    const QList<StoryEvent> repeated = repository.load_all();
    ASSERT_EQ(repeated.size(), 1);
    EXPECT_EQ(repeated[0].content(), QString());
    EXPECT_EQ(repeated[0].sequence(), 2);
    EXPECT_EQ(repeated[0].score_breakdown(), QStringList());
}
