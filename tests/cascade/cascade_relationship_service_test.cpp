/*
 * Tests CascadeRelationshipService, which counts (preview) or clears (delete_related) every
 * reference to one character or world entry while keeping the records themselves. References can
 * sit in entity links, the relationship graph, characters' relationship lines or world entries'
 * reference fields. The fixture builds one book in which 王五 and 青雲門 are referred to in each of
 * those ways, next to look-alike text that must stay. A write hook set through
 * set_write_fault_for_testing fails the first write of a chosen store, and optionally the
 * restore's staging writes. This shows a failed clean-up rolled back from its backup and logged as
 * a growth error, and a failed restore named in the message. Other cases cover unknown records,
 * damaged stores, categories added after the service is built and an interrupted earlier
 * operation.
 */
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/books/operation_journal.h"
#include "app/cascade/cascade_relationship_service.h"
#include "app/common/errors.h"
#include "app/common/json_store.h"
#include "app/data_safety/book_backup_service.h"
#include "app/data_safety/operation_settlement.h"
#include "app/world/custom_category_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/meanwhile_write.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

namespace {

// Every fixture record carries this timestamp, so a case can tell an entry the clean-up rewrote
// (updated_at changed) from one it left alone.
const QString OLD = testenv::OLD_TIME;
// The custom category whose two fields show that a custom field counts as a reference field only
// by the words of its label.
const QString CUSTOM_CATEGORY = QStringLiteral("custom_0123456789ab");
const QString ALLIES_FIELD = QStringLiteral("field_0123456789");  // 盟友名單: a relationship word
const QString MOTTO_FIELD = QStringLiteral("field_abcdef0123");   // 口號: none

// The write that the store routine is made to fail: the first write of one data file (as a full
// disk would), and, when asked, every write of a restore's staging folder.
QString g_cascade_fault_file;
// Set once the data-file fault has returned its error, so only the first write to that file fails
// and the restore can write it back.
std::atomic<bool> g_cascade_fault_fired{false};
std::atomic<bool> g_cascade_fault_staging{false};

// Matches a path inside any folder whose name starts with the restore staging prefix.
bool cascade_fault_in_staging(const QString& path) {
    return path.contains(QLatin1Char('/') + BookPaths::RESTORE_STAGING_PREFIX);
}

int cascade_fault(const QString& path) {
    if (cascade_fault_in_staging(path)) return g_cascade_fault_staging ? EIO : 0;
    const QString data_file = QLatin1Char('/') + BookPaths::DATA_FOLDER + QLatin1Char('/') + g_cascade_fault_file;
    if (!g_cascade_fault_file.isEmpty() && path.endsWith(data_file) && !g_cascade_fault_fired.exchange(true)) return ENOSPC;
    return 0;
}

// Installs the hook for one scope and removes it, with its settings, when destroyed, so a failing
// assertion cannot leave writes failing in later cases; copying is deleted so the hook has one
// owner.
class ScopedCascadeFault {
public:
    // The globals are set before the hook is installed, so it never runs with the previous case's
    // file or flag.
    ScopedCascadeFault(const QString& data_file, bool fail_restore) {
        g_cascade_fault_file = data_file;
        g_cascade_fault_fired = false;
        g_cascade_fault_staging = fail_restore;
        set_write_fault_for_testing(cascade_fault);
    }
    ~ScopedCascadeFault() {
        set_write_fault_for_testing(nullptr);
        g_cascade_fault_file.clear();
        g_cascade_fault_staging = false;
    }
    ScopedCascadeFault(const ScopedCascadeFault&) = delete;
    ScopedCascadeFault& operator=(const ScopedCascadeFault&) = delete;
};

Character person(const char* id, const QString& name, const QString& relationships) {
    return Character({.name = name, .relationships = relationships, .character_id = QString::fromUtf8(id)});
}

// Each entry gets a fixed id and OLD as both times, so updated_at shows which entries a clean-up
// rewrote.
WorldEntry entry(const char* id, const QString& category, const QString& name, WorldFields fields) {
    return WorldEntry(category, name, std::move(fields), {}, QString::fromUtf8(id), OLD, OLD);
}

// All links share one relation word; they differ only by id and by their source and target types
// and ids.
EntityLink link(const char* id, const QString& source_type, const char* source_id, const QString& target_type,
                const char* target_id) {
    return EntityLink({.source_type = source_type,
                       .source_id = QString::fromUtf8(source_id),
                       .relation_type = QStringLiteral("相關"),
                       .target_type = target_type,
                       .target_id = QString::fromUtf8(target_id),
                       .link_id = QString::fromUtf8(id),
                       .created_at = OLD,
                       .updated_at = OLD});
}

// An empty character_id, as for n_free, gives a graph node that belongs to no character.
CharacterNode node(const char* id, const QString& name, const char* character_id) {
    CharacterNode::Init init;
    init.name = name;
    init.character_id = QString::fromUtf8(character_id);
    init.node_id = QString::fromUtf8(id);
    init.created_at = init.updated_at = OLD;
    return CharacterNode(std::move(init));
}

CharacterRelation relation(const char* id, const char* source, const char* target) {
    CharacterRelation::Init init;
    init.source_node_id = QString::fromUtf8(source);
    init.target_node_id = QString::fromUtf8(target);
    init.relation_type = QStringLiteral("師徒");
    init.relation_id = QString::fromUtf8(id);
    init.created_at = init.updated_at = OLD;
    return CharacterRelation(std::move(init));
}

// Keeps the order in which the store returns the items, so a list comparison also checks that the
// kept items keep their order.
QStringList ids_of(const QList<EntityLink>& links) {
    QStringList ids;
    for (const EntityLink& l : links) ids << l.link_id;
    return ids;
}

QStringList ids_of(const QList<CharacterRelation>& relations) {
    QStringList ids;
    for (const CharacterRelation& r : relations) ids << r.relation_id;
    return ids;
}

// A small book in which 王五 (a character) and 青雲門 (a faction) are referred to in every way a
// clean-up knows, next to look-alikes that must stay.
class CascadeTest : public ::testing::Test {
protected:
    // Members initialise in declaration order: the folder must exist before create_book, and paths
    // before the repositories built from it.
    TempFolder folder;
    QString root = BookManager::create_book(folder.path(), QStringLiteral("青雲記"));
    BookPaths paths{root};
    EntityLinkRepository links{paths.entity_links()};
    RelationshipGraphRepository graph{paths.character_relations()};
    CharacterRepository characters{paths.characters()};
    WorldRepository world{paths.world()};
    GrowthRecordRepository growth{paths.growth_history()};

    void SetUp() override {
        // Of 李四's lines, only 王五：師父 names 王五 before the colon as a whole; 師父：王五 and 王五的劍：祖傳 are
        // look-alikes that stay. 王五's own two lines count as well, since a clean-up empties his
        // own relationships.
        characters.save_all({
            person("wang", QStringLiteral("王五"), QStringLiteral("李四：兄弟\n趙六：師父")),
            person("li", QStringLiteral("李四"),
                   QStringLiteral("  王五：師父  \n\n師父：王五\n王五的劍：祖傳\n青雲門：所屬\n趙六：同門")),
            person("zhao", QStringLiteral("趙六"), QStringLiteral("  李四：友人 \n\n")),
        });
        CustomCategoryRepository(paths.custom_categories())
            .save_all({CustomCategoryDefinition(CUSTOM_CATEGORY, QStringLiteral("門派"),
                                                {{ALLIES_FIELD, QStringLiteral("盟友名單")},
                                                 {MOTTO_FIELD, QStringLiteral("口號")}})});
        // The sword's owner field mixes a comma and a full-width semicolon; the blade's owner only
        // contains 王五 inside a longer name; the notes field and MOTTO_FIELD hold the name but are
        // not reference fields.
        world.save_all({
            entry("sword", "item", QStringLiteral("青鋒劍"),
                  {{"owner", QStringLiteral("李四,王五；趙六")}, {"notes", QStringLiteral("王五")}}),
            entry("blade", "item", QStringLiteral("古刀"), {{"owner", QStringLiteral("王五的劍")}}),
            entry("sect", "faction", QStringLiteral("青雲門"),
                  {{"leader", QStringLiteral("王五")},
                   {"members", QStringLiteral("李四\n王五")},
                   {"allies", QStringLiteral("  ")},
                   {"goal", QStringLiteral("守山")}}),
            entry("peak", "location", QStringLiteral("青雲峰"), {{"residents", QStringLiteral("青雲門、散修")}}),
            entry("order", CUSTOM_CATEGORY, QStringLiteral("北宗"),
                  {{ALLIES_FIELD, QStringLiteral("王五、青雲門")}, {MOTTO_FIELD, QStringLiteral("王五")}}),
        });
        // l1 and l2 name wang as source and as target, and l4 names the faction sect; l3 names
        // neither.
        links.save_all({
            link("l1", "character", "wang", "world:item", "sword"),
            link("l2", "character", "li", "character", "wang"),
            link("l3", "character", "li", "world:item", "sword"),
            link("l4", "world:faction", "sect", "character", "li"),
            link("l5", "world:item", "sect", "character", "zhao"),  // the right id under another type
        });
        // r1 and r2 touch n_wang and go with 王五, while r3 joins 李四 and the free node and stays; no
        // node is removed.
        graph.save({node("n_wang", QStringLiteral("王五"), "wang"), node("n_li", QStringLiteral("李四"), "li"),
                    node("n_free", QStringLiteral("路人"), "")},
                   {relation("r1", "n_wang", "n_li"), relation("r2", "n_free", "n_wang"),
                    relation("r3", "n_li", "n_free")});
    }

    QString data_dir() const { return paths.data_dir(); }
    // The data files a clean-up may touch, the growth log aside.
    testenv::Files data_files() const {
        // The growth log is left out because both a clean-up and a failed one write to it, so the
        // other files alone show whether the data was put back.
        testenv::Files files = testenv::files_under(data_dir());
        files.remove(BookPaths::GROWTH_HISTORY_FILE);
        return files;
    }
    // Backup file names that start with prefix, sorted by name; an empty prefix lists every
    // backup.
    QStringList backups(const QString& prefix) const {
        return QDir(paths.book_backups_dir()).entryList({prefix + QStringLiteral("*")}, QDir::Files, QDir::Name);
    }
    // Reloads from disk on every call, so it shows what the clean-up wrote. On a missing id it
    // records a failure and returns a placeholder so the case can go on.
    const Character character(const QString& id) const {
        for (const Character& c : characters.load_all())
            if (c.character_id == id) return c;
        ADD_FAILURE() << "no character " << id.toStdString();
        return person("none", QStringLiteral("無"), {});
    }
    const WorldEntry world_entry(const QString& id) const {
        for (const WorldEntry& e : world.load_all())
            if (e.entry_id == id) return e;
        ADD_FAILURE() << "no entry " << id.toStdString();
        return entry("none", "item", QStringLiteral("無"), {});
    }
};

// Counts traced at each field; their sum, 2 + 2 + 3 + 4 = 11, is the total the preview test
// checks.
const CascadePreview::Fields WANG_COUNTS{.entity_type = "character",
                                          .entity_id = "wang",
                                          .entity_name = QStringLiteral("王五"),
                                          .entity_links = 2,      // l1, l2
                                          .graph_relations = 2,   // r1, r2
                                          .character_fields = 3,  // 王五's own two lines, 李四's "王五：師父"
                                          .world_fields = 4};     // sword owner, sect leader and members, order allies

// Total 1 + 0 + 1 + 4 = 6; the entry's own blank allies field is not counted, and the graph has
// nothing for a world entry.
const CascadePreview::Fields SECT_COUNTS{.entity_type = "world:faction",
                                         .entity_id = "sect",
                                         .entity_name = QStringLiteral("青雲門"),
                                         .entity_links = 1,      // l4
                                         .graph_relations = 0,
                                         .character_fields = 1,  // 李四's "青雲門：所屬"
                                         .world_fields = 4};     // its own leader and members, peak, order

TEST_F(CascadeTest, PreviewCountsEveryKindOfReferenceAndWritesNothing) {
    const CascadeRelationshipService service(root);
    // A snapshot of every file under the book, to prove a preview writes nothing.
    const testenv::Files before = testenv::files_under(root);

    const CascadePreview wang = service.preview("character", "wang");
    EXPECT_EQ(wang.fields(), WANG_COUNTS);
    EXPECT_EQ(wang.total(), 11);
    EXPECT_EQ(wang.summary(), QStringLiteral("資料聯動：2 筆\n人物關係圖連線：2 條\n人物關係欄位：3 處\n"
                                             "物品／技能持有欄位：4 處\n合計影響：11 項"));
    EXPECT_EQ(service.preview("world:faction", "sect").fields(), SECT_COUNTS);
    // A world entry is found by its id whatever category the type names; links compare the full type.
    const CascadePreview other_type = service.preview("world:item", "sect");
    EXPECT_EQ(other_type.entity_links(), 1);  // l5
    EXPECT_EQ(other_type.world_fields(), SECT_COUNTS.world_fields);

    EXPECT_EQ(testenv::files_under(root), before);
}

TEST_F(CascadeTest, ClearingACharacterRemovesItsReferencesAndKeepsTheRecords) {
    const CascadeRelationshipService service(root);
    // 趙六's stored record as JSON text, to show that a character who loses no line is not rewritten
    // at all.
    const QByteArray zhao_before = character("zhao").to_dict().dump().c_str();

    const CascadeDeleteResult result = service.delete_related("character", "wang");

    EXPECT_EQ(result.preview().fields(), WANG_COUNTS);
    ASSERT_TRUE(result.backup_path().has_value());
    EXPECT_TRUE(QFileInfo(*result.backup_path()).isFile());
    // Exactly one backup carries the service's prefix, and it is the one returned.
    EXPECT_EQ(backups(CascadeRelationshipService::BACKUP_PREFIX),
              QStringList{QFileInfo(*result.backup_path()).fileName()});
    EXPECT_EQ(BookBackupService(root).inspect_backup(*result.backup_path()).label(),
              QStringLiteral("刪除「王五」連帶關係前"));

    // l1 and l2 go; the other links keep their order.
    EXPECT_EQ(ids_of(links.load_all()), (QStringList{"l3", "l4", "l5"}));
    const RelationshipGraph g = graph.load();
    // All three nodes stay; of r1, r2 and r3 only r3, which does not touch n_wang, is left.
    EXPECT_EQ(g.nodes.size(), 3);
    EXPECT_EQ(ids_of(g.relations), QStringList{"r3"});

    EXPECT_EQ(characters.load_all().size(), 3);
    EXPECT_EQ(character("wang").relationships, QString());
    // The counted line goes together with the blank line after it; the look-alike lines stay in
    // their order.
    EXPECT_EQ(character("li").relationships, QStringLiteral("師父：王五\n王五的劍：祖傳\n青雲門：所屬\n趙六：同門"));
    EXPECT_EQ(QByteArray(character("zhao").to_dict().dump().c_str()), zhao_before);  // lost no line: untouched

    const WorldEntry sword = world_entry("sword");
    // The owner text is split on both separators, 王五 is dropped and the rest is joined with 、, so
    // 李四,王五；趙六 becomes 李四、趙六.
    EXPECT_EQ(sword.field("owner"), QStringLiteral("李四、趙六"));
    EXPECT_EQ(sword.field("notes"), QStringLiteral("王五"));  // not a reference field
    EXPECT_NE(sword.updated_at, OLD);
    const WorldEntry blade = world_entry("blade");
    EXPECT_EQ(blade.field("owner"), QStringLiteral("王五的劍"));  // no exact item
    EXPECT_EQ(blade.updated_at, OLD);
    const WorldEntry sect = world_entry("sect");
    // The leader held only 王五, so the field is emptied; members loses just its second line.
    EXPECT_EQ(sect.field("leader"), QString());
    EXPECT_EQ(sect.field("members"), QStringLiteral("李四"));
    const WorldEntry order = world_entry("order");
    EXPECT_EQ(order.field(ALLIES_FIELD), QStringLiteral("青雲門"));
    EXPECT_EQ(order.field(MOTTO_FIELD), QStringLiteral("王五"));  // its label holds no relationship word

    // A single growth event records the clean-up, and its before text is the preview's summary.
    const QList<GrowthEvent> events = growth.load().events;
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].entity_type(), "character");
    EXPECT_EQ(events[0].entity_id(), "wang");
    EXPECT_EQ(events[0].entity_name(), QStringLiteral("王五"));
    EXPECT_EQ(events[0].event_type(), QStringLiteral("刪除連帶關係"));
    EXPECT_EQ(events[0].before(), result.preview().summary());
    EXPECT_EQ(events[0].after(), QStringLiteral("連帶關係已清除；原始資料保留"));
    EXPECT_EQ(events[0].source(), QStringLiteral("人工確認"));

    // What the preview counted is exactly what went.
    EXPECT_EQ(service.preview("character", "wang").total(), 0);
}

TEST_F(CascadeTest, ClearingAWorldEntryEmptiesItsOwnFieldsAndLeavesTheGraph) {
    const CascadeRelationshipService service(root);
    // The graph's bytes are taken so the case can show that clearing a world entry does not even
    // rewrite the graph file.
    const QByteArray graph_before = testenv::read_file(paths.character_relations());

    const CascadeDeleteResult result = service.delete_related("world:faction", "sect");

    EXPECT_EQ(result.preview().fields(), SECT_COUNTS);
    // Only l4, which names the faction, goes; l5 names sect under another type.
    EXPECT_EQ(ids_of(links.load_all()), (QStringList{"l1", "l2", "l3", "l5"}));
    EXPECT_EQ(testenv::read_file(paths.character_relations()), graph_before);
    // 青雲門：所屬 is removed and 李四's other lines stay in order.
    EXPECT_EQ(character("li").relationships, QStringLiteral("王五：師父\n師父：王五\n王五的劍：祖傳\n趙六：同門"));
    const WorldEntry sect = world_entry("sect");
    EXPECT_EQ(sect.field("leader"), QString());
    EXPECT_EQ(sect.field("members"), QString());
    EXPECT_EQ(sect.field("allies"), QStringLiteral("  "));  // blank already: left, not counted
    EXPECT_EQ(sect.field("goal"), QStringLiteral("守山"));
    EXPECT_NE(sect.updated_at, OLD);
    // 青雲門、散修 loses the faction and keeps 散修.
    EXPECT_EQ(world_entry("peak").field("residents"), QStringLiteral("散修"));
    // 王五、青雲門 keeps only 王五.
    EXPECT_EQ(world_entry("order").field(ALLIES_FIELD), QStringLiteral("王五"));
    EXPECT_EQ(growth.load().events.size(), 1);
    EXPECT_EQ(growth.load().events[0].entity_type(), "world:faction");
}

TEST_F(CascadeTest, ARecordWithoutReferencesChangesNothing) {
    const CascadeRelationshipService service(root);
    // A term whose only field is blank, so there is nothing to count.
    world.save_all(world.load_all() << entry("lone", "term", QStringLiteral("孤詞"), {{"related", QStringLiteral(" ")}}));
    const testenv::Files before = testenv::files_under(root);

    const CascadeDeleteResult result = service.delete_related("world:term", "lone");

    EXPECT_EQ(result.preview().total(), 0);
    // A total of 0 makes no backup and writes nothing, not even a growth event.
    EXPECT_FALSE(result.backup_path().has_value());
    EXPECT_EQ(testenv::files_under(root), before);  // no backup, no log
}

TEST_F(CascadeTest, AnUnknownRecordIsRefused) {
    const CascadeRelationshipService service(root);
    // Cases: an unknown character id, a character id under a world type, a world id under the
    // character type, a map type, a graph node id and an empty type; each must fail with NOT_FOUND
    // from both calls.
    const struct {
        const char* type;
        const char* id;
    } cases[] = {{"character", "nobody"}, {"world:item", "wang"}, {"character", "sword"}, {"map:city", "sword"},
                 {"graph_character", "n_free"}, {"", "wang"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.id);
        EXPECT_EQ(message_of<RuntimeError>([&] { service.preview(c.type, c.id); }),
                  CascadeRelationshipService::NOT_FOUND);
        EXPECT_EQ(message_of<RuntimeError>([&] { service.delete_related(c.type, c.id); }),
                  CascadeRelationshipService::NOT_FOUND);
    }
    // None of the refusals made a backup.
    EXPECT_TRUE(backups(QString()).isEmpty());
}

// The record is looked for first: an unknown id is said so even when another store is damaged.
TEST_F(CascadeTest, AnUnknownRecordIsSaidSoBeforeAnotherStoresDamage) {
    const CascadeRelationshipService service(root);
    // Each case damages a store other than the one the record's type is looked up in; the good
    // bytes are put back at the end of the case.
    const struct {
        QString damaged;
        const char* type;
    } cases[] = {
        {paths.entity_links(), "character"},       {paths.character_relations(), "character"},
        {paths.world(), "character"},              {paths.custom_categories(), "character"},
        {paths.entity_links(), "world:item"},      {paths.characters(), "world:item"},
        {paths.character_relations(), "world:item"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damaged.toStdString() + " " + c.type);
        const QByteArray good = testenv::read_file(c.damaged);
        // A cut-off JSON object that the store cannot parse.
        testenv::write_file(c.damaged, "{\"cut\": ");
        const testenv::Files before = testenv::files_under(root);
        EXPECT_EQ(message_of<RuntimeError>([&] { service.preview(c.type, "nobody"); }),
                  CascadeRelationshipService::NOT_FOUND);
        EXPECT_EQ(message_of<RuntimeError>([&] { service.delete_related(c.type, "nobody"); }),
                  CascadeRelationshipService::NOT_FOUND);
        EXPECT_EQ(testenv::files_under(root), before);
        testenv::write_file(c.damaged, good);
    }
}

TEST_F(CascadeTest, CustomCategoriesAreReadAtEveryCall) {
    const CascadeRelationshipService service(root);
    const QByteArray categories = testenv::read_file(paths.custom_categories());

    // A category made after the service: its worded field counts.
    const QString guild = QStringLiteral("custom_ba9876543210");
    // A category and an entry made after the service exists; the preview's one extra world field
    // shows that categories are loaded on every call, not when the service is built.
    const QString members = QStringLiteral("field_ba98765432");
    CustomCategoryRepository(paths.custom_categories())
        .save_all(CustomCategoryRepository(paths.custom_categories()).load_all()
                  << CustomCategoryDefinition(guild, QStringLiteral("商會"), {{members, QStringLiteral("主要成員")}}));
    world.save_all(world.load_all() << entry("guild", guild, QStringLiteral("萬通商會"), {{members, QStringLiteral("王五")}}));
    EXPECT_EQ(service.preview("character", "wang").world_fields(), WANG_COUNTS.world_fields + 1);

    // A damaged file fails the call, not the building of the service.
    testenv::write_file(paths.custom_categories(), "{");
    // Building a service over the damaged file succeeds; only the preview reads the categories,
    // and it fails with the store's message and its cause.
    const CascadeRelationshipService built_on_damage(root);
    testenv::expect_store_message(
        message_of<RuntimeError>([&] { built_on_damage.preview("character", "wang"); }),
        QStringLiteral("無法讀取自訂分類："), true);
    // Puts the good category file back so the fixture's book is whole again.
    testenv::write_file(paths.custom_categories(), categories);
}

TEST_F(CascadeTest, AFolderThatIsNoBookIsRefused) {
    TempFolder empty;
    // A folder that holds no book fails already in the constructor, with a ValueError whose text
    // is not empty.
    EXPECT_FALSE(message_of<ValueError>([&] { CascadeRelationshipService service(empty.path()); }).isEmpty());
}

TEST_F(CascadeTest, ADamagedStoreFailsThePreviewAndMakesNoBackup) {
    const CascadeRelationshipService service(root);
    // Each case holds damaged content for one store, the expected message prefix and whether a
    // cause follows it. The links, graph and categories cases are JSON of the wrong shape; the
    // characters and world cases report a cause after the message.
    const struct {
        QString path;
        QByteArray content;
        QString message;
        bool followed_by_cause;
    } cases[] = {
        {paths.entity_links(), "{\"links\": 3}", QStringLiteral("聯動資料必須是 JSON 清單。"), false},
        {paths.character_relations(), "[]", QStringLiteral("人物關係圖必須是 JSON 物件。"), false},
        {paths.characters(), "{\"name\": 1", QStringLiteral("無法讀取人物資料："), true},
        {paths.world(), "\xEF\xBB\xBF[]", QStringLiteral("無法讀取設定資料庫："), true},
        {paths.custom_categories(), "{\"categories\": {}}", QStringLiteral("自訂分類資料必須是 JSON 清單"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QByteArray good = testenv::read_file(c.path);
        testenv::write_file(c.path, c.content);
        const testenv::Files before = testenv::files_under(root);
        testenv::expect_store_message(message_of<RuntimeError>([&] { service.preview("character", "wang"); }),
                                      c.message, c.followed_by_cause);
        testenv::expect_store_message(
            message_of<RuntimeError>([&] { service.delete_related("character", "wang"); }), c.message,
            c.followed_by_cause);
        EXPECT_EQ(testenv::files_under(root), before);
        testenv::write_file(c.path, good);
    }
    // None of the failed calls made a backup.
    EXPECT_TRUE(backups(QString()).isEmpty());
}

// For each store the clean-up writes, its first write fails as on a full disk. The message must
// name that store, the data must equal its state before the call, and the growth log must hold one
// error and no event.
TEST_F(CascadeTest, AFailureAtAnyStepRestoresTheBookAndRecordsTheError) {
    const struct {
        QString file;
        QString cause;
    } cases[] = {
        {BookPaths::ENTITY_LINKS_FILE, QStringLiteral("無法儲存聯動資料：")},
        {BookPaths::CHARACTER_RELATIONS_FILE, QStringLiteral("無法儲存人物關係圖：")},
        {BookPaths::CHARACTERS_FILE, QStringLiteral("無法儲存人物資料：")},
        {BookPaths::WORLD_FILE, QStringLiteral("無法儲存設定資料庫：")},
        {BookPaths::GROWTH_HISTORY_FILE, QStringLiteral("無法儲存成長紀錄：")},
    };
    const CascadeRelationshipService service(root);
    const QString summary = service.preview("character", "wang").summary();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Empties the growth log each round so the checks see only this round's error.
        growth.save({}, {});
        const testenv::Files before = data_files();
        // Counted before the call, so the two new backups of each round can be checked.
        const int backups_before = static_cast<int>(backups(QString()).size());

        QString message;
        {
            // Scoped so the hook is removed before the checks read and write files.
            const ScopedCascadeFault fault(c.file, false);
            message = message_of<RuntimeError>([&] { service.delete_related("character", "wang"); });
        }

        const QString failed = QStringLiteral("連帶關係刪除失敗，已還原修改前資料：");
        testenv::expect_store_message(message, failed + c.cause, true);
        EXPECT_EQ(data_files(), before);
        const GrowthLog log = growth.load();
        EXPECT_TRUE(log.events.isEmpty());
        ASSERT_EQ(log.errors.size(), 1);
        const GrowthError& error = log.errors[0];
        EXPECT_EQ(error.operation(), QStringLiteral("刪除連帶關係"));
        // The logged message is the user's message with the leading failure text cut off.
        EXPECT_EQ(error.message(), message.mid(failed.size()));
        EXPECT_EQ(error.entity_type(), "character");
        EXPECT_EQ(error.entity_id(), "wang");
        EXPECT_EQ(error.entity_name(), QStringLiteral("王五"));
        EXPECT_EQ(error.context(), summary);
        // The clean-up's backup and the restore's own safety backup.
        EXPECT_EQ(backups(QString()).size(), backups_before + 2);
    }
    // Five rounds, each leaving one clean-up backup and one before_restore backup.
    EXPECT_EQ(backups(CascadeRelationshipService::BACKUP_PREFIX).size(), 5);
    EXPECT_EQ(backups(QStringLiteral("before_restore")).size(), 5);
}

TEST_F(CascadeTest, AFailedRestoreNamesTheBackup) {
    const CascadeRelationshipService service(root);
    QString message;
    {
        // With fail_restore set, the staging writes fail too, so the restore cannot finish.
        const ScopedCascadeFault fault(BookPaths::CHARACTERS_FILE, true);
        message = message_of<RuntimeError>([&] { service.delete_related("character", "wang"); });
    }
    const QStringList made = backups(CascadeRelationshipService::BACKUP_PREFIX);
    ASSERT_EQ(made.size(), 1);
    // The backup's path as inspect_backup reports it, the same text the message must end with.
    const QString backup_path = BookBackupService(root).inspect_backup(paths.book_backups_dir() + "/" + made[0]).path();

    const QString failed = QStringLiteral("連帶關係刪除失敗，且還原失敗：無法儲存人物資料：");
    EXPECT_TRUE(message.startsWith(failed)) << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral("。修改前的備份：") + backup_path +
                                 QStringLiteral("，可在「資料安全／版本復原」頁還原。")))
        << message.toStdString();
    const GrowthLog log = growth.load();
    ASSERT_EQ(log.errors.size(), 1);
    EXPECT_TRUE(log.errors[0].message().startsWith(QStringLiteral("無法儲存人物資料：")));
    EXPECT_TRUE(log.errors[0].message().contains(QStringLiteral("；還原失敗：")));
    EXPECT_EQ(log.errors[0].entity_id(), "wang");
    // Unlike a failure that was restored, this logged error carries no context.
    EXPECT_EQ(log.errors[0].context(), QString());

    // The backup is whole: restoring it by hand puts the book back as it was before the clean-up.
    BookBackupService(root).restore_backup(backup_path);
    EXPECT_EQ(ids_of(links.load_all()), (QStringList{"l1", "l2", "l3", "l4", "l5"}));
    EXPECT_EQ(ids_of(graph.load().relations), (QStringList{"r1", "r2", "r3"}));
}

// Another page writes a store the clean-up does not touch (the AI call log of its job, a log that did
// not exist yet) while the clean-up fails: its write waits for the end of the restore instead of
// being rolled back by it.
TEST_F(CascadeTest, AFailedCleanUpKeepsAWriteToAnotherStoreMadeMeanwhile) {
    // Runs once with an AI call log already on disk and once without one.
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "the log existed" : "a new log");
        QFile::remove(paths.ai_quality_history());
        if (existed) testenv::write_file(paths.ai_quality_history(), "{\"calls\": []}\n");
        // Arms the other page's write of the AI call log, keyed to a path ending in the world
        // file; finish must succeed before the log is checked.
        meanwhile_write::arm(QLatin1Char('/') + BookPaths::WORLD_FILE, paths.ai_quality_history(),
                             "{\"calls\": [\"另一頁的紀錄\"]}\n");
        const QString message =
            message_of<RuntimeError>([&] { CascadeRelationshipService(root).delete_related("character", "wang"); });
        ASSERT_TRUE(meanwhile_write::finish());
        EXPECT_TRUE(message.startsWith(QStringLiteral("連帶關係刪除失敗，已還原修改前資料："))) << message.toStdString();
        // The other page's write survives the restore, and no operation journal is left once the
        // failure is settled.
        EXPECT_EQ(testenv::read_file(paths.ai_quality_history()), QByteArray("{\"calls\": [\"另一頁的紀錄\"]}\n"));
        EXPECT_FALSE(QFileInfo::exists(paths.operation_journal()));
    }
}

}  // namespace

// A linked update cut short whose backup is gone cannot be put back by the opening; the clean-up
// that comes next must neither write over its journal nor end it, and the next opening still tells.
TEST_F(CascadeTest, AnInterruptedOperationThatCannotBePutBackIsNeverWrittenOver) {
    // A backup made by hand serves as the linked update's backup; it is deleted below, so the
    // opening cannot restore from it.
    const QString backup = BookBackupService(root).create_backup(QStringLiteral("連動前"), QStringLiteral("before_linked_update")).path();
    const QString history = paths.linked_update_history();
    testenv::write_file(history, "{\"transactions\": []}\n");
    // Begins a journal for a linked update over that backup and the history file, then makes half
    // its writes without ending it, so the book looks as if that update was cut off.
    OperationJournal::begin(paths, OperationJournal::LINKED_UPDATE, backup, {history});
    links.save_all({link("l1", "character", "wang", "world:item", "sword")});  // half of the apply
    testenv::write_file(history, "{\"transactions\": [\"寫了一半\"]}\n");
    QFile::remove(backup);
    // Opening with the interrupted-operation settler must report the update as not put back; it is
    // run before and after the clean-up to show the journal survives.
    const auto opening_tells = [&] {
        const OpenedBook opened =
            BookManager::open_book(root, BookOpening{.settle_operation = book_opening::settle_interrupted_operation});
        ASSERT_TRUE(opened.notice);
        EXPECT_EQ(opened.notice->title, QStringLiteral("中斷的操作尚未復原"));
        EXPECT_TRUE(opened.notice->text.startsWith(QStringLiteral("上次的「正文資料連動更新」")));
    };
    opening_tells();
    const testenv::Files before = testenv::files_under(root);

    const CascadeRelationshipService service(root);
    // The clean-up is refused before writing anything, and its message points to the backup
    // recovery page.
    const QString message = message_of<RuntimeError>([&] { service.delete_related("character", "wang"); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("「清除連帶關係」沒有進行，資料沒有變更：上次的「正文資料連動更新」在寫入途中被中斷")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("資料安全／版本復原")));
    // Nothing written: the stores, the journal, its kept copy, and no backup of a clean-up either.
    EXPECT_EQ(testenv::files_under(root), before);
    EXPECT_TRUE(backups(CascadeRelationshipService::BACKUP_PREFIX).isEmpty());
    opening_tells();
}
