// Load and save of the world store with 5,000 entries and of 30 custom categories of 20 fields
// each (the most a book may define), and the schema registry built on them.
#include "app/books/book_paths.h"
#include "app/world/world_repository.h"
#include "app/world/world_schema_registry.h"
#include "bench/large_book.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int ENTRIES = 5000;
constexpr int CATEGORIES = 30;
constexpr int FIELDS_PER_CATEGORY = 20;
constexpr int FIELDS_PER_ENTRY = 8;
constexpr int FIELD_CHARACTERS = 60;

qint64 file_size(const QString& path) { return QFile(path).size(); }

struct Fixture {
    QTemporaryDir folder;
    BookPaths paths{folder.path()};
    WorldRepository world{paths.world()};
    CustomCategoryRepository categories{paths.custom_categories()};
    QList<WorldEntry> entries;
    QList<CustomCategoryDefinition> definitions;

    Fixture() {
        const QString prose = build_large_novel(1, ENTRIES * FIELDS_PER_ENTRY * FIELD_CHARACTERS / 4).chapters[0].content;
        for (int c = 0; c < CATEGORIES; ++c) {
            CategoryFields fields;
            for (int f = 0; f < FIELDS_PER_CATEGORY; ++f)
                fields.append({QStringLiteral("field_%1").arg(c * 100 + f, 10, 10, QChar('0')), QStringLiteral("欄位%1").arg(f)});
            definitions.append(CustomCategoryDefinition(QStringLiteral("custom_%1").arg(c, 12, 10, QChar('0')),
                                                        QStringLiteral("自訂分類%1").arg(c), fields));
        }
        qsizetype at = 0;
        auto cut = [&](qsizetype length) {
            if (at + length > prose.size()) at = 0;
            const QString piece = prose.mid(at, length);
            at += length;
            return piece;
        };
        for (int i = 0; i < ENTRIES; ++i) {
            // Half in built-in categories, half in custom ones.
            const bool custom = i % 2;
            const CategorySchema& builtin = CATEGORY_SCHEMAS[i % CATEGORY_SCHEMAS.size()];
            const CustomCategoryDefinition& own = definitions[i % CATEGORIES];
            const CategoryFields& keys = custom ? own.fields() : builtin.fields;
            WorldFields fields;
            for (int f = 0; f < FIELDS_PER_ENTRY && f < keys.size(); ++f) fields.append({keys[f].first, cut(FIELD_CHARACTERS)});
            entries.append(WorldEntry(custom ? own.category_id() : builtin.key, QStringLiteral("設定%1").arg(i), fields,
                                      {cut(2), cut(3)}, QStringLiteral("%1").arg(i, 32, 10, QChar('0')),
                                      QStringLiteral("2026-03-01T14:05:09+00:00"), QStringLiteral("2026-03-01T14:05:09+00:00")));
        }
        world.save_all(entries);
        categories.save_all(definitions);
        std::printf("world: %d entries, %lld bytes; custom categories: %d of %d fields, %lld bytes\n", ENTRIES,
                    static_cast<long long>(file_size(paths.world())), CATEGORIES, FIELDS_PER_CATEGORY,
                    static_cast<long long>(file_size(paths.custom_categories())));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_WorldLoad(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.world.load_all());
}

void BM_WorldSave(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.world.save_all(f.entries);
}

void BM_CustomCategoriesLoad(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.categories.load_all());
}

void BM_CustomCategoriesSave(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.categories.save_all(f.definitions);
}

void BM_SchemaRegistry(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(WorldSchemaRegistry(f.paths.root()).schemas().size());
}

}  // namespace

BENCHMARK(BM_WorldLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WorldSave)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CustomCategoriesLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CustomCategoriesSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchemaRegistry)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
