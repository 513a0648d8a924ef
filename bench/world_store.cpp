// Load and save of the world store with 5,000 entries and of 30 custom categories of 20 fields
// each (the most a book may define), and the schema registry built on them.
#include "app/books/book_paths.h"
#include "app/world/world_repository.h"
#include "app/world/world_schema_registry.h"
#include "bench/story_book.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

qint64 file_size(const QString& path) { return QFile(path).size(); }

struct Fixture {
    QTemporaryDir folder;
    BookPaths paths{folder.path()};
    WorldRepository world{paths.world()};
    CustomCategoryRepository categories{paths.custom_categories()};
    BenchWorld records = build_bench_world();
    QList<WorldEntry>& entries = records.entries;
    QList<CustomCategoryDefinition>& definitions = records.definitions;

    Fixture() {
        world.save_all(entries);
        categories.save_all(definitions);
        std::printf("world: %d entries, %lld bytes; custom categories: %d of %d fields, %lld bytes\n", BENCH_WORLD_ENTRIES,
                    static_cast<long long>(file_size(paths.world())), BENCH_CUSTOM_CATEGORIES, BENCH_FIELDS_PER_CATEGORY,
                    static_cast<long long>(file_size(paths.custom_categories())));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_WorldLoad(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.world.load_all());
}

void BM_WorldSave(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.world.save_all(f.entries);
}

void BM_CustomCategoriesLoad(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.categories.load_all());
}

void BM_CustomCategoriesSave(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.categories.save_all(f.definitions);
}

void BM_SchemaRegistry(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(WorldSchemaRegistry(f.paths.root()).schemas().size());
}

}  // namespace

BENCHMARK(BM_WorldLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WorldSave)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CustomCategoriesLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CustomCategoriesSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchemaRegistry)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
