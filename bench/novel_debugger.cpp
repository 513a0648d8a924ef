// The whole novel check on a full book read from disk: 500 chapters and about 3,000,000 characters
// of the shared prose, 300 characters, 5,000 world entries in 30 custom categories, 500 map
// entries, a graph of 300 nodes and 1,200 relations, 2,000 links, 500 beats, 500 foreshadows and
// 20,000 approved story events. Measures run() (every store read afresh, the consistency engine
// included) and as_text() of the report it gives, which the cap makes full.
// Run it on one core: taskset -c 2 build/bench/bench_novel_debugger
#include "app/books/book_paths.h"
#include "app/novel_debug/novel_debugger.h"
#include "app/story_events/story_event_repository.h"
#include "bench/story_book.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

struct Fixture {
    QTemporaryDir folder;
    Fixture() {
        const BookPaths paths(folder.path());
        write_bench_story_book(paths);
        write_bench_story_events(StoryEventRepository(paths.story_events()));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_NovelDebuggerRun(benchmark::State& state) {
    NovelDebugger debugger(fixture().folder.path());
    DebugReport report;
    for (auto _ : state) {
        report = debugger.run();
        benchmark::DoNotOptimize(report.issues.size());
    }
    state.counters["issues"] = static_cast<double>(report.issues.size());
    state.counters["checks"] = static_cast<double>(report.checks.size());
    state.counters["truncated"] = report.truncated ? 1 : 0;
}
BENCHMARK(BM_NovelDebuggerRun)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FullReportAsText(benchmark::State& state) {
    const DebugReport report = NovelDebugger(fixture().folder.path()).run();
    qsizetype size = 0;
    for (auto _ : state) {
        const QString text = report.as_text();
        size = text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.counters["issues"] = static_cast<double>(report.issues.size());
    state.counters["characters"] = static_cast<double>(size);
}
BENCHMARK(BM_FullReportAsText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
