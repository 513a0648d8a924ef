// Start-up on a large book: from building the main window to the window shown with its
// "ready" status, on a 3,000,000-character novel of 500 chapters, beside the same on an empty book
// in the same run. The first start mirrors every chapter into an empty article database (after the
// window shows, in the background: the time until that work has ended is given too); the later
// ones find them there already, as every start after the first does. Then the mirroring step
// alone, as a new window runs it.
//
// The window runs as a source run of a private checkout in the benchmark's own home, so that the
// article database that every book shares is neither the real checkout's nor the one of an
// earlier run (whose book lay at another path and so filled the library with another 500 entries).
#include "app/book_ui.h"
#include "app/books/book_paths.h"
#include "app/books/book_manager.h"
#include "app/chapters/novel_repository.h"
#include "app/common/background_job.h"
#include "app/common/background_refresh.h"
#include "app/main_window.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/runtime_paths.h"
#include "app/story_design/story_design_repository.h"
#include "app/style_library/own_article_auto_sync_engine.h"
#include "bench/large_book.h"
#include "bench/page_bench.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>

#include <cstdio>

namespace {

constexpr int STARTS = 11;
constexpr int MIRRORINGS = 15;

void print_figures(const char* what, const BenchClock& clock) {
    const BenchFigures elapsed = figures_of(clock.elapsed);
    const BenchFigures cpu = figures_of(clock.cpu);
    std::printf("%s: elapsed median %.1f ms (min %.1f, max %.1f); processor median %.1f ms (max %.1f); %zu runs\n",
                what, elapsed.median, *std::min_element(clock.elapsed.begin(), clock.elapsed.end()), elapsed.max,
                cpu.median, cpu.max, clock.elapsed.size());
}

// Runs the event loop until the window's background work (the mirroring) has ended.
void settle(const MainWindow& window) {
    wait_until([&] { return !window.book_ui().refresh_order->waiting() && BackgroundJob::active_threads() == 0; });
}

// STARTS starts of the window on the book: the first into `first` (and the time until its
// background work ended into `first_settled`), the others into `later`. False when a window did
// not report ready.
bool time_starts(const QString& book, BenchClock& first, BenchClock& first_settled, BenchClock& later) {
    for (int run = 0; run < STARTS; ++run) {
        BenchClock& clock = run == 0 ? first : later;
        clock.start();
        if (run == 0) first_settled.start();
        auto* window = new MainWindow(book);
        window->show();
        QApplication::processEvents();
        clock.stop();
        if (window->statusBar()->currentMessage() != QStringLiteral("Solvane Novel 已準備完成")) {
            std::fprintf(stderr, "window did not report ready: %s\n",
                         qPrintable(window->statusBar()->currentMessage()));
            return false;
        }
        settle(*window);
        if (run == 0) first_settled.stop();
        delete window;
        QApplication::processEvents();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    OffscreenBenchApplication application(argc, argv);
    set_runtime_override(RuntimeOverride{QString(), application.home_path() + QStringLiteral("/checkout"), false});

    const QString empty_book = BookManager::create_book(application.home_path(), QStringLiteral("空書"));
    const QString book = BookManager::create_book(application.home_path(), QStringLiteral("長篇"));
    NovelRepository(BookPaths(book).novel()).save(build_large_novel());

    BenchClock empty_first, empty_settled, empty_later;
    if (!time_starts(empty_book, empty_first, empty_settled, empty_later)) return 1;
    BenchClock first, first_settled, later;
    if (!time_starts(book, first, first_settled, later)) return 1;
    const QString library = shared_style_library_path();
    std::printf("article database: %lld bytes\n", static_cast<long long>(QFileInfo(library).size()));
    print_figures("empty book, first start", empty_first);
    print_figures("empty book, later starts", empty_later);
    print_figures("first start (every chapter mirrored after the window shows)", first);
    print_figures("first start until the mirroring ended", first_settled);
    print_figures("start-up on a 3,000,000-character book of 500 chapters", later);
    const double empty_median = figures_of(empty_later.elapsed).median;
    std::printf("3M book against the empty book (elapsed medians): first start %.2f, later starts %.2f\n",
                figures_of(first.elapsed).median / figures_of(empty_first.elapsed).median,
                figures_of(later.elapsed).median / empty_median);

    // The window's mirroring step: a new engine on the store that the article page has just read.
    const BookPaths paths(book);
    const NovelDocument document = NovelRepository(paths.novel()).load();
    BenchClock mirroring;
    for (int run = 0; run < MIRRORINGS; ++run) {
        const StyleReferenceRepository repository(library);
        repository.load_all();
        const OwnArticleAutoSyncEngine engine(repository, book);
        mirroring.start();
        const StoryDesignDocument design = StoryDesignRepository(paths.story_design()).load();
        const int changed = engine.sync_document(document, design.blueprint.genre);
        mirroring.stop();
        if (changed != 0) {
            std::fprintf(stderr, "the mirroring changed %d entries\n", changed);
            return 1;
        }
    }
    print_figures("mirroring step of a new window (nothing changed)", mirroring);
    return 0;
}
