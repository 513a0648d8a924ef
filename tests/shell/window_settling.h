#pragma once
// Waiting for the main window's background work in tests.
#include "app/book_ui.h"
#include "app/common/background_job.h"
#include "app/common/background_refresh.h"
#include "app/main_window.h"
#include "tests/support/test_env.h"

// Runs the event loop until every result of the book's background work has been applied and every
// job's thread has ended; false when that does not happen within the usual bound.
inline bool window_settled(const MainWindow& window) {
    return testenv::wait_until([&] {
        return !window.book_ui().refresh_order->waiting() && BackgroundJob::active_threads() == 0;
    });
}
