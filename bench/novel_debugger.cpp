// The whole novel check on the woven book read from disk (bench/woven_book.h): 500 chapters and
// about 3,000,000 characters of the shared prose naming its records, 300 characters, 5,000 world
// entries, 500 map entries, a graph of 300 nodes and 1,200 relations, 2,000 links, 500 beats, 500
// foreshadows and 20,000 approved story events. Prints the processor time of run() (every store
// read afresh, the consistency engine included) and of as_text() of the report it gives, which
// the cap makes full, as the median and maximum of several runs, and the share of the consistency
// engine in run(): its analyze on the same records, read once beforehand.
// Run it on one core: taskset -c 6 build/bench/bench_novel_debugger
#include "app/books/book_paths.h"
#include "app/novel_debug/novel_debugger.h"
#include "bench/bench_clock.h"
#include "bench/woven_book.h"

#include <QMap>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

constexpr int RUNS = 5;
constexpr int TEXT_RUNS = 200;
constexpr double RUN_GOAL_MS = 2000;
constexpr double TEXT_GOAL_MS = 10;

// The processor times of `runs` calls of the step, in milliseconds.
std::vector<double> timed(int runs, const std::function<void()>& step) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const double start = thread_cpu_ms();
        step();
        times.push_back(thread_cpu_ms() - start);
    }
    return times;
}

// A goal of 0 is not printed.
void print_figures(const char* what, const std::vector<double>& times, double goal_ms) {
    const BenchFigures f = figures_of(times);
    std::printf("%-9s median %8.3f ms, max %8.3f ms over %zu runs", what, f.median, f.max, times.size());
    if (goal_ms > 0) std::printf(" (goal < %.0f ms)", goal_ms);
    std::printf("\n");
}

}  // namespace

int main() {
    // Removed with its 20 MB store when main returns.
    const QTemporaryDir folder;
    write_woven_book(build_woven_book(), BookPaths(folder.path()));

    NovelDebugger debugger(folder.path());
    DebugReport report = debugger.run();
    QMap<QString, int> by_category;
    for (const NovelIssue& issue : report.issues) ++by_category[issue.category()];
    std::printf("report: %lld issues (truncated: %s), %lld checks; by category:\n",
                static_cast<long long>(report.issues.size()), report.truncated ? "yes" : "no",
                static_cast<long long>(report.checks.size()));
    for (auto it = by_category.cbegin(); it != by_category.cend(); ++it)
        std::printf("  %s: %d\n", qPrintable(it.key()), it.value());

    print_figures("run()", timed(RUNS, [&] { report = debugger.run(); }), RUN_GOAL_MS);
    const NovelDocument document = debugger.novel_repository.load();
    const QList<Character> characters = debugger.character_repository.load_all();
    const QList<WorldEntry> world = debugger.world_repository.load_all();
    const QList<MapEntry> map = debugger.map_repository.load_all();
    const StoryDesignDocument design = debugger.story_design_repository.load();
    const QList<EntityLink> links = debugger.entity_link_repository.load_all();
    print_figures("analyze", timed(RUNS, [&] {
                      debugger.consistency_engine.analyze(document, characters, world, map, design, links);
                  }),
                  0);
    qsizetype text_size = 0;
    print_figures("as_text()", timed(TEXT_RUNS, [&] { text_size = report.as_text().size(); }), TEXT_GOAL_MS);
    std::printf("report text: %lld characters\n", static_cast<long long>(text_size));
    return 0;
}
