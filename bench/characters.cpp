// Load and save of a cast of 300 characters (the store has no limit; 300 is a large cast), each
// with every text field filled with prose and ten custom pairs: about 3,000 characters a person.
#include "app/books/book_paths.h"
#include "app/characters/character_repository.h"
#include "bench/large_book.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int CHARACTERS = 300;
constexpr int FIELD_CHARACTERS = 150;   // each of the fifteen text fields
constexpr int CUSTOM_PAIRS = 10;
constexpr int CUSTOM_CHARACTERS = 80;   // each custom value

QList<Character> build_cast() {
    constexpr int PER_CHARACTER = 15 * FIELD_CHARACTERS + CUSTOM_PAIRS * CUSTOM_CHARACTERS;
    const NovelDocument prose = build_large_novel(CHARACTERS, CHARACTERS * PER_CHARACTER);
    QList<Character> cast;
    for (int i = 0; i < CHARACTERS; ++i) {
        const QString& text = prose.chapters[i].content;
        qsizetype at = 0;
        const auto take = [&](int n) {
            const QString piece = text.mid(at, n);
            at += n;
            return piece;
        };
        Character::Init init;
        for (const Character::TextField& field : Character::TEXT_FIELDS) init.*field.member = take(FIELD_CHARACTERS);
        init.name = QStringLiteral("人物%1").arg(i);
        for (int k = 0; k < CUSTOM_PAIRS; ++k)
            init.custom_fields.append({QStringLiteral("欄位%1").arg(k), take(CUSTOM_CHARACTERS)});
        init.character_id = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
        cast.append(Character(init));
    }
    return cast;
}

struct Fixture {
    QTemporaryDir folder;
    QList<Character> cast = build_cast();
    CharacterRepository repository{BookPaths(folder.path()).characters()};

    Fixture() {
        repository.save_all(cast);
        std::printf("characters.json: %d characters, %lld bytes\n", CHARACTERS,
                    static_cast<long long>(QFileInfo(repository.path()).size()));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_Load(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.repository.load_all());
}

void BM_Save(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.repository.save_all(f.cast);
}

}  // namespace

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
