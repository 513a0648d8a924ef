// The staged workflow's rule steps on one core: joining six scenes of 120,000 characters, appending
// a 3,000-character supplement to an 80,000-character draft, reading a 1 MB plan answer without
// scene markers (and building its scene), and one scene's review (the consistency rules run on the
// stored book and on a copy with the candidate, stores read once) on the woven book (bench/
// woven_book.h: 500 chapters, about 3,000,000 characters, a full story database) against one
// `analyze` of the same book.
//
// Prints the processor time of each step, median and maximum of several runs.
// Run it on one core: taskset -c 2 build-bench/bench/bench_scene_writing
#include "app/books/book_paths.h"
#include "app/novel_ai/workflow/chapter_planning_engine.h"
#include "app/novel_ai/workflow/length_control_engine.h"
#include "app/novel_ai/workflow/scene_writing_engine.h"
#include "app/novel_debug/novel_consistency_engine.h"
#include "bench/bench_clock.h"
#include "bench/large_book.h"
#include "bench/woven_book.h"

#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

constexpr int RUNS = 7;

// `count` texts of `each` characters of the shared prose, with a paragraph break every 300
// characters as a draft has.
QStringList prose_segments(ProseCutter& cutter, int each, int count) {
    QStringList segments;
    for (int i = 0; i < count; ++i) {
        QString segment = cutter.next(each);
        for (qsizetype at = 300; at < segment.size(); at += 302) segment.insert(at, QStringLiteral("\n\n"));
        segments.append(segment);
    }
    return segments;
}

BenchFigures time_step(const char* what, double goal_ms, const std::function<qsizetype()>& step) {
    std::vector<double> times;
    qsizetype size = 0;
    for (int r = 0; r < RUNS; ++r) {
        const double start = thread_cpu_ms();
        size = step();
        times.push_back(thread_cpu_ms() - start);
    }
    const BenchFigures f = figures_of(times);
    std::printf("%-34s median %8.2f ms, max %8.2f ms", what, f.median, f.max);
    if (goal_ms > 0) std::printf(" (goal < %.0f ms)", goal_ms);
    std::printf(", result %lld\n", static_cast<long long>(size));
    return f;
}

}  // namespace

int main() {
    ProseCutter cutter;
    const QStringList scenes = prose_segments(cutter, 20000, 6);
    time_step("merge_segments 6 x 20,000", 10,
              [&] { return LengthControlEngine::merge_segments(scenes).size(); });

    const QString draft = prose_segments(cutter, 80000, 1).first();
    const QString supplement = cutter.next(3000);
    time_step("append_supplement 3,000 on 80,000", 5,
              [&] { return LengthControlEngine::append_supplement(draft, supplement).size(); });

    // About 1,000,000 bytes of UTF-8 without line breaks, so without scene markers.
    QString answer;
    while (answer.toUtf8().size() < 1'000'000) answer += cutter.next(10000);
    answer.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::printf("plan answer: %lld bytes\n", static_cast<long long>(answer.toUtf8().size()));
    time_step("1 MB plan answer read and built", 50, [&] {
        const PlanAnswer reading = ChapterPlanningEngine::read_answer(answer, QStringLiteral("要求"));
        return ChapterPlanningEngine::build_scenes(reading.object, 3000, 3, ChapterPlanningEngine::DEFAULT_STRUCTURE_GOALS)
            .size();
    });

    const QTemporaryDir folder;
    const WovenBook book = build_woven_book();
    write_woven_book(book, BookPaths(folder.path()));
    const NovelConsistencyEngine consistency(folder.path());
    const SceneWritingEngine writer(folder.path());
    const Chapter& chapter = book.document.chapters[250];
    const QString candidate = chapter.content + QStringLiteral("\n\n") + cutter.next(3000);
    const BenchFigures analyze = time_step("analyze (woven book)", 0, [&] {
        return consistency.analyze(book.document, book.characters, book.world, book.map, book.design, book.links)
            .issues.size();
    });
    const BenchFigures review = time_step("scene review (woven book)", 0, [&] {
        return writer.review(book.document, chapter.chapter_id, candidate).new_issues.size();
    });
    std::printf("review / analyze: %.2f (goal <= 2.5)\n", review.median / analyze.median);
    return 0;
}
