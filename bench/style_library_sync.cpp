// The mirroring of a 500-chapter, 3,000,000-character book into the shared article database, as
// the window runs it after a chapter save: read novel.json and the story design, read the library,
// sync, and write the library when an entry changed. The library holds the book already (about
// 18 MB), unless a figure says otherwise.
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/story_design/story_design_repository.h"
#include "app/style_library/own_article_auto_sync_engine.h"
#include "bench/large_book.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int CHAPTERS = 500;
constexpr int CHARACTERS = 3'000'000;

struct Fixture {
    QTemporaryDir folder;
    BookPaths book{folder.filePath("book")};
    QString library_path = folder.filePath("references/novel_article_database.json");
    NovelDocument document = build_large_novel(CHAPTERS, CHARACTERS);
    StyleReferenceRepository library{library_path};
    OwnArticleAutoSyncEngine engine{library, book.root()};
    int edits = 0;

    Fixture() {
        NovelRepository(book.novel()).save(document);
        StoryDesignDocument design;
        design.blueprint.genre = QStringLiteral("奇幻");
        StoryDesignRepository(book.story_design()).save(design);
        QElapsedTimer timer;
        timer.start();
        const int count = mirror();
        std::printf("first mirroring: %d entries in %lld ms, library %lld bytes, novel.json %lld bytes\n", count,
                    static_cast<long long>(timer.elapsed()), static_cast<long long>(QFileInfo(library_path).size()),
                    static_cast<long long>(QFileInfo(book.novel()).size()));
    }

    // What the window does after chapter_saved.
    int mirror() const {
        const NovelDocument stored = NovelRepository(book.novel()).load();
        const StoryDesignDocument design = StoryDesignRepository(book.story_design()).load();
        return engine.sync_document(stored, design.blueprint.genre);
    }

    // The chapter editor saves one chapter with one more character.
    void edit_one_chapter() {
        Chapter& chapter = document.chapters[edits++ % CHAPTERS];
        chapter.content += QStringLiteral("。");
        NovelRepository(book.novel()).save(document);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_MirrorAfterOneChapterChanged(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.edit_one_chapter();
        state.ResumeTiming();
        if (f.mirror() != 1) state.SkipWithError("one entry should have changed");
    }
}

void BM_MirrorWithoutChange(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        if (f.mirror() != 0) state.SkipWithError("nothing should have changed");
}

// A new engine and store on an empty library: nothing derived yet, every chapter is measured,
// hashed and written.
void BM_FirstMirroring(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(f.library_path);
        const OwnArticleAutoSyncEngine engine(StyleReferenceRepository(f.library_path), f.book.root());
        state.ResumeTiming();
        const NovelDocument stored = NovelRepository(f.book.novel()).load();
        const StoryDesignDocument design = StoryDesignRepository(f.book.story_design()).load();
        if (engine.sync_document(stored, design.blueprint.genre) != CHAPTERS)
            state.SkipWithError("every chapter should have been mirrored");
    }
    // The fixture's own store reads the new file; its engine still knows every chapter.
    f.mirror();
}

// The parts: reading the novel, and reading the library with and without its parse kept.
void BM_ReadNovel(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(NovelRepository(f.book.novel()).load());
}

void BM_ReadLibraryUnchanged(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.library.load_all());
}

void BM_ReadLibraryFirstTime(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(StyleReferenceRepository(f.library_path).load_all());
}

void BM_SaveLibrary(benchmark::State& state) {
    Fixture& f = fixture();
    const QList<StyleReference> entries = f.library.load_all();
    for (auto _ : state) f.library.save_all(entries);
}

}  // namespace

BENCHMARK(BM_MirrorAfterOneChapterChanged)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_MirrorWithoutChange)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FirstMirroring)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadNovel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLibraryUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLibraryFirstTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLibrary)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
