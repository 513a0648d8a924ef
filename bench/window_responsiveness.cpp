// The real main window, offscreen, on the big book: the woven 3,000,000-character book of 500
// chapters with the full story database of the novel-check benchmark and a full growth log. A
// timer on the GUI thread ticks every 5 ms; the longest gap between two ticks is the longest time
// the window could not answer (the stall). Reported:
// - window ready (built, shown and painted once) on a later start, on the big book and on the same
//   manuscript without its stores (the plain 3M book), and their ratio;
// - window ready on the big book, and the longest stall in the seconds after it;
// - the longest stall from one keystroke in the chapter editor until its autosave and everything
//   that follows the save are done;
// - the longest stall from "開始小說檢查" until its report is shown;
// - the longest stall from approving eight research results into the shared library of 490 large
//   entries until the library page shows them and the discussion's call that follows has ended;
// - the longest stall while showing each page and each tab inside a page, on its first and its
//   second showing;
// - peak and current memory after showing every page twice, and after ten more rounds.
//
// With --held-memory the run ends right after every page was shown twice (for a heap profiler).
// With --large-stores it instead opens two books whose characters.json (about 66 MB) or world.json
// (about 80 MB) are large, and reports the time until the window shows, until the store's page has
// read it, and the peak memory.
//
// With --refresh it instead times "同步全部資料" and the reload after a whole-book restore on the big
// book, every page having been shown once, with the longest stall of each.
//
// With --linked-update it instead runs "正文資料連動更新" of a chapter of the big book through the
// window (the chapter page's request, the dialog's analysis, "確認套用勾選項目"), then its take-back
// ("復原最近一次套用"), and reports the longest stall of each from the click until the dialog has
// closed and the window's reactions to the written stores are in.
#include "app/allocator_tuning.h"
#include "app/book_store_check.h"
#include "app/book_ui.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_linked_update_dialog.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/chapters/novel_repository.h"
#include "app/common/background_refresh.h"
#include "app/common/store_snapshot.h"
#include "app/data_safety/data_safety_panel.h"
#include "app/characters/character_panel.h"
#include "app/characters/character_repository.h"
#include "app/growth/growth_record_repository.h"
#include "app/main_window.h"
#include "app/map_editor/map_panel.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_ai/workspace/ai_workspace_panel.h"
#include "app/novel_debug/debug_panel.h"
#include "app/novel_tools_panel.h"
#include "app/relationship_graph/relationship_graph_panel.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/research/research_discussion_panel.h"
#include "app/research/research_library_panel.h"
#include "app/research/research_panel.h"
#include "app/research/research_reference_repository.h"
#include "app/runtime_paths.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_panel.h"
#include "app/world/world_repository.h"
#include "app/common/background_job.h"
#include "bench/large_book.h"
#include "bench/page_bench.h"
#include "bench/quiet_prompter.h"
#include "bench/research_library.h"
#include "bench/story_book.h"
#include "bench/woven_book.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <cstring>
#include <functional>
#include <memory>

namespace {

constexpr int PROBE_MS = 5;
constexpr int EXTRA_ROUNDS = 10;

// The longest gap between the ticks of a 5 ms timer on the GUI thread since the last reset.
class StallProbe {
public:
    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(PROBE_MS);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        timer_.start();
    }
    void reset() {
        last_ = clock_.nsecsElapsed();
        longest_ = 0;
    }
    // Counts the time since the last tick too, in case the stall lasts until now.
    double longest_ms() {
        tick();
        return static_cast<double>(longest_) / 1e6;
    }

private:
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// Runs the event loop until `done` holds and then `settle_ms` more, or until `limit_ms` passed;
// false when the limit was reached first. The loop sleeps between events: `done` is looked at by a
// 2 ms timer, so the wait itself neither spins nor adds a stall.
bool run_until(const std::function<bool()>& done, int limit_ms, int settle_ms = 150) {
    bool met = done();
    if (!met) {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(2);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done()) {
                met = true;
                loop.quit();
            }
        });
        QTimer::singleShot(limit_ms, &loop, &QEventLoop::quit);
        poll.start();
        loop.exec();
    }
    if (!met) return false;
    QEventLoop settle;
    QTimer::singleShot(settle_ms, &settle, &QEventLoop::quit);
    settle.exec();
    return true;
}

bool no_jobs() { return BackgroundJob::active_threads() == 0; }

// No job runs and no page is still drawing what it read over turns of the event loop.
bool settled(const MainWindow& window) {
    return no_jobs() && !window.book_ui().relationship_graph_panel->filling() && !window.book_ui().map_panel->filling();
}

// Megabytes of the process's resident memory: its peak so far, or now.
double memory_mb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(std::strlen(field)).trimmed().split(' ')[0].toDouble() / 1024.0;
    return 0;
}

// What of the resident memory the program's objects hold, apart from what the allocator keeps
// after it was freed (in the arenas of the worker threads above all).
void print_heap_in_use() {
    const struct mallinfo2 heap = mallinfo2();
    std::printf("  heap in use %.0f MB (of which mapped blocks %.0f MB); freed but kept by the allocator %.0f MB\n",
                double(heap.uordblks + heap.hblkhd) / 1048576.0, double(heap.hblkhd) / 1048576.0,
                double(heap.fordblks) / 1048576.0);
}

void reset_peak_memory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// One tab of the window: a page of a group, or a tab inside a page (the AI creation centre's,
// research's, the tools' own tabs), found at any depth.
struct PlacedPage {
    QString label;
    QWidget* page;  // the window's page that holds it
    QWidget* tab;   // the tab itself (the page for a page)
};

void add_inner_tabs(QWidget* page, QWidget* under, const QString& label, QList<PlacedPage>& pages) {
    for (QTabWidget* inner : under->findChildren<QTabWidget*>(Qt::FindDirectChildrenOnly)) {
        for (int t = 0; t < inner->count(); ++t) {
            const QString tab_label = label + " / " + inner->tabText(t);
            pages.append({tab_label, page, inner->widget(t)});
            add_inner_tabs(page, inner->widget(t), tab_label, pages);
        }
    }
    for (QWidget* child : under->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<QTabWidget*>(child)) add_inner_tabs(page, child, label, pages);
}

QList<PlacedPage> placed_pages(const BookUi& ui) {
    QList<PlacedPage> pages;
    for (int g = 0; g < ui.tabs->count(); ++g) {
        auto* group = qobject_cast<QTabWidget*>(ui.tabs->widget(g));
        if (!group) continue;
        for (int p = 0; p < group->count(); ++p) {
            const QString label = ui.tabs->tabText(g) + " / " + group->tabText(p);
            pages.append({label, group->widget(p), group->widget(p)});
            add_inner_tabs(group->widget(p), group->widget(p), label, pages);
        }
    }
    return pages;
}

// Shows the window's page, then makes every tab on the way down to `tab` current.
void show_placed(MainWindow& window, const PlacedPage& placed) {
    window._navigate_to(placed.page);
    QList<QWidget*> chain;
    for (QWidget* w = placed.tab; w && w != placed.page; w = w->parentWidget()) chain.prepend(w);
    for (QWidget* w : chain) {
        QWidget* stack = w->parentWidget();
        if (auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr) tabs->setCurrentWidget(w);
    }
}

// One keystroke in the middle of the current chapter, then the autosave and what follows it.
double autosave_stall(MainWindow& window, StallProbe& probe) {
    ChapterPanel* editor_page = window.book_ui().chapter_panel;
    window._navigate_to(editor_page);
    run_until(no_jobs, 60'000, 300);
    auto* editor = editor_page->findChild<QTextEdit*>(QStringLiteral("content_editor"));
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(editor->document()->characterCount() / 2);
    editor->setTextCursor(cursor);
    editor->setFocus();
    QApplication::processEvents();
    window.statusBar()->clearMessage();
    probe.reset();
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("字"));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QStringLiteral("字"));
    QApplication::sendEvent(editor, &press);
    QApplication::sendEvent(editor, &release);
    const bool done = run_until(
        [&] {
            return !editor_page->has_pending_edit() && no_jobs() &&
                   window.statusBar()->currentMessage().startsWith(QStringLiteral("正文已儲存"));
        },
        60'000, 300);
    if (!done) std::fprintf(stderr, "the autosave did not finish: %s\n", qPrintable(window.statusBar()->currentMessage()));
    return probe.longest_ms();
}

double check_stall(MainWindow& window, StallProbe& probe, qsizetype* issues) {
    DebugPanel* check = window.book_ui().novel_tools_panel->debug_panel;
    window._navigate_to(check);
    run_until(no_jobs, 60'000, 300);
    probe.reset();
    check->run_button->click();
    const bool done = run_until([&] { return check->report().has_value() && check->run_button->isEnabled() && no_jobs(); },
                                120'000, 300);
    if (!done) std::fprintf(stderr, "the check did not finish\n");
    *issues = check->report() ? check->report()->issues.size() : -1;
    return probe.longest_ms();
}

// 490 entries: a library near its byte limit that still takes eight new sources.
QList<ResearchReference> big_research_library() { return large_research_library(490); }

// Approves eight new results on the research page into the shared library (written afresh with
// `library` first) and waits until the library page shows them and the discussion's call that the
// approval starts has ended. The longest stall; `stored` tells whether the library took them.
double approval_stall(MainWindow& window, StallProbe& probe, const QList<ResearchReference>& library, bool* stored) {
    AIWorkspacePanel* workspace = window.book_ui().ai_workspace;
    ResearchPanel* research = workspace->research_panel;
    const ResearchReferenceRepository repository(shared_research_library_path());
    repository.save_all(library);
    workspace->library_panel->reload();
    window._navigate_to(workspace->research_discussion_panel);
    QList<ResearchResult> results;
    for (int i = 0; i < 8; ++i)
        results.append({.title = QStringLiteral("近期奇幻小說話題 %1").arg(i),
                        .url = QStringLiteral("https://news.example/new/%1").arg(i),
                        .snippet = QStringLiteral("GDELT 收錄的近期新聞標題；請開啟原始來源確認完整內容。"),
                        .source = QStringLiteral("GDELT"),
                        .published = QStringLiteral("2024-03-01"),
                        .result_type = ResearchResult::TREND});
    research->query_edit()->setText(QStringLiteral("fantasy fiction trends"));
    research->show_results(results, ResearchResult::TREND);
    research->table()->selectAll();
    run_until([&] { return settled(window) && !workspace->is_busy(); }, 60'000, 300);
    probe.reset();
    research->approve_button()->click();
    const bool done = run_until(
        [&] {
            return settled(window) && !workspace->is_busy() &&
                   workspace->library_panel->entries().size() == library.size() + results.size();
        },
        60'000, 300);
    const double stall = probe.longest_ms();
    *stored = done && repository.load_all().size() == library.size() + results.size();
    return stall;
}

// Shows every placed page once; the longest stall of each showing, in milliseconds.
// With `memory_after`, also the process's resident megabytes after each showing.
QList<double> show_every_page(MainWindow& window, StallProbe& probe, QList<double>* memory_after = nullptr) {
    QList<double> stalls;
    for (const PlacedPage& page : placed_pages(window.book_ui())) {
        probe.reset();
        show_placed(window, page);
        run_until([&] { return settled(window); }, 60'000, 100);
        stalls.append(probe.longest_ms());
        if (memory_after) memory_after->append(memory_mb("VmRSS:"));
    }
    return stalls;
}

// Builds the window on `book`, shows it and paints it once; `ready_ms` gets the time until then.
std::unique_ptr<MainWindow> open_window(const QString& book, double* ready_ms) {
    QElapsedTimer ready;
    ready.start();
    auto window = std::make_unique<MainWindow>(book);
    window->show();
    QApplication::processEvents();
    *ready_ms = static_cast<double>(ready.nsecsElapsed()) / 1e6;
    return window;
}

// Window ready on `book`; the window is closed again once its start-up work has ended.
double window_ready_ms(const QString& book) {
    double ms = 0;
    auto window = open_window(book, &ms);
    run_until(no_jobs, 120'000, 200);
    window->close();
    window.reset();
    run_until(no_jobs, 60'000, 100);
    return ms;
}

// The big book: the woven 3M manuscript with its full story database and a growth log; the same
// manuscript without a story database goes into `plain_book` when one is given.
QString build_big_book(const QString& home, const QString& plain_book = QString()) {
    const QString book = BookManager::create_book(home, QStringLiteral("長篇"));
    const WovenBook woven = build_woven_book();
    if (!plain_book.isEmpty()) NovelRepository(BookPaths(plain_book).novel()).save(woven.document);
    write_woven_book(woven, BookPaths(book));
    write_bench_growth_log(GrowthRecordRepository(BookPaths(book).growth_history()));
    return book;
}

int run_big_book(const QString& home, bool stop_after_pages) {
    std::printf("building the books...\n");
    std::fflush(stdout);
    const QString plain = BookManager::create_book(home, QStringLiteral("長篇純文"));
    const QString book = build_big_book(home, plain);
    // A first start of each (mirroring, caches), then the measured one. The plain book's chapters
    // leave the shared article database before the big book mirrors the same manuscript again:
    // both would not fit in it.
    window_ready_ms(plain);
    const double plain_ms = window_ready_ms(plain);
    QFile::remove(shared_style_library_path());
    window_ready_ms(book);
    const double big_ms = window_ready_ms(book);
    std::printf("window ready, later start: plain 3M book %.0f ms, big book %.0f ms (big / plain %.2f)\n", plain_ms,
                big_ms, big_ms / plain_ms);
    std::fflush(stdout);
    qint64 store_bytes = 0;
    for (const QFileInfo& file : QDir(BookPaths(book).data_dir()).entryInfoList(QDir::Files)) store_bytes += file.size();
    std::printf("data folder: %.1f MB; memory before the window %.0f MB\n", double(store_bytes) / 1e6,
                memory_mb("VmRSS:"));
    {
        // What of a first show of the pages that read when shown is the read of their store.
        const BookPaths paths(book);
        const auto time_read = [](const char* what, const std::function<void()>& read) {
            QElapsedTimer clock;
            clock.start();
            read();
            std::printf("  read of %s: %.0f ms\n", what, static_cast<double>(clock.nsecsElapsed()) / 1e6);
        };
        std::printf("reading the stores of the pages read when first shown:\n");
        time_read("character_relations.json", [&] { RelationshipGraphRepository(paths.character_relations()).load(); });
        time_read("story_design.json", [&] { StoryDesignRepository(paths.story_design()).load(); });
        time_read("map.json", [&] { MapRepository(paths.map()).load_all(); });
        // The check of every store that follows the opening, on a worker, with the novel as the
        // opening read it.
        const auto novel = std::make_shared<StoreSnapshot<NovelDocument>>(
            paths.novel(), [](const QString& path) { return NovelRepository(path).load(); });
        novel->get();
        time_read("every store, as the opening's check reads them",
                  [&] { BookStoreCheck::read_stores({book, novel}, {}, [] { return false; }); });
    }
    // The peak memory from here on is the big book's window alone: what the benchmark built and
    // the windows before it freed goes back to the system first.
    malloc_trim(0);
    std::printf("memory before the measured window: %.0f MB\n", memory_mb("VmRSS:"));
    reset_peak_memory();

    StallProbe probe;
    double ready_ms = 0;
    auto window = open_window(book, &ready_ms);
    probe.reset();
    run_until(no_jobs, 120'000, 500);
    const double after_start = probe.longest_ms();
    std::printf("window ready: %.0f ms; longest stall after it until the start-up work ended: %.0f ms\n", ready_ms,
                after_start);
    std::printf("memory after start-up: %.0f MB (peak %.0f MB)\n", memory_mb("VmRSS:"), memory_mb("VmHWM:"));
    std::fflush(stdout);

    for (int i = 0; i < 3; ++i) std::printf("autosave after one keystroke, run %d: longest stall %.0f ms\n", i + 1,
                                            autosave_stall(*window, probe));
    std::fflush(stdout);
    for (int i = 0; i < 2; ++i) {
        qsizetype issues = 0;
        const double stall = check_stall(*window, probe, &issues);
        std::printf("開始小說檢查, run %d: longest stall %.0f ms (%lld issues)\n", i + 1, stall,
                    static_cast<long long>(issues));
    }
    std::fflush(stdout);
    {
        // The discussion that an approval starts fails at once without a model: its box is answered.
        QuietPrompter boxes;
        set_prompter(&boxes);
        const QList<ResearchReference> library = big_research_library();
        for (int i = 0; i < 2; ++i) {
            bool stored = false;
            const double stall = approval_stall(*window, probe, library, &stored);
            std::printf("research approval of 8 into 490 large entries, run %d: longest stall %.0f ms%s\n", i + 1, stall,
                        stored ? "" : " (NOT STORED)");
        }
        set_prompter(nullptr);
        std::fflush(stdout);
    }

    const QList<PlacedPage> pages = placed_pages(window->book_ui());
    QList<double> memory_after_first;
    const QList<double> first = show_every_page(*window, probe, &memory_after_first);
    const QList<double> second = show_every_page(*window, probe);
    std::printf("showing each page: longest stall on its first / second showing; memory after its first showing\n");
    for (qsizetype i = 0; i < pages.size(); ++i)
        std::printf("  %-40s %6.0f ms %6.0f ms %6.0f MB\n", qPrintable(pages[i].label), first[i], second[i],
                    memory_after_first[i]);
    std::printf("memory after every page was shown twice: %.0f MB (peak %.0f MB)\n", memory_mb("VmRSS:"),
                memory_mb("VmHWM:"));
    print_heap_in_use();
    {
        // What giving freed memory back costs when nothing large was freed just before (each
        // background job does it as its thread ends): the bound of what it can hold up the window.
        QElapsedTimer trim;
        trim.start();
        malloc_trim(0);
        std::printf("  giving freed memory back: %.1f ms\n", static_cast<double>(trim.nsecsElapsed()) / 1e6);
    }
    if (stop_after_pages) {
        // Under a heap profiler: what is still allocated now is what the window holds.
        std::fflush(stdout);
        std::_Exit(0);
    }
    double worst_round = 0;
    for (int round = 0; round < EXTRA_ROUNDS; ++round) {
        const QList<double> stalls = show_every_page(*window, probe);
        worst_round = std::max(worst_round, *std::max_element(stalls.begin(), stalls.end()));
        std::printf("  round %2d: memory %.0f MB (peak %.0f MB)\n", round + 1, memory_mb("VmRSS:"), memory_mb("VmHWM:"));
    }
    std::printf("after ten more rounds: memory %.0f MB (peak %.0f MB); longest stall of those rounds %.0f ms\n",
                memory_mb("VmRSS:"), memory_mb("VmHWM:"), worst_round);
    window->close();
    window.reset();
    run_until(no_jobs, 60'000, 100);
    return 0;
}

// A book whose one store is large; the time until the window shows, until the store's page holds
// its records, and the peak memory.
int run_large_store(const QString& home, const char* which) {
    const bool characters = std::strcmp(which, "characters") == 0;
    const QString book = BookManager::create_book(home, QString::fromLatin1(which));
    const BookPaths paths(book);
    if (characters) {
        QList<Character> cast;
        const QList<Character> base = build_bench_cast();
        for (int copy = 0; copy < 22; ++copy)
            for (const Character& person : base) {
                Character c = person;
                c.character_id = QStringLiteral("%1").arg(copy * 1000 + int(cast.size()), 32, 10, QChar(u'0'));
                c.name = person.name + QString::number(copy);
                cast.append(c);
            }
        CharacterRepository(paths.characters()).save_all(cast);
    } else {
        BenchWorld world = build_bench_world();
        QList<WorldEntry> entries;
        for (int copy = 0; copy < 6; ++copy)
            for (const WorldEntry& entry : world.entries) {
                WorldEntry e = entry;
                e.entry_id = QStringLiteral("%1").arg(copy * 100000 + int(entries.size()), 32, 10, QChar(u'0'));
                e.name = entry.name + QString::number(copy);
                entries.append(e);
            }
        WorldRepository(paths.world()).save_all(entries);
    }
    const QString file = characters ? paths.characters() : paths.world();
    std::printf("%s: %.1f MB; memory before the window %.0f MB\n", qPrintable(QFileInfo(file).fileName()),
                double(QFileInfo(file).size()) / 1e6, memory_mb("VmRSS:"));
    std::fflush(stdout);
    StallProbe probe;
    QElapsedTimer clock;
    clock.start();
    auto window = std::make_unique<MainWindow>(book);
    window->show();
    QApplication::processEvents();
    const double shown = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    probe.reset();
    QWidget* page = characters ? static_cast<QWidget*>(window->book_ui().character_panel)
                               : static_cast<QWidget*>(window->book_ui().world_panel);
    window->_navigate_to(page);
    run_until(no_jobs, 600'000, 200);
    std::printf("window shown after %.0f ms; its page read after %.0f ms; longest stall after showing %.0f ms; "
                "peak memory %.0f MB\n",
                shown, static_cast<double>(clock.nsecsElapsed()) / 1e6, probe.longest_ms(), memory_mb("VmHWM:"));
    window->close();
    return 0;
}

// Answers every box at once and prints its title and text (cut to `width` characters); with
// `agrees`, every question is answered yes.
struct PrintingPrompter : QuietPrompter {
    explicit PrintingPrompter(int width, bool agrees = false) : width(width), agrees(agrees) {}
    bool question(QWidget* parent, const QString& title, const QString& text, bool default_yes) override {
        return agrees || QuietPrompter::question(parent, title, text, default_yes);
    }
    void information(QWidget*, const QString& title, const QString& text) override { print("information", title, text); }
    void warning(QWidget*, const QString& title, const QString& text) override { print("warning", title, text); }
    void critical(QWidget*, const QString& title, const QString& text) override { print("critical", title, text); }
    void print(const char* kind, const QString& title, const QString& text) const {
        std::printf("box (%s) %s: %s\n", kind, qPrintable(title), qPrintable(text.left(width)));
        std::fflush(stdout);
    }
    int width;
    bool agrees;
};

// The full refresh ("同步全部資料") and the reload after a whole-book restore on the big book, with
// every page read once before (so that each of them takes part): the time until the reaction has
// returned and its background work is in, and the longest stall meanwhile.
int run_refresh(const QString& home) {
    // Every box is answered at once and printed: a refresh that asks the author is no figure.
    PrintingPrompter boxes(300);
    set_prompter(&boxes);
    std::printf("building the book...\n");
    std::fflush(stdout);
    const QString book = build_big_book(home);
    auto window = std::make_unique<MainWindow>(book);
    window->show();
    StallProbe probe;
    run_until(no_jobs, 120'000, 300);
    show_every_page(*window, probe);
    window->_navigate_to(window->book_ui().chapter_panel);
    run_until(no_jobs, 120'000, 300);
    // Where the time of a reaction goes: each page's step, timed from its start to the next one's.
    QElapsedTimer clock;
    QList<QPair<QString, qint64>> step_starts;
    const_cast<BookUi&>(window->book_ui()).on_page_step = [&](QWidget* page, const char* step) {
        step_starts.append({QString::fromLatin1(page->metaObject()->className()) + QLatin1Char(' ') + QLatin1String(step),
                            clock.nsecsElapsed()});
    };
    const auto print_steps = [&](qint64 end) {
        for (qsizetype i = 0; i < step_starts.size(); ++i) {
            const qint64 next = i + 1 < step_starts.size() ? step_starts[i + 1].second : end;
            const double ms = static_cast<double>(next - step_starts[i].second) / 1e6;
            if (ms >= 5) std::printf("    %-40s %6.0f ms\n", qPrintable(step_starts[i].first), ms);
        }
    };
    // `prepare` runs before the clock and the probe start: what stands for the work before the
    // reaction (a restore's copying of the files) is not the reaction's stall.
    const auto measure = [&](const char* name, const std::function<void()>& prepare, const std::function<void()>& react) {
        for (int run = 1; run <= 3; ++run) {
            if (prepare) prepare();
            probe.reset();
            step_starts.clear();
            clock.start();
            react();
            const qint64 end = clock.nsecsElapsed();
            const double returned = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            run_until([&] { return no_jobs() && !window->book_ui().refresh_order->waiting(); }, 120'000, 0);
            const double done = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            std::printf("%s, run %d: returned after %.0f ms, done after %.0f ms; longest stall %.0f ms\n", name, run,
                        returned, done, probe.longest_ms());
            print_steps(end);
            std::fflush(stdout);
            run_until(no_jobs, 60'000, 200);
        }
    };
    measure("同步全部資料", nullptr, [&] { window->refresh_all_linked_data(); });
    // A restore replaced every store: each is written again as it is, so that every page and the
    // mirroring see changed files.
    const BookPaths paths(book);
    measure(
        "reload after a restore",
        [&] {
            for (const QFileInfo& file : QDir(paths.data_dir()).entryInfoList(QDir::Files)) {
                QFile store(file.absoluteFilePath());
                if (!store.open(QIODevice::ReadWrite)) continue;
                const QByteArray bytes = store.readAll();
                store.seek(0);
                store.write(bytes);
            }
        },
        [&] { emit window->book_ui().novel_tools_panel->data_safety_panel->data_restored(); });
    window->close();
    window.reset();
    run_until(no_jobs, 60'000, 100);
    set_prompter(nullptr);
    return 0;
}

// The linked update of the big book's first chapter and its take-back, through the window.
int run_linked_update(const QString& home) {
    PrintingPrompter boxes(200, true);
    set_prompter(&boxes);
    std::printf("building the book...\n");
    std::fflush(stdout);
    const QString book = build_big_book(home);
    const QString chapter_id = NovelRepository(BookPaths(book).novel()).load().chapters.front().chapter_id;
    auto window = std::make_unique<MainWindow>(book);
    window->show();
    StallProbe probe;
    run_until(no_jobs, 120'000, 300);
    ChapterPanel* chapter_page = window->book_ui().chapter_panel;
    window->_navigate_to(chapter_page);
    chapter_page->select_chapter(chapter_id);
    run_until(no_jobs, 120'000, 300);

    // Opens the dialog from the chapter page; `act` runs inside its modal loop once its analysis
    // has ended, and the probe measures from then until the dialog has closed and the window is idle.
    const auto measure = [&](const char* name, const std::function<bool(ChapterLinkedUpdateDialog&)>& act) {
        double stall = -1;
        double done_ms = -1;
        QTimer::singleShot(0, window.get(), [&] {
            ChapterLinkedUpdateDialog* dialog = nullptr;
            run_until([&] { return (dialog = window->findChild<ChapterLinkedUpdateDialog*>()) && !dialog->is_analysing(); },
                      300'000, 100);
            if (!dialog) return;
            std::printf("%s: %d candidates, %lld ticked\n", name, dialog->table->rowCount(),
                        static_cast<long long>(dialog->checked_ids().size()));
            QPointer<ChapterLinkedUpdateDialog> shown(dialog);
            QElapsedTimer clock;
            clock.start();
            probe.reset();
            if (!act(*dialog)) {
                dialog->reject();
                return;
            }
            // Closed after a success; after a failure open, its buttons on again.
            run_until(
                [&] {
                    return (!shown || !shown->isVisible() || shown->close_button->isEnabled()) && no_jobs() &&
                           !window->book_ui().refresh_order->waiting();
                },
                300'000, 0);
            stall = probe.longest_ms();
            done_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            if (shown && shown->isVisible()) shown->reject();
        });
        chapter_page->request_linked_update();
        std::printf("%s: done after %.0f ms; longest stall %.0f ms\n", name, done_ms, stall);
        std::fflush(stdout);
        run_until(no_jobs, 60'000, 200);
    };
    for (int run = 1; run <= 2; ++run) {
        std::printf("-- run %d\n", run);
        measure("確認套用勾選項目", [](ChapterLinkedUpdateDialog& dialog) {
            // Changes of records already stored: a change that names a new record refuses the apply
            // unless that record's candidate is ticked as well.
            // The big book holds as many links as a book may: the changes that add none.
            static const QStringList kinds = {QStringLiteral("伏筆狀態"), QStringLiteral("技能使用者")};
            dialog.set_all_checked(false);
            for (int row = 0; row < dialog.table->rowCount(); ++row)
                if (kinds.contains(dialog.table->item(row, 2)->text()))
                    dialog.table->item(row, 0)->setCheckState(Qt::Checked);
            std::printf("  ticked %lld\n", static_cast<long long>(dialog.checked_ids().size()));
            if (dialog.checked_ids().isEmpty()) return false;
            dialog.apply_button->click();
            return true;
        });
        measure("復原最近一次套用", [](ChapterLinkedUpdateDialog& dialog) {
            if (!dialog.undo_button->isEnabled()) return false;
            dialog.undo_button->click();
            return true;
        });
    }
    window->close();
    window.reset();
    run_until(no_jobs, 60'000, 100);
    set_prompter(nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The allocator as the program's own start sets it up.
    return_large_blocks_when_freed();
    OffscreenBenchApplication application(argc, argv);
    set_runtime_override(RuntimeOverride{QString(), application.home_path() + QStringLiteral("/checkout"), false});
    if (argc > 2 && std::strcmp(argv[1], "--large-store") == 0) return run_large_store(application.home_path(), argv[2]);
    if (argc > 1 && std::strcmp(argv[1], "--refresh") == 0) return run_refresh(application.home_path());
    if (argc > 1 && std::strcmp(argv[1], "--linked-update") == 0) return run_linked_update(application.home_path());
    // --held-memory ends the run right after every page was shown twice, without closing the
    // window, so that a heap profiler's "not freed" list is what the window holds then.
    return run_big_book(application.home_path(), argc > 1 && std::strcmp(argv[1], "--held-memory") == 0);
}
