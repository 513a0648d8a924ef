// The growth log at its limits: 10,000 events and 2,000 errors written from the shared prose, as
// many characters of it as fit just under the 10,000,000-byte limit. Measured: one growth event
// appended (a relation change), and a character edit that changes all nine audited fields of one
// of 300 characters, as the character page makes it: the cast saved, then the growth events
// recorded through the service.
#include "app/books/book_paths.h"
#include "app/characters/character_repository.h"
#include "app/growth/growth_tracking_service.h"
#include "bench/story_book.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

struct GrowthBook {
    QTemporaryDir folder;
    BookPaths paths{folder.path()};
    GrowthRecordRepository log{paths.growth_history()};
    GrowthTrackingService service{log};
    CharacterRepository characters{paths.characters()};
    QList<Character> cast = build_bench_cast();

    GrowthBook() {
        write_bench_growth_log(log);
        characters.save_all(cast);
        std::printf("characters.json: %d characters, %lld bytes\n", BENCH_CAST_SIZE,
                    static_cast<long long>(QFileInfo(characters.path()).size()));
    }
};

GrowthBook& growth_book() {
    static GrowthBook* book = new GrowthBook;
    return *book;
}

void BM_LoadLog(benchmark::State& state) {
    GrowthBook& b = growth_book();
    for (auto _ : state) benchmark::DoNotOptimize(b.log.load());
}

// One event appended to the full log: read, rotate, fit, write.
void BM_AppendOneEvent(benchmark::State& state) {
    GrowthBook& b = growth_book();
    int n = 0;
    for (auto _ : state)
        b.service.record_relation_change(QStringLiteral("r%1").arg(n++), QStringLiteral("林青—白霜"), QStringLiteral("師徒"),
                                         QStringLiteral("敵對"), QStringLiteral("人物關係圖"));
}

// A character edit changing all nine audited fields: the cast saved, then nine growth events.
void BM_CharacterEditNineFields(benchmark::State& state) {
    GrowthBook& b = growth_book();
    int n = 0;
    for (auto _ : state) {
        const int index = n % BENCH_CAST_SIZE;
        const Character before = b.cast[index];
        Character after = before;
        for (const GrowthTrackingService::CharacterLabel& field : GrowthTrackingService::CHARACTER_LABELS)
            after.*field.member = before.*field.member + QString::number(++n);
        b.cast[index] = after;
        b.characters.save_all(b.cast);
        b.service.record_character_change(before, after);
    }
}

}  // namespace

BENCHMARK(BM_LoadLog)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AppendOneEvent)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_CharacterEditNineFields)->Unit(benchmark::kMillisecond)->MinTime(3.0);

BENCHMARK_MAIN();
