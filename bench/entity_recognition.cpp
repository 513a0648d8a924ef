// The entity recogniser over the shared prose repeated to 300,000 and to 3,000,000 characters, once
// on a book without canon and once on a canon whose names occur in the prose: 300 characters with
// two aliases each, 2,000 world entries and 200 map places. Prints characters per second and the
// ratio of the long run to the short one.
#include "app/books/book_paths.h"
#include "app/common/json_store.h"
#include "app/manuscript_analysis/manuscript_entity_recognizer.h"
#include "bench/large_book.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

constexpr int CANON_CHARACTERS = 300;
constexpr int CANON_WORLD_ENTRIES = 2000;
constexpr int CANON_PLACES = 200;
constexpr qsizetype SHORT_TEXT = 300'000;
constexpr qsizetype LONG_TEXT = 3'000'000;

bool all_letters(const QString& s) {
    return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.isLetter(); });
}

// Words of the prose, so that the canon's names occur in the text.
class WordCutter {
public:
    QString next(int length) {
        QString word;
        do {
            prose_.next(41);
            word = prose_.next(length);
        } while (!all_letters(word));
        return word;
    }

private:
    ProseCutter prose_;
};

void write_canon(const QString& root) {
    WordCutter words;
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

QString prose_of(qsizetype length) {
    ProseCutter prose;
    return prose.next(length);
}

std::map<std::pair<bool, qsizetype>, double> seconds_of;

void run(benchmark::State& state, bool with_canon, qsizetype length) {
    QTemporaryDir folder;
    if (with_canon) write_canon(folder.path());
    const ManuscriptEntityRecognizer recognizer(folder.path());
    const QString content = prose_of(length);
    qsizetype mentions = 0;
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const EntityRecognitionResult result = recognizer.recognize(content);
        seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        mentions = result.mentions.size();
        benchmark::DoNotOptimize(result);
    }
    seconds_of[{with_canon, length}] = seconds;
    state.counters["chars_per_s"] = double(length) / seconds;
    state.counters["mentions"] = double(mentions);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const bool canon : {false, true}) {
        for (const qsizetype length : {SHORT_TEXT, LONG_TEXT}) {
            const std::string name = std::string(canon ? "canon" : "empty_canon") + "/" + std::to_string(length);
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) { run(state, canon, length); })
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
