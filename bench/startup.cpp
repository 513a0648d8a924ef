// Start-up on a large book: from building the main window to the window shown with its
// "ready" status, on a 3,000,000-character novel of 500 chapters.
#include "app/books/book_paths.h"
#include "app/books/book_manager.h"
#include "app/chapters/novel_repository.h"
#include "app/main_window.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "bench/large_book.h"
#include "bench/page_bench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    OffscreenBenchApplication application(argc, argv);

    const QString book = BookManager::create_book(application.home_path(), QStringLiteral("長篇"));
    NovelRepository(BookPaths(book).novel()).save(build_large_novel());

    std::vector<double> times;
    for (int run = 0; run < 10; ++run) {
        QElapsedTimer timer;
        timer.start();
        auto* window = new MainWindow(book);
        window->show();
        QApplication::processEvents();
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (window->statusBar()->currentMessage() != QStringLiteral("Solvane Novel 已準備完成")) {
            std::fprintf(stderr, "window did not report ready\n");
            return 1;
        }
        times.push_back(ms);
        delete window;
        QApplication::processEvents();
    }
    std::sort(times.begin(), times.end());
    std::printf("start-up on a 3,000,000-character book of 500 chapters: median %.1f ms, min %.1f ms, max %.1f ms (10 runs)\n",
                times[times.size() / 2], times.front(), times.back());
    return 0;
}
