#pragma once
// Keeps every dialog, buttons included, inside the usable area of its screen.
#include <QObject>
#include <QRect>

#include <optional>

class QApplication;

// Default distance between a dialog and the edges of the usable screen area.
inline constexpr int SCREEN_MARGIN = 16;

class DialogScreenGuard : public QObject {
    Q_OBJECT
public:
    explicit DialogScreenGuard(QObject* parent = nullptr);

    // Fits a dialog on the next turn of the event loop after it is shown or changes window state.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Installs the guard on the application (default: the running one) once and returns it; later
// calls return the guard installed first. RuntimeError without an application.
DialogScreenGuard* install_dialog_screen_guard(QApplication* application = nullptr);

// Sizes and moves a window into the usable area (default: that of its screen), keeping the margin
// (default SCREEN_MARGIN) where it fits. Does nothing for an object that is not a widget.
void fit_window_to_screen(QObject* window, std::optional<QRect> available_geometry = {},
                          std::optional<int> margin = {});
