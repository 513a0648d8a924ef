// The three tracker pages on the woven book read from disk (bench/woven_book.h): 500 chapters and
// about 3,000,000 characters naming its records, 300 characters, 5,000 world entries, 500 map
// entries, 500 beats, 500 foreshadows and 20,000 approved story events. Each page is built and
// shown offscreen; then its refresh() (every store read afresh, the engine run, the filters, texts
// and table rebuilt) is timed, alone and with the repaint of the shown page that follows it.
// Prints the median and maximum of several runs, in processor time of the GUI thread and in
// elapsed time. Goals: the foreshadow and outline pages under 200 ms, the ledger page under 500 ms.
// Run it on one core: taskset -c 6 build/bench/bench_tracker_pages
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/map_editor/map_repository.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_repository.h"
#include "app/novel_debug/foreshadow_tracker_panel.h"
#include "app/novel_debug/outline_tracker_panel.h"
#include "app/novel_debug/state_ledger_panel.h"
#include "bench/page_bench.h"
#include "bench/woven_book.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int TRACKER_PAGE_RUNS = 7;

void print_tracker_page_figure(const char* what, double goal_ms, const std::function<void()>& step) {
    print_thread_runs(what, time_thread_runs(TRACKER_PAGE_RUNS, step), goal_ms);
}

// Builds the page, shows it, and times its refresh alone and with the repaint that follows.
template <typename Page>
void measure_tracker_page(const char* name, const QString& root, double goal_ms) {
    auto page = std::make_unique<Page>(root);
    page->resize(1400, 900);
    page->show();
    QApplication::processEvents();
    std::printf("%s: %d rows shown, %lld issues, issue text %lld characters\n", name, page->table->model()->rowCount(),
                static_cast<long long>(page->result()->issues.size()),
                static_cast<long long>(page->issue_box->toPlainText().size()));
    print_tracker_page_figure((std::string(name) + " refresh()").c_str(), goal_ms, [&] { page->refresh(); });
    print_tracker_page_figure((std::string(name) + " apply_filters() alone").c_str(), 0, [&] { page->apply_filters(); });
    print_tracker_page_figure((std::string(name) + " refresh() and repaint").c_str(), goal_ms, [&] {
        page->refresh();
        page->repaint();
        QApplication::processEvents();
    });
}

}  // namespace

int main(int argc, char** argv) {
    OffscreenBenchApplication application(argc, argv);
    // Removed with its 20 MB store when main returns.
    const QTemporaryDir folder;
    write_woven_book(build_woven_book(), BookPaths(folder.path()));

    // The parts of a refresh that are not the page's own: the reads of the stores and the engines.
    const BookPaths paths(folder.path());
    const NovelRepository novel_store(paths.novel());
    const StoryDesignRepository design_store(paths.story_design());
    print_tracker_page_figure("read novel.json", 0, [&] { novel_store.load(); });
    print_tracker_page_figure("read story_design.json", 0, [&] { design_store.load(); });
    print_tracker_page_figure("read characters, world and map", 0, [&] {
        CharacterRepository(paths.characters()).load_all();
        WorldRepository(paths.world()).load_all();
        MapRepository(paths.map()).load_all();
    });
    const NovelDocument novel = novel_store.load();
    const StoryDesignDocument design = design_store.load();
    print_tracker_page_figure("foreshadow tracker alone", 0, [&] { ForeshadowTrackerEngine().analyze(novel, design); });
    print_tracker_page_figure("outline tracker alone", 0, [&] { OutlineTrackerEngine().analyze(novel, design); });
    const QList<Character> characters = CharacterRepository(paths.characters()).load_all();
    const QList<WorldEntry> world = WorldRepository(paths.world()).load_all();
    const QList<MapEntry> map = MapRepository(paths.map()).load_all();
    print_tracker_page_figure("state ledger alone (story events read)", 0, [&] {
        StoryStateLedgerEngine(folder.path()).build(novel, characters, world, map);
    });

    measure_tracker_page<ForeshadowTrackerPanel>("foreshadow page", folder.path(), 200);
    measure_tracker_page<OutlineTrackerPanel>("outline page", folder.path(), 200);
    measure_tracker_page<StateLedgerPanel>("state ledger page", folder.path(), 500);
    return 0;
}
