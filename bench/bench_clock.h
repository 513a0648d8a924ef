#pragma once
// Clocks of elapsed and processor time for benchmarks, and the order statistics of a series of runs.
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <numeric>
#include <vector>

// Processor time in milliseconds: of the whole process (the raster engine may paint in a pool of
// threads) or of the calling thread. A machine busy with other work disturbs them less than the
// elapsed time.
inline double bench_cpu_ms(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}
inline double process_cpu_ms() { return bench_cpu_ms(CLOCK_PROCESS_CPUTIME_ID); }
inline double thread_cpu_ms() { return bench_cpu_ms(CLOCK_THREAD_CPUTIME_ID); }

struct BenchFigures {
    double median = 0;
    double p95 = 0;
    double max = 0;
    double mean = 0;
};

inline BenchFigures figures_of(std::vector<double> times) {
    if (times.empty()) return {};
    std::sort(times.begin(), times.end());
    const double sum = std::accumulate(times.begin(), times.end(), 0.0);
    return {times[times.size() / 2], times[times.size() * 95 / 100], times.back(),
            sum / static_cast<double>(times.size())};
}

// Elapsed and processor time (of the process) of the measured steps.
struct BenchClock {
    std::vector<double> elapsed;
    std::vector<double> cpu;
    QElapsedTimer timer;
    double cpu_start = 0;

    void start() {
        cpu_start = process_cpu_ms();
        timer.start();
    }
    void stop() {
        elapsed.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(process_cpu_ms() - cpu_start);
    }
};

// Processor time of the calling thread and elapsed time of each measured step.
struct ThreadTimed {
    std::vector<double> cpu;
    std::vector<double> elapsed;

    template <typename Step>
    void measure(Step&& step) {
        QElapsedTimer timer;
        const double start = thread_cpu_ms();
        timer.start();
        step();
        cpu.push_back(thread_cpu_ms() - start);
        elapsed.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    // One line: median and maximum of both, and the goal when it is above 0.
    void print(const char* what, double goal_ms) const {
        const BenchFigures c = figures_of(cpu);
        const BenchFigures e = figures_of(elapsed);
        std::printf("%-46s cpu median %7.1f ms, max %7.1f ms; elapsed median %7.1f ms, max %7.1f ms (%zu runs)", what,
                    c.median, c.max, e.median, e.max, cpu.size());
        if (goal_ms > 0) std::printf(" (goal < %.0f ms)", goal_ms);
        std::printf("\n");
    }
};

using ThreadRuns = ThreadTimed;

// `runs` measured runs of `step`.
inline ThreadRuns time_thread_runs(int runs, const std::function<void()>& step) {
    ThreadRuns result;
    for (int r = 0; r < runs; ++r) result.measure(step);
    return result;
}

inline void print_thread_runs(const char* what, const ThreadRuns& runs, double goal_ms) { runs.print(what, goal_ms); }
