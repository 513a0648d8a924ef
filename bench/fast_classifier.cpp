// The stage-1 scan of a whole 500-chapter, 3,000,000-character book on the recognition canon whose
// names occur in the prose (300 characters with two aliases each, 2,000 world entries, 200 map
// places): cold (no cache file: every chapter analysed), warm (every chapter taken from the cache)
// and after one chapter was edited. Prints the cache file's size. One classifier serves every run,
// as the page keeps one per book.
#include "app/books/book_paths.h"
#include "app/import_export/import_proposal.h"
#include "app/manuscript_analysis/fast_manuscript_classifier.h"
#include "bench/large_book.h"
#include "bench/recognition_bench.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

struct Fixture {
    QTemporaryDir folder;
    ImportProposal proposal;
    std::unique_ptr<FastManuscriptClassifier> classifier;

    Fixture() {
        write_recognition_canon(folder.path());
        classifier = std::make_unique<FastManuscriptClassifier>(folder.path());
        proposal.source_path = QStringLiteral("目前新書文章");
        proposal.document = build_large_novel(500, 3'000'000);
        const FastClassificationResult result = classifier->scan(proposal);
        const QFileInfo cache(classifier->cache_path(proposal.source_path, proposal.document.novel_title));
        std::printf("stage-1 scan: %lld chapters, %lld characters, %lld candidates, cache file %lld bytes\n",
                    static_cast<long long>(result.chapters.size()), static_cast<long long>(result.total_chars()),
                    static_cast<long long>(result.candidates.size()), static_cast<long long>(cache.size()));
    }

    void drop_cache() const { QDir(BookPaths(folder.path()).manuscript_classification_cache_dir()).removeRecursively(); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void check(benchmark::State& state, const FastClassificationResult& result, int analysed) {
    if (result.analyzed_chapters != analysed) state.SkipWithError("unexpected number of analysed chapters");
}

void BM_ScanCold(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.drop_cache();
        state.ResumeTiming();
        check(state, f.classifier->scan(f.proposal), 500);
    }
}

// Every chapter from the cache; the file is still read, the candidates merged and the file written.
void BM_ScanWarm(benchmark::State& state) {
    Fixture& f = fixture();
    f.classifier->scan(f.proposal);
    for (auto _ : state) check(state, f.classifier->scan(f.proposal), 0);
}

void BM_ScanOneChapterEdited(benchmark::State& state) {
    Fixture& f = fixture();
    ImportProposal edited = f.proposal;
    f.classifier->scan(edited);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        edited.document.chapters[250].content = f.proposal.document.chapters[250].content + QString::number(++round);
        state.ResumeTiming();
        check(state, f.classifier->scan(edited), 1);
    }
}

}  // namespace

BENCHMARK(BM_ScanCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanOneChapterEdited)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
