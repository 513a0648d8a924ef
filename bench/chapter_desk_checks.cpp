// The chapter completion check and the writing reference on the woven book read from disk
// (bench/woven_book.h): 500 chapters and about 3,000,000 characters naming its records, 300
// characters, 5,000 world entries, 500 map entries, 2,000 links, 500 beats, 500 foreshadows and
// 20,000 approved story events.
//
// Prints, for the last chapter, as median and maximum of several runs:
// - the check itself (every store read, the consistency engine with its trackers and ledger, the
//   completion engine): the work of the dialog's background job; goal under 2.5 s;
// - a rebuild of the writing reference (the stores and custom categories read, the ledger up to the
//   chapter, every entry made): the work of the panel's background job; goal under 800 ms;
// - the panel's filter per keystroke on that result (list rebuilt), and the apply of a fresh result
//   on the GUI thread; goal under 50 ms;
// - the longest stall of the GUI thread's event loop while the dialog checks, while the panel
//   rebuilds, and while the editor switches chapters with the panel open; goal under 50 ms.
// Run it on one core for the engine figures: taskset -c 2 build-bench/bench/bench_chapter_desk_checks;
// on two for the stalls (taskset -c 2,3 ...), since on one core the worker takes its time slices from
// the GUI thread and the stalls measure the scheduler, not the page.
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_completion_dialog.h"
#include "app/chapters/desk/chapter_completion_engine.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/chapters/desk/writing_reference_engine.h"
#include "app/chapters/desk/writing_reference_panel.h"
#include "bench/page_bench.h"
#include "bench/woven_book.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

constexpr int ENGINE_RUNS = 5;

void time_runs(const char* what, int runs, double goal_ms, const std::function<void()>& step) {
    print_thread_runs(what, time_thread_runs(runs, step), goal_ms);
}

// Runs the event loop until `done` holds (at most a minute) with a 1 ms timer ticking, and gives the
// longest gap between two turns of the loop: how long the GUI thread was held at once.
double longest_stall_ms(const std::function<void()>& start, const std::function<bool()>& done) {
    QElapsedTimer since_last;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, static_cast<double>(since_last.nsecsElapsed()) / 1e6);
        since_last.restart();
    });
    ticker.start();
    since_last.start();
    start();
    // The start itself runs on the GUI thread too.
    longest = std::max(longest, static_cast<double>(since_last.nsecsElapsed()) / 1e6);
    since_last.restart();
    wait_until(done, 60000);
    QApplication::processEvents();
    longest = std::max(longest, static_cast<double>(since_last.nsecsElapsed()) / 1e6);
    return longest;
}

// A counter of the signal's sends while it lives.
template <typename Object, typename Signal>
struct SignalCount {
    int count = 0;
    QMetaObject::Connection connection;
    SignalCount(Object* object, Signal signal) { connection = QObject::connect(object, signal, [this] { ++count; }); }
    ~SignalCount() { QObject::disconnect(connection); }
};

void print_stalls(const char* what, const std::vector<double>& stalls) {
    const BenchFigures f = figures_of(stalls);
    std::printf("%-46s longest GUI stall median %6.1f ms, max %6.1f (%zu runs) goal < 50 ms\n", what, f.median, f.max,
                stalls.size());
}

}  // namespace

int main(int argc, char** argv) {
    OffscreenBenchApplication application(argc, argv);
    // Removed with its stores when main returns.
    const QTemporaryDir folder;
    const QString root = folder.path();
    const WovenBook book = build_woven_book();
    write_woven_book(book, BookPaths(root));
    const QString last_id = book.document.chapters.last().chapter_id;

    const ChapterCompletionResult checked = ChapterCompletionEngine::check_stored_book(root, last_id);
    std::printf("check of the last chapter: %lld checks, %s\n", static_cast<long long>(checked.checks.size()),
                qPrintable(checked.summary()));
    time_runs("completion check, last chapter (job's work)", ENGINE_RUNS, 2500,
              [&] { ChapterCompletionEngine::check_stored_book(root, last_id); });

    const WritingReferenceEngine engine;
    const WritingReferenceResult reference = engine.build_from_stored_book(root, last_id);
    std::printf("reference of the last chapter: %lld entries, %d related\n",
                static_cast<long long>(reference.entries.size()), reference.related_count());
    time_runs("reference rebuild, last chapter (job's work)", ENGINE_RUNS, 800,
              [&] { engine.build_from_stored_book(root, last_id); });

    // The panel with the last chapter's result, shown.
    WritingReferencePanel panel(root);
    panel.resize(430, 900);
    panel.show();
    panel.set_chapter(last_id);
    wait_for_signal(&panel, &WritingReferencePanel::refreshed);
    const QStringList typed = {QStringLiteral("林"), QStringLiteral("林風"), QStringLiteral("林風的"), QStringLiteral("林風"),
                               QStringLiteral("林"), QString()};
    int keystroke = 0;
    time_runs("panel filter per keystroke (list rebuilt)", 24, 50, [&] {
        panel.search_edit->setText(typed[keystroke++ % typed.size()]);
    });
    time_runs("panel filter per keystroke, with repaint", 24, 50, [&] {
        panel.search_edit->setText(typed[keystroke++ % typed.size()]);
        panel.repaint();
        QApplication::processEvents();
    });
    panel.search_edit->clear();

    std::vector<double> stalls;
    for (int r = 0; r < ENGINE_RUNS; ++r) {
        SignalCount refreshed(&panel, &WritingReferencePanel::refreshed);
        stalls.push_back(longest_stall_ms([&] { panel.refresh(); }, [&] { return refreshed.count > 0; }));
    }
    print_stalls("panel rebuild (\"更新資料\")", stalls);

    stalls.clear();
    for (int r = 0; r < ENGINE_RUNS; ++r) {
        std::unique_ptr<ChapterCompletionDialog> dialog;
        bool ended = false;
        stalls.push_back(longest_stall_ms(
            [&] {
                dialog = std::make_unique<ChapterCompletionDialog>(root, last_id);
                QObject::connect(dialog.get(), &ChapterCompletionDialog::check_ended, [&] { ended = true; });
                dialog->show();
            },
            [&] { return ended; }));
    }
    print_stalls("completion dialog, open to result shown", stalls);

    // The editor on the book, the reference open, switching between the last two chapters.
    ChapterPanel editor(BookPaths(root).novel());
    editor.resize(1440, 900);
    editor.show();
    editor.select_chapter(last_id);
    editor.set_writing_reference_open(true);
    wait_for_signal(editor.writing_reference_panel(), &WritingReferencePanel::refreshed);
    stalls.clear();
    const QString before_last = book.document.chapters[book.document.chapters.size() - 2].chapter_id;
    for (int r = 0; r < ENGINE_RUNS; ++r) {
        SignalCount refreshed(editor.writing_reference_panel(), &WritingReferencePanel::refreshed);
        stalls.push_back(longest_stall_ms([&] { editor.select_chapter(r % 2 ? last_id : before_last); },
                                          [&] { return refreshed.count > 0; }));
    }
    print_stalls("editor chapter switch, reference open", stalls);
    return 0;
}
