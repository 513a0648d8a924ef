#pragma once
// Independent pieces of one computation (members of an archive, files of a book) run at once on
// the available cores, the caller waiting for all of them.
#include <functional>
#include <vector>

// Runs the tasks on the available cores and waits for all of them. A task's exception is rethrown
// (the first in task order) once every task has ended.
void run_parallel(const std::vector<std::function<void()>>& tasks);
