/*
 * Tests the repository that stores linked-update transactions for a book. One group records
 * applied transactions, marks them undone and keeps only the newest 200. Another checks that a
 * malformed or oversized history file is refused by both reads and writes and is left as it was.
 * Further tests cover lenient reading of single records and failed writes. The last test checks
 * the data fingerprint against a value computed here without the repository. Each test gets a
 * fresh book, and the fixture members are built in their declared order because each one uses the
 * one before it.
 */
#include "app/chapters/desk/linked_update_history_repository.h"

#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/chapter.h"
#include "app/common/errors.h"
#include "app/common/json_store.h"
#include "app/linked_update/linked_update_candidate.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// A stored transaction of the history file with the given id (and status).
QByteArray history_record(const QString& id, const QString& status = QStringLiteral("applied")) {
    // %1 and %2 take id and status in that order; chapter_id and title are fixed because only the
    // ids and statuses matter to the limit and duplicate checks.
    return QStringLiteral(R"({"transaction_id": "%1", "chapter_id": "c", "chapter_title": "第一章", "status": "%2"})")
        .arg(id, status)
        .toUtf8();
}

QByteArray history_of(const QList<QByteArray>& records) {
    QByteArray bytes = R"({"format_version": 1, "transactions": [)";
    // A comma goes before every record but the first, so two records give [r0,r1] and an empty
    // list gives [].
    for (int i = 0; i < records.size(); ++i) bytes += (i ? "," : "") + records[i];
    return bytes + "]}";
}

class LinkedUpdateHistoryTest : public ::testing::Test {
protected:
    TempFolder folder;
    QString root = BookManager::create_book(folder.path(), QStringLiteral("青雲記"));
    BookPaths paths{root};
    LinkedUpdateHistoryRepository history{root};
    // Only the title, text and id "c1" are set; the record copies chapter_id and chapter_title
    // from here.
    Chapter chapter{QStringLiteral("第一章"), QStringLiteral("林青來到北城。"), QString(), QString(), "c1"};

    QList<LinkedUpdateCandidate> candidates() const {
        // The second candidate sets only a few fields, so its stored form shows the defaults the
        // record keeps.
        return {LinkedUpdateCandidate({.candidate_id = "aaaaaaaaaaaaaaaaaaaaaaaa",
                                       .category = QStringLiteral("人物位置"),
                                       .title = QStringLiteral("更新「林青」目前位置"),
                                       .evidence = QStringLiteral("林青來到北城。"),
                                       .before = QStringLiteral("未設定"),
                                       .after = QStringLiteral("北城"),
                                       .change_type = "character_location",
                                       .payload = {{"character_id", "lin"}}}),
                LinkedUpdateCandidate({.candidate_id = "bbbbbbbbbbbbbbbbbbbbbbbb",
                                       .category = QStringLiteral("新人物候選"),
                                       .change_type = "new_character",
                                       .confidence = QStringLiteral("中"),
                                       .default_selected = false,
                                       .confidence_score = 61})};
    }
};

TEST_F(LinkedUpdateHistoryTest, AnAppliedTransactionIsStoredAndMarkedUndone) {
    EXPECT_TRUE(history.load_all().isEmpty());
    EXPECT_FALSE(history.last_applied().has_value());

    // The backup path is stored as given; the repository does not open the file.
    const LinkedUpdateTransaction applied = history.record_applied(chapter, "a.zip", candidates());
    EXPECT_EQ(applied.transaction_id().size(), 32);
    EXPECT_EQ(applied.chapter_id(), "c1");
    EXPECT_EQ(applied.chapter_title(), QStringLiteral("第一章"));
    EXPECT_TRUE(applied.created_at().endsWith("+00:00"));
    // A relative backup path is stored as an absolute one, resolved against the current directory.
    EXPECT_EQ(applied.backup_path(), QFileInfo("a.zip").absoluteFilePath());
    // Even though the history file has just been written, the stored hash still equals the
    // fingerprint, because that file lies outside data/ (see the fingerprint test below).
    EXPECT_EQ(applied.post_data_hash(), history.data_fingerprint());
    EXPECT_EQ(applied.selected_ids(), (QStringList{"aaaaaaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbbbbbb"}));
    ASSERT_EQ(applied.changes().size(), 2);
    // The stored change keeps a fixed key order and fills in confidence 高 and score 0; the
    // candidate's payload does not appear in it.
    EXPECT_EQ(applied.changes()[0].dump(),
              R"({"candidate_id":"aaaaaaaaaaaaaaaaaaaaaaaa","category":"人物位置","title":"更新「林青」目前位置",)"
              R"("evidence":"林青來到北城。","before":"未設定","after":"北城","change_type":"character_location",)"
              R"("confidence":"高","confidence_score":0})");
    EXPECT_EQ(applied.status(), "applied");

    // The file: version 1, indent 2, non-ASCII kept, a final line feed.
    const QByteArray bytes = testenv::read_file(paths.linked_update_history());
    EXPECT_TRUE(bytes.startsWith("{\n  \"format_version\": 1,\n  \"transactions\": [\n    {\n      \"transaction_id\""));
    EXPECT_TRUE(bytes.contains("\"chapter_title\": \"第一章\""));
    EXPECT_TRUE(bytes.endsWith("}\n"));
    EXPECT_EQ(history.load_all(), QList<LinkedUpdateTransaction>{applied});
    EXPECT_EQ(history.last_applied(), applied);

    // An empty candidate list is still recorded, and the newer record becomes last_applied.
    const LinkedUpdateTransaction second = history.record_applied(chapter, "b.zip", {});
    EXPECT_TRUE(second.selected_ids().isEmpty());
    EXPECT_EQ(history.last_applied(), second);

    // The record is changed where it already sits, so it stays last in load_all.
    const LinkedUpdateTransaction undone = history.mark_undone(second.transaction_id(), "safety.zip");
    EXPECT_EQ(undone.status(), "undone");
    EXPECT_TRUE(undone.undone_at().endsWith("+00:00"));
    EXPECT_EQ(undone.restore_safety_path(), QFileInfo("safety.zip").absoluteFilePath());
    EXPECT_EQ(history.load_all().last(), undone);
    // The next older applied one is the newest now.
    EXPECT_EQ(history.last_applied(), applied);
    // An unknown id is an error; the record is not silently skipped.
    EXPECT_EQ(message_of<RuntimeError>([&] { history.mark_undone("nobody", "x.zip"); }),
              QStringLiteral("找不到要復原的正文連動交易。"));
}

TEST_F(LinkedUpdateHistoryTest, TheNewest200TransactionsAreKept) {
    QList<QByteArray> records;
    // This fills the history to its limit with ids t0 to t199.
    for (int i = 0; i < 200; ++i) records.append(history_record(QStringLiteral("t%1").arg(i)));
    testenv::write_file(paths.linked_update_history(), history_of(records));

    // Adding the 201st record drops the oldest, t0, so t1 comes first and the new record comes
    // last.
    const LinkedUpdateTransaction added = history.record_applied(chapter, "x.zip", {});

    const QList<LinkedUpdateTransaction> kept = history.load_all();
    ASSERT_EQ(kept.size(), 200);
    EXPECT_EQ(kept.first().transaction_id(), "t1");
    EXPECT_EQ(kept.last(), added);
}

TEST_F(LinkedUpdateHistoryTest, ABadHistoryIsRefusedAndLeftAsItIs) {
    QList<QByteArray> too_many;
    for (int i = 0; i < 201; ++i) too_many.append(history_record(QStringLiteral("t%1").arg(i)));
    const QString record_prefix = QStringLiteral("正文連動交易內容不正確：");
    // Each entry gives a label, the file's bytes and the expected message; the fourth field is set
    // only on entries whose message ends in a colon. The cases cover the 2,000,000-byte size limit
    // and nesting 5000 levels deep.
    const std::vector<testenv::BadStoreFile> files = {
        {"over 2,000,000 bytes", "{\"transactions\": []}" + QByteArray(2'000'000, ' '),
         QStringLiteral("正文連動交易記錄超過安全大小限制。")},
        {"not JSON", "{\"transactions\": [", QStringLiteral("無法讀取正文連動交易記錄："), true},
        {"a byte-order mark", "\xEF\xBB\xBF{}", QStringLiteral("無法讀取正文連動交易記錄："), true},
        {"not UTF-8", "{\"transactions\": [], \"x\": \"\xFF\"}", QStringLiteral("無法讀取正文連動交易記錄："), true},
        {"deep nesting", QByteArray(5000, '[') + QByteArray(5000, ']'), QStringLiteral("無法讀取正文連動交易記錄："), true},
        {"not an object", "[]", QStringLiteral("正文連動交易記錄格式不正確。")},
        {"transactions not a list", "{\"transactions\": {}}", QStringLiteral("正文連動交易記錄格式不正確。")},
        {"transactions null", "{\"transactions\": null}", QStringLiteral("正文連動交易記錄格式不正確。")},
        {"201 transactions", history_of(too_many), QStringLiteral("正文連動交易記錄筆數超過安全限制。")},
        {"a transaction not a mapping", history_of({history_record("a"), "3"}),
         record_prefix + QStringLiteral("連動交易記錄格式不正確。")},
        {"a repeated id", history_of({history_record("a"), history_record("b"), history_record("a", "undone")}),
         QStringLiteral("正文連動交易包含空白或重複識別碼。")},
        {"a blank id", history_of({history_record("a"), history_record("")}),
         QStringLiteral("正文連動交易包含空白或重複識別碼。")},
    };
    testenv::expect_bad_files_refused(paths.linked_update_history(), files, [&] { history.load_all(); });
    testenv::expect_bad_files_refused(paths.linked_update_history(), files, [&] { history.last_applied(); });
    // Recording must refuse a bad history too, not overwrite it with a valid file.
    testenv::expect_bad_files_refused(paths.linked_update_history(), files,
                                      [&] { history.record_applied(chapter, "x.zip", candidates()); });
}

TEST_F(LinkedUpdateHistoryTest, RecordsReadLeniently) {
    // Wrong types are read leniently: null and false become "", 7 becomes "7", an empty status
    // becomes "applied", list items become strings, and changes that are not objects are dropped.
    const LinkedUpdateTransaction read = LinkedUpdateTransaction::from_dict(ordered_json::parse(
        R"({"transaction_id": "t", "chapter_title": null, "backup_path": 7, "status": "", "selected_ids": ["a", 3],
            "changes": [{"candidate_id": "a"}, "b", 4], "post_data_hash": false})"));
    EXPECT_EQ(read.transaction_id(), "t");
    EXPECT_EQ(read.chapter_title(), "");
    EXPECT_EQ(read.backup_path(), "7");
    EXPECT_EQ(read.post_data_hash(), "");
    EXPECT_EQ(read.status(), "applied");
    EXPECT_EQ(read.selected_ids(), (QStringList{"a", "3"}));
    ASSERT_EQ(read.changes().size(), 1);
    EXPECT_EQ(read.changes()[0].dump(), R"({"candidate_id":"a"})");
    // A value that is no list holds nothing.
    const LinkedUpdateTransaction odd =
        LinkedUpdateTransaction::from_dict(ordered_json::parse(R"({"selected_ids": "ab", "changes": 5})"));
    EXPECT_TRUE(odd.selected_ids().isEmpty());
    EXPECT_TRUE(odd.changes().isEmpty());
    // Written back, every key in its order.
    EXPECT_EQ(QString::fromStdString(read.to_dict().dump()),
              R"({"transaction_id":"t","chapter_id":"","chapter_title":"","created_at":"","backup_path":"7",)"
              R"("post_data_hash":"","selected_ids":["a","3"],"changes":[{"candidate_id":"a"}],"status":"applied",)"
              R"("undone_at":"","restore_safety_path":""})");
    // Only a top-level value that is not an object is rejected, and with a ValueError.
    for (const char* value : {"[]", "\"t\"", "null", "3"})
        EXPECT_EQ(message_of<ValueError>([&] { LinkedUpdateTransaction::from_dict(ordered_json::parse(value)); }),
                  QStringLiteral("連動交易記錄格式不正確。"));
}

TEST_F(LinkedUpdateHistoryTest, AWriteThatFailsOrIsTooLargeLeavesTheFile) {
    history.record_applied(chapter, "a.zip", {});
    const QByteArray before = testenv::read_file(paths.linked_update_history());
    {
        // The disk-full failure only holds while this scope is open, so the next write can go
        // through.
        const ScopedWriteFailure full_disk(paths.linked_update_history(), ENOSPC);
        testenv::expect_store_message(message_of<RuntimeError>([&] { history.record_applied(chapter, "b.zip", {}); }),
                                      QStringLiteral("無法儲存正文連動交易記錄："), true);
    }
    // A chapter title long enough to take the file over its limit.
    const Chapter huge(QString(1'000'000, QChar(u'長')), QStringLiteral("x"), QString(), QString(), "c2");
    EXPECT_EQ(message_of<RuntimeError>([&] { history.record_applied(huge, "b.zip", {}); }),
              QStringLiteral("正文連動交易記錄超過安全大小限制。"));
    // Neither failure changed the bytes already on disk.
    EXPECT_EQ(testenv::read_file(paths.linked_update_history()), before);
    // Hidden files are listed too, so a temporary file left by a failed write would show up here.
    EXPECT_EQ(QDir(paths.linked_updates_dir()).entryList(QDir::Files | QDir::Hidden), QStringList{"history.json"});
}

// The data fingerprint worked out here without the repository: the SHA-256 hex of, for each .json
// file of data/ in name order, its name, a zero byte and the SHA-256 digest of its bytes.
QString expected_fingerprint(const QString& data_dir) {
    // Hidden .json files count as well, and name order makes the result independent of directory
    // order.
    QStringList names = QDir(data_dir).entryList({"*.json"}, QDir::Files | QDir::Hidden, QDir::Name);
    QCryptographicHash all(QCryptographicHash::Sha256);
    for (const QString& name : names) {
        all.addData(name.toUtf8());
        // The zero byte keeps the file name apart from the digest bytes that follow it.
        all.addData(QByteArray(1, '\0'));
        all.addData(QCryptographicHash::hash(testenv::read_file(data_dir + "/" + name), QCryptographicHash::Sha256));
    }
    // Gives the hex text of the 32-byte SHA-256 digest, 64 characters long.
    return QString::fromLatin1(all.result().toHex());
}

TEST_F(LinkedUpdateHistoryTest, TheFingerprintCoversEveryDataFileAndNothingElse) {
    const QString fingerprint = history.data_fingerprint();
    EXPECT_EQ(fingerprint, expected_fingerprint(paths.data_dir()));
    // A fresh book has no hidden .json in data/, so this count, which skips hidden files, should
    // match.
    EXPECT_EQ(history.data_files().size(), QDir(paths.data_dir()).entryList({"*.json"}, QDir::Files).size());

    // Files outside data/, and data files of another kind, do not count.
    testenv::write_file(paths.linked_update_history(), "{}");
    testenv::write_file(paths.hidden_dir() + "/cache/segments/chapter.json", "{}");
    testenv::write_file(paths.data_dir() + "/notes.txt", "x");
    EXPECT_EQ(history.data_fingerprint(), fingerprint);

    // One byte of any store does, the call log included, and so does a new store.
    const QByteArray characters = testenv::read_file(paths.characters());
    // One extra space changes it, and writing back the same bytes restores it, so the fingerprint
    // follows content and not file times.
    testenv::write_file(paths.characters(), characters + " ");
    EXPECT_NE(history.data_fingerprint(), fingerprint);
    testenv::write_file(paths.characters(), characters);
    EXPECT_EQ(history.data_fingerprint(), fingerprint);
    testenv::write_file(paths.ai_quality_history(), "[]");
    EXPECT_NE(history.data_fingerprint(), fingerprint);
    EXPECT_EQ(history.data_fingerprint(), expected_fingerprint(paths.data_dir()));

    // A file that cannot be read is named.
    QFile::setPermissions(paths.world(), QFileDevice::Permissions());
    if (!QFile(paths.world()).open(QIODevice::ReadOnly)) {
        const QString message = message_of<RuntimeError>([&] { history.data_fingerprint(); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("無法核對資料檔：world.json（"))) << message.toStdString();
        EXPECT_TRUE(message.endsWith(QStringLiteral("）")));
    }
    // Permissions are given back so that removing the folder below works.
    QFile::setPermissions(paths.world(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // With no data folder there is nothing to fingerprint, and that is an error, not an empty
    // hash.
    QDir(paths.data_dir()).removeRecursively();
    EXPECT_EQ(message_of<RuntimeError>([&] { history.data_fingerprint(); }),
              QStringLiteral("目前新書沒有可核對的資料檔。"));
}

}  // namespace
