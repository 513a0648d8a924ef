// The relationship graph page, driven offscreen over a graph at the store's limits: 300 nodes and
// 1,200 relations with notes and descriptions of a usual length.
//   open:  building the page (reading the file, the scene, the list) and its first paint, and the
//          longest single turn of the event loop in it (what the window could not answer).
//   show:  the page hidden and shown again with nothing changed: what the showing paints.
//   drag:  one frame of dragging the most connected node with the mouse: the move handling, the
//          redrawn lines of its relations and the repaint of the view. The press before it draws
//          the lines that stay put into the view's background and the boxes into their pictures,
//          the release after it draws the whole view again; both are timed on their own.
//   save:  the position save that follows the drag (the file re-read, the positions set, saved).
#include "app/books/book_paths.h"
#include "app/characters/character_repository.h"
#include "app/relationship_graph/relationship_graph_panel.h"
#include "bench/story_book.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int OPENS = 10;
constexpr int DRAG_FRAMES = 100;
constexpr int DRAG_SPAN = 120;  // pixels to either side of the starting point

struct PageFigures {
    double median;
    double p95;
    double max;
};

PageFigures page_figures_of(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 95 / 100], times.back()};
}

void page_print(const char* what, const PageFigures& f) {
    std::printf("%-58s median %8.3f ms, p95 %8.3f ms, max %8.3f ms\n", what, f.median, f.p95, f.max);
}

double elapsed_ms(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

// The processor time of this thread, in milliseconds: the page's own work, without the time the
// thread waited for a processor on a busy machine.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The node with the most relations at either end.
QString most_connected(const RelationshipGraph& graph) {
    QHash<QString, int> counts;
    for (const CharacterRelation& relation : graph.relations) {
        ++counts[relation.source_node_id];
        if (relation.target_node_id != relation.source_node_id) ++counts[relation.target_node_id];
    }
    QString best;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (best.isEmpty() || it.value() > counts.value(best)) best = it.key();
    std::printf("most connected node: %d relations\n", counts.value(best));
    return best;
}

// Counts the paint events of the view's viewport.
class PaintCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

void send_mouse(QWidget* viewport, QEvent::Type type, const QPoint& position, Qt::MouseButton button,
                Qt::MouseButtons buttons) {
    QMouseEvent event(type, position, viewport->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    QApplication application(argc, argv);

    QTemporaryDir folder;
    const BookPaths paths(folder.path());
    QDir().mkpath(QFileInfo(paths.character_relations()).absolutePath());
    const RelationshipGraph graph = build_bench_graph(60, 40);
    const RelationshipGraphRepository repository(paths.character_relations());
    repository.save(graph.nodes, graph.relations);
    const CharacterRepository characters(paths.characters());
    std::printf("graph: %lld nodes, %lld relations, %lld bytes\n", static_cast<long long>(graph.nodes.size()),
                static_cast<long long>(graph.relations.size()),
                static_cast<long long>(QFileInfo(paths.character_relations()).size()));

    std::vector<double> builds, opens, open_cpu, open_turns;
    for (int i = 0; i < OPENS; ++i) {
        const double cpu = thread_cpu_ms();
        QElapsedTimer timer;
        timer.start();
        RelationshipGraphPanel panel(repository, characters);
        double longest_turn = elapsed_ms(timer);
        panel.resize(1200, 760);
        panel.show();
        // The page places its items over several turns of the event loop and paints when done.
        do {
            QElapsedTimer turn;
            turn.start();
            QApplication::processEvents();
            longest_turn = std::max(longest_turn, elapsed_ms(turn));
        } while (panel.filling());
        const double built = elapsed_ms(timer);
        QElapsedTimer turn;
        turn.start();
        panel.repaint();
        QApplication::processEvents();
        longest_turn = std::max(longest_turn, elapsed_ms(turn));
        opens.push_back(elapsed_ms(timer));
        open_turns.push_back(longest_turn);
        open_cpu.push_back(thread_cpu_ms() - cpu);
        builds.push_back(built);
    }

    RelationshipGraphPanel panel(repository, characters);
    panel.resize(1200, 760);
    panel.show();
    do QApplication::processEvents();
    while (panel.filling());
    std::vector<double> reshows;
    for (int i = 0; i < OPENS; ++i) {
        panel.hide();
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        panel.show();
        QApplication::processEvents();
        reshows.push_back(elapsed_ms(timer));
    }
    const QString node_id = most_connected(graph);
    CharacterNodeGraphicsItem* item = panel.node_items.value(node_id);
    panel.view->centerOn(item);
    QApplication::processEvents();
    QWidget* viewport = panel.view->viewport();
    const QPoint start = panel.view->mapFromScene(item->pos());
    PaintCounter paints;
    viewport->installEventFilter(&paints);
    // The press draws the lines that will not move into the view's background, once.
    double press_cpu = thread_cpu_ms();
    QElapsedTimer press_timer;
    press_timer.start();
    send_mouse(viewport, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    QApplication::processEvents();
    const double press = elapsed_ms(press_timer);
    press_cpu = thread_cpu_ms() - press_cpu;
    // Back and forth across the starting point, a few pixels a frame.
    const auto drag_to = [&](int i) {
        const int phase = (i * 4) % (4 * DRAG_SPAN);
        const int dx = phase < 2 * DRAG_SPAN ? phase - DRAG_SPAN : 3 * DRAG_SPAN - phase;
        send_mouse(viewport, QEvent::MouseMove, start + QPoint(dx, dx / 2), Qt::NoButton, Qt::LeftButton);
    };
    std::vector<double> frames, frame_cpu;
    paints.count = 0;
    for (int i = 1; i <= DRAG_FRAMES; ++i) {
        const double cpu = thread_cpu_ms();
        QElapsedTimer timer;
        timer.start();
        drag_to(i);
        // The scene's change report and the view's repaint of what changed are both posted events.
        QApplication::processEvents();
        QApplication::processEvents();
        frames.push_back(elapsed_ms(timer));
        frame_cpu.push_back(thread_cpu_ms() - cpu);
    }
    const int natural_paints = paints.count;
    std::vector<double> full_frames, full_cpu;
    for (int i = DRAG_FRAMES + 1; i <= 2 * DRAG_FRAMES; ++i) {
        const double cpu = thread_cpu_ms();
        QElapsedTimer timer;
        timer.start();
        drag_to(i);
        QApplication::processEvents();
        viewport->repaint();
        full_frames.push_back(elapsed_ms(timer));
        full_cpu.push_back(thread_cpu_ms() - cpu);
    }
    // The release gives every line back to the scene: the whole view is drawn again.
    double release_cpu = thread_cpu_ms();
    QElapsedTimer release_timer;
    release_timer.start();
    send_mouse(viewport, QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
    QApplication::processEvents();
    const double release = elapsed_ms(release_timer);
    release_cpu = thread_cpu_ms() - release_cpu;
    if (!panel.has_pending_moves()) {
        std::fprintf(stderr, "the drag moved nothing\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    if (!panel.flush_pending()) {
        std::fprintf(stderr, "the position save failed\n");
        return 1;
    }
    const double save = elapsed_ms(timer);

    page_print("build the page (read, scene, list, every pass):", page_figures_of(builds));
    page_print("open: the longest single turn of the event loop:", page_figures_of(open_turns));
    page_print("show again, nothing changed (paint):", page_figures_of(reshows));
    page_print("open: build, show and first paint:", page_figures_of(opens));
    page_print("  the same, processor time of the thread:", page_figures_of(open_cpu));
    // The slowest open is the process's first: its memory is new to it.
    std::printf("  the first open: %.3f ms (processor %.3f ms)\n", opens.front(), open_cpu.front());
    std::printf("press on the node: %.3f ms (processor %.3f ms); release: %.3f ms (processor %.3f ms)\n", press,
                press_cpu, release, release_cpu);
    page_print("drag frame, most connected node (move, lines, view update):", page_figures_of(frames));
    page_print("  the same, processor time of the thread:", page_figures_of(frame_cpu));
    std::printf("  (%d repaints of the view in %d frames)\n", natural_paints, DRAG_FRAMES);
    page_print("drag frame with the whole view repainted:", page_figures_of(full_frames));
    page_print("  the same, processor time of the thread:", page_figures_of(full_cpu));
    std::printf("position save after the drag: %.3f ms\n", save);
    std::printf("(%d opens, %d drag frames of each kind)\n", OPENS, DRAG_FRAMES);
    return 0;
}
