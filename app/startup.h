#pragma once
// The start-up between creating the application object and running its event loop.
#include <memory>
#include <optional>

class CrashReporter;
class MainWindow;

struct StartedProgram {
    std::shared_ptr<CrashReporter> crash_reporter;  // installed for the whole run
    std::unique_ptr<MainWindow> window;             // shown; keeps the reporter for the run
};

// Installs a CrashReporter on the default book, then builds and shows the main window on it.
//
// When the default book cannot be opened (it cannot be made or is no valid book, or its manuscript
// cannot be read) the author is told why in a box ("無法開啟預設新書：" and the cause) and nothing
// comes back: the start-up ends cleanly. So it does when another window has the default book open
// (a box saying so). What the opening found and did (a restore cut short) the window tells. Any other exception is a fault of the program and is not
// caught here, so it reaches the installed reporter's terminate handler with the call stack of the
// place that threw it still in place (log and box).
std::optional<StartedProgram> start_program();
