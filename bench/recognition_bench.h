#pragma once
// The recognition benchmarks' common frame: a recogniser over the shared prose repeated to 300,000
// and to 3,000,000 characters, once on a book without canon and once on a canon whose names all
// occur in the prose, so that known names are found, resolved and scored all through the text:
// 300 characters (a three-character name and two aliases each), 2,000 world entries over seven
// categories and 200 map entries, with fixed ids. Each run is one call timed by the processor time
// of its thread, so that other work on the machine does not count; the program prints characters
// per second and the ratio of the long run to the short one.
#include "app/books/book_paths.h"
#include "app/common/json_store.h"
#include "app/common/json_text.h"
#include "bench/bench_clock.h"
#include "bench/large_book.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

constexpr int CANON_CHARACTERS = 300;
constexpr int CANON_WORLD_ENTRIES = 2000;
constexpr int CANON_PLACES = 200;

// Runs of letters of the prose, so that the canon's names occur in the text.
class ProseWordCutter {
public:
    QString next(int length) {
        QString word;
        do {
            prose_.next(41);
            word = prose_.next(length);
        } while (!std::all_of(word.cbegin(), word.cend(), [](QChar c) { return c.isLetter(); }));
        return word;
    }

private:
    ProseCutter prose_;
};

// Writes the canon's character, world and map stores into the book folder.
inline void write_recognition_canon(const QString& root) {
    ProseWordCutter words;
    const BookPaths paths(root);
    ordered_json cast = ordered_json::array();
    for (int i = 0; i < CANON_CHARACTERS; ++i) {
        const QString alias = words.next(2) + QStringLiteral("、") + words.next(3);
        cast.push_back({{"name", to_std(words.next(3))}, {"alias", to_std(alias)}, {"character_id", "c" + std::to_string(i)}});
    }
    write_json_file(paths.characters(), cast);
    const char* categories[] = {"item", "equipment", "skill", "faction", "monster", "pet", "race"};
    ordered_json world = ordered_json::array();
    for (int i = 0; i < CANON_WORLD_ENTRIES; ++i)
        world.push_back({{"entry_id", "w" + std::to_string(i)}, {"category", categories[i % 7]},
                         {"name", to_std(words.next(2 + i % 3))}});
    write_json_file(paths.world(), ordered_json{{"format_version", 1}, {"entries", world}});
    const char* kinds[] = {"city", "region", "faction"};
    ordered_json map = ordered_json::array();
    for (int i = 0; i < CANON_PLACES; ++i)
        map.push_back({{"entry_id", "m" + std::to_string(i)}, {"kind", kinds[i % 3]}, {"name", to_std(words.next(2 + i % 2))}});
    write_json_file(paths.map(), ordered_json{{"format_version", 1}, {"entries", map}});
}

// The first `length` characters of the shared prose, repeated as often as needed.
inline QString prose_of(qsizetype length) {
    ProseCutter prose;
    return prose.next(length);
}

// Analyses one text and gives the number of findings to report.
using RecognitionCall = std::function<qsizetype(const QString& content)>;
// Builds the recogniser under test on a book folder.
using RecognitionSetUp = std::function<RecognitionCall(const QString& book_root)>;

// Registers and runs the four runs (empty canon and canon, 300k and 3M characters), reporting the
// findings under `counter`, then prints the long/short ratio of each canon.
inline int run_recognition_benchmarks(int argc, char** argv, const char* counter, const RecognitionSetUp& set_up) {
    constexpr qsizetype SHORT_TEXT = 300'000;
    constexpr qsizetype LONG_TEXT = 3'000'000;
    static std::map<std::pair<bool, qsizetype>, double> seconds_of;
    benchmark::Initialize(&argc, argv);
    for (const bool canon : {false, true}) {
        for (const qsizetype length : {SHORT_TEXT, LONG_TEXT}) {
            const std::string name = std::string(canon ? "canon" : "empty_canon") + "/" + std::to_string(length);
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                QTemporaryDir folder;
                if (canon) write_recognition_canon(folder.path());
                const RecognitionCall call = set_up(folder.path());
                const QString content = prose_of(length);
                qsizetype findings = 0;
                double seconds = 0;
                for (auto _ : state) {
                    const double start_ms = thread_cpu_ms();
                    findings = call(content);
                    seconds = (thread_cpu_ms() - start_ms) / 1e3;
                    state.SetIterationTime(seconds);
                }
                seconds_of[{canon, length}] = seconds;
                state.counters["chars_per_s"] = double(length) / seconds;
                state.counters[counter] = double(findings);
            })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    for (const bool canon : {false, true}) {
        const auto short_run = seconds_of.find({canon, SHORT_TEXT});
        const auto long_run = seconds_of.find({canon, LONG_TEXT});
        if (short_run == seconds_of.end() || long_run == seconds_of.end()) continue;
        std::printf("%s: 3M run / 300k run = %.2f\n", canon ? "canon" : "empty canon", long_run->second / short_run->second);
    }
    benchmark::Shutdown();
    return 0;
}
