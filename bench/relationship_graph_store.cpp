// Load and save of a relationship graph at its count limits (300 nodes, 1,200 relations): once
// with texts of a usual length, once with the notes and descriptions long enough to bring the
// encoding close to the byte limit.
#include "app/books/book_paths.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "bench/story_book.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

struct Fixture {
    QTemporaryDir folder;
    QString path = BookPaths(folder.path()).character_relations();
    RelationshipGraphRepository repository{path};
    RelationshipGraph graph;

    Fixture(const char* label, int notes, int description) : graph(build_bench_graph(notes, description)) {
        const int nodes = RelationshipGraphRepository::MAX_NODES;
        repository.save(graph.nodes, graph.relations);
        std::printf("graph (%s): %d nodes, %d relations, %lld bytes of character_relations.json\n", label, nodes,
                    RelationshipGraphRepository::MAX_RELATIONS, static_cast<long long>(QFileInfo(path).size()));
    }
};

Fixture& usual() {
    static Fixture f("usual texts", 60, 40);
    return f;
}

Fixture& longest() {
    static Fixture f("long texts", 3000, 400);
    return f;
}

void BM_Load(benchmark::State& state, Fixture& (*fixture)()) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.repository.load());
}

void BM_Save(benchmark::State& state, Fixture& (*fixture)()) {
    Fixture& f = fixture();
    for (auto _ : state) f.repository.save(f.graph.nodes, f.graph.relations);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Load, usual, usual)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Save, usual, usual)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Load, long, longest)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Save, long, longest)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
