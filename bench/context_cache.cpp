// The AI context of the woven book (bench/woven_book.h): 500 chapters and about 3,000,000
// characters of the shared prose naming a full story database (300 characters, 5,000 world
// entries, 500 map entries, 2,000 links, 500 beats, 500 foreshadows, 20,000 approved story events,
// 300 graph nodes and 1,200 relations) and a shared article database of 2,000 entries.
//
// Prints, as median and maximum of several runs, the processor time of the loading thread and the
// elapsed time of:
// - all ten segments cold (no segment files, nothing remembered in the process: a fresh copy of
//   the book each run);
// - all ten segments after a restart of the program (segment files present, nothing remembered);
// - after one chapter's text changed (saved, and the three segments deleted as the main window
//   does), rebuilding `chapter`, `timeline` and `event`;
// - a warm build_context in mode consistency with compute high;
// - a warm canonical lock, for a chapter and as the call log builds it (no chapter, the first 4000
//   characters of a prompt as the requirement), and the new-fact scan of a 10,000-character answer;
// and whether the segment files after the edits are byte for byte those of a cold build.
// Run it on one core: taskset -c 2 build/bench/bench_context_cache
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/novel_ai/context/ai_task_orchestrator.h"
#include "app/novel_ai/context/canonical_lock_engine.h"
#include "app/novel_ai/context/novel_context_builder.h"
#include "app/novel_ai/context/segmented_novel_cache.h"
#include "app/runtime_paths.h"
#include "app/style_library/style_reference_repository.h"
#include "bench/bench_clock.h"
#include "bench/large_book.h"
#include "bench/woven_book.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

constexpr int RUNS = 5;
constexpr int ARTICLES = 2000;
const QString TIME = QStringLiteral("2026-03-01T14:05:09+00:00");

// 2,000 entries, half of them the author's own and enabled, each with traits, five craft cards
// and an article of 2,000 characters of the prose (about 20 MB in all).
QList<StyleReference> build_articles() {
    const QString prose = shared_prose().left(200000);
    QList<StyleReference> entries;
    for (int i = 0; i < ARTICLES; ++i) {
        StyleReference::Init init;
        init.author = i % 2 ? QStringLiteral("作者%1").arg(i % 50) : QStringLiteral("我");
        init.book_title = QStringLiteral("作品%1").arg(i);
        init.genre = QStringLiteral("奇幻");
        init.source_type = i % 2 ? StyleReference::EXTERNAL_AUTHOR : StyleReference::OWN_WORK;
        init.style_categories = {QStringLiteral("奇幻"), QStringLiteral("懸疑")};
        init.tags = {QStringLiteral("節奏"), QStringLiteral("視角")};
        init.style_traits = prose.mid((i * 997) % (prose.size() - 400), 300);
        init.craft_analysis = {{"foreshadow", prose.mid(i * 13 % 9000, 200)}, {"narration", prose.mid(i * 17 % 9000, 200)},
                               {"hook", prose.mid(i * 19 % 9000, 200)},       {"style", prose.mid(i * 23 % 9000, 200)},
                               {"character", prose.mid(i * 29 % 9000, 200)}};
        init.guidance_mode = i % 3 == 0 ? QStringLiteral("primary_template") : QStringLiteral("technique_guidance");
        init.article_text = prose.mid((i * 4099) % (prose.size() - 2100), 2000);
        init.permission_confirmed = true;
        init.enabled = i % 2 == 0;
        init.reference_id = QStringLiteral("article%1").arg(i);
        init.created_at = TIME;
        init.updated_at = TIME;
        entries.append(StyleReference(init));
    }
    return entries;
}

void copy_tree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(file, target)) std::printf("cannot copy %s\n", qPrintable(file));
    }
}

bool same_segments(const QString& a, const QString& b) {
    bool same = true;
    for (const auto& [segment, sources] : SegmentedNovelCache::SEGMENT_SOURCES) {
        QFile fa(BookPaths(a).segment_cache_file(segment)), fb(BookPaths(b).segment_cache_file(segment));
        if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.readAll() != fb.readAll()) {
            std::printf("  segment %s differs\n", qPrintable(segment));
            same = false;
        }
    }
    return same;
}

}  // namespace

int main() {
    const QTemporaryDir folder;
    const WovenBook book = build_woven_book();
    const QString root = write_woven_book_in(book, folder.path());
    StyleReferenceRepository(shared_style_library_path()).save_all(build_articles());
    std::printf("article database: %lld bytes\n", static_cast<long long>(QFileInfo(shared_style_library_path()).size()));

    ThreadTimed cold, restart, edit, warm;
    for (int r = 0; r < RUNS; ++r) {
        const QString copy = folder.filePath(QStringLiteral("cold%1").arg(r));
        copy_tree(BookPaths(root).data_dir(), BookPaths(copy).data_dir());
        cold.measure([&] { SegmentedNovelCache(copy).load_segments(); });
        // A restart: the segment files are there, the process remembers nothing of this copy.
        const QString again = folder.filePath(QStringLiteral("restart%1").arg(r));
        copy_tree(copy, again);
        restart.measure([&] { SegmentedNovelCache(again).load_segments(); });
    }
    qint64 segment_bytes = 0;
    std::printf("segment files:");
    for (const QFileInfo& file : QDir(BookPaths(folder.filePath(QStringLiteral("cold0"))).segment_cache_dir()).entryInfoList(QDir::Files)) {
        segment_bytes += file.size();
        std::printf(" %s %lld,", qPrintable(file.baseName()), static_cast<long long>(file.size()));
    }
    std::printf(" %lld bytes in all\n", static_cast<long long>(segment_bytes));

    const SegmentedNovelCache cache(root);
    cache.load_segments();
    const NovelRepository novel_store(BookPaths(root).novel());
    for (int r = 0; r < RUNS; ++r) {
        // Chapters spread over the book, first and last among them.
        const int chapter = r == 0 ? 0 : r == 1 ? 499 : 100 * r + 17;
        NovelDocument novel = novel_store.load();
        novel.chapters[chapter].content += QStringLiteral("林月兒在第%1次修改時來到青石城。").arg(r);
        novel_store.save(novel);
        cache.invalidate({QStringLiteral("chapter"), QStringLiteral("timeline"), QStringLiteral("event")});
        edit.measure([&] {
            const SegmentedCacheResult result =
                cache.load_segments({QStringLiteral("chapter"), QStringLiteral("timeline"), QStringLiteral("event")});
            if (result.rebuilt_segments.size() != 3) std::printf("  only %lld rebuilt\n", static_cast<long long>(result.rebuilt_segments.size()));
        });
        std::printf("  edit of chapter %d: cpu %.1f ms, elapsed %.1f ms\n", chapter + 1, edit.cpu.back(), edit.elapsed.back());
    }
    const QString check = folder.filePath(QStringLiteral("check"));
    copy_tree(BookPaths(root).data_dir(), BookPaths(check).data_dir());
    SegmentedNovelCache(check).load_segments();
    cache.load_segments();
    std::printf("segment files after the edits equal a cold build: %s\n", same_segments(root, check) ? "yes" : "NO");

    const NovelContextBuilder builder(root);
    AITaskOrchestrator orchestrator;
    const QString request = QStringLiteral("檢查林月兒與周星然在青石城的狀態與伏筆一致性");
    const QString selected = book.document.chapters[300].chapter_id;
    orchestrator.build_context(builder, request, QStringLiteral("consistency"), selected, QStringLiteral("high"));
    for (int r = 0; r < RUNS; ++r) {
        warm.measure([&] {
            orchestrator.build_context(builder, request, QStringLiteral("consistency"), selected, QStringLiteral("high"));
        });
    }
    std::printf("packet: %s\n", qPrintable(orchestrator.last_evidence_packet()->status_summary()));

    // The lock and the scan: the engine is made once, as a caller that holds the validated folder does.
    ThreadTimed lock_chapter, lock_log, scan;
    const CanonicalLockEngine engine(root);
    const QString prompt = shared_prose().mid(100000, 4000);
    engine.build(selected, request);
    CanonicalLock lock;
    for (int r = 0; r < RUNS; ++r) {
        lock_chapter.measure([&] { lock = engine.build(selected, request); });
        lock_log.measure([&] { engine.build(QString(), prompt); });
    }
    // An answer of the prose with a trigger sentence every 200 characters, half of them new names.
    QString answer;
    const QString prose = shared_prose().mid(300000, 20000);
    for (int i = 0; answer.size() < 10000; ++i) {
        answer += prose.mid(i * 200, 190);
        answer += i % 2 ? QStringLiteral("他施展了天罡拳%1。").arg(i) : QStringLiteral("少年名叫林月兒。");
    }
    answer.truncate(10000);
    NewFactReport report;
    for (int r = 0; r < RUNS * 4; ++r) scan.measure([&] { report = CanonicalLockEngine::scan_new_facts(answer, lock); });
    std::printf("lock: %lld characters, hash %s; scan: %lld candidates\n", static_cast<long long>(lock.text.size()),
                qPrintable(lock.source_hash.left(12)), static_cast<long long>(report.candidates.size()));

    cold.print("all segments cold", 2000);
    restart.print("all segments after a restart", 0);
    edit.print("chapter, timeline, event after one edit", 200);
    warm.print("warm build_context (consistency, high)", 100);
    lock_chapter.print("warm canonical lock of a chapter", 100);
    lock_log.print("warm canonical lock of the call log", 100);
    scan.print("new-fact scan of 10,000 characters", 10);
    return 0;
}
