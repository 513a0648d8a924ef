// The article database page over a library at its limits: 2,000 entries, about 24 MB, the chapters
// of one book mirrored by the auto-sync. Measured on the real page, offscreen: opening it on a
// store that has not read the file yet (the first read, the fill of the table and the first
// paint), the reload that the window runs after a chapter save changed one entry (the sync itself
// is not timed), and a keystroke in the search field (the first one after a reload, which folds
// what changed, the following ones, and the first one of a page that has folded nothing yet).
// For comparison: the read of the file alone.
#include "app/books/book_paths.h"
#include "app/style_library/own_article_auto_sync_engine.h"
#include "app/style_library/style_reference_panel.h"
#include "bench/large_book.h"
#include "bench/page_bench.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int STYLE_PAGE_RUNS = 7;
constexpr int STYLE_PAGE_CHAPTERS = 2000;
constexpr int STYLE_PAGE_CHARACTERS = 3'450'000;

// Median and maximum of the runs, elapsed and processor time, in milliseconds; `prepare` runs
// untimed before each.
void print_style_page_figure(const char* what, const std::function<void()>& run,
                             const std::function<void()>& prepare = {}) {
    BenchClock clock;
    for (int i = 0; i < STYLE_PAGE_RUNS; ++i) {
        if (prepare) prepare();
        clock.start();
        run();
        clock.stop();
    }
    const BenchFigures elapsed = figures_of(clock.elapsed);
    const BenchFigures cpu = figures_of(clock.cpu);
    std::printf("%-58s median %7.1f ms, max %7.1f ms (processor: median %7.1f, max %7.1f; %d runs)\n", what,
                elapsed.median, elapsed.max, cpu.median, cpu.max, STYLE_PAGE_RUNS);
}

}  // namespace

int main(int argc, char** argv) {
    OffscreenBenchApplication application(argc, argv);

    QTemporaryDir folder;
    const BookPaths book(folder.filePath("book"));
    const QString library_path = folder.filePath("references/novel_article_database.json");
    NovelDocument novel = build_large_novel(STYLE_PAGE_CHAPTERS, STYLE_PAGE_CHARACTERS);
    const StyleReferenceRepository library(library_path);
    const OwnArticleAutoSyncEngine engine(library, book.root());
    const int mirrored = engine.sync_document(novel, QStringLiteral("奇幻"));
    std::printf("library: %d entries, %lld bytes\n", mirrored, static_cast<long long>(QFileInfo(library_path).size()));

    std::unique_ptr<StyleReferencePanel> page;
    print_style_page_figure("open the page and show it (first read, fill, paint):", [&] {
        page = std::make_unique<StyleReferencePanel>(StyleReferenceRepository(library_path));
        page->resize(1400, 900);
        page->show();
        QApplication::processEvents();
    });

    // The window's page shares the window's store with the sync.
    page = std::make_unique<StyleReferencePanel>(library);
    page->resize(1400, 900);
    page->show();
    QApplication::processEvents();
    int edits = 0;
    const auto sync_one_chapter = [&] {
        novel.chapters[edits++ % STYLE_PAGE_CHAPTERS].content += QStringLiteral("。");
        if (engine.sync_document(novel, QStringLiteral("奇幻")) != 1) std::printf("the sync should change one entry\n");
    };
    print_style_page_figure("reload after a sync changed one entry:", [&] {
        page->reload();
        QApplication::processEvents();
    }, sync_one_chapter);

    const QStringList keystrokes = {QStringLiteral("他"), QStringLiteral("他們"), QStringLiteral("他們的"),
                                    QStringLiteral("他們"), QStringLiteral("他"), QString()};
    print_style_page_figure("first keystroke after a sync and reload:", [&] {
        page->search_edit->setText(QStringLiteral("他"));
        QApplication::processEvents();
    }, [&] {
        page->search_edit->clear();
        sync_one_chapter();
        page->reload();
        QApplication::processEvents();
    });
    int keystroke = 0;
    print_style_page_figure("a keystroke in the search field (no fold left to make):", [&] {
        page->search_edit->setText(keystrokes[keystroke++ % keystrokes.size()]);
        QApplication::processEvents();
    });

    // The first search of a page that has folded nothing yet: every entry is folded.
    print_style_page_figure("first keystroke on a freshly opened page:", [&] {
        page->search_edit->setText(QStringLiteral("他"));
        QApplication::processEvents();
    }, [&] {
        page = std::make_unique<StyleReferencePanel>(StyleReferenceRepository(library_path));
        page->resize(1400, 900);
        page->show();
        QApplication::processEvents();
    });
    // For comparison, after the page's figures (the first large allocations of the process make the
    // first figure slower).
    print_style_page_figure("read the library alone (a store that has not read it yet):",
                            [&] { StyleReferenceRepository(library_path).load_all(); });
    std::printf("shown: %lld of %lld entries\n", static_cast<long long>(page->filtered_entries().size()),
                static_cast<long long>(page->entries().size()));
    return 0;
}
