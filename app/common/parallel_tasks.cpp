/*
 * Runs each task on a pool of its own, keeping each task's exception in that task's slot, then
 * rethrows the lowest-indexed one after all have finished.
 */
#include "app/common/parallel_tasks.h"

#include <QThreadPool>

#include <exception>

void run_parallel(const std::vector<std::function<void()>>& tasks) {
    std::vector<std::exception_ptr> errors(tasks.size());
    QThreadPool pool;
    for (size_t i = 0; i < tasks.size(); ++i) {
        // The reference capture relies on waitForDone below keeping tasks and errors alive until
        // every task ends.
        pool.start([&, i] {
            try {
                tasks[i]();
            } catch (...) {
                errors[i] = std::current_exception();
            }
        });
    }
    pool.waitForDone();
    for (const std::exception_ptr& error : errors) {
        if (error) std::rethrow_exception(error);
    }
}
