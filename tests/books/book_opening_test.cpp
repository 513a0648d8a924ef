/*
 * Tests what opening a book does before the author sees it: settling a whole-book restore that was
 * cut short, removing the program's own temporary leftovers, and taking the lock that allows one
 * window per book. HiddenBook lays out a book folder with its hidden folder and can write a
 * restore journal naming a rollback folder and a staging folder, so each case recreates one moment
 * of an interrupted restore. Lock tests start a separate child process that takes the lock and
 * answers on its output, then kill or release it. A test hook pauses a lock takeover so that two
 * threads can race over one stale lock file.
 */
#include "app/books/book_lock.h"
#include "app/books/book_manager.h"
#include "app/books/book_opening_checks.h"
#include "app/books/book_paths.h"
#include "app/books/restore_journal.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using testenv::Files;

// Entries of a folder, hidden ones included, sorted by name.
QStringList names_in(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A minimal novel store with the given title and a trailing newline, so the title alone tells
// which version of the data ended up in data/.
QByteArray novel(const char* title) {
    return QByteArray(R"({"format_version": 1, "novel_title": ")") + title + R"(", "chapters": []})" + "\n";
}

// The data of a book before a restore, and the data of the archive being restored.
const Files FORMER = {{"characters.json", "[]\n"}, {"novel.json", novel("還原前")}, {"world.json", "{\"entries\": []}\n"}};
// The extra map.json lets a comparison of whole file sets tell the restored data from the former
// data.
const Files RESTORED = {{"characters.json", "[{\"name\": \"林遠\"}]\n"},
                         {"novel.json", novel("備份")},
                         {"world.json", "{\"entries\": []}\n"},
                         {"map.json", "{}\n"}};

// Folder names in the forms the restore uses; the staging name's six-character suffix matters,
// because the leftovers test removes staging folders only with exactly that length.
const QString ROLLBACK = QStringLiteral("data_2026-03-01_14-05-09_0123abcd");
const QString STAGING = QStringLiteral(".book-restore.Ab12Cd");

// A book folder with its hidden folder, and no data/ unless a case writes one.
struct HiddenBook {
    TempFolder place;
    // Members are built in declaration order, so place exists before root uses it and root before
    // book does.
    QString root = resolved_path(place.file("book"));
    BookPaths book{root};

    // Creates only the hidden folder; a case writes data/ itself when it needs one.
    HiddenBook() { QDir().mkpath(book.hidden_dir()); }

    // By default the journal names this fixture's rollback and staging folders; a case can pass
    // another rollback name to point the journal elsewhere.
    void write_journal(const QString& rollback = ROLLBACK, const QString& staging = STAGING) {
        RestoreJournal journal;
        journal.backup_file = QStringLiteral("book_2026-03-01_14-05-00_89abcdef.zip");
        journal.rollback_folder = rollback;
        journal.staging_folder = staging;
        journal.started_at = QStringLiteral("2026-03-01T06:05:09+00:00");
        RestoreJournal::write(book, journal);
    }
    QString rollback() const { return book.restore_rollbacks_dir() + "/" + ROLLBACK; }
    QString staging() const { return book.hidden_dir() + "/" + STAGING; }
    // Folders under restore_rollbacks whose names start with failed_restore_, where a settlement
    // keeps a restored copy it did not apply.
    QStringList failed_restores() const {
        return names_in(book.restore_rollbacks_dir()).filter(QRegularExpression("^failed_restore_"));
    }
};

// Lets TEST_F bodies use HiddenBook's members directly.
class BookOpeningTest : public ::testing::Test, public HiddenBook {};

// ---- settling a restore that was cut short ----

TEST(BookOpening, EachStateOfACutShortRestoreEndsInOneCompleteVersion) {
    // Each case is one moment of a restore. data_after is what data/ must hold afterwards, warning
    // and title are the expected notice fields, text_holds are pieces the notice text must
    // contain, and kept_copy is what the single failed_restore folder must hold.
    const struct {
        const char* what;
        std::function<void(HiddenBook&)> arrange;
        Files data_after;
        bool warning;
        QString title;
        QStringList text_holds;
        Files kept_copy;  // the one failed_restore_ folder afterwards, or none
    } cases[] = {
        {"data/ set aside, the restored copy not yet moved in",
         [](HiddenBook& t) {
             // data/ is missing, the rollback holds the former data and the staging folder the
             // restored data: the former data goes back, and the unapplied copy is kept.
             t.write_journal();
             testenv::write_files(t.rollback(), FORMER);
             testenv::write_files(t.staging() + "/data", RESTORED);
         },
         FORMER, true, QStringLiteral("完整新書還原未完成"),
         {QStringLiteral("系統已把還原前的資料放回這本新書"), QStringLiteral("備份「book_2026-03-01_14-05-00_89abcdef.zip」的內容沒有套用"),
          QStringLiteral("「資料安全／版本復原」"), QStringLiteral("中斷時暫存的備份內容保留在：")},
         RESTORED},
        {"the restored copy moved in, the journal not yet removed",
         [](HiddenBook& t) {
             // data/ already holds the restored data, so the restore counts as done and the former
             // data stays in its rollback folder.
             t.write_journal();
             testenv::write_files(t.rollback(), FORMER);
             testenv::write_files(t.book.data_dir(), RESTORED);
         },
         RESTORED, false, QStringLiteral("完整新書還原已完成"),
         {QStringLiteral("備份「book_2026-03-01_14-05-00_89abcdef.zip」的內容已經完整放入這本新書"),
          QStringLiteral("還原前的資料保留在：")},
         {}},
        {"journal written, data/ not yet moved",
         [](HiddenBook& t) {
             // The journal exists, but data/ was never moved: nothing changes and no copy is kept.
             t.write_journal();
             testenv::write_files(t.book.data_dir(), FORMER);
             testenv::write_files(t.staging() + "/data", RESTORED);
         },
         FORMER, false, QStringLiteral("完整新書還原沒有進行"),
         {QStringLiteral("這本新書的資料沒有變更"), QStringLiteral("如仍要還原備份「book_2026-03-01_14-05-00_89abcdef.zip」")},
         {}},
        {"a restored copy that is no readable book is swapped back",
         [](HiddenBook& t) {
             // data/ holds a novel that does not parse, so the restore counts as incomplete; the
             // former data is swapped back and the broken copy is kept as the failed copy.
             t.write_journal();
             testenv::write_files(t.rollback(), FORMER);
             testenv::write_files(t.book.data_dir(), {{"novel.json", "{"}});
         },
         FORMER, true, QStringLiteral("完整新書還原未完成"), {QStringLiteral("系統已把還原前的資料放回這本新書")},
         {{"novel.json", "{"}}},
    };
    // Every case starts from a fresh book; in all of them the journal is removed and a notice is
    // returned.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HiddenBook t;
        c.arrange(t);
        const std::optional<OpeningNotice> notice = book_opening::settle_interrupted_restore(t.book);
        EXPECT_EQ(testenv::files_under(t.book.data_dir()), c.data_after);
        EXPECT_FALSE(QFileInfo::exists(t.book.restore_journal()));
        ASSERT_TRUE(notice.has_value());
        EXPECT_EQ(notice->warning, c.warning);
        EXPECT_EQ(notice->title, c.title);
        for (const QString& part : c.text_holds) EXPECT_TRUE(notice->text.contains(part)) << notice->text.toStdString();
        const QStringList kept = t.failed_restores();
        if (c.kept_copy.isEmpty()) {
            EXPECT_TRUE(kept.isEmpty());
        } else {
            ASSERT_EQ(kept.size(), 1);
            // Compares the whole file set of the one kept folder, so nothing of the restored copy
            // may be lost or added.
            EXPECT_EQ(testenv::files_under(t.book.restore_rollbacks_dir() + "/" + kept.first()), c.kept_copy);
        }
        // The restored data stays in its rollback folder exactly when it was complete.
        EXPECT_EQ(QFileInfo::exists(t.rollback()), c.data_after == RESTORED);
        // Settled once: a second look finds nothing.
        EXPECT_FALSE(book_opening::settle_interrupted_restore(t.book).has_value());
    }
}

// Each case leaves the book without data/ in a state the settlement will not repair by itself. It
// must throw a ValueError that points to where the former data may be found, and move or remove
// nothing.
TEST(BookOpening, AMissingDataFolderBesideRestoreFoldersIsADamagedBookLeftAlone) {
    const struct {
        const char* what;
        std::function<void(HiddenBook&)> arrange;
        QString names;  // the folder the message points to, relative to the hidden folder
    } cases[] = {
        {"an older version's rollback, no journal",
         [](HiddenBook& t) {
             // Two rollback folders and no journal; of the two, the message must name ROLLBACK.
             testenv::write_files(t.book.restore_rollbacks_dir() + "/data_2026-01-01_00-00-00_00000000", FORMER);
             testenv::write_files(t.rollback(), FORMER);
         },
         "restore_rollbacks/" + ROLLBACK},
        {"only a staging folder, no journal",
         [](HiddenBook& t) { testenv::write_files(t.staging() + "/data", RESTORED); }, STAGING + "/data"},
        {"a journal whose rollback folder is gone",
         [](HiddenBook& t) {
             t.write_journal();
             // The journal names ROLLBACK, but restore_rollbacks is empty, so the message can only
             // name that folder.
             QDir().mkpath(t.book.restore_rollbacks_dir());
         },
         "restore_rollbacks"},
        {"a journal that points outside the book",
         [](HiddenBook& t) {
             testenv::write_files(t.place.file("elsewhere"), RESTORED);
             // The journal's rollback name climbs out of the book with "..". The message still
             // points at the rollback inside the book, and the folder outside stays untouched.
             t.write_journal(QStringLiteral("data_/../../../elsewhere"));
             testenv::write_files(t.rollback(), FORMER);
         },
         "restore_rollbacks/" + ROLLBACK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HiddenBook t;
        c.arrange(t);
        // Snapshots the whole place, including any folder outside the book, so any move or removal
        // shows up.
        const Files before = testenv::files_under(t.place.path());
        const QString message = message_of<ValueError>([&] { book_opening::settle_interrupted_restore(t.book); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("這本新書缺少資料夾 data，")));
        EXPECT_TRUE(message.contains(QStringLiteral("系統沒有建立空白資料檔")));
        EXPECT_TRUE(message.contains(QStringLiteral("還原前的資料可能在：") + t.book.hidden_dir() + "/" + c.names + "\n"))
            << message.toStdString();
        EXPECT_EQ(testenv::files_under(t.place.path()), before) << "nothing is moved or removed";
        // Nor does the opening write blank files, even where it would fill a missing book.
        EXPECT_THROW(BookManager::open_book(t.root, BookOpening{.fill_missing =
                                                                    [](const QString& root) {
                                                                        // Even given a fill_missing hook that would write
                                                                        // the blank stores, open_book throws first.
                                                                        BookManager::write_missing_blank_files(root);
                                                                    }}),
                     ValueError);
        // The hook never ran, since data/ still does not exist.
        EXPECT_FALSE(QFileInfo::exists(t.book.data_dir()));
    }
}

// Settlement must not move anything through a link that leads out of the book. If
// restore_rollbacks is such a link, it refuses with a RuntimeError, whether data/ is missing or
// unreadable, and leaves the book and the journal as they were. If only the staging folder is such
// a link, it settles from the rollback inside the book and leaves the staged copy where it is.
TEST(BookOpening, ARestoreSettlementMovesNothingThroughALinkOutOfTheBook) {
    const struct {
        const char* what;
        bool data_unreadable;    // data/ stands but is no book, else data/ is missing
        bool rollbacks_linked;   // restore_rollbacks is a link to the outside folder
        bool settles;            // the settlement goes ahead with what lies inside the book
    } cases[] = {
        {"data/ missing, restore_rollbacks links out", false, true, false},
        {"data/ no book, restore_rollbacks links out", true, true, false},
        {"data/ missing, the staging folder links out", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HiddenBook t;
        const QString outside = t.place.file("outside");
        t.write_journal();
        // A data/ holding only a novel that does not parse.
        if (c.data_unreadable) testenv::write_files(t.book.data_dir(), {{"novel.json", "{"}});
        if (c.rollbacks_linked) {
            testenv::write_files(outside + "/" + ROLLBACK, FORMER);
            ASSERT_TRUE(QFile::link(outside, t.book.restore_rollbacks_dir()));
        } else {
            testenv::write_files(t.rollback(), FORMER);
            testenv::write_files(outside + "/data", RESTORED);
            ASSERT_TRUE(QFile::link(outside, t.staging()));
        }
        // Both snapshots are taken after the links exist, so any change made through a link shows
        // up in either one.
        const Files outside_before = testenv::files_under(outside);
        const Files book_before = testenv::files_under(t.root);
        if (c.settles) {
            ASSERT_TRUE(book_opening::settle_interrupted_restore(t.book).has_value());
            EXPECT_EQ(testenv::files_under(t.book.data_dir()), FORMER);
            EXPECT_TRUE(t.failed_restores().isEmpty()) << "the staged copy outside stays where it is";
        } else {
            const QString message = message_of<RuntimeError>([&] { book_opening::settle_interrupted_restore(t.book); });
            EXPECT_TRUE(message.startsWith(QStringLiteral("無法完成上次中斷的完整新書還原：這個路徑指向新書資料夾之外")))
                << message.toStdString();
            // The refusal names the path inside the book that leads out.
            EXPECT_TRUE(message.contains(t.book.restore_rollbacks_dir() + "/")) << message.toStdString();
            EXPECT_EQ(testenv::files_under(t.root), book_before) << "nothing in the book moved, the journal stays";
        }
        // In every case the folder outside the book ends exactly as it began.
        EXPECT_EQ(testenv::files_under(outside), outside_before);
    }
}

// open_book settles the restore before reading, so a completed restore opens with the restored
// title and its notice. In the second book the journal names no backup file and no start time, and
// the rollback holds only a novel. Putting that back leaves two required stores missing, so
// opening fails. The message starts with the missing-files text, then after a blank line gives the
// settlement notice, using a general wording because no backup file is named.
TEST_F(BookOpeningTest, TheOpeningTellsWhatItSettledAndSaysSoWhenTheBookStillCannotOpen) {
    write_journal();
    testenv::write_files(rollback(), FORMER);
    testenv::write_files(book.data_dir(), RESTORED);
    const OpenedBook opened = BookManager::open_book(root);
    EXPECT_EQ(opened.novel.novel_title, QStringLiteral("備份"));
    ASSERT_TRUE(opened.notice.has_value());
    EXPECT_EQ(opened.notice->title, QStringLiteral("完整新書還原已完成"));

    TempFolder other;
    const BookPaths broken(resolved_path(other.path()));
    QDir().mkpath(broken.hidden_dir());
    // Only the rollback and staging names are set; the backup file and start time stay empty.
    RestoreJournal::write(broken, RestoreJournal{QString(), ROLLBACK, STAGING, QString()});
    testenv::write_files(broken.restore_rollbacks_dir() + "/" + ROLLBACK, {{"novel.json", novel("缺檔")}});
    const QString message = message_of<ValueError>([&] { BookManager::open_book(broken.root()); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("這不是有效的 Solvane 新書資料夾，缺少：characters.json、world.json\n\n")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("系統已把還原前的資料放回這本新書"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("要還原的備份的內容沒有套用")));
}

// ---- leftovers ----

TEST_F(BookOpeningTest, OnlyTheProgramsOwnTemporaryNamesAreRemoved) {
    // The real stores stay in data/, so afterwards the book must hold exactly these plus the
    // look-alikes.
    testenv::write_files(book.data_dir(), FORMER);
    // Names the program itself writes: a point, a store name, eight lowercase hex digits and .tmp
    // or .restore, each in the folder where that kind is written. A staging folder with a
    // six-character suffix is removed whole.
    const QStringList leftovers = {
        "data/.novel.json.0123abcd.tmp",
        "data/.map.json.deadbeef.tmp",
        "data/.novel.restore.0123abcd.tmp",
        "data/.characters.json.0123abcd.restore",  // a store being put back from a snapshot
        "data/ai_quality_history.json.0123abcd.tmp",
        ".solvane/.restore_journal.json.0123abcd.tmp",
        ".solvane/recovery/.chapter-recovery.0123abcd.tmp",
        ".solvane/book_backups/.book-backup.0123abcd.tmp",
        ".solvane/novel_history/.import_2026-03-01_14-05-09_0123abcd.json.89abcdef.tmp",
        "exports/.霧港.docx.0123abcd.tmp",
        ".solvane/linked_updates/.history.json.0123abcd.tmp",
        ".solvane/cache/.fast-cache.0123abcd.tmp",
        ".solvane/cache/.author_analysis_memory.json.0123abcd.tmp",
        ".solvane/cache/segments/.character-cache.0123abcd.tmp",
        ".solvane/cache/segments/.article_style-cache.89abcdef.tmp",
        ".solvane/cache/manuscript_classification/.0123456789abcdef01234567.json.0123abcd.tmp",
        ".solvane/.book-restore.Ab12Cd/data/novel.json",
        ".solvane/.book-restore.zz9ZZ9/data/.world.json.0123abcd.tmp",
        // moved with the whole data/ by a restore
        ".solvane/restore_rollbacks/data_2026-03-01_14-05-09_0123abcd/.novel.json.0123abcd.tmp",
        ".solvane/restore_rollbacks/data_2026-03-01_14-05-09_0123abcd/.novel.restore.89abcdef.tmp",
        ".solvane/restore_rollbacks/failed_restore_2026-03-01_14-05-09_89abcdef/ai_quality_history.json.0123abcd.tmp",
        // snapshots being written: an analysis import's, and the opening's of the stores it found
        ".solvane/analysis_import_history/.before_analysis_import_2026-03-01_14-05-09_0123abcd.zip.89abcdef.tmp",
        ".solvane/analysis_import_history/.before_restore_2026-03-01_14-05-09_0123abcd.zip.89abcdef.tmp",
    };
    // Each look-alike differs from a removable name by one detail: letter case of the hex, number
    // of digits, an extra suffix, a name that is not a store, a subfolder, or the wrong folder.
    // All must survive.
    const QStringList look_alikes = {
        "data/.novel.json.0123ABCD.tmp",          // upper-case hex
        "data/.novel.json.0123abc.tmp",           // seven digits
        "data/.novel.json.0123abcd.tmp.bak",
        "data/novel.json.0123abcd.tmp",           // no point in front: only the AI call log's name is
        "data/.notes.txt.0123abcd.tmp",           // no store of data/
        "data/drafts/.novel.json.0123abcd.tmp",   // a folder of the author's own
        "data/my.tmp",
        "data/.characters.json.0123abcd.restore.bak",
        "data/.notes.txt.0123abcd.restore",
        "data/characters.json.0123abcd.restore",
        ".novel.json.0123abcd.tmp",               // the book folder itself
        ".solvane/references/.novel_article_database.json.0123abcd.tmp",  // shared by every book
        ".solvane/logs/.crash.json.0123abcd.tmp",
        ".solvane/book_backups/.book-backup.0123abcd.zip",
        ".solvane/.book-restore.Ab12C/data/novel.json",    // five characters
        ".solvane/.book-restore.Ab12Cde/data/novel.json",  // seven
        ".solvane/.book-restore.Ab-2Cd/data/novel.json",
        ".solvane/.book-restore.Qw12Er",                   // a file, not a folder
        ".solvane/restore_rollbacks/data_2026-03-01_14-05-09_0123abcd/novel.json",  // the data kept there
        ".solvane/restore_rollbacks/data_2026-03-01_14-05-09_0123abcd/.novel.json.0123ABCD.tmp",
        ".solvane/restore_rollbacks/data_2026-03-01_14-05-09_0123abcd/.notes.txt.0123abcd.tmp",
        ".solvane/restore_rollbacks/data_2026-03-01_14-05-09_0123abcd/drafts/.novel.json.0123abcd.tmp",
        ".solvane/restore_rollbacks/.novel.json.0123abcd.tmp",  // not inside a folder of restore_rollbacks
        ".solvane/opening_notice.json",
        "exports/.notes.pdf.0123abcd.tmp",
        ".solvane/linked_updates/history.json",
        ".solvane/cache/segments/character.json",
        ".solvane/cache/segments/.Character-cache.0123abcd.tmp",  // no segment's name
        ".solvane/cache/segments/.character-cache.0123abcd.tmp.1",
        ".solvane/cache/segments/old/.character-cache.0123abcd.tmp",
        ".solvane/cache/.fast-cache.0123abcd.json",
        ".solvane/cache/fast-cache.0123abcd.tmp",
        ".solvane/analysis_import_history/before_analysis_import_2026-03-01_14-05-09_0123abcd.zip",  // the snapshots
        ".solvane/analysis_import_history/before_restore_2026-03-01_14-05-09_0123abcd.zip",
        ".solvane/analysis_import_history/.before_analysis_import_2026-03-01_14-05-09_0123abcd.zip.89ABCDEF.tmp",
        ".solvane/analysis_import_history/.before_analysis_import_2026-03-01_14-05-09_0123abc.zip.89abcdef.tmp",
        ".solvane/analysis_import_history/.before_restore_2026-03-01_14-05_0123abcd.zip.89abcdef.tmp",  // no seconds
        ".solvane/analysis_import_history/.before_restore_2026-03-01_14-05-09_0123abcd.json.89abcdef.tmp",
        ".solvane/analysis_import_history/.before_story_analysis_2026-03-01_14-05-09_0123abcd.zip.89abcdef.tmp",
        ".solvane/analysis_import_history/.my_2026-03-01_14-05-09_0123abcd.zip.89abcdef.tmp",  // the author's
        ".solvane/analysis_import_history/.before_restore_2026-03-01_14-05-09_0123abcd.zip.89abcdef.tmp.1",
        ".solvane/analysis_import_history/old/.before_restore_2026-03-01_14-05-09_0123abcd.zip.89abcdef.tmp",
        ".solvane/.before_restore_2026-03-01_14-05-09_0123abcd.zip.89abcdef.tmp",  // not in its folder
    };
    // Every path gets the content "x"; write_file creates the folders along the way.
    for (const QString& path : leftovers + look_alikes) testenv::write_file(place.file("book/" + path), "x");
    // A link with a staging folder's name is not followed into the folder it names.
    testenv::write_file(place.file("outside/kept.json"), "{}");
    // A link named like a staging folder; removing it as a folder could reach the files it points
    // to.
    ASSERT_TRUE(QFile::link(place.file("outside"), book.hidden_dir() + "/.book-restore.Li9nk0"));

    EXPECT_EQ(book_opening::remove_leftovers(book), leftovers.size());  // a staging folder counts once
    QStringList expected = look_alikes;
    // The stores of data/ remain alongside the look-alikes.
    for (const QString& path : FORMER.keys()) expected << "data/" + path;
    QStringList remaining = testenv::files_under(root).keys();
    remaining.sort();
    expected.sort();
    EXPECT_EQ(remaining, expected);
    // The link itself stays, and the file it points to is untouched.
    EXPECT_TRUE(QFileInfo(book.hidden_dir() + "/.book-restore.Li9nk0").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(place.file("outside/kept.json")));
    // A second pass finds nothing, so a clean book reports zero.
    EXPECT_EQ(book_opening::remove_leftovers(book), 0);
}

// Each case makes one folder of the book a link to a folder outside, where a name lies that the
// clean-up would remove inside the book. Nothing is removed, and the count is zero.
TEST(BookOpening, LeftoversAreNotRemovedInAFolderThatLeadsOutOfTheBook) {
    const struct {
        const char* linked;   // the folder of the book that is a link to the outside folder
        const char* name;     // a name the clean-up removes in that folder of the book
    } cases[] = {
        {"exports", ".霧港.docx.0123abcd.tmp"},
        {".solvane/cache/segments", ".character-cache.0123abcd.tmp"},
        {".solvane/restore_rollbacks", "data_2026-03-01_14-05-09_0123abcd/.novel.json.0123abcd.tmp"},
        {".solvane", ".book-restore.Ab12Cd/data/novel.json"},
        {".solvane", "operation_journal.kept_1.json"},
        {".solvane/analysis_import_history", ".before_restore_2026-03-01_14-05-09_0123abcd.zip.89abcdef.tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linked);
        TempFolder place;
        const QString root = resolved_path(place.file("book"));
        testenv::write_files(root + "/data", FORMER);
        const QString outside = place.file("outside");
        testenv::write_file(outside + "/" + QString::fromUtf8(c.name), "x");
        const QString linked = root + "/" + c.linked;
        // The link's parent folders must exist before the link can be made.
        QDir().mkpath(QFileInfo(linked).path());
        ASSERT_TRUE(QFile::link(outside, linked));
        EXPECT_EQ(book_opening::remove_leftovers(BookPaths(root)), 0);
        EXPECT_TRUE(QFileInfo::exists(outside + "/" + QString::fromUtf8(c.name)));
    }
}

// Opening settles the restore first, so the staged copy is kept as the failed copy before the
// clean-up would remove the staging folder as a leftover.
TEST_F(BookOpeningTest, OpeningRemovesLeftoversOnlyAfterTheRestoreIsSettled) {
    // The staging folder of the cut-short restore gives the kept copy before it would be removed.
    write_journal();
    testenv::write_files(rollback(), FORMER);
    testenv::write_files(staging() + "/data", RESTORED);
    testenv::write_file(rollback() + "/.novel.json.0123abcd.tmp", "half");  // lies in the folder put back
    const OpenedBook opened = BookManager::open_book(root);
    ASSERT_TRUE(opened.notice.has_value());
    // data/ equals FORMER exactly: the temporary file that came back with the rollback folder was
    // removed after it returned to data/.
    EXPECT_EQ(testenv::files_under(book.data_dir()), FORMER);
    ASSERT_EQ(failed_restores().size(), 1);
    EXPECT_EQ(testenv::files_under(book.restore_rollbacks_dir() + "/" + failed_restores().first()), RESTORED);
    EXPECT_FALSE(QFileInfo::exists(staging()));
}

// ---- one window per book ----

// Another instance of the program that holds the book open.
class LockHolder {
public:
    // Starts the child with the book root and waits up to five seconds for it to start and print
    // its first line. The answer is "locked" when the child took the lock and "refused" when the
    // book was already held.
    explicit LockHolder(const QString& book_root) {
        process_.start(QStringLiteral(BOOK_LOCK_CHILD), {book_root});
        EXPECT_TRUE(process_.waitForStarted(5000));
        EXPECT_TRUE(process_.waitForReadyRead(5000));
        answer_ = process_.readLine().trimmed();
    }
    // Closing the child's input is how it is asked to finish; a child already gone needs nothing.
    ~LockHolder() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.closeWriteChannel();
        process_.waitForFinished(5000);
    }
    const QByteArray& answer() const { return answer_; }
    // SIGKILL gives the child no chance to release its lock, so the lock file stays behind.
    void kill() {
        ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), SIGKILL), 0);
        ASSERT_TRUE(process_.waitForFinished(5000));  // reaped: its process id is gone
    }
    // The orderly exit, after which the child's lock is released.
    void quit() {
        process_.closeWriteChannel();
        ASSERT_TRUE(process_.waitForFinished(5000));
    }

private:
    QProcess process_;
    QByteArray answer_;
};

// A lock held by a live instance on this computer refuses the opening before anything in the book
// changes. Once that instance is killed, its leftover lock file names a process that is gone, and
// the next opening takes it over.
TEST(BookLockTest, ABookOpenInAnotherInstanceIsRefusedUntouchedAndAStaleLockIsTakenOver) {
    TempFolder place;
    const QString root = BookManager::create_book(place.path(), QStringLiteral("霧港"));
    const QString leftover = root + "/data/.novel.json.0123abcd.tmp";
    // Looks like a leftover; it must survive the refused opening, so the clean-up runs only after
    // the lock is taken.
    testenv::write_file(leftover, "the other window's save in progress");
    {
        LockHolder other(root);
        ASSERT_EQ(other.answer(), "locked");
        const QString message = message_of<BookLockedError>([&] { BookManager::open_book(root); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("這本新書已在另一個視窗開啟，不能同時在兩個視窗編輯")));
        EXPECT_TRUE(message.contains(QStringLiteral("新書資料夾：") + root + "\n"));
        // The message names the holding program and its process id.
        EXPECT_TRUE(message.contains(QStringLiteral("book_lock_child（程序編號"))) << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("請刪除鎖定檔"))) << "a lock of this computer is checked, not deleted by hand";
        EXPECT_TRUE(QFileInfo::exists(leftover)) << "a refused opening touches nothing";

        other.kill();
        EXPECT_TRUE(QFileInfo::exists(root + "/.solvane/book.lock")) << "the killed instance left its lock";
        const OpenedBook opened = BookManager::open_book(root);
        // After the takeover the opening went on to remove the leftover.
        EXPECT_FALSE(QFileInfo::exists(leftover));
        LockHolder late(root);
        EXPECT_EQ(late.answer(), "refused") << "the new opening holds the lock now";
    }
    // The opened book is destroyed at the end of the block, which releases the lock and deletes
    // its file.
    EXPECT_FALSE(QFileInfo::exists(root + "/.solvane/book.lock")) << "released when the opened book goes";
    LockHolder after(root);
    EXPECT_EQ(after.answer(), "locked");
    after.quit();
    // After the child quits in order, the book opens with no error.
    EXPECT_NO_THROW(BookManager::open_book(root)) << "a lock released in order is free again";
}

// Within one process, a second opening of a held book is refused unless it passes the lock it
// already holds. The path differs through "..", yet it resolves to the same root, so the held lock
// is reused and the leftover clean-up is skipped.
TEST(BookLockTest, WithinOneProcessOnlyTheHolderMayOpenTheBookAgain) {
    TempFolder place;
    const QString root = BookManager::create_book(place.path(), QStringLiteral("霧港"));
    const QString other = BookManager::create_book(place.path(), QStringLiteral("雨巷"));
    OpenedBook first = BookManager::open_book(root);
    EXPECT_THROW(BookManager::open_book(root), BookLockedError) << "a second window of this instance";
    // Its own book opened again keeps the lock and leaves a save of its own under way alone.
    const QString saving = root + "/data/.novel.json.0123abcd.tmp";
    testenv::write_file(saving, "a save under way");
    // The same lock object comes back rather than a new one.
    const OpenedBook again = BookManager::open_book(root + "/../霧港", BookOpening{.held_lock = first.lock});
    EXPECT_EQ(again.lock, first.lock);
    EXPECT_TRUE(QFileInfo::exists(saving));
    // A held lock of another book does not open this one.
    EXPECT_THROW(BookManager::open_book(root, BookOpening{.held_lock = BookManager::open_book(other).lock}), BookLockedError);
}

// A lock naming another computer cannot be checked from here, so it is kept as it is. The message
// names that computer and ends with the lock file's path to delete by hand; once the file is
// removed, the book opens.
TEST(BookLockTest, ALockOfAnotherComputerIsKeptAndTheMessageSaysHowToFreeIt) {
    TempFolder place;
    const QString root = BookManager::create_book(place.path(), QStringLiteral("霧港"));
    const QString lock = root + "/.solvane/book.lock";
    // The lock of a window on another computer that shares the folder (process id, program, computer).
    testenv::write_file(lock, "4242\nSolvaneNovel\nanother-computer\n");
    const QString message = message_of<BookLockedError>([&] { BookManager::open_book(root); });
    EXPECT_TRUE(message.contains(QStringLiteral("電腦 another-computer"))) << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral("如果那台電腦上的程式已經關閉，請刪除鎖定檔 ") + lock + QStringLiteral(" 後再開啟。")));
    // The refusal leaves the lock file byte-identical.
    EXPECT_EQ(testenv::read_file(lock), "4242\nSolvaneNovel\nanother-computer\n");
    QFile::remove(lock);
    EXPECT_NO_THROW(BookManager::open_book(root));
}

// Sets a file's modification time `seconds` back, as if it had lain there that long.
void age_file(const QString& path, int seconds) {
    QFile file(path);
    // setFileTime works on an open file; read-only access is enough to change the time.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
}

// A lock file that names no complete owner, either empty or cut off in the computer's name, is
// taken over only once it is old; one with no age may still be being written. A lock of a live
// child here or of another computer refuses even when old.
TEST(BookLockTest, ALockThatNamesNoOwnerIsTakenOverOnceItIsOldAndEveryOtherLockStillRefuses) {
    const struct {
        const char* what;
        QByteArray lock;  // the lock file's bytes; empty with `live`: held by another instance here
        bool live;
        int age_seconds;
        bool taken_over;
        QString message_holds;  // when refused
    } cases[] = {
        {"empty (killed between creating and filling it), old", "", false, 60, true, {}},
        {"cut short in the computer's name, old", "4242\nSolvaneNovel\nanother-comp", false, 60, true, {}},
        {"empty, still inside its grace (being written now)", "", false, 0, false, QStringLiteral("請回到已開啟這本新書的視窗")},
        {"a live instance on this computer, old", "", true, 60, false, QStringLiteral("book_lock_child（程序編號")},
        {"another computer, old", "4242\nSolvaneNovel\nanother-computer\n", false, 60, false,
         QStringLiteral("如果那台電腦上的程式已經關閉，請刪除鎖定檔 ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder place;
        const QString root = BookManager::create_book(place.path(), QStringLiteral("霧港"));
        const QString lock = root + "/.solvane/book.lock";
        std::optional<LockHolder> other;
        // The live child writes its own lock; the lock is then aged like the others, so age alone
        // cannot free it.
        if (c.live) {
            other.emplace(root);
            ASSERT_EQ(other->answer(), "locked");
        } else {
            testenv::write_file(lock, c.lock);
        }
        age_file(lock, c.age_seconds);
        const QByteArray before = testenv::read_file(lock);
        if (c.taken_over) {
            std::optional<OpenedBook> opened;
            EXPECT_NO_THROW(opened.emplace(BookManager::open_book(root)));
            // After a takeover the lock file starts with this process's id and a newline.
            EXPECT_TRUE(testenv::read_file(lock).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + "\n"));
            LockHolder late(root);
            EXPECT_EQ(late.answer(), "refused");
        } else {
            const QString message = message_of<BookLockedError>([&] { BookManager::open_book(root); });
            EXPECT_TRUE(message.startsWith(QStringLiteral("這本新書已在另一個視窗開啟"))) << message.toStdString();
            EXPECT_TRUE(message.contains(c.message_holds)) << message.toStdString();
            // A refusal never rewrites the lock.
            EXPECT_EQ(testenv::read_file(lock), before);
        }
    }
}

// Two openers racing over one lock file that names no owner: the first is held inside its
// takeover (the stale file opened, not yet removed) until the second has made its whole attempt.
struct TakeoverRace {
    // State shared between the test thread and the pause hook. It is static because the hook is
    // installed as a plain function with no captures.
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline std::thread::id held_thread;
    static inline bool held = false;
    static inline bool second_done = false;

    // Takes the book's lock into `held`, or gives the refusal's message.
    static QString attempt(const QString& root, std::shared_ptr<BookLock>& held) {
        // acquire either returns the lock or throws BookLockedError, whose message is passed back;
        // an empty result means the lock was taken.
        try {
            held = BookLock::acquire(root);
        } catch (const BookLockedError& error) {
            return error.message();
        }
        return {};
    }

    // Called by BookLock inside a takeover. Only the first opener's thread stops here; it
    // announces that it is held and waits until the second opener is done, for at most ten
    // seconds.
    static void pause() {
        std::unique_lock lock(mutex);
        // The second opener passes straight through, so its own takeover is not paused.
        if (std::this_thread::get_id() != held_thread) return;
        held = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [] { return second_done; });
    }
};

// The first opener is held inside its takeover while the second makes a whole attempt; afterwards
// exactly one of them may hold the book.
TEST(BookLockTest, TwoOpenersTakingOverOneUnownedLockLeaveItToExactlyOne) {
    TempFolder place;
    const QString root = BookManager::create_book(place.path(), QStringLiteral("霧港"));
    const QString lock = root + "/.solvane/book.lock";
    testenv::write_file(lock, "");
    age_file(lock, 60);
    // The statics outlive each test, so they are reset before the hook is installed.
    TakeoverRace::held = TakeoverRace::second_done = false;
    BookLock::set_takeover_pause_for_testing(&TakeoverRace::pause);

    std::shared_ptr<BookLock> first;
    QString first_refusal;
    std::thread first_opener([&] {
        {
            std::lock_guard guard(TakeoverRace::mutex);
            TakeoverRace::held_thread = std::this_thread::get_id();
        }
        // held_thread is set under the mutex before the attempt, so pause can recognise this
        // thread.
        first_refusal = TakeoverRace::attempt(root, first);
    });
    {
        std::unique_lock wait(TakeoverRace::mutex);
        // Waits until the first opener is inside its takeover before the second one starts.
        EXPECT_TRUE(TakeoverRace::changed.wait_for(wait, std::chrono::seconds(10), [] { return TakeoverRace::held; }));
    }
    std::shared_ptr<BookLock> second;
    const QString second_refusal = TakeoverRace::attempt(root, second);
    {
        std::lock_guard guard(TakeoverRace::mutex);
        TakeoverRace::second_done = true;
        TakeoverRace::changed.notify_all();
    }
    first_opener.join();
    // The hook is removed before the assertions, so a failing check cannot leave later tests
    // paused.
    BookLock::set_takeover_pause_for_testing(nullptr);

    // Exactly one of the two pointers is non-null.
    ASSERT_NE(first == nullptr, second == nullptr) << "exactly one opener holds the book";
    const QString& refusal = first ? second_refusal : first_refusal;
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("這本新書已在另一個視窗開啟"))) << refusal.toStdString();
    // The lock file belongs to this process, whichever thread won.
    EXPECT_TRUE(testenv::read_file(lock).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + "\n"));
    LockHolder late(root);
    // A child started now is refused, so the winner's file is the one at the lock's path.
    EXPECT_EQ(late.answer(), "refused") << "the winner's lock file is the one at the path";
}

// Validation runs before the lock is taken, so a folder that is no book is refused and stays
// empty, with no hidden folder and no lock file.
TEST(BookLockTest, AFolderThatIsNoBookGetsNoLockFile) {
    TempFolder place;
    QDir().mkpath(place.file("photos"));
    EXPECT_TRUE(message_of<ValueError>([&] { BookManager::open_book(place.file("photos")); })
                    .startsWith(QStringLiteral("這不是有效的 Solvane 新書資料夾，缺少：")));
    EXPECT_TRUE(names_in(place.file("photos")).isEmpty());
}

}  // namespace
