// The stage-1 scan of the woven book read from disk (bench/woven_book.h): 500 chapters and about
// 3,000,000 characters of the shared prose naming its records, 300 characters with aliases, 5,000
// world entries, 500 map entries and the rest of the full story database. One classifier serves
// every run, as the page keeps one per book. Prints the elapsed and processor time of a cold scan
// (no cache file: every chapter analysed), a warm one (every chapter from the cache) and one after
// a chapter was edited, as the median and maximum of several runs, and the cache file's size next
// to novel.json's, and a digest of what the scan found.
// Run it on one core: taskset -c 6 build/bench/bench_stage_one_scan
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/hashing.h"
#include "app/import_export/import_proposal.h"
#include "app/manuscript_analysis/fast_manuscript_classifier.h"
#include "bench/bench_clock.h"
#include "bench/woven_book.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr int COLD_RUNS = 3;
constexpr int WARM_RUNS = 7;
constexpr double COLD_GOAL_MS = 4000;
constexpr double WARM_GOAL_MS = 300;
constexpr double EDITED_GOAL_MS = 500;

void print_figures(const char* what, const BenchClock& clock, double goal_ms) {
    const BenchFigures elapsed = figures_of(clock.elapsed);
    const BenchFigures cpu = figures_of(clock.cpu);
    std::printf("%-16s elapsed median %8.1f ms, max %8.1f ms; processor median %8.1f ms over %zu runs (goal < %.0f ms)\n",
                what, elapsed.median, elapsed.max, cpu.median, clock.elapsed.size(), goal_ms);
}

// Runs the scan `runs` times, each after `prepare` (not timed), and checks how many chapters each
// analysed: a figure of the wrong kind of scan is worth nothing.
BenchClock timed(int runs, const std::function<void(int)>& prepare, const std::function<FastClassificationResult()>& scan,
                 int analysed) {
    BenchClock clock;
    for (int r = 0; r < runs; ++r) {
        prepare(r);
        clock.start();
        const FastClassificationResult result = scan();
        clock.stop();
        if (result.analyzed_chapters != analysed) {
            std::fprintf(stderr, "expected %d analysed chapters, got %d\n", analysed, result.analyzed_chapters);
            std::exit(1);
        }
    }
    return clock;
}

// The SHA-256 of the chapter scans and candidates as JSON: two builds that find the same give the
// same digest.
QString result_digest(const FastClassificationResult& result) {
    ordered_json all = ordered_json::array();
    for (const ChapterScan& scan : result.chapters) all.push_back(scan.to_dict());
    for (const ClassificationCandidate& candidate : result.candidates) all.push_back(candidate.to_dict());
    return sha256_hex(dump_json_bytes(all, JsonTextOptions::canonical()));
}

}  // namespace

int main() {
    const QTemporaryDir folder;
    const BookPaths paths(folder.path());
    write_woven_book(build_woven_book(), paths);

    ImportProposal proposal;
    proposal.source_path = QStringLiteral("目前新書文章");
    proposal.document = NovelRepository(paths.novel()).load();
    const int chapters = static_cast<int>(proposal.document.chapters.size());
    FastManuscriptClassifier classifier(folder.path());
    const QString cache = classifier.cache_path(proposal.source_path, proposal.document.novel_title);
    const auto drop_cache = [&](int) { QDir(paths.manuscript_classification_cache_dir()).removeRecursively(); };
    const auto scan = [&] { return classifier.scan(proposal); };

    const BenchClock cold_clock = timed(COLD_RUNS, drop_cache, scan, chapters);
    print_figures("cold scan", cold_clock, COLD_GOAL_MS);
    // The first scan of a classifier also compiles the event recogniser's sentence patterns.
    std::printf("first cold scan  elapsed %8.1f ms; processor %8.1f ms\n", cold_clock.elapsed.front(),
                cold_clock.cpu.front());
    const FastClassificationResult result = classifier.scan(proposal);
    std::printf("result: %lld chapters, %lld characters, %lld candidates, digest %s\n",
                static_cast<long long>(result.chapters.size()), static_cast<long long>(result.total_chars()),
                static_cast<long long>(result.candidates.size()), qPrintable(result_digest(result)));
    std::printf("cache file %lld bytes, novel.json %lld bytes\n", static_cast<long long>(QFileInfo(cache).size()),
                static_cast<long long>(QFileInfo(paths.novel()).size()));

    print_figures("warm scan", timed(WARM_RUNS, [](int) {}, scan, 0), WARM_GOAL_MS);
    // The cache gives back what the scan that wrote it found: compared with a scan without it.
    const FastClassificationResult warm = classifier.scan(proposal);
    drop_cache(0);
    const FastClassificationResult cold = classifier.scan(proposal);
    std::printf("warm result the same as a cold one: %s\n",
                warm.chapters == cold.chapters && warm.candidates == cold.candidates ? "yes" : "NO");

    const QString original = proposal.document.chapters[chapters / 2].content;
    const auto edit = [&](int r) {
        proposal.document.chapters[chapters / 2].content = original + QString::number(r);
    };
    print_figures("one chapter edited", timed(WARM_RUNS, edit, scan, 1), EDITED_GOAL_MS);
    return 0;
}
