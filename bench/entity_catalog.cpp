// Building the entity catalog over a book holding every store it reads at its limits: a
// 500-chapter novel of 3,000,000 characters, 300 characters, 500 map entries, 5,000 world entries
// in 15 built-in and 30 custom categories, 500 foreshadows (and 500 beats), 300 graph nodes and
// 1,200 relations. Each load reads every file again, as the catalog keeps nothing.
#include "app/entity_links/entity_catalog.h"
#include "bench/story_book.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

struct Fixture {
    QTemporaryDir folder;
    Fixture() { write_bench_story_book(BookPaths(folder.path())); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_CatalogLoad(benchmark::State& state) {
    EntityCatalog catalog(fixture().folder.path());
    qsizetype entities = 0;
    for (auto _ : state) {
        const EntityCatalogSnapshot snapshot = catalog.load();
        entities = snapshot.entities.size();
        benchmark::DoNotOptimize(snapshot.graph_relationships.size());
    }
    state.counters["entities"] = static_cast<double>(entities);
}

// What a caller does with a snapshot once per use: look every reference up by its key.
void BM_CatalogByKey(benchmark::State& state) {
    const EntityCatalogSnapshot snapshot = EntityCatalog(fixture().folder.path()).load();
    for (auto _ : state) benchmark::DoNotOptimize(snapshot.by_key().size());
}

}  // namespace

BENCHMARK(BM_CatalogLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CatalogByKey)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
