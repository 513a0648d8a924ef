// The staged workflow's steps that run on the GUI thread, on the woven book (bench/woven_book.h:
// 500 chapters, about 3,000,000 characters, a full story database):
// - reading the chapter: load_context and build_canonical_lock, once cold (no cache segments yet)
//   and then with the segments cached;
// - the review of a whole-chapter draft: the length check and the consistency review against the
//   stored book (the rules run on the book and on a copy with the draft).
// No model is called. Prints the wall time of each step, median and maximum of several runs.
// Run it on one core: taskset -c 2 build-bench/bench/bench_creative_workflow
#include "app/auto_writer/auto_writer_engine.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/novel_ai/workflow/creative_workflow_engine.h"
#include "app/runtime_paths.h"
#include "bench/bench_clock.h"
#include "bench/large_book.h"
#include "bench/woven_book.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

constexpr int RUNS = 5;

double wall_ms(const std::function<void()>& step) {
    QElapsedTimer timer;
    timer.start();
    step();
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char* what, double goal_ms, const std::function<void()>& step) {
    std::vector<double> times;
    for (int r = 0; r < RUNS; ++r) times.push_back(wall_ms(step));
    const BenchFigures f = figures_of(times);
    std::printf("%-36s median %8.2f ms, max %8.2f ms (goal < %.0f ms)\n", what, f.median, f.max, goal_ms);
}

}  // namespace

int main() {
    ProseCutter cutter;
    const QTemporaryDir folder;
    // The shared libraries of a private checkout, never the user's.
    const WovenBook book = build_woven_book();
    const QString root = write_woven_book_in(book, folder.path());
    CreativeWorkflowEngine engine(root);
    const Chapter& chapter = book.document.chapters[250];

    const double cold = wall_ms([&] {
        engine.load_context(chapter.chapter_id, QStringLiteral("medium"), QStringLiteral("推進主線"));
        engine.build_canonical_lock(chapter.chapter_id, QStringLiteral("推進主線"));
    });
    std::printf("%-36s %8.2f ms (reported only)\n", "step 1 cold (segments built)", cold);
    report("step 1 with cached segments", 500, [&] {
        engine.load_context(chapter.chapter_id, QStringLiteral("medium"), QStringLiteral("推進主線"));
        engine.build_canonical_lock(chapter.chapter_id, QStringLiteral("推進主線"));
    });

    const AutoWriteProposal proposal({.action = QStringLiteral("continue"),
                                      .title = chapter.title,
                                      .chapter_id = chapter.chapter_id,
                                      .original_content = chapter.content,
                                      .proposed_content = chapter.content + QStringLiteral("\n\n") + cutter.next(3000),
                                      .document_hash = AutoWriterEngine::document_hash(book.document)});
    report("review and length check (step 10)", 3000, [&] {
        CreativeWorkflowEngine::check_proposal_length(proposal, 3000);
        engine.review(proposal);
    });
    return 0;
}
