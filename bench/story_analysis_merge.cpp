// Merging 200 beats and 200 foreshadows (half of each under titles the design already holds, half
// new) into a design of 300 beats and 300 foreshadows, with overwriting on: the snapshot, the save,
// the read-back and the comparison included (goal: under 300 ms). Every run starts from the same
// stored design; the snapshots of the runs before are removed outside the timing.
#include "app/books/book_paths.h"
#include "app/common/ids.h"
#include "app/story_design/own_work_story_import_manager.h"
#include "bench/story_book.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int DESIGN_RECORDS = 300;
constexpr int PROPOSED_RECORDS = 200;
constexpr int FIRST_PROPOSED = 200;  // records 200..399: 100 known titles, 100 new ones

struct MergeFixture {
    QTemporaryDir folder;
    StoryDesignRepository repository{BookPaths(folder.path()).story_design()};
    OwnWorkStoryImportManager manager{folder.path(), repository};
    OwnWorkStoryProposal proposal;
    QByteArray stored;

    MergeFixture() {
        const StoryDesignDocument full = build_full_design();
        StoryDesignDocument design;
        design.blueprint = full.blueprint;
        design.style = full.style;
        design.beats = full.beats.mid(0, DESIGN_RECORDS);
        design.foreshadows = full.foreshadows.mid(0, DESIGN_RECORDS);
        repository.save(design);
        QFile file(repository.storage_path);
        if (!file.open(QIODevice::ReadOnly)) std::abort();
        stored = file.readAll();

        proposal.source = FastStorySource{QStringLiteral("霧港"), QStringLiteral("全書"), QStringLiteral("fast:bench")};
        for (PlotBeat beat : full.beats.mid(FIRST_PROPOSED, PROPOSED_RECORDS)) {
            beat.beat_id = new_id();
            proposal.beats << beat;
        }
        for (ForeshadowItem item : full.foreshadows.mid(FIRST_PROPOSED, PROPOSED_RECORDS)) {
            item.item_id = new_id();
            proposal.foreshadows << item;
        }
        proposal.blueprint.theme = QStringLiteral("成長");
        std::printf("design: %d beats, %d foreshadows, %lld bytes; proposal: %lld beats, %lld foreshadows\n",
                    DESIGN_RECORDS, DESIGN_RECORDS, static_cast<long long>(stored.size()),
                    static_cast<long long>(proposal.beats.size()), static_cast<long long>(proposal.foreshadows.size()));
    }

    void reset() {
        QDir(manager.snapshot_dir()).removeRecursively();
        QFile file(repository.storage_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(stored) != stored.size()) std::abort();
    }
};

MergeFixture& merge_fixture() {
    static MergeFixture f;
    return f;
}

void BM_MergeWithOverwrite(benchmark::State& state) {
    MergeFixture& f = merge_fixture();
    StoryAnalysisApplyResult result;
    for (auto _ : state) {
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
        result = f.manager.apply(f.proposal, OwnWorkStoryImportManager::VALID_OPTIONS, true);
    }
    if (!result.passed() || result.change_count() != 2 * PROPOSED_RECORDS + 1) {
        state.SkipWithError(result.summary().toStdString().c_str());
        return;
    }
    state.counters["merged_file_bytes"] = static_cast<double>(QFileInfo(f.repository.storage_path).size());
}

}  // namespace

BENCHMARK(BM_MergeWithOverwrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
