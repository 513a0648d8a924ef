/*
 * Tests OwnWorkStoryImportManager::apply, which merges the chosen parts of a story proposal into
 * the book's stored story design. Each call checks the option names, loads the design through
 * StoryDesignRepository, and writes a snapshot of the stored bytes. It then merges blueprint and
 * style fields and title-matched beats and foreshadows, saves, and reports counts, errors and the
 * snapshot path in a StoryAnalysisApplyResult. The fixture gives each test a temporary book
 * folder; tests save a design, apply, and then reload it or compare raw bytes. A global
 * write-fault hook lets tests make chosen writes fail.
 */
#include "app/books/book_paths.h"
#include "app/common/json_store.h"
#include "app/common/text.h"
#include "app/story_design/own_work_story_import_manager.h"
#include "tests/story_design/story_design_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cerrno>

using story_design_test::beat;
using story_design_test::foreshadow;
using story_design_test::OLD_TIME;

namespace {

// Error text when no option names a known category; apply then returns before reading or writing
// anything.
const QString IMPORT_NO_OPTION = QStringLiteral("請至少選擇一種要加入故事引擎的資料。");
// Summary text when a merge succeeded but changed nothing.
const QString IMPORT_NO_CHANGE =
    QStringLiteral("沒有新增或更新資料。既有欄位可能已有內容，或同名大綱與伏筆已存在；如需更新請確認覆蓋。");
// The four category names apply accepts; other spellings, including case or spacing variants, are
// ignored.
const QStringList IMPORT_ALL_OPTIONS = {"blueprint", "style", "beats", "foreshadows"};

// Every write into one folder fails with `import_fault_errno`, as a folder the program may not write
// into would (root passes permission bits, so they cannot stand in for it here).
QString import_fault_folder;
int import_fault_errno = 0;

// Installs the fault hook for one folder while in scope and removes it on destruction. The hook
// lambda captures nothing, so the folder and errno live in the globals above, and only one such
// fault can be active at a time.
class ScopedFolderWriteFailure {
public:
    ScopedFolderWriteFailure(const QString& folder, int error_number) {
        // cleanPath drops any trailing slash and then exactly one is added, so only paths inside
        // the folder are caught, not a sibling whose name merely begins the same way.
        import_fault_folder = QDir::cleanPath(folder) + QLatin1Char('/');
        import_fault_errno = error_number;
        set_write_fault_for_testing(
            [](const QString& path) { return path.startsWith(import_fault_folder) ? import_fault_errno : 0; });
    }
    ~ScopedFolderWriteFailure() { set_write_fault_for_testing(nullptr); }
};

// Members are initialized in declaration order and each uses the one before it, so book must stay
// first and manager last.
class OwnWorkStoryImportManagerTest : public ::testing::Test {
protected:
    TempFolder book;
    BookPaths paths{book.path()};
    StoryDesignRepository repository{paths.story_design()};
    OwnWorkStoryImportManager manager{book.path(), repository};

    // Raw bytes of the stored design, for checking that a failed or empty merge leaves the file
    // exactly as it was.
    QByteArray stored_bytes() const { return testenv::read_file(repository.storage_path); }
    QStringList snapshots() const {
        // Hidden files are listed too, so a leftover temporary file in the snapshot folder would
        // be counted.
        return QDir(manager.snapshot_dir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // A proposal carrying a FastStorySource and nothing else; each test fills only the parts it
    // needs.
    static OwnWorkStoryProposal proposal() {
        OwnWorkStoryProposal p;
        p.source = FastStorySource{QStringLiteral("霧港"), QStringLiteral("霧港｜全書 2 章"), QStringLiteral("fast:ab")};
        return p;
    }
};

TEST_F(OwnWorkStoryImportManagerTest, TextFieldsFillEmptyOnesAndOverwriteOnlyWhenAsked) {
    // Blueprint and style fields: an empty stored field is filled, a differing one is kept or
    // overwritten, equal values are left alone, and an empty proposed value never clears.
    StoryDesignDocument design;
    design.blueprint.premise = QStringLiteral("舊概念");
    design.blueprint.theme = QStringLiteral("同一主題");
    design.style.tone = QStringLiteral("舊語調");
    repository.save(design);

    OwnWorkStoryProposal p = proposal();
    p.blueprint.genre = QStringLiteral("奇幻");  // empty in the design: filled
    p.blueprint.premise = QStringLiteral("新概念");  // differs: kept, or overwritten
    p.blueprint.theme = QStringLiteral("同一主題");  // same: neither changed nor kept
    p.style.pace = QStringLiteral("快");
    p.style.tone = QStringLiteral("");  // empty never clears

    struct Case {
        const char* name;
        bool overwrite;
        const char* premise;
        int skipped_blueprint;
    };
    for (const Case& c : {Case{"fill only", false, "舊概念", 1}, Case{"overwrite", true, "新概念", 0}}) {
        SCOPED_TRACE(c.name);
        repository.save(design);
        // updated counts blueprint and style once each, however many fields changed, while skipped
        // counts fields kept because they differed. In fill only, genre is written and premise is
        // kept, giving 1 updated and 1 skipped.
        const StoryAnalysisApplyResult result = manager.apply(p, {"blueprint", "style"}, c.overwrite);
        ASSERT_TRUE(result.passed()) << result.summary().toStdString();
        const StoryDesignDocument stored = repository.load();
        EXPECT_EQ(stored.blueprint.genre, QStringLiteral("奇幻"));
        EXPECT_EQ(stored.blueprint.premise, QString::fromUtf8(c.premise));
        EXPECT_EQ(stored.blueprint.theme, QStringLiteral("同一主題"));
        EXPECT_EQ(stored.style.pace, QStringLiteral("快"));
        EXPECT_EQ(stored.style.tone, QStringLiteral("舊語調"));
        EXPECT_EQ(result.updated.value("blueprint"), 1);
        EXPECT_EQ(result.updated.value("style"), 1);
        EXPECT_EQ(result.skipped.value("blueprint"), c.skipped_blueprint);
        EXPECT_EQ(result.skipped.value("style"), 0);
        // change_count here is the two updated categories, the same in both cases.
        EXPECT_EQ(result.change_count(), 2);
    }

    // Only the same values again: no field changes, nothing counts as kept.
    const StoryAnalysisApplyResult again = manager.apply(p, {"blueprint"}, true);
    // After the overwrite case the stored premise is already 新概念, so every proposed field equals
    // its stored value.
    EXPECT_EQ(again.updated.value("blueprint"), 0);
    EXPECT_EQ(again.skipped.value("blueprint"), 0);
}

TEST_F(OwnWorkStoryImportManagerTest, RecordsMatchByFoldedTitleAndKeepTheirIdPlaceAndCreation) {
    // Titles match after full case folding, so Straße meets STRASSE and Key meets kEY; the match
    // decides whether a record is added, kept or overwritten.
    StoryDesignDocument design;
    design.beats = {beat(QStringLiteral("序章"), "b1", 1), beat(QStringLiteral("Straße"), "b2", 2), beat(QStringLiteral("終章"), "b3", 3)};
    design.foreshadows = {foreshadow(QStringLiteral("Key"), "f1")};
    OwnWorkStoryProposal p = proposal();
    PlotBeat changed = beat(QStringLiteral("STRASSE"), "new-b", 7);  // full case folding: ß folds to ss
    changed.notes = QStringLiteral("新備註");
    p.beats = {changed, beat(QStringLiteral("新篇"), "b9", 4)};
    ForeshadowItem key = foreshadow(QStringLiteral("kEY"), "new-f");
    key.status = QStringLiteral("resolved");
    p.foreshadows = {key};

    struct Case {
        const char* name;
        bool overwrite;
        int updated;
        int skipped;
    };
    for (const Case& c : {Case{"keep", false, 0, 1}, Case{"overwrite", true, 1, 1}}) {
        SCOPED_TRACE(c.name);
        repository.save(design);
        const StoryAnalysisApplyResult result = manager.apply(p, {"beats", "foreshadows"}, c.overwrite);
        ASSERT_TRUE(result.passed()) << result.summary().toStdString();
        EXPECT_EQ(result.added.value("beats"), 1);
        EXPECT_EQ(result.added.value("foreshadows"), 0);
        EXPECT_EQ(result.updated.value("beats"), c.updated);
        EXPECT_EQ(result.updated.value("foreshadows"), c.updated);
        EXPECT_EQ(result.skipped.value("beats"), 1 - c.updated);
        EXPECT_EQ(result.skipped.value("foreshadows"), 1 - c.updated);
        // skipped_for sums skipped counts over the named categories, each counted once. In the
        // keep case, beats 1 plus foreshadows 1 plus unknown 0 is 2; the repeated beats is not
        // counted again.
        EXPECT_EQ(result.skipped_for({"beats", "beats", "foreshadows", "unknown"}), 2 - 2 * c.updated);

        const StoryDesignDocument stored = repository.load();
        ASSERT_EQ(stored.beats.size(), 4);
        EXPECT_EQ(stored.beats[0].to_dict(), design.beats[0].to_dict());
        EXPECT_EQ(stored.beats[2].to_dict(), design.beats[2].to_dict());
        // A new title goes to the end unchanged, id, times and order included.
        EXPECT_EQ(stored.beats[3].to_dict(), p.beats[1].to_dict());
        // An overwritten record keeps its stored id, its place in the list and its creation time,
        // takes the proposed title, order and notes, and gets a new update time.
        const PlotBeat& second = stored.beats[1];
        EXPECT_EQ(second.beat_id, QStringLiteral("b2"));
        EXPECT_EQ(second.created_at, OLD_TIME);
        if (c.overwrite) {
            EXPECT_EQ(second.title, QStringLiteral("STRASSE"));
            EXPECT_EQ(second.order, 7);
            EXPECT_EQ(second.notes, QStringLiteral("新備註"));
            EXPECT_NE(second.updated_at, OLD_TIME);
            EXPECT_EQ(stored.foreshadows[0].item_id, QStringLiteral("f1"));
            EXPECT_EQ(stored.foreshadows[0].status, QStringLiteral("resolved"));
        } else {
            EXPECT_EQ(second.to_dict(), design.beats[1].to_dict());
            EXPECT_EQ(stored.foreshadows[0].to_dict(), design.foreshadows[0].to_dict());
        }
    }
}

TEST_F(OwnWorkStoryImportManagerTest, TitlesThatMeetTwiceMatchTheLastOne) {
    // Two design beats of one title: the last is the one matched. Two proposed beats of one title:
    // the second meets the first.
    StoryDesignDocument design;
    design.beats = {beat(QStringLiteral("重逢"), "b1"), beat(QStringLiteral("重逢"), "b2")};
    OwnWorkStoryProposal p = proposal();
    PlotBeat first = beat(QStringLiteral("新章"), "p1", 5);
    PlotBeat second = beat(QStringLiteral("新章"), "p2", 6);
    PlotBeat reunion = beat(QStringLiteral("重逢"), "p3", 8);
    p.beats = {first, second, reunion};

    repository.save(design);
    // Keep traced: the first 新章 is added, the second meets it and is skipped, and 重逢 meets the
    // stored b2 and is skipped; the added beat keeps its order 5.
    StoryAnalysisApplyResult kept = manager.apply(p, {"beats"}, false);
    EXPECT_EQ(kept.added.value("beats"), 1);
    EXPECT_EQ(kept.skipped.value("beats"), 2);
    ASSERT_EQ(repository.load().beats.size(), 3);
    EXPECT_EQ(repository.load().beats[2].order, 5);

    repository.save(design);
    // Overwrite traced: the second 新章 overwrites the just-added p1, which keeps its id but takes
    // order 6, and 重逢 overwrites b2, the last stored match, with order 8; b1 is never touched.
    StoryAnalysisApplyResult replaced = manager.apply(p, {"beats"}, true);
    EXPECT_EQ(replaced.added.value("beats"), 1);
    EXPECT_EQ(replaced.updated.value("beats"), 2);
    const QList<PlotBeat> beats = repository.load().beats;
    ASSERT_EQ(beats.size(), 3);
    EXPECT_EQ(beats[0].to_dict(), design.beats[0].to_dict());
    EXPECT_EQ(beats[1].beat_id, QStringLiteral("b2"));
    EXPECT_EQ(beats[1].order, 8);
    EXPECT_EQ(beats[2].beat_id, QStringLiteral("p1"));
    EXPECT_EQ(beats[2].order, 6);
}

TEST_F(OwnWorkStoryImportManagerTest, UnchosenCategoriesStayAndUnknownOptionsAreIgnored) {
    StoryDesignDocument design;
    design.blueprint.genre = QStringLiteral("武俠");
    repository.save(design);
    OwnWorkStoryProposal p = proposal();
    p.blueprint.premise = QStringLiteral("不該寫入");
    p.style.tone = QStringLiteral("不該寫入");
    p.foreshadows = {foreshadow(QStringLiteral("不該寫入"), "f1")};
    p.beats = {beat(QStringLiteral("寫入"), "b1")};

    // Only the exact name beats is applied. characters and the capitalized Beats are ignored
    // rather than rejected, so the merge still passes.
    const StoryAnalysisApplyResult result = manager.apply(p, {"beats", "characters", "Beats"}, true);
    ASSERT_TRUE(result.passed());
    const StoryDesignDocument stored = repository.load();
    EXPECT_EQ(stored.blueprint.to_dict(), design.blueprint.to_dict());
    EXPECT_TRUE(stored.style.to_context().isEmpty());
    EXPECT_TRUE(stored.foreshadows.isEmpty());
    EXPECT_EQ(stored.beats.size(), 1);
    // The summary lists added, updated and kept counts per category, zeros included, then states
    // the reread check.
    EXPECT_EQ(result.summary(), QStringLiteral("新增：大綱 1、伏筆 0\n"
                                               "更新：藍圖 0、文筆 0、大綱 0、伏筆 0\n"
                                               "保留未覆蓋：藍圖欄位 0、文筆欄位 0、大綱 0、伏筆 0\n"
                                               "寫入後已重新讀取並核對故事設計資料。"));
}

TEST_F(OwnWorkStoryImportManagerTest, NoValidOptionReadsAndWritesNothing) {
    repository.save(StoryDesignDocument());
    const QByteArray before = stored_bytes();
    // An empty option list and one whose names are wrong by case, by a leading space or by
    // category fail the same way.
    for (const QStringList& options : {QStringList{}, QStringList{"characters", "Style", " beats"}}) {
        const StoryAnalysisApplyResult result = manager.apply(proposal(), options, true);
        EXPECT_EQ(result.errors, QStringList{IMPORT_NO_OPTION});
        EXPECT_FALSE(result.passed());
        EXPECT_TRUE(result.snapshot_path.isEmpty());
        EXPECT_EQ(result.summary(), QStringLiteral("失敗：\n- ") + IMPORT_NO_OPTION);
    }
    // The snapshot folder is never created, so the option check comes before any file work.
    EXPECT_FALSE(QFileInfo::exists(manager.snapshot_dir()));
    EXPECT_EQ(stored_bytes(), before);
}

TEST_F(OwnWorkStoryImportManagerTest, EveryMergeLeavesASnapshotOfTheDesignBeforeIt) {
    StoryDesignDocument design;
    design.beats = {beat(QStringLiteral("序章"), "b1")};
    repository.save(design);
    const QByteArray first_design = stored_bytes();

    OwnWorkStoryProposal p = proposal();
    p.beats = {beat(QStringLiteral("序章"), "p1")};
    // Nothing to change: still a snapshot, and the design is written again.
    const StoryAnalysisApplyResult unchanged = manager.apply(p, IMPORT_ALL_OPTIONS, false);
    ASSERT_TRUE(unchanged.passed());
    EXPECT_EQ(unchanged.change_count(), 0);
    EXPECT_EQ(unchanged.summary(), IMPORT_NO_CHANGE);
    // The rewritten design is byte-for-byte the same, since nothing changed.
    EXPECT_EQ(stored_bytes(), first_design);

    const StoryAnalysisApplyResult overwritten = manager.apply(p, IMPORT_ALL_OPTIONS, true);
    ASSERT_TRUE(overwritten.passed());
    EXPECT_EQ(overwritten.change_count(), 1);

    const QStringList names = snapshots();
    ASSERT_EQ(names.size(), 2);
    // Snapshot names hold a date, a time and eight hex digits after a fixed prefix, and end in
    // .json.
    const QRegularExpression pattern(QStringLiteral("^before_story_analysis_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}_[0-9a-f]{8}\\.json$"));
    for (const QString& name : names) EXPECT_TRUE(pattern.match(name).hasMatch()) << name.toStdString();
    EXPECT_EQ(QFileInfo(unchanged.snapshot_path).absolutePath(), QDir(paths.story_analysis_history_dir()).absolutePath());
    EXPECT_TRUE(unchanged.snapshot_path.startsWith(QDir(book.path()).absolutePath()));
    // Both snapshots hold the design as it was before their own merge, in the store's own form.
    EXPECT_EQ(testenv::read_file(unchanged.snapshot_path), first_design);
    // The second snapshot also equals the first design, because the unchanged merge wrote the same
    // bytes back.
    EXPECT_EQ(testenv::read_file(overwritten.snapshot_path), first_design);
    EXPECT_NE(stored_bytes(), first_design);
}

TEST_F(OwnWorkStoryImportManagerTest, AMergeOverTheStoreLimitIsUndoneAsAWhole) {
    StoryDesignDocument design;
    // 490 stored beats plus 20 new titles make 510, over the store's limit of 500, so the whole
    // merge is rolled back, blueprint change included.
    for (int i = 0; i < 490; ++i) design.beats << beat(QStringLiteral("節點 %1").arg(i), QStringLiteral("b%1").arg(i));
    design.blueprint.genre = QStringLiteral("舊");
    repository.save(design);
    const QByteArray before = stored_bytes();

    OwnWorkStoryProposal p = proposal();
    for (int i = 0; i < 20; ++i) p.beats << beat(QStringLiteral("新節點 %1").arg(i), QStringLiteral("n%1").arg(i));
    p.blueprint.premise = QStringLiteral("會一起還原");
    const StoryAnalysisApplyResult result = manager.apply(p, IMPORT_ALL_OPTIONS, true);

    EXPECT_EQ(result.errors,
              QStringList{QStringLiteral("故事分析資料未收入：大綱節點最多只能保存 500 筆。（已自動還原）")});
    EXPECT_EQ(result.summary(), QStringLiteral("失敗：\n- 故事分析資料未收入：大綱節點最多只能保存 500 筆。（已自動還原）"));
    // The rolled-back file is byte-identical to the design before the merge, and the snapshot
    // still holds that design.
    EXPECT_EQ(stored_bytes(), before);
    ASSERT_FALSE(result.snapshot_path.isEmpty());
    EXPECT_EQ(testenv::read_file(result.snapshot_path), before);
}

TEST_F(OwnWorkStoryImportManagerTest, DesignThatCannotBeReadOrSnapshotThatCannotBeWrittenStopsBeforeAnyWrite) {
    OwnWorkStoryProposal p = proposal();
    p.beats = {beat(QStringLiteral("新章"), "b1")};
    const QString prepare = QStringLiteral("無法準備故事分析收入：");

    // An unreadable design: its own message after the prefix, no snapshot.
    testenv::write_file(repository.storage_path, "{\"beats\": null}");
    StoryAnalysisApplyResult unreadable = manager.apply(p, {"beats"});
    EXPECT_EQ(unreadable.errors, QStringList{prepare + QStringLiteral("無法讀取故事設計資料：大綱與伏筆資料必須是清單。")});
    EXPECT_EQ(testenv::read_file(repository.storage_path), QByteArray("{\"beats\": null}"));
    // Reading comes before the snapshot, so a failed read leaves no snapshot folder.
    EXPECT_FALSE(QFileInfo::exists(manager.snapshot_dir()));

    // A snapshot folder that refuses writes, and a file standing where the folder belongs.
    repository.save(StoryDesignDocument());
    const QByteArray before = stored_bytes();
    {
        // Every write under the snapshot folder fails with EACCES, for this block only.
        const ScopedFolderWriteFailure refused(manager.snapshot_dir(), EACCES);
        const StoryAnalysisApplyResult result = manager.apply(p, {"beats"});
        ASSERT_EQ(result.errors.size(), 1);
        testenv::expect_store_message(result.errors[0], prepare, true);
        EXPECT_TRUE(result.snapshot_path.isEmpty());
    }
    EXPECT_EQ(stored_bytes(), before);
    EXPECT_TRUE(snapshots().isEmpty());  // the half-written temporary file is gone

    // rmdir removes the now empty snapshot folder so a plain file can take its path.
    QDir().rmdir(manager.snapshot_dir());
    testenv::write_file(manager.snapshot_dir(), "not a folder");
    const StoryAnalysisApplyResult blocked = manager.apply(p, {"beats"});
    ASSERT_EQ(blocked.errors.size(), 1);
    testenv::expect_store_message(blocked.errors[0], prepare, true);
    // A file in the folder's place also stops the merge before the design is written.
    EXPECT_EQ(stored_bytes(), before);
}

TEST_F(OwnWorkStoryImportManagerTest, FailedWriteBackNamesTheSnapshotThatHoldsThePreviousDesign) {
    StoryDesignDocument design;
    design.beats = {beat(QStringLiteral("序章"), "b1")};
    repository.save(design);
    const QByteArray before = stored_bytes();
    OwnWorkStoryProposal p = proposal();
    p.beats = {beat(QStringLiteral("新章"), "b2")};

    StoryAnalysisApplyResult result;
    {
        // Every write to the design file fails with ENOSPC here, so both the merged save and the
        // restore from the snapshot fail.
        const ScopedWriteFailure full_disk(repository.storage_path, ENOSPC);
        result = manager.apply(p, {"beats"});
    }
    // Two errors: the failed save without the rollback note, then the failed restore, which names
    // the snapshot path holding the previous design.
    ASSERT_EQ(result.errors.size(), 2);
    testenv::expect_store_message(result.errors[0], QStringLiteral("故事分析資料未收入：無法儲存故事設計資料："), true);
    EXPECT_FALSE(result.errors[0].contains(QStringLiteral("已自動還原")));
    EXPECT_TRUE(result.errors[1].startsWith(QStringLiteral("原資料自動還原也失敗：無法儲存故事設計資料：")));
    EXPECT_TRUE(result.errors[1].endsWith(QStringLiteral("；原故事設計保存在：") + result.snapshot_path));
    EXPECT_EQ(testenv::read_file(result.snapshot_path), before);
    // The design file is unchanged, since the failing writes never replaced it.
    EXPECT_EQ(stored_bytes(), before);
}

TEST_F(OwnWorkStoryImportManagerTest, MergesFromSeveralThreadsAllLand) {
    repository.save(StoryDesignDocument());
    constexpr int THREADS = 6;
    // Each thread builds its own manager and repository on the same book, so merges are kept apart
    // only by what apply itself does.
    testenv::run_in_threads(THREADS, [this](int i) {
        OwnWorkStoryProposal p = proposal();
        p.beats = {beat(QStringLiteral("執行緒 %1").arg(i), QStringLiteral("t%1").arg(i))};
        const OwnWorkStoryImportManager own{book.path(), StoryDesignRepository(paths.story_design())};
        EXPECT_TRUE(own.apply(p, {"beats"}).passed());
    });
    // All six beats are stored and six snapshots exist, so no merge lost another's beat and no two
    // snapshots shared a name.
    EXPECT_EQ(repository.load().beats.size(), THREADS);
    EXPECT_EQ(snapshots().size(), THREADS);
}

}  // namespace
