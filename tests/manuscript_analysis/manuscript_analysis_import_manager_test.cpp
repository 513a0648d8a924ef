// The guarded import of an analysis proposal on temporary books: the digest guard, the snapshot's
// bytes, the order of the writes, the merge and overwrite rules, links, the graph, the result's
// lines, and the restore after a failure at every step.
#include "app/manuscript_analysis/manuscript_analysis_import_manager.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/path_lock.h"
#include "app/common/zip_archive.h"
#include "app/data_safety/data_files_snapshot.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/manuscript_analysis/manuscript_analysis_engine.h"
#include "app/map_editor/map_repository.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/world/world_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Importer = ManuscriptAnalysisImportManager;
using ImportStep = Importer::Step;

// The five option names; tests pass this set when every store should be written, while an empty
// set or only unknown names is refused before anything is touched.
const QSet<QString> IMPORT_ALL_OPTIONS = {Importer::CHAPTERS, Importer::CHARACTERS, Importer::WORLD, Importer::MAP, Importer::LINKS};
// The manager appends this as the last warning after it has put the stores back. The
// failed-restore test checks that it is absent when the restore itself fails.
const QString IMPORT_RESTORED = QStringLiteral("已自動還原收入前的全部小說資料。");

// The manager with its test seam: `on_step` runs as each step begins.
class SeamImporter : public Importer {
public:
    using Importer::Importer;
    // When empty, steps pass silently. Tests set it to record the steps, probe the locks from
    // another thread, tamper with a store, or throw a RuntimeError so that chosen step fails.
    std::function<void(ImportStep)> on_step;

protected:
    // A throw from `on_step` leaves this override and reaches `apply`, which is how the failure
    // tests break the import at an exact step.
    void step_reached(ImportStep step) const override {
        if (on_step) on_step(step);
    }
};

// Only name, alias and id are set; every other card field keeps its default, so merge tests can
// tell a supplied value from an absent one.
Character import_card(const QString& name, const QString& id, const QString& alias = {}) {
    Character::Init init;
    init.name = name;
    init.alias = alias;
    init.character_id = id;
    return Character(init);
}

// The id defaults to empty, as for the proposal's 雲城, so an overwrite must keep the stored
// `map-cloud`.
MapEntry import_place(const QString& kind, const QString& name, const QString& id = {}) {
    MapEntry::Init init;
    init.kind = kind;
    init.name = name;
    init.entry_id = id;
    return MapEntry(init);
}

// `new_id()` is evaluated on each call that omits the id. Both timestamps are `OLD_TIME`, so a
// test can see whether a write kept `created_at` or changed `updated_at`.
Chapter import_chapter(const QString& title, const QString& content, const QString& notes = {}, const QString& id = new_id()) {
    return Chapter(title, content, QString(), notes, id, testenv::OLD_TIME, testenv::OLD_TIME);
}

// A small book with a record of every kind, and a proposal that meets each of them by name.
class ImportBookTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, so every test starts from the book `SetUp` writes.
    TempFolder folder;
    BookPaths paths{folder.path()};

    // Writes six stores (characters, world, map, novel, entity links, custom categories), the same
    // six that the snapshot test expects to find in the archive.
    void SetUp() override {
        // 林瑤 holds a role, notes and a custom field that the proposal's 林瑤 lacks, so the overwrite
        // test can check that these survive the merge.
        Character lin = import_card(QStringLiteral("林瑤"), QStringLiteral("char-lin"), QStringLiteral("瑤兒"));
        lin.role = QStringLiteral("劍修");
        lin.notes = QStringLiteral("原有備註");
        lin.custom_fields = {{QStringLiteral("性別"), QStringLiteral("女")}};
        // Three cards: 林瑤 (alias 瑤兒), 少女 (the target of the identity update) and 沈舟, whose aliases
        // include 舟哥, the name one link spec uses to reach it.
        CharacterRepository(paths.characters())
            .save_all({lin, import_card(QStringLiteral("少女"), QStringLiteral("char-girl")),
                       import_card(QStringLiteral("沈舟"), QStringLiteral("char-shen"), QStringLiteral("舟哥|阿舟"))});
        // The proposal's entry of the same kind and name brings an empty 描述, a new 來歷 field and a
        // new tag, against this entry's 描述 and 神兵.
        WorldRepository(paths.world())
            .save_all({WorldEntry(QStringLiteral("equipment"), QStringLiteral("青霜劍"),
                                  {{QStringLiteral("描述"), QStringLiteral("一把劍")}}, {QStringLiteral("神兵")},
                                  QStringLiteral("world-sword"), testenv::OLD_TIME, testenv::OLD_TIME)});
        // The geometry and colour have no counterpart in the proposal's 雲城, so an overwrite must
        // leave them as they are here.
        MapEntry::Init city;
        city.kind = MapEntry::CITY;
        city.name = QStringLiteral("雲城");
        city.x = 100;
        city.y = 200;
        city.width = 30;
        city.height = 40;
        city.color = QStringLiteral("#112233");
        city.description = QStringLiteral("舊說明");
        city.entry_id = QStringLiteral("map-cloud");
        city.created_at = city.updated_at = testenv::OLD_TIME;
        MapRepository(paths.map()).save_all({MapEntry(city)});
        // Titled 舊書 with chapters `ch-1` and `ch-2`; only the second has notes, which an overwrite
        // must keep ahead of the incoming notes.
        NovelRepository(paths.novel())
            .save(NovelDocument(QStringLiteral("舊書"),
                                {import_chapter(QStringLiteral("第一章"), QStringLiteral("甲"), {}, QStringLiteral("ch-1")),
                                 import_chapter(QStringLiteral("第二章"), QStringLiteral("乙"), QStringLiteral("作者筆記"),
                                         QStringLiteral("ch-2"))}));
        // The one stored link, 林瑤 持有 青霜劍 with description 舊, is repeated by the proposal's last
        // link spec with another description.
        EntityLinkRepository(paths.entity_links())
            .save_all({EntityLink(EntityLink::Init{.source_type = QStringLiteral("character"),
                                                   .source_id = QStringLiteral("char-lin"),
                                                   .relation_type = QStringLiteral("持有"),
                                                   .target_type = QStringLiteral("world:equipment"),
                                                   .target_id = QStringLiteral("world-sword"),
                                                   .description = QStringLiteral("舊"),
                                                   .link_id = QStringLiteral("link-hold"),
                                                   .created_at = testenv::OLD_TIME,
                                                   .updated_at = testenv::OLD_TIME})});
        // Written by hand so that it is guarded (digest and snapshot) although no store of the
        // import reads it.
        testenv::write_file(paths.custom_categories(), "{\"format_version\": 1, \"categories\": []}\n");
    }

    // The digest is taken when this is called, so every fresh `proposal()` matches the book as it
    // is then. A copy kept across an `apply` goes stale unless its digest is refreshed.
    ManuscriptAnalysisProposal proposal() const {
        ManuscriptAnalysisProposal proposal{.source_path = QStringLiteral("/tmp/old.txt"),
                                            .source_format = QStringLiteral("TXT"),
                                            .source_document = NovelDocument(QStringLiteral("新書")),
                                            .target_state_digest = digest_now()};
        // Same name as a stored card but another id and alias, plus a personality and a custom
        // field that the stored card lacks.
        Character lin = import_card(QStringLiteral("林瑤"), QStringLiteral("incoming-lin"), QStringLiteral("小瑤"));
        lin.personality = QStringLiteral("冷靜");
        lin.custom_fields = {{QStringLiteral("師門"), QStringLiteral("青雲")}};
        // 韓立 comes twice: first with id `char-han`, then with a role. Without overwrite the second
        // meets the first, which was just added, and is skipped; with overwrite it updates that
        // card.
        Character han_again = import_card(QStringLiteral("韓立"), QStringLiteral("incoming-han-2"));
        han_again.role = QStringLiteral("散修");
        proposal.characters = {lin, import_card(QStringLiteral("韓立"), QStringLiteral("char-han")), han_again};
        // 青霜劍 meets the stored entry by kind and name; 御劍術 is new.
        proposal.world_entries = {
            WorldEntry(QStringLiteral("equipment"), QStringLiteral("青霜劍"),
                       {{QStringLiteral("描述"), QString()}, {QStringLiteral("來歷"), QStringLiteral("古墓")}},
                       {QStringLiteral("古物")}),
            WorldEntry(QStringLiteral("skill"), QStringLiteral("御劍術"), {}, {}, QStringLiteral("world-skill"))};
        // Meets the stored 雲城 by kind and name; it carries only a new description.
        MapEntry cloud = import_place(MapEntry::CITY, QStringLiteral("雲城"));
        cloud.description = QStringLiteral("新說明");
        proposal.map_entries = {cloud, import_place(MapEntry::REGION, QStringLiteral("北境"), QStringLiteral("map-north"))};
        // 第一章 has the stored title and content; 第二章 has the stored title but other content; 第三章 is
        // new.
        proposal.source_document.chapters = {
            import_chapter(QStringLiteral("第一章"), QStringLiteral("甲")),
            import_chapter(QStringLiteral("第二章"), QStringLiteral("乙改"), QStringLiteral("新註")),
            import_chapter(QStringLiteral("第三章"), QStringLiteral("丙"), QStringLiteral("新"))};
        // Of the five specs, 韓立→林瑤 resolves only if 韓立 is imported, 舟哥 reaches 沈舟 by alias, 無名氏
        // has no card, 瑤兒 resolves to 林瑤 itself, and the last repeats `link-hold`.
        proposal.link_specs = {
            LinkSpec(QStringLiteral("character"), QStringLiteral("韓立"), QStringLiteral("師徒"), QStringLiteral("character"),
                     QStringLiteral("林瑤")),
            LinkSpec(QStringLiteral("character"), QStringLiteral("舟哥"), QStringLiteral("持有"),
                     QStringLiteral("world:equipment"), QStringLiteral("青霜劍"), QStringLiteral("借來的")),
            LinkSpec(QStringLiteral("character"), QStringLiteral("無名氏"), QStringLiteral("認識"), QStringLiteral("character"),
                     QStringLiteral("林瑤")),
            LinkSpec(QStringLiteral("character"), QStringLiteral("林瑤"), QStringLiteral("自稱"), QStringLiteral("character"),
                     QStringLiteral("瑤兒")),
            LinkSpec(QStringLiteral("character"), QStringLiteral("林瑤"), QStringLiteral("持有"),
                     QStringLiteral("world:equipment"), QStringLiteral("青霜劍"), QStringLiteral("新描述"))};
        // Renames 少女 to 白霜, bringing one alias and the evidence text.
        proposal.identity_updates = {CharacterIdentityUpdate(QStringLiteral("少女"), QStringLiteral("白霜"),
                                                             {QStringLiteral("銀髮少女")}, QStringLiteral("她說她叫白霜"))};
        return proposal;
    }

    // The book's digest, or nothing when a guarded file cannot be read.
    QString digest_now() const {
        // The digest can throw once a test has broken a guarded file; the catch lets `proposal()`
        // still be built, so the manager's own preparation error can be checked.
        try {
            return ManuscriptAnalysisEngine::project_state_digest(paths.root());
        } catch (const RuntimeError&) {
            return {};
        }
    }
    // The files keyed by name under the data folder, with their bytes, as the `characters.json`
    // and `world.json` lookups show.
    testenv::Files data_files() const { return testenv::files_under(paths.data_dir()); }
    // The data files are those of `before`, except `changed`, whose bytes differ.
    void expect_only_changed(const testenv::Files& before, const QString& changed) const {
        testenv::Files after = data_files();
        // `take` removes the changed entry from `after`, so the equality below compares only the
        // files that must keep their bytes.
        EXPECT_NE(after.take(changed), before.value(changed));
        testenv::Files kept = before;
        kept.remove(changed);
        EXPECT_EQ(after, kept);
    }
    // Hidden files are listed too, so a hidden leftover of a half-written snapshot would also
    // count.
    QStringList snapshots() const { return QDir(paths.analysis_import_history_dir()).entryList(QDir::Files | QDir::Hidden); }
    QList<Character> characters() const { return CharacterRepository(paths.characters()).load_all(); }
    const Character* find_character(const QList<Character>& cards, const QString& name) const {
        for (const Character& c : cards)
            if (c.name == name) return &c;
        return nullptr;
    }
};

// The two specs that fail in every full import: 無名氏 has no card, and 林瑤→瑤兒 puts char-lin at both
// ends.
const QStringList IMPORT_LINK_WARNINGS = {
    QStringLiteral("無法建立聯動：無名氏 —認識→ 林瑤（找不到已收入的來源或目標）"),
    QStringLiteral("無法建立聯動：林瑤 —自稱→ 瑤兒（資料不能與自己建立聯動。）"),
};

TEST_F(ImportBookTest, AddsNewRecordsAndSkipsNamesTheBookHolds) {
    const Importer manager(paths.root());
    // With no overwrite argument, records meeting a stored name are skipped rather than changed.
    const AnalysisApplyResult result = manager.apply(proposal(), IMPORT_ALL_OPTIONS);
    ASSERT_TRUE(result.passed()) << result.summary().toStdString();

    // Traced: chapters 2 = the changed 第二章 and 第三章; characters 1 = 韓立; world 1 = 御劍術; map 1 = 北境;
    // links 2 = 韓立→林瑤 and 舟哥→青霜劍. The one overwritten character is the 少女 identity update, which
    // is applied without the overwrite flag.
    EXPECT_EQ(result.checks, (QStringList{
                                 QStringLiteral("新增章節 2 個"), QStringLiteral("新增人物 1 位"),
                                 QStringLiteral("新增分類設定 1 筆"), QStringLiteral("新增地圖項目 1 筆"),
                                 QStringLiteral("新增跨資料聯動 2 筆"), QStringLiteral("人物關係圖新增節點 4 個、新增關係線 1 條"),
                                 QStringLiteral("覆蓋章節 0 個"), QStringLiteral("覆蓋人物 1 位"),
                                 QStringLiteral("覆蓋分類設定 0 筆"), QStringLiteral("覆蓋地圖項目 0 筆"),
                                 QStringLiteral("覆蓋跨資料聯動 0 筆"), QStringLiteral("寫入後已重新讀取並核對資料數量"),
                             }));
    // The link failures come first and the skip summary last.
    EXPECT_EQ(result.warnings, IMPORT_LINK_WARNINGS + QStringList{QStringLiteral("略過 4 筆同名既有資料，沒有覆蓋原內容。")});
    EXPECT_EQ(result.imported_counts.value(QStringLiteral("graph_nodes")), 4);
    EXPECT_EQ(result.imported_counts.value(QStringLiteral("graph_relations")), 1);

    // The stored 林瑤 is untouched; the new 韓立 keeps the id it came with; the second 韓立 is skipped.
    const QList<Character> cards = characters();
    // The three stored cards keep their places and the new 韓立 is appended at index 3.
    ASSERT_EQ(cards.size(), 4);
    EXPECT_EQ(cards[0].role, QStringLiteral("劍修"));
    EXPECT_EQ(cards[0].personality, QString());
    EXPECT_EQ(cards[3].character_id, QStringLiteral("char-han"));
    EXPECT_EQ(cards[3].role, QString());

    // Same title and content: skipped; same title, other content: appended beside it.
    const NovelDocument novel = NovelRepository(paths.novel()).load();
    // The stored title stays; only a book without a title takes the manuscript's title, as the
    // chapter test shows.
    EXPECT_EQ(novel.novel_title, QStringLiteral("舊書"));
    ASSERT_EQ(novel.chapters.size(), 4);
    EXPECT_EQ(novel.chapters[1].content, QStringLiteral("乙"));
    EXPECT_EQ(novel.chapters[2].content, QStringLiteral("乙改"));
    // Each added chapter's notes gain a source line after the incoming notes.
    EXPECT_EQ(novel.chapters[2].notes, QStringLiteral("新註\n來源：小說分析匯入"));
    EXPECT_EQ(novel.chapters[3].notes, QStringLiteral("新\n來源：小說分析匯入"));
    // `chapter_id` names the first added chapter, index 2, next to the stored 第二章.
    EXPECT_EQ(result.chapter_id, novel.chapters[2].chapter_id);

    // The alias 舟哥 finds 沈舟; the existing link keeps its description without overwrite.
    const QList<EntityLink> links = EntityLinkRepository(paths.entity_links()).load_all();
    // The stored `link-hold` comes first, then the two new links in the order of the specs.
    ASSERT_EQ(links.size(), 3);
    EXPECT_EQ(links[0].description, QStringLiteral("舊"));
    EXPECT_EQ(links[1].source_id, QStringLiteral("char-han"));
    EXPECT_EQ(links[1].target_id, QStringLiteral("char-lin"));
    EXPECT_EQ(links[2].source_id, QStringLiteral("char-shen"));
    EXPECT_EQ(links[2].target_id, QStringLiteral("world-sword"));
    // One graph node per card: the three stored cards and 韓立.
    EXPECT_EQ(RelationshipGraphRepository(paths.character_relations()).load().nodes.size(), 4);
}

TEST_F(ImportBookTest, OverwriteUpdatesInPlaceAndKeepsWhatTheAnalysisCannotSupply) {
    const Importer manager(paths.root());
    // The fourth argument turns on overwrite; no confirmation is passed because the fresh digest
    // matches.
    const AnalysisApplyResult result = manager.apply(proposal(), IMPORT_ALL_OPTIONS, std::nullopt, true);
    ASSERT_TRUE(result.passed()) << result.summary().toStdString();
    EXPECT_EQ(result.warnings,
              IMPORT_LINK_WARNINGS + QStringList{QStringLiteral(
                                  "已依使用者確認覆蓋同名資料；所有原始識別碼均已保留，既有聯動不會因此斷開。")});
    // The five overwrite lines start at index 6. Traced: chapters 1 = 第二章; characters 3 = 林瑤, the
    // second 韓立 and the 少女 rename; world 1 = 青霜劍; map 1 = 雲城; links 1 = `link-hold`.
    EXPECT_EQ(result.checks.mid(6, 5),
              (QStringList{QStringLiteral("覆蓋章節 1 個"), QStringLiteral("覆蓋人物 3 位"), QStringLiteral("覆蓋分類設定 1 筆"),
                           QStringLiteral("覆蓋地圖項目 1 筆"), QStringLiteral("覆蓋跨資料聯動 1 筆")}));

    const QList<Character> cards = characters();
    ASSERT_EQ(cards.size(), 4);
    const Character& lin = cards[0];
    // The merge keeps the stored id. Aliases are joined with 、, stored first. An empty incoming
    // value leaves the stored one. Custom fields keep the stored ones in front of the new.
    EXPECT_EQ(lin.character_id, QStringLiteral("char-lin"));
    EXPECT_EQ(lin.alias, QStringLiteral("瑤兒、小瑤"));
    EXPECT_EQ(lin.role, QStringLiteral("劍修"));  // the incoming role was empty
    EXPECT_EQ(lin.personality, QStringLiteral("冷靜"));
    EXPECT_EQ(lin.notes, QStringLiteral("原有備註"));
    EXPECT_EQ(lin.custom_fields, (CustomFields{{QStringLiteral("性別"), QStringLiteral("女")},
                                               {QStringLiteral("師門"), QStringLiteral("青雲")}}));
    // Added, then met again by the proposal's second 韓立: one added and one updated, first id kept.
    EXPECT_EQ(cards[3].character_id, QStringLiteral("char-han"));
    EXPECT_EQ(cards[3].role, QStringLiteral("散修"));

    const QList<WorldEntry> world = WorldRepository(paths.world()).load_all();
    ASSERT_EQ(world.size(), 2);
    // The empty incoming 描述 does not replace 一把劍, the new field is appended, tags are unioned in
    // stored order, and only `updated_at` moves.
    EXPECT_EQ(world[0].entry_id, QStringLiteral("world-sword"));
    EXPECT_EQ(world[0].fields, (WorldFields{{QStringLiteral("描述"), QStringLiteral("一把劍")},
                                            {QStringLiteral("來歷"), QStringLiteral("古墓")}}));
    EXPECT_EQ(world[0].tags, (QStringList{QStringLiteral("神兵"), QStringLiteral("古物")}));
    EXPECT_EQ(world[0].created_at, testenv::OLD_TIME);
    EXPECT_NE(world[0].updated_at, testenv::OLD_TIME);

    const QList<MapEntry> map = MapRepository(paths.map()).load_all();
    ASSERT_EQ(map.size(), 2);
    EXPECT_EQ(map[0].entry_id, QStringLiteral("map-cloud"));
    // Position, size and colour are not in the analysis, so they keep the stored values; only the
    // description changes.
    EXPECT_EQ(std::tuple(map[0].x, map[0].y, map[0].width, map[0].height, map[0].color),
              std::tuple(100.0, 200.0, 30.0, 40.0, QStringLiteral("#112233")));
    EXPECT_EQ(map[0].description, QStringLiteral("新說明"));
    EXPECT_EQ(map[0].created_at, testenv::OLD_TIME);

    const NovelDocument novel = NovelRepository(paths.novel()).load();
    ASSERT_EQ(novel.chapters.size(), 3);
    const Chapter& second = novel.chapters[1];
    // The overwritten chapter keeps its id and `created_at` and takes the incoming content. Its
    // notes become the stored notes, the incoming notes, then the overwrite source line.
    EXPECT_EQ(std::tuple(second.chapter_id, second.content, second.created_at),
              std::tuple(QStringLiteral("ch-2"), QStringLiteral("乙改"), testenv::OLD_TIME));
    EXPECT_EQ(second.notes, QStringLiteral("作者筆記\n新註\n來源：小說分析覆蓋更新"));
    // Only 第三章 was added, so `chapter_id` points at index 2.
    EXPECT_EQ(result.chapter_id, novel.chapters[2].chapter_id);

    const QList<EntityLink> links = EntityLinkRepository(paths.entity_links()).load_all();
    ASSERT_EQ(links.size(), 3);
    // The repeated link keeps its id and creation time and takes the spec's description.
    EXPECT_EQ(std::tuple(links[0].link_id, links[0].description, links[0].created_at),
              std::tuple(QStringLiteral("link-hold"), QStringLiteral("新描述"), testenv::OLD_TIME));

    // The same proposal once more changes no chapter: the overwritten one now has its content.
    const AnalysisApplyResult again = manager.apply(proposal(), {Importer::CHAPTERS}, std::nullopt, true);
    ASSERT_TRUE(again.passed());
    // The overwrite source line is not appended a second time, because this chapter now has the
    // incoming content and is not changed.
    EXPECT_EQ(NovelRepository(paths.novel()).load().chapters[1].notes, QStringLiteral("作者筆記\n新註\n來源：小說分析覆蓋更新"));
    EXPECT_EQ(again.checks[6], QStringLiteral("覆蓋章節 0 個"));
}

// Chapters meet by case-folded title: one of the same content is never taken again; with overwrite
// the last chapter of that title is updated; an untitled book takes the manuscript's title.
TEST_F(ImportBookTest, ChaptersMeetByTitleAndTheLastOfATitleIsOverwritten) {
    // An untitled book whose two chapters share a title, one differing only in case from the
    // incoming chapters' titles.
    NovelRepository(paths.novel())
        .save(NovelDocument(NovelDocument::DEFAULT_TITLE,
                            {import_chapter(QStringLiteral("Prologue"), QStringLiteral("甲"), {}, QStringLiteral("ch-a")),
                             import_chapter(QStringLiteral("Prologue"), QStringLiteral("乙"), {}, QStringLiteral("ch-b"))}));
    ManuscriptAnalysisProposal p = proposal();
    // `PROLOGUE` with 甲 matches `ch-a` in title and content, so it is skipped. `prologue` with 丙
    // overwrites the last chapter of that title, `ch-b`, and brings its own casing.
    p.source_document.chapters = {import_chapter(QStringLiteral("PROLOGUE"), QStringLiteral("甲")),
                                  import_chapter(QStringLiteral("prologue"), QStringLiteral("丙"))};
    const AnalysisApplyResult result = Importer(paths.root()).apply(p, {Importer::CHAPTERS}, std::nullopt, true);
    ASSERT_TRUE(result.passed()) << result.summary().toStdString();
    const NovelDocument novel = NovelRepository(paths.novel()).load();
    EXPECT_EQ(novel.novel_title, QStringLiteral("新書"));
    ASSERT_EQ(novel.chapters.size(), 2);
    EXPECT_EQ(novel.chapters[0].content, QStringLiteral("甲"));
    EXPECT_EQ(std::tuple(novel.chapters[1].chapter_id, novel.chapters[1].title, novel.chapters[1].content,
                         novel.chapters[1].notes),
              std::tuple(QStringLiteral("ch-b"), QStringLiteral("prologue"), QStringLiteral("丙"),
                         QStringLiteral("來源：小說分析覆蓋更新")));
    EXPECT_EQ(result.checks[0], QStringLiteral("新增章節 0 個"));
    EXPECT_EQ(result.checks[6], QStringLiteral("覆蓋章節 1 個"));
    // No chapter was added, so there is no chapter to point at.
    EXPECT_TRUE(result.chapter_id.isEmpty());
}

TEST_F(ImportBookTest, IdentityUpdatesRenameMergeAliasesAndRecordHistoryOnce) {
    const Importer manager(paths.root());
    ManuscriptAnalysisProposal p = proposal();
    // With no incoming cards, only the identity updates can touch `characters.json`.
    p.characters.clear();
    p.identity_updates = {
        CharacterIdentityUpdate(QStringLiteral("少女"), QStringLiteral("白霜"), {QStringLiteral("銀髮少女")},
                                QStringLiteral("她說她叫白霜")),
        // Only aliases for a card that already has the name.
        CharacterIdentityUpdate(QString(), QStringLiteral("沈舟"), {QStringLiteral("沈兄")}),
        // The former name is an alias of one card, the new one another card's name: nothing merged.
        CharacterIdentityUpdate(QStringLiteral("瑤兒"), QStringLiteral("沈舟")),
        // Neither name held by a card: nothing here.
        CharacterIdentityUpdate(QStringLiteral("路人"), QStringLiteral("某某")),
    };
    // No overwrite flag: identity updates apply anyway.
    AnalysisApplyResult result = manager.apply(p, {Importer::CHARACTERS});
    ASSERT_TRUE(result.passed()) << result.summary().toStdString();
    // Only the third update warns. The fourth, whose names no card holds, passes silently.
    EXPECT_EQ(result.warnings,
              QStringList{QStringLiteral("人物身分「瑤兒 → 沈舟」兩端都已有獨立人物卡，為避免誤合併，已保留原資料並要求人工處理。")});
    // The two updates counted are the 少女 rename and the alias added to 沈舟.
    EXPECT_EQ(result.updated_counts.value(Importer::CHARACTERS), 2);

    QList<Character> cards = characters();
    ASSERT_EQ(cards.size(), 3);
    // The rename keeps the id; the former name becomes an alias after the incoming alias.
    EXPECT_EQ(std::tuple(cards[1].character_id, cards[1].name, cards[1].alias),
              std::tuple(QStringLiteral("char-girl"), QStringLiteral("白霜"), QStringLiteral("銀髮少女、少女")));
    // The history and evidence are stored as two custom fields appended after the card's own
    // fields, of which 少女 had none.
    EXPECT_EQ(cards[1].custom_fields,
              (CustomFields{{Importer::HISTORY_FIELD, QStringLiteral("少女 → 白霜")},
                            {Importer::EVIDENCE_FIELD, QStringLiteral("她說她叫白霜")}}));
    // The new alias follows the stored ones, joined with 、, and the history records only the added
    // alias.
    EXPECT_EQ(cards[2].alias, QStringLiteral("舟哥、阿舟、沈兄"));
    EXPECT_EQ(cards[2].custom_fields, (CustomFields{{Importer::HISTORY_FIELD, QStringLiteral("補充別名：沈兄")}}));
    // The refused merge leaves 林瑤 exactly as stored.
    EXPECT_EQ(cards[0].name, QStringLiteral("林瑤"));
    EXPECT_EQ(cards[0].alias, QStringLiteral("瑤兒"));

    // Applied again: the alias-only update adds no second line; the rename now finds one card on
    // both sides (少女 is its alias) and records only the aliases it brings.
    p.target_state_digest = manager.current_state_digest();
    result = manager.apply(p, {Importer::CHARACTERS});
    ASSERT_TRUE(result.passed());
    cards = characters();
    EXPECT_EQ(std::tuple(cards[1].name, cards[1].alias), std::tuple(QStringLiteral("白霜"), QStringLiteral("銀髮少女、少女")));
    // The alias list is unchanged because 銀髮少女 is already there, yet a second history line is
    // appended; the evidence is not repeated.
    EXPECT_EQ(cards[1].custom_fields[0].second, QStringLiteral("少女 → 白霜\n補充別名：銀髮少女"));
    EXPECT_EQ(cards[1].custom_fields[1].second, QStringLiteral("她說她叫白霜"));
    // The alias-only update finds 沈兄 already present and adds no line.
    EXPECT_EQ(cards[2].custom_fields[0].second, QStringLiteral("補充別名：沈兄"));

    // Without the characters option the updates are ignored.
    p.target_state_digest = manager.current_state_digest();
    p.identity_updates = {CharacterIdentityUpdate(QStringLiteral("白霜"), QStringLiteral("霜兒"))};
    const testenv::Files before = data_files();
    // Only the world option is set, so the rename of 白霜 is never applied.
    ASSERT_TRUE(manager.apply(p, {Importer::WORLD}).passed());
    EXPECT_EQ(data_files().value(QStringLiteral("characters.json")), before.value(QStringLiteral("characters.json")));
}

TEST_F(ImportBookTest, AFullCardKeepsItsRenameAndSaysWhatItCouldNotStore) {
    // The count in both warnings is the card's fields once the history has taken its place, so the
    // 49-field case also says 50.
    const QString both = QStringLiteral("人物「白霜」已有 50 個自訂欄位，未能寫入身分更新歷程與判定證據。");
    const QString evidence_only = QStringLiteral("人物「白霜」已有 50 個自訂欄位，未能寫入身分判定證據。");
    // Traced cases: 50 fields leave room for neither; 49 let the history take the last place and
    // lose the evidence; 49 with the history already first update it in place and give the
    // evidence the last place; 48 hold both.
    const struct {
        const char* what;
        int fields;              // custom fields of the card before the import
        bool holds_history;      // the first of them is the history field
        QStringList warnings;
        QStringList identity_labels;  // the identity fields the card keeps, in order
    } cases[] = {
        {"full card", 50, false, {both}, {}},
        {"one place left: the history takes it", 49, false, {evidence_only}, {Importer::HISTORY_FIELD}},
        {"one place left, history already there", 49, true, {}, {Importer::HISTORY_FIELD, Importer::EVIDENCE_FIELD}},
        {"two places left", 48, false, {}, {Importer::HISTORY_FIELD, Importer::EVIDENCE_FIELD}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case saves a single fresh card over the previous case's store, and `proposal()`
        // takes a fresh digest, so the cases do not affect one another.
        Character girl = import_card(QStringLiteral("少女"), QStringLiteral("char-girl"));
        for (int i = 0; i < c.fields; ++i)
            girl.custom_fields.append({i == 0 && c.holds_history ? Importer::HISTORY_FIELD : QStringLiteral("欄位%1").arg(i),
                                       QStringLiteral("值")});
        CharacterRepository(paths.characters()).save_all({girl});
        ManuscriptAnalysisProposal p = proposal();
        p.characters.clear();
        const AnalysisApplyResult result = Importer(paths.root()).apply(p, {Importer::CHARACTERS});
        ASSERT_TRUE(result.passed());
        EXPECT_EQ(result.warnings, c.warnings);
        const Character stored = characters().first();
        // The rename and alias merge happen whatever room the card has for the identity fields.
        EXPECT_EQ(std::tuple(stored.name, stored.alias), std::tuple(QStringLiteral("白霜"), QStringLiteral("銀髮少女、少女")));
        QStringList identity;
        // Collects only the identity labels, in stored order.
        for (const auto& [label, value] : stored.custom_fields)
            if (label == Importer::HISTORY_FIELD || label == Importer::EVIDENCE_FIELD) identity << label;
        EXPECT_EQ(identity, c.identity_labels);
        EXPECT_LE(stored.custom_fields.size(), Character::MAX_CUSTOM_FIELDS);
    }
}

TEST_F(ImportBookTest, OptionsAndTheDigestGuardRefuseBeforeAnythingIsTouched) {
    const testenv::Files before = data_files();
    const Importer manager(paths.root());
    const QString now = manager.current_state_digest();
    const QString changed = QStringLiteral("分析完成後目前新書資料已有變更。若要繼續，必須再次確認覆蓋更新。");
    ManuscriptAnalysisProposal stale = proposal();
    // A digest that differs from the book's, standing for an analysis made before the book
    // changed.
    stale.target_state_digest = QString(64, QLatin1Char('0'));
    EXPECT_TRUE(manager.project_has_changed(stale));
    EXPECT_FALSE(manager.project_has_changed(proposal()));

    struct Case {
        const char* what;
        ManuscriptAnalysisProposal proposal;
        QSet<QString> options;
        std::optional<QString> confirmed;
        QString error;
    };
    // The second case is still treated as no option even with a valid confirmation, because names
    // are matched exactly (`Chapters` differs in case). Confirming the proposal's own old digest,
    // or any other string, does not count.
    const std::vector<Case> cases = {
        {"no option", proposal(), {}, std::nullopt, QStringLiteral("請至少選擇一種要收入的資料。")},
        {"only unknown options", proposal(), {QStringLiteral("notes"), QStringLiteral("Chapters")}, now,
         QStringLiteral("請至少選擇一種要收入的資料。")},
        {"stale digest", stale, IMPORT_ALL_OPTIONS, std::nullopt, changed},
        {"confirmed for an earlier state", stale, IMPORT_ALL_OPTIONS, stale.target_state_digest, changed},
        {"confirmed something else", stale, IMPORT_ALL_OPTIONS, QStringLiteral("abc"), changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Overwrite is on in every case, and each is still refused.
        const AnalysisApplyResult result = manager.apply(c.proposal, c.options, c.confirmed, true);
        EXPECT_EQ(result.errors, QStringList{c.error});
        EXPECT_TRUE(result.warnings.isEmpty());
        EXPECT_TRUE(result.snapshot_path.isEmpty());
    }
    // Besides the stores keeping their bytes, the history folder is never even created.
    EXPECT_EQ(data_files(), before);
    EXPECT_FALSE(QFileInfo::exists(paths.analysis_import_history_dir()));

    // Confirming the state the book is in now lets it go on, with a snapshot and a warning first.
    const AnalysisApplyResult confirmed = manager.apply(stale, {Importer::WORLD}, now);
    ASSERT_TRUE(confirmed.passed()) << confirmed.summary().toStdString();
    EXPECT_EQ(confirmed.warnings.first(),
              QStringLiteral("已依使用者確認，在資料變更後繼續收入；寫入前已建立完整備份。"));
    EXPECT_TRUE(QFileInfo::exists(confirmed.snapshot_path));
}

TEST_F(ImportBookTest, AnUnreadableGuardedFileStopsThePreparation) {
    // A folder in a file's place cannot be read for the digest; a store holding no JSON passes the
    // digest and fails its read. Either way no snapshot is made and nothing is written.
    for (const QString& name : ManuscriptAnalysisEngine::DATA_FILES) {
        for (const bool as_folder : {true, false}) {
            if (!as_folder && name == BookPaths::CUSTOM_CATEGORIES_FILE) continue;  // no store of the import reads it
            SCOPED_TRACE((name + (as_folder ? " as folder" : " broken")).toStdString());
            const QString path = paths.data_file(name);
            // The original bytes are kept so the loop can put the file back before the next case;
            // an absent file is not recreated.
            const QByteArray kept = QFileInfo::exists(path) ? testenv::read_file(path) : QByteArray();
            QFile::remove(path);
            // A folder in the file's place, or a file holding text that is not JSON.
            if (as_folder) ASSERT_TRUE(QDir().mkpath(path));
            else testenv::write_file(path, "{not json");
            const testenv::Files before = data_files();
            const AnalysisApplyResult result = Importer(paths.root()).apply(proposal(), IMPORT_ALL_OPTIONS);
            // A single error whose text goes on past the prefix, so it carries a reason.
            ASSERT_EQ(result.errors.size(), 1);
            EXPECT_TRUE(result.errors[0].startsWith(QStringLiteral("無法準備匯入："))) << result.errors[0].toStdString();
            EXPECT_GT(result.errors[0].size(), QStringLiteral("無法準備匯入：").size());
            EXPECT_TRUE(result.snapshot_path.isEmpty());
            EXPECT_TRUE(snapshots().isEmpty());
            EXPECT_EQ(data_files(), before);
            // Undoing the break here means each case breaks exactly one file.
            if (as_folder) ASSERT_TRUE(QDir(path).removeRecursively());
            else QFile::remove(path);
            if (!kept.isEmpty()) testenv::write_file(path, kept);
        }
    }
}

// The snapshot holds each guarded file present, byte for byte, then the manifest naming them.
TEST_F(ImportBookTest, SnapshotHoldsTheGuardedFilesAndTheirManifest) {
    const testenv::Files before = data_files();
    // This file is not guarded, so the archive must not hold it.
    testenv::write_file(paths.story_events(), "{}");  // not guarded: not in the snapshot
    const AnalysisApplyResult result = Importer(paths.root()).apply(proposal(), {Importer::MAP});
    ASSERT_TRUE(result.passed());
    // A fixed prefix, the date and time, eight hexadecimal characters, then `.zip`.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^before_analysis_import_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_[0-9a-f]{8}\\.zip$"))
                    .match(QFileInfo(result.snapshot_path).fileName())
                    .hasMatch())
        << result.snapshot_path.toStdString();
    EXPECT_EQ(QFileInfo(result.snapshot_path).absolutePath(), paths.analysis_import_history_dir());

    const ZipReader zip(testenv::read_file(result.snapshot_path));
    const QList<ZipEntryInfo> entries = zip.entries();
    // The entries must appear in this order, followed by the manifest as the last entry.
    const QStringList stored = {QStringLiteral("characters.json"), QStringLiteral("novel.json"), QStringLiteral("world.json"),
                                QStringLiteral("custom_categories.json"), QStringLiteral("map.json"),
                                QStringLiteral("entity_links.json")};
    QStringList names;
    for (const ZipEntryInfo& entry : entries) names << entry.name;
    EXPECT_EQ(names, stored + QStringList{QStringLiteral("__manifest__.json")});
    // Each entry, read with a 1 MiB cap, equals the bytes before the import, since the snapshot is
    // taken before any write.
    for (qsizetype i = 0; i < stored.size(); ++i) EXPECT_EQ(zip.read(i, 1 << 20), before.value(stored[i])) << stored[i].toStdString();
    // The manifest lists the same names in the same order.
    EXPECT_EQ(zip.read(stored.size(), 1 << 20),
              QByteArray("{\"files\": [\"characters.json\", \"novel.json\", \"world.json\", \"custom_categories.json\", "
                         "\"map.json\", \"entity_links.json\"]}"));
}

TEST_F(ImportBookTest, WritesInTheFixedOrderHoldingEveryGuardedLock) {
    SeamImporter manager(paths.root());
    QList<ImportStep> steps;
    QStringList lockable;  // guarded files another thread could lock while the import ran
    // Runs on the importing thread. The probe runs on a second thread because a QRecursiveMutex
    // lets its owner lock it again, so probing from the importing thread would always succeed.
    manager.on_step = [&](ImportStep step) {
        steps << step;
        std::thread other([&] {
            for (const QString& name : ManuscriptAnalysisEngine::DATA_FILES) {
                QRecursiveMutex& lock = path_lock(paths.data_file(name));
                if (lock.tryLock()) {
                    lockable << name;
                    lock.unlock();
                }
            }
        });
        // Joining before returning makes the step wait until every lock has been tried.
        other.join();
    };
    ASSERT_TRUE(manager.apply(proposal(), IMPORT_ALL_OPTIONS).passed());
    // The full order: snapshot, characters, world, map, chapters, links, graph, count check.
    EXPECT_EQ(steps, (QList<ImportStep>{ImportStep::Snapshot, ImportStep::WriteCharacters, ImportStep::WriteWorld, ImportStep::WriteMap,
                                  ImportStep::WriteChapters, ImportStep::WriteLinks, ImportStep::SaveGraph, ImportStep::VerifyCounts}));
    // An empty list means every guarded file's lock was held at every step, the snapshot included.
    EXPECT_TRUE(lockable.isEmpty()) << lockable.join(' ').toStdString();

    // Only the world: no graph synchronisation, and the other stores keep their bytes.
    steps.clear();
    const testenv::Files before = data_files();
    ManuscriptAnalysisProposal p = proposal();
    // The first apply already added 御劍術, so without a new entry this import would leave
    // `world.json` unchanged.
    p.world_entries.append(WorldEntry(QStringLiteral("item"), QStringLiteral("玉佩")));
    const AnalysisApplyResult world_only = manager.apply(p, {Importer::WORLD});
    ASSERT_TRUE(world_only.passed());
    // With only the world option, no other write step and no graph step runs.
    EXPECT_EQ(steps, (QList<ImportStep>{ImportStep::Snapshot, ImportStep::WriteWorld, ImportStep::VerifyCounts}));
    EXPECT_EQ(world_only.checks[5], QStringLiteral("人物關係圖未要求同步"));
    expect_only_changed(before, QStringLiteral("world.json"));
}

TEST_F(ImportBookTest, OnlyLinksStillSynchronisesTheGraphOverTheStoredCast) {
    ManuscriptAnalysisProposal p = proposal();
    // 101 characters, one over the limit named in the warning.
    const QString long_relation(101, QChar(0x8a8d));
    p.link_specs.append(LinkSpec(QStringLiteral("character"), QStringLiteral("沈舟"), long_relation,
                                 QStringLiteral("map:city"), QStringLiteral("雲城")));
    const AnalysisApplyResult result = Importer(paths.root()).apply(p, {Importer::LINKS});
    ASSERT_TRUE(result.passed()) << result.summary().toStdString();
    // 韓立 is not in the book and the option for characters is off: that link finds no source.
    EXPECT_EQ(result.warnings.first(), QStringLiteral("無法建立聯動：韓立 —師徒→ 林瑤（找不到已收入的來源或目標）"));
    EXPECT_EQ(result.warnings.last(),
              QStringLiteral("無法建立聯動：沈舟 —") + long_relation + QStringLiteral("→ 雲城（聯動關係必須為 1 至 100 個字。）"));
    // Traced: only 舟哥→青霜劍 is created. 韓立 has no card, 無名氏 has none either, 瑤兒 is 林瑤 itself, the
    // relation is too long, and the 持有 link already exists.
    EXPECT_EQ(result.checks[4], QStringLiteral("新增跨資料聯動 1 筆"));
    // The nodes are the three stored cards; no character-to-character link was made.
    EXPECT_EQ(result.checks[5], QStringLiteral("人物關係圖新增節點 3 個、新增關係線 0 條"));
    EXPECT_EQ(RelationshipGraphRepository(paths.character_relations()).load().nodes.size(), 3);
}

// A failure at any step puts every guarded file back as it was, byte for byte.
TEST_F(ImportBookTest, AFailureAtAnyStepRestoresEveryFile) {
    // Every step after the snapshot; a failing snapshot is tested below.
    const QList<ImportStep> steps = {ImportStep::WriteCharacters, ImportStep::WriteWorld, ImportStep::WriteMap, ImportStep::WriteChapters,
                               ImportStep::WriteLinks,      ImportStep::SaveGraph,  ImportStep::VerifyCounts};
    const testenv::Files before = data_files();
    for (const ImportStep failing : steps) {
        // Traced by the step's number.
        SCOPED_TRACE(int(failing));
        SeamImporter manager(paths.root());
        manager.on_step = [failing](ImportStep step) {
            if (step == failing) throw RuntimeError(QStringLiteral("磁碟已滿"));
        };
        const AnalysisApplyResult result = manager.apply(proposal(), IMPORT_ALL_OPTIONS);
        // The error is the failure prefix followed by the thrown text.
        EXPECT_EQ(result.errors, QStringList{QStringLiteral("分析資料收入失敗：磁碟已滿")});
        EXPECT_EQ(result.warnings.last(), IMPORT_RESTORED);
        // A failed import reports no check lines.
        EXPECT_TRUE(result.checks.isEmpty());
        // The snapshot that served the restore is kept.
        EXPECT_TRUE(QFileInfo::exists(result.snapshot_path));
        // `before` is taken once; each iteration restores, so each starts from the same bytes.
        EXPECT_EQ(data_files(), before);
    }

    // A snapshot that cannot be made: refused before writing, no snapshot left.
    SeamImporter manager(paths.root());
    manager.on_step = [](ImportStep step) {
        if (step == ImportStep::Snapshot) throw RuntimeError(QStringLiteral("沒有寫入權限"));
    };
    // Counted after the loop's seven snapshots, so the comparisons below show that no new one
    // appears.
    const int made = int(snapshots().size());
    const AnalysisApplyResult result = manager.apply(proposal(), IMPORT_ALL_OPTIONS);
    EXPECT_EQ(result.errors, QStringList{QStringLiteral("無法準備匯入：沒有寫入權限")});
    EXPECT_TRUE(result.snapshot_path.isEmpty());
    EXPECT_EQ(snapshots().size(), made);
    EXPECT_EQ(data_files(), before);

    // A snapshot whose bytes cannot all be written is refused alike, and no piece of it is left.
    {
        // While the limit is in scope, the snapshot archive cannot be written in full, so
        // preparation fails.
        const ScopedFileSizeLimit limit(64);
        const AnalysisApplyResult cut_short = Importer(paths.root()).apply(proposal(), IMPORT_ALL_OPTIONS);
        ASSERT_EQ(cut_short.errors.size(), 1);
        EXPECT_TRUE(cut_short.errors.first().startsWith(QStringLiteral("無法準備匯入："))) << cut_short.errors.first().toStdString();
        EXPECT_TRUE(cut_short.snapshot_path.isEmpty());
    }
    // No partial archive is left in the history folder.
    EXPECT_EQ(snapshots().size(), made);
    EXPECT_EQ(data_files(), before);
}

TEST_F(ImportBookTest, AStoreLimitOrACountMismatchAfterWritingRestores) {
    QList<MapEntry> full;
    // Fills the map to its limit, so the proposal's new 北境 exceeds it when the map is written.
    for (int i = 0; i < MapRepository::MAX_ENTRIES; ++i) full << import_place(MapEntry::CITY, QStringLiteral("城%1").arg(i));
    MapRepository(paths.map()).save_all(full);
    const testenv::Files before = data_files();
    // The map is written after characters and world, so those writes must be undone by the restore
    // too.
    AnalysisApplyResult result = Importer(paths.root()).apply(proposal(), IMPORT_ALL_OPTIONS);
    EXPECT_EQ(result.errors, QStringList{QStringLiteral("分析資料收入失敗：地圖最多只能保存 500 個項目。")});
    EXPECT_EQ(result.warnings.last(), IMPORT_RESTORED);
    EXPECT_EQ(data_files(), before);

    // Another hand drops a record between the write and the read-back: the counts disagree.
    const std::vector<std::pair<std::function<void()>, QString>> tampering = {
        {[this] {
             QList<Character> cards = characters();
             cards.removeLast();
             CharacterRepository(paths.characters()).save_all(cards);
         },
         QStringLiteral("分析資料收入失敗：characters 寫入後數量核對不一致。")},
        {[this] {
             // Drops the 沈舟 node so the graph's read-back count disagrees.
             const RelationshipGraphRepository graph(paths.character_relations());
             RelationshipGraph stored = graph.load();
             stored.nodes.removeIf([](const CharacterNode& node) { return node.name == QStringLiteral("沈舟"); });
             graph.save(stored.nodes, stored.relations);
         },
         QStringLiteral("分析資料收入失敗：人物關係圖節點寫入後數量核對不一致。")},
    };
    for (const auto& [tamper, error] : tampering) {
        SCOPED_TRACE(error.toStdString());
        SeamImporter manager(paths.root());
        manager.on_step = [&tamper](ImportStep step) {
            if (step == ImportStep::VerifyCounts) tamper();
        };
        // The characters option alone also saves the graph, which the second tampering needs.
        result = manager.apply(proposal(), {Importer::CHARACTERS});
        EXPECT_EQ(result.errors, QStringList{error});
        // `before` still holds the full map, so both restores must bring back every file,
        // including the graph.
        EXPECT_EQ(data_files(), before);
    }
}

// A restore that cannot write one file puts back none (the stores are never left part imported,
// part restored), names the one it could not, and leaves the snapshot to put them all back later.
TEST_F(ImportBookTest, AFailedRestoreChangesNothingAndNamesWhy) {
    const testenv::Files before = data_files();
    SeamImporter manager(paths.root());
    // The write failure is armed inside the count step, so the import's own writes succeed and
    // only the restore's write of `world.json` fails, with ENOSPC.
    std::optional<ScopedWriteFailure> world_fails;
    testenv::Files imported;
    manager.on_step = [&](ImportStep step) {
        if (step != ImportStep::VerifyCounts) return;
        // The stores as the import left them, just before the restore runs.
        imported = data_files();
        world_fails.emplace(paths.world(), ENOSPC);
        throw RuntimeError(QStringLiteral("核對中斷"));
    };
    const AnalysisApplyResult result = manager.apply(proposal(), IMPORT_ALL_OPTIONS);
    // Disarmed before the manual restore below, which must be able to write `world.json`.
    world_fails.reset();
    ASSERT_EQ(result.errors.size(), 2);
    EXPECT_EQ(result.errors[0], QStringLiteral("分析資料收入失敗：核對中斷"));
    EXPECT_TRUE(result.errors[1].startsWith(QStringLiteral("自動還原也失敗：world.json："))) << result.errors[1].toStdString();
    // Only the file that could not be written is named.
    EXPECT_FALSE(result.errors[1].contains(QStringLiteral("characters.json")));
    EXPECT_FALSE(result.warnings.contains(IMPORT_RESTORED));
    ASSERT_NE(imported, before);
    EXPECT_EQ(data_files(), imported);  // no staged temporary left either

    ASSERT_TRUE(QFileInfo::exists(result.snapshot_path));
    // The kept snapshot, restored by hand once writing works again, brings back every file.
    data_files_snapshot::restore(paths.data_dir(), ManuscriptAnalysisEngine::DATA_FILES, result.snapshot_path);
    EXPECT_EQ(data_files(), before);
}

// A book without any store: the snapshot holds only an empty manifest, and a restore removes every
// store the import created.
TEST(ManuscriptAnalysisImportEmptyBook, SnapshotOfNothingAndARestoreThatRemoves) {
    TempFolder folder;
    const BookPaths paths(folder.path());
    ManuscriptAnalysisProposal p{.source_path = QStringLiteral("a.txt"),
                                 .source_format = QStringLiteral("TXT"),
                                 .source_document = NovelDocument(QStringLiteral("新書"), {import_chapter(QStringLiteral("序"), QStringLiteral("文"))}),
                                 .target_state_digest = ManuscriptAnalysisEngine::project_state_digest(folder.path())};
    p.characters = {import_card(QStringLiteral("林瑤"), QStringLiteral("c1"))};
    p.map_entries = {import_place(MapEntry::CITY, QStringLiteral("雲城"))};
    p.link_specs = {LinkSpec(QStringLiteral("character"), QStringLiteral("林瑤"), QStringLiteral("住在"),
                             QStringLiteral("map:city"), QStringLiteral("雲城"))};
    SeamImporter manager(folder.path());
    manager.on_step = [](ImportStep step) {
        // Failing after the writes means the stores were created, so the restore has to remove
        // them.
        if (step == ImportStep::VerifyCounts) throw RuntimeError(QStringLiteral("停"));
    };
    const AnalysisApplyResult failed = manager.apply(p, IMPORT_ALL_OPTIONS);
    EXPECT_EQ(failed.warnings, QStringList{IMPORT_RESTORED});
    // Removing them leaves no data file behind.
    EXPECT_TRUE(testenv::files_under(paths.data_dir()).isEmpty());
    const ZipReader zip(testenv::read_file(failed.snapshot_path));
    // With no store to hold, the archive contains only the manifest.
    ASSERT_EQ(zip.member_count(), 1);
    EXPECT_EQ(zip.entries()[0].name, QStringLiteral("__manifest__.json"));
    EXPECT_EQ(zip.read(0, 100), QByteArray("{\"files\": []}"));

    // The same proposal still matches, because the restore returned the folder to the state it was
    // digested in.
    const AnalysisApplyResult result = Importer(folder.path()).apply(p, IMPORT_ALL_OPTIONS);
    ASSERT_TRUE(result.passed()) << result.summary().toStdString();
    // The book had no novel store, so it takes the manuscript's title.
    EXPECT_EQ(NovelRepository(paths.novel()).load().novel_title, QStringLiteral("新書"));
    // Traced: no world entries give 0 categories; the one card 林瑤 gives one node and no relation
    // line.
    EXPECT_EQ(result.checks.mid(0, 6),
              (QStringList{QStringLiteral("新增章節 1 個"), QStringLiteral("新增人物 1 位"), QStringLiteral("新增分類設定 0 筆"),
                           QStringLiteral("新增地圖項目 1 筆"), QStringLiteral("新增跨資料聯動 1 筆"),
                           QStringLiteral("人物關係圖新增節點 1 個、新增關係線 0 條")}));
    // The link to 雲城 keeps the `map:city` target type given by its spec.
    EXPECT_EQ(EntityLinkRepository(paths.entity_links()).load_all().first().target_type, QStringLiteral("map:city"));
}

}  // namespace
