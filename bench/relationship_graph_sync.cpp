// The relationship graph synchroniser over a book at the stores' limits: 300 characters (every text
// field filled with prose, each relationships text naming three others), 300 nodes, 1,200
// relations and 2,000 links between characters.
//   settled: the graph already holds everything; the run finds nothing to add (a page refresh).
//   fresh:   every node is free and no link is covered yet: all 300 nodes are adopted and renamed,
//            2,000 relations added from links and the texts tested against every other character.
//   stores:  reading the three stores, the settled run and, when one character was renamed, the
//            save of the graph under its lock.
#include "app/books/book_paths.h"
#include "app/characters/character_repository.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/relationship_graph/relationship_graph_synchronizer.h"
#include "bench/large_book.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int CHARACTERS = 300;
constexpr int NODES = RelationshipGraphRepository::MAX_NODES;
constexpr int RELATIONS = RelationshipGraphRepository::MAX_RELATIONS;
constexpr int LINKS = EntityLinkRepository::MAX_LINKS;
constexpr int FIELD_CHARACTERS = 150;
constexpr int DESCRIPTION_CHARACTERS = 600;
// Relation i joins character i mod 300 with the one RELATION_STEPS[i div 300] further on.
constexpr int RELATION_STEPS[] = {1, 7, 13, 29};
const QStringList RELATION_TYPES = {QStringLiteral("師徒"), QStringLiteral("同門"), QStringLiteral("宿敵"),
                                    QStringLiteral("Friend")};
const QString BENCH_TIME = QStringLiteral("2024-05-01T08:00:00+00:00");

QString fixed_id(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')); }
QString character_id(int i) { return fixed_id(i); }
QString node_id(int i) { return fixed_id(100'000 + i); }
// Of one width, so that no name is found inside another in a relationships text.
QString person_name(int i) { return QStringLiteral("沈%1").arg(i, 3, 10, QLatin1Char('0')); }
int partner(int relation) { return (relation % CHARACTERS + RELATION_STEPS[relation / CHARACTERS]) % CHARACTERS; }

struct SyncBenchBook {
    QTemporaryDir folder;
    BookPaths paths{folder.path()};
    QList<Character> characters;
    QList<EntityLink> links;
    RelationshipGraph settled;  // every character drawn, every link and text covered
    RelationshipGraph fresh;    // the same people as free nodes without subtitles, no relations

    SyncBenchBook() {
        const NovelDocument prose = build_large_novel(CHARACTERS + LINKS, (CHARACTERS + LINKS) * 2500);
        for (int i = 0; i < CHARACTERS; ++i) {
            const QString& text = prose.chapters[i].content;
            Character::Init init;
            qsizetype at = 0;
            for (const Character::TextField& field : Character::TEXT_FIELDS) {
                init.*field.member = text.mid(at, FIELD_CHARACTERS);
                at += FIELD_CHARACTERS;
            }
            init.name = person_name(i);
            init.alias = QStringLiteral("阿%1，小%1").arg(i, 3, 10, QLatin1Char('0'));
            QStringList lines;
            for (int step : {1, 7, 13}) lines << person_name((i + step) % CHARACTERS) + "：" + text.mid(at, 60);
            init.relationships = lines.join('\n');
            init.character_id = character_id(i);
            characters.append(Character(init));
        }
        for (int i = 0; i < NODES; ++i) {
            CharacterNode::Init init;
            init.name = person_name(i);
            init.subtitle = characters[i].role;
            init.x = 5.31 * i;
            init.y = 3.07 * i;
            init.character_id = character_id(i);
            init.node_id = node_id(i);
            init.created_at = init.updated_at = BENCH_TIME;
            settled.nodes.append(CharacterNode(init));
            init.character_id.clear();
            init.subtitle.clear();
            fresh.nodes.append(CharacterNode(init));
        }
        for (int r = 0; r < RELATIONS; ++r) {
            CharacterRelation::Init init;
            init.source_node_id = node_id(r % CHARACTERS);
            init.target_node_id = node_id(partner(r));
            init.relation_type = RELATION_TYPES[r / CHARACTERS];
            init.direction = CharacterRelation::BOTH;
            init.relation_id = fixed_id(200'000 + r);
            init.created_at = init.updated_at = BENCH_TIME;
            settled.relations.append(CharacterRelation(init));
        }
        // Each relation in its own direction, then 800 of them the other way: every link is covered.
        for (int l = 0; l < LINKS; ++l) {
            const int r = l % RELATIONS;
            const bool back = l >= RELATIONS;
            links.append(EntityLink(EntityLink::Init{
                .source_type = QStringLiteral("character"),
                .source_id = character_id(back ? partner(r) : r % CHARACTERS),
                .relation_type = RELATION_TYPES[r / CHARACTERS].toUpper(),
                .target_type = QStringLiteral("character"),
                .target_id = character_id(back ? r % CHARACTERS : partner(r)),
                .description = prose.chapters[CHARACTERS + l].content.left(DESCRIPTION_CHARACTERS),
                .link_id = fixed_id(300'000 + l),
                .created_at = BENCH_TIME,
                .updated_at = BENCH_TIME,
            }));
        }
        CharacterRepository(paths.characters()).save_all(characters);
        EntityLinkRepository(paths.entity_links()).save_all(links);
        RelationshipGraphRepository(paths.character_relations()).save(settled.nodes, settled.relations);
        for (const QString& path : QStringList{paths.characters(), paths.entity_links(), paths.character_relations()})
            std::printf("%s: %lld bytes\n", qPrintable(QFileInfo(path).fileName()),
                        static_cast<long long>(QFileInfo(path).size()));
        report("settled", settled);
        report("fresh", fresh);
    }

    void report(const char* label, const RelationshipGraph& graph) const {
        const GraphSyncResult result =
            RelationshipGraphSynchronizer::synchronize(characters, links, graph.nodes, graph.relations);
        std::printf("%s run: %s\n", label, qPrintable(result.summary()));
    }
};

SyncBenchBook& book() {
    static SyncBenchBook b;
    return b;
}

void BM_Synchronize(benchmark::State& state, RelationshipGraph SyncBenchBook::*graph) {
    SyncBenchBook& b = book();
    const RelationshipGraph& given = b.*graph;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            RelationshipGraphSynchronizer::synchronize(b.characters, b.links, given.nodes, given.relations));
}

void BM_SynchronizeStores(benchmark::State& state, bool renamed) {
    SyncBenchBook& b = book();
    const CharacterRepository characters(b.paths.characters());
    const EntityLinkRepository links(b.paths.entity_links());
    const RelationshipGraphRepository graph(b.paths.character_relations());
    QList<CharacterNode> nodes = b.settled.nodes;
    if (renamed) nodes[0].name = QStringLiteral("舊名");
    for (auto _ : state) {
        state.PauseTiming();
        graph.save(nodes, b.settled.relations);
        state.ResumeTiming();
        const GraphSyncResult result = RelationshipGraphSynchronizer::synchronize_stores(characters, links, graph);
        if (result.changed() != renamed) {
            state.SkipWithError("unexpected result");
            break;
        }
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Synchronize, settled, &SyncBenchBook::settled)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Synchronize, fresh, &SyncBenchBook::fresh)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_SynchronizeStores, settled, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_SynchronizeStores, one_renamed_and_saved, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
