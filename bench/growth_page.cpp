// The growth page over a book whose logs are at their limits: 10,000 growth events and 2,000
// error records in growth_history.json, 20,000 story events in story_events.json and 30 custom
// categories. Measured on the real page, offscreen: opening it (build, read of the three files,
// the fill of the three tables and the first paint), a reload of the shown page, and a change of
// the type filter; and, for comparison, the reads of the two logs alone. The first run of the
// opening also sets up the process's fonts and style, hence its maximum.
#include "app/books/book_paths.h"
#include "app/growth/growth_record_panel.h"
#include "app/story_events/story_event_repository.h"
#include "app/world/custom_category_repository.h"
#include "bench/page_bench.h"
#include "bench/story_book.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int GROWTH_PAGE_RUNS = 7;

// Median and maximum of the runs, in milliseconds.
void print_growth_page_figure(const char* what, const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < GROWTH_PAGE_RUNS; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    const BenchFigures figures = figures_of(times);
    std::printf("%-58s median %8.1f ms, max %8.1f ms (%d runs)\n", what, figures.median, figures.max, GROWTH_PAGE_RUNS);
}

}  // namespace

int main(int argc, char** argv) {
    OffscreenBenchApplication application(argc, argv);

    QTemporaryDir folder;
    const BookPaths paths(folder.path());
    const GrowthRecordRepository log(paths.growth_history());
    write_bench_growth_log(log);
    write_bench_story_events(StoryEventRepository(paths.story_events()));
    CustomCategoryRepository(paths.custom_categories()).save_all(build_bench_world().definitions);

    const StoryEventRepository story_store(paths.story_events());
    print_growth_page_figure("read growth_history.json alone:", [&] { log.load(); });
    print_growth_page_figure("read story_events.json alone:", [&] { story_store.load_all(); });
    std::unique_ptr<GrowthRecordPanel> page;
    print_growth_page_figure("open the page and show it (build, read, fill, paint):", [&] {
        page = std::make_unique<GrowthRecordPanel>(log);
        page->resize(1400, 900);
        page->show();
        QApplication::processEvents();
    });
    print_growth_page_figure("reload the shown page:", [&] {
        page->reload();
        QApplication::processEvents();
    });
    int filter = 0;
    print_growth_page_figure("change the type filter (all events <-> characters):", [&] {
        page->type_filter->setCurrentIndex(++filter % 2);
        QApplication::processEvents();
    });
    std::printf("shown: %lld growth events, %lld story events, %lld error records\n",
                static_cast<long long>(page->growth_events().size()), static_cast<long long>(page->story_events().size()),
                static_cast<long long>(page->growth_errors().size()));
    return 0;
}
