/*
 * Tests AIProposalApplier::apply, which adds the selected proposal items as new characters, world
 * entries, story beats, map entries and entity links. A fixture book supplies existing records. A
 * full proposal names those records and its own new ones in its fields, so each link can be
 * checked by id. A write-fault hook, installed through set_write_fault_for_testing, makes a chosen
 * store write fail. This shows that a failed save restores the pre-apply backup and that a failed
 * restore is reported. Refusals and stops are shown to leave the data folder and the journal
 * unchanged.
 */
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/json_store.h"
#include "app/entity_links/entity_types.h"
#include "app/novel_ai/assistants/ai_data_proposal_engine.h"
#include "app/novel_ai/assistants/ai_proposal_applier.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The store write that fails (once per write of that file) and whether the restore's staging
// writes fail too.
QString g_proposal_fault_file;
// When true, writes of the restore's staging files fail as well.
bool g_proposal_fault_staging = false;

// Maps a path to an errno. Staging files, found by the restore prefix after a slash, get EIO only
// when restore failure is asked for. The chosen store inside the data folder gets ENOSPC. Every
// other path gets 0 and is written normally.
int proposal_write_fault(const QString& path) {
    if (path.contains(QLatin1Char('/') + BookPaths::RESTORE_STAGING_PREFIX)) return g_proposal_fault_staging ? EIO : 0;
    if (path.endsWith(QLatin1Char('/') + BookPaths::DATA_FOLDER + QLatin1Char('/') + g_proposal_fault_file)) return ENOSPC;
    return 0;
}

// Sets the globals and installs the hook for one scope. The destructor removes the hook before
// clearing the globals, so the test's later reads and comparisons run without faults. Copying is
// deleted so the hook is removed only once.
class ScopedProposalFault {
public:
    ScopedProposalFault(const QString& data_file, bool fail_restore) {
        g_proposal_fault_file = data_file;
        g_proposal_fault_staging = fail_restore;
        set_write_fault_for_testing(proposal_write_fault);
    }
    ~ScopedProposalFault() {
        set_write_fault_for_testing(nullptr);
        g_proposal_fault_file.clear();
        g_proposal_fault_staging = false;
    }
    ScopedProposalFault(const ScopedProposalFault&) = delete;
    ScopedProposalFault& operator=(const ScopedProposalFault&) = delete;
};

// The item's name is taken from its name entry (empty if there is none), and its id is
// category:position, matching the ids the reader gives.
AIProposalItem proposal_item(const char* category, int position, ProposalData data) {
    QString name;
    for (const auto& [key, value] : data)
        if (key == QLatin1String("name")) name = value;
    return AIProposalItem(QString::fromLatin1(category), name, std::move(data),
                          QString::fromLatin1(category) + ':' + QString::number(position));
}

// The ids of every item, used to select the whole proposal.
QStringList ids_of(const AIDataProposal& proposal) {
    QStringList ids;
    for (const AIProposalItem& item : proposal.items) ids << item.item_id();
    return ids;
}

// A book with one character, one location and three map entries, and a proposal of new records
// whose fields name them and each other.
class ProposalApplyTest : public ::testing::Test {
protected:
    TempFolder folder;
    // root is built in folder, and members are initialised in declaration order, so folder must
    // stay declared first.
    QString root = BookManager::create_book(folder.path(), QStringLiteral("白塔記"));
    BookPaths paths{root};

    void SetUp() override {
        CharacterRepository(paths.characters()).save_all({Character({.name = QStringLiteral("林青"), .character_id = "lin"})});
        WorldRepository(paths.world()).save_all(
            {WorldEntry("location", QStringLiteral("北境"), {}, {}, "north", testenv::OLD_TIME, testenv::OLD_TIME)});
        // Three REGION entries, 甲, 乙 and 丙, fill map slots 0 to 2.
        QList<MapEntry> map;
        for (const char* name : {"甲", "乙", "丙"}) {
            MapEntry::Init init;
            init.kind = MapEntry::REGION;
            init.name = QString::fromUtf8(name);
            map.append(MapEntry(init));
        }
        MapRepository(paths.map()).save_all(map);
    }

    AIDataProposal proposal(QList<AIProposalItem> items) const {
        // The hash is taken now, so it matches at apply unless the data changes in between.
        return {std::move(items), AIDataProposalEngine::data_hash(root), QStringLiteral("中"), QStringLiteral("人物")};
    }

    // Seven items at positions 0 to 6. Owner 林青 names the existing character, leader 白鴉 names the
    // proposal's own new character, and territory 白塔 names the new location.
    AIDataProposal full_proposal() const {
        return proposal({
            proposal_item("character", 0, {{"name", QStringLiteral("白鴉")}, {"role", QStringLiteral("刺客")}}),
            proposal_item("item", 1, {{"name", QStringLiteral("霜刃")}, {"owner", QStringLiteral("林青")}}),
            proposal_item("location", 2, {{"name", QStringLiteral("白塔")}, {"residents", QStringLiteral("守塔人")},
                                           {"notes", QStringLiteral("高塔")}}),
            proposal_item("faction", 3, {{"name", QStringLiteral("塔盟")}, {"leader", QStringLiteral("白鴉")},
                                          {"territory", QStringLiteral("白塔")}}),
            proposal_item("pet", 4, {{"name", QStringLiteral("雪駒")}, {"owner", QStringLiteral("林青")},
                                      {"role_type", QStringLiteral("坐騎")}}),
            proposal_item("pet", 5, {{"name", QStringLiteral("影狼")}, {"owner", QStringLiteral("白鴉")},
                                      {"role_type", QStringLiteral("戰寵")}}),
            proposal_item("plot", 6, {{"name", QStringLiteral("白塔之圍")}, {"conflict", QStringLiteral("攻塔")}}),
        });
    }

    // A snapshot of every file under the data folder.
    testenv::Files data_files() const { return testenv::files_under(paths.data_dir()); }
};

TEST_F(ProposalApplyTest, AddsTheRecordsWithMapEntriesAndLinks) {
    const AIDataProposal full = full_proposal();
    const ProposalApplyResult result = AIProposalApplier(root).apply(full, ids_of(full));
    // Counts follow table order, and the two pets are counted together.
    EXPECT_EQ(result.summary(), QStringLiteral("人物 1 筆、物品／裝備 1 筆、勢力 1 筆、地區／城市 1 筆、寵物／戰寵 2 筆、大綱節點 1 筆"));
    EXPECT_TRUE(QFileInfo(result.backup_path()).fileName().startsWith("before_ai_proposal"));
    EXPECT_TRUE(QFileInfo::exists(result.backup_path()));

    const QList<Character> characters = CharacterRepository(paths.characters()).load_all();
    ASSERT_EQ(characters.size(), 2);
    // The new character is appended after the existing lin.
    EXPECT_EQ(characters[1].role, QStringLiteral("刺客"));
    const QString raven = characters[1].character_id;

    const QList<WorldEntry> world = WorldRepository(paths.world()).load_all();
    // One existing entry plus five created ones: item, location, faction and two pets, in proposal
    // order.
    ASSERT_EQ(world.size(), 6);
    EXPECT_EQ(world[1].tags, QStringList{QStringLiteral("AI提案")});
    EXPECT_EQ(world[2].field("residents"), QStringLiteral("守塔人"));
    const QString blade = world[1].entry_id, tower = world[2].entry_id, league = world[3].entry_id;
    const QString colt = world[4].entry_id, wolf = world[5].entry_id;

    const StoryDesignDocument story = StoryDesignRepository(paths.story_design()).load();
    ASSERT_EQ(story.beats.size(), 1);
    EXPECT_EQ(story.beats[0].title, QStringLiteral("白塔之圍"));
    EXPECT_EQ(story.beats[0].conflict, QStringLiteral("攻塔"));
    // The only beat takes order 1.
    EXPECT_EQ(story.beats[0].order, 1);

    // Three map entries before; the location is the second created world entry (slot 4), the
    // faction the third (slot 5).
    const QList<MapEntry> map = MapRepository(paths.map()).load_all();
    ASSERT_EQ(map.size(), 5);
    EXPECT_EQ(map[3].name, QStringLiteral("白塔"));
    EXPECT_EQ(map[3].kind, MapEntry::REGION);
    // The new location's placement and size on the map.
    EXPECT_EQ(std::pair(map[3].x, map[3].y), std::pair(1220.0, 140.0));
    EXPECT_EQ(std::pair(map[3].width, map[3].height), std::pair(180.0, 110.0));
    EXPECT_EQ(map[3].affiliation, QStringLiteral("守塔人"));
    EXPECT_EQ(map[3].description, QStringLiteral("高塔"));
    EXPECT_EQ(map[4].kind, MapEntry::FACTION);
    EXPECT_EQ(std::pair(map[4].x, map[4].y), std::pair(180.0, 320.0));
    EXPECT_EQ(map[4].color, QStringLiteral("#B55A30"));
    EXPECT_EQ(map[4].affiliation, QStringLiteral("白塔"));

    // Each link is written as type:id relation type:id to compare in one list.
    QStringList links;
    for (const EntityLink& link : EntityLinkRepository(paths.entity_links()).load_all())
        links << link.source_type + ':' + link.source_id + ' ' + link.relation_type + ' ' + link.target_type + ':' +
                     link.target_id;
    const QString w = entity_types::WORLD_PREFIX;
    // The item owner links to the existing lin. The location and faction each get a map link, the
    // new leader and the territory link to the faction, and each pet's role type chooses its owner
    // relation.
    EXPECT_EQ(links, (QStringList{
                         "character:lin 持有 " + w + "item:" + blade,
                         w + "location:" + tower + " 地圖對應 map:region:" + map[3].entry_id,
                         w + "faction:" + league + " 地圖對應 map:faction:" + map[4].entry_id,
                         "character:" + raven + " 領導 " + w + "faction:" + league,
                         w + "faction:" + league + " 控制 " + w + "location:" + tower,
                         "character:lin 飼養 " + w + "pet:" + colt,
                         "character:" + raven + " 契約戰寵 " + w + "pet:" + wolf,
                     }));
}

TEST_F(ProposalApplyTest, AnExistingMapPlaceIsLinkedNotDuplicated) {
    // 乙 already exists as a map region, so the map keeps three entries and gets one link to slot
    // 1.
    const AIDataProposal one = proposal({proposal_item("location", 0, {{"name", QStringLiteral("乙")}})});
    AIProposalApplier(root).apply(one, ids_of(one));
    const QList<MapEntry> map = MapRepository(paths.map()).load_all();
    ASSERT_EQ(map.size(), 3);
    const QList<EntityLink> links = EntityLinkRepository(paths.entity_links()).load_all();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0].target_id, map[1].entry_id);
}

TEST_F(ProposalApplyTest, RefusalsWriteNothing) {
    const testenv::Files before = data_files();
    const AIDataProposal full = full_proposal();
    const struct {
        const char* name;
        AIDataProposal proposal;
        QStringList selected;
        QString message;
        bool backed_up = false;  // refused after the whole-book backup (a derived record)
    } cases[] = {
        {"changed data", {full.items, QString(64, '0'), "中", "人物"}, ids_of(full),
         QStringLiteral("提案產生後小說資料已有變更，請重新產生提案。")},
        {"nothing selected", full, {"character:99"}, QStringLiteral("請至少勾選一筆要收入的提案。")},
        {"existing character", proposal({proposal_item("character", 0, {{"name", QStringLiteral("林青")}})}),
         {"character:0"}, QStringLiteral("已有同名人物：林青")},
        {"existing location", proposal({proposal_item("location", 2, {{"name", QStringLiteral("北境")}})}),
         {"location:2"}, QStringLiteral("已有同名地區／城市：北境")},
        {"two selected of one name",
         proposal({proposal_item("item", 0, {{"name", QStringLiteral("Blade")}}),
                   proposal_item("item", 1, {{"name", QStringLiteral("BLADE")}})}),
         {"item:0", "item:1"}, QStringLiteral("已有同名物品／裝備：BLADE")},
        {"derived map name too long",
         proposal({proposal_item("faction", 0, {{"name", QStringLiteral("盟")}, {"territory", QString(301, 'x')}})}),
         {"faction:0"}, QStringLiteral("地圖說明超過安全長度限制。"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Backups are cleared per case so the count is that case's own.
        QDir(paths.book_backups_dir()).removeRecursively();
        const QString message = message_of([&] { AIProposalApplier(root).apply(c.proposal, c.selected); });
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(data_files(), before);
        EXPECT_EQ(QDir(paths.book_backups_dir()).entryList(QDir::Files).size(), c.backed_up ? 1 : 0);
        // No refusal leaves an operation journal behind.
        EXPECT_FALSE(QFileInfo::exists(paths.operation_journal()));
    }
}

TEST_F(ProposalApplyTest, AStopBeforeTheSavesWritesNothing) {
    // The stop comes at the first question (before the backup) or the second (after it).
    for (const int stop_at : {1, 2}) {
        SCOPED_TRACE(stop_at);
        QDir(paths.book_backups_dir()).removeRecursively();
        const testenv::Files before = data_files();
        const AIDataProposal full = full_proposal();
        int asked = 0;
        // The check counts its polls and stops on the one that matches stop_at.
        EXPECT_THROW(AIProposalApplier(root).apply(full, ids_of(full), [&] { return ++asked == stop_at; }),
                     GenerationCancelledError);
        EXPECT_EQ(asked, stop_at);
        EXPECT_EQ(data_files(), before);
        // A stop at the first poll makes no backup; a stop at the second leaves one backup but no
        // data change.
        EXPECT_EQ(QDir(paths.book_backups_dir()).entryList(QDir::Files).size(), stop_at - 1);
    }
}

TEST_F(ProposalApplyTest, AnUnreadableStoreRefusesBeforeTheBackup) {
    // A store that cannot be read refuses the apply before any backup or write.
    testenv::write_file(paths.entity_links(), "{ broken");
    const testenv::Files before = data_files();
    const AIDataProposal one = proposal({proposal_item("item", 0, {{"name", QStringLiteral("劍")}})});
    EXPECT_FALSE(message_of<RuntimeError>([&] { AIProposalApplier(root).apply(one, ids_of(one)); }).isEmpty());
    EXPECT_EQ(data_files(), before);
}

TEST_F(ProposalApplyTest, AFailedSaveAtEachStoreRestoresTheBackup) {
    // The fault is placed on each store in turn.
    for (const QString& store : {BookPaths::CHARACTERS_FILE, BookPaths::WORLD_FILE, BookPaths::STORY_DESIGN_FILE,
                                 BookPaths::MAP_FILE, BookPaths::ENTITY_LINKS_FILE}) {
        SCOPED_TRACE(store.toStdString());
        const testenv::Files before = data_files();
        const AIDataProposal full = full_proposal();
        QString message;
        {
            // Scoped so the hook is gone before the files are compared.
            const ScopedProposalFault fault(store, false);
            message = message_of<RuntimeError>([&] { AIProposalApplier(root).apply(full, ids_of(full)); });
        }
        // The message reports the restore, and the data folder matches its state before the apply.
        EXPECT_TRUE(message.startsWith(QStringLiteral("AI 提案寫入失敗，已自動還原："))) << message.toStdString();
        EXPECT_EQ(data_files(), before);
    }
}

TEST_F(ProposalApplyTest, AFailedRestoreNamesBothCausesAndTheBackup) {
    const AIDataProposal full = full_proposal();
    QString message;
    {
        // The map write fails, and so do the restore's staging writes.
        const ScopedProposalFault fault(BookPaths::MAP_FILE, true);
        message = message_of<RuntimeError>([&] { AIProposalApplier(root).apply(full, ids_of(full)); });
    }
    EXPECT_TRUE(message.startsWith(QStringLiteral("AI 提案寫入失敗，且自動還原失敗："))) << message.toStdString();
    const QList<BackupRecord> backups = BookBackupService(root).list_backups();
    ASSERT_FALSE(backups.isEmpty());
    // The message ends with the path of the newest backup, so the user can restore it by hand.
    EXPECT_TRUE(message.endsWith(QStringLiteral("｜寫入前備份：") + backups.last().path())) << message.toStdString();
}

}  // namespace
