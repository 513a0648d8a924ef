// Opening the link centre on a book at the limits of every store it reads: 2,000 links beside a
// 500-chapter novel of 3,000,000 characters, 300 characters, 500 map entries, 5,000 world entries
// in 15 built-in and 30 custom categories, 500 foreshadows and a graph of 300 nodes and 1,200
// relations. Opening is what the author waits for: the page built (catalog and links read, the
// choosers and the list filled) and shown, its first paint included. Also timed: the reload the
// window runs whenever the page is shown again, and one keystroke in the search field.
#include "app/entity_catalog/entity_link_panel.h"
#include "app/growth/growth_tracking_service.h"
#include "bench/page_bench.h"
#include "bench/story_book.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int LINK_BENCH_RUNS = 10;
constexpr int LINK_BENCH_GOAL_MS = 300;

// Wall-clock time, and the process's processor time beside it: on a machine shared with other
// work the first grows with the wait for a core, the second much less.
struct LinkBenchFigures {
    double median;
    double max;
    double cpu_median;
};

LinkBenchFigures time_runs(const std::function<void()>& run) {
    std::vector<double> times;
    std::vector<double> cpu_times;
    for (int i = 0; i < LINK_BENCH_RUNS; ++i) {
        QElapsedTimer timer;
        const double cpu_start = process_cpu_ms();
        timer.start();
        run();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        cpu_times.push_back(process_cpu_ms() - cpu_start);
    }
    const BenchFigures elapsed = figures_of(times);
    return {elapsed.median, elapsed.max, figures_of(cpu_times).median};
}

void print(const char* what, const LinkBenchFigures& f) {
    std::printf("%-58s median %7.1f ms, max %7.1f ms (processor time %7.1f ms)\n", what, f.median, f.max,
                f.cpu_median);
}

}  // namespace

int main(int argc, char** argv) {
    OffscreenBenchApplication application(argc, argv);

    QTemporaryDir folder;
    const BookPaths paths(folder.path());
    write_bench_story_book(paths);
    const EntityLinkRepository links(paths.entity_links());
    auto growth = std::make_shared<GrowthTrackingService>(GrowthRecordRepository(paths.growth_history()));

    std::unique_ptr<EntityLinkPanel> panel;
    const LinkBenchFigures open = time_runs([&] {
        panel = std::make_unique<EntityLinkPanel>(folder.path(), links, growth);
        panel->resize(1200, 760);
        panel->show();
        QApplication::processEvents();
    });
    if (panel->links().size() != EntityLinkRepository::MAX_LINKS || panel->list->count() < EntityLinkRepository::MAX_LINKS) {
        std::fprintf(stderr, "the page did not list the book's links\n");
        return 1;
    }
    const int rows = panel->list->count();
    // What the page cannot do faster than its stores: the reads of the catalog and the links.
    EntityCatalog catalog(folder.path());
    const LinkBenchFigures catalog_read = time_runs([&] { catalog.load(); });
    const LinkBenchFigures links_read = time_runs([&] { links.load_all(); });
    const LinkBenchFigures reload = time_runs([&] {
        panel->reload();
        QApplication::processEvents();
    });
    int keystroke = 0;
    const LinkBenchFigures search = time_runs([&] {
        panel->search_edit->setText(keystroke++ % 2 ? QStringLiteral("持") : QString());
        QApplication::processEvents();
    });

    std::printf("links %d, list rows %d, record types %d\n", static_cast<int>(panel->links().size()), rows,
                panel->source_type_combo->count());
    print("open (build, read catalog and links, fill, show, paint):", open);
    print("  of which reading the catalog (EntityCatalog::load):", catalog_read);
    print("  of which reading the links (load_all):", links_read);
    print("reload when shown again:", reload);
    print("search keystroke (filter 3,200 rows, repaint):", search);
    std::printf("goal: open under %d ms: %s (wall clock), %s (processor time)\n", LINK_BENCH_GOAL_MS,
                open.median < LINK_BENCH_GOAL_MS ? "met" : "NOT met",
                open.cpu_median < LINK_BENCH_GOAL_MS ? "met" : "NOT met");
    return 0;
}
