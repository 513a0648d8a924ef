// Cutting the source of an AI analysis from a 500-chapter, 3,000,000-character book, as the story
// design page does twice on the GUI thread (before the analysis, and again to see whether the
// chapters changed meanwhile): the whole book, and one chapter.
#include "app/style_library/own_work_style_analyzer.h"
#include "bench/large_book.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int SOURCE_RUNS = 30;

struct SourceFigures {
    double first_ms;  // the first run touches fresh memory
    double median_ms;
    double max_ms;
};

SourceFigures time_source_runs(int runs, const std::function<void()>& action) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        action();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    const double first = times.front();
    std::sort(times.begin(), times.end());
    return {first, times[times.size() / 2], times.back()};
}

}  // namespace

int main() {
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("book"));
    const NovelDocument book = build_large_novel(500, 3'000'000);
    qsizetype length = 0;
    const SourceFigures whole = time_source_runs(SOURCE_RUNS, [&] {
        length = OwnWorkStyleAnalyzer::prepare_source(root, book, QStringLiteral("自己")).character_count;
    });
    std::printf("prepare_source, whole book (500 chapters, %lld characters): median %.1f ms, max %.1f ms, "
                "first %.1f ms (%d runs)\n",
                static_cast<long long>(length), whole.median_ms, whole.max_ms, whole.first_ms, SOURCE_RUNS);
    const QString middle = book.chapters[250].chapter_id;
    const SourceFigures one = time_source_runs(SOURCE_RUNS, [&] {
        OwnWorkStyleAnalyzer::prepare_source(root, book, QStringLiteral("自己"), QString(), middle);
    });
    std::printf("prepare_source, one chapter of the same book: median %.2f ms, max %.2f ms (%d runs)\n", one.median_ms,
                one.max_ms, SOURCE_RUNS);
    return 0;
}
