// The book-data guard and the two guarded AI writers on a full book: a 500-chapter novel of
// 3,000,000 characters with every story store filled (the map and the links at their limits).
// data_hash reads every data file; the search reads all six stores and scans every record; the
// applies take the whole-book backup and write their stores (20 chapter previews; 40 record
// proposals, 20 characters and 20 items, since the full map and link stores take no more), with
// and without an earlier backup whose unchanged members the new one takes over.
#include "app/books/book_manager.h"
#include "app/common/hashing.h"
#include "app/data_safety/book_backup_service.h"
#include "app/novel_ai/assistants/ai_data_proposal_engine.h"
#include "app/novel_ai/assistants/ai_proposal_applier.h"
#include "app/novel_ai/assistants/gpt_control_tool_registry.h"
#include "bench/story_book.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

struct Fixture {
    QTemporaryDir folder;
    QString root;
    BookDataCopy data;  // the data files as written, put back between runs

    Fixture() {
        root = folder.filePath("book");
        const BookPaths paths(root);
        write_bench_story_book(paths);
        BookManager::ensure_blank_book_root(root);
        const qint64 total = data.take(paths);
        std::printf("data/: %lld bytes\n", static_cast<long long>(total));
    }

    void reset() const {
        data.put_back(BookPaths(root));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_DataHash(benchmark::State& state) {
    const QString root = fixture().root;
    for (auto _ : state) benchmark::DoNotOptimize(AIDataProposalEngine::data_hash(root));
}

// The same digest with every file read and hashed in turn on one thread, for comparison.
void BM_DataHashOneThread(benchmark::State& state) {
    const QString root = fixture().root;
    for (auto _ : state) {
        Sha256Hasher hasher;
        for (const QString& path : AIDataProposalEngine::data_files(root)) {
            hasher.add(QFileInfo(path).fileName().toUtf8());
            hasher.add_file(path);
        }
        benchmark::DoNotOptimize(hasher.hex());
    }
}

void BM_SearchBookData(benchmark::State& state) {
    GPTControlToolRegistry registry(fixture().root);
    // A query that nothing holds: every record of every store is scanned.
    const ordered_json arguments = {{"query", "查無此詞ZZ"}, {"category", "all"}, {"limit", 30}};
    for (auto _ : state) benchmark::DoNotOptimize(registry.call("search_book_data", arguments));
}

// The whole-book backup that both applies take first: /0 with no earlier backup (every member
// compressed), /1 right after another backup of the same data (every member taken over).
void BM_WholeBookBackup(benchmark::State& state) {
    const BookBackupService backups(fixture().root);
    const bool earlier = state.range(0) != 0;
    if (earlier) backups.create_backup(QStringLiteral("基準"), QStringLiteral("bench"));
    for (auto _ : state) {
        const QString path = backups.create_backup(QStringLiteral("基準"), QStringLiteral("bench")).path();
        state.PauseTiming();
        if (!earlier) QFile::remove(path);
        state.ResumeTiming();
    }
    fixture().reset();
}

// Queues the chapter previews of the preview apply: `count` chapters, every tenth from `first`.
void queue_previews(GPTControlToolRegistry& registry, int first, int count, const QString& content) {
    const ordered_json chapters = registry.call("get_book_overview", ordered_json::object())["chapters"];
    for (int i = 0; i < count; ++i)
        registry.call("propose_chapter_change", {{"operation", "update"},
                                                 {"target", chapters[first + i * 10]["id"]},
                                                 {"title", nullptr},
                                                 {"content", to_std(content)},
                                                 {"summary", "新摘要"},
                                                 {"notes", nullptr}});
}

// /0: the book has no backup yet, so the apply's backup compresses every file. /1: an apply of
// the same kind went just before (untimed), as when the author applies one run after another:
// the newest backup is the book before that apply, so the stores it wrote are compressed again
// and the others are taken over.
void BM_GptApply20Previews(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        if (state.range(0) != 0) {
            GPTControlToolRegistry earlier(f.root);
            queue_previews(earlier, 5, 1, QStringLiteral("前一次套用的正文。"));
            earlier.stamp_pending(0, AIDataProposalEngine::data_hash(f.root));
            earlier.apply_pending();
        }
        GPTControlToolRegistry registry(f.root);
        queue_previews(registry, 0, GPTControlToolRegistry::MAX_PROPOSALS, QStringLiteral("改寫後的正文。"));
        registry.stamp_pending(0, AIDataProposalEngine::data_hash(f.root));
        state.ResumeTiming();
        benchmark::DoNotOptimize(registry.apply_pending());
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
    }
}

AIDataProposal proposal_of(const QString& prefix, int count, QStringList& ids) {
    AIDataProposal proposal;
    for (int i = 0; i < count; ++i) {
        const QString category = i % 2 ? QStringLiteral("item") : QStringLiteral("character");
        const QString name = prefix + QString::number(i);
        const QString id = category + ':' + prefix + QString::number(i);
        proposal.items.append(AIProposalItem(category, name, {{"name", name}, {"notes", QStringLiteral("說明")}}, id));
        ids << id;
    }
    return proposal;
}

void BM_ProposalApply40(benchmark::State& state) {
    Fixture& f = fixture();
    const AIProposalApplier applier(f.root);
    for (auto _ : state) {
        state.PauseTiming();
        if (state.range(0) != 0) {
            QStringList earlier_ids;
            AIDataProposal earlier = proposal_of(QStringLiteral("前次提案"), 2, earlier_ids);
            earlier.source_hash = AIDataProposalEngine::data_hash(f.root);
            applier.apply(earlier, earlier_ids);
        }
        QStringList ids;
        AIDataProposal proposal = proposal_of(QStringLiteral("提案名"), 40, ids);
        proposal.source_hash = AIDataProposalEngine::data_hash(f.root);
        state.ResumeTiming();
        benchmark::DoNotOptimize(applier.apply(proposal, ids));
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_DataHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataHashOneThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchBookData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeBookBackup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GptApply20Previews)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProposalApply40)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
