// Start-up on a large book: from building the main window to the window shown with its
// "ready" status, on a 3,000,000-character novel of 500 chapters. The first start mirrors every
// chapter into an empty article database; the later ones find them there already, as every start
// after the first does. Then the mirroring step alone, as a new window runs it.
//
// The window runs as a source run of a private checkout in the benchmark's own home, so that the
// article database that every book shares is neither the real checkout's nor the one of an
// earlier run (whose book lay at another path and so filled the library with another 500 entries).
#include "app/books/book_paths.h"
#include "app/books/book_manager.h"
#include "app/chapters/novel_repository.h"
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

}  // namespace

int main(int argc, char** argv) {
    OffscreenBenchApplication application(argc, argv);
    set_runtime_override(RuntimeOverride{QString(), application.home_path() + QStringLiteral("/checkout"), false});

    const QString book = BookManager::create_book(application.home_path(), QStringLiteral("長篇"));
    NovelRepository(BookPaths(book).novel()).save(build_large_novel());

    BenchClock first;
    BenchClock later;
    for (int run = 0; run < STARTS; ++run) {
        BenchClock& clock = run == 0 ? first : later;
        clock.start();
        auto* window = new MainWindow(book);
        window->show();
        QApplication::processEvents();
        clock.stop();
        if (window->statusBar()->currentMessage() != QStringLiteral("Solvane Novel 已準備完成")) {
            std::fprintf(stderr, "window did not report ready: %s\n",
                         qPrintable(window->statusBar()->currentMessage()));
            return 1;
        }
        delete window;
        QApplication::processEvents();
    }
    const QString library = shared_style_library_path();
    std::printf("article database: %lld bytes\n", static_cast<long long>(QFileInfo(library).size()));
    print_figures("first start (every chapter mirrored)", first);
    print_figures("start-up on a 3,000,000-character book of 500 chapters", later);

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
