// Load and save of the link store at its limits: 2,000 links whose descriptions bring the file
// near its 5,000,000-byte cap; against the atomic write of the same bytes alone (the floor that
// any durable save pays).
#include "app/common/json_store.h"
#include "app/common/text.h"
#include "app/entity_links/entity_link_repository.h"
#include "bench/large_book.h"
#include "bench/store_bench.h"

#include <QFile>

namespace {

constexpr int LINKS = EntityLinkRepository::MAX_LINKS;
constexpr int DESCRIPTION_CHARACTERS = 650;

QList<EntityLink> build_links() {
    const NovelDocument prose = build_large_novel(LINKS, LINKS * DESCRIPTION_CHARACTERS);
    const QString time = QStringLiteral("2024-05-01T08:00:00+00:00");
    QList<EntityLink> links;
    for (int i = 0; i < LINKS; ++i) {
        links.append(EntityLink(EntityLink::Init{
            .source_type = QStringLiteral("character"),
            .source_id = QStringLiteral("%1").arg(i % 300, 32, 16, QLatin1Char('0')),
            .relation_type = QStringLiteral("持有"),
            .target_type = QStringLiteral("world:item"),
            .target_id = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')),
            .description = text::left(prose.chapters[i].content, DESCRIPTION_CHARACTERS),
            .link_id = QStringLiteral("%1").arg(i + 100'000, 32, 16, QLatin1Char('0')),
            .created_at = time,
            .updated_at = time,
        }));
    }
    return links;
}

using Fixture = StoreBenchFixture<EntityLinkRepository, QList<EntityLink>>;

Fixture& fixture() {
    static Fixture f(&BookPaths::entity_links, build_links(), "2000 links");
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
