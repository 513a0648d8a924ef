// An opening that finds the journal of an operation cut short: it puts the book and the files
// outside data/ back to the backup named, or, when that cannot be done, changes nothing, keeps the
// journal and says so.
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/books/operation_journal.h"
#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "app/common/json_store.h"
#include "app/data_safety/book_backup_service.h"
#include "app/data_safety/data_files_snapshot.h"
#include "app/data_safety/operation_settlement.h"
#include "tests/data_safety/child/book_kill_fixtures.h"
#include "tests/support/operation_kill.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

const QString OPERATION = OperationJournal::LINKED_UPDATE;

// A book whose data was version A when its backup was taken and version B (half-written) now, with
// a journal naming the backup and the history as it was before the operation.
class OperationSettlementTest : public ::testing::Test {
public:
    TempFolder folder;
    QString root = BookManager::create_book(folder.path(), QStringLiteral("霧港"));
    BookPaths book{root};
    QString history = book.linked_update_history();
    testenv::Files version_a, version_b;
    QString backup;

    void SetUp() override {
        NovelRepository(book.novel()).save(book_kill_fixtures::novel(0));
        version_a = testenv::files_under(book.data_dir());
        backup = BookBackupService(root).create_backup(QStringLiteral("操作前"), QStringLiteral("before_linked_update")).path();
    }
    // Starts the operation and writes half of it; `history_before` empty: no history file before.
    void half_apply(const QByteArray& history_before) {
        if (!history_before.isEmpty()) testenv::write_file(history, history_before);
        OperationJournal::begin(book, OPERATION, backup, {history});
        NovelRepository(book.novel()).save(book_kill_fixtures::novel(1));
        testenv::write_file(history, "{\"transactions\": [\"寫了一半\"]}\n");
        version_b = testenv::files_under(book.data_dir());
    }
    OpenedBook open() const {
        return BookManager::open_book(root, BookOpening{.settle_operation = book_opening::settle_interrupted_operation});
    }
};

TEST_F(OperationSettlementTest, TheBookAndItsHistoryGoBackToBeforeTheOperation) {
    for (const QByteArray& history_before : {QByteArray("{\"transactions\": []}\n"), QByteArray()}) {
        SCOPED_TRACE(history_before.isEmpty() ? "no history before" : "a history before");
        QFile::remove(history);
        half_apply(history_before);
        ASSERT_NE(version_b, version_a);
        const OpenedBook opened = open();
        EXPECT_EQ(testenv::files_under(book.data_dir()), version_a);
        if (history_before.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(history));
        } else {
            EXPECT_EQ(testenv::read_file(history), history_before);
        }
        ASSERT_TRUE(opened.notice);
        EXPECT_TRUE(opened.notice->warning);
        EXPECT_EQ(opened.notice->title, QStringLiteral("「正文資料連動更新」未完成，已復原"));
        EXPECT_TRUE(opened.notice->text.startsWith(QStringLiteral("上次的「正文資料連動更新」在寫入途中被中斷")));
        EXPECT_TRUE(opened.notice->text.contains(QFileInfo(backup).fileName()));
        EXPECT_TRUE(opened.notice->text.contains(QStringLiteral("內容與開始前相同")));
        EXPECT_FALSE(QFileInfo::exists(book.operation_journal()));
        EXPECT_FALSE(QFileInfo::exists(book.operation_kept_file(1)));
        book_opening::notice_shown(book);  // as the window does once it has shown the box
    }
}

TEST_F(OperationSettlementTest, AJournalThatCannotBeFollowedChangesNothingAndStays) {
    const struct {
        const char* what;
        std::function<void(OperationSettlementTest&)> spoil;
        QString cause;  // in the notice's text
    } cases[] = {
        {"the backup is gone", [](OperationSettlementTest& t) { QFile::remove(t.backup); },
         QStringLiteral("操作前的備份不存在：")},
        {"the journal is not JSON",
         [](OperationSettlementTest& t) { testenv::write_file(t.book.operation_journal(), "{ broken"); }, QString()},
        {"the journal names a file outside the hidden folder",
         [](OperationSettlementTest& t) {
             QByteArray journal = testenv::read_file(t.book.operation_journal());
             journal.replace("linked_updates/history.json", "../data/novel.json");
             testenv::write_file(t.book.operation_journal(), journal);
         },
         QStringLiteral("操作紀錄檔記載的檔案不正確：../data/novel.json")},
        {"the journal names a backup outside book_backups",
         [](OperationSettlementTest& t) {
             QByteArray journal = testenv::read_file(t.book.operation_journal());
             journal.replace(QFileInfo(t.backup).fileName().toUtf8(), "../../elsewhere.zip");
             testenv::write_file(t.book.operation_journal(), journal);
         },
         QStringLiteral("操作紀錄檔記載的備份檔名不正確")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        half_apply(QByteArray("{\"transactions\": []}\n"));
        c.spoil(*this);
        const QByteArray journal = testenv::read_file(book.operation_journal());
        const QByteArray history_now = testenv::read_file(history);
        for (int opening = 0; opening < 2; ++opening) {  // told again at each opening
            const OpenedBook opened = open();
            ASSERT_TRUE(opened.notice);
            EXPECT_TRUE(opened.notice->warning);
            EXPECT_EQ(opened.notice->title, QStringLiteral("中斷的操作尚未復原"));
            EXPECT_TRUE(opened.notice->text.contains(c.cause)) << opened.notice->text.toStdString();
            EXPECT_TRUE(opened.notice->text.contains(book.operation_journal()));
            EXPECT_EQ(testenv::files_under(book.data_dir()), version_b);
            EXPECT_EQ(testenv::read_file(history), history_now);
            EXPECT_EQ(testenv::read_file(book.operation_journal()), journal);
            EXPECT_TRUE(QFileInfo::exists(book.operation_kept_file(1)));
        }
        // Put right for the next case: the journal goes, the book gets version A and its backup.
        QFile::remove(book.operation_journal());
        QDir(book.data_dir()).removeRecursively();
        testenv::write_files(book.data_dir(), version_a);
        if (!QFileInfo::exists(backup))
            backup = BookBackupService(root).create_backup(QStringLiteral("操作前"), QStringLiteral("before_linked_update")).path();
    }
}

// A journal that stands, whatever it holds, is never written over: the operation that would begin
// is refused before it keeps a copy of anything, and says which operation stands and what to do.
TEST_F(OperationSettlementTest, NoOperationBeginsWhileAnotherOnesJournalStands) {
    const struct {
        const char* what;
        std::function<void(OperationSettlementTest&)> spoil;
        QString named;
    } cases[] = {
        {"a readable journal", [](OperationSettlementTest&) {}, QStringLiteral("上次的「正文資料連動更新」在寫入途中被中斷")},
        {"a journal that is not JSON",
         [](OperationSettlementTest& t) { testenv::write_file(t.book.operation_journal(), "{ broken"); },
         QStringLiteral("上次的一項操作在寫入途中被中斷")},
        {"a link to nothing",
         [](OperationSettlementTest& t) {
             QFile::remove(t.book.operation_journal());
             ASSERT_TRUE(QFile::link(t.folder.path() + "/nowhere.json", t.book.operation_journal()));
         },
         QStringLiteral("上次的一項操作在寫入途中被中斷")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        half_apply(QByteArray("{\"transactions\": []}\n"));
        c.spoil(*this);
        const QString link = QFileInfo(book.operation_journal()).symLinkTarget();
        const QByteArray journal = link.isEmpty() ? testenv::read_file(book.operation_journal()) : QByteArray();
        const QByteArray kept = testenv::read_file(book.operation_kept_file(1));
        const QByteArray history_now = testenv::read_file(history);
        const std::function<void()> begins[] = {
            [&] { OperationJournal::begin(book, OperationJournal::CASCADE_DELETE, backup, {history}); },
            [&] {
                OperationJournal::begin_with_snapshot(book, OperationJournal::CASCADE_DELETE,
                                                      book.hidden_dir() + "/snapshots/s.zip", {BookPaths::NOVEL_FILE});
            },
        };
        for (const auto& begin : begins) {
            const QString message = message_of<StandingJournalError>(begin);
            EXPECT_TRUE(message.startsWith(QStringLiteral("「清除連帶關係」沒有進行，資料沒有變更：") + c.named))
                << message.toStdString();
            EXPECT_TRUE(message.contains(QStringLiteral("重新開啟這本新書")));
            EXPECT_TRUE(message.contains(QStringLiteral("到「資料安全／版本復原」頁還原一份完整新書備份")));
            EXPECT_FALSE(message.contains(QStringLiteral("無法寫入操作紀錄檔")));
            EXPECT_EQ(QFileInfo(book.operation_journal()).symLinkTarget(), link);
            if (link.isEmpty()) {
                EXPECT_EQ(testenv::read_file(book.operation_journal()), journal);
            }
            EXPECT_EQ(testenv::read_file(book.operation_kept_file(1)), kept);
            EXPECT_EQ(testenv::read_file(history), history_now);
            EXPECT_FALSE(QFileInfo::exists(book.operation_kept_file(2)));
        }
        QFile::remove(book.operation_journal());
    }
}

TEST_F(OperationSettlementTest, NoFileOutsideTheBookIsWrittenOrRemovedThroughALink) {
    const struct {
        const char* what;
        bool existed;       // the history existed before the operation: it is written back, else removed
        bool folder_link;   // linked_updates is a link to the outside folder, else history.json to its file
        bool copy_link;     // the kept copy is a link to the outside file instead
    } cases[] = {
        {"linked_updates links out, the history is written back", true, true, false},
        {"linked_updates links out, the history is removed", false, true, false},
        {"history.json links out, it is written back", true, false, false},
        {"history.json links out, it is removed", false, false, false},
        {"the kept copy links out", true, false, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString outside = folder.file(QStringLiteral("outside%1").arg(++round));
        const QString outside_file = outside + "/history.json";
        QDir(book.linked_updates_dir()).removeRecursively();
        half_apply(c.existed ? QByteArray("{\"transactions\": []}\n") : QByteArray());
        testenv::write_file(outside_file, "{\"別的地方\": true}\n");
        QString linked;
        if (c.copy_link) {
            linked = book.operation_kept_file(1);
            QFile::remove(linked);
            ASSERT_TRUE(QFile::link(outside_file, linked));
        } else if (c.folder_link) {
            linked = book.linked_updates_dir() + "/history.json";
            ASSERT_TRUE(QDir(book.linked_updates_dir()).removeRecursively());
            ASSERT_TRUE(QFile::link(outside, book.linked_updates_dir()));
        } else {
            linked = history;
            QFile::remove(history);
            ASSERT_TRUE(QFile::link(outside_file, history));
        }
        const QByteArray journal = testenv::read_file(book.operation_journal());
        const OpenedBook opened = open();
        ASSERT_TRUE(opened.notice);
        EXPECT_EQ(opened.notice->title, QStringLiteral("中斷的操作尚未復原"));
        EXPECT_TRUE(opened.notice->text.contains(QStringLiteral("這個路徑指向新書資料夾之外（例如經由符號連結），系統不會在那裡寫入或刪除檔案：") +
                                                  linked))
            << opened.notice->text.toStdString();
        EXPECT_TRUE(opened.notice->text.contains(QStringLiteral("系統沒有變更這本新書")));
        EXPECT_EQ(testenv::read_file(outside_file), "{\"別的地方\": true}\n");
        EXPECT_EQ(testenv::files_under(book.data_dir()), version_b);
        EXPECT_EQ(testenv::read_file(book.operation_journal()), journal);
        EXPECT_TRUE(QFileInfo(linked).isSymLink() || QFileInfo(book.linked_updates_dir()).isSymLink());
        // Put right for the next case.
        QFile::remove(book.operation_journal());
        QFile::remove(book.operation_kept_file(1));
        QFile::remove(book.linked_updates_dir());
        QFile::remove(history);
        QDir(book.data_dir()).removeRecursively();
        testenv::write_files(book.data_dir(), version_a);
    }
}

TEST_F(OperationSettlementTest, WhenOnlyTheDataCouldBePutBackTheBoxSaysWhatWasDoneAndWhatWasNot) {
    const QByteArray history_before = "{\"transactions\": []}\n";
    const struct {
        const char* what;
        bool copy_gone;  // else the history's write fails on a full disk
    } cases[] = {{"the kept copy is gone", true}, {"the disk is full when the history is written back", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        half_apply(history_before);
        if (c.copy_gone) QFile::remove(book.operation_kept_file(1));
        const QByteArray journal = testenv::read_file(book.operation_journal());
        const QByteArray history_now = testenv::read_file(history);
        {
            std::optional<ScopedWriteFailure> full_disk;
            if (!c.copy_gone) full_disk.emplace(history, ENOSPC);
            const OpenedBook opened = open();
            ASSERT_TRUE(opened.notice);
            const QString& text = opened.notice->text;
            EXPECT_EQ(opened.notice->title, QStringLiteral("中斷的操作尚未復原"));
            EXPECT_TRUE(text.contains(QStringLiteral("系統已用操作前的備份「") + QFileInfo(backup).fileName() +
                                      QStringLiteral("」把這本新書的資料（資料夾 data）放回「正文資料連動更新」之前的狀態，資料內容與開始前相同。")))
                << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("中斷時的資料另存為備份：") + book.book_backups_dir() + "/before_restore_"));
            EXPECT_TRUE(text.contains(QStringLiteral("但這次操作在資料夾 data 以外寫過的檔案（linked_updates/history.json）還沒有放回：")));
            EXPECT_TRUE(text.contains(QStringLiteral("系統保留了操作紀錄檔：") + book.operation_journal()));
            EXPECT_TRUE(text.contains(QStringLiteral("下次開啟這本新書時，系統會再用同一份備份復原一次")));
            EXPECT_FALSE(text.contains(QStringLiteral("系統沒有變更這本新書")));
            EXPECT_EQ(testenv::files_under(book.data_dir()), version_a);
            EXPECT_EQ(testenv::read_file(history), history_now);
            EXPECT_EQ(testenv::read_file(book.operation_journal()), journal);
        }
        if (!c.copy_gone) {
            // With room on the disk again, the next opening finishes what was left.
            const OpenedBook opened = open();
            ASSERT_TRUE(opened.notice);
            EXPECT_EQ(opened.notice->title, QStringLiteral("「正文資料連動更新」未完成，已復原"));
            EXPECT_EQ(testenv::read_file(history), history_before);
            EXPECT_FALSE(QFileInfo::exists(book.operation_journal()));
        }
        QFile::remove(book.operation_journal());
        book_opening::notice_shown(book);
        QDir(book.data_dir()).removeRecursively();
        testenv::write_files(book.data_dir(), version_a);
    }
}

TEST_F(OperationSettlementTest, ASettledNoticeIsToldUntilTheWindowHasShownItAndOnlyOnce) {
    half_apply(QByteArray("{\"transactions\": []}\n"));
    const testenv::Files journalled = {{BookPaths::OPERATION_JOURNAL_FILE, testenv::read_file(book.operation_journal())},
                                       {"operation_journal.kept_1.json", testenv::read_file(book.operation_kept_file(1))}};
    QString told;
    {
        const OpenedBook opened = open();
        ASSERT_TRUE(opened.notice);
        told = opened.notice->text;
    }
    EXPECT_TRUE(QFileInfo::exists(book.opening_notice()));
    {
        const OpenedBook opened = open();  // no window showed it
        ASSERT_TRUE(opened.notice);
        EXPECT_EQ(opened.notice->title, QStringLiteral("「正文資料連動更新」未完成，已復原"));
        EXPECT_EQ(opened.notice->text, told);
    }
    // Killed after the notice was kept and before the journal went: settled again, told once.
    testenv::write_files(book.hidden_dir(), journalled);
    {
        const OpenedBook opened = open();
        ASSERT_TRUE(opened.notice);
        EXPECT_EQ(opened.notice->text.count(QStringLiteral("上次的「正文資料連動更新」")), 1) << opened.notice->text.toStdString();
        EXPECT_EQ(testenv::files_under(book.data_dir()), version_a);
    }
    book_opening::notice_shown(book);
    EXPECT_FALSE(QFileInfo::exists(book.opening_notice()));
    EXPECT_FALSE(open().notice);
}

TEST_F(OperationSettlementTest, AnOpeningKilledAtAnyOfItsWritesOrBeforeItsBoxStillTellsTheNextOpening) {
    const QByteArray history_before = "{\"transactions\": []}\n";
    half_apply(history_before);
    const int kills = operation_kill::expect_every_settling_kill_told(
        QStringLiteral(BOOK_OPS_CHILD), root, testenv::files_under(root), [&](const OpenedBook& opened) {
            EXPECT_EQ(testenv::files_under(book.data_dir()), version_a);
            EXPECT_EQ(testenv::read_file(history), history_before);
            EXPECT_FALSE(QFileInfo::exists(book.operation_journal()));
            ASSERT_TRUE(opened.notice);
            EXPECT_TRUE(opened.notice->title.contains(OPERATION));
            EXPECT_TRUE(opened.notice->text.contains(QStringLiteral("上次的「正文資料連動更新」")));
            EXPECT_TRUE(opened.notice->text.contains(QStringLiteral("內容與開始前相同")));
        });
    EXPECT_GE(kills, 5);
    std::printf("[ kill     ] %d settling openings killed\n", kills);
}

TEST_F(OperationSettlementTest, AnOpeningThatCannotSettleRefusesAndTheSameBookReopenedIsLeftAlone) {
    half_apply(QByteArray("{\"transactions\": []}\n"));
    const QByteArray journal = testenv::read_file(book.operation_journal());
    const QString message = message_of<ValueError>([&] { BookManager::open_book(root); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("這本新書有上次中斷、尚未復原的操作"))) << message.toStdString();
    EXPECT_EQ(testenv::files_under(book.data_dir()), version_b);
    EXPECT_EQ(testenv::read_file(book.operation_journal()), journal);

    // The journal of an operation of this very process still under way is not settled when the
    // window opens its own book again.
    QFile::remove(book.operation_journal());
    const OpenedBook opened = open();
    OperationJournal::begin(book, OPERATION, backup, {history});
    const OpenedBook again = BookManager::open_book(
        root, BookOpening{.held_lock = opened.lock, .settle_operation = book_opening::settle_interrupted_operation});
    EXPECT_FALSE(again.notice);
    EXPECT_TRUE(QFileInfo::exists(book.operation_journal()));
    EXPECT_EQ(testenv::files_under(book.data_dir()), version_b);
}

TEST_F(OperationSettlementTest, KeptCopiesWithoutAJournalAreLeftOvers) {
    testenv::write_file(history, "{\"transactions\": []}\n");
    OperationJournal::begin(book, OPERATION, backup, {history});
    QFile::remove(book.operation_journal());  // killed between the copy and the journal
    const OpenedBook opened = open();
    EXPECT_FALSE(opened.notice);
    EXPECT_FALSE(QFileInfo::exists(book.operation_kept_file(1)));
    EXPECT_EQ(testenv::files_under(book.data_dir()), version_a);
}

// An operation that guards a few stores by a snapshot (novel.json, and map.json that did not exist
// before it) and was cut short after writing both, while another page wrote a store it does not guard.
class SnapshotSettlementTest : public OperationSettlementTest {
public:
    const QStringList guarded = {BookPaths::NOVEL_FILE, BookPaths::MAP_FILE};
    QString snapshots = book.analysis_import_history_dir();

    void half_import() {
        const QString snapshot = data_files_snapshot::write(book.data_dir(), guarded, snapshots, QStringLiteral("before_x_"));
        OperationJournal::begin_with_snapshot(book, OperationJournal::ANALYSIS_IMPORT, snapshot, guarded);
        NovelRepository(book.novel()).save(book_kill_fixtures::novel(1));
        testenv::write_file(book.map(), "{\"format_version\": 1, \"entries\": []}\n");
        testenv::write_file(book.ai_quality_history(), "{\"calls\": [\"別頁\"]}\n");
    }
};

TEST_F(SnapshotSettlementTest, OnlyTheGuardedStoresGoBackAndThoseFoundAreKept) {
    QFile::remove(book.map());
    const testenv::Files before = testenv::files_under(book.data_dir());
    half_import();
    const QByteArray novel_b = testenv::read_file(book.novel());
    const OpenedBook opened = open();
    testenv::Files expected = before;
    expected.insert(BookPaths::AI_QUALITY_HISTORY_FILE, "{\"calls\": [\"別頁\"]}\n");
    EXPECT_EQ(testenv::files_under(book.data_dir()), expected);
    ASSERT_TRUE(opened.notice);
    EXPECT_EQ(opened.notice->title, QStringLiteral("「") + OperationJournal::ANALYSIS_IMPORT + QStringLiteral("」未完成，已復原"));
    EXPECT_TRUE(opened.notice->text.contains(QStringLiteral("內容與開始前相同")));
    EXPECT_FALSE(QFileInfo::exists(book.operation_journal()));
    // The stores as the kill left them are kept beside the snapshot, and the notice names that copy.
    const QStringList kept = QDir(snapshots).entryList({QStringLiteral("before_restore_*.zip")});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(opened.notice->text.contains(kept[0])) << opened.notice->text.toStdString();
    data_files_snapshot::restore(book.data_dir(), guarded, snapshots + QLatin1Char('/') + kept[0]);
    EXPECT_EQ(testenv::read_file(book.novel()), novel_b);
}

TEST_F(SnapshotSettlementTest, AnOpeningKilledAtAnyOfItsWritesStillPutsBackAndTells) {
    QFile::remove(book.map());
    testenv::Files expected = testenv::files_under(book.data_dir());
    expected.insert(BookPaths::AI_QUALITY_HISTORY_FILE, "{\"calls\": [\"別頁\"]}\n");
    half_import();
    const int kills = operation_kill::expect_every_settling_kill_told(
        QStringLiteral(BOOK_OPS_CHILD), root, testenv::files_under(root), [&](const OpenedBook& opened) {
            EXPECT_EQ(testenv::files_under(book.data_dir()), expected);
            EXPECT_FALSE(QFileInfo::exists(book.operation_journal()));
            ASSERT_TRUE(opened.notice);
            EXPECT_TRUE(opened.notice->title.contains(OperationJournal::ANALYSIS_IMPORT));
            EXPECT_TRUE(opened.notice->text.contains(QStringLiteral("內容與開始前相同")));
        });
    // The stores found kept, the novel put back, the notice kept, and the kill once the opening returned.
    EXPECT_GE(kills, 4);
}

// A book copied from elsewhere whose snapshot folder is a link out of the book: the stores found
// would be kept there, so nothing is done, and nothing is written outside the book.
TEST_F(SnapshotSettlementTest, ASnapshotFolderLeadingOutOfTheBookIsNotFollowed) {
    half_import();
    const QString outside = folder.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().rename(snapshots, outside));
    ASSERT_TRUE(QFile::link(outside, snapshots));
    const testenv::Files outside_before = testenv::files_under(outside);
    const testenv::Files now = testenv::files_under(book.data_dir());
    const OpenedBook opened = open();
    ASSERT_TRUE(opened.notice);
    EXPECT_EQ(opened.notice->title, QStringLiteral("中斷的操作尚未復原"));
    EXPECT_TRUE(opened.notice->text.contains(snapshots)) << opened.notice->text.toStdString();
    EXPECT_EQ(testenv::files_under(outside), outside_before);
    EXPECT_EQ(testenv::files_under(book.data_dir()), now);
    EXPECT_TRUE(QFileInfo::exists(book.operation_journal()));
}

// A journal whose snapshot or stores would lead outside the folders they belong in is not followed.
TEST_F(SnapshotSettlementTest, AJournalLeadingElsewhereIsNotFollowed) {
    const struct {
        const char* what;
        const char* key;
        ordered_json value;
        QString cause;
    } spoiled[] = {
        {"a snapshot outside the hidden folder", "snapshot_file", "../data/novel.zip",
         QStringLiteral("操作紀錄檔記載的快照檔名不正確")},
        {"a snapshot straight in the hidden folder", "snapshot_file", "before.zip",
         QStringLiteral("操作紀錄檔記載的快照檔名不正確")},
        {"a store outside data", "snapshot_stores", ordered_json::array({"../novel.json"}),
         QStringLiteral("操作紀錄檔記載的資料檔不正確：../novel.json")},
        {"a store that is no store file", "snapshot_stores", ordered_json::array({"novel.txt"}),
         QStringLiteral("操作紀錄檔記載的資料檔不正確：novel.txt")},
        {"no store", "snapshot_stores", ordered_json::array(), QStringLiteral("操作紀錄檔格式不正確")},
        {"a backup as well", "backup_file", "book_x.zip", QStringLiteral("操作紀錄檔記載的快照檔名不正確")},
    };
    for (const auto& c : spoiled) {
        SCOPED_TRACE(c.what);
        half_import();
        ordered_json journal = *read_json_file(book.operation_journal());
        journal[c.key] = c.value;
        write_json_file(book.operation_journal(), journal);
        const testenv::Files now = testenv::files_under(book.data_dir());
        const OpenedBook refused = open();
        ASSERT_TRUE(refused.notice);
        EXPECT_EQ(refused.notice->title, QStringLiteral("中斷的操作尚未復原"));
        EXPECT_TRUE(refused.notice->text.contains(c.cause)) << refused.notice->text.toStdString();
        EXPECT_EQ(testenv::files_under(book.data_dir()), now);
        EXPECT_TRUE(QFileInfo::exists(book.operation_journal()));
        QFile::remove(book.operation_journal());
    }
}

}  // namespace
