// The unified difference of two 1,500-line chapters, as the review of a whole-chapter draft shows
// it: a light revision (one line in ten changed, some added and removed), a heavy one (every other
// line changed) and a full rewrite (no line shared).
#include "app/common/unified_diff.h"
#include "bench/large_book.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int LINES = 1500;

QStringList chapter_lines(ProseCutter& cutter) {
    QStringList lines;
    for (int i = 0; i < LINES; ++i) lines.append(QStringLiteral("　　") + cutter.next(20 + (i * 7) % 60));
    return lines;
}

// Every `step`-th line changed, and a line added and one removed every 5 × `step` lines.
QStringList revised(const QStringList& old_lines, int step, ProseCutter& cutter) {
    QStringList lines;
    for (int i = 0; i < old_lines.size(); ++i) {
        if (i % (5 * step) == 3) continue;
        lines.append(i % step == 0 ? old_lines[i] + cutter.next(8) : old_lines[i]);
        if (i % (5 * step) == 1) lines.append(cutter.next(30));
    }
    return lines;
}

void run(benchmark::State& state, const QStringList& old_lines, const QStringList& new_lines) {
    qsizetype produced = 0;
    for (auto _ : state) {
        const QStringList out = diff::unified_diff(old_lines, new_lines, QStringLiteral("目前正文"), QStringLiteral("AI 草稿"));
        produced = out.size();
        benchmark::DoNotOptimize(produced);
    }
    state.counters["diff_lines"] = double(produced);
}

void BM_LightRevision(benchmark::State& state) {
    ProseCutter cutter;
    const QStringList old_lines = chapter_lines(cutter);
    run(state, old_lines, revised(old_lines, 10, cutter));
}

void BM_HeavyRevision(benchmark::State& state) {
    ProseCutter cutter;
    const QStringList old_lines = chapter_lines(cutter);
    run(state, old_lines, revised(old_lines, 2, cutter));
}

void BM_FullRewrite(benchmark::State& state) {
    ProseCutter cutter;
    const QStringList old_lines = chapter_lines(cutter);
    run(state, old_lines, chapter_lines(cutter));
}

}  // namespace

BENCHMARK(BM_LightRevision)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeavyRevision)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRewrite)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
