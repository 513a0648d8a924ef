// The foreshadow and outline trackers on the 3,000,000-character, 500-chapter book, with two
// story designs of 500 foreshadows and 500 beats whose chapter references name chapters by number:
//   usual  planned texts of a few words (names, objects, phrases) cut from the book's prose, so that
//          they occur in it; a design as an author writes it.
//   full   planned texts of 340 characters of prose each, the store at its byte limit; nearly every
//          clause of the book is then a token of some foreshadow and beat (the worst case).
// Prints what the runs found, then the time of one analysis (goal: under 150 ms each on one core).
#include "app/novel_debug/foreshadow_tracker_engine.h"
#include "app/novel_debug/outline_tracker_engine.h"
#include "bench/large_book.h"
#include "bench/story_book.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace {

bool all_letters(const QString& s) {
    return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.isLetter(); });
}

// Words of the prose, so that the planned texts occur in the book.
class WordCutter {
public:
    QString next(int length) {
        QString word;
        do {
            prose_.next(97);
            word = prose_.next(length);
        } while (!all_letters(word));
        return word;
    }

private:
    ProseCutter prose_;
};

StoryDesignDocument build_usual_design() {
    WordCutter words;
    StoryDesignDocument design;
    for (int i = 0; i < 500; ++i) {
        const QString id = QStringLiteral("%1").arg(i, 32, 10, QChar('0'));
        const QString chapter = QStringLiteral("第%1章").arg(i + 1);
        design.beats.append(PlotBeat({.title = words.next(4),
                                      .chapter_ref = chapter,
                                      .purpose = words.next(3) + QStringLiteral("，") + words.next(4),
                                      .conflict = words.next(3),
                                      .turning_point = words.next(4),
                                      .outcome = words.next(3) + QStringLiteral("、") + words.next(2),
                                      .related_entities = words.next(2),
                                      .order = i + 1,
                                      .beat_id = id}));
        design.foreshadows.append(ForeshadowItem({.title = words.next(4),
                                                  .setup = words.next(3) + QStringLiteral("，") + words.next(4),
                                                  .planted_chapter = chapter,
                                                  .clues = words.next(3) + QStringLiteral("、") + words.next(3),
                                                  .payoff_plan = words.next(4),
                                                  .payoff_chapter = QStringLiteral("第%1章").arg(std::min(500, i + 40)),
                                                  .related_entities = words.next(2),
                                                  .status = FORESHADOW_STATUS_LABELS[i % 5].first,
                                                  .importance = i % 5 + 1,
                                                  .item_id = id}));
    }
    return design;
}

struct Fixture {
    NovelDocument document = build_large_novel();
    StoryDesignDocument usual = build_usual_design();
    StoryDesignDocument full = build_full_design();

    Fixture() {
        report("usual", usual);
        report("full", full);
    }

    void report(const char* name, const StoryDesignDocument& design) const {
        const ForeshadowTrackerResult foreshadows = ForeshadowTrackerEngine().analyze(document, design);
        qsizetype mentions = 0;
        for (const ForeshadowTrack& track : foreshadows.tracks) mentions += track.mentions.size();
        const OutlineTrackerResult outline = OutlineTrackerEngine().analyze(document, design);
        qsizetype matched = 0;
        for (const OutlineBeatTrack& track : outline.tracks) matched += track.matched_fields.size();
        std::printf("%s design, %lld chapters: foreshadows: %lld tracks, %lld mentions, %lld issues; "
                    "beats: %lld tracks, %lld matched fields, %lld issues\n",
                    name, static_cast<long long>(document.chapters.size()), static_cast<long long>(foreshadows.tracks.size()),
                    static_cast<long long>(mentions), static_cast<long long>(foreshadows.issues.size()),
                    static_cast<long long>(outline.tracks.size()), static_cast<long long>(matched),
                    static_cast<long long>(outline.issues.size()));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

const StoryDesignDocument& design_of(const benchmark::State& state) {
    return state.range(0) == 0 ? fixture().usual : fixture().full;
}

void BM_ForeshadowTracker(benchmark::State& state) {
    const StoryDesignDocument& design = design_of(state);
    const ForeshadowTrackerEngine engine;
    for (auto _ : state) benchmark::DoNotOptimize(engine.analyze(fixture().document, design));
}

void BM_OutlineTracker(benchmark::State& state) {
    const StoryDesignDocument& design = design_of(state);
    const OutlineTrackerEngine engine;
    for (auto _ : state) benchmark::DoNotOptimize(engine.analyze(fixture().document, design));
}

}  // namespace

// Argument 0: the usual design; 1: the full one.
BENCHMARK(BM_ForeshadowTracker)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_OutlineTracker)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_MAIN();
