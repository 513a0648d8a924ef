/*
 * Tests how the chapter linked-update coordinator applies a preview's ticked candidates and how it
 * undoes an apply. Each test starts from the fixture's book with APPLY_TEXT stored as the chapter.
 * It gets a report from `analyze` or builds one with `report_of`, then calls `apply` with
 * candidate ids. It checks the stores, the growth log, the backups and the transaction history
 * that result. Failures are forced through the process-wide write hook set by
 * `set_write_fault_for_testing`. The hook reads the globals below, so each test must clear it and
 * reset those globals before the next test runs.
 */
#include "app/chapters/desk/chapter_linked_update_coordinator.h"

#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"
#include "app/data_safety/book_backup_service.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/growth/growth_record_repository.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/story_design/story_design_repository.h"
#include "app/story_events/story_event_repository.h"
#include "app/world/world_repository.h"
#include "tests/chapter_desk/linked_update_fixture.h"
#include "tests/support/meanwhile_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

using Coordinator = ChapterLinkedUpdateCoordinator;
using Candidate = LinkedUpdateCandidate;

// Chapter text that SetUp stores; `report_of` hashes the stored chapter, so any test that rewrites
// the chapter must write this text back before building a report.
const QString APPLY_TEXT = QStringLiteral("林青來到北城。林青拿到青鋒劍。小白升到第五級。玉佩之謎終於出現。");

// The first write of one file fails (as on a full disk) and, when asked, every write into a
// restore's staging folder; the growth log's error record after the restore is written as usual.
QString g_apply_fault_file;
// Set by the first matching write so that only that one write fails; the restore's later write of
// the same file then goes through.
std::atomic<bool> g_apply_fault_fired{false};
// When true, every write under a restore staging folder fails, which makes the automatic restore
// itself fail.
std::atomic<bool> g_apply_fault_staging{false};

// Write hook: a non-zero errno makes the write fail with that error, and 0 lets it proceed. With
// the file "/world.json", the first write ending in it returns ENOSPC and later ones return 0.
int apply_fault(const QString& path) {
    // Staging paths are checked first, so a restore's staged copy of the target file never uses up
    // the single fault.
    if (path.contains(QLatin1Char('/') + BookPaths::RESTORE_STAGING_PREFIX)) return g_apply_fault_staging ? EIO : 0;
    // exchange(true) marks the fault as spent and returns the old value in one step, so only one
    // write fails even if writes come from other threads.
    if (!g_apply_fault_file.isEmpty() && path.endsWith(g_apply_fault_file) && !g_apply_fault_fired.exchange(true))
        return ENOSPC;
    return 0;
}

// Installs `apply_fault` for one scope and resets its state. Copying is deleted because a copy's
// destructor would remove the hook while the original still expects it to be in place.
class ScopedApplyFault {
public:
    ScopedApplyFault(const QString& file, bool fail_restore) {
        // The leading slash makes endsWith match a whole file name, not just the tail of a longer
        // name.
        g_apply_fault_file = QLatin1Char('/') + file;
        g_apply_fault_fired = false;
        g_apply_fault_staging = fail_restore;
        set_write_fault_for_testing(apply_fault);
    }
    ~ScopedApplyFault() {
        // The hook is removed before the globals are cleared, so no write can see a half-reset
        // state.
        set_write_fault_for_testing(nullptr);
        g_apply_fault_file.clear();
        g_apply_fault_staging = false;
    }
    ScopedApplyFault(const ScopedApplyFault&) = delete;
    ScopedApplyFault& operator=(const ScopedApplyFault&) = delete;
};

// Builds a candidate whose title equals its id, so selections and results can be keyed by id.
// Before and after are fixed text, and the default evidence is a sentence of APPLY_TEXT.
Candidate make(const QString& id, const QString& change_type, ordered_json payload,
               const QString& category = QStringLiteral("測試"), const QString& evidence = QStringLiteral("林青來到北城。")) {
    return Candidate({.candidate_id = id,
                      .category = category,
                      .title = id,
                      .evidence = evidence,
                      .before = QStringLiteral("前"),
                      .after = QStringLiteral("後"),
                      .change_type = change_type,
                      .payload = std::move(payload)});
}

// Fixture that adds apply-specific helpers to the linked-update book and stores APPLY_TEXT as the
// only chapter before each test.
class LinkedUpdateApplyTest : public LinkedUpdateBookTest {
protected:
    void SetUp() override {
        LinkedUpdateBookTest::SetUp();
        write_chapter(APPLY_TEXT);
    }

    // A report of the stored chapter as it is now, holding the given candidates.
    LinkedUpdateReport report_of(const QList<Candidate>& candidates) const {
        // The chapter is read back from disk, so the report's id, timestamp and content hash match
        // what `apply` will compare against. A report built before a later write would be refused
        // as stale.
        const NovelDocument novel = NovelRepository(paths.novel()).load();
        const Chapter& chapter = novel.chapters.first();
        return LinkedUpdateReport({.chapter_id = chapter.chapter_id,
                                   .chapter_title = chapter.title,
                                   .chapter_updated_at = chapter.updated_at,
                                   .content_hash = Coordinator::_content_hash(chapter.content),
                                   .candidates = candidates});
    }
    // Ids come out in report order; tests that select every candidate pass this list.
    QStringList all_ids(const LinkedUpdateReport& report) const {
        QStringList ids;
        for (const Candidate& c : report.candidates()) ids.append(c.candidate_id());
        return ids;
    }

    // Candidates that make the apply write every store it can: a new person with a relation to
    // 林青, a world field, a foreshadow and a story event.
    QList<Candidate> candidates_for_every_store() const {
        // The new person comes before the relation that names him. Apply works in report order, so
        // the person already exists when the relation is resolved by name.
        return {
            make("new", Candidate::NEW_CHARACTER, {{"name", "趙六"}}),
            make("rel", Candidate::ENTITY_LINK_BY_NAME,
                 {{"source_type", "character"}, {"source_name", "林青"}, {"relation_type", "師徒"},
                  {"target_type", "character"}, {"target_name", "趙六"}}),
            make("owner", Candidate::WORLD_FIELD,
                 {{"entry_id", "sword"}, {"category", "item"}, {"name", "青鋒劍"}, {"field", "owner"}, {"value", "林青"}}),
            make("jade", Candidate::FORESHADOW_STATUS, {{"item_id", "jade"}}),
            make("event", Candidate::STORY_EVENT,
                 {{"sequence", 1}, {"event_type", "location"}, {"actor_name", "林青"}, {"location_name", "北城"},
                  {"content", "來到北城"}, {"score_breakdown", {"a"}}}),
        };
    }
    GrowthLog growth() const { return GrowthRecordRepository(paths.growth_history()).load(); }
    QList<Character> cast() const { return CharacterRepository(paths.characters()).load_all(); }
    // ADD_FAILURE records the miss without aborting, and the placeholder keeps the test running
    // instead of dereferencing nothing.
    const Character person(const QString& name) const {
        for (const Character& c : cast())
            if (c.name == name) return c;
        ADD_FAILURE() << "no " << name.toStdString();
        return Character({.name = QStringLiteral("無")});
    }
};

// Applies five rule candidates from a real analysis and checks every store, count, growth event
// and transaction field written by that single apply.
TEST_F(LinkedUpdateApplyTest, TheTickedChangesAreWrittenAsOneTransaction) {
    Coordinator coordinator(root);
    const LinkedUpdateReport report = coordinator.analyze(CHAPTER_ID);
    const QStringList ticked = {QStringLiteral("建立「第一章 → 林青」出場聯動"), QStringLiteral("更新「林青」目前位置"),
                                QStringLiteral("更新「青鋒劍」持有者"), QStringLiteral("更新「小白」等級／階級"),
                                QStringLiteral("將伏筆「玉佩之謎」標記為已埋下")};
    const QByteArray map_before = testenv::read_file(paths.map());
    const QByteArray events_before = testenv::read_file(paths.story_events());
    // `ids_of` turns titles into candidate ids, so the selection matches this report's candidates.
    QStringList selected = ids_of(report, ticked);
    std::reverse(selected.begin(), selected.end());  // the report's order counts, not this one
    // An id that is not in the report is dropped without error; it does not make the apply fail.
    selected << "not-in-the-report";

    const LinkedUpdateApplyResult result = coordinator.apply(report, selected);

    // The counts add up to applied_count: 1 link + 1 character location + 2 world fields (sword
    // owner, white level) + 1 foreshadow = 5. No event was ticked, so event_count is 0.
    EXPECT_EQ(result.link_count, 1);
    EXPECT_EQ(result.character_count, 1);
    EXPECT_EQ(result.world_count, 2);
    EXPECT_EQ(result.foreshadow_count, 1);
    EXPECT_EQ(result.event_count, 0);
    EXPECT_EQ(result.applied_count, 5);
    EXPECT_EQ(result.graph_node_count, 2);  // the graph was empty: both people get a node
    EXPECT_EQ(result.graph_relation_count, 0);
    // Exactly one pre-apply backup exists, and its file name is the path returned in the result.
    EXPECT_EQ(backups("before_linked_update"), QStringList{QFileInfo(result.backup_path).fileName()});
    EXPECT_EQ(BookBackupService(root).inspect_backup(result.backup_path).label(), QStringLiteral("套用「第一章」正文連動前"));

    EXPECT_EQ(person(QStringLiteral("林青")).custom_fields, (CustomFields{{QStringLiteral("目前位置"), QStringLiteral("北城")}}));
    const QList<WorldEntry> world = WorldRepository(paths.world()).load_all();
    EXPECT_EQ(world[0].field("owner"), QStringLiteral("林青"));
    // Only the entries that were changed get a new timestamp; world[1] keeps the fixture's OLD
    // value.
    EXPECT_NE(world[0].updated_at, OLD);
    EXPECT_EQ(world[2].field("level"), QStringLiteral("五級"));
    EXPECT_EQ(world[1].updated_at, OLD);
    const ForeshadowItem jade = StoryDesignRepository(paths.story_design()).load().foreshadows[0];
    EXPECT_EQ(jade.status, "planted");
    EXPECT_EQ(jade.planted_chapter, CHAPTER_TITLE);
    const QList<EntityLink> links = EntityLinkRepository(paths.entity_links()).load_all();
    ASSERT_EQ(links.size(), 1);  // the map's link was not ticked
    EXPECT_EQ(links[0].target_id, "lin");
    EXPECT_EQ(links[0].description, QStringLiteral("林青來到北城。"));
    EXPECT_EQ(RelationshipGraphRepository(paths.character_relations()).load().nodes.size(), 2);
    // The map and event stores stay byte-identical because none of their candidates was ticked.
    EXPECT_EQ(testenv::read_file(paths.map()), map_before);
    EXPECT_EQ(testenv::read_file(paths.story_events()), events_before);

    // One growth event for each change of a person or world entry.
    const GrowthLog log = growth();
    // The growth events follow report order: 林青's location, then the sword, then white.
    ASSERT_EQ(log.events.size(), 3);
    EXPECT_EQ(log.events[0].event_type(), QStringLiteral("人物位置"));
    EXPECT_EQ(log.events[0].entity_id(), "lin");
    EXPECT_EQ(log.events[1].entity_id(), "sword");
    EXPECT_EQ(log.events[2].entity_id(), "white");
    for (const GrowthEvent& event : log.events) EXPECT_EQ(event.source(), QStringLiteral("正文連動"));

    const LinkedUpdateTransaction transaction = *coordinator.last_applied_transaction();
    EXPECT_EQ(transaction.transaction_id(), result.transaction_id);
    QStringList in_report_order;
    for (const LinkedUpdateCandidate& c : report.candidates())
        if (ticked.contains(c.title()) && c.confidence_score() == 0) in_report_order.append(c.candidate_id());
    // The transaction lists the chosen ids in report order, not the reversed order in which they
    // were passed.
    EXPECT_EQ(transaction.selected_ids(), in_report_order);
    EXPECT_EQ(transaction.backup_path(), result.backup_path);
    // The post-apply fingerprint recorded here is what undo later compares against to detect
    // writes made after the apply.
    EXPECT_EQ(transaction.post_data_hash(), coordinator.history().data_fingerprint());
    EXPECT_EQ(transaction.chapter_title(), CHAPTER_TITLE);

    // What the rules offered is not offered again (the pipeline's own place of 林青 may be).
    const LinkedUpdateReport again = coordinator.analyze(CHAPTER_ID);
    for (const LinkedUpdateCandidate& c : again.candidates())
        EXPECT_FALSE(ticked.contains(c.title()) && c.change_type() != Candidate::CHARACTER_LOCATION_BY_NAME)
            << c.title().toStdString();
    // The 北城 scene link was not ticked, so it is still offered.
    EXPECT_TRUE(has_title(again, QStringLiteral("建立「第一章 → 北城」場景聯動")));
}

// None of the refusals here creates a backup. The final `write_chapter(APPLY_TEXT)` puts the
// chapter bytes back, so the file tree can be compared with the one taken at the start.
TEST_F(LinkedUpdateApplyTest, AChapterChangedSinceThePreviewIsRefusedBeforeAnyBackup) {
    Coordinator coordinator(root);
    const LinkedUpdateReport report = coordinator.analyze(CHAPTER_ID);
    const QStringList ids = all_ids(report);
    const testenv::Files before = testenv::files_under(root);
    // A selection with no id from the report is treated the same as an empty one and refused
    // before any other check.
    EXPECT_EQ(message_of<RuntimeError>([&] { coordinator.apply(report, {"x"}); }), QStringLiteral("請至少勾選一項連動修改。"));
    EXPECT_EQ(message_of<RuntimeError>([&] { coordinator.apply(report, {}); }), QStringLiteral("請至少勾選一項連動修改。"));

    write_chapter(APPLY_TEXT + QStringLiteral("又一句。"));  // same time, other text
    EXPECT_EQ(message_of<RuntimeError>([&] { coordinator.apply(report, ids); }),
              QStringLiteral("正文已在預覽後變更，請重新分析再套用。"));
    write_chapter(APPLY_TEXT, QStringLiteral("2030-01-01T00:00:00+00:00"));  // same text, saved again
    EXPECT_EQ(message_of<RuntimeError>([&] { coordinator.apply(report, ids); }),
              QStringLiteral("正文已在預覽後變更，請重新分析再套用。"));
    // Replaces the chapter list with one chapter of another id, so the report's chapter id no
    // longer resolves.
    NovelRepository(paths.novel()).save(NovelDocument(QStringLiteral("青雲記"), {Chapter(QStringLiteral("別章"))}));
    EXPECT_EQ(message_of<RuntimeError>([&] { coordinator.apply(report, ids); }), QStringLiteral("章節已不存在，請重新分析。"));
    write_chapter(APPLY_TEXT);
    EXPECT_EQ(testenv::files_under(root), before);
}

// A relation by name to a person who is not stored yet fails inside the apply; the apply is rolled
// back and the failure is logged.
TEST_F(LinkedUpdateApplyTest, ARelationToANewPersonNeedsThePersonTickedToo) {
    Coordinator coordinator(root);
    const QList<Candidate> candidates = candidates_for_every_store();
    const LinkedUpdateReport report = report_of({candidates[0], candidates[1]});
    // The growth file is left out of the comparison because the failure adds an error record to
    // it.
    const testenv::Files before = data_files_but_growth();

    EXPECT_EQ(message_of<RuntimeError>([&] { coordinator.apply(report, {"rel"}); }),
              QStringLiteral("連動更新失敗，已還原修改前資料：人物或設定尚未收入；請同時勾選相關的新資料候選。"));
    EXPECT_EQ(data_files_but_growth(), before);
    const GrowthLog failed = growth();
    EXPECT_TRUE(failed.events.isEmpty());
    ASSERT_EQ(failed.errors.size(), 1);
    EXPECT_EQ(failed.errors[0].operation(), QStringLiteral("正文連動更新"));
    EXPECT_EQ(failed.errors[0].message(), QStringLiteral("人物或設定尚未收入；請同時勾選相關的新資料候選。"));
    EXPECT_EQ(failed.errors[0].entity_type(), "chapter");
    EXPECT_EQ(failed.errors[0].entity_id(), CHAPTER_ID);
    EXPECT_EQ(failed.errors[0].entity_name(), CHAPTER_TITLE);
    EXPECT_FALSE(coordinator.last_applied_transaction().has_value());
    // The rollback restores from the apply's backup and first makes its own "before_restore"
    // safety backup.
    EXPECT_EQ(backups("before_restore").size(), 1);

    // Both ticked: the person first, then the relation, with a line on both and a line in the graph.
    const LinkedUpdateApplyResult result = coordinator.apply(report, {"rel", "new"});
    // The relation adds a line to each of the two people, so character_count is 1 + 2 = 3.
    EXPECT_EQ(result.link_count, 2);       // the appearance and the relation
    EXPECT_EQ(result.character_count, 3);  // the new person and two relationship lines
    EXPECT_EQ(result.graph_node_count, 3);
    EXPECT_EQ(result.graph_relation_count, 1);
    const Character zhao = person(QStringLiteral("趙六"));
    EXPECT_EQ(zhao.notes, QStringLiteral("由正文連動確認新增；首次出場：第一章"));
    EXPECT_EQ(zhao.custom_fields, (CustomFields{{QStringLiteral("首次出場章節"), CHAPTER_TITLE}}));
    EXPECT_EQ(zhao.relationships, QStringLiteral("林青：師徒"));
    EXPECT_EQ(person(QStringLiteral("林青")).relationships, QStringLiteral("趙六：師徒"));
    const QList<EntityLink> links = EntityLinkRepository(paths.entity_links()).load_all();
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links[0].source_type, "chapter");
    EXPECT_EQ(links[0].target_id, zhao.character_id);
    EXPECT_EQ(links[0].relation_type, QStringLiteral("正文出場"));
    EXPECT_EQ(links[1].source_id, "lin");
    EXPECT_EQ(links[1].target_id, zhao.character_id);
    const RelationshipGraph graph = RelationshipGraphRepository(paths.character_relations()).load();
    ASSERT_EQ(graph.relations.size(), 1);
    EXPECT_EQ(graph.relations[0].relation_type, QStringLiteral("師徒"));
}

// Records that already exist are matched and reused rather than added a second time. The
// foreshadow is still set to planted even though its status changed after the preview.
TEST_F(LinkedUpdateApplyTest, RecordsFoundAgainAreReusedAndDuplicatesAddNothing) {
    Coordinator coordinator(root);
    // A person the store holds under another case, a link that exists, an event that is stored, a
    // foreshadow whose state changed since the preview.
    CharacterRepository characters(paths.characters());
    // Stored as "Alice", while the candidate says " ALICE "; the candidate's name must match after
    // trimming and ignoring case for this person to be reused.
    characters.save_all(characters.load_all() << Character({.name = QStringLiteral("Alice"), .character_id = "alice"}));
    EntityLinkRepository(paths.entity_links())
        .save_all({EntityLink("chapter", CHAPTER_ID, QStringLiteral("正文場景"), "map:city", "north")});
    const ordered_json event_payload = {{"sequence", 2}, {"event_type", "dialogue"}, {"actor_name", "林青"}, {"content", "走吧"}};
    StoryEvent::Fields stored_event;
    stored_event.chapter_id = CHAPTER_ID;
    stored_event.chapter_title = CHAPTER_TITLE;
    stored_event.sequence = 2;
    stored_event.event_type = "dialogue";
    stored_event.actor_name = QStringLiteral("林青");
    stored_event.content = QStringLiteral("走吧");
    stored_event.status = StoryEvent::PENDING;
    // Same chapter, sequence, type, actor and content as the event candidate, so the store keeps
    // one event.
    StoryEventRepository(paths.story_events()).upsert_many({StoryEvent(stored_event)});
    StoryDesignRepository design(paths.story_design());
    design.update([](StoryDesignDocument& d) { d.foreshadows[0].status = "resolved"; });
    const QByteArray characters_before = testenv::read_file(paths.characters());

    const LinkedUpdateReport report = report_of({
        make("alice", Candidate::NEW_CHARACTER, {{"name", " ALICE "}}),
        make("north", Candidate::ENTITY_LINK,
             {{"source_type", "chapter"}, {"source_id", to_std(CHAPTER_ID)}, {"relation_type", "正文場景"},
              {"target_type", "map:city"}, {"target_id", "north"}}),
        make("event", Candidate::STORY_EVENT, event_payload),
        make("jade", Candidate::FORESHADOW_STATUS, {{"item_id", "jade"}}),
    });
    // Candidates are built in the test rather than taken from an analysis, so every id is passed.
    const LinkedUpdateApplyResult result = coordinator.apply(report, all_ids(report));

    EXPECT_EQ(result.character_count, 0);
    // The reused person still gets an appearance link from the chapter, and that link is the only
    // one added.
    EXPECT_EQ(result.link_count, 1);  // only the appearance of Alice
    EXPECT_EQ(result.event_count, 0);
    EXPECT_EQ(result.foreshadow_count, 1);
    // The characters file is byte-identical: no duplicate person was written and the existing one
    // was not rewritten.
    EXPECT_EQ(testenv::read_file(paths.characters()), characters_before);
    EXPECT_EQ(EntityLinkRepository(paths.entity_links()).load_all().last().target_id, "alice");
    EXPECT_EQ(StoryEventRepository(paths.story_events()).load_all().size(), 1);
    EXPECT_EQ(design.load().foreshadows[0].status, "planted");
}

// A selection whose only change already exists applies nothing, yet it still records a
// transaction.
TEST_F(LinkedUpdateApplyTest, ASelectionThatChangesNothingStillRecordsATransaction) {
    Coordinator coordinator(root);
    const LinkedUpdateReport report = coordinator.analyze(CHAPTER_ID);
    const LinkedUpdateCandidate& link = candidate(report, QStringLiteral("建立「第一章 → 北城」場景聯動"));
    // Another page made the link after the preview.
    EntityLinkRepository(paths.entity_links())
        .save_all({EntityLink(link.payload_text("source_type"), link.payload_text("source_id"),
                              link.payload_text("relation_type"), link.payload_text("target_type"),
                              link.payload_text("target_id"))});
    const testenv::Files before = data_files();

    // Even with zero changes the apply completes normally instead of throwing.
    const LinkedUpdateApplyResult result = coordinator.apply(report, {link.candidate_id()});

    EXPECT_EQ(result.applied_count, 0);
    EXPECT_EQ(result.link_count, 0);
    EXPECT_EQ(data_files(), before);
    EXPECT_EQ(coordinator.last_applied_transaction()->transaction_id(), result.transaction_id);
}

// Each bad candidate follows a valid location change. The failure must take back that earlier
// change as well, and the message must name the bad candidate's cause.
TEST_F(LinkedUpdateApplyTest, RecordsThatChangedSinceThePreviewRollTheApplyBack) {
    Coordinator coordinator(root);
    const struct {
        Candidate candidate;
        QString cause;
    } cases[] = {
        {make("a", Candidate::CHARACTER_LOCATION, {{"character_id", "gone"}, {"location", "北城"}}),
         QStringLiteral("人物資料已變更，請重新分析。")},
        {make("b", Candidate::CHARACTER_LOCATION_BY_NAME, {{"character_name", "無名"}, {"location", "北城"}}),
         QStringLiteral("人物尚未收入；請同時勾選相關的新人物候選。")},
        {make("c", Candidate::WORLD_FIELD, {{"entry_id", "gone"}, {"field", "owner"}, {"value", "x"}}),
         QStringLiteral("設定資料已變更，請重新分析。")},
        {make("d", Candidate::WORLD_FIELD_BY_NAME, {{"category", "item"}, {"name", "無名劍"}, {"field", "owner"}}),
         QStringLiteral("新物品尚未收入；請同時勾選相關的新資料候選。")},
        {make("e", Candidate::FORESHADOW_STATUS, {{"item_id", "gone"}}), QStringLiteral("伏筆資料已變更，請重新分析。")},
        {make("f", Candidate::NEW_CHARACTER, {{"name", "  "}}), QStringLiteral("新人物名稱不可空白，請重新分析。")},
        {make("g", Candidate::NEW_WORLD_ENTRY, {{"category", "item"}, {"name", ""}}),
         QStringLiteral("新設定名稱或分類不可空白，請重新分析。")},
        {make("h", Candidate::NEW_WORLD_ENTRY, {{"category", "no_such"}, {"name", "怪物"}}),
         QStringLiteral("不支援的設定分類：no_such")},
        {make("i", Candidate::ENTITY_LINK_BY_NAME,
              {{"source_type", "character"}, {"source_name", "林青"}, {"relation_type", "x"},
               {"target_type", "map:city"}, {"target_name", "北城"}}),
         QStringLiteral("人物或設定尚未收入；請同時勾選相關的新資料候選。")},
    };
    const testenv::Files before = data_files_but_growth();
    int errors = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause.toStdString());
        // A valid change before it is taken back too.
        const LinkedUpdateReport report = report_of(
            {make("ok", Candidate::CHARACTER_LOCATION, {{"character_id", "lin"}, {"location", "北城"}}), c.candidate});
        EXPECT_EQ(message_of<RuntimeError>([&] { coordinator.apply(report, all_ids(report)); }),
                  QStringLiteral("連動更新失敗，已還原修改前資料：") + c.cause);
        EXPECT_EQ(data_files_but_growth(), before);
        // The growth log is shared across cases and gains one error per failed apply, so the
        // expected count rises by one each loop.
        EXPECT_EQ(growth().errors.size(), ++errors);
    }
    EXPECT_FALSE(coordinator.last_applied_transaction().has_value());
}

// The single forced write failure is placed on each file the apply writes in turn. Every case must
// end with the data restored, one growth error, no history file and two new backups.
TEST_F(LinkedUpdateApplyTest, AFailureAtAnyWriteRestoresTheData) {
    const struct {
        QString file;
        QString cause;
    } cases[] = {
        {BookPaths::CHARACTERS_FILE, QStringLiteral("無法儲存人物資料：")},
        {BookPaths::WORLD_FILE, QStringLiteral("無法儲存設定資料庫：")},
        {BookPaths::STORY_DESIGN_FILE, QStringLiteral("無法儲存故事設計資料：")},
        {BookPaths::ENTITY_LINKS_FILE, QStringLiteral("無法儲存聯動資料：")},
        {BookPaths::STORY_EVENTS_FILE, QStringLiteral("無法儲存正文事件庫：")},
        {BookPaths::CHARACTER_RELATIONS_FILE, QStringLiteral("無法儲存人物關係圖：")},
        {BookPaths::GROWTH_HISTORY_FILE, QStringLiteral("無法儲存成長紀錄：")},
        {QStringLiteral("history.json"), QStringLiteral("無法儲存正文連動交易記錄：")},
    };
    Coordinator coordinator(root);
    const LinkedUpdateReport report = report_of(candidates_for_every_store());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Empties the growth log so that each case can expect exactly one error.
        GrowthRecordRepository(paths.growth_history()).save({}, {});
        const testenv::Files before = data_files_but_growth();
        const int backups_before = static_cast<int>(backups(QString()).size());
        QString message;
        {
            // The hook is scoped to the apply alone, so the checks that follow read the files
            // without any fault.
            const ScopedApplyFault fault(c.file, false);
            message = message_of<RuntimeError>([&] { coordinator.apply(report, all_ids(report)); });
        }
        const QString failed = QStringLiteral("連動更新失敗，已還原修改前資料：");
        testenv::expect_store_message(message, failed + c.cause, true);
        EXPECT_EQ(data_files_but_growth(), before);
        const GrowthLog log = growth();
        EXPECT_TRUE(log.events.isEmpty());
        ASSERT_EQ(log.errors.size(), 1);
        // The logged error is the user message without the shared rollback prefix.
        EXPECT_EQ(log.errors[0].message(), message.mid(failed.size()));
        EXPECT_FALSE(QFileInfo::exists(paths.linked_update_history()));
        // One backup is taken by the apply and one by the restore, whichever file failed.
        EXPECT_EQ(backups(QString()).size(), backups_before + 2);  // the apply's and the restore's safety backup
    }
}

TEST_F(LinkedUpdateApplyTest, ABackupThatCannotBeMadeChangesNothing) {
    Coordinator coordinator(root);
    const LinkedUpdateReport report = report_of(candidates_for_every_store());
    // A plain file where the backups folder should be makes the backup impossible, so the apply
    // stops before writing anything.
    testenv::write_file(paths.book_backups_dir(), "not a folder");
    const testenv::Files before = testenv::files_under(root);
    testenv::expect_store_message(message_of<RuntimeError>([&] { coordinator.apply(report, all_ids(report)); }),
                                  QStringLiteral("無法建立完整新書備份："), true);
    EXPECT_EQ(testenv::files_under(root), before);
}

// The world file's first write fails and every staging write fails too, so the rollback fails as
// well. The message must carry both errors and the path of the pre-apply backup for a manual
// restore.
TEST_F(LinkedUpdateApplyTest, AFailedRestoreGivesBothErrorsAndTheBackup) {
    Coordinator coordinator(root);
    const LinkedUpdateReport report = report_of(candidates_for_every_store());
    QString message;
    {
        const ScopedApplyFault fault(BookPaths::WORLD_FILE, true);
        message = message_of<RuntimeError>([&] { coordinator.apply(report, all_ids(report)); });
    }
    // value(0) yields an empty name if no backup exists, and the endsWith check below then fails.
    const QString backup = QDir(paths.book_backups_dir()).absoluteFilePath(backups("before_linked_update").value(0));
    ASSERT_TRUE(message.startsWith(QStringLiteral("連動更新失敗，且自動還原失敗：無法儲存設定資料庫："))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("；完整新書還原失敗："))) << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral("。修改前的備份：") + backup + QStringLiteral("，可在「資料安全／版本復原」頁還原。")))
        << message.toStdString();
    const GrowthLog log = growth();
    ASSERT_EQ(log.errors.size(), 1);
    // The growth error is still written after the failed restore and records the restore failure
    // too.
    EXPECT_TRUE(log.errors[0].message().contains(QStringLiteral("；還原失敗：完整新書還原失敗：")));
    EXPECT_FALSE(coordinator.last_applied_transaction().has_value());
}

// Each store is damaged after the preview. Its own reader rejects it, so the apply fails with that
// store's message before it writes anything.
TEST_F(LinkedUpdateApplyTest, AStoreDamagedAfterThePreviewFailsWithItsMessage) {
    Coordinator coordinator(root);
    const LinkedUpdateReport report = report_of(candidates_for_every_store());
    // Each file still JSON (the backup takes it) but no longer a store its reader accepts.
    const struct {
        QString path;
        QByteArray content;
        QString message;
        // Passed to `expect_store_message` as its last argument: true when a detail follows the
        // expected text.
        bool followed_by_cause;
    } stores[] = {
        {paths.characters(), R"([{"name": " "}])", QStringLiteral("人物資料內容不正確："), true},
        {paths.world(), R"({"entries": [{"category": "nope", "name": "x"}]})",
         QStringLiteral("設定資料內容不正確：不支援的設定分類：nope"), false},
        {paths.story_design(), R"({"foreshadows": [{"title": " "}]})", QStringLiteral("無法讀取故事設計資料："), true},
        {paths.entity_links(), R"({"links": 3})", QStringLiteral("聯動資料必須是 JSON 清單。"), false},
        {paths.character_relations(), "[]", QStringLiteral("人物關係圖必須是 JSON 物件。"), false},
    };
    for (const auto& store : stores) {
        SCOPED_TRACE(store.path.toStdString());
        const QByteArray good = testenv::read_file(store.path);
        testenv::write_file(store.path, store.content);
        // Taken after the damage is written, so it records the damaged state that must remain
        // unchanged.
        const testenv::Files before = data_files();
        testenv::expect_store_message(message_of<RuntimeError>([&] { coordinator.apply(report, all_ids(report)); }),
                                      store.message, store.followed_by_cause);
        EXPECT_EQ(data_files(), before);
        // No growth error here, because these failures happen before the apply begins and no
        // rollback runs.
        EXPECT_TRUE(growth().errors.isEmpty());
        testenv::write_file(store.path, good);
    }
    // The story events are read only when they are written: the apply is taken back.
    const QByteArray events = testenv::read_file(paths.story_events());
    // The events store is read only when it is written, which comes after other stores have
    // changed, so this failure goes through rollback and logs an error.
    testenv::write_file(paths.story_events(), R"({"events": 3})");
    const testenv::Files before = data_files_but_growth();
    EXPECT_EQ(message_of<RuntimeError>([&] { coordinator.apply(report, all_ids(report)); }),
              QStringLiteral("連動更新失敗，已還原修改前資料：正文事件庫格式不正確。"));
    EXPECT_EQ(data_files_but_growth(), before);
    EXPECT_EQ(growth().errors.size(), 1);
    testenv::write_file(paths.story_events(), events);
    // A file that is not JSON at all is refused by the backup, before anything.
    testenv::write_file(paths.characters(), "{");
    const testenv::Files unchanged = testenv::files_under(root);
    testenv::expect_store_message(message_of<RuntimeError>([&] { coordinator.apply(report, all_ids(report)); }),
                                  QStringLiteral("資料檔格式損壞：characters.json"), true);
    EXPECT_EQ(testenv::files_under(root), unchanged);
}

// Undo always takes back the newest applied transaction, and it refuses when none is left.
TEST_F(LinkedUpdateApplyTest, UndoTakesBackTheNewestApplyThenTheOneBefore) {
    Coordinator coordinator(root);
    const testenv::Files original = data_files();
    EXPECT_EQ(message_of<RuntimeError>([&] { coordinator.undo_last(); }), QStringLiteral("目前沒有可復原的正文連動更新。"));

    const LinkedUpdateReport report = coordinator.analyze(CHAPTER_ID);
    const LinkedUpdateApplyResult first = coordinator.apply(report, ids_of(report, {QStringLiteral("更新「林青」目前位置")}));
    const testenv::Files after_first = data_files();
    // The same report is reused; the chapter has not changed, so its hash and timestamp still
    // match.
    const LinkedUpdateApplyResult second = coordinator.apply(report, ids_of(report, {QStringLiteral("更新「青鋒劍」持有者")}));
    ASSERT_NE(data_files(), after_first);

    const LinkedUpdateUndoResult undone = coordinator.undo_last();
    EXPECT_EQ(undone.transaction_id, second.transaction_id);
    EXPECT_EQ(undone.chapter_id, CHAPTER_ID);
    EXPECT_EQ(undone.chapter_title, CHAPTER_TITLE);
    EXPECT_EQ(undone.restored_backup_path, second.backup_path);
    EXPECT_TRUE(QFileInfo(undone.safety_backup_path).fileName().startsWith("before_restore"));
    // Restoring the second apply's backup returns the data exactly to its state after the first
    // apply.
    EXPECT_EQ(data_files(), after_first);
    const QList<LinkedUpdateTransaction> history = coordinator.history().load_all();
    // history[1] is the second transaction; it stays in the history, marked undone, with the
    // safety backup that its undo made.
    EXPECT_EQ(history[1].status(), "undone");
    EXPECT_EQ(history[1].restore_safety_path(), undone.safety_backup_path);
    EXPECT_EQ(coordinator.last_applied_transaction()->transaction_id(), first.transaction_id);

    EXPECT_EQ(coordinator.undo_last().transaction_id, first.transaction_id);
    EXPECT_EQ(data_files(), original);
    EXPECT_EQ(message_of<RuntimeError>([&] { coordinator.undo_last(); }), QStringLiteral("目前沒有可復原的正文連動更新。"));
}

// Any write to the book data after an apply changes the fingerprint. Undo then refuses and changes
// nothing, and the transaction stays applied.
TEST_F(LinkedUpdateApplyTest, UndoIsRefusedAfterAnyLaterWriteInData) {
    const QString refused =
        QStringLiteral("連動套用後資料已再次變更。為避免覆蓋後續編輯，請改用「全域工具 → 完整備份」人工選擇版本。");
    const struct {
        const char* name;
        std::function<void(const BookPaths&)> write;
    } writes[] = {
        {"a character saved", [](const BookPaths& p) { CharacterRepository(p.characters()).save_all({}); }},
        {"an AI call logged", [](const BookPaths& p) { testenv::write_file(p.ai_quality_history(), "[]\n"); }},
        {"a training record's counter", [](const BookPaths& p) { testenv::write_file(p.ai_training(), "{}\n"); }},
        {"a growth error", [](const BookPaths& p) {
             GrowthRecordRepository(p.growth_history()).append_error(GrowthError({.operation = "x", .message = "y"}));
         }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        // A fresh coordinator per case; the root and its history carry over between cases.
        Coordinator coordinator(root);
        const LinkedUpdateReport report = coordinator.analyze(CHAPTER_ID);
        coordinator.apply(report, ids_of(report, {QStringLiteral("更新「林青」目前位置")}));
        w.write(paths);
        const testenv::Files before = testenv::files_under(root);
        EXPECT_EQ(message_of<RuntimeError>([&] { coordinator.undo_last(); }), refused);
        EXPECT_EQ(testenv::files_under(root), before);
        EXPECT_EQ(coordinator.last_applied_transaction()->status(), "applied");
        // Removes the AI files that a case may have created and rewrites the fixture stores, so
        // the next case starts from the same data.
        QFile::remove(paths.ai_quality_history());
        QFile::remove(paths.ai_training());
        write_fixture_stores();
    }
}

// Undo whose backup file was deleted fails before any restore step and leaves the transaction
// undone-able in the history.
TEST_F(LinkedUpdateApplyTest, UndoOfABackupThatIsGoneChangesNothing) {
    Coordinator coordinator(root);
    const LinkedUpdateReport report = coordinator.analyze(CHAPTER_ID);
    const LinkedUpdateApplyResult applied = coordinator.apply(report, ids_of(report, {QStringLiteral("更新「林青」目前位置")}));
    QFile::remove(applied.backup_path);
    const testenv::Files before = testenv::files_under(root);
    EXPECT_EQ(message_of<RuntimeError>([&] { coordinator.undo_last(); }), QStringLiteral("找不到指定的完整新書備份。"));
    EXPECT_EQ(testenv::files_under(root), before);
    EXPECT_EQ(coordinator.last_applied_transaction()->transaction_id(), applied.transaction_id);
}

// The data is restored, but the history cannot record the undo. The error carries the restore
// result and a message that says the data is back.
TEST_F(LinkedUpdateApplyTest, AnUndoWhoseHistoryCannotBeWrittenSaysTheDataIsRestored) {
    Coordinator coordinator(root);
    const testenv::Files original = data_files();
    const LinkedUpdateReport report = coordinator.analyze(CHAPTER_ID);
    const LinkedUpdateApplyResult applied = coordinator.apply(
        report, ids_of(report, {QStringLiteral("更新「林青」目前位置"), QStringLiteral("更新「青鋒劍」持有者")}));
    const QByteArray history = testenv::read_file(paths.linked_update_history());

    std::optional<Coordinator::HistoryNotUpdatedError> caught;
    {
        // Makes every write of the history file fail with ENOSPC for this scope only.
        const ScopedWriteFailure full_disk(paths.linked_update_history(), ENOSPC);
        try {
            coordinator.undo_last();
        } catch (const Coordinator::HistoryNotUpdatedError& error) {
            // The error is copied out of the catch so that its contents can be checked after the
            // fault is removed.
            caught = error;
        }
    }
    ASSERT_TRUE(caught.has_value());
    EXPECT_EQ(caught->restored().transaction_id, applied.transaction_id);
    EXPECT_EQ(caught->restored().restored_backup_path, applied.backup_path);
    const QString message = caught->message();
    EXPECT_TRUE(message.startsWith(QStringLiteral("資料已還原為「第一章」最近一次正文連動前的狀態"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("\n\n復原來源：\n") + applied.backup_path));
    EXPECT_TRUE(message.contains(QStringLiteral("\n\n復原前安全備份：\n") + caught->restored().safety_backup_path));
    EXPECT_TRUE(message.contains(QStringLiteral("\n\n無法儲存正文連動交易記錄：")));
    EXPECT_EQ(data_files(), original);
    // The history file is unchanged and the transaction is still marked applied, even though the
    // data was rolled back.
    EXPECT_EQ(testenv::read_file(paths.linked_update_history()), history);
    EXPECT_EQ(coordinator.last_applied_transaction()->status(), "applied");
    // The data no longer has that apply's fingerprint.
    EXPECT_EQ(message_of<RuntimeError>([&] { coordinator.undo_last(); }),
              QStringLiteral("連動套用後資料已再次變更。為避免覆蓋後續編輯，請改用「全域工具 → 完整備份」人工選擇版本。"));
}

// Damaged histories of several kinds: apply must roll back and log an error, and undo must refuse
// with the same cause without touching any file.
TEST_F(LinkedUpdateApplyTest, ABadHistoryRollsEveryApplyBackAndStopsTheUndo) {
    QByteArray records;
    // Joins 201 records with commas; the first record has no leading comma because `i` is 0.
    for (int i = 0; i < 201; ++i) records += QStringLiteral("%1{\"transaction_id\": \"t%2\"}").arg(i ? "," : "").arg(i).toUtf8();
    const struct {
        const char* name;
        QByteArray content;
        QString message;
    } histories[] = {
        {"over 2,000,000 bytes", "{}" + QByteArray(2'000'000, ' '), QStringLiteral("正文連動交易記錄超過安全大小限制。")},
        {"not JSON", "{", QStringLiteral("無法讀取正文連動交易記錄：")},
        {"not an object", "[]", QStringLiteral("正文連動交易記錄格式不正確。")},
        {"transactions not a list", "{\"transactions\": 3}", QStringLiteral("正文連動交易記錄格式不正確。")},
        {"201 transactions", "{\"transactions\": [" + records + "]}", QStringLiteral("正文連動交易記錄筆數超過安全限制。")},
        {"a repeated id",
         R"({"transactions": [{"transaction_id": "a", "status": "applied"}, {"transaction_id": "a"}]})",
         QStringLiteral("正文連動交易包含空白或重複識別碼。")},
    };
    Coordinator coordinator(root);
    const LinkedUpdateReport report = coordinator.analyze(CHAPTER_ID);
    const QStringList ids = ids_of(report, {QStringLiteral("更新「林青」目前位置")});
    for (const auto& h : histories) {
        SCOPED_TRACE(h.name);
        GrowthRecordRepository(paths.growth_history()).save({}, {});
        // The history is read after the data writes, so apply has already changed the stores when
        // it fails.
        testenv::write_file(paths.linked_update_history(), h.content);
        const testenv::Files before = data_files_but_growth();

        const QString applied = message_of<RuntimeError>([&] { coordinator.apply(report, ids); });
        // Messages that end with "。" are complete; the ones that end with a colon are followed by
        // a parser detail.
        testenv::expect_store_message(applied, QStringLiteral("連動更新失敗，已還原修改前資料：") + h.message,
                                      !h.message.endsWith(QStringLiteral("。")));
        EXPECT_EQ(data_files_but_growth(), before);
        EXPECT_EQ(growth().errors.size(), 1);
        const testenv::Files unchanged = testenv::files_under(root);
        testenv::expect_store_message(message_of<RuntimeError>([&] { coordinator.undo_last(); }), h.message,
                                      !h.message.endsWith(QStringLiteral("。")));
        EXPECT_EQ(testenv::files_under(root), unchanged);
        EXPECT_EQ(testenv::read_file(paths.linked_update_history()), h.content);
    }
}

// Whether another thread can take the file's lock right now.
bool lock_free_elsewhere(const QString& path) {
    // The probe runs on another thread because a QRecursiveMutex lets the thread that owns it lock
    // it again, so a probe on the current thread would always succeed.
    bool free = false;
    std::thread other([&] {
        QRecursiveMutex& lock = path_lock(path);
        free = lock.tryLock();
        if (free) lock.unlock();
    });
    other.join();
    return free;
}

QString g_locked_probe_target;
std::atomic<int> g_locked_probes{0};
std::atomic<int> g_free_probes{0};

// Write hook that never fails a write. When the story events file is written, it counts how many
// of four other data files are locked.
int probe_locks(const QString& path) {
    if (!g_locked_probe_target.isEmpty() && path.endsWith(g_locked_probe_target)) {
        // The written file sits in a folder under the book root, so its parent gives the BookPaths
        // for that book.
        const BookPaths paths(QFileInfo(path).absolutePath() + "/..");
        for (const QString& file : {paths.characters(), paths.world(), paths.entity_links(), paths.growth_history()})
            (lock_free_elsewhere(file) ? g_free_probes : g_locked_probes)++;
    }
    return 0;
}

// While apply writes the story events, all four probed files must be locked; while undo's restore
// has set the data aside, four other files must be locked. Once undo returns, the locks are
// released.
TEST_F(LinkedUpdateApplyTest, ApplyAndUndoHoldTheLocksOfTheDataFiles) {
    Coordinator coordinator(root);
    const LinkedUpdateReport report = report_of(candidates_for_every_store());
    g_locked_probe_target = QLatin1Char('/') + BookPaths::STORY_EVENTS_FILE;
    set_write_fault_for_testing(probe_locks);
    coordinator.apply(report, all_ids(report));
    set_write_fault_for_testing(nullptr);
    g_locked_probe_target.clear();
    // The events file is written once, so the single probe adds four to the locked count and none
    // to the free count.
    EXPECT_EQ(g_locked_probes, 4);
    EXPECT_EQ(g_free_probes, 0);

    int locked = 0;
    int free = 0;
    coordinator.backup_service().set_step_hook([&](BookBackupService::RestoreStep step) {
        // Only this restore step is probed, while the data files are set aside.
        if (step != BookBackupService::RestoreStep::DataSetAside) return;
        for (const QString& file : {paths.novel(), paths.map(), paths.characters(), paths.story_design()})
            ++(lock_free_elsewhere(file) ? free : locked);
    });
    coordinator.undo_last();
    EXPECT_EQ(locked, 4);
    EXPECT_EQ(free, 0);
    // After undo returns, another thread can take the characters lock again.
    EXPECT_TRUE(lock_free_elsewhere(paths.characters()));
}

// Another page writes a store the apply does not touch (the AI call log of its job, a log that did
// not exist yet) while the apply fails: its write waits for the end of the restore instead of being
// rolled back by it.
TEST_F(LinkedUpdateApplyTest, AFailedApplyKeepsAWriteToAnotherStoreMadeMeanwhile) {
    // Covers both a log file that already existed and one the other page creates for the first
    // time.
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "the log existed" : "a new log");
        QFile::remove(paths.ai_quality_history());
        if (existed) testenv::write_file(paths.ai_quality_history(), "{\"calls\": []}\n");
        Coordinator coordinator(root);
        const LinkedUpdateReport report = report_of(candidates_for_every_store());
        // Arms a write to the AI log that happens when apply writes the world file, while apply
        // still holds its locks.
        meanwhile_write::arm(QLatin1Char('/') + BookPaths::WORLD_FILE, paths.ai_quality_history(),
                             "{\"calls\": [\"另一頁的紀錄\"]}\n");
        const QString message = message_of<RuntimeError>([&] { coordinator.apply(report, all_ids(report)); });
        // Confirms that the armed write actually happened and has finished.
        ASSERT_TRUE(meanwhile_write::finish());
        EXPECT_TRUE(message.startsWith(Coordinator::FAILED_RESTORED)) << message.toStdString();
        EXPECT_EQ(testenv::read_file(paths.ai_quality_history()), QByteArray("{\"calls\": [\"另一頁的紀錄\"]}\n"));
        // No operation journal is left behind once the failed apply and its restore are done.
        EXPECT_FALSE(QFileInfo::exists(paths.operation_journal()));
    }
}

}  // namespace
