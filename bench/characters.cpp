// Load and save of a cast of 300 characters (the store has no limit; 300 is a large cast), each
// with every text field filled with prose and ten custom pairs: about 3,000 characters a person.
#include "app/characters/character_repository.h"
#include "bench/large_book.h"
#include "bench/store_bench.h"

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

using Fixture = StoreBenchFixture<CharacterRepository, QList<Character>>;

Fixture& fixture() {
    static Fixture f(&BookPaths::characters, build_cast(), "300 characters");
    return f;
}

[[maybe_unused]] const bool REGISTERED = register_store_benchmarks(&fixture);

}  // namespace

BENCHMARK_MAIN();
