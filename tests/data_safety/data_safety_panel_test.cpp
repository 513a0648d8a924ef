/*
 * Tests the data-safety page against a real book created in a fresh temporary folder for each
 * test. Each test builds a DataSafetyPanel through make_panel, drives it by calling its slots or
 * clicking its buttons, then checks the table, details box, status label, backup archives and
 * data/ files. Every dialog goes through CursorWatchingPrompter, which answers from the script in
 * prompts.answers and records each box shown, so a test must queue its answers before the action
 * that opens the boxes. The panel's prepare callback counts its calls and returns prepare_result,
 * which lets a test make the flush before an action fail. The second fixture adds novel.json
 * snapshots and checks their own list and restore path.
 */
#include "app/data_safety/data_safety_panel.h"

#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/books/operation_journal.h"
#include "app/chapters/novel_version_manager.h"
#include "app/common/errors.h"
#include "app/data_safety/book_backup_service.h"
#include "app/data_safety/operation_settlement.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>

namespace {

using Files = QMap<QString, QByteArray>;  // file name in data/ -> bytes

// Notes, at every box, whether a wait cursor was still showing.
class CursorWatchingPrompter : public ScriptedPrompter {
public:
    // Counts boxes opened while QApplication still had any override cursor; TearDown expects zero,
    // so every test also checks that the panel drops its wait cursor before showing a box.
    int boxes_under_wait_cursor = 0;

    // Each override samples the cursor through note() first, at the moment the box would open, and
    // only then hands over to the scripted prompter for the recorded entry and answer.
    void information(QWidget* parent, const QString& title, const QString& text) override {
        note();
        ScriptedPrompter::information(parent, title, text);
    }
    void critical(QWidget* parent, const QString& title, const QString& text) override {
        note();
        ScriptedPrompter::critical(parent, title, text);
    }
    bool question(QWidget* parent, const QString& title, const QString& text, bool default_yes) override {
        note();
        // Kept so tests can check that destructive questions default to No; the scripted answer,
        // not this default, decides the result.
        last_question_default_yes = default_yes;
        return ScriptedPrompter::question(parent, title, text, default_yes);
    }
    std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                     const QString& text) override {
        note();
        return ScriptedPrompter::get_text(parent, title, label, text);
    }
    // Starts true, so an EXPECT_FALSE on it only passes once a question with a No default has
    // actually been asked.
    bool last_question_default_yes = true;

private:
    // Only the presence of an override cursor is counted, whatever its shape; the wait-cursor
    // shape itself is checked in the swap-failure test.
    void note() {
        if (QApplication::overrideCursor()) ++boxes_under_wait_cursor;
    }
};

// Shared fixture: a new book per test, a recording prompter, and a prepare callback whose result
// tests can switch. Members are built in declaration order, so the folder exists before the book
// path is set, and scope is built after and destroyed before the prompter it refers to.
class DataSafetyPanelTest : public ::testing::Test {
protected:
    // create_book returns the book's folder path; every helper below derives its paths from it.
    void SetUp() override { book = BookManager::create_book(folder.path(), QStringLiteral("測試書")); }

    // Runs after every test, passing or failing, so no test can leave a wait cursor behind or show
    // a box under one without being reported.
    void TearDown() override {
        EXPECT_EQ(prompts.boxes_under_wait_cursor, 0);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }

    QString data_path(const QString& name) const { return book + QStringLiteral("/data/") + name; }
    // Whole-book backups are looked for here; archives() lists only the *.zip files in it.
    QString backup_dir() const { return book + QStringLiteral("/.solvane/book_backups"); }

    Files data_files() const { return files_in(book + QStringLiteral("/data")); }
    // Reads every regular file, hidden ones included, into a name-to-bytes map sorted by name.
    // Comparing two Files values therefore checks both which files exist and every byte, but
    // subfolders are not compared.
    static Files files_in(const QString& folder) {
        Files files;
        for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
            files.insert(info.fileName(), testenv::read_file(info.absoluteFilePath()));
        return files;
    }
    // Sorted by name, so two lists taken before and after an action compare equal only if no
    // archive was added or removed.
    QStringList archives() const { return QDir(backup_dir()).entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name); }

    // The lambda is the panel's prepare step and captures this, so a panel must not outlive the
    // fixture. It reads prepare_result on each call, so changing that flag after the panel is made
    // affects the next action.
    std::unique_ptr<DataSafetyPanel> make_panel() {
        return std::make_unique<DataSafetyPanel>(book, [this] {
            ++prepare_calls;
            return prepare_result;
        });
    }

    // Makes a backup through the page, answering the name box with `label`.
    void backup_through(DataSafetyPanel& panel, const QString& label) {
        // The answer is queued first because create_backup opens the name box at once and takes it
        // from the script.
        prompts.answers << label;
        panel.create_backup();
    }

    // Reads the text of every column of row r; each cell must have an item, so it is only used on
    // filled rows.
    static QStringList row(const DataSafetyPanel& panel, int r) {
        QStringList out;
        for (int c = 0; c < panel.table()->columnCount(); ++c) out << panel.table()->item(r, c)->text();
        return out;
    }

    TempFolder folder;
    QString book;
    CursorWatchingPrompter prompts;
    ScopedPrompter scope{prompts};
    // Counts prepare calls across all panels made by this fixture, which lets tests prove an
    // action stopped before or after the flush.
    int prepare_calls = 0;
    bool prepare_result = true;
};

// A book with no archives: empty table, placeholder only, the count shown as 0, and only create
// and refresh enabled.
TEST_F(DataSafetyPanelTest, BookWithoutBackupsShowsAnEmptyPage) {
    auto panel = make_panel();
    EXPECT_EQ(panel->table()->rowCount(), 0);
    EXPECT_TRUE(panel->details_box()->toPlainText().isEmpty());
    EXPECT_EQ(panel->details_box()->placeholderText(), QStringLiteral("選取備份後會顯示內容摘要與完整性。"));
    EXPECT_EQ(panel->status_label()->text(), QStringLiteral("目前共有 0 個完整新書備份"));
    EXPECT_FALSE(panel->show_button()->isEnabled());
    EXPECT_FALSE(panel->restore_button()->isEnabled());
    EXPECT_TRUE(panel->create_button()->isEnabled());
    EXPECT_TRUE(panel->refresh_button()->isEnabled());
    EXPECT_FALSE(panel->selected_record().has_value());

    QStringList headers;
    for (int c = 0; c < panel->table()->columnCount(); ++c) headers << panel->table()->horizontalHeaderItem(c)->text();
    // Seven columns in this fixed order; row() results are indexed by it in later tests, e.g.
    // first[3] for chapters and first[6] for integrity.
    EXPECT_EQ(headers, (QStringList{"建立時間", "備份名稱", "小說", "章節", "人物", "大小", "完整性"}));
    EXPECT_EQ(panel->table()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(panel->table()->verticalHeader()->isHidden());

    // Restoring with nothing selected does nothing at all.
    panel->restore_selected();
    // With no row selected, restore_selected returns before the prepare step, so no flush happens
    // and no box opens.
    EXPECT_EQ(prepare_calls, 0);
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(DataSafetyPanelTest, BackupWithTheOfferedNameHeadsTheTableAndIsShown) {
    auto panel = make_panel();
    prompts.answers << QStringLiteral("手動備份");
    // Clicking the button runs the same path as create_backup: prepare, name box, backup, report.
    panel->create_button()->click();

    EXPECT_EQ(prepare_calls, 1);
    // Exactly two boxes: the name prompt and then the success report, with no question in between.
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("text"));
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("建立完整新書備份"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("備份名稱："));
    // The name box is prefilled with 手動備份, and the scripted answer repeats that same name.
    EXPECT_EQ(prompts.offered_texts, QStringList{QStringLiteral("手動備份")});

    ASSERT_EQ(panel->records().size(), 1);
    const BackupRecord& made = panel->records().first();
    EXPECT_TRUE(QFileInfo(made.path()).isFile());
    EXPECT_EQ(archives().size(), 1);
    EXPECT_EQ(prompts.shown[1].kind, QStringLiteral("information"));
    EXPECT_EQ(prompts.shown[1].title, QStringLiteral("完整備份已建立"));
    EXPECT_EQ(prompts.shown[1].text, made.summary());

    const QStringList first = row(*panel, 0);
    // The first column is a local timestamp in the form yyyy-MM-dd hh:mm:ss with zero-padded
    // fields.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(first[0]).hasMatch())
        << first[0].toStdString();
    // A freshly created book has its own title, zero chapters and zero characters, and a sound
    // archive shows 通過 in the integrity column.
    EXPECT_EQ(first.mid(1), (QStringList{"手動備份", "測試書", "0", "0", made.size_label(), "通過"}));
    ASSERT_TRUE(panel->selected_record().has_value());
    EXPECT_EQ(panel->selected_record()->path(), made.path());
    EXPECT_EQ(panel->details_box()->toPlainText(), made.summary());
    EXPECT_EQ(panel->status_label()->text(), QStringLiteral("目前共有 1 個完整新書備份"));
    EXPECT_TRUE(panel->show_button()->isEnabled());
    EXPECT_TRUE(panel->restore_button()->isEnabled());

    // A second backup heads the table in turn and is the one selected and shown.
    backup_through(*panel, QStringLiteral("第二版"));
    ASSERT_EQ(panel->records().size(), 2);
    EXPECT_EQ(panel->records().first().label(), QStringLiteral("第二版"));
    EXPECT_EQ(panel->table()->currentRow(), 0);
    EXPECT_EQ(panel->details_box()->toPlainText(), panel->records().first().summary());
    EXPECT_EQ(prompts.shown.last().text, panel->records().first().summary());
}

// Selecting a row drives the details box; a backup made without the page appears only after a
// refresh.
TEST_F(DataSafetyPanelTest, SelectingARowShowsItsSummaryAndRefreshSeesOtherBackups) {
    auto panel = make_panel();
    backup_through(*panel, QStringLiteral("甲"));
    backup_through(*panel, QStringLiteral("乙"));
    // Row 1 is the older backup 甲, because 乙 was made later and heads the list.
    panel->table()->selectRow(1);
    EXPECT_EQ(panel->selected_record()->label(), QStringLiteral("甲"));
    EXPECT_EQ(panel->details_box()->toPlainText(), panel->records().at(1).summary());

    // A backup taken elsewhere shows after "重新整理", and the newest row is selected again.
    BookBackupService(book).create_backup(QStringLiteral("GPT 控制通道寫入前"), QStringLiteral("before_gpt_control"));
    EXPECT_EQ(panel->table()->rowCount(), 2);
    panel->refresh_button()->click();
    EXPECT_EQ(panel->table()->rowCount(), 3);
    EXPECT_EQ(panel->table()->currentRow(), 0);
    EXPECT_EQ(panel->details_box()->toPlainText(), panel->records().first().summary());
    EXPECT_EQ(panel->status_label()->text(), QStringLiteral("目前共有 3 個完整新書備份"));

    // "查看備份內容" shows the current row's summary again after the box was cleared.
    panel->details_box()->clear();
    // The show button refills the details box from the current row, even after the box was cleared
    // by hand.
    panel->show_button()->click();
    EXPECT_EQ(panel->details_box()->toPlainText(), panel->records().first().summary());
}

// Each case writes three data files and checks the counts in the row and the details. Case one:
// three chapter entries give 3, a top-level array of two characters gives 2, and entries with one
// item gives 設定：1. Case two: an empty title shows 未命名小說, characters wrapped in an object count 0,
// and a top-level world array of two gives 設定：2. Case three: a missing title also shows 未命名小說, and
// entries given as an object gives 設定：0.
TEST_F(DataSafetyPanelTest, RowsCountChaptersAndCharactersOfTheBackedUpData) {
    struct Case {
        const char* novel;
        const char* characters;
        const char* world;
        QString title;
        QString chapters;
        QString people;
        QString world_line;
    };
    const QList<Case> cases = {
        {R"({"novel_title": "長夜", "chapters": [{"id": "a"}, {"id": "b"}, {"id": "c"}]})",
         R"([{"name": "甲"}, {"name": "乙"}])", R"({"entries": [{"name": "城"}]})", "長夜", "3", "2", "設定：1"},
        {R"({"novel_title": "", "chapters": []})", R"({"characters": [{"name": "甲"}]})",
         R"([{"name": "城"}, {"name": "河"}])", "未命名小說", "0", "0", "設定：2"},
        {R"({"chapters": [{"id": "a"}]})", R"([])", R"({"entries": {"name": "城"}})", "未命名小說", "1", "0", "設定：0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.novel);
        testenv::write_file(data_path("novel.json"), c.novel);
        testenv::write_file(data_path("characters.json"), c.characters);
        testenv::write_file(data_path("world.json"), c.world);
        // A new panel per case; the previous case's panel is destroyed when its loop body ends.
        auto panel = make_panel();
        backup_through(*panel, QStringLiteral("計數"));
        // The new backup is the selected row, so currentRow reads the counts just made.
        const QStringList first = row(*panel, panel->table()->currentRow());
        EXPECT_EQ(first[2], c.title);
        EXPECT_EQ(first[3], c.chapters);
        EXPECT_EQ(first[4], c.people);
        const QStringList lines = panel->details_box()->toPlainText().split('\n');
        EXPECT_TRUE(lines.contains(QStringLiteral("章節：") + c.chapters));
        EXPECT_TRUE(lines.contains(QStringLiteral("人物：") + c.people));
        EXPECT_TRUE(lines.contains(c.world_line));
    }
}

TEST_F(DataSafetyPanelTest, CancelledNameOrRefusedPrepareMakesNoBackup) {
    auto panel = make_panel();
    // An empty QVariant stands for a cancelled name box: only that box is shown and no archive is
    // written.
    prompts.answers << QVariant();
    panel->create_backup();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("建立完整新書備份")});
    EXPECT_TRUE(archives().isEmpty());
    EXPECT_EQ(panel->table()->rowCount(), 0);

    // A failed flush stops before any box: neither the name box nor the restore question opens.
    backup_through(*panel, QStringLiteral("留存"));
    const int shown = static_cast<int>(prompts.shown.size());
    const Files before = data_files();
    prepare_result = false;
    const int calls = prepare_calls;
    panel->create_backup();
    panel->restore_selected();
    // Each action called prepare once, and both stopped right there: no new box, archive or data
    // change.
    EXPECT_EQ(prepare_calls, calls + 2);
    EXPECT_EQ(prompts.shown.size(), shown);
    EXPECT_EQ(archives().size(), 1);
    EXPECT_EQ(data_files(), before);
}

TEST_F(DataSafetyPanelTest, FailedBackupShowsTheServiceMessageAndChangesNothing) {
    auto panel = make_panel();
    backup_through(*panel, QStringLiteral("好的"));
    const QStringList before = archives();
    const QString shown_summary = panel->details_box()->toPlainText();

    QByteArray with_bom = testenv::read_file(data_path("novel.json"));
    // The prepended UTF-8 byte-order mark makes the backup service reject novel.json as damaged.
    with_bom.prepend("\xEF\xBB\xBF");
    testenv::write_file(data_path("novel.json"), with_bom);
    backup_through(*panel, QStringLiteral("壞的"));

    const auto& box = prompts.shown.last();
    EXPECT_EQ(box.kind, QStringLiteral("critical"));
    EXPECT_EQ(box.title, QStringLiteral("備份失敗"));
    // The critical box starts with the service's message naming the damaged file; the page keeps
    // its earlier row and summary.
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("資料檔格式損壞：novel.json（"))) << box.text.toStdString();
    EXPECT_EQ(archives(), before);
    EXPECT_EQ(panel->table()->rowCount(), 1);
    EXPECT_EQ(panel->details_box()->toPlainText(), shown_summary);
}

TEST_F(DataSafetyPanelTest, RestorePutsTheBackedUpDataBackAndReportsIt) {
    // One chapter is written so the confirmation question reads 章節 1.
    testenv::write_file(data_path("novel.json"), R"({"novel_title": "測試書", "chapters": [{"id": "a"}]})");
    const Files saved = data_files();
    auto panel = make_panel();
    backup_through(*panel, QStringLiteral("第一章完成"));
    const BackupRecord chosen = panel->records().first();

    // Changes made after the backup, including an extra file later.json; since saved has no such
    // file, the restore must remove it as well.
    testenv::write_file(data_path("novel.json"), R"({"novel_title": "改過", "chapters": []})");
    testenv::write_file(data_path("characters.json"), "[{\"name\": \"新人\"}]");
    testenv::write_file(data_path("later.json"), "{}");
    const Files changed = data_files();

    QSignalSpy restored(panel.get(), &DataSafetyPanel::data_restored);
    qsizetype boxes_at_signal = -1;
    // Records how many boxes were shown when data_restored fired, so the last check can tell
    // whether the signal came after the report.
    QObject::connect(panel.get(), &DataSafetyPanel::data_restored, [&] { boxes_at_signal = prompts.shown.size(); });
    const int calls = prepare_calls;
    prompts.answers << true;
    panel->restore_button()->click();

    // A restore runs the prepare step exactly once.
    EXPECT_EQ(prepare_calls, calls + 1);
    EXPECT_EQ(data_files(), saved);
    EXPECT_EQ(restored.count(), 1);

    ASSERT_GE(prompts.shown.size(), 2);
    // The question is the second-to-last box and the success report the last, since the restore
    // itself adds no other box.
    const auto& question = prompts.shown[prompts.shown.size() - 2];
    EXPECT_EQ(question.kind, QStringLiteral("question"));
    EXPECT_EQ(question.title, QStringLiteral("確認還原完整新書"));
    EXPECT_EQ(question.text, QStringLiteral("準備還原：第一章完成\n章節 1｜人物 0\n\n"
                                            "目前資料會先建立完整備份，還原後所有頁面會重新載入。\n確定繼續嗎？"));
    // The restore question defaults to No, so a stray Enter does not overwrite the book.
    EXPECT_FALSE(prompts.last_question_default_yes);

    // The safety backup of the data just replaced heads the refreshed list.
    ASSERT_EQ(panel->records().size(), 2);
    const BackupRecord safety = panel->records().first();
    EXPECT_TRUE(QFileInfo(safety.path()).fileName().startsWith(QStringLiteral("before_restore_")));
    EXPECT_EQ(safety.label(), QStringLiteral("還原前自動備份"));
    EXPECT_EQ(panel->table()->currentRow(), 0);

    // The rollback folder holds the data exactly as it was right before the restore, later.json
    // included.
    const QStringList rollbacks = QDir(book + "/.solvane/restore_rollbacks").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(rollbacks.size(), 1);
    const QString rollback = book + "/.solvane/restore_rollbacks/" + rollbacks.first();
    EXPECT_EQ(files_in(rollback), changed);

    const auto& report = prompts.shown.last();
    EXPECT_EQ(report.kind, QStringLiteral("information"));
    EXPECT_EQ(report.title, QStringLiteral("完整新書已還原"));
    // The report names the safety archive's path, then the rollback folder's absolute path.
    EXPECT_EQ(report.text, QStringLiteral("資料已還原並完成格式核對。\n\n還原前自動備份：\n") + safety.path() +
                               QStringLiteral("\n\n原資料回滾副本：\n") + QFileInfo(rollback).absoluteFilePath());
    EXPECT_EQ(boxes_at_signal, prompts.shown.size());  // sent after the success box was closed
}

// The way out of an interrupted operation that the opening cannot put back (its backup is gone):
// the author restores a whole-book backup here, and that ends the operation. Of the files outside
// data/ that it wrote, one is put back from its copy, one whose copy is gone is left as found, and
// one that did not exist before goes.
TEST_F(DataSafetyPanelTest, RestoringAWholeBookBackupEndsAnInterruptedOperation) {
    // history and notes get content before begin, so the journal keeps copies of them; fresh does
    // not yet exist.
    const BookPaths paths(book);
    auto panel = make_panel();
    backup_through(*panel, QStringLiteral("作者的備份"));
    const Files chosen = data_files();
    const QString history = paths.linked_update_history();
    const QString notes = paths.hidden_dir() + "/notes.json";
    const QString fresh = paths.hidden_dir() + "/fresh.json";
    testenv::write_file(history, "{\"transactions\": []}\n");
    testenv::write_file(notes, "before");
    const QString gone_backup = backup_dir() + "/before_linked_update_gone.zip";
    // The backup path named in the journal is never created, so opening the book could not put
    // this operation back.
    OperationJournal::begin(paths, OperationJournal::LINKED_UPDATE, gone_backup, {history, notes, fresh});
    testenv::write_file(data_path("characters.json"), "[{\"name\": \"寫了一半\"}]");
    // Every listed file is overwritten, as if the operation stopped partway through.
    for (const QString& path : {history, notes, fresh}) testenv::write_file(path, "half written");
    QFile::remove(paths.operation_kept_file(2));  // the copy of notes.json is gone

    prompts.answers << true;
    panel->restore_button()->click();

    EXPECT_EQ(data_files(), chosen);
    EXPECT_EQ(testenv::read_file(history), "{\"transactions\": []}\n");
    EXPECT_EQ(testenv::read_file(notes), "half written");
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_FALSE(QFileInfo::exists(paths.operation_journal()));
    // The journal and the kept files, checked as 1 to 3 for the three listed paths, are all
    // removed once the operation has ended.
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(QFileInfo::exists(paths.operation_kept_file(n)));
    ASSERT_GE(prompts.shown.size(), 2);
    const auto& question = prompts.shown[prompts.shown.size() - 2];
    EXPECT_TRUE(question.text.contains(QStringLiteral("這本新書有一項中斷、尚未復原的操作：上次的「正文資料連動更新」。還原後這項操作就此結束")))
        << question.text.toStdString();
    const auto& report = prompts.shown.last();
    EXPECT_EQ(report.kind, QStringLiteral("information"));
    EXPECT_TRUE(report.text.contains(QStringLiteral("中斷的操作（上次的「正文資料連動更新」）已隨這次還原結束")))
        << report.text.toStdString();
    EXPECT_TRUE(report.text.contains(QStringLiteral("操作前的副本已不存在，沒有放回，保持原樣：\nnotes.json")));

    // Reopening the book with the settling hook gives no notice, which confirms that nothing
    // interrupted is left.
    const OpenedBook opened =
        BookManager::open_book(book, BookOpening{.settle_operation = book_opening::settle_interrupted_operation});
    EXPECT_FALSE(opened.notice.has_value());
}

// A journal naming a file that leads out of the book never makes the restore write there: the
// restore happens, the journal stays, and the box says why.
TEST_F(DataSafetyPanelTest, AJournalLeadingOutOfTheBookStaysAfterTheRestore) {
    const BookPaths paths(book);
    auto panel = make_panel();
    backup_through(*panel, QStringLiteral("作者的備份"));
    const Files chosen = data_files();
    const QString outside = folder.path() + "/outside";
    testenv::write_file(outside + "/notes.json", "outside");
    // The journal is written while the listed path still lies inside the book's hidden folder.
    OperationJournal::begin(paths, OperationJournal::CASCADE_DELETE, backup_dir() + "/gone.zip",
                            {paths.hidden_dir() + "/linked/notes.json"});
    // Only afterwards is linked made a symbolic link to a folder outside the book, so the listed
    // notes.json now resolves outside it.
    ASSERT_TRUE(QFile::link(outside, paths.hidden_dir() + "/linked"));
    // The journal's bytes are kept so the check below can prove the restore left it untouched.
    const QByteArray journal = testenv::read_file(paths.operation_journal());
    testenv::write_file(data_path("characters.json"), "[{\"name\": \"寫了一半\"}]");

    prompts.answers << true;
    panel->restore_button()->click();

    EXPECT_EQ(data_files(), chosen);
    EXPECT_EQ(testenv::read_file(outside + "/notes.json"), "outside");
    EXPECT_EQ(testenv::read_file(paths.operation_journal()), journal);
    const auto& report = prompts.shown.last();
    // The restore still succeeds, but the report is a warning rather than information, because the
    // journal remains.
    EXPECT_EQ(report.kind, QStringLiteral("warning"));
    EXPECT_EQ(report.title, QStringLiteral("完整新書已還原"));
    EXPECT_TRUE(report.text.contains(QStringLiteral("但中斷的操作（上次的「清除連帶關係」）沒有結束，操作紀錄檔仍保留：") +
                                     paths.operation_journal() + QStringLiteral("\n原因：")))
        << report.text.toStdString();
}

TEST_F(DataSafetyPanelTest, AnsweringNoChangesNothing) {
    auto panel = make_panel();
    backup_through(*panel, QStringLiteral("舊版"));
    testenv::write_file(data_path("novel.json"), R"({"novel_title": "新版", "chapters": []})");
    const Files before = data_files();
    const QStringList archives_before = archives();
    QSignalSpy restored(panel.get(), &DataSafetyPanel::data_restored);

    // Answering No to the question must leave everything as it was.
    prompts.answers << false;
    panel->restore_selected();

    EXPECT_EQ(prompts.shown.last().kind, QStringLiteral("question"));
    EXPECT_EQ(data_files(), before);
    EXPECT_EQ(archives(), archives_before);
    // No rollback folder is even created, which shows nothing ran past the question.
    EXPECT_FALSE(QDir(book + "/.solvane/restore_rollbacks").exists());
    EXPECT_EQ(restored.count(), 0);
}

TEST_F(DataSafetyPanelTest, RestoreRefusedByTheServiceShowsItsMessageAndSendsNoSignal) {
    auto panel = make_panel();
    backup_through(*panel, QStringLiteral("舊版"));
    QSignalSpy restored(panel.get(), &DataSafetyPanel::data_restored);

    // Without a required file the current data cannot be backed up first, so nothing is restored.
    QFile::remove(data_path("world.json"));
    const Files before = data_files();
    prompts.answers << true;
    panel->restore_selected();

    const auto& box = prompts.shown.last();
    EXPECT_EQ(box.kind, QStringLiteral("critical"));
    EXPECT_EQ(box.title, QStringLiteral("還原失敗"));
    EXPECT_EQ(box.text, QStringLiteral("目前新書缺少必要資料檔，不能建立完整備份。"));
    EXPECT_EQ(data_files(), before);
    EXPECT_EQ(restored.count(), 0);
    // The list is not refreshed with any new record when the restore is refused.
    EXPECT_EQ(panel->records().size(), 1);
}

TEST_F(DataSafetyPanelTest, RestoreOverDamagedDataNamesTheDamagedFilesKept) {
    auto panel = make_panel();
    const Files saved = data_files();
    backup_through(*panel, QStringLiteral("好的版本"));
    // Truncated JSON, followed by bytes that are not valid UTF-8, so two data files are damaged at
    // once.
    const QByteArray damaged = "{\"novel_title\": \"斷";
    testenv::write_file(data_path("novel.json"), damaged);
    testenv::write_file(data_path("world.json"), "\xFF\xFE not utf-8");
    QSignalSpy restored(panel.get(), &DataSafetyPanel::data_restored);

    prompts.answers << true;
    panel->restore_selected();

    EXPECT_EQ(data_files(), saved);
    EXPECT_EQ(restored.count(), 1);
    // The damaged data cannot be archived, so no safety archive is added, yet the restore goes
    // ahead and data_restored fires.
    EXPECT_EQ(archives().size(), 1);  // no safety archive could be made
    const QStringList rollbacks = QDir(book + "/.solvane/restore_rollbacks").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(rollbacks.size(), 1);
    const QString rollback = QDir(book + "/.solvane/restore_rollbacks/" + rollbacks.first()).absolutePath();
    // The damaged novel.json survives only in the rollback folder, byte for byte.
    EXPECT_EQ(testenv::read_file(rollback + "/novel.json"), damaged);

    const auto& report = prompts.shown.last();
    EXPECT_EQ(report.title, QStringLiteral("完整新書已還原"));
    // The report says no safety backup was made and lists each damaged file by name that exists
    // only in the rollback copy.
    EXPECT_EQ(report.text, QStringLiteral("資料已還原並完成格式核對。\n\n還原前自動備份：\n"
                                          "未建立（原資料有損壞的檔案，無法建立完整備份）\n\n"
                                          "以下損壞的原資料檔未收入任何備份，只保留在原資料回滾副本中：\n"
                                          "novel.json\nworld.json\n\n原資料回滾副本：\n") +
                               rollback);
}

TEST_F(DataSafetyPanelTest, CorruptBackupGivesTheServiceMessageAndLeavesDataAlone) {
    auto panel = make_panel();
    backup_through(*panel, QStringLiteral("將損壞"));
    const QString path = panel->records().first().path();
    ASSERT_TRUE(panel->restore_button()->isEnabled());

    // Damaged after it was listed as sound: the restore verifies it again.
    QByteArray bytes = testenv::read_file(path);
    // Cutting the archive in half after it was listed as sound makes the restore's own check fail.
    testenv::write_file(path, bytes.left(bytes.size() / 2));
    QString expected;
    // The expected message comes from the service itself, so the box text is compared with exactly
    // what inspect_backup raises.
    try {
        BookBackupService(book).inspect_backup(path);
    } catch (const RuntimeError& error) {
        expected = error.message();
    }
    ASSERT_TRUE(expected.startsWith(QStringLiteral("無法讀取完整新書備份："))) << expected.toStdString();

    testenv::write_file(data_path("novel.json"), R"({"novel_title": "現在", "chapters": []})");
    const Files before = data_files();
    QSignalSpy restored(panel.get(), &DataSafetyPanel::data_restored);
    prompts.answers << true;
    panel->restore_selected();

    EXPECT_EQ(prompts.shown.last().title, QStringLiteral("還原失敗"));
    EXPECT_EQ(prompts.shown.last().text, expected);
    EXPECT_EQ(data_files(), before);
    // Still one archive: the restore stopped before making any safety backup.
    EXPECT_EQ(archives().size(), 1);
    EXPECT_EQ(restored.count(), 0);
}

TEST_F(DataSafetyPanelTest, UnreadableArchiveIsListedAsInvalidAndCannotBeRestored) {
    auto panel = make_panel();
    backup_through(*panel, QStringLiteral("正常"));
    // The 17-byte text is not a zip, so listing it yields an invalid record sized 17 B.
    testenv::write_file(backup_dir() + "/foreign.zip", "not a zip archive");
    QFile archive(backup_dir() + "/foreign.zip");
    ASSERT_TRUE(archive.open(QIODevice::ReadWrite));
    // The modification time is set 60 seconds ahead so this archive sorts as the newest and heads
    // the list.
    archive.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
    archive.close();
    panel->refresh();

    ASSERT_EQ(panel->records().size(), 2);
    const BackupRecord bad = panel->records().first();
    ASSERT_FALSE(bad.valid());
    const QStringList first = row(*panel, 0);
    // The label comes from the file name without .zip; the novel column shows — and chapters 0.
    EXPECT_EQ(first.mid(1, 3), (QStringList{"foreign", "—", "0"}));
    EXPECT_EQ(first[5], QStringLiteral("17 B"));
    EXPECT_EQ(first[6], QStringLiteral("損壞／無效"));
    EXPECT_EQ(row(*panel, 1)[6], QStringLiteral("通過"));

    panel->table()->selectRow(1);
    EXPECT_TRUE(panel->restore_button()->isEnabled());
    panel->table()->selectRow(0);
    // Details of an invalid record show its error after 備份不可使用：, and only restore is disabled.
    EXPECT_EQ(panel->details_box()->toPlainText(), QStringLiteral("備份不可使用：") + bad.error());
    EXPECT_TRUE(panel->show_button()->isEnabled());
    EXPECT_FALSE(panel->restore_button()->isEnabled());

    const qsizetype shown = prompts.shown.size();
    const int calls = prepare_calls;
    // Calling restore_selected on an invalid record does nothing: no prepare call and no box.
    panel->restore_selected();
    EXPECT_EQ(prompts.shown.size(), shown);
    EXPECT_EQ(prepare_calls, calls);
}

TEST_F(DataSafetyPanelTest, RestoreRunsUnderAWaitCursorAndAFailedSwapKeepsTheData) {
    auto panel = make_panel();
    backup_through(*panel, QStringLiteral("舊版"));
    testenv::write_file(data_path("novel.json"), R"({"novel_title": "新版", "chapters": []})");
    const Files before = data_files();

    QList<bool> waiting;
    int moves = 0;
    // Each folder move records whether the wait cursor is showing; the first move really renames,
    // the second throws.
    panel->service().set_folder_mover([&](const QString& source, const QString& target) {
        waiting << (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
        if (++moves == 2) throw RuntimeError(QStringLiteral("磁碟已滿"));
        if (!QDir().rename(source, target)) throw RuntimeError(QStringLiteral("無法移動"));
    });
    QSignalSpy restored(panel.get(), &DataSafetyPanel::data_restored);
    prompts.answers << true;
    panel->restore_selected();

    EXPECT_FALSE(waiting.isEmpty());
    // Every move happened under the wait cursor, and TearDown checks it was dropped before the
    // failure box.
    EXPECT_FALSE(waiting.contains(false));
    EXPECT_EQ(prompts.shown.last().title, QStringLiteral("還原失敗"));
    EXPECT_EQ(prompts.shown.last().text, QStringLiteral("完整新書還原失敗：磁碟已滿"));
    // The data equals its state before the restore, even though the first move had already
    // succeeded.
    EXPECT_EQ(data_files(), before);
    EXPECT_EQ(restored.count(), 0);
}

// The snapshots of novel.json, listed under the backups and put back one at a time.
class NovelSnapshotRestoreTest : public DataSafetyPanelTest {
protected:
    // Ends with CRLF, so the byte-for-byte check after a restore shows the snapshot's bytes are
    // written back exactly.
    const QByteArray kept_bytes = "{\"novel_title\": \"外部程式的版本\", \"chapters\": []}\r\n";
    const QByteArray current_bytes = R"({"novel_title": "現在的版本", "chapters": [{"title": "第一章"}]})";
    QString kept;

    // Saves kept_bytes as a snapshot, then overwrites novel.json, so each test starts with one
    // snapshot that differs from the current text.
    void SetUp() override {
        DataSafetyPanelTest::SetUp();
        testenv::write_file(data_path("novel.json"), kept_bytes);
        kept = versions().create_snapshot(QStringLiteral("before_overwrite_outside_change"));
        testenv::write_file(data_path("novel.json"), current_bytes);
    }

    // A new manager is built on every call, so each query reads the history folder as it is now.
    NovelVersionManager versions() const { return NovelVersionManager(book, data_path("novel.json")); }
    QStringList snapshot_names() const {
        return QDir(versions().history_root).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Selects the row of the snapshot at `path` in the page's list.
    static void select_snapshot(DataSafetyPanel& panel, const QString& path) {
        for (int row = 0; row < panel.snapshots().size(); ++row)
            if (panel.snapshots().at(row).path == path) panel.snapshot_table()->selectRow(row);
        ASSERT_TRUE(panel.selected_snapshot().has_value());
        ASSERT_EQ(panel.selected_snapshot()->path, path);
    }
};

TEST_F(NovelSnapshotRestoreTest, SnapshotsAreListedAndAChoiceIsRequired) {
    auto panel = make_panel();
    const QString name = QFileInfo(kept).fileName();
    ASSERT_EQ(panel->snapshot_table()->rowCount(), 1);
    QStringList texts;
    // Three columns: file name, taken_at from the manager, and size in bytes followed by B.
    for (int c = 0; c < 3; ++c) texts << panel->snapshot_table()->item(0, c)->text();
    EXPECT_EQ(texts, (QStringList{name, versions().list_snapshots().first().taken_at,
                                  QString::number(kept_bytes.size()) + " B"}));
    EXPECT_FALSE(panel->selected_snapshot().has_value());
    EXPECT_EQ(panel->snapshot_restore_button()->text(), QStringLiteral("還原所選小說版本"));

    // Nothing selected: the author is asked to choose, and nothing else happens.
    panel->snapshot_restore_button()->click();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("information"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("請先在清單中選取要還原的小說版本。"));
    EXPECT_EQ(prepare_calls, 0);
    EXPECT_EQ(snapshot_names(), QStringList{name});

    // A snapshot taken elsewhere shows after "重新整理".
    versions().create_snapshot(QStringLiteral("auto_write"));
    EXPECT_EQ(panel->snapshot_table()->rowCount(), 1);
    panel->refresh_button()->click();
    EXPECT_EQ(panel->snapshot_table()->rowCount(), 2);
}

TEST_F(NovelSnapshotRestoreTest, AnsweringNoOrARefusedFlushChangesNothing) {
    auto panel = make_panel();
    select_snapshot(*panel, kept);
    QSignalSpy restored(panel.get(), &DataSafetyPanel::novel_version_restored);

    // No at the question: one box and no restore.
    prompts.answers << false;
    panel->snapshot_restore_button()->click();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("確認還原小說版本")});

    prepare_result = false;
    // The second attempt fails at prepare, before any question; prepare_calls is 2 because the
    // first click also ran prepare before asking.
    panel->restore_selected_snapshot();
    EXPECT_EQ(prompts.shown.size(), 1);  // no question after a failed flush
    EXPECT_EQ(prepare_calls, 2);

    EXPECT_EQ(testenv::read_file(data_path("novel.json")), current_bytes);
    EXPECT_EQ(snapshot_names(), QStringList{QFileInfo(kept).fileName()});
    EXPECT_EQ(restored.count(), 0);
}

TEST_F(NovelSnapshotRestoreTest, RestoreKeepsTheCurrentNovelFirstAndReloadsThePages) {
    auto panel = make_panel();
    select_snapshot(*panel, kept);
    const NovelSnapshotEntry chosen = *panel->selected_snapshot();
    QSignalSpy restored(panel.get(), &DataSafetyPanel::novel_version_restored);
    qsizetype boxes_at_signal = -1;
    QObject::connect(panel.get(), &DataSafetyPanel::novel_version_restored, [&] { boxes_at_signal = prompts.shown.size(); });

    prompts.answers << true;
    panel->snapshot_restore_button()->click();

    EXPECT_EQ(prepare_calls, 1);
    EXPECT_EQ(testenv::read_file(data_path("novel.json")), kept_bytes);
    EXPECT_EQ(restored.count(), 1);
    // The signal came after the success box was closed, so its count matches the final box count.
    EXPECT_EQ(boxes_at_signal, prompts.shown.size());  // sent after the success box was closed

    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("question"));
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("確認還原小說版本"));
    EXPECT_FALSE(prompts.last_question_default_yes);
    EXPECT_EQ(prompts.shown[0].text,
              QStringLiteral("準備還原小說版本：") + chosen.file_name + QStringLiteral("\n時間：") + chosen.taken_at +
                  QStringLiteral("\n\n目前的 novel.json 會先另存為小說版本備份，還原後所有頁面會重新載入。\n確定繼續嗎？"));

    // The novel.json just replaced is kept as a snapshot of its own, listed on the page.
    const QStringList before_restore = snapshot_names().filter(QRegularExpression("^before_version_restore_"));
    ASSERT_EQ(before_restore.size(), 1);
    const QString safety = versions().history_root + "/" + before_restore.first();
    EXPECT_EQ(testenv::read_file(safety), current_bytes);
    EXPECT_EQ(panel->snapshots().size(), 2);

    EXPECT_EQ(prompts.shown[1].kind, QStringLiteral("information"));
    EXPECT_EQ(prompts.shown[1].title, QStringLiteral("小說版本已還原"));
    EXPECT_EQ(prompts.shown[1].text, QStringLiteral("已還原小說版本：\n") + kept +
                                         QStringLiteral("\n\n還原前的小說資料已另存為：\n") + safety);
}

TEST_F(NovelSnapshotRestoreTest, FailuresShowABoxAndLeaveTheNovelAsItWas) {
    struct Case {
        const char* name;
        // fault returns an owning handle that holds the fault in place until it is released.
        std::function<std::shared_ptr<void>(const QString& novel)> fault;
        QString text_start;
        int new_snapshots;
    };
    const QList<Case> cases = {
        // The write of novel.json fails halfway: the snapshot of the current text is already kept.
        {"full disk while restoring",
         [](const QString& novel) { return std::make_shared<ScopedWriteFailure>(novel, ENOSPC); },
         QStringLiteral("版本還原失敗："), 1},
        // The current text cannot be kept first: nothing is restored at all.
        {"current novel cannot be kept",
         [this](const QString&) { return std::make_shared<ScopedFileSizeLimit>(static_cast<rlim_t>(current_bytes.size() / 2)); },
         QStringLiteral("無法先備份目前的小說資料，未還原任何內容：\n"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto panel = make_panel();
        const QStringList names_before = snapshot_names();
        const Files data_before = data_files();
        select_snapshot(*panel, kept);
        QSignalSpy restored(panel.get(), &DataSafetyPanel::novel_version_restored);
        // Clearing the record makes index 0 the question and index 1 the failure box for this
        // case.
        prompts.shown.clear();
        prompts.answers << true;
        {
            // The handle lives only in this block, so the fault is lifted before the checks read
            // any files.
            const std::shared_ptr<void> fault = c.fault(data_path("novel.json"));
            panel->restore_selected_snapshot();
        }
        ASSERT_EQ(prompts.shown.size(), 2);
        EXPECT_EQ(prompts.shown[1].kind, QStringLiteral("critical"));
        EXPECT_EQ(prompts.shown[1].title, QStringLiteral("還原失敗"));
        EXPECT_TRUE(prompts.shown[1].text.startsWith(c.text_start)) << prompts.shown[1].text.toStdString();
        // The text is longer than the prefix, so a reason follows it.
        EXPECT_GT(prompts.shown[1].text.size(), c.text_start.size());
        EXPECT_EQ(testenv::read_file(data_path("novel.json")), current_bytes);
        EXPECT_EQ(data_files(), data_before);  // no temporary file left either
        EXPECT_EQ(snapshot_names().size(), names_before.size() + c.new_snapshots);
        EXPECT_EQ(panel->snapshots().size(), snapshot_names().size());
        EXPECT_EQ(restored.count(), 0);
    }
}

}  // namespace
