// The story state ledger over a 3,000,000-character, 500-chapter book cut from the shared prose,
// with 300 characters (each with an alias), 1,500 items and equipment with owners, 500 skills with
// users, 500 map places and 200 location entries, and 20,000 approved story events in the book's
// store. Between the prose slices the text names the cast, places, items and skills beside the
// ledger's marker words, so that every rule fires. The time reported is the processor time of the
// building thread (a machine busy with other work disturbs it less); the elapsed time is a counter.
#include "app/books/book_paths.h"
#include "app/chapters/novel_document.h"
#include "app/characters/character.h"
#include "app/common/json_store.h"
#include "app/map_editor/map_entry.h"
#include "app/novel_debug/story_state_ledger_engine.h"
#include "app/story_events/story_event_repository.h"
#include "app/world/world_entry.h"
#include "bench/bench_clock.h"
#include "bench/large_book.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Sizes of the generated book and records; woven() and write_approved_events() take their indices
// modulo these, so names in the prose and in the events always match a record built here.
constexpr int CHAPTERS = 500;
constexpr int BOOK_CHARACTERS = 3'000'000;
constexpr int CAST = 300;
constexpr int ITEMS = 1500;
constexpr int SKILLS = 500;
constexpr int MAP_PLACES = 500;
constexpr int LOCATION_ENTRIES = 200;
constexpr int APPROVED_EVENTS = 20'000;
constexpr int PROSE_SLICE = 48;  // prose between two woven sentences
// One fixed time written as every event's approval, creation and update time, so the store file is
// the same on each run.
const QString TIME = QStringLiteral("2026-03-01T14:05:09+00:00");

// SURNAMES holds 31 characters and GIVEN 24; every generated name is a mix of their characters
// chosen by index arithmetic.
const QString SURNAMES = QStringLiteral("林蘇周陳趙吳鄭王馮褚衛蔣沈韓楊朱秦尤許何呂施張孔曹嚴華金魏陶姜");
const QString GIVEN = QStringLiteral("凡雪青遠月星辰嵐楓霜雲海山川風雨晴岳峰松竹梅蘭菊");

// Three characters: SURNAMES[i % 31], GIVEN[i / 31 % 24], GIVEN[(i * 7 + 3) % 24]. For i below
// 300, i / 31 stays under 10, so the pair (i % 31, i / 31) differs for each i and the cast's names
// are distinct. Example: i = 40 gives SURNAMES[9], GIVEN[1], GIVEN[283 % 24 = 19].
QString name_of(int i) { return QString(SURNAMES[i % SURNAMES.size()]) + GIVEN[i / SURNAMES.size() % GIVEN.size()] + GIVEN[(i * 7 + 3) % GIVEN.size()]; }
// GIVEN[i % 24], SURNAMES[i / 24 % 31], then a fixed last character; distinct for i below 744,
// which covers the 700 places used (map places 0..499, location entries 500..699).
QString place_of(int i) { return QString(GIVEN[i % GIVEN.size()]) + SURNAMES[i / GIVEN.size() % SURNAMES.size()] + QStringLiteral("城"); }
// Two GIVEN characters plus 1 to 3 copies of the suffix (1 + i / 625). Example: i = 700 gives
// GIVEN[4], GIVEN[29 % 24 = 5] and two copies.
QString item_of(int i) { return QString(GIVEN[i % GIVEN.size()]) + GIVEN[i / GIVEN.size() % GIVEN.size()] + QStringLiteral("劍").repeated(1 + i / 625); }
// The character pair repeats only every 576 indices, so the 500 skills get distinct names.
QString skill_of(int i) { return QString(GIVEN[i % GIVEN.size()]) + GIVEN[(i / GIVEN.size() + 5) % GIVEN.size()] + QStringLiteral("訣"); }

// The alias is a prefix with the name's last character, a separator, then the name's last two
// characters; woven case 7 writes that first form. Every 50th character (6 of 300) gets a status,
// and each gets skills i and i + 1.
QList<Character> build_cast() {
    QList<Character> cast;
    for (int i = 0; i < CAST; ++i) {
        Character::Init init{.name = name_of(i),
                             .alias = QStringLiteral("阿") + name_of(i).right(1) + QStringLiteral("、") + name_of(i).mid(1),
                             .age = QString::number(15 + i % 40) + QStringLiteral("歲"),
                             .status = i % 50 == 0 ? QStringLiteral("已死亡") : QString(),
                             .abilities = skill_of(i) + QStringLiteral("與") + skill_of(i + 1),
                             .character_id = QStringLiteral("c%1").arg(i)};
        cast.append(Character(init));
    }
    return cast;
}

// Even indices are items and odd ones equipment, each owned by one of the cast; locations use
// place indices 500..699, so they never repeat a map place.
QList<WorldEntry> build_world() {
    QList<WorldEntry> world;
    for (int i = 0; i < ITEMS; ++i)
        world.append(WorldEntry(i % 2 ? QStringLiteral("equipment") : QStringLiteral("item"), item_of(i),
                                {{QStringLiteral("owner"), name_of(i % CAST)}}));
    for (int i = 0; i < SKILLS; ++i)
        world.append(WorldEntry(QStringLiteral("skill"), skill_of(i), {{QStringLiteral("users"), name_of(i % CAST)}}));
    for (int i = 0; i < LOCATION_ENTRIES; ++i) world.append(WorldEntry(QStringLiteral("location"), place_of(MAP_PLACES + i)));
    return world;
}

QList<MapEntry> build_map() {
    QList<MapEntry> map;
    for (int i = 0; i < MAP_PLACES; ++i) map.append(MapEntry({.kind = MapEntry::CITY, .name = place_of(i)}));
    return map;
}

// The n-th woven sentence: one or two of the cast with a marker word and a record's name.
QString woven(int n) {
    const QString who = name_of(n % CAST);
    const QString other = name_of((n * 13 + 5) % CAST);
    // Nine sentence forms in turn; case 0 takes n % 700 and so reaches both map places and
    // location entries, while case 6 names no record besides `who`.
    switch (n % 9) {
    case 0: return who + QStringLiteral("來到") + place_of(n % (MAP_PLACES + LOCATION_ENTRIES)) + QStringLiteral("。");
    case 1: return who + QStringLiteral("受傷了，") + other + QStringLiteral("在旁。");
    case 2: return who + QStringLiteral("拿起") + item_of(n % ITEMS) + QStringLiteral("。");
    case 3: return who + QStringLiteral("把") + item_of(n % ITEMS) + QStringLiteral("交給") + other + QStringLiteral("。");
    case 4: return who + QStringLiteral("施展") + skill_of(n % SKILLS) + QStringLiteral("。");
    case 5: return who + QStringLiteral("今年") + QString::number(16 + n % 60) + QStringLiteral("歲。");
    case 6: return who + QStringLiteral("毫髮無傷地走來，他說起往事。");
    case 7: return QStringLiteral("阿") + who.right(1) + QStringLiteral("看著") + other + QStringLiteral("死去。");
    default: return other + QStringLiteral("在康復，") + who + QStringLiteral("復活了。");
    }
}

// Each chapter takes prose slices and woven sentences until it holds at least 3,000,000 / 500 =
// 6,000 characters, so chapters run slightly over and the book slightly over 3M. n goes on across
// chapters, so the nine forms do not restart at each chapter.
NovelDocument build_book() {
    ProseCutter prose;
    QList<Chapter> chapters;
    int n = 0;
    for (int c = 0; c < CHAPTERS; ++c) {
        QString content;
        while (content.size() < BOOK_CHARACTERS / CHAPTERS) content += prose.next(PROSE_SLICE) + woven(n++);
        // Chapter ids ch0..ch499 are the ids the approved events point at.
        chapters.append(Chapter(QStringLiteral("第%1章").arg(c + 1), content, {}, {}, QStringLiteral("ch%1").arg(c)));
    }
    return NovelDocument(QStringLiteral("基準"), chapters);
}

// The approved events, written with the keys the ledger reads and the times every stored event
// has (the store's own form, all 34 keys, would pass its byte limit at 20,000 events); the store
// reads the missing keys as their defaults.
void write_approved_events(const BookPaths& paths) {
    // Event type is types[i % 8]; the first four types get a fixed object word and the last four
    // an item name.
    const char* types[] = {"location", "health", "life", "age", "skill_use", "item_gain", "item_loss", "item_transfer"};
    ordered_json events = ordered_json::array();
    for (int i = 0; i < APPROVED_EVENTS; ++i) {
        // 20,000 events over 500 chapters gives 40 per chapter; sequence 1 + (i / 500) * 3 runs 1,
        // 4, …, 118 within each chapter. Example: i = 1234 is chapter 234, sequence 7.
        const int chapter = i % CHAPTERS;
        events.push_back({{"chapter_id", to_std(QStringLiteral("ch%1").arg(chapter))},
                          {"chapter_title", to_std(QStringLiteral("第%1章").arg(chapter + 1))},
                          {"sequence", 1 + (i / CHAPTERS) * 3},
                          {"event_type", types[i % 8]},
                          {"actor_name", to_std(name_of(i % CAST))},
                          {"location_name", to_std(place_of(i % MAP_PLACES))},
                          {"object_name", to_std(i % 8 < 4 ? QStringLiteral("輕傷") : item_of(i % ITEMS))},
                          {"recipient_name", to_std(name_of((i + 1) % CAST))},
                          {"status", "approved"},
                          {"approved_at", to_std(TIME)},
                          {"event_id", to_std(QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0')))},
                          {"created_at", to_std(TIME)},
                          {"updated_at", to_std(TIME)}});
    }
    // The data folder is made before the story events file is written into it.
    QDir().mkpath(paths.data_dir());
    write_json_file(paths.story_events(), ordered_json{{"format_version", 3}, {"events", events}});
}

// Everything is built once outside the loop; only engine.build() is timed. Both variants write the
// events file, but without the store the engine gets an empty root and so no book folder.
void run(benchmark::State& state, bool with_store) {
    QTemporaryDir folder;
    const BookPaths paths(folder.path());
    write_approved_events(paths);
    const NovelDocument book = build_book();
    const QList<Character> cast = build_cast();
    const QList<WorldEntry> world = build_world();
    const QList<MapEntry> map = build_map();
    qsizetype length = 0;
    // Counted once; reported as a counter on every iteration.
    for (const Chapter& chapter : book.chapters) length += chapter.content.size();
    const StoryStateLedgerEngine engine(with_store ? folder.path() : QString());
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double cpu_start = thread_cpu_ms();
        const StateLedgerResult result = engine.build(book, cast, world, map);
        // With UseManualTime this thread processor time, in seconds, is the reported time.
        state.SetIterationTime((thread_cpu_ms() - cpu_start) / 1e3);
        // Counters are set on each iteration, so the values reported are those of the last build.
        state.counters["elapsed_ms"] = double(timer.nsecsElapsed()) / 1e6;
        state.counters["events"] = double(result.events.size());
        state.counters["issues"] = double(result.issues.size());
        state.counters["checks"] = double(result.checks.size());
        state.counters["book_chars"] = double(length);
    }
}

// Reading the approved events alone: the part of a build that the store costs.
void run_store(benchmark::State& state) {
    QTemporaryDir folder;
    const BookPaths paths(folder.path());
    write_approved_events(paths);
    // One store for all iterations; each iteration calls load_approved() on it again.
    const StoryEventRepository store(paths.story_events());
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double cpu_start = thread_cpu_ms();
        const QList<StoryEvent> events = store.load_approved();
        state.SetIterationTime((thread_cpu_ms() - cpu_start) / 1e3);
        state.counters["elapsed_ms"] = double(timer.nsecsElapsed()) / 1e6;
        state.counters["approved"] = double(events.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The lambda copies with_store, so each registered benchmark keeps its own flag after the loop
    // ends.
    for (const bool with_store : {true, false}) {
        const std::string name = std::string("story_state_ledger/3M_500_chapters/") +
                                 (with_store ? "20000_approved_events" : "no_book_folder");
        // Three iterations, since each build covers the whole 3M-character book.
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) { run(state, with_store); })
            ->Iterations(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    // Twenty iterations of the store read alone, timed by processor time like the builds.
    benchmark::RegisterBenchmark("story_state_ledger/load_approved_20000", run_store)
        ->Iterations(20)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
