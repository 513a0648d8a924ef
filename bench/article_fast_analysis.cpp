// Fast article analysis of a whole 500-chapter, 3,000,000-character book with a cast of 300 named
// characters (names and aliases cut from the same prose, so that they occur in the chapters):
// cold (no cache file: every chapter measured) and warm (every chapter taken from the cache).
#include "app/books/book_paths.h"
#include "app/common/json_store.h"
#include "app/story_design/article_fast_analyzer.h"
#include "bench/large_book.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int BENCH_NAMES = 300;

bool all_letters(const QString& s) {
    return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.isLetter(); });
}

// 300 characters, each with a name and two aliases of two to three letters of the prose.
ordered_json bench_cast() {
    ProseCutter prose;
    ordered_json cast = ordered_json::array();
    const auto next_word = [&](int length) {
        QString word;
        do {
            prose.next(37);
            word = prose.next(length);
        } while (!all_letters(word));
        return word;
    };
    for (int i = 0; i < BENCH_NAMES; ++i) {
        const QString alias = next_word(2) + QStringLiteral("、") + next_word(3);
        cast.push_back({{"name", to_std(next_word(3))}, {"alias", to_std(alias)}});
    }
    return cast;
}

struct Fixture {
    QTemporaryDir folder;
    NovelDocument document = build_large_novel(500, 3'000'000);
    ArticleFastAnalyzer analyzer{folder.path()};

    Fixture() {
        write_json_file(BookPaths(folder.path()).characters(), bench_cast());
        const ArticleFastAnalysis result = analyzer.analyze_document(document);
        const QDir own(BookPaths(analyzer.project_root).article_analysis_cache_mode_dir(ArticleFastAnalysis::OWN));
        const QFileInfo cache(own.filePath(own.entryList(QDir::Files).value(0)));
        std::printf("fast analysis: %lld chapters, %lld characters, %lld known names found, cache file %lld bytes\n",
                    static_cast<long long>(result.units.size()), static_cast<long long>(result.characters()),
                    static_cast<long long>(result.known_entities().size()), static_cast<long long>(cache.size()));
    }

    void drop_cache() const { QDir(BookPaths(analyzer.project_root).article_analysis_cache_dir()).removeRecursively(); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void check(benchmark::State& state, const ArticleFastAnalysis& result, qint64 analysed) {
    if (result.analyzed_units != analysed) state.SkipWithError("unexpected number of measured chapters");
}

// No cache file: every chapter is measured and the cache written.
void BM_WholeBookCold(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.drop_cache();
        state.ResumeTiming();
        check(state, f.analyzer.analyze_document(f.document), 500);
    }
}

// Every chapter taken from the cache (the file is still read and written anew).
void BM_WholeBookWarm(benchmark::State& state) {
    Fixture& f = fixture();
    f.analyzer.analyze_document(f.document);
    for (auto _ : state) check(state, f.analyzer.analyze_document(f.document), 0);
}

// One chapter edited since the last scan.
void BM_WholeBookOneChapterChanged(benchmark::State& state) {
    Fixture& f = fixture();
    NovelDocument document = f.document;
    f.analyzer.analyze_document(document);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        document.chapters[250].content = f.document.chapters[250].content + QString::number(++round);
        state.ResumeTiming();
        check(state, f.analyzer.analyze_document(document), 1);
    }
}

// The report and the evidence packet of the whole book.
void BM_Texts(benchmark::State& state) {
    Fixture& f = fixture();
    const ArticleFastAnalysis result = f.analyzer.analyze_document(f.document);
    for (auto _ : state) {
        benchmark::DoNotOptimize(result.evidence_text());
        benchmark::DoNotOptimize(result.ai_evidence_text());
    }
}

}  // namespace

BENCHMARK(BM_WholeBookCold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WholeBookWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeBookOneChapterChanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Texts)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
