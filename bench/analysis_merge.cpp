// The end of stage 2 of a manuscript analysis on the 3,000,000-character, 500-chapter book with a
// full story database (300 characters, 5,000 world entries in 45 categories, 500 map entries):
// twelve answers, each at the prompt's caps (20 characters, 30 world entries, 20 map entries and
// 30 links, half of the names already in the book), merged; then the rule fallback with the
// stage-1 scan's candidates, the identity reveals over the whole book and the canon filter, each
// building its reader of the stores as an analysis does. One run is timed by the processor time of
// its thread; the goal is under 300 ms.
#include "app/characters/character_repository.h"
#include "app/import_export/import_proposal.h"
#include "app/manuscript_analysis/analysis_answer_merge.h"
#include "app/manuscript_analysis/character_identity_resolver.h"
#include "app/manuscript_analysis/fast_manuscript_classifier.h"
#include "app/manuscript_analysis/manuscript_analysis_engine.h"
#include "app/map_editor/map_repository.h"
#include "app/recognition_templates/canonical_entity_registry.h"
#include "app/world/world_repository.h"
#include "bench/bench_clock.h"
#include "bench/large_book.h"
#include "bench/story_book.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int ANSWERS = 12;
constexpr int CHARACTERS_PER_ANSWER = 20;
constexpr int WORLD_PER_ANSWER = 30;
constexpr int MAP_PER_ANSWER = 20;
constexpr int LINKS_PER_ANSWER = 30;

// Each call takes the next stretch of the cutter's prose, so the fields of all twelve answers get
// different text rather than one repeated string.
std::string prose(ProseCutter& cutter, int length) { return to_std(cutter.next(length)); }

// Built once through fixture(), so writing the book, building the 500-chapter document and the
// stage-1 scan all happen outside the timed runs; the answers are kept as the JSON objects that
// merge_answer reads.
struct Fixture {
    QTemporaryDir folder;
    ImportProposal source;
    FastClassificationResult scan;
    std::unique_ptr<ManuscriptAnalysisEngine> engine;  // its categories and link types
    QList<ordered_json> answers;

    Fixture() {
        const BookPaths paths(folder.path());
        write_bench_story_book(paths);
        // The engine is only used for its schema registry and allowed link types, which each run
        // hands to a fresh merge.
        engine = std::make_unique<ManuscriptAnalysisEngine>(folder.path(), nullptr);

        source.source_path = QStringLiteral("目前新書文章");
        source.document = build_large_novel(500, 3'000'000);
        FastManuscriptClassifier classifier(folder.path());
        // The scan's candidates feed both the rule fallback and the names given to the identity
        // resolver.
        scan = classifier.scan(source);

        const QList<Character> cast = CharacterRepository(paths.characters()).load_all();
        const QList<WorldEntry> world = WorldRepository(paths.world()).load_all();
        const QList<MapEntry> map = MapRepository(paths.map()).load_all();
        const QList<CategorySchema>& schemas = engine->schema_registry()->schemas();
        ProseCutter cutter;
        for (int a = 0; a < ANSWERS; ++a) {
            ordered_json answer = {{"characters", ordered_json::array()}, {"world_entries", ordered_json::array()},
                                   {"map_entries", ordered_json::array()}, {"links", ordered_json::array()},
                                   {"warnings", ordered_json::array({prose(cutter, 80)})}};
            // Even indices reuse a stored name and odd ones get a fresh name made from the prefix,
            // the answer and the index: for answer 3, index 5 gives "新角色3_5". Half of each
            // answer's names therefore match records already in the book.
            const auto name_of = [&](int i, const QString& known, const char* prefix) {
                return i % 2 == 0 ? to_std(known) : prefix + std::to_string(a) + "_" + std::to_string(i);
            };
            for (int i = 0; i < CHARACTERS_PER_ANSWER; ++i) {
                // The cast index advances by 20 per answer, so answer 11 uses indices 220 to 239
                // and only wraps once the cast is shorter than 240.
                ordered_json character = {{"name", name_of(i, cast[(a * CHARACTERS_PER_ANSWER + i) % cast.size()].name, "新角色")}};
                for (const char* key : {"alias", "role", "appearance", "personality", "goals", "background", "relationships"})
                    character[key] = prose(cutter, 120);
                answer["characters"].push_back(character);
            }
            for (int i = 0; i < WORLD_PER_ANSWER; ++i) {
                // The stride of 7 spreads the picked world entries across the store instead of
                // taking one run of neighbours.
                const WorldEntry& known = world[(a * WORLD_PER_ANSWER + i) * 7 % world.size()];
                // An entry with a stored name keeps that entry's own category schema. A new name
                // takes schema i modulo the schema count, so the new entries fall in varied
                // categories.
                const CategorySchema& schema = i % 2 == 0 ? *find_category_schema(schemas, known.category) : schemas[i % schemas.size()];
                ordered_json fields = ordered_json::object();
                // Every field of the chosen schema is filled, so each entry is as large as its
                // category allows.
                for (const auto& field : schema.fields) fields[to_std(field.first)] = prose(cutter, 60);
                answer["world_entries"].push_back({{"category", to_std(schema.key)},
                                                   {"name", name_of(i, known.name, "新設定")},
                                                   {"tags", ordered_json::array({prose(cutter, 4), prose(cutter, 4)})},
                                                   {"fields", fields}});
            }
            for (int i = 0; i < MAP_PER_ANSWER; ++i) {
                const MapEntry& known = map[(a * MAP_PER_ANSWER + i) % map.size()];
                answer["map_entries"].push_back({{"kind", to_std(known.kind)}, {"name", name_of(i, known.name, "新地點")},
                                                 {"affiliation", prose(cutter, 20)}, {"description", prose(cutter, 200)}});
            }
            for (int i = 0; i < LINKS_PER_ANSWER; ++i) {
                const Character& person = cast[(a * LINKS_PER_ANSWER + i) % cast.size()];
                // A stride of 11 picks the link targets apart from the world entries at 279. Both
                // link ends name stored records, with the target type written as "world:" plus the
                // category.
                const WorldEntry& thing = world[(a * LINKS_PER_ANSWER + i) * 11 % world.size()];
                answer["links"].push_back({{"source_type", "character"}, {"source_name", to_std(person.name)},
                                           {"relation_type", "持有"}, {"target_type", to_std("world:" + thing.category)},
                                           {"target_name", to_std(thing.name)}, {"description", prose(cutter, 100)}});
            }
            answers.append(std::move(answer));
        }
        std::printf("book: %lld chapters; stage 1: %lld candidates; %d answers\n",
                    static_cast<long long>(source.document.chapters.size()),
                    static_cast<long long>(scan.candidates.size()), ANSWERS);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_MergeFallbackRevealsCanonFilter(benchmark::State& state) {
    Fixture& f = fixture();
    qsizetype characters = 0, world = 0, map = 0, links = 0, updates = 0, warnings = 0;
    // Each step's share, summed over the runs.
    double step_ms[5] = {};
    for (auto _ : state) {
        // mark holds the thread CPU time where the current step began, and start_ms holds where
        // the whole run began.
        double mark = thread_cpu_ms();
        const double start_ms = mark;
        // Each lap adds the CPU time since the last mark to that step's slot and moves the mark
        // forward. Slots 0 to 4 match the counter names at 353, in order.
        const auto lap = [&mark, &step_ms](int step) {
            const double now = thread_cpu_ms();
            step_ms[step] += now - mark;
            mark = now;
        };
        // A new merge in every run, so no run starts with the records of the one before it.
        AnalysisAnswerMerge merge(*f.engine->schema_registry(), f.engine->allowed_link_types());
        for (const ordered_json& answer : f.answers) merge.merge_answer(answer);
        lap(0);
        merge.add_rule_fallback(f.scan.candidates);
        lap(1);
        const CharacterIdentityResolver resolver(f.folder.path());
        merge.add_identity_reveals(
            resolver.resolve(f.source.document, AnalysisAnswerMerge::identity_candidate_names(f.scan.candidates)));
        lap(2);
        // Building the registry is timed alone under lap 3, apart from the filtering it then does
        // under lap 4.
        const CanonicalEntityRegistry canon(f.folder.path());
        lap(3);
        merge.apply_canon_filter(canon);
        lap(4);
        // The benchmark reports this thread CPU time, converted from milliseconds to seconds,
        // because it runs with UseManualTime.
        state.SetIterationTime((thread_cpu_ms() - start_ms) / 1e3);
        // Only the last run's sizes are kept; the counters report them.
        characters = merge.characters().size();
        world = merge.world_entries().size();
        map = merge.map_entries().size();
        links = merge.link_specs().size();
        updates = merge.identity_updates().size();
        warnings = merge.warnings().size();
    }
    if (warnings == 0) state.SkipWithError("the canon filter removed nothing: the answers do not name the book's records");
    state.counters["characters"] = double(characters);
    state.counters["world"] = double(world);
    state.counters["map"] = double(map);
    state.counters["links"] = double(links);
    state.counters["identity_updates"] = double(updates);
    const char* steps[] = {"merge_ms", "fallback_ms", "reveals_ms", "canon_read_ms", "canon_filter_ms"};
    // Each step's total over the run's iterations divided by their count. With Iterations(5), that
    // is the sum of five runs divided by 5; step_ms is local to the call, so every repetition
    // starts from zero.
    for (int step = 0; step < 5; ++step) state.counters[steps[step]] = step_ms[step] / double(state.iterations());
}

}  // namespace

// Three repetitions of five runs each; the reported times are the values passed to
// SetIterationTime.
BENCHMARK(BM_MergeFallbackRevealsCanonFilter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK_MAIN();
