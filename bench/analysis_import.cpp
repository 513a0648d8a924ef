// The guarded import of an analysis proposal over the 500-chapter, 3,000,000-character book with
// its full story database (300 characters, 5,000 world entries in 45 categories, 500 map entries,
// a graph of 300 nodes and 1,200 relations, 2,000 links).
//   digest: the state digest over the seven guarded files, which the page and the import take.
//   apply:  every option with overwriting: the digest, reading all six stores, the zip snapshot,
//           identity updates, records met by name and updated (the stores at their limits leave no
//           room for new map entries or links), 20 world entries and 20 chapters added, the five
//           writes, the graph synchronisation and its save, and the read-back of every store.
//   restore: the same proposal with one map entry too many: the map's save refuses, and every
//           guarded file is put back from the snapshot.
// The book is put back between runs, outside the measured time.
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/manuscript_analysis/manuscript_analysis_engine.h"
#include "app/manuscript_analysis/manuscript_analysis_import_manager.h"
#include "app/map_editor/map_repository.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/relationship_graph/relationship_graph_synchronizer.h"
#include "app/world/world_repository.h"
#include "bench/large_book.h"
#include "bench/story_book.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace {

using Manager = ManuscriptAnalysisImportManager;

constexpr int UPDATED_CHARACTERS = 20;
constexpr int IDENTITY_UPDATES = 5;
constexpr int UPDATED_WORLD = 40;
constexpr int ADDED_WORLD = 20;
constexpr int UPDATED_MAP = 20;
constexpr int UPDATED_LINKS = 40;
constexpr int ADDED_CHAPTERS = 20;
constexpr int ADDED_CHAPTER_CHARACTERS = 6000;

struct ImportFixture {
    QTemporaryDir folder;
    QString root;
    QMap<QString, QByteArray> data;  // the data files as written, put back between runs
    ManuscriptAnalysisProposal proposal;

    ImportFixture() {
        root = folder.filePath("book");
        const BookPaths paths(root);
        write_bench_story_book(paths);
        settle_graph(paths);
        qint64 total = 0;
        for (const QString& name : ManuscriptAnalysisEngine::DATA_FILES) {
            QFile file(paths.data_file(name));
            if (!file.open(QIODevice::ReadOnly)) continue;
            data.insert(name, file.readAll());
            total += file.size();
            std::printf("%s: %lld bytes\n", qPrintable(name), static_cast<long long>(file.size()));
        }
        std::printf("guarded files: %lld bytes\n", static_cast<long long>(total));
        build_proposal(paths);
    }

    // The graph as the book's pages keep it, in step with the cast and the links; the oldest
    // relations make room for those the synchronisation derives, so that it stays at its limit.
    static void settle_graph(const BookPaths& paths) {
        const RelationshipGraphRepository graph(paths.character_relations());
        const RelationshipGraph stored = graph.load();
        GraphSyncResult settled = RelationshipGraphSynchronizer::synchronize(
            CharacterRepository(paths.characters()).load_all(), EntityLinkRepository(paths.entity_links()).load_all(),
            stored.nodes, stored.relations);
        const qsizetype excess = settled.relations.size() - RelationshipGraphRepository::MAX_RELATIONS;
        if (excess > 0) settled.relations.remove(0, excess);
        graph.save(settled.nodes, settled.relations);
        std::printf("graph settled: %s, %lld oldest relations dropped\n", qPrintable(settled.summary()),
                    static_cast<long long>(std::max<qsizetype>(excess, 0)));
    }

    void build_proposal(const BookPaths& paths) {
        const NovelDocument novel = NovelRepository(paths.novel()).load();
        const QList<Character> cast = CharacterRepository(paths.characters()).load_all();
        const QList<WorldEntry> world = WorldRepository(paths.world()).load_all();
        const QList<MapEntry> map = MapRepository(paths.map()).load_all();
        const QList<EntityLink> links = EntityLinkRepository(paths.entity_links()).load_all();
        proposal.source_path = QStringLiteral("/bench/manuscript.txt");
        proposal.source_format = QStringLiteral("TXT");
        // The analysed manuscript: the book itself (every chapter met and skipped) and new chapters.
        proposal.source_document = novel;
        const NovelDocument added = build_large_novel(ADDED_CHAPTERS, ADDED_CHAPTERS * ADDED_CHAPTER_CHARACTERS);
        for (int i = 0; i < ADDED_CHAPTERS; ++i)
            proposal.source_document.chapters.append(
                Chapter(QStringLiteral("新章%1").arg(i + 1), added.chapters[i].content, QString(), QStringLiteral("分析")));
        for (int i = 0; i < UPDATED_CHARACTERS; ++i) {
            Character::Init init;
            init.name = cast[i].name;
            init.alias = QStringLiteral("別名%1").arg(i);
            init.personality = QStringLiteral("沉穩寡言，遇事先觀察再出手。");
            init.custom_fields = {{QStringLiteral("出身"), QStringLiteral("青雲門")}};
            proposal.characters.append(Character(init));
        }
        for (int i = 0; i < IDENTITY_UPDATES; ++i)
            proposal.identity_updates.append(CharacterIdentityUpdate(QString(), cast[100 + i].name,
                                                                     {QStringLiteral("少年%1").arg(i)},
                                                                     QStringLiteral("第%1章揭露身分。").arg(i + 1)));
        for (int i = 0; i < UPDATED_WORLD; ++i)
            proposal.world_entries.append(WorldEntry(world[i * 100].category, world[i * 100].name,
                                                     {{QStringLiteral("來歷"), QStringLiteral("由分析補充")}}));
        for (int i = 0; i < ADDED_WORLD; ++i)
            proposal.world_entries.append(WorldEntry(QStringLiteral("item"), QStringLiteral("新物品%1").arg(i),
                                                     {{QStringLiteral("描述"), QStringLiteral("分析新增")}}));
        for (int i = 0; i < UPDATED_MAP; ++i) {
            MapEntry::Init init;
            init.kind = map[i].kind;
            init.name = map[i].name;
            init.description = QStringLiteral("分析補充的說明");
            proposal.map_entries.append(MapEntry(init));
        }
        // Links already in the book, named by their ends: overwriting renews their descriptions.
        QHash<QString, QString> character_names, world_names;
        for (const Character& c : cast) character_names.insert(c.character_id, c.name);
        for (const WorldEntry& e : world) world_names.insert(entity_types::world_type(e.category) + e.entry_id, e.name);
        int updated_links = 0;
        for (const EntityLink& link : links) {
            if (updated_links == UPDATED_LINKS) break;
            if (!character_names.contains(link.source_id) || !world_names.contains(link.target_type + link.target_id))
                continue;
            proposal.link_specs.append(LinkSpec(link.source_type, character_names.value(link.source_id), link.relation_type,
                                                link.target_type, world_names.value(link.target_type + link.target_id),
                                                QStringLiteral("分析更新的說明%1").arg(updated_links)));
            ++updated_links;
        }
        if (updated_links < UPDATED_LINKS) std::printf("only %d links name a stored world entry\n", updated_links);
        std::printf("proposal: %s\n", qPrintable(proposal.counts_text()));
        proposal.target_state_digest = ManuscriptAnalysisEngine::project_state_digest(root);
    }

    void reset() const {
        const BookPaths paths(root);
        for (const QString& name : ManuscriptAnalysisEngine::DATA_FILES) {
            if (!data.contains(name)) {
                QFile::remove(paths.data_file(name));
                continue;
            }
            QFile file(paths.data_file(name));
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(data.value(name));
        }
        QDir(paths.analysis_import_history_dir()).removeRecursively();
    }
};

ImportFixture& import_fixture() {
    static ImportFixture f;
    return f;
}

void BM_StateDigest(benchmark::State& state) {
    const QString root = import_fixture().root;
    for (auto _ : state) benchmark::DoNotOptimize(ManuscriptAnalysisEngine::project_state_digest(root));
}

void run_apply(benchmark::State& state, const ManuscriptAnalysisProposal& proposal, bool expect_pass) {
    ImportFixture& f = import_fixture();
    const Manager manager(f.root);
    const QSet<QString> options(Manager::VALID_OPTIONS.begin(), Manager::VALID_OPTIONS.end());
    AnalysisApplyResult result;
    for (auto _ : state) {
        result = manager.apply(proposal, options, std::nullopt, true);
        state.PauseTiming();
        f.reset();
        if (result.passed() != expect_pass) {
            std::printf("%s\n", qPrintable(result.summary()));
            state.SkipWithError("the import did not end as expected");
            break;
        }
        state.ResumeTiming();
    }
    std::printf("%s\n", qPrintable(result.summary()));
}

void BM_ApplyEveryOption(benchmark::State& state) { run_apply(state, import_fixture().proposal, true); }

void BM_ApplyRefusedAndRestored(benchmark::State& state) {
    ManuscriptAnalysisProposal proposal = import_fixture().proposal;
    MapEntry::Init init;
    init.kind = MapEntry::CITY;
    init.name = QStringLiteral("多出來的城");
    proposal.map_entries.append(MapEntry(init));
    run_apply(state, proposal, false);
}

}  // namespace

BENCHMARK(BM_StateDigest)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(20);
BENCHMARK(BM_ApplyEveryOption)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(8);
BENCHMARK(BM_ApplyRefusedAndRestored)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(8);

BENCHMARK_MAIN();
