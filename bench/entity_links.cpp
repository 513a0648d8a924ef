// Load and save of the link store at its limits: 2,000 links whose descriptions bring the file
// near its 5,000,000-byte cap; against the atomic write of the same bytes alone (the floor that
// any durable save pays).
#include "app/common/json_store.h"
#include "app/entity_links/entity_link_repository.h"
#include "bench/store_bench.h"
#include "bench/story_book.h"

#include <QFile>

namespace {

using Fixture = StoreBenchFixture<EntityLinkRepository, QList<EntityLink>>;

Fixture& fixture() {
    static Fixture f(&BookPaths::entity_links, build_bench_links(), "2000 links");
    return f;
}

[[maybe_unused]] const bool REGISTERED = register_store_benchmarks(&fixture);

void BM_WriteAtomically(benchmark::State& state) {
    Fixture& f = fixture();
    QFile file(f.repository.path());
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    for (auto _ : state) write_file_atomically(f.repository.path(), bytes);
}

}  // namespace

BENCHMARK(BM_WriteAtomically)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
