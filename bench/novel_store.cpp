// Load and save of a 3,000,000-character novel of 500 chapters, against a plain write+fsync of
// the same bytes (the floor that any durable save pays).
#include "app/chapters/novel_repository.h"
#include "app/common/json_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kChapters = 500;
constexpr int kCharacters = 3'000'000;

// The chapters cut in turn from the prose sample (repeated as needed), each of the same length.
NovelDocument build_novel() {
    QFile file(QStringLiteral(SOLVANE_SHARED_DATA "/zh-hant-prose.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
    const QList<uint> source = QString::fromUtf8(file.readAll()).toUcs4();
    NovelDocument document(QStringLiteral("長篇測試"));
    const int per_chapter = kCharacters / kChapters;
    qsizetype position = 0;
    for (int i = 0; i < kChapters; ++i) {
        QList<uint> units;
        units.reserve(per_chapter);
        for (int k = 0; k < per_chapter; ++k, position = (position + 1) % source.size()) units.append(source[position]);
        document.chapters.append(Chapter(QStringLiteral("第%1章").arg(i + 1),
                                         QString::fromUcs4(reinterpret_cast<const char32_t*>(units.constData()), units.size()),
                                         QStringLiteral("摘要"), QString(), QStringLiteral("%1").arg(i, 32, 10, QChar('0')),
                                         QStringLiteral("2026-03-01T14:05:09+00:00"),
                                         QStringLiteral("2026-03-01T14:05:09+00:00")));
    }
    return document;
}

struct Fixture {
    QTemporaryDir folder;
    NovelDocument document = build_novel();
    QString path = folder.filePath("data/novel.json");
    NovelRepository repository{path};
    QByteArray bytes;

    Fixture() {
        repository.save(document);
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        bytes = file.readAll();
        std::printf("novel: %d chapters, %d characters, %lld bytes of novel.json\n", kChapters, kCharacters,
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

void BM_Save(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.repository.save(f.document);
}

// The parts of a save: building the JSON value and encoding it to bytes.
void BM_SaveToDict(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.document.to_dict());
}

void BM_SaveEncode(benchmark::State& state) {
    Fixture& f = fixture();
    const ordered_json value = f.document.to_dict();
    for (auto _ : state) benchmark::DoNotOptimize(dump_json_bytes(value, JsonTextOptions::store()));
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

}  // namespace

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainWriteFsync)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveToDict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveEncode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
