// An opening that finds the journal of an operation cut short: it puts the book and the files
// outside data/ back to the backup named, or, when that cannot be done, changes nothing, keeps the
// journal and says so.
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/books/operation_journal.h"
#include "app/books/restore_journal.h"
#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/json_store.h"
#include "app/common/json_text.h"
#include "app/common/zip_archive.h"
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

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

// Checks what opening a book does when it finds the journal of an operation that was cut short.
// The fixture saves novel fixture 0 as version A and takes a backup. `half_apply` then begins a
// journal naming that backup and the history file, and writes version B plus a partial history.
// Each test opens the book with the settling hook and compares data/, the history, the journal,
// the kept copies and the notice against those captured states. The snapshot fixtures guard chosen
// stores with a zip snapshot instead of a whole-book backup, and the zip helpers damage such
// snapshots byte by byte.
const QString OPERATION = OperationJournal::LINKED_UPDATE;

// A book whose data was version A when its backup was taken and version B (half-written) now, with
// a journal naming the backup and the history as it was before the operation.
class OperationSettlementTest : public ::testing::Test {
public:
    TempFolder folder;
    // Members are initialised in declaration order, and each one here uses the one before it: root
    // needs the temp folder, book needs root, and history needs book. Moving a field above the one
    // it reads would hand it an empty value.
    QString root = BookManager::create_book(folder.path(), QStringLiteral("霧港"));
    BookPaths book{root};
    QString history = book.linked_update_history();
    // version_a is taken in SetUp, before the backup. version_b is taken by half_apply after the
    // half-write. Tests compare whole data/ trees against these maps.
    testenv::Files version_a, version_b;
    // Set in SetUp. Tests that delete the backup recreate it and overwrite this path before the
    // next case.
    QString backup;

    void SetUp() override {
        // Saving fixture 0 first makes version A a real novel store, which differs from what
        // fixture 1 writes later.
        NovelRepository(book.novel()).save(book_kill_fixtures::novel(0));
        version_a = testenv::files_under(book.data_dir());
        // The backup is taken after version_a is captured, so restoring it must reproduce
        // version_a exactly.
        backup = BookBackupService(root).create_backup(QStringLiteral("操作前"), QStringLiteral("before_linked_update")).path();
    }
    // Starts the operation and writes half of it; `history_before` empty: no history file before.
    void half_apply(const QByteArray& history_before) {
        // An empty argument writes nothing, so the journal begins with no history file on disk.
        // The operation then creates the file, and settling must remove it again.
        if (!history_before.isEmpty()) testenv::write_file(history, history_before);
        // The history is the one file outside data/ that this operation guards. begin keeps its
        // prior copy as operation_kept_file(1), as the later tests on kept copies show.
        OperationJournal::begin(book, OPERATION, backup, {history});
        NovelRepository(book.novel()).save(book_kill_fixtures::novel(1));
        // The history is overwritten mid-operation, so settling must write the kept copy back over
        // it.
        testenv::write_file(history, "{\"transactions\": [\"寫了一半\"]}\n");
        version_b = testenv::files_under(book.data_dir());
    }
    OpenedBook open() const {
        // Without settle_operation, open_book refuses a book whose journal stands (see the refusal
        // test near the end). This helper always passes the settling hook.
        return BookManager::open_book(root, BookOpening{.settle_operation = book_opening::settle_interrupted_operation});
    }
};

TEST_F(OperationSettlementTest, TheBookAndItsHistoryGoBackToBeforeTheOperation) {
    // Two cases: the history existed before the operation and must be written back byte for byte,
    // or it did not exist and must be removed.
    for (const QByteArray& history_before : {QByteArray("{\"transactions\": []}\n"), QByteArray()}) {
        SCOPED_TRACE(history_before.isEmpty() ? "no history before" : "a history before");
        // Clears any history left by the previous pass, so the "no history before" case really
        // starts without one.
        QFile::remove(history);
        half_apply(history_before);
        // Guards the test itself: if the half-write had left data/ unchanged, the restore check
        // below would pass trivially.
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
        // The notice must name the backup file it restored from, by file name only.
        EXPECT_TRUE(opened.notice->text.contains(QFileInfo(backup).fileName()));
        EXPECT_TRUE(opened.notice->text.contains(QStringLiteral("內容與開始前相同")));
        // After settling, both the journal and the kept copy are gone, so the next pass begins
        // from a clean hidden folder.
        EXPECT_FALSE(QFileInfo::exists(book.operation_journal()));
        EXPECT_FALSE(QFileInfo::exists(book.operation_kept_file(1)));
        // The notice stays kept until this call (see the notice test further down). Without it,
        // the next pass would be told the previous notice as well.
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
             // Points the journal's recorded kept file into data/ by rewriting its relative path
             // text. This relies on the journal holding that path literally.
             QByteArray journal = testenv::read_file(t.book.operation_journal());
             // From the hidden folder, "../data/novel.json" climbs into the book's data. Settling
             // must reject it rather than write the kept history copy there.
             journal.replace("linked_updates/history.json", "../data/novel.json");
             testenv::write_file(t.book.operation_journal(), journal);
         },
         QStringLiteral("操作紀錄檔記載的檔案不正確：../data/novel.json")},
        {"the journal names a backup outside book_backups",
         [](OperationSettlementTest& t) {
             QByteArray journal = testenv::read_file(t.book.operation_journal());
             // Swaps the recorded backup name for a path that climbs out of book_backups. Settling
             // must refuse it before opening any archive.
             journal.replace(QFileInfo(t.backup).fileName().toUtf8(), "../../elsewhere.zip");
             testenv::write_file(t.book.operation_journal(), journal);
         },
         QStringLiteral("操作紀錄檔記載的備份檔名不正確")},
    };
    // Each case must leave the book unchanged across two openings. It is then reset to version A
    // with a present backup for the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        half_apply(QByteArray("{\"transactions\": []}\n"));
        c.spoil(*this);
        // The journal and history are captured after spoiling, so the check is byte-for-byte
        // against what the failed settling found.
        const QByteArray journal = testenv::read_file(book.operation_journal());
        const QByteArray history_now = testenv::read_file(history);
        // A failed settling keeps the journal, so the same warning must come back on every
        // opening, not only the first.
        for (int opening = 0; opening < 2; ++opening) {  // told again at each opening
            const OpenedBook opened = open();
            ASSERT_TRUE(opened.notice);
            EXPECT_TRUE(opened.notice->warning);
            EXPECT_EQ(opened.notice->title, QStringLiteral("中斷的操作尚未復原"));
            EXPECT_TRUE(opened.notice->text.contains(c.cause)) << opened.notice->text.toStdString();
            // The notice gives the journal's full path, so the author can find the file that was
            // kept.
            EXPECT_TRUE(opened.notice->text.contains(book.operation_journal()));
            // Data stays at version B: the half-written state is left alone, not partly restored.
            EXPECT_EQ(testenv::files_under(book.data_dir()), version_b);
            EXPECT_EQ(testenv::read_file(history), history_now);
            EXPECT_EQ(testenv::read_file(book.operation_journal()), journal);
            // The kept history copy survives too. Another opening, after the cause is removed, can
            // still put the history back.
            EXPECT_TRUE(QFileInfo::exists(book.operation_kept_file(1)));
        }
        // Put right for the next case: the journal goes, the book gets version A and its backup.
        QFile::remove(book.operation_journal());
        // The data is cleared and rewritten rather than merged, so files added by version B do not
        // survive into the next case.
        QDir(book.data_dir()).removeRecursively();
        testenv::write_files(book.data_dir(), version_a);
        // Only the "backup is gone" case deleted the backup. A fresh one is taken, and the
        // fixture's path updated to it.
        if (!QFileInfo::exists(backup))
            backup = BookBackupService(root).create_backup(QStringLiteral("操作前"), QStringLiteral("before_linked_update")).path();
    }
}

// A journal that stands, whatever it holds, is never written over: the operation that would begin
// is refused before it keeps a copy of anything, and says which operation stands and what to do.
TEST_F(OperationSettlementTest, NoOperationBeginsWhileAnotherOnesJournalStands) {
    // named is the phrase that must follow the refusal prefix. A readable journal names its
    // operation, while an unreadable one or a dangling link can only be called "an operation".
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
             // Replaces the journal with a symbolic link to a file that does not exist. The
             // journal file itself exists as a link, but reading through it finds nothing.
             ASSERT_TRUE(QFile::link(t.folder.path() + "/nowhere.json", t.book.operation_journal()));
         },
         QStringLiteral("上次的一項操作在寫入途中被中斷")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        half_apply(QByteArray("{\"transactions\": []}\n"));
        c.spoil(*this);
        // An empty symLinkTarget means the journal is a plain file. Otherwise the link target is
        // compared later, because reading a dangling link yields no bytes worth comparing.
        const QString link = QFileInfo(book.operation_journal()).symLinkTarget();
        const QByteArray journal = link.isEmpty() ? testenv::read_file(book.operation_journal()) : QByteArray();
        // The kept copy from half_apply must still hold these bytes after both refused begins, so
        // neither begin kept a copy over it.
        const QByteArray kept = testenv::read_file(book.operation_kept_file(1));
        const QByteArray history_now = testenv::read_file(history);
        // Both ways of starting an operation are tried: with a whole-book backup and with a data
        // snapshot. Either must be refused while a journal stands.
        const std::function<void()> begins[] = {
            [&] { OperationJournal::begin(book, OperationJournal::CASCADE_DELETE, backup, {history}); },
            [&] {
                // The snapshot path need not exist. The begin is expected to be refused before it
                // reads or writes anything.
                OperationJournal::begin_with_snapshot(book, OperationJournal::CASCADE_DELETE,
                                                      book.hidden_dir() + "/snapshots/s.zip", {BookPaths::NOVEL_FILE});
            },
        };
        for (const auto& begin : begins) {
            // Each begin is expected to fail with StandingJournalError. Its message is what the
            // checks below read.
            const QString message = message_of<StandingJournalError>(begin);
            // The refusal opens with the refused operation's own name, then the line that no data
            // changed, then the phrase naming what stands.
            EXPECT_TRUE(message.startsWith(QStringLiteral("「清除連帶關係」沒有進行，資料沒有變更：") + c.named))
                << message.toStdString();
            EXPECT_TRUE(message.contains(QStringLiteral("重新開啟這本新書")));
            EXPECT_TRUE(message.contains(QStringLiteral("到「資料安全／版本復原」頁還原一份完整新書備份")));
            // The refusal must not be reported as a failure to write the journal. It is a refusal,
            // not a failed write.
            EXPECT_FALSE(message.contains(QStringLiteral("無法寫入操作紀錄檔")));
            // The journal stays exactly as found: the same link target when it is a link, the same
            // bytes when it is a file.
            EXPECT_EQ(QFileInfo(book.operation_journal()).symLinkTarget(), link);
            if (link.isEmpty()) {
                EXPECT_EQ(testenv::read_file(book.operation_journal()), journal);
            }
            EXPECT_EQ(testenv::read_file(book.operation_kept_file(1)), kept);
            EXPECT_EQ(testenv::read_file(history), history_now);
            // No second kept copy appears, so a refused begin never made a copy of the history.
            EXPECT_FALSE(QFileInfo::exists(book.operation_kept_file(2)));
        }
        // Only the journal goes. kept_1 is left for the next half_apply's begin, which keeps over
        // it.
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
    // Numbers each case's outside folder (outside1 to outside5), so no case sees files left by an
    // earlier one.
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString outside = folder.file(QStringLiteral("outside%1").arg(++round));
        const QString outside_file = outside + "/history.json";
        // Clears linked_updates, including the link a previous case may have left, so half_apply's
        // existed flag alone decides whether the history existed.
        QDir(book.linked_updates_dir()).removeRecursively();
        half_apply(c.existed ? QByteArray("{\"transactions\": []}\n") : QByteArray());
        testenv::write_file(outside_file, "{\"別的地方\": true}\n");
        QString linked;
        if (c.copy_link) {
            linked = book.operation_kept_file(1);
            // Replaces the kept copy with a link to the outside file. Writing the history back
            // would then read from, or follow, a path outside the book.
            QFile::remove(linked);
            ASSERT_TRUE(QFile::link(outside_file, linked));
        } else if (c.folder_link) {
            linked = book.linked_updates_dir() + "/history.json";
            // The real linked_updates folder is removed so a link of the same name can take its
            // place. history then resolves to outside/history.json.
            ASSERT_TRUE(QDir(book.linked_updates_dir()).removeRecursively());
            ASSERT_TRUE(QFile::link(outside, book.linked_updates_dir()));
        } else {
            linked = history;
            // Here only history.json itself is a link, into the outside folder.
            QFile::remove(history);
            ASSERT_TRUE(QFile::link(outside_file, history));
        }
        const QByteArray journal = testenv::read_file(book.operation_journal());
        const OpenedBook opened = open();
        ASSERT_TRUE(opened.notice);
        EXPECT_EQ(opened.notice->title, QStringLiteral("中斷的操作尚未復原"));
        // The notice names the exact path that leads out, which is `linked` in each case.
        EXPECT_TRUE(opened.notice->text.contains(QStringLiteral("這個路徑指向新書資料夾之外（例如經由符號連結），系統不會在那裡寫入或刪除檔案：") +
                                                  linked))
            << opened.notice->text.toStdString();
        EXPECT_TRUE(opened.notice->text.contains(QStringLiteral("系統沒有變更這本新書")));
        // The outside file still holds what the test wrote: nothing was written there or removed.
        EXPECT_EQ(testenv::read_file(outside_file), "{\"別的地方\": true}\n");
        // data/ is also left at version B. Settling refuses as a whole rather than restoring data/
        // and skipping the history.
        EXPECT_EQ(testenv::files_under(book.data_dir()), version_b);
        EXPECT_EQ(testenv::read_file(book.operation_journal()), journal);
        // The link the test made is still in place, whether the link is the file itself or the
        // linked_updates folder.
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

TEST_F(OperationSettlementTest, AKeptFileWhoseCopyIsGoneIsSaidSoAndTheJournalEnds) {
    const QByteArray history_before = "{\"transactions\": []}\n";
    half_apply(history_before);
    // With the kept copy gone the history cannot be put back. Settling still restores data/ and
    // ends the journal, leaving the history as the operation wrote it.
    QFile::remove(book.operation_kept_file(1));
    const QByteArray history_now = testenv::read_file(history);
    {
        const OpenedBook opened = open();
        ASSERT_TRUE(opened.notice);
        const QString& text = opened.notice->text;
        EXPECT_EQ(opened.notice->title, QStringLiteral("「正文資料連動更新」未完成，已復原"));
        // The notice names the file that can never be put back, by its path relative to the hidden
        // folder.
        EXPECT_TRUE(text.contains(QStringLiteral("但這次操作在資料夾 data 以外寫過的檔案（linked_updates/history.json）的操作前副本已經不在，永遠無法放回")))
            << text.toStdString();
        EXPECT_EQ(testenv::files_under(book.data_dir()), version_a);
        // The half-written history is left in place, not removed. Nothing else was known to put
        // there.
        EXPECT_EQ(testenv::read_file(history), history_now);
        EXPECT_FALSE(QFileInfo::exists(book.operation_journal()));
    }
    book_opening::notice_shown(book);
    // Once the notice is shown and the journal ended, the book opens with nothing to tell.
    EXPECT_FALSE(open().notice);
}

TEST_F(OperationSettlementTest, OnceTheDataIsBackALaterOpeningOnlyFinishesWhatIsLeft) {
    const QByteArray history_before = "{\"transactions\": []}\n";
    half_apply(history_before);
    const QByteArray history_now = testenv::read_file(history);
    // Lists the backup archives, so the later openings can be checked to take no new backup.
    const auto backups = [&] { return QDir(book.book_backups_dir()).entryList({QStringLiteral("*.zip")}, QDir::Files); };
    {
        // Writes to the history fail with ENOSPC for this opening only. data/ comes back from the
        // backup, but the history cannot be written.
        ScopedWriteFailure full_disk(history, ENOSPC);
        const OpenedBook opened = open();
        ASSERT_TRUE(opened.notice);
        const QString& text = opened.notice->text;
        EXPECT_EQ(opened.notice->title, QStringLiteral("中斷的操作尚未復原"));
        EXPECT_TRUE(text.contains(QStringLiteral("系統已用操作前的備份「") + QFileInfo(backup).fileName() +
                                  QStringLiteral("」把這本新書的資料（資料夾 data）放回「正文資料連動更新」之前的狀態，資料內容與開始前相同。")))
            << text.toStdString();
        // Before restoring, the data as the kill left it is saved as a before_restore_ backup, and
        // the notice gives its path.
        EXPECT_TRUE(text.contains(QStringLiteral("中斷時的資料另存為備份：") + book.book_backups_dir() + "/before_restore_"));
        EXPECT_TRUE(text.contains(QStringLiteral("但這次操作在資料夾 data 以外寫過的檔案（linked_updates/history.json）還沒有放回：")));
        EXPECT_TRUE(text.contains(QStringLiteral("系統保留了操作紀錄檔：") + book.operation_journal()));
        // The journal now records that data/ is already back. A later opening must only finish the
        // history, or it would undo the author's new writing.
        EXPECT_TRUE(text.contains(QStringLiteral("下次開啟這本新書時，系統只會完成上面尚未完成的部分，不會再把備份放回資料夾 data")));
        EXPECT_FALSE(text.contains(QStringLiteral("系統沒有變更這本新書")));
        EXPECT_EQ(testenv::files_under(book.data_dir()), version_a);
        EXPECT_EQ(testenv::read_file(history), history_now);
        EXPECT_TRUE(QFileInfo::exists(book.operation_journal()));
    }
    // The notice is shown before the author writes, as it would be in the window.
    book_opening::notice_shown(book);
    // The author writes a chapter, then opens the book again with room on the disk: the writing
    // stays, only the history is put back, and no backup is taken of it.
    NovelRepository(book.novel()).save(book_kill_fixtures::novel(2));
    const testenv::Files written = testenv::files_under(book.data_dir());
    ASSERT_NE(written, version_a);
    const QStringList backups_before = backups();
    // The first opening finishes the history and tells of it once. The second finds nothing left
    // and tells nothing.
    for (int opening = 0; opening < 2; ++opening) {
        const OpenedBook opened = open();
        EXPECT_EQ(testenv::files_under(book.data_dir()), written);
        EXPECT_EQ(testenv::read_file(history), history_before);
        EXPECT_FALSE(QFileInfo::exists(book.operation_journal()));
        // No backup is taken when only the history is finished.
        EXPECT_EQ(backups(), backups_before);
        if (opening == 0) {
            ASSERT_TRUE(opened.notice);
            EXPECT_EQ(opened.notice->title, QStringLiteral("「正文資料連動更新」未完成，已復原"));
            // This time the notice says that the earlier opening did the restore, and names that
            // backup.
            EXPECT_TRUE(opened.notice->text.contains(QStringLiteral("先前的開啟已用操作前的備份「") + QFileInfo(backup).fileName()))
                << opened.notice->text.toStdString();
            EXPECT_TRUE(opened.notice->text.contains(QStringLiteral("這次沒有再放回備份")));
            book_opening::notice_shown(book);
        } else {
            EXPECT_FALSE(opened.notice);
        }
    }
}

TEST_F(OperationSettlementTest, ASettledNoticeIsToldUntilTheWindowHasShownItAndOnlyOnce) {
    half_apply(QByteArray("{\"transactions\": []}\n"));
    // Captures the journal and kept copy as they stand after half_apply, keyed by their names
    // inside the hidden folder. They are rewritten later to imitate a kill after the notice was
    // kept but before the journal was removed.
    const testenv::Files journalled = {{BookPaths::OPERATION_JOURNAL_FILE, testenv::read_file(book.operation_journal())},
                                       {"operation_journal.kept_1.json", testenv::read_file(book.operation_kept_file(1))}};
    QString told;
    {
        const OpenedBook opened = open();
        ASSERT_TRUE(opened.notice);
        told = opened.notice->text;
    }
    // The notice is kept in its own file until the window reports it shown, so an opening that
    // dies or is never displayed still passes it on.
    EXPECT_TRUE(QFileInfo::exists(book.opening_notice()));
    {
        const OpenedBook opened = open();  // no window showed it
        ASSERT_TRUE(opened.notice);
        EXPECT_EQ(opened.notice->title, QStringLiteral("「正文資料連動更新」未完成，已復原"));
        // An opening that no window displayed returns the very same text again.
        EXPECT_EQ(opened.notice->text, told);
    }
    // Killed after the notice was kept and before the journal went: settled again, told once.
    testenv::write_files(book.hidden_dir(), journalled);
    {
        const OpenedBook opened = open();
        ASSERT_TRUE(opened.notice);
        // The kept notice already tells of this operation. A second settling must not add the same
        // account to it again, so the phrase appears exactly once.
        EXPECT_EQ(opened.notice->text.count(QStringLiteral("上次的「正文資料連動更新」")), 1) << opened.notice->text.toStdString();
        EXPECT_EQ(testenv::files_under(book.data_dir()), version_a);
    }
    book_opening::notice_shown(book);
    // notice_shown removes the kept notice file, and the next opening has nothing to tell.
    EXPECT_FALSE(QFileInfo::exists(book.opening_notice()));
    EXPECT_FALSE(open().notice);
}

TEST_F(OperationSettlementTest, AnOpeningKilledAtAnyOfItsWritesOrBeforeItsBoxStillTellsTheNextOpening) {
    const QByteArray history_before = "{\"transactions\": []}\n";
    half_apply(history_before);
    // Runs the settling opening in a child process built from BOOK_OPS_CHILD, starting from the
    // whole book as captured here. The lambda holds what each following opening must find.
    const int kills = operation_kill::expect_every_settling_kill_told(
        QStringLiteral(BOOK_OPS_CHILD), root, testenv::files_under(root), [&](const OpenedBook& opened) {
            EXPECT_EQ(testenv::files_under(book.data_dir()), version_a);
            EXPECT_EQ(testenv::read_file(history), history_before);
            EXPECT_FALSE(QFileInfo::exists(book.operation_journal()));
            ASSERT_TRUE(opened.notice);
            EXPECT_TRUE(opened.notice->title.contains(OPERATION));
            EXPECT_TRUE(opened.notice->text.contains(QStringLiteral("上次的「正文資料連動更新」")));
            EXPECT_TRUE(opened.notice->text.contains(QStringLiteral("內容與開始前相同")));
            // The restore killed here was the settlement's own: the author is told of the
            // operation only, never advised to restore again.
            EXPECT_FALSE(opened.notice->text.contains(QStringLiteral("完整新書還原"))) << opened.notice->text.toStdString();
        });
    // At least five kill points must have been exercised, or the test checked too little of the
    // settling.
    EXPECT_GE(kills, 5);
    std::printf("[ kill     ] %d settling openings killed\n", kills);
}

TEST_F(OperationSettlementTest, AnOpeningThatCannotSettleRefusesAndTheSameBookReopenedIsLeftAlone) {
    half_apply(QByteArray("{\"transactions\": []}\n"));
    const QByteArray journal = testenv::read_file(book.operation_journal());
    // Opened without the settling hook, the book is refused with a ValueError, and nothing is
    // touched.
    const QString message = message_of<ValueError>([&] { BookManager::open_book(root); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("這本新書有上次中斷、尚未復原的操作"))) << message.toStdString();
    EXPECT_EQ(testenv::files_under(book.data_dir()), version_b);
    EXPECT_EQ(testenv::read_file(book.operation_journal()), journal);

    // The journal of an operation of this very process still under way is not settled when the
    // window opens its own book again.
    QFile::remove(book.operation_journal());
    // This opening holds the book's lock, and a new journal is begun in the same process
    // afterwards.
    const OpenedBook opened = open();
    OperationJournal::begin(book, OPERATION, backup, {history});
    // Passing the held lock marks the reopening as the same process's own. Its journal belongs to
    // an operation still under way, so it is neither settled nor reported.
    const OpenedBook again = BookManager::open_book(
        root, BookOpening{.held_lock = opened.lock, .settle_operation = book_opening::settle_interrupted_operation});
    EXPECT_FALSE(again.notice);
    EXPECT_TRUE(QFileInfo::exists(book.operation_journal()));
    EXPECT_EQ(testenv::files_under(book.data_dir()), version_b);
}

// The state a kill leaves when it comes during the restore of an operation (its take-back's, or an
// opening's settling it): the restore's journal beside the operation's.
void restore_cut_short(const BookPaths& book, const QString& backup, bool data_set_aside) {
    RestoreJournal restore;
    // Only the backup's file name goes into the restore journal, not its full path.
    restore.backup_file = QFileInfo(backup).fileName();
    // Fixed name stamps and a fixed staging suffix give the restore journal the same content in
    // every run.
    restore.rollback_folder = RestoreJournal::new_rollback_folder_name(QStringLiteral("2026-01-02_03-04-05"));
    restore.staging_folder = BookPaths::RESTORE_STAGING_PREFIX + QStringLiteral("abc123");
    restore.started_at = QStringLiteral("2026-01-02T03:04:05+00:00");
    // The restore journal is written beside the operation journal already left by half_apply. That
    // is the state a kill leaves in the middle of the settling's own restore.
    RestoreJournal::write(book, restore);
    if (data_set_aside) {
        QDir().mkpath(book.restore_rollbacks_dir());
        // Moving data/ into the rollback folder imitates a kill after the restore set the current
        // data aside and before the backup's data took its place.
        EXPECT_TRUE(QDir().rename(book.data_dir(), book.restore_rollbacks_dir() + QLatin1Char('/') + restore.rollback_folder));
    }
}

TEST_F(OperationSettlementTest, ARestoreCutShortAsAStepOfAnOperationIsToldAsThatOperation) {
    const struct {
        const char* what;
        bool data_set_aside;
        // Without the backup, the operation cannot be undone. The unfinished restore must then be
        // described as well.
        bool backup_gone;  // the operation cannot be put back: what the restore did is told too
    } cases[] = {{"killed before the swap", false, false}, {"killed with data/ set aside", true, false},
                 {"killed before the swap, the operation's backup gone", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        half_apply(QByteArray("{\"transactions\": []}\n"));
        if (c.backup_gone) QFile::remove(backup);
        restore_cut_short(book, backup, c.data_set_aside);
        const OpenedBook opened = open();
        ASSERT_TRUE(opened.notice);
        const QString& text = opened.notice->text;
        EXPECT_TRUE(text.contains(QStringLiteral("上次的「正文資料連動更新」"))) << text.toStdString();
        // Whatever the case, the restore journal is cleared. Only the operation's journal may
        // remain.
        EXPECT_FALSE(QFileInfo::exists(book.restore_journal()));
        if (c.backup_gone) {
            EXPECT_EQ(opened.notice->title, QStringLiteral("中斷的操作尚未復原"));
            EXPECT_TRUE(text.contains(QStringLiteral("上次的完整新書還原在替換資料前時被中斷")));
            // With the backup gone, data/ stays at version B even though a restore had started.
            EXPECT_EQ(testenv::files_under(book.data_dir()), version_b);
        } else {
            EXPECT_EQ(opened.notice->title, QStringLiteral("「正文資料連動更新」未完成，已復原"));
            // When the operation is undone, the restore it interrupted is not mentioned at all.
            EXPECT_FALSE(text.contains(QStringLiteral("完整新書還原")));
            EXPECT_EQ(testenv::files_under(book.data_dir()), version_a);
            EXPECT_FALSE(QFileInfo::exists(book.operation_journal()));
        }
        // Told once: the window has shown it.
        book_opening::notice_shown(book);
        // Resets for the next case. The journal may remain in the backup_gone case, and data/ may
        // be in either version.
        QFile::remove(book.operation_journal());
        QDir(book.data_dir()).removeRecursively();
        testenv::write_files(book.data_dir(), version_a);
        if (!QFileInfo::exists(backup))
            backup = BookBackupService(root).create_backup(QStringLiteral("操作前"), QStringLiteral("before_linked_update")).path();
    }
}

TEST_F(OperationSettlementTest, AHiddenFolderLeadingToAnotherBookIsNeitherSettledNorCleaned) {
    // This fixture's book is the other book: a cut-short apply, a restore cut short before its
    // swap, a notice not yet shown and a leftover temporary file, all in its hidden folder.
    half_apply(QByteArray("{\"transactions\": []}\n"));
    restore_cut_short(book, backup, false);
    // Keeps an earlier notice in the other book's hidden folder. It must be told only when that
    // book itself is opened.
    book_opening::keep_until_shown(book, QStringLiteral("較早"), OpeningNotice{false, QStringLiteral("較早"), QStringLiteral("較早的通知")});
    // A leftover temporary file that an ordinary opening might clean up. Here it must be left
    // alone.
    testenv::write_file(book.hidden_dir() + QStringLiteral("/.settings.json.0123abcd.tmp"), "{");
    // Snapshot of every file under the other book, compared after the borrowing opening.
    const testenv::Files other_before = testenv::files_under(root);

    TempFolder here_folder;
    const QString here = BookManager::create_book(here_folder.path(), QStringLiteral("借道"));
    const BookPaths here_book(here);
    QDir(here_book.hidden_dir()).removeRecursively();
    // The second book's hidden folder becomes a link to the first book's hidden folder. Settling
    // through it would change the wrong book.
    ASSERT_TRUE(QFile::link(book.hidden_dir(), here_book.hidden_dir()));
    const testenv::Files here_data = testenv::files_under(here_book.data_dir());
    {
        const OpenedBook opened = BookManager::open_book(here, BookOpening{.settle_operation = book_opening::settle_interrupted_operation});
        ASSERT_TRUE(opened.notice);
        EXPECT_TRUE(opened.notice->warning);
        EXPECT_EQ(opened.notice->title, QStringLiteral("隱藏資料夾指向新書之外"));
        // The notice gives the resolved target of the link, so the author sees where it leads.
        EXPECT_TRUE(opened.notice->text.contains(resolved_path(book.hidden_dir()))) << opened.notice->text.toStdString();
        EXPECT_FALSE(opened.notice->text.contains(QStringLiteral("較早的通知")));
        book_opening::notice_shown(here_book);  // as the window does once the box is shown
    }
    // Nothing in the other book changed: not its journals, not its notice, not the temporary file.
    EXPECT_EQ(testenv::files_under(root), other_before);
    EXPECT_EQ(testenv::files_under(here_book.data_dir()), here_data);

    // The other book still opens and settles as before: its restore and its operation are put
    // back, its notice told.
    const OpenedBook other = open();
    ASSERT_TRUE(other.notice);
    EXPECT_TRUE(other.notice->text.contains(QStringLiteral("較早的通知")));
    EXPECT_TRUE(other.notice->text.contains(QStringLiteral("上次的「正文資料連動更新」")));
    EXPECT_FALSE(other.notice->text.contains(QStringLiteral("完整新書還原")));
    EXPECT_EQ(testenv::files_under(book.data_dir()), version_a);
    EXPECT_FALSE(QFileInfo::exists(book.operation_journal()));
    EXPECT_FALSE(QFileInfo::exists(book.restore_journal()));
}

TEST_F(OperationSettlementTest, KeptCopiesWithoutAJournalAreLeftOvers) {
    testenv::write_file(history, "{\"transactions\": []}\n");
    OperationJournal::begin(book, OPERATION, backup, {history});
    // Leaves a kept copy without a journal, as a kill between keeping the copy and writing the
    // journal would.
    QFile::remove(book.operation_journal());  // killed between the copy and the journal
    const OpenedBook opened = open();
    // The leftover copy is deleted silently. With no journal, the operation had changed nothing to
    // report.
    EXPECT_FALSE(opened.notice);
    EXPECT_FALSE(QFileInfo::exists(book.operation_kept_file(1)));
    EXPECT_EQ(testenv::files_under(book.data_dir()), version_a);
}

// An operation that guards a few stores by a snapshot (novel.json, and map.json that did not exist
// before it) and was cut short after writing both, while another page wrote a store it does not guard.
class SnapshotSettlementTest : public OperationSettlementTest {
public:
    const QStringList guarded = {BookPaths::NOVEL_FILE, BookPaths::MAP_FILE};
    // Snapshots and the copies kept while settling live in the analysis-import history folder.
    QString snapshots = book.analysis_import_history_dir();

    void half_import() {
        // The snapshot holds only the guarded stores. Its file name begins with "before_x_".
        const QString snapshot = data_files_snapshot::write(book.data_dir(), guarded, snapshots, QStringLiteral("before_x_"));
        OperationJournal::begin_with_snapshot(book, OperationJournal::ANALYSIS_IMPORT, snapshot, guarded);
        NovelRepository(book.novel()).save(book_kill_fixtures::novel(1));
        testenv::write_file(book.map(), "{\"format_version\": 1, \"entries\": []}\n");
        // ai_quality_history is outside the guarded list. Settling must keep this write, not roll
        // it back.
        testenv::write_file(book.ai_quality_history(), "{\"calls\": [\"別頁\"]}\n");
    }
};

TEST_F(SnapshotSettlementTest, OnlyTheGuardedStoresGoBackAndThoseFoundAreKept) {
    // Removing map.json first means the snapshot records it as absent, so settling must delete the
    // map.json the import wrote.
    QFile::remove(book.map());
    const testenv::Files before = testenv::files_under(book.data_dir());
    half_import();
    const QByteArray novel_b = testenv::read_file(book.novel());
    const OpenedBook opened = open();
    testenv::Files expected = before;
    // The expected data is the pre-import state plus the unguarded store's new contents, with
    // map.json absent again.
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
    // Restoring that archive must bring back novel B, which proves the kept copy holds the stores
    // as the kill left them.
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
            // After every kill and the opening that follows, the guarded stores are back and the
            // unguarded write is kept.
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
    // The snapshot folder is moved outside the book and a link left in its place. The snapshot
    // itself is still readable through the link.
    ASSERT_TRUE(QDir().rename(snapshots, outside));
    ASSERT_TRUE(QFile::link(outside, snapshots));
    const testenv::Files outside_before = testenv::files_under(outside);
    const testenv::Files now = testenv::files_under(book.data_dir());
    const OpenedBook opened = open();
    ASSERT_TRUE(opened.notice);
    EXPECT_EQ(opened.notice->title, QStringLiteral("中斷的操作尚未復原"));
    // The notice names the snapshot folder's path inside the book, which is the link that leads
    // out.
    EXPECT_TRUE(opened.notice->text.contains(snapshots)) << opened.notice->text.toStdString();
    // Nothing was written into the outside folder: no kept copy of the stores was made there.
    EXPECT_EQ(testenv::files_under(outside), outside_before);
    EXPECT_EQ(testenv::files_under(book.data_dir()), now);
    EXPECT_TRUE(QFileInfo::exists(book.operation_journal()));
}

// A journal whose snapshot or stores would lead outside the folders they belong in is not followed.
TEST_F(SnapshotSettlementTest, AJournalLeadingElsewhereIsNotFollowed) {
    // Each case sets one journal key to a bad value. The value is written as JSON, so arrays and
    // strings can be mixed in one table.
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
        // The journal written by begin_with_snapshot is read back as JSON, edited at one key, and
        // written again.
        ordered_json journal = *read_json_file(book.operation_journal());
        journal[c.key] = c.value;
        write_json_file(book.operation_journal(), journal);
        const testenv::Files now = testenv::files_under(book.data_dir());
        const OpenedBook refused = open();
        ASSERT_TRUE(refused.notice);
        EXPECT_EQ(refused.notice->title, QStringLiteral("中斷的操作尚未復原"));
        EXPECT_TRUE(refused.notice->text.contains(c.cause)) << refused.notice->text.toStdString();
        // Refusal leaves data/ exactly as the import left it, with no guarded store put back.
        EXPECT_EQ(testenv::files_under(book.data_dir()), now);
        EXPECT_TRUE(QFileInfo::exists(book.operation_journal()));
        // Removing the journal lets the next half_import begin afresh.
        QFile::remove(book.operation_journal());
    }
}


// A snapshot guarding several stores, one of which (map.json) did not exist before the operation,
// after an operation that wrote all of them and was cut short.
class SnapshotPutBackTest : public OperationSettlementTest {
public:
    // Five guarded stores. map.json is absent before the import, so it must be deleted rather than
    // written back.
    const QStringList guarded = {BookPaths::NOVEL_FILE, BookPaths::CHARACTERS_FILE, BookPaths::WORLD_FILE,
                                 BookPaths::MAP_FILE, BookPaths::ENTITY_LINKS_FILE};
    QString snapshots = book.analysis_import_history_dir();
    QString snapshot;
    testenv::Files before, found;

    // Builds a characters store of 40 entries named by the tag and i * 7919 % 613. For example, i
    // = 1 gives the tag followed by 563.
    static QByteArray people(const char* tag) {
        QByteArray text = "{\"format_version\": 1, \"characters\": [";
        for (int i = 0; i < 40; ++i) text += "{\"name\": \"" + QByteArray(tag) + QByteArray::number(i * 7919 % 613) + "\"},";
        // Drops the trailing comma left after the last entry, so the array is valid JSON.
        text.chop(1);
        return text + "]}\n";
    }
    void half_import() {
        // The stores are set before the snapshot: map.json absent, characters and entity_links
        // present. `before` is then the state settling must reproduce.
        QFile::remove(book.map());
        testenv::write_file(book.characters(), people("林"));
        testenv::write_file(book.entity_links(), "{\"format_version\": 1, \"links\": [\"甲乙丙丁戊己庚辛壬癸\"]}\n");
        before = testenv::files_under(book.data_dir());
        snapshot = data_files_snapshot::write(book.data_dir(), guarded, snapshots, QStringLiteral("before_x_"));
        OperationJournal::begin_with_snapshot(book, OperationJournal::ANALYSIS_IMPORT, snapshot, guarded);
        NovelRepository(book.novel()).save(book_kill_fixtures::novel(1));
        testenv::write_file(book.characters(), people("沈"));
        testenv::write_file(book.world(), "{\"format_version\": 1, \"entries\": [\"收入的\"]}\n");
        testenv::write_file(book.map(), "{\"format_version\": 1, \"entries\": []}\n");
        testenv::write_file(book.entity_links(), "{\"format_version\": 1, \"links\": []}\n");
        // `found` is the state the cut-short import left, which every refused settling must leave
        // untouched.
        found = testenv::files_under(book.data_dir());
    }
    // Lists the before_restore_ archives, the copies of found stores that a settling makes.
    QStringList kept_copies() const { return QDir(snapshots).entryList({QStringLiteral("before_restore_*.zip")}); }
};

// Every member of an archive, as stored.
QList<ZipMemberData> snapshot_members(const QByteArray& archive) {
    const ZipReader reader(archive);
    QList<ZipMemberData> members;
    const QList<ZipEntryInfo> entries = reader.entries();
    // Reads every member in order, so the archive can be rebuilt with one member replaced.
    for (qint64 i = 0; i < entries.size(); ++i) members.append({entries[i].name, reader.read(i, 1 << 24)});
    return members;
}

qint64 member_index(const QByteArray& archive, const QString& name) {
    const QList<ZipEntryInfo> entries = ZipReader(archive).entries();
    for (qint64 i = 0; i < entries.size(); ++i)
        if (entries[i].name == name) return i;
    // A missing member fails the test and returns -1, which the caller then passes on to
    // deflated_data.
    ADD_FAILURE() << "no member " << name.toStdString();
    return -1;
}

// A few bytes in the middle of the member's deflate data changed.
QByteArray damage_member(QByteArray archive, const QString& name) {
    const std::optional<ZipDeflatedData> data = ZipReader(archive).deflated_data(member_index(archive, name), 1 << 24);
    EXPECT_TRUE(data && data->deflated.size() >= 16);
    if (!data) return archive;
    // Finds the member's raw deflate bytes in the archive and takes the middle. If they start at
    // offset 100 and are 40 bytes long, bytes 120 to 122 are changed.
    const qsizetype at = archive.indexOf(data->deflated) + data->deflated.size() / 2;
    // Each of the three bytes is XORed with 0x5a, which always changes it.
    for (qsizetype i = at; i < at + 3; ++i) archive[i] = char(archive[i] ^ 0x5a);
    return archive;
}

// The member's recorded CRC-32 (in its local header and in the central directory) changed; its
// deflate data stays valid.
QByteArray wrong_crc(QByteArray archive, const QString& name) {
    const std::optional<ZipDeflatedData> data = ZipReader(archive).deflated_data(member_index(archive, name), 1 << 24);
    if (!data) return archive;
    const auto little_endian = [](quint32 value) {
        QByteArray bytes(4, '\0');
        for (int i = 0; i < 4; ++i) bytes[i] = char((value >> (8 * i)) & 0xff);
        return bytes;
    };
    // The CRC is written little-endian, as it is stored in the local header and central directory.
    const QByteArray recorded = little_endian(data->crc);
    // The four CRC bytes must occur exactly twice, so the replace below touches only the two
    // headers.
    EXPECT_EQ(archive.count(recorded), 2);
    // Flipping bit 16 changes only the CRC's third byte. The deflate data still inflates, but its
    // checksum no longer matches.
    return archive.replace(recorded, little_endian(data->crc ^ 0x00010000u));
}

// The archive again with its manifest listing `files`.
QByteArray with_manifest_listing(const QByteArray& archive, const QStringList& files) {
    QList<ZipMemberData> members = snapshot_members(archive);
    ordered_json listed = ordered_json::array();
    for (const QString& file : files) listed.push_back(file.toStdString());
    // Only the manifest member is replaced. Every other member keeps its stored bytes.
    for (ZipMemberData& member : members)
        if (member.name == data_files_snapshot::MANIFEST_NAME)
            member.bytes = dump_json_bytes(ordered_json{{"files", listed}}, JsonTextOptions{});
    return build_zip_archive(members);
}

// A snapshot that is damaged, lists anything but the stores it guards, or leads out of the book is
// refused before any store changes: the journal stays, the box says why, and no copy piles up.
TEST_F(SnapshotPutBackTest, ASnapshotThatIsNotIntactChangesNothing) {
    const QString outside = folder.file(QStringLiteral("elsewhere"));
    const struct {
        const char* what;
        std::function<QByteArray(const QByteArray&)> spoil;  // the snapshot's new bytes
        // Only the last case sets this. It copies the intact snapshot outside the book and leaves
        // a link in the snapshot's place.
        bool linked_out;  // else the snapshot becomes a link to a copy of it outside the book
        QString cause;
    } cases[] = {
        {"a damaged characters.json", [](const QByteArray& zip) { return damage_member(zip, BookPaths::CHARACTERS_FILE); },
         false, QStringLiteral("快照中的 characters.json 已損壞：")},
        {"a damaged entity_links.json", [](const QByteArray& zip) { return damage_member(zip, BookPaths::ENTITY_LINKS_FILE); },
         false, QStringLiteral("快照中的 entity_links.json 已損壞：")},
        {"a wrong CRC over valid data", [](const QByteArray& zip) { return wrong_crc(zip, BookPaths::CHARACTERS_FILE); },
         false, QStringLiteral("快照中的 characters.json 已損壞：")},
        {"a manifest naming a path that climbs out",
         [](const QByteArray& zip) {
             return with_manifest_listing(zip, {BookPaths::NOVEL_FILE, QStringLiteral("../../../x"), BookPaths::WORLD_FILE,
                                        BookPaths::ENTITY_LINKS_FILE});
         },
         false, QStringLiteral("快照清單記載的資料檔不正確：../../../x")},
        {"a manifest naming an absolute path",
         [this](const QByteArray& zip) {
             return with_manifest_listing(zip, {BookPaths::NOVEL_FILE, book.characters(), BookPaths::WORLD_FILE,
                                        BookPaths::ENTITY_LINKS_FILE});
         },
         false, QStringLiteral("快照清單記載的資料檔不正確：") + book.characters()},
        {"a manifest naming a store twice",
         [](const QByteArray& zip) {
             return with_manifest_listing(zip, {BookPaths::NOVEL_FILE, BookPaths::CHARACTERS_FILE, BookPaths::WORLD_FILE,
                                        BookPaths::ENTITY_LINKS_FILE, BookPaths::NOVEL_FILE});
         },
         false, QStringLiteral("快照清單重複記載資料檔：novel.json")},
        {"a snapshot linked to a valid one outside the book", nullptr, true,
         QStringLiteral("這個路徑指向新書資料夾之外（例如經由符號連結），系統不會在那裡寫入或刪除檔案：")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        half_import();
        // The intact snapshot is kept so it can be put back after the two refused openings.
        const QByteArray intact = testenv::read_file(snapshot);
        if (c.linked_out) {
            testenv::write_file(outside + QStringLiteral("/snapshot.zip"), intact);
            // The snapshot file is removed before linking, because QFile::link will not replace an
            // existing file.
            ASSERT_TRUE(QFile::remove(snapshot));
            ASSERT_TRUE(QFile::link(outside + QStringLiteral("/snapshot.zip"), snapshot));
        } else {
            testenv::write_file(snapshot, c.spoil(intact));
        }
        const QByteArray journal = testenv::read_file(book.operation_journal());
        const testenv::Files outside_before = testenv::files_under(outside);
        // Two openings: a refused settling must not pile up kept copies or change anything the
        // second time either.
        for (int opening = 0; opening < 2; ++opening) {
            const OpenedBook opened = open();
            ASSERT_TRUE(opened.notice);
            EXPECT_EQ(opened.notice->title, QStringLiteral("中斷的操作尚未復原"));
            EXPECT_TRUE(opened.notice->text.contains(c.cause)) << opened.notice->text.toStdString();
            EXPECT_TRUE(opened.notice->text.contains(QStringLiteral("系統沒有變更這本新書")));
            EXPECT_EQ(testenv::files_under(book.data_dir()), found);
            EXPECT_EQ(testenv::read_file(book.operation_journal()), journal);
            // No before_restore_ copy is made, because checking the snapshot comes before saving
            // the found stores.
            EXPECT_EQ(kept_copies(), QStringList());
            EXPECT_EQ(testenv::files_under(outside), outside_before);
        }
        // The intact snapshot in its place: the next opening puts every store back.
        QFile::remove(snapshot);
        testenv::write_file(snapshot, intact);
        const OpenedBook settled = open();
        ASSERT_TRUE(settled.notice);
        EXPECT_TRUE(settled.notice->text.contains(QStringLiteral("內容與開始前相同"))) << settled.notice->text.toStdString();
        EXPECT_EQ(testenv::files_under(book.data_dir()), before);
        EXPECT_FALSE(QFileInfo::exists(book.operation_journal()));
        book_opening::notice_shown(book);
        // Clears the snapshots and the outside copy, so the next case's half_import writes a fresh
        // snapshot.
        QDir(snapshots).removeRecursively();
        QDir(outside).removeRecursively();
    }
}

// Counts writes since the last reset. Atomic, because the fault hook may run on whatever thread
// performs a write.
std::atomic<int> put_back_writes{0};
std::atomic<int> put_back_failing_write{0};

int full_disk_at_nth_write(const QString&) {
    // Pre-increment makes writes count from 1, so failing write n gets ENOSPC and all others
    // succeed. With the target at 0 no write ever matches, and the hook only counts.
    return ++put_back_writes == put_back_failing_write.load() ? ENOSPC : 0;
}

// The disk fills at any write of the opening's put-back: the stores are then all as found (the
// journal stays for an opening with room) or all back, never some of each.
TEST_F(SnapshotPutBackTest, AFullDiskAtAnyWriteLeavesTheStoresAllAsFoundOrAllBack) {
    half_import();
    const testenv::Files whole_book = testenv::files_under(root);
    const auto put_back_book = [&] {
        // Restores the whole book tree to what half_import left, including the journal and
        // snapshot, before each failing run.
        QDir(root).removeRecursively();
        testenv::write_files(root, whole_book);
    };
    put_back_failing_write = 0;
    put_back_writes = 0;
    // Installs the counting hook with no failure, to learn how many writes a full settling makes.
    set_write_fault_for_testing(full_disk_at_nth_write);
    open();
    set_write_fault_for_testing(nullptr);
    const int writes = put_back_writes.load();
    ASSERT_EQ(testenv::files_under(book.data_dir()), before);
    // A full settling writes at least once per guarded store, so the loop below covers every
    // store.
    ASSERT_GE(writes, int(guarded.size()));

    int refused = 0;
    // Fails each write of the settling in turn, from the first to the last counted one.
    for (int failing = 1; failing <= writes; ++failing) {
        SCOPED_TRACE(failing);
        put_back_book();
        put_back_writes = 0;
        put_back_failing_write = failing;
        set_write_fault_for_testing(full_disk_at_nth_write);
        try {
            // A failed write may make the opening throw. The state is checked below either way.
            open();
        } catch (const std::exception&) {
            // An opening that cannot write at all may refuse the book; what it left is checked below.
        }
        set_write_fault_for_testing(nullptr);
        const testenv::Files data = testenv::files_under(book.data_dir());
        // The guarded stores are either all as found (the settling refused) or all back (it
        // finished). A mix means some stores were put back and others not.
        EXPECT_TRUE(data == found || data == before) << "the stores are mixed";
        if (data == found) {
            ++refused;
            // A refused settling keeps the journal and makes no kept copy, so a later opening can
            // retry cleanly.
            EXPECT_TRUE(QFileInfo::exists(book.operation_journal()));
            EXPECT_EQ(kept_copies(), QStringList());
        }
        // With room again, the next opening settles it.
        open();
        EXPECT_EQ(testenv::files_under(book.data_dir()), before);
        EXPECT_FALSE(QFileInfo::exists(book.operation_journal()));
        book_opening::notice_shown(book);
    }
    // A failure at the copy of the stores found, or at any store staged (map.json did not exist
    // before: it is removed, not written), changes nothing.
    EXPECT_GE(refused, 1 + int(guarded.size()) - 1);
}

}  // namespace
