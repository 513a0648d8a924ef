// The cascade clean-up of the references to one character over a book holding every store it
// reads at its limits: 2,000 links, 300 graph nodes and 1,200 relations, 300 characters, 5,000
// world entries in 15 built-in and 30 custom categories, a growth log just under 10,000,000
// bytes, and a 500-chapter novel that the whole-book backup archives too. The preview reads the
// four stores and the custom categories; the clean-up reads them twice, backs the book up, writes
// the four stores and appends to the growth log.
#include "app/books/book_manager.h"
#include "app/cascade/cascade_relationship_service.h"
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
        write_bench_growth_log(GrowthRecordRepository(paths.growth_history()));
        BookManager::ensure_blank_book_root(root);
        const qint64 total = data.take(paths, true);
        std::printf("data/: %lld bytes\n", static_cast<long long>(total));
    }

    // Puts the book back as written and removes what a clean-up left (its backup, the links it cut).
    void reset() const {
        data.put_back(BookPaths(root));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_CascadePreview(benchmark::State& state) {
    const CascadeRelationshipService service(fixture().root);
    int total = 0;
    for (auto _ : state) total = service.preview("character", bench_character_id(0)).total();
    state.counters["references"] = total;
}

void BM_CascadeDeleteRelated(benchmark::State& state) {
    Fixture& f = fixture();
    const CascadeRelationshipService service(f.root);
    int total = 0;
    for (auto _ : state) {
        total = service.delete_related("character", bench_character_id(0)).preview().total();
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
    }
    state.counters["references"] = total;
}

// The parts of a clean-up, to show where its time goes.
void BM_PartBackup(benchmark::State& state) {
    const BookBackupService service(fixture().root);
    for (auto _ : state) {
        const BackupRecord record = service.create_backup(QStringLiteral("基準"), CascadeRelationshipService::BACKUP_PREFIX);
        state.PauseTiming();
        QFile::remove(record.path());
        state.ResumeTiming();
    }
}

void BM_PartSaveStores(benchmark::State& state) {
    const BookPaths paths(fixture().root);
    const EntityLinkRepository links(paths.entity_links());
    const RelationshipGraphRepository graph(paths.character_relations());
    const CharacterRepository characters(paths.characters());
    const WorldRepository world(paths.world());
    const QList<EntityLink> all_links = links.load_all();
    const RelationshipGraph all_graph = graph.load();
    const QList<Character> cast = characters.load_all();
    const QList<WorldEntry> entries = world.load_all();
    for (auto _ : state) {
        links.save_all(all_links);
        graph.save(all_graph.nodes, all_graph.relations);
        characters.save_all(cast);
        world.save_all(entries);
    }
}

void BM_PartGrowthEvent(benchmark::State& state) {
    Fixture& f = fixture();
    GrowthTrackingService growth(GrowthRecordRepository(BookPaths(f.root).growth_history()));
    for (auto _ : state) {
        growth.record_event({.entity_type = "character", .entity_id = bench_character_id(0),
                             .entity_name = QStringLiteral("人物0"), .event_type = QStringLiteral("刪除連帶關係")});
    }
    f.reset();
}

}  // namespace

BENCHMARK(BM_CascadePreview)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CascadeDeleteRelated)->Unit(benchmark::kMillisecond)->Iterations(8);

BENCHMARK(BM_PartBackup)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_PartSaveStores)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_PartGrowthEvent)->Unit(benchmark::kMillisecond)->Iterations(8);

BENCHMARK_MAIN();
