/*
 * Keeps dialogs inside the usable area of their screen. The application-wide filter sees each
 * dialog's Show and WindowStateChange events and schedules fit_window_to_screen for the next
 * event-loop turn; that function picks the screen, caps the size to the area less the margins, and
 * places the frame with placed_start. The size first fitted is stored on the window as a property,
 * so a later fit on a larger area grows the dialog back toward it.
 */
#include "app/ui/dialog_screen_guard.h"

#include "app/ui/application_filter.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// Floors of the usable size, so a tiny area or a large margin never squeezes a window below 320 by
// 240.
constexpr int MIN_USABLE_WIDTH = 320;
constexpr int MIN_USABLE_HEIGHT = 240;
constexpr const char* PREFERRED_SIZE_PROPERTY = "solvanePreferredSize";

// Rounds toward negative infinity: floor_half(5) is 2 and floor_half(-5) is -3, where plain
// division gives -2.
int floor_half(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

// The native window's screen comes first; without one, the screen under the parent's centre, then
// the primary screen.
QScreen* screen_of(QWidget* widget) {
    if (QWindow* handle = widget->windowHandle(); handle && handle->screen())
        return handle->screen();
    if (QWidget* parent = widget->parentWidget()) {
        const QPoint centre = parent->isWindow()
                                  ? parent->frameGeometry().center()
                                  : parent->mapToGlobal(parent->rect().center());
        if (QScreen* screen = QGuiApplication::screenAt(centre)) return screen;
    }
    return QGuiApplication::primaryScreen();
}

// The size the window had when it was fitted the first time; remembered on the window.
QSize preferred_size(QWidget* widget) {
    const QVariant stored = widget->property(PREFERRED_SIZE_PROPERTY);
    // The size is recorded before any bounding, so the value kept is the dialog's own size, not a
    // shrunken one.
    if (stored.canConvert<QSize>() && stored.toSize().isValid()) return stored.toSize();
    const QSize current = widget->size();
    widget->setProperty(PREFERRED_SIZE_PROPERTY, current);
    return current;
}

// Left (or top) edge for a frame of the given extent: centred, at least the margin in, at most
// the margin from the far edge, and never before the area's start.
int placed_start(int area_start, int area_extent, int frame_extent, int margin) {
    // Example: start 0, extent 1000, frame 400, margin 16 gives centred 300 and last_allowed 584,
    // so 300; a frame of 990 gives centred 16 and last_allowed -6, clamped up to 0.
    const int centred = area_start + std::max(margin, floor_half(area_extent - frame_extent));
    const int last_allowed = area_start + area_extent - 1 - margin - frame_extent + 1;
    return std::max(std::min(centred, last_allowed), area_start);
}

}  // namespace

DialogScreenGuard::DialogScreenGuard(QObject* parent) : QObject(parent) {}

bool DialogScreenGuard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Show || type == QEvent::WindowStateChange) {
        if (auto* dialog = qobject_cast<QDialog*>(watched)) {
            QPointer<QDialog> guarded(dialog);
            // Deferred so the show or state change finishes first; the guarded pointer skips a
            // dialog deleted in between.
            QTimer::singleShot(0, this, [guarded] {
                if (guarded) fit_window_to_screen(guarded);
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

DialogScreenGuard* install_dialog_screen_guard(QApplication* application) {
    return install_application_filter<DialogScreenGuard>(
        application, "_solvane_dialog_screen_guard",
        QStringLiteral("必須先建立 QApplication 才能安裝視窗保護。"));
}

void fit_window_to_screen(QObject* window, std::optional<QRect> available_geometry,
                          std::optional<int> margin) {
    auto* widget = qobject_cast<QWidget*>(window);
    if (!widget) return;
    QRect area;
    if (available_geometry) {
        area = *available_geometry;
    } else {
        QScreen* screen = screen_of(widget);
        if (!screen) return;
        area = screen->availableGeometry();
    }
    // An empty area leaves the window as it is.
    if (area.width() <= 0 || area.height() <= 0) return;

    const int gap = std::max(0, margin.value_or(SCREEN_MARGIN));
    const QSize usable(std::max(MIN_USABLE_WIDTH, area.width() - 2 * gap),
                       std::max(MIN_USABLE_HEIGHT, area.height() - 2 * gap));
    const QSize preferred = preferred_size(widget);
    // The minimum is bounded by the usable size too, so it never exceeds the maximum set next.
    widget->setMinimumSize(widget->minimumSize().boundedTo(usable));
    widget->setMaximumSize(usable);
    widget->resize(preferred.boundedTo(usable));

    // expandedTo takes the larger of the two, so when no frame is known yet the client size is
    // used.
    const QSize frame = widget->size().expandedTo(widget->frameGeometry().size());
    widget->move(placed_start(area.left(), area.width(), frame.width(), gap),
                 placed_start(area.top(), area.height(), frame.height(), gap));
}

#include "moc_dialog_screen_guard.cpp"
