// Import of a ~10 MB UTF-8 text of 2,000 "第N章" chapters: parsing the file into a proposal
// (read, decode, split, hash of the stored novel), the split alone, and applying the proposal
// in append mode to an empty book (snapshot, save, read-back check).
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/import_export/import_manager.h"
#include "app/import_export/import_text_decoder.h"
#include "app/import_export/novel_import_service.h"
#include "app/import_export/text_chapter_splitter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Builds a source text of about 10 MB once, in a fixture created on the first benchmark that asks
// for it, and writes it to a temporary folder beside an empty book. The three benchmarks share
// that fixture: parse reads the file, the split works on the text already decoded in memory, and
// apply restores the empty book before each run through reset_book.
constexpr int CHAPTERS = 2000;
constexpr qsizetype TARGET_BYTES = 10'000'000;

// Prose lines of the sample that are no heading of any kind, so that only our 2,000 lines split.
QList<QByteArray> prose_lines() {
    QFile file(QStringLiteral(SOLVANE_SHARED_DATA "/zh-hant-prose.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
    QList<QByteArray> lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#') || trimmed.startsWith("第") ||
            trimmed.toLower().startsWith("chapter"))
            continue;
        lines.append(trimmed);
    }
    return lines;
}

QByteArray build_text() {
    const QList<QByteArray> lines = prose_lines();
    // 10,000,000 / 2,000 gives 5,000 bytes per chapter; each chapter takes whole lines until it
    // reaches at least that, so the text ends slightly above the target, which the 100,000 bytes
    // of reserve cover.
    const qsizetype per_chapter = TARGET_BYTES / CHAPTERS;
    QByteArray text;
    text.reserve(TARGET_BYTES + 100'000);
    qsizetype next = 0;
    for (int i = 1; i <= CHAPTERS; ++i) {
        text += "第" + QByteArray::number(i) + "章\n";
        const qsizetype start = text.size();
        while (text.size() - start < per_chapter) {
            text += lines[next] + '\n';
            // Lines are reused in a cycle, so chapters keep going after the sample runs out.
            next = (next + 1) % lines.size();
        }
    }
    return text;
}

struct Fixture {
    QTemporaryDir folder;
    QString root = folder.filePath("book");
    QString novel_path = BookPaths(root).novel();
    QString source = folder.filePath("長篇.txt");
    QByteArray empty_novel;
    QString text;

    Fixture() {
        // The bytes of an empty saved novel are kept so that reset_book can write them back
        // without calling the repository.
        NovelRepository(novel_path).save(NovelDocument());
        QFile novel(novel_path);
        novel.open(QIODevice::ReadOnly);
        empty_novel = novel.readAll();
        const QByteArray bytes = build_text();
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) std::exit(1);
        // Decoded once here so that BM_SplitOnly times the split alone, with no reading or
        // decoding.
        text = QString::fromUtf8(bytes);
        std::printf("source: %lld bytes of UTF-8, %lld characters, %d chapters\n", static_cast<long long>(bytes.size()),
                    static_cast<long long>(text.size()), CHAPTERS);
    }

    void reset_book() const {
        QFile novel(novel_path);
        novel.open(QIODevice::WriteOnly | QIODevice::Truncate);
        novel.write(empty_novel);
        // Rewriting the novel and removing the hidden folder together let each apply start from
        // the same empty book, not from what earlier applies left behind.
        QDir(BookPaths(root).hidden_dir()).removeRecursively();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_Parse(benchmark::State& state) {
    Fixture& f = fixture();
    const NovelImportService service(f.root);
    for (auto _ : state) {
        const ImportProposal proposal = service.parse(f.source);
        // A count other than 2,000 means the split did not match exactly the generated headings.
        if (proposal.document.chapters.size() != CHAPTERS) state.SkipWithError("wrong chapter count");
        benchmark::DoNotOptimize(proposal);
    }
}

void BM_SplitOnly(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(TextChapterSplitter::split(f.text, QStringLiteral("長篇")));
}

void BM_ApplyAppendToEmptyBook(benchmark::State& state) {
    Fixture& f = fixture();
    f.reset_book();
    // Parsed once, outside the timed loop, so that the loop times only the apply.
    const ImportProposal proposal = NovelImportService(f.root).parse(f.source);
    const ImportManager manager(f.root);
    for (auto _ : state) {
        // The reset is file work that is kept out of the timing.
        state.PauseTiming();
        f.reset_book();
        state.ResumeTiming();
        const ApplyResult result = manager.apply(proposal, ImportManager::APPEND);
        if (!result.passed()) state.SkipWithError(qPrintable(result.summary()));
    }
    // Leaves the book empty for any later benchmark.
    f.reset_book();
}

}  // namespace

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_SplitOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ApplyAppendToEmptyBook)->Unit(benchmark::kMillisecond)->MinTime(3.0);

BENCHMARK_MAIN();
