// Load and save of a 3,000,000-character novel of 500 chapters, against a plain write+fsync of
// the same bytes (the floor that any durable save pays).
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/file_version.h"
#include "app/common/json_store.h"
#include "bench/large_book.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int CHAPTERS = 500;
constexpr int CHARACTERS = 3'000'000;

struct Fixture {
    QTemporaryDir folder;
    NovelDocument document = build_large_novel(CHAPTERS, CHARACTERS);
    QString path = BookPaths(folder.path()).novel();
    NovelRepository repository{path};
    QByteArray bytes;

    Fixture() {
        repository.save(document);
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        bytes = file.readAll();
        std::printf("novel: %d chapters, %d characters, %lld bytes of novel.json\n", CHAPTERS, CHARACTERS,
                    static_cast<long long>(bytes.size()));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_Load(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.repository.load());
}

// Its figure depends on the allocator's state: run after BM_Load (which leaves a large heap to
// reuse) it is far lower than alone in a fresh process (--benchmark_filter=BM_Save/), where each
// save touches fresh pages for the encoding's large buffers.
void BM_Save(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.repository.save(f.document);
}

// The parts of a save: building the JSON value, encoding it to bytes, writing the bytes.
void BM_SaveToDict(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.document.to_dict());
}

void BM_SaveEncode(benchmark::State& state) {
    Fixture& f = fixture();
    const ordered_json value = f.document.to_dict();
    for (auto _ : state) benchmark::DoNotOptimize(dump_json_bytes(value, JsonTextOptions::store()));
}

void BM_SaveWriteAtomically(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) write_file_atomically(f.path, f.bytes);
}

void BM_PlainWriteFsync(benchmark::State& state) {
    Fixture& f = fixture();
    const QByteArray name = QFile::encodeName(f.folder.filePath("plain.json"));
    for (auto _ : state) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        qsizetype done = 0;
        while (done < f.bytes.size()) {
            const ssize_t n = ::write(fd, f.bytes.constData() + done, static_cast<size_t>(f.bytes.size() - done));
            if (n <= 0) state.SkipWithError("write failed");
            if (n <= 0) break;
            done += n;
        }
        ::fsync(fd);
        ::close(fd);
    }
}

// What the chapter editor adds to each save to notice another program's change of novel.json:
// the save also gives the version it wrote (a SHA-256 of the bytes and a stat), and before the
// next save one stat tells that the file is untouched.
void BM_SaveKnowingTheVersion(benchmark::State& state) {
    Fixture& f = fixture();
    FileVersion written;
    for (auto _ : state) f.repository.save(f.document, &written);
}

void BM_UntouchedCheck(benchmark::State& state) {
    Fixture& f = fixture();
    FileVersion known;
    f.repository.save(f.document, &known);
    for (auto _ : state) benchmark::DoNotOptimize(changed_file_version(known, f.path));
}

// When the stat differs (a file touched, or rewritten with the same bytes) the file is read and hashed.
void BM_TouchedCheck(benchmark::State& state) {
    Fixture& f = fixture();
    FileVersion known;
    f.repository.save(f.document, &known);
    known.stamp.changed_ns += 1;
    for (auto _ : state) benchmark::DoNotOptimize(changed_file_version(known, f.path));
}

}  // namespace

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainWriteFsync)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveToDict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWriteAtomically)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveKnowingTheVersion)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UntouchedCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TouchedCheck)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
