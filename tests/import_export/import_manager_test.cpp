/*
 * Tests ImportManager::apply against a saved two-chapter book. Each proposal carries the hash of
 * the novel as stored when it is made. Tests then check the stored novel, the result's checks,
 * warnings and errors, and the snapshot taken under the book's history folder. Refusals (an
 * unknown mode, a stale hash, a concurrent writer, an unreadable novel, a failed snapshot) must
 * leave the novel and history untouched. FaultyImport overrides save_document to show that failed
 * or mismatched writes are rolled back to the snapshot.
 */
#include "app/auto_writer/auto_writer_engine.h"
#include "app/chapters/novel_repository.h"
#include "app/common/path_lock.h"
#include "app/import_export/import_manager.h"
#include "app/import_export/novel_import_service.h"
#include "tests/import_export/import_fixtures.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using fixtures::contents;
using fixtures::titles;

namespace {

// Every fixture chapter gets this time, so a test can tell which chapters received fresh
// timestamps.
const QString OLD_TIME = QStringLiteral("2020-01-01T00:00:00+00:00");

Chapter chapter(const QString& title, const QString& content, const QString& id) {
    // The summary is the title behind a fixed prefix, e.g. "第二章" gets "摘要第二章"; the mode tests use
    // this to see summaries carried along.
    return Chapter(title, content, QStringLiteral("摘要") + title, QString(), id, OLD_TIME, OLD_TIME);
}

QStringList ids(const NovelDocument& document) {
    QStringList result;
    for (const Chapter& c : document.chapters) result.append(c.chapter_id);
    return result;
}

class Import : public ::testing::Test {
protected:
    TempFolder folder;
    // Members initialize in declaration order, so `folder` must stay declared before `root`.
    QString root = fixtures::make_book(
        folder.path(), NovelDocument(QStringLiteral("舊書"), {chapter("第一章", "一", "s1"), chapter("第二章", "二", "s2")}));
    QString novel_path = root + "/data/novel.json";
    QString history = root + "/.solvane/novel_history";

    // Saving directly changes the stored hash, so any proposal must be made after this call.
    void store(const NovelDocument& document) { NovelRepository(novel_path).save(document); }
    NovelDocument stored() const { return NovelRepository(novel_path).load(); }

    // A proposal made against the novel as stored now.
    ImportProposal proposal_of(const NovelDocument& document) const {
        ImportProposal proposal;
        proposal.source_path = QStringLiteral("test");
        proposal.source_format = QStringLiteral("TXT");
        proposal.document = document;
        // apply compares this hash with the novel as stored at apply time and refuses on a
        // mismatch.
        proposal.target_document_hash = AutoWriterEngine::document_hash(stored());
        return proposal;
    }
    NovelDocument imported() const {
        // "第二章" collides with stored chapter s2, which is what makes the modes differ.
        return NovelDocument(QStringLiteral("新書"), {chapter("第二章", "新二", "i1"), chapter("第三章", "三", "i2")});
    }
    QStringList snapshots() const { return QDir(history).entryList(QDir::Files | QDir::Hidden); }
};

struct ModeCase {
    QString mode;
    QStringList titles;
    QStringList contents;
    QString novel_title;
    // For append the focus is 2, the first added chapter; for overwrite_titles it is 1, the
    // overwritten s2.
    int focus;  // index of the focus chapter in the result
    QStringList checks;
    QStringList warnings;
};

class Modes : public Import, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Modes, BuildTheNewNovel) {
    const ModeCase& c = GetParam();
    // Read before apply so the snapshot can be compared byte for byte with the novel as it was.
    const QByteArray before = testenv::read_file(novel_path);
    const ApplyResult result = ImportManager(root).apply(proposal_of(imported()), c.mode);
    ASSERT_TRUE(result.passed()) << result.summary().toStdString();
    const NovelDocument after = stored();
    EXPECT_EQ(titles(after), c.titles);
    EXPECT_EQ(contents(after), c.contents);
    EXPECT_EQ(after.novel_title, c.novel_title);
    EXPECT_EQ(result.chapter_id, after.chapters[c.focus].chapter_id);
    EXPECT_EQ(result.checks, c.checks);
    EXPECT_EQ(result.warnings, c.warnings);
    // The snapshot holds the novel as it was.
    EXPECT_EQ(QFileInfo(result.snapshot_path).absolutePath(), history);
    EXPECT_TRUE(QFileInfo(result.snapshot_path).fileName().startsWith("before_import_"));
    EXPECT_EQ(testenv::read_file(result.snapshot_path), before);

    // Replace keeps the imported ids and timestamps, so the first chapter still carries OLD_TIME.
    if (c.mode == ImportManager::REPLACE) {
        EXPECT_EQ(ids(after), (QStringList{"i1", "i2"}));
        EXPECT_EQ(after.chapters[0].created_at, OLD_TIME);
        return;
    }
    EXPECT_EQ(ids(after).mid(0, 2), (QStringList{"s1", "s2"}));
    // Every chapter added by a non-replace mode gets a fresh 32-character id unlike any stored or
    // imported id, plus a new created_at. Its summary is copied from the import; left(3) strips a
    // rename suffix, as in "第二章（匯入副本）".
    for (const Chapter& added : after.chapters.mid(2)) {
        EXPECT_FALSE(QStringList({"s1", "s2", "i1", "i2"}).contains(added.chapter_id));
        EXPECT_EQ(added.chapter_id.size(), 32);
        EXPECT_NE(added.created_at, OLD_TIME);
        EXPECT_EQ(added.summary, QStringLiteral("摘要") + added.title.left(3));  // copied along
    }
    // Overwriting keeps s2's place, id, created_at and summary, replaces its content with "新二" and
    // refreshes updated_at.
    if (c.mode == ImportManager::OVERWRITE_TITLES) {
        const Chapter& overwritten = after.chapters[1];
        EXPECT_EQ(overwritten.created_at, OLD_TIME);
        EXPECT_NE(overwritten.updated_at, OLD_TIME);
        EXPECT_EQ(overwritten.summary, QStringLiteral("摘要第二章"));
    }
}

const QString CHECKED = QStringLiteral("匯入後 JSON 內容核對通過");
const QString HANDLED = QStringLiteral("已安全處理 2 個匯入章節");

// Append adds both imported chapters. Append_unique renames the colliding one and warns.
// Overwrite_titles overwrites s2 and adds only "第三章". Replace keeps just the import and takes its
// novel title.
INSTANTIATE_TEST_SUITE_P(
    Table, Modes,
    ::testing::Values(
        ModeCase{"append", {"第一章", "第二章", "第二章", "第三章"}, {"一", "二", "新二", "三"}, "舊書", 2,
                 {HANDLED, "新增章節 2 個", CHECKED}, {}},
        ModeCase{"append_unique", {"第一章", "第二章", "第二章（匯入副本）", "第三章"}, {"一", "二", "新二", "三"}, "舊書", 2,
                 {HANDLED, "新增章節 2 個", CHECKED}, {"有 1 個同名章節已自動改名為匯入副本"}},
        ModeCase{"overwrite_titles", {"第一章", "第二章", "第三章"}, {"一", "新二", "三"}, "舊書", 1,
                 {HANDLED, "新增章節 1 個", "覆蓋同名章節 1 個", CHECKED}, {}},
        ModeCase{"replace", {"第二章", "第三章"}, {"新二", "三"}, "新書", 0, {HANDLED, "新增章節 2 個", CHECKED}, {}}));

struct RenameCase {
    QStringList stored;
    QStringList imported;
    QStringList added;
    int retitled;
};

TEST_F(Import, AppendUniqueFindsFreeTitles) {
    // Titles match after trimming and full case folding ("STRASSE" equals "straße"). A taken copy
    // title moves numbering to 2. Collisions inside the incoming batch count too: in the fifth
    // case the third "甲（匯入副本）" meets the renamed second and gains another suffix. retitled counts
    // only renamed chapters.
    const QList<RenameCase> cases = {
        {{"第一章"}, {"第一章", "第一章"}, {"第一章（匯入副本）", "第一章（匯入副本 2）"}, 2},
        {{"第一章", "第一章（匯入副本）"}, {" 第一章 "}, {"第一章（匯入副本 2）"}, 1},
        {{"Chapter One"}, {"chapter one"}, {"chapter one（匯入副本）"}, 1},
        {{"STRASSE"}, {"straße"}, {"straße（匯入副本）"}, 1},  // full case folding
        {{}, {"甲", "甲", "甲（匯入副本）"}, {"甲", "甲（匯入副本）", "甲（匯入副本）（匯入副本）"}, 2},
        {{"甲"}, {"乙"}, {"乙"}, 0},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.imported.join(",").toStdString());
        NovelDocument book(QStringLiteral("書"));
        for (const QString& title : c.stored) book.chapters.append(Chapter(title, "舊"));
        // Storing first means the proposal built below carries this book's hash.
        store(book);
        NovelDocument incoming(QStringLiteral("入"));
        for (const QString& title : c.imported) incoming.chapters.append(Chapter(title, "新"));
        const ApplyResult result = ImportManager(root).apply(proposal_of(incoming), ImportManager::APPEND_UNIQUE);
        ASSERT_TRUE(result.passed()) << result.summary().toStdString();
        // mid skips the stored chapters, which append_unique leaves as they were.
        EXPECT_EQ(titles(stored()).mid(c.stored.size()), c.added);
        const QStringList expected_warnings =
            c.retitled ? QStringList{"有 " + QString::number(c.retitled) + " 個同名章節已自動改名為匯入副本"} : QStringList{};
        EXPECT_EQ(result.warnings, expected_warnings);
    }
}

// Matching is case-insensitive and hits the last stored chapter of that title: "第一章" overwrites c,
// not a, and "CHAPTER ONE" overwrites b and takes the imported title. The second "新章" overwrites
// the first one just added, so one chapter is new and three are overwritten. The focus is c, where
// the first imported chapter landed.
TEST_F(Import, OverwriteTitlesReplacesTheLastSameTitledChapterInPlace) {
    store(NovelDocument(QStringLiteral("書"), {chapter("第一章", "甲", "a"), chapter("Chapter One", "乙", "b"),
                                               chapter("第一章", "丙", "c"), chapter("尾", "丁", "d")}));
    const NovelDocument incoming(QStringLiteral("入"), {Chapter("第一章", "新丙"), Chapter("CHAPTER ONE", "新乙"),
                                                        Chapter("新章", "先"), Chapter("新章", "後")});
    const ApplyResult result = ImportManager(root).apply(proposal_of(incoming), ImportManager::OVERWRITE_TITLES);
    ASSERT_TRUE(result.passed()) << result.summary().toStdString();
    const NovelDocument after = stored();
    EXPECT_EQ(titles(after), (QStringList{"第一章", "CHAPTER ONE", "第一章", "尾", "新章"}));
    EXPECT_EQ(contents(after), (QStringList{"甲", "新乙", "新丙", "丁", "後"}));
    EXPECT_EQ(ids(after).mid(0, 4), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(after.chapters[2].created_at, OLD_TIME);
    EXPECT_EQ(after.chapters[0].updated_at, OLD_TIME);  // untouched
    EXPECT_EQ(result.chapter_id, QStringLiteral("c"));
    EXPECT_EQ(result.checks, (QStringList{"已安全處理 4 個匯入章節", "新增章節 1 個", "覆蓋同名章節 3 個", CHECKED}));
}

TEST_F(Import, JsonFileKeepsItsIdsOnlyWhenReplacing) {
    const QString file = folder.file("in/n.json");
    testenv::write_file(file, R"({"novel_title": "檔", "chapters": [{"title": "甲", "content": "一", "chapter_id": "fa"},
                                  {"title": "乙", "content": "二", "chapter_id": "fb"}]})");
    // Chapters parsed from a JSON file keep their own ids under replace.
    const ImportProposal replace = NovelImportService(root).parse(file);
    ASSERT_TRUE(ImportManager(root).apply(replace, ImportManager::REPLACE).passed());
    EXPECT_EQ(ids(stored()), (QStringList{"fa", "fb"}));

    // Parsed again after the first apply, so the proposal matches the novel now stored. Under
    // append the same ids would clash, and the appended chapters get new ones.
    const ImportProposal append = NovelImportService(root).parse(file);
    const ApplyResult result = ImportManager(root).apply(append, ImportManager::APPEND);
    ASSERT_TRUE(result.passed());
    const QStringList after = ids(stored());
    ASSERT_EQ(after.size(), 4);
    EXPECT_EQ(after.mid(0, 2), (QStringList{"fa", "fb"}));
    EXPECT_FALSE(after[2] == "fa" || after[2] == "fb" || after[3] == "fa" || after[3] == "fb");
    EXPECT_EQ(result.chapter_id, after[2]);
}

TEST_F(Import, UnnamedNovelTakesTheImportedTitle) {
    struct Case {
        QByteArray stored_title;
        QString kept;  // the title after a mode other than replace
    };
    // A stored title that is the default name or only whitespace (including U+3000) is treated as
    // unnamed, so every mode adopts "新書". A named book keeps its title except under replace.
    for (const Case& c : {Case{"未命名小說", "新書"}, Case{" \u3000 ", "新書"}, Case{"舊書", "舊書"}}) {
        for (const QString& mode : ImportManager::MODES) {
            SCOPED_TRACE((c.stored_title + " " + mode.toUtf8()).toStdString());
            // Writes raw JSON before proposal_of, so each iteration's hash matches what was just
            // written.
            testenv::write_file(novel_path, R"({"novel_title": ")" + c.stored_title + R"(", "chapters": []})");
            ASSERT_TRUE(ImportManager(root).apply(proposal_of(imported()), mode).passed());
            EXPECT_EQ(stored().novel_title, mode == ImportManager::REPLACE ? QStringLiteral("新書") : c.kept);
        }
    }
}

TEST_F(Import, ProposalWithoutChaptersSelectsNothing) {
    // With no chapters the checks hold only the handled count and the JSON check, and no chapter
    // is selected.
    const ApplyResult result = ImportManager(root).apply(proposal_of(NovelDocument("空")), ImportManager::APPEND);
    ASSERT_TRUE(result.passed());
    EXPECT_TRUE(result.chapter_id.isEmpty());
    EXPECT_EQ(result.checks, (QStringList{"已安全處理 0 個匯入章節", CHECKED}));
    EXPECT_EQ(titles(stored()), (QStringList{"第一章", "第二章"}));
}

// Refusals before the snapshot: nothing is written and no snapshot is taken.
TEST_F(Import, RefusalsChangeNothing) {
    const ImportProposal proposal = proposal_of(imported());
    const QByteArray before = testenv::read_file(novel_path);
    // Modes match exactly: a different case or an empty string is refused.
    for (const QString& mode : {QStringLiteral("merge"), QStringLiteral("Replace"), QString()}) {
        const ApplyResult result = ImportManager(root).apply(proposal, mode);
        EXPECT_EQ(result.errors, QStringList{"不支援的匯入模式"});
        EXPECT_TRUE(result.snapshot_path.isEmpty());
    }
    ImportProposal stale = proposal;
    // The empty novel's hash differs from the stored one, which stands for a change made after
    // preview.
    stale.target_document_hash = AutoWriterEngine::document_hash(NovelDocument());
    EXPECT_EQ(ImportManager(root).apply(stale, ImportManager::REPLACE).errors,
              QStringList{"預覽後小說資料已有變更，請重新選擇匯入檔案"});
    EXPECT_EQ(testenv::read_file(novel_path), before);
    // The history folder not existing proves no snapshot was ever taken.
    EXPECT_FALSE(QFileInfo::exists(history));
}

TEST_F(Import, ChangeAfterTheProposalIsRefused) {
    const QString file = folder.file("in/a.txt");
    testenv::write_file(file, "第三章\n三");
    // The proposal parsed here carries the hash of the novel before the edit below.
    const ImportProposal proposal = NovelImportService(root).parse(file);
    NovelDocument edited = stored();
    edited.chapters[0].content += QStringLiteral("。");  // the chapter editor saves a change
    store(edited);
    const QByteArray after_edit = testenv::read_file(novel_path);
    for (const QString& mode : ImportManager::MODES) {
        const ApplyResult result = ImportManager(root).apply(proposal, mode);
        EXPECT_EQ(result.errors, QStringList{"預覽後小說資料已有變更，請重新選擇匯入檔案"});
        EXPECT_TRUE(result.snapshot_path.isEmpty());
    }
    EXPECT_EQ(testenv::read_file(novel_path), after_edit);
    EXPECT_FALSE(QFileInfo::exists(history));
}

TEST_F(Import, AnotherWriterHoldingTheNovelGoesFirst) {
    // A writer of another thread (a whole-book apply) holds the novel's lock and changes it: the
    // apply waits for it, then finds the change and refuses instead of writing over it.
    const ImportProposal proposal = proposal_of(imported());
    // The promise makes sure the writer holds the lock before apply starts; otherwise apply might
    // win the lock and succeed.
    std::promise<void> taken;
    // Atomic because the flag is written by the writer thread and read by this one.
    std::atomic<bool> released = false;
    std::thread writer([&] {
        const PathLockGuard lock(novel_path);
        taken.set_value();
        // The sleep gives apply time to start and block on the lock. `released` is set only after
        // the write, so reading true once apply returns shows apply waited.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        NovelDocument edited = stored();
        edited.chapters[0].content += QStringLiteral("。");
        store(edited);
        released = true;
    });
    taken.get_future().wait();
    const ApplyResult result = ImportManager(root).apply(proposal, ImportManager::APPEND);
    const bool applied_after_release = released;
    writer.join();
    EXPECT_TRUE(applied_after_release);
    EXPECT_EQ(result.errors, QStringList{"預覽後小說資料已有變更，請重新選擇匯入檔案"});
    // The writer's edit survives untouched.
    EXPECT_EQ(contents(stored()), (QStringList{QStringLiteral("一。"), QStringLiteral("二")}));
    EXPECT_FALSE(QFileInfo::exists(history));
}

TEST_F(Import, UnreadableNovelEndsTheApply) {
    const ImportProposal proposal = proposal_of(imported());
    // The file is broken after the proposal was made; apply reports one prefixed read error and
    // leaves the bytes as they were.
    testenv::write_file(novel_path, "{broken");
    const ApplyResult result = ImportManager(root).apply(proposal, ImportManager::APPEND);
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_TRUE(result.errors[0].startsWith(QStringLiteral("無法讀取小說資料："))) << result.errors[0].toStdString();
    EXPECT_EQ(testenv::read_file(novel_path), QByteArray("{broken"));
    EXPECT_FALSE(QFileInfo::exists(history));
}

TEST_F(Import, SnapshotFailureEndsTheApply) {
    // The history folder cannot be made: a file is in its way.
    testenv::write_file(root + "/.solvane", "not a folder");
    const QByteArray before = testenv::read_file(novel_path);
    ApplyResult result = ImportManager(root).apply(proposal_of(imported()), ImportManager::APPEND);
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_TRUE(result.errors[0].startsWith(QStringLiteral("無法建立匯入前版本備份："))) << result.errors[0].toStdString();
    // The error carries a cause after the prefix, not just the prefix.
    EXPECT_GT(result.errors[0].size(), QStringLiteral("無法建立匯入前版本備份：").size());
    EXPECT_TRUE(result.snapshot_path.isEmpty());
    EXPECT_EQ(testenv::read_file(novel_path), before);

    // A book without novel.json reads as empty, but there is nothing to snapshot.
    QFile::remove(root + "/.solvane");
    QFile::remove(novel_path);
    result = ImportManager(root).apply(proposal_of(imported()), ImportManager::APPEND);
    EXPECT_EQ(result.errors, QStringList{"無法建立匯入前版本備份：找不到小說資料檔，無法建立版本備份"});
    EXPECT_FALSE(QFileInfo::exists(novel_path));
}

// The write seam: a save that fails after leaving damage behind, or that writes something else.
class FaultyImport : public ImportManager {
public:
    // Three faults: a throw after a partial write, a write that silently loses a chapter, and a
    // throw that also deletes the history folder.
    enum class Fault { fail_after_damage, drop_last_chapter, fail_and_lose_snapshot };
    FaultyImport(const QString& root, Fault fault) : ImportManager(root), fault_(fault) {}

protected:
    // drop_last_chapter saves a correct file one chapter short, which only the count check after
    // writing can catch. The other faults write half a JSON file and then throw.
    void save_document(const NovelDocument& document) const override {
        if (fault_ == Fault::drop_last_chapter) {
            NovelDocument shorter = document;
            shorter.chapters.removeLast();
            ImportManager::save_document(shorter);
            return;
        }
        testenv::write_file(storage_path, "{\"novel_title\": \"半");
        // Deleting the history folder leaves the rollback with no snapshot to restore.
        if (fault_ == Fault::fail_and_lose_snapshot) QDir(book_root + "/.solvane/novel_history").removeRecursively();
        throw RuntimeError(QStringLiteral("無法儲存小說資料：No space left on device"));
    }

private:
    Fault fault_;
};

TEST_F(Import, FailedWriteIsRolledBackToTheSnapshot) {
    struct Case {
        FaultyImport::Fault fault;
        QString cause;
    };
    // Each fault must yield the cause behind the failure prefix, the restored-version warning, no
    // checks or focus, and the novel back to its bytes before apply.
    for (const Case& c : {Case{FaultyImport::Fault::fail_after_damage, "無法儲存小說資料：No space left on device"},
                          Case{FaultyImport::Fault::drop_last_chapter, "匯入後章節數核對不一致"}}) {
        SCOPED_TRACE(c.cause.toStdString());
        const QByteArray before = testenv::read_file(novel_path);
        const ApplyResult result = FaultyImport(root, c.fault).apply(proposal_of(imported()), ImportManager::APPEND);
        EXPECT_FALSE(result.passed());
        EXPECT_EQ(result.errors, QStringList{"匯入失敗：" + c.cause});
        EXPECT_EQ(result.warnings, QStringList{"已自動還原匯入前版本"});
        EXPECT_TRUE(result.checks.isEmpty());
        EXPECT_TRUE(result.chapter_id.isEmpty());
        EXPECT_EQ(testenv::read_file(result.snapshot_path), before);
        EXPECT_EQ(testenv::read_file(novel_path), before);
    }
}

// Text that does not survive being written (a lone surrogate) is caught by reading the novel back.
TEST_F(Import, ContentThatChangesOnWritingIsRolledBack) {
    const QByteArray before = testenv::read_file(novel_path);
    // 0xD800 is a high surrogate with no low half after it, so the text cannot come back unchanged
    // once written. Reading the novel back finds the mismatch even in replace mode.
    const NovelDocument incoming(QStringLiteral("入"), {Chapter("第三章", QString(QChar(0xD800)) + QStringLiteral("尾"))});
    const ApplyResult result = ImportManager(root).apply(proposal_of(incoming), ImportManager::REPLACE);
    EXPECT_EQ(result.errors, QStringList{"匯入失敗：匯入後正文核對不一致"});
    EXPECT_EQ(result.warnings, QStringList{"已自動還原匯入前版本"});
    EXPECT_EQ(testenv::read_file(novel_path), before);
}

TEST_F(Import, FailedRestoreIsReportedToo) {
    const ApplyResult result =
        FaultyImport(root, FaultyImport::Fault::fail_and_lose_snapshot).apply(proposal_of(imported()), ImportManager::APPEND);
    // The write error comes first and the restore error second. No restore warning appears, and
    // the snapshot path is still reported.
    ASSERT_EQ(result.errors.size(), 2);
    EXPECT_EQ(result.errors[0], QStringLiteral("匯入失敗：無法儲存小說資料：No space left on device"));
    EXPECT_TRUE(result.errors[1].startsWith(QStringLiteral("版本還原失敗："))) << result.errors[1].toStdString();
    EXPECT_TRUE(result.warnings.isEmpty());
    EXPECT_FALSE(result.snapshot_path.isEmpty());
}

}  // namespace
