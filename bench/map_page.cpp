// The map page driven offscreen over a map at its count limit (500 entries): opening the page
// (reading map.json, building every shape and the list, the first paint of the canvas), showing it
// again with nothing changed, and one frame of a drag (the mouse move handled by the view and the
// page, then the repaint it causes).
// Each figure is given as elapsed time and as the CPU time of the process (all its threads: the
// raster engine fills large shapes in a pool of threads), which a busy machine disturbs less.
#include "app/books/book_paths.h"
#include "app/map_editor/map_graphics_item.h"
#include "app/map_editor/map_panel.h"
#include "app/map_editor/map_repository.h"
#include "app/map_editor/map_view.h"
#include "bench/page_bench.h"
#include "bench/story_book.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

constexpr int OPENS = 20;
constexpr int DRAG_FRAMES = 300;

// Counts the paints of the canvas, to make sure each frame was drawn.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void send_move(QWidget* viewport, QEvent::Type type, const QPoint& at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// Opening: the page built on the file, shown, and its canvas painted once.
BenchClock time_opens(const MapRepository& repository) {
    BenchClock clock;
    for (int i = 0; i < OPENS; ++i) {
        clock.start();
        MapPanel panel(repository);
        panel.resize(1600, 1000);
        panel.show();
        // The page draws its shapes over several turns of the event loop.
        do QApplication::processEvents();
        while (panel.filling());
        clock.stop();
        if (panel.graphics_items.size() != MapRepository::MAX_ENTRIES) {
            std::fprintf(stderr, "the page shows %lld shapes\n", static_cast<long long>(panel.graphics_items.size()));
            std::exit(1);
        }
    }
    return clock;
}

// The page hidden and shown again with nothing changed: what the showing paints.
BenchClock time_reshows(const MapRepository& repository) {
    MapPanel panel(repository);
    panel.resize(1600, 1000);
    panel.show();
    do QApplication::processEvents();
    while (panel.filling());
    BenchClock clock;
    for (int i = 0; i < OPENS; ++i) {
        panel.hide();
        QApplication::processEvents();
        clock.start();
        panel.show();
        QApplication::processEvents();
        clock.stop();
    }
    return clock;
}

// A drag of the largest shape, back and forth over the canvas, one move per frame.
BenchClock time_drag(const MapRepository& repository, bool whole_canvas) {
    MapPanel panel(repository);
    panel.resize(1600, 1000);
    panel.show();
    if (whole_canvas) panel.fit_map();
    do QApplication::processEvents();
    while (panel.filling());

    const auto largest = std::max_element(panel.entries().begin(), panel.entries().end(), [](const MapEntry& a, const MapEntry& b) {
        return a.width * a.height < b.width * b.height;
    });
    MapGraphicsItem* shape = panel.graphics_items.value(largest->entry_id);
    panel.view->centerOn(shape);
    QApplication::processEvents();
    QWidget* viewport = panel.view->viewport();
    PaintCounter counter;
    viewport->installEventFilter(&counter);

    QPoint at = panel.view->mapFromScene(shape->pos());
    send_move(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    QApplication::processEvents();
    BenchClock clock;
    for (int i = 0; i < DRAG_FRAMES; ++i) {
        at += QPoint((i / 50) % 2 ? -3 : 3, (i / 25) % 2 ? -2 : 2);
        const int paints = counter.paints;
        clock.start();
        send_move(viewport, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        QApplication::processEvents();  // the scene's update and the repaint it asks for
        clock.stop();
        if (counter.paints == paints) {
            std::fprintf(stderr, "frame %d was not painted\n", i);
            std::exit(1);
        }
    }
    send_move(viewport, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    if (!panel.dirty()) {
        std::fprintf(stderr, "the drag was not taken as a move\n");
        std::exit(1);
    }
    panel.save_timer->stop();
    return clock;
}

void print(const char* what, const BenchClock& clock) {
    const BenchFigures elapsed = figures_of(clock.elapsed);
    const BenchFigures cpu = figures_of(clock.cpu);
    std::printf("%s\n  elapsed: median %7.3f ms, p95 %7.3f ms, max %7.3f ms\n  cpu:     median %7.3f ms, p95 %7.3f ms, max %7.3f ms\n",
                what, elapsed.median, elapsed.p95, elapsed.max, cpu.median, cpu.p95, cpu.max);
}

}  // namespace

int main(int argc, char** argv) {
    OffscreenBenchApplication application(argc, argv);

    QTemporaryDir book;
    const MapRepository repository(BookPaths(book.path()).map());
    repository.save_all(build_bench_map(6, 8, 200));
    std::printf("map: %d entries\n", MapRepository::MAX_ENTRIES);

    print("open the page (read, build, first paint at the scale of 1)", time_opens(repository));
    print("show the page again, nothing changed (paint)", time_reshows(repository));
    print("drag frame of the largest shape, whole canvas in view (move, repaint)", time_drag(repository, true));
    print("drag frame of the largest shape, scale 1 (move, repaint)", time_drag(repository, false));
    return 0;
}
