// Load and save of a story design at the store's limits: 500 beats and 500 foreshadows whose texts
// bring the file close to its 5,000,000-byte limit.
#include "app/books/book_paths.h"
#include "app/story_design/story_design_repository.h"
#include "bench/story_book.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int BEATS = StoryDesignRepository::MAX_BEATS;
constexpr int FORESHADOWS = StoryDesignRepository::MAX_FORESHADOWS;

struct Fixture {
    QTemporaryDir folder;
    StoryDesignDocument document = build_full_design();
    StoryDesignRepository repository{BookPaths(folder.path()).story_design()};

    Fixture() {
        repository.save(document);
        std::printf("story design: %d beats, %d foreshadows, %lld bytes of story_design.json (limit %lld)\n", BEATS,
                    FORESHADOWS, static_cast<long long>(QFileInfo(repository.storage_path).size()),
                    static_cast<long long>(StoryDesignRepository::MAX_FILE_BYTES));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_Load(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.repository.load());
}

void BM_Save(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.repository.save(f.document);
}

// The context text that prompts quote, over the same design.
void BM_Context(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.document.to_context());
}

}  // namespace

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Context)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
