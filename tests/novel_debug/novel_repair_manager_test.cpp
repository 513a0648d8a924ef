// Applying AI repair proposals to temporary books: the proposals come from the analyzer against a
// scripted provider (or are bent by hand where the analyzer would never make them), and each case
// checks the result's texts, the snapshot and the store's bytes afterwards.
#include "app/novel_debug/novel_repair_manager.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/file_util.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_debug/novel_repair_analyzer.h"
#include "app/world/world_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_debug/tracker_fixtures.h"
#include "tests/support/scripted_provider.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace {

using testenv::OLD_TIME;
using testenv::read_file;

// Builds a WARNING issue with fixed location and suggestion texts; a chapter issue passes only its
// chapter_id, and a record issue leaves chapter_id empty and names the target type and id instead.
// The message is replaced only where the case needs the analyzer to see a particular complaint.
NovelIssue repair_issue(const QString& category, const QString& chapter_id, const QString& target_type = QString(),
                        const QString& target_id = QString(), const QString& message = QStringLiteral("訊息")) {
    return NovelIssue({.severity = NovelIssue::WARNING, .category = category, .location = QStringLiteral("位置"),
                       .message = message, .suggestion = QStringLiteral("建議"), .chapter_id = chapter_id,
                       .target_type = target_type, .target_id = target_id});
}

// Chapter i gets the title 第i回 and the id "c<i>", with both stamps at OLD_TIME, so a test can
// rebuild an untouched chapter and compare it whole; old_chapter(2, …) is "c2", the chapter
// comma_repair targets.
Chapter old_chapter(int i, const QString& content) {
    return Chapter(QStringLiteral("第%1回").arg(i), content, QString(), QString(), QStringLiteral("c%1").arg(i), OLD_TIME,
                   OLD_TIME);
}

// A city entry with both stamps at OLD_TIME, used both for the book's m1 and for the m2 that the
// competing writer appends.
MapEntry old_place(const QString& name, const QString& id) {
    MapEntry::Init init;
    init.kind = MapEntry::CITY;
    init.name = name;
    init.entry_id = id;
    init.created_at = init.updated_at = OLD_TIME;
    return MapEntry(init);
}

// Two chapters, two characters, one item and one city; no location or faction entries, so that a
// map name has no list to keep to.
struct RepairApplyBook {
    TempFolder folder;
    // Declared after folder so that folder.path() is ready when paths and manager are initialised;
    // moving them above folder would read a member not yet constructed.
    BookPaths paths{folder.path()};
    // Each propose call queues exactly one scripted answer, which the analyzer consumes on the
    // same call.
    ScriptedProvider provider;
    NovelRepairManager manager{folder.path()};

    // The data folder is made before any save so that each store has a folder to be written into.
    RepairApplyBook() {
        QDir().mkpath(paths.data_dir());
        // Chapter 2 carries the doubled comma "，，" that comma_repair removes, while chapter 1 has
        // none, so a write that spills onto the wrong chapter shows up as a changed chapter 1.
        NovelRepository(paths.novel()).save(NovelDocument(zh("霧港紀事"), {old_chapter(1, zh("林凡走進城門。")),
                                                                         old_chapter(2, zh("林凡說：「好，，走吧」。"))}));
        // p1 starts with goals set so the character case can see a set field replace an existing
        // value; p2 is there to prove its neighbour is kept.
        CharacterRepository(paths.characters())
            .save_all({Character({.name = zh("林凡"), .goals = zh("入城"), .character_id = QStringLiteral("p1")}),
                       Character({.name = zh("蘇月"), .character_id = QStringLiteral("p2")})});
        // The item already has an owner field, so adding a detail field can be checked to keep it.
        WorldRepository(paths.world())
            .save_all({WorldEntry(QStringLiteral("item"), zh("玄鐵劍"), {{QStringLiteral("owner"), zh("無人")}}, {},
                                  QStringLiteral("w1"), OLD_TIME, OLD_TIME)});
        MapRepository(paths.map()).save_all({old_place(zh("霧港"), QStringLiteral("m1"))});
    }

    // A fresh analyzer reads the store as it is at this moment, so whatever a case changes
    // afterwards makes the proposal stale.
    NovelRepairProposal propose(const NovelIssue& issue, const QString& answer) {
        provider.add(ScriptedProvider::answer(answer));
        return NovelRepairAnalyzer(folder.path(), provider).analyze(issue);
    }
    NovelRepairProposal comma_repair() {
        return propose(repair_issue(zh("標點"), QStringLiteral("c2")),
                       zh(R"({"text_edits": [{"field": "content", "find": "，，", "replace": "，"}]})"));
    }
    // The name is 201 copies of one character, one past the 200-character limit in the later
    // error; the refusal comes during the apply, after the snapshot, which is why its message ends
    // with the restore note.
    NovelRepairProposal long_map_name() {
        return propose(repair_issue(zh("名稱一致性"), QString(), NovelIssue::TARGET_MAP, QStringLiteral("m1")),
                       QStringLiteral(R"({"set_fields": {"name": "%1"}})").arg(QString(201, QChar(0x6E2F))));
    }
    // Hidden and system files are listed too, so any file the manager leaves in the snapshot
    // folder is counted.
    QStringList snapshots() const {
        return QDir(paths.ai_debug_history_dir()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
};

// Each TEST_F gets its own fresh book; the table-driven tests also build a separate
// RepairApplyBook per case.
class ApplyBook : public ::testing::Test, public RepairApplyBook {};

TEST_F(ApplyBook, ChapterRepairWritesOnlyItsChapterAfterASnapshot) {
    const QByteArray before = read_file(paths.novel());
    const RepairApplyResult result = manager.apply(comma_repair());
    ASSERT_TRUE(result.passed()) << result.summary().toStdString();
    EXPECT_EQ(result.summary(), zh("已更新：content"));
    EXPECT_EQ(result.target_type, QStringLiteral("chapter"));
    EXPECT_EQ(result.target_id, QStringLiteral("c2"));

    const QList<Chapter> chapters = NovelRepository(paths.novel()).load().chapters;
    EXPECT_EQ(chapters[1].content, zh("林凡說：「好，走吧」。"));
    EXPECT_NE(chapters[1].updated_at, OLD_TIME);
    EXPECT_EQ(chapters[1].created_at, OLD_TIME);
    // Chapter 1 is compared as a whole dict against a freshly built copy, so even a renewed stamp
    // on it fails the test.
    EXPECT_EQ(chapters[0].to_dict(), old_chapter(1, zh("林凡走進城門。")).to_dict());

    // The snapshot is the store as it was, named by the target type, inside the snapshot folder.
    ASSERT_EQ(snapshots().size(), 1);
    EXPECT_TRUE(snapshots()[0].startsWith(QStringLiteral("before_ai_debug_chapter_"))) << snapshots()[0].toStdString();
    EXPECT_TRUE(snapshots()[0].endsWith(QStringLiteral(".json")));
    EXPECT_EQ(QFileInfo(result.snapshot_path).fileName(), snapshots()[0]);
    // The snapshot holds the bytes from before the write, so it must be taken before the save and
    // not after it.
    EXPECT_EQ(read_file(result.snapshot_path), before);
}

TEST_F(ApplyBook, RecordRepairsKeepTheirNeighboursAndStamps) {
    const QByteArray map_before = read_file(paths.map());
    {
        // A character has no time stamp; only the set fields change.
        const RepairApplyResult result = manager.apply(
            propose(repair_issue(zh("人物"), QString(), NovelIssue::TARGET_CHARACTER, QStringLiteral("p1")),
                    zh(R"({"set_fields": {"notes": "左撇子", "goals": "尋父", "name": "不可改"}})")));
        ASSERT_TRUE(result.passed()) << result.summary().toStdString();
        // "name" was in set_fields but is absent from the summary, and the expected record below
        // keeps 林凡, so that key is dropped rather than applied.
        EXPECT_EQ(result.summary(), zh("已更新：notes、goals"));
        const QList<Character> cast = CharacterRepository(paths.characters()).load_all();
        Character expected({.name = zh("林凡"), .goals = zh("尋父"), .notes = zh("左撇子"), .character_id = QStringLiteral("p1")});
        EXPECT_EQ(cast[0].to_dict(), expected.to_dict());
        EXPECT_EQ(cast[1].name, zh("蘇月"));
    }
    {
        // A detail field of a world entry lands in its fields; the entry's stamp is renewed.
        const RepairApplyResult result = manager.apply(
            propose(repair_issue(zh("設定內容"), QString(), NovelIssue::TARGET_WORLD, QStringLiteral("w1"), zh("外觀尚未填寫")),
                    zh(R"({"set_fields": {"appearance": "黑色長劍"}})")));
        ASSERT_TRUE(result.passed()) << result.summary().toStdString();
        const WorldEntry entry = WorldRepository(paths.world()).load_all().first();
        EXPECT_EQ(entry.field(QStringLiteral("appearance")), zh("黑色長劍"));
        EXPECT_EQ(entry.field(QStringLiteral("owner")), zh("無人"));
        EXPECT_NE(entry.updated_at, OLD_TIME);
    }
    // Neither repair touches the map store, while each apply leaves its own snapshot, which gives
    // two.
    EXPECT_EQ(read_file(paths.map()), map_before);
    EXPECT_EQ(snapshots().size(), 2);
}

// Refusals before the snapshot: nothing is written, not even the snapshot folder.
TEST_F(ApplyBook, RefusalsBeforeTheSnapshotWriteNothing) {
    // followed_by_cause tells expect_store_message that a cause is appended after the fixed text,
    // as with the read and folder-creation failures.
    const struct {
        const char* name;
        std::function<NovelRepairProposal(RepairApplyBook&)> make;
        std::function<void(RepairApplyBook&)> meanwhile;  // what happens between the analysis and the apply
        QString error;
        bool followed_by_cause = false;
    } cases[] = {
        {"chapter deleted", [](RepairApplyBook& b) { return b.comma_repair(); },
         [](RepairApplyBook& b) {
             NovelDocument document = NovelRepository(b.paths.novel()).load();
             document.chapters.removeAt(1);
             NovelRepository(b.paths.novel()).save(document);
         },
         zh("找不到要修正的章節。")},
        {"chapter edited", [](RepairApplyBook& b) { return b.comma_repair(); },
         [](RepairApplyBook& b) {
             NovelDocument document = NovelRepository(b.paths.novel()).load();
             document.chapters[1].content += zh("又一句。");
             NovelRepository(b.paths.novel()).save(document);
         },
         zh("AI 分析後目標資料已有變更；請重新檢查並再次產生修正。")},
        {"character store unreadable",
         [](RepairApplyBook& b) {
             return b.propose(repair_issue(zh("人物"), QString(), NovelIssue::TARGET_CHARACTER, QStringLiteral("p1")),
                              zh(R"({"set_fields": {"notes": "左撇子"}})"));
         },
         [](RepairApplyBook& b) { testenv::write_file(b.paths.characters(), "[{\"name\": "); },
         zh("無法讀取人物資料："), true},
        {"map entry gone", [](RepairApplyBook& b) { return b.long_map_name(); },
         [](RepairApplyBook& b) { MapRepository(b.paths.map()).save_all({}); }, zh("找不到要修正的地圖項目。")},
        {"unknown target type",
         [](RepairApplyBook& b) {
             NovelRepairProposal p = b.comma_repair();
             // A valid chapter proposal is retargeted by hand to a type the manager does not
             // handle.
             p.target_type = NovelIssue::TARGET_FORESHADOW;
             return p;
         },
         [](RepairApplyBook&) {}, zh("不支援的 AI 修正目標。")},
        {"snapshot folder blocked by a file", [](RepairApplyBook& b) { return b.comma_repair(); },
         [](RepairApplyBook& b) { testenv::write_file(b.paths.ai_debug_history_dir(), "not a folder"); },
         zh("無法建立修正前備份："), true},
    };
    // Every case builds its own book so that one case's damage does not carry into the next.
    for (const auto& c : cases) {
        RepairApplyBook book;
        const NovelRepairProposal proposal = c.make(book);
        c.meanwhile(book);
        // The file listing is taken after the meanwhile step, so the comparison covers only what
        // the apply itself wrote, including any snapshot folder.
        const testenv::Files before = testenv::files_under(book.folder.path());
        const RepairApplyResult result = book.manager.apply(proposal);
        ASSERT_EQ(result.errors.size(), 1) << c.name;
        testenv::expect_store_message(result.errors[0], c.error, c.followed_by_cause);
        EXPECT_TRUE(result.snapshot_path.isEmpty()) << c.name;
        EXPECT_EQ(testenv::files_under(book.folder.path()), before) << c.name;
    }
}

// Failures after the snapshot put the store's bytes back and say so.
TEST_F(ApplyBook, FailuresAfterTheSnapshotRestoreTheStore) {
    // store is the data file's base name, so "map" becomes map.json in the data folder.
    const struct {
        const char* name;
        std::function<NovelRepairProposal(RepairApplyBook&)> make;
        QString store;
        QString error;
    } cases[] = {
        {"map name over its limit", [](RepairApplyBook& b) { return b.long_map_name(); }, QStringLiteral("map"),
         zh("AI 修正未套用：地圖名稱必須為 1 至 200 個字。（已自動還原）")},
        {"a key the record does not keep",
         [](RepairApplyBook& b) {
             NovelRepairProposal p =
                 b.propose(repair_issue(zh("人物"), QString(), NovelIssue::TARGET_CHARACTER, QStringLiteral("p1")),
                           zh(R"({"set_fields": {"notes": "左撇子"}})"));
             // Adding mood by hand lets the save go ahead, but the check after the write does not
             // find mood in the saved record, so the apply fails after the snapshot and restores.
             p.set_fields.append({QStringLiteral("mood"), zh("焦躁")});
             p.proposed_data["mood"] = to_std(zh("焦躁"));
             return p;
         },
         QStringLiteral("characters"), zh("AI 修正未套用：寫入後欄位核對不一致：mood（已自動還原）")},
        {"a text field the record does not keep",
         [](RepairApplyBook& b) {
             NovelRepairProposal p = b.comma_repair();
             // Like mood above, a text edit on a field the chapter does not keep passes the save
             // and fails the check that reads it back.
             p.text_edits.append({QStringLiteral("draft"), zh("舊"), zh("新")});
             p.proposed_data["draft"] = to_std(zh("新"));
             return p;
         },
         QStringLiteral("novel"), zh("AI 修正未套用：文字修正寫入後核對不一致：draft（已自動還原）")},
    };
    for (const auto& c : cases) {
        RepairApplyBook book;
        const NovelRepairProposal proposal = c.make(book);
        const QString store = book.paths.data_file(c.store + QStringLiteral(".json"));
        const QByteArray before = read_file(store);
        const RepairApplyResult result = book.manager.apply(proposal);
        EXPECT_EQ(result.errors, QStringList{c.error}) << c.name;
        EXPECT_FALSE(result.passed());
        EXPECT_EQ(read_file(store), before) << c.name;
        // The snapshot file outlives the restore, so it is still there afterwards.
        EXPECT_TRUE(QFile::exists(result.snapshot_path)) << c.name;
        // Neither the save's nor the restore's temporary file is left beside the store.
        EXPECT_EQ(QDir(book.paths.data_dir()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tmp")),
                  QStringList()) << c.name;
    }
}

TEST_F(ApplyBook, RecordGoneAtSaveTimeIsRestoredFromTheSnapshot) {
    const QByteArray before = read_file(paths.novel());
    // The hook runs once the snapshot exists and deletes c2 before the save, so the save's lookup
    // fails and the restore writes back the snapshot bytes, which still hold c2.
    manager.set_step_hook([this](NovelRepairManager::Step step, const QString&) {
        if (step != NovelRepairManager::Step::SnapshotWritten) return;
        NovelDocument document = NovelRepository(paths.novel()).load();
        document.chapters.removeAt(1);
        NovelRepository(paths.novel()).save(document);
    });
    const RepairApplyResult result = manager.apply(comma_repair());
    EXPECT_EQ(result.errors, QStringList{zh("AI 修正未套用：找不到要修正的章節。（已自動還原）")});
    EXPECT_EQ(read_file(paths.novel()), before);
}

TEST_F(ApplyBook, FailedRestoresReportBothCausesAndKeepTheSnapshot) {
    {
        // The snapshot was swapped for a link to a file outside its folder: it is not read back.
        TempFolder outside;
        testenv::write_file(outside.file(QStringLiteral("map.json")), "{}");
        const QByteArray before = read_file(paths.map());
        manager.set_step_hook([&](NovelRepairManager::Step step, const QString& snapshot) {
            if (step != NovelRepairManager::Step::SnapshotWritten) return;
            QFile::remove(snapshot);
            // The snapshot path now points outside the snapshot folder, so the restore refuses it
            // rather than copying the outside "{}" over the store.
            ASSERT_TRUE(QFile::link(outside.file(QStringLiteral("map.json")), snapshot));
        });
        const RepairApplyResult result = manager.apply(long_map_name());
        EXPECT_EQ(result.errors, (QStringList{zh("AI 修正未套用：地圖名稱必須為 1 至 200 個字。"),
                                              zh("自動還原也失敗：修正備份路徑未通過安全驗證。")}));
        EXPECT_EQ(read_file(paths.map()), before);  // the refused save never replaced it
        // The hook is cleared so that the second block's apply runs without the link swap.
        manager.set_step_hook({});
    }
    {
        // The disk refuses every write of novel.json: the save fails and so does the restore.
        const QByteArray before = read_file(paths.novel());
        const NovelRepairProposal proposal = comma_repair();
        RepairApplyResult result;
        {
            // Writes to novel.json fail with ENOSPC only while full_disk is in scope; the proposal
            // is made beforehand so the analysis is not affected.
            ScopedWriteFailure full_disk(paths.novel(), ENOSPC);
            result = manager.apply(proposal);
        }
        ASSERT_EQ(result.errors.size(), 2);
        testenv::expect_store_message(result.errors[0], zh("AI 修正未套用：無法儲存小說資料："), true);
        EXPECT_TRUE(result.errors[1].startsWith(zh("自動還原也失敗："))) << result.errors[1].toStdString();
        // The second error must not claim a restore that failed.
        EXPECT_FALSE(result.errors[1].endsWith(zh("（已自動還原）")));
        EXPECT_EQ(read_file(result.snapshot_path), before);
        // The store keeps its old bytes because every write to it was refused, not because a
        // restore succeeded.
        EXPECT_EQ(read_file(paths.novel()), before);
    }
}

TEST_F(ApplyBook, RestoreRefusesASnapshotOutsideItsFolder) {
    const QByteArray before = read_file(paths.map());
    TempFolder outside;
    testenv::write_file(outside.file(QStringLiteral("x.json")), "{}");
    // restore_snapshot is called directly and reports the refusal as a RuntimeError.
    EXPECT_EQ(message_of<RuntimeError>([&] { manager.restore_snapshot(outside.file(QStringLiteral("x.json")), paths.map()); }),
              zh("修正備份路徑未通過安全驗證。"));
    // The path begins with the snapshot folder but climbs out of it with "..", and it is refused
    // with the same message as a plainly outside file.
    const QString dotted = paths.ai_debug_history_dir() + QStringLiteral("/../../data/map.json");
    EXPECT_EQ(message_of<RuntimeError>([&] { manager.restore_snapshot(dotted, paths.map()); }),
              zh("修正備份路徑未通過安全驗證。"));
    EXPECT_EQ(read_file(paths.map()), before);
}

// Another writer of the same store in this process waits until the apply, restore included, is over.
TEST_F(ApplyBook, ApplyHoldsTheStoreLockUntilTheRestoreIsDone) {
    const QByteArray before = read_file(paths.map());
    std::atomic<bool> other_done{false};
    std::thread other;
    manager.set_step_hook([&](NovelRepairManager::Step step, const QString&) {
        if (step != NovelRepairManager::Step::SnapshotWritten) return;
        // The competing writer starts only after the snapshot, so it has to reach the map store's
        // lock while the apply still holds it.
        other = std::thread([&] {
            MapRepository(paths.map()).update([](QList<MapEntry>& entries) {
                entries.append(old_place(zh("新港"), QStringLiteral("m2")));
                return true;
            });
            other_done = true;
        });
        // The 100 ms give the other thread time to finish if it were not blocked; finishing within
        // them fails the test.
        QThread::msleep(100);
        EXPECT_FALSE(other_done) << "the other writer did not wait for the apply";
    });
    const RepairApplyResult result = manager.apply(long_map_name());
    EXPECT_EQ(result.errors.size(), 1);
    // Joined before reading, so the other writer's update is certain to have landed.
    other.join();
    // The restore put the old bytes back first; the other writer's change came after it.
    const QList<MapEntry> entries = MapRepository(paths.map()).load_all();
    // m1 comes back with its old name, not the long one, followed by m2, so the restore ran first
    // and the other update was written on top of it.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].name, zh("霧港"));
    EXPECT_EQ(entries[1].name, zh("新港"));
    // The bytes differ from before only by the appended m2.
    EXPECT_NE(read_file(paths.map()), before);
}

}  // namespace
