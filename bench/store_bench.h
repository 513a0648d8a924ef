#pragma once
// Load and save benchmarks of a store that reads and writes its whole list (load_all and
// save_all): the records are built and saved once into a temporary book on first use, then loaded
// and saved again and again.
#include "app/books/book_paths.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

template <typename Repository, typename Records>
struct StoreBenchFixture {
    QTemporaryDir folder;
    Records records;
    Repository repository;

    // `path_of` names the store's file in a book; `what` says what the records are.
    StoreBenchFixture(QString (BookPaths::*path_of)() const, Records built, const char* what)
        : records(std::move(built)), repository((BookPaths(folder.path()).*path_of)()) {
        repository.save_all(records);
        const QFileInfo file(repository.path());
        std::printf("%s: %s, %lld bytes\n", qPrintable(file.fileName()), what, static_cast<long long>(file.size()));
    }
};

// Registers BM_Load and BM_Save of the store whose one fixture `fixture` gives.
template <typename Fixture>
bool register_store_benchmarks(Fixture& (*fixture)()) {
    benchmark::RegisterBenchmark("BM_Load", [fixture](benchmark::State& state) {
        Fixture& f = fixture();
        for (auto _ : state) benchmark::DoNotOptimize(f.repository.load_all());
    })->Unit(benchmark::kMillisecond)->MinTime(1.0);
    benchmark::RegisterBenchmark("BM_Save", [fixture](benchmark::State& state) {
        Fixture& f = fixture();
        for (auto _ : state) f.repository.save_all(f.records);
    })->Unit(benchmark::kMillisecond)->MinTime(1.0);
    return true;
}
