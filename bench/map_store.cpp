// Load and save of a map at its count limit (500 entries): once with texts of a usual length, once
// with every text at its longest (an encoding close to the byte limit).
#include "app/books/book_paths.h"
#include "app/map_editor/map_repository.h"
#include "bench/story_book.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

struct Fixture {
    QTemporaryDir folder;
    QString path = BookPaths(folder.path()).map();
    MapRepository repository{path};
    QList<MapEntry> entries;

    // Texts of `name`, `affiliation` and `description` characters.
    Fixture(const char* label, int name, int affiliation, int description)
        : entries(build_bench_map(name, affiliation, description)) {
        repository.save_all(entries);
        std::printf("map (%s): %d entries, %lld bytes of map.json\n", label, MapRepository::MAX_ENTRIES,
                    static_cast<long long>(QFileInfo(path).size()));
    }
};

Fixture& usual() {
    static Fixture f("usual texts", 6, 8, 200);
    return f;
}

Fixture& longest() {
    static Fixture f("longest texts", 200, 300, 2600);
    return f;
}

void BM_Load(benchmark::State& state, Fixture& (*fixture)()) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.repository.load_all());
}

void BM_Save(benchmark::State& state, Fixture& (*fixture)()) {
    Fixture& f = fixture();
    for (auto _ : state) f.repository.save_all(f.entries);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Load, usual, usual)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Save, usual, usual)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Load, longest, longest)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Save, longest, longest)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
