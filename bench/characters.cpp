// Load and save of a cast of 300 characters (the store has no limit; 300 is a large cast), each
// with every text field filled with prose and ten custom pairs: about 3,000 characters a person.
#include "app/characters/character_repository.h"
#include "bench/story_book.h"
#include "bench/store_bench.h"

namespace {

using Fixture = StoreBenchFixture<CharacterRepository, QList<Character>>;

Fixture& fixture() {
    static Fixture f(&BookPaths::characters, build_bench_cast(), "300 characters");
    return f;
}

[[maybe_unused]] const bool REGISTERED = register_store_benchmarks(&fixture);

}  // namespace

BENCHMARK_MAIN();
