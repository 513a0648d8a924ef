// The chapter linked update on the woven book (bench/woven_book.h): 500 chapters and about
// 3,000,000 characters of the shared prose naming its records, a full story database (300
// characters with aliases, 5,000 world entries, 500 map entries, 500 beats, 500 foreshadows; 1,900
// links, so that an apply has room to add some; a graph of one node per person), a growth log at
// its limits and 8,500 story events, which makes a data folder of about 30 MB. One chapter is made
// 20,000 characters long.
//
// Prints, as median and maximum of several runs:
// - `analyze` of that chapter, store reads included (a coordinator that has built its pipeline),
//   and the first analysis of a new coordinator, which also builds the pipeline;
// - the preview dialog from its construction until its table is filled, the part of that which
//   holds the GUI thread (the analysis runs as a background job, the rows are fitted in passes) and
//   its longest single hold;
// - an apply of 50 candidates with its backup, and the undo that takes it back.
// Run it on one core: taskset -c 2 build-dev/bench/bench_linked_update
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_linked_update_coordinator.h"
#include "app/chapters/desk/chapter_linked_update_dialog.h"
#include "app/data_safety/book_backup_service.h"
#include "app/growth/growth_record_repository.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/relationship_graph/relationship_graph_synchronizer.h"
#include "app/story_events/story_event_repository.h"
#include "bench/page_bench.h"
#include "bench/story_book.h"
#include "bench/woven_book.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int RUNS = 5;
constexpr int CHAPTER_INDEX = 250;
constexpr qsizetype CHAPTER_CHARACTERS = 20000;
constexpr qsizetype KEPT_EVENTS = 8500;

void print_figures(const char* what, const std::vector<double>& times, double goal_ms) {
    const BenchFigures f = figures_of(times);
    std::printf("%-46s median %7.1f ms, max %7.1f ms", what, f.median, f.max);
    if (goal_ms > 0) std::printf(" (goal < %.0f ms)", goal_ms);
    std::printf("\n");
}

qint64 folder_bytes(const QString& folder) {
    qint64 bytes = 0;
    QDirIterator it(folder, {QStringLiteral("*.json")}, QDir::Files);
    while (it.hasNext()) bytes += QFileInfo(it.next()).size();
    return bytes;
}

double elapsed_ms(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    OffscreenBenchApplication application(argc, argv);
    const QTemporaryDir folder;
    const QString root = folder.path() + QStringLiteral("/book");
    const BookPaths paths(root);

    WovenBook book = build_woven_book();
    // One long chapter: the text of this chapter and the next ones, cut to 20,000 characters.
    QString long_text;
    for (int i = CHAPTER_INDEX; long_text.size() < CHAPTER_CHARACTERS; ++i) long_text += book.document.chapters[i].content;
    Chapter& chapter = book.document.chapters[CHAPTER_INDEX];
    chapter.content = long_text.left(CHAPTER_CHARACTERS);
    const QString chapter_id = chapter.chapter_id;
    // Room for the links an apply adds: the store holds at most 2,000.
    book.links.erase(book.links.begin() + 1900, book.links.end());
    write_woven_book(book, paths);
    // A graph in step with the cast (one node per person), as the relationship page keeps it: an
    // apply that changes people synchronises the graph, and the store holds at most 300 nodes.
    GraphSyncResult graph = RelationshipGraphSynchronizer::synchronize(book.characters, book.links, {}, {});
    if (graph.relations.size() > RelationshipGraphRepository::MAX_RELATIONS)
        graph.relations.erase(graph.relations.begin() + RelationshipGraphRepository::MAX_RELATIONS, graph.relations.end());
    RelationshipGraphRepository(paths.character_relations()).save(graph.nodes, graph.relations);
    // Room for the events an apply adds (the store holds at most 20,000), and a data folder of about
    // 30 MB with the growth log at its limits.
    const StoryEventRepository events(paths.story_events());
    QList<StoryEvent> stored_events = events.load_all();
    stored_events.erase(stored_events.begin() + KEPT_EVENTS, stored_events.end());
    events.save_all(stored_events);
    write_bench_growth_log(GrowthRecordRepository(paths.growth_history()));
    std::printf("data folder: %.1f MB; chapter %d: %lld characters\n", folder_bytes(paths.data_dir()) / 1e6,
                CHAPTER_INDEX + 1, static_cast<long long>(chapter.content.size()));

    // The analysis, store reads included.
    std::vector<double> first_times;
    std::vector<double> analysis_times;
    qsizetype candidates = 0;
    for (int run = 0; run < RUNS; ++run) {
        ChapterLinkedUpdateCoordinator coordinator(root);
        QElapsedTimer timer;
        timer.start();
        candidates = coordinator.analyze(chapter_id).candidates().size();
        first_times.push_back(elapsed_ms(timer));
        timer.start();
        coordinator.analyze(chapter_id);
        analysis_times.push_back(elapsed_ms(timer));
    }
    std::printf("candidates: %lld\n", static_cast<long long>(candidates));
    print_figures("analyze (stores read, pipeline built)", analysis_times, 300);
    print_figures("first analyze of a coordinator", first_times, 0);

    // The dialog: built, analysed in its job, table filled. The GUI thread waits meanwhile, so its
    // processor time is what the dialog holds it for.
    std::vector<double> open_times;
    std::vector<double> build_times;
    std::vector<double> gui_times;
    std::vector<double> hold_times;
    for (int run = 0; run < RUNS; ++run) {
        QElapsedTimer timer;
        timer.start();
        const double gui_start = thread_cpu_ms();
        ChapterLinkedUpdateDialog dialog(root, chapter_id);
        dialog.show();
        build_times.push_back(thread_cpu_ms() - gui_start);
        const HeldWatch held;
        wait_until([&] { return !dialog.is_analysing(); });
        const double longest = held.longest_ms();
        QCoreApplication::processEvents();  // a paint of the filled table
        open_times.push_back(elapsed_ms(timer));
        gui_times.push_back(thread_cpu_ms() - gui_start);
        hold_times.push_back(longest);
        if (dialog.table->rowCount() != candidates) std::printf("rows: %d\n", dialog.table->rowCount());
    }
    print_figures("dialog open with its table", open_times, 600);
    print_figures("  GUI thread in all (processor time)", gui_times, 0);
    print_figures("  GUI thread: building and first show", build_times, 0);
    print_figures("  GUI thread: longest hold while it waits", hold_times, 0);
    std::vector<double> check_times;
    for (int run = 0; run < RUNS; ++run) {
        const double start = thread_cpu_ms();
        const BookBackupService check(root);
        check_times.push_back(thread_cpu_ms() - start);
    }
    print_figures("  in the first job: the book's check", check_times, 0);

    // Apply of 50 candidates with the backup, then the undo.
    ChapterLinkedUpdateCoordinator coordinator(root);
    const LinkedUpdateReport report = coordinator.analyze(chapter_id);
    // 50 of them, every kind that stands alone first (fields, foreshadows, events, new world
    // entries), then links. Candidates that need another one ticked (a relation or a holder of a new
    // record) are left out, and so are new people: the graph holds a node for each of the 300
    // already, its limit.
    QStringList ids;
    for (const bool links : {false, true}) {
        for (const LinkedUpdateCandidate& candidate : report.candidates()) {
            const QString& type = candidate.change_type();
            if (type == LinkedUpdateCandidate::NEW_CHARACTER || type == LinkedUpdateCandidate::ENTITY_LINK_BY_NAME ||
                type == LinkedUpdateCandidate::WORLD_FIELD_BY_NAME ||
                type == LinkedUpdateCandidate::CHARACTER_LOCATION_BY_NAME)
                continue;
            if ((type == LinkedUpdateCandidate::ENTITY_LINK) == links && ids.size() < 50)
                ids.append(candidate.candidate_id());
        }
    }
    std::vector<double> apply_times;
    std::vector<double> undo_times;
    LinkedUpdateApplyResult result;
    for (int run = 0; run < RUNS; ++run) {
        QElapsedTimer timer;
        timer.start();
        result = coordinator.apply(report, ids);
        apply_times.push_back(elapsed_ms(timer));
        timer.start();
        coordinator.undo_last();
        undo_times.push_back(elapsed_ms(timer));
    }
    std::printf("applied %d (links %d, characters %d, world %d, foreshadows %d, events %d) of %lld ticked\n",
                result.applied_count, result.link_count, result.character_count, result.world_count,
                result.foreshadow_count, result.event_count, static_cast<long long>(ids.size()));
    print_figures("apply of 50 candidates with its backup", apply_times, 1500);
    print_figures("undo", undo_times, 1500);

    // The whole-book backup and restore alone, which both hold the GUI thread as well.
    const BookBackupService backups(root);
    std::vector<double> backup_times;
    std::vector<double> restore_times;
    std::vector<double> fingerprint_times;
    for (int run = 0; run < RUNS; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QString path = backups.create_backup(QStringLiteral("bench"), QStringLiteral("bench")).path();
        backup_times.push_back(elapsed_ms(timer));
        timer.start();
        coordinator.history().data_fingerprint();
        fingerprint_times.push_back(elapsed_ms(timer));
        timer.start();
        backups.restore_backup(path);
        restore_times.push_back(elapsed_ms(timer));
    }
    print_figures("  of which: whole-book backup", backup_times, 0);
    print_figures("  of which: data fingerprint", fingerprint_times, 0);
    print_figures("  of which: whole-book restore", restore_times, 0);
    return 0;
}
