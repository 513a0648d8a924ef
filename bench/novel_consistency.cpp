// The consistency engine on the woven book (bench/woven_book.h): 500 chapters and about 3,000,000
// characters of the shared prose naming its records, a full story database, and 20,000 approved
// story events in the book's store.
//
// Prints the processor time of `analyze` (the trackers and the ledger included) and of each
// tracker and the ledger on their own, as the median and maximum of several runs, and what the
// rules found. Run it on one core: taskset -c 2 build/bench/bench_novel_consistency
#include "app/books/book_paths.h"
#include "app/novel_debug/foreshadow_tracker_engine.h"
#include "app/novel_debug/novel_consistency_engine.h"
#include "app/novel_debug/outline_tracker_engine.h"
#include "app/novel_debug/story_state_ledger_engine.h"
#include "app/story_events/story_event_repository.h"
#include "bench/bench_clock.h"
#include "bench/woven_book.h"

#include <QDir>
#include <QMap>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

constexpr int RUNS = 5;

// One timed step: its processor times over the runs and the issues it found.
struct TimedStep {
    const char* what;
    double goal_ms;
    std::function<qsizetype()> run;
    std::vector<double> times{};
    qsizetype issues = 0;
};

// Issues below 0 are not printed.
void print_figures(const char* what, const std::vector<double>& times, double goal_ms, qsizetype issues = -1) {
    const BenchFigures f = figures_of(times);
    std::printf("%-24s median %7.1f ms, max %7.1f ms (goal < %.0f ms)", what, f.median, f.max, goal_ms);
    if (issues >= 0) std::printf(", %lld issues", static_cast<long long>(issues));
    std::printf("\n");
}

}  // namespace

int main() {
    // Removed with its 20 MB store when main returns.
    const QTemporaryDir folder;
    const WovenBook book = build_woven_book();
    QDir(folder.path()).mkpath(QStringLiteral("data"));
    write_woven_story_events(book, StoryEventRepository(BookPaths(folder.path()).story_events()));
    const NovelConsistencyEngine engine(folder.path());
    const ConsistencyResult result =
        engine.analyze(book.document, book.characters, book.world, book.map, book.design, book.links);
    QMap<QString, int> by_category;
    for (const NovelIssue& issue : result.issues) ++by_category[issue.category()];
    std::printf("issues of one analyze by category:\n");
    for (auto it = by_category.cbegin(); it != by_category.cend(); ++it)
        std::printf("  %s: %d\n", qPrintable(it.key()), it.value());
    std::printf("checks: %lld\n", static_cast<long long>(result.checks.size()));

    const StoryStateLedgerEngine ledger(folder.path());
    std::vector<TimedStep> steps = {
        {"analyze (all)", 1200,
         [&] { return engine.analyze(book.document, book.characters, book.world, book.map, book.design, book.links).issues.size(); }},
        {"foreshadow tracker", 150, [&] { return ForeshadowTrackerEngine().analyze(book.document, book.design).issues.size(); }},
        {"outline tracker", 150, [&] { return OutlineTrackerEngine().analyze(book.document, book.design).issues.size(); }},
        {"state ledger", 500, [&] { return ledger.build(book.document, book.characters, book.world, book.map).issues.size(); }},
    };
    // Each run times every step in turn, so that the engine's own share (analyze less the three
    // engines it gathers) is taken from figures of one moment.
    std::vector<double> own;
    for (int r = 0; r < RUNS; ++r) {
        for (TimedStep& step : steps) {
            const double start = thread_cpu_ms();
            step.issues = step.run();
            step.times.push_back(thread_cpu_ms() - start);
        }
        own.push_back(steps[0].times.back() - steps[1].times.back() - steps[2].times.back() - steps[3].times.back());
    }
    for (const TimedStep& step : steps) print_figures(step.what, step.times, step.goal_ms, step.issues);
    // What is left of the goal of analyze once the three engines have their own goals.
    print_figures("engine's own checks", own, 1200 - 150 - 150 - 500);
    return 0;
}
