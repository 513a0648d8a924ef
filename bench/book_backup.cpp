// Whole-book backup and verified restore of a book whose data/ holds about 30 MB of JSON: a
// novel.json of a long manuscript (just under the 20,000,000-byte limit of one file), characters
// and world entries carrying long descriptions, and the other blank stores. The parts below the
// two operations show where their time goes.
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/hashing.h"
#include "app/common/json_store.h"
#include "app/common/zip_archive.h"
#include "app/data_safety/book_backup_service.h"
#include "bench/large_book.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int CHAPTERS = 1000;
constexpr int CHARACTERS = 6'300'000;      // novel.json: about 19 MB of UTF-8
constexpr int RECORDS = 400;
constexpr int RECORD_CHARACTERS = 1'800'000;  // characters.json and world.json: about 5.5 MB each

// Records with a name and a long description, cut from the same prose as the novel.
ordered_json described_records(const char* kind) {
    ordered_json records = ordered_json::array();
    for (const Chapter& chapter : build_large_novel(RECORDS, RECORD_CHARACTERS).chapters)
        records.push_back({{"id", to_std(chapter.chapter_id)}, {"name", to_std(chapter.title)}, {"kind", kind},
                           {"description", to_std(chapter.content)}});
    return records;
}

struct Fixture {
    QTemporaryDir folder;
    QString root;
    QByteArray novel;
    QString archive;

    Fixture() {
        root = folder.filePath("book");
        const BookPaths book(root);
        NovelRepository(book.novel()).save(build_large_novel(CHAPTERS, CHARACTERS));
        write_json_file(book.characters(), described_records("character"));
        write_json_file(book.world(), ordered_json{{"format_version", 1}, {"entries", described_records("place")}});
        BookManager::ensure_blank_book_root(root);
        novel = read_file_bytes(book.novel());
        qint64 total = 0;
        for (const QFileInfo& info : QDir(book.data_dir()).entryInfoList(QDir::Files)) total += info.size();
        archive = BookBackupService(root).create_backup(QStringLiteral("基準")).path();
        std::printf("data/: %lld bytes of JSON (novel.json %lld); archive %lld bytes\n", static_cast<long long>(total),
                    static_cast<long long>(novel.size()), static_cast<long long>(QFileInfo(archive).size()));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Removes what one restore leaves behind (its safety archive, the former data/) so that runs
// do not fill the disk.
void clean_up_restore(const RestoreResult& result) {
    QFile::remove(result.safety_backup_path());
    QDir(result.rollback_path()).removeRecursively();
}

void BM_CreateBackup(benchmark::State& state) {
    Fixture& f = fixture();
    const BookBackupService service(f.root);
    for (auto _ : state) {
        const BackupRecord record = service.create_backup();
        state.PauseTiming();
        QFile::remove(record.path());
        state.ResumeTiming();
    }
}

void BM_RestoreBackup(benchmark::State& state) {
    Fixture& f = fixture();
    const BookBackupService service(f.root);
    for (auto _ : state) {
        const RestoreResult result = service.restore_backup(f.archive);
        state.PauseTiming();
        clean_up_restore(result);
        state.ResumeTiming();
    }
}

void BM_InspectBackup(benchmark::State& state) {
    Fixture& f = fixture();
    const BookBackupService service(f.root);
    for (auto _ : state) benchmark::DoNotOptimize(service.inspect_backup(f.archive));
}

// The novel's member alone, at the compression level given (backups use 6).
void BM_Deflate(benchmark::State& state) {
    Fixture& f = fixture();
    const int level = static_cast<int>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(build_zip_archive({{BookPaths(QString()).novel(), f.novel}}, level));
}

void BM_Inflate(benchmark::State& state) {
    Fixture& f = fixture();
    const QByteArray archive = build_zip_archive({{BookPaths(QString()).novel(), f.novel}});
    for (auto _ : state) benchmark::DoNotOptimize(ZipReader(archive).read(0, BookBackupService::MAX_FILE_BYTES * 2));
}

void BM_Sha256(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(sha256_hex(f.novel));
}

void BM_JsonAccept(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::accept(f.novel.cbegin(), f.novel.cend()));
}

void BM_JsonParse(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(parse_json(f.novel));
}

void BM_ValidateBookRoot(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(BookManager::validate_book_root(f.root));
}

}  // namespace

BENCHMARK(BM_CreateBackup)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_RestoreBackup)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_InspectBackup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deflate)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonAccept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateBookRoot)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
