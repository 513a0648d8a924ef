// Building the canon registry and the recognition template library of a large book, and typing
// names with the library: 2,000 characters (aliases and a 稱號 field each), 5,000 world entries,
// 500 map entries and 2,000 custom templates; then 100,000 calls of resolve on tokens and
// sentences of the kinds the recognisers pass (canon names, aliases, titles, custom names, new
// names with typical endings, plain words) in sentences cut from the shared prose sample.
#include "app/characters/character_repository.h"
#include "app/map_editor/map_repository.h"
#include "app/recognition_templates/canonical_entity_registry.h"
#include "app/recognition_templates/recognition_template_repository.h"
#include "app/recognition_templates/shared_recognition_template_library.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_repository.h"
#include "bench/bench_clock.h"
#include "bench/large_book.h"
#include "bench/story_book.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

namespace {

// Fixed sizes of the generated book; main rejects any run whose registry does not hold exactly
// CHARACTERS + WORLD_ENTRIES + MAP_ENTRIES entities.
constexpr int CHARACTERS = 2000;
constexpr int WORLD_ENTRIES = 5000;
constexpr int MAP_ENTRIES = 500;
constexpr int CUSTOM_TEMPLATES = 2000;
constexpr int RESOLVE_CALLS = 100'000;
constexpr int RUNS = 7;

const QStringList SURNAMES = {"林", "蘇", "陳", "王", "李", "張", "趙", "葉", "蕭", "沈", "顧", "秦", "韓", "唐", "白"};
const QStringList GIVEN = {"凡", "雪", "遠", "明", "青", "霜", "雲", "辰", "嵐", "月", "風", "寒", "瑤", "晨", "玄", "墨"};
const QStringList ITEM_ENDINGS = {"劍", "刀", "珠", "甲", "袍", "鼎", "符", "戒指", "令", "獸", "龍", "宗", "門", "訣", "術"};
const QStringList WORLD_CATEGORIES = {"item", "equipment", "monster", "pet", "faction", "race", "world_rule", "timeline"};

// Mixed-radix name: surname from i mod 15, then given characters from (i / 15) mod 16 and (i /
// 240) mod 16, so the three characters differ for every i below 3840 and the number suffix is 0
// for all 2,000 characters; i = 17 gives 陳雪凡0.
QString person_name(int i) {
    return SURNAMES[i % SURNAMES.size()] + GIVEN[(i / SURNAMES.size()) % GIVEN.size()] +
           GIVEN[(i / (SURNAMES.size() * GIVEN.size())) % GIVEN.size()] + QString::number(i / 3840);
}

// The first two characters and the number i / 256 together fix i, while the ending cycles by i mod
// 15; i = 300 gives 瑤 (300 mod 16 = 12), 遠 (18 mod 16 = 2), 1, 劍 (300 mod 15 = 0), that is 瑤遠1劍.
QString thing_name(int i) {
    return GIVEN[i % GIVEN.size()] + GIVEN[(i / GIVEN.size()) % GIVEN.size()] + QString::number(i / 256) +
           ITEM_ENDINGS[i % ITEM_ENDINGS.size()];
}

// Fills the book folder from one prose cutter shared with build_calls, so the texts and sentences
// come from one continuous run of the sample.
void write_book(const BookPaths& paths, ProseCutter& prose) {
    QList<Character> cast;
    for (int i = 0; i < CHARACTERS; ++i) {
        Character::Init init;
        init.name = person_name(i);
        init.alias = QStringLiteral("小") + GIVEN[i % GIVEN.size()] + QString::number(i) + QStringLiteral("、") +
                     SURNAMES[i % SURNAMES.size()] + QStringLiteral("公子") + QString::number(i);
        init.personality = prose.next(80);
        init.background = prose.next(200);
        // The 稱號 field carries the titles 劍尊i and 北境之主i that the case 2 tokens of build_calls look
        // up.
        init.custom_fields = {{QStringLiteral("稱號"), QStringLiteral("劍尊%1、北境之主%1").arg(i)},
                              {QStringLiteral("門派"), prose.next(20)}};
        // Zero-padded to 31 digits after the letter, so every id has 32 characters; i = 5 gives c
        // followed by 30 zeros and 5.
        init.character_id = QStringLiteral("c%1").arg(i, 31, 10, QChar('0'));
        cast.append(Character(init));
    }
    CharacterRepository(paths.characters()).save_all(cast);

    QList<WorldEntry> world;
    for (int i = 0; i < WORLD_ENTRIES; ++i) {
        const QString category = WORLD_CATEGORIES[i % WORLD_CATEGORIES.size()];
        WorldFields fields = {{QStringLiteral("appearance"), prose.next(60)}, {QStringLiteral("notes"), prose.next(60)}};
        // Only categories 2 and 3 of the eight get an alias, so 1,250 of the 5,000 entries carry
        // one.
        if (category == "monster" || category == "pet") fields.append({QStringLiteral("alias"), QStringLiteral("異名%1").arg(i)});
        world.append(WorldEntry(category, thing_name(i), fields, {}, QStringLiteral("w%1").arg(i, 31, 10, QChar('0')),
                                QStringLiteral("2026-01-01T00:00:00+00:00"), QStringLiteral("2026-01-01T00:00:00+00:00")));
    }
    WorldRepository(paths.world()).save_all(world);
    MapRepository(paths.map()).save_all(build_bench_map(6, 20, 120));

    QList<RecognitionTemplate> custom;  // most name an entity; one in ten describes a kind of thing
    for (int i = 0; i < CUSTOM_TEMPLATES; ++i) {
        RecognitionTemplate::Fields fields;
        // i mod 5 only reaches the first five categories, so no custom template is a race,
        // world_rule or timeline.
        fields.category = WORLD_CATEGORIES[i % 5];
        fields.template_id = QStringLiteral("custom_%1").arg(i);
        fields.source = QStringLiteral("作者");
        // Every tenth template (200 in all) describes a kind by suffixes, action and context
        // terms; the other 1,800 name one entity and give it an alias.
        if (i % 10 == 0) {
            fields.subtype = QStringLiteral("kind%1").arg(i);
            fields.suffixes = {ITEM_ENDINGS[i % ITEM_ENDINGS.size()] + GIVEN[i % GIVEN.size()], QStringLiteral("閣%1").arg(i)};
            fields.action_terms = {QStringLiteral("祭煉%1").arg(i % 7), QStringLiteral("召來")};
            fields.context_terms = {QStringLiteral("宗主"), QStringLiteral("禁地%1").arg(i % 5)};
        } else {
            // Offset by 7 so custom names are built from other indices than the world entry with
            // the same number; case 4 of build_calls adds the same 7.
            fields.name = QStringLiteral("自訂") + thing_name(i + 7);
            fields.aliases = {QStringLiteral("別稱%1").arg(i)};
        }
        custom.append(RecognitionTemplate(fields));
    }
    RecognitionTemplateRepository(paths.recognition_templates()).save_all(custom);

    StoryDesignDocument design;
    design.blueprint.genre = QStringLiteral("修仙玄幻");
    StoryDesignRepository(paths.story_design()).save(design);
}

struct Call {
    QString token;
    QString sentence;
    QStringList allowed;
};

std::vector<Call> build_calls(ProseCutter& prose) {
    // Fixed seed, so every run of the program resolves the same 100,000 calls.
    std::mt19937 random(16);
    const QStringList verbs = {"撿起", "抵達", "施展", "出現", "加入", "修煉", "走進", "說", "祭出", "裝備"};
    const QList<QStringList> restrictions = {{}, {"location"}, {"item", "equipment"}, {"monster", "pet"}, {"character"}};
    std::vector<Call> calls;
    calls.reserve(RESOLVE_CALLS);
    for (int i = 0; i < RESOLVE_CALLS; ++i) {
        QString token;
        // Eight roughly equal token kinds: canon name, 小 alias, title, world name, custom name,
        // place-like name, invented name with a typical ending, and plain prose.
        switch (random() % 8) {
        case 0: token = person_name(random() % CHARACTERS); break;
        case 1: token = QStringLiteral("小") + GIVEN[i % GIVEN.size()] + QString::number(random() % CHARACTERS); break;
        case 2: token = QStringLiteral("劍尊%1").arg(random() % CHARACTERS); break;
        case 3: token = thing_name(random() % WORLD_ENTRIES); break;
        case 4: token = QStringLiteral("自訂") + thing_name(random() % CUSTOM_TEMPLATES + 7); break;
        case 5: token = QStringLiteral("地名%1").arg(random() % MAP_ENTRIES); break;
        case 6: token = GIVEN[random() % GIVEN.size()] + GIVEN[random() % GIVEN.size()] + ITEM_ENDINGS[random() % ITEM_ENDINGS.size()]; break;
        default: token = prose.next(2 + random() % 3); break;
        }
        // The token sits inside a sentence of 10 to 29 prose characters, a verb before it and 8
        // prose characters after it.
        const QString sentence = prose.next(10 + random() % 20) + verbs[random() % verbs.size()] + token + prose.next(8);
        // Each call also gets one of five category lists; the first is empty.
        calls.push_back({token, sentence, restrictions[random() % restrictions.size()]});
    }
    return calls;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir book;
    const BookPaths paths(book.path());
    ProseCutter prose;
    write_book(paths, prose);
    const std::vector<Call> calls = build_calls(prose);

    BenchClock registry_clock;
    BenchClock library_clock;
    BenchClock resolve_clock;
    int matched = 0;
    // Each run rebuilds the registry and the library from the files, so build times are measured
    // RUNS times rather than once.
    for (int run = 0; run < RUNS; ++run) {
        registry_clock.start();
        const CanonicalEntityRegistry registry(book.path());
        registry_clock.stop();
        if (registry.entities().size() != CHARACTERS + WORLD_ENTRIES + MAP_ENTRIES) {
            std::fprintf(stderr, "the registry holds %lld entities\n", static_cast<long long>(registry.entities().size()));
            return 1;
        }

        library_clock.start();
        const SharedRecognitionTemplateLibrary library(book.path());
        library_clock.stop();
        // Fails the run on any read error or on a library smaller than the custom templates plus
        // 7,500.
        if (!library.read_errors().isEmpty() || library.templates().size() < CUSTOM_TEMPLATES + 7500) {
            std::fprintf(stderr, "the library did not read the book\n");
            return 1;
        }

        // Reset per run, so the printed count is that of the last run; the calls are identical in
        // every run.
        matched = 0;
        resolve_clock.start();
        // has_value gives a bool, adding 1 for each call that resolved to a template.
        for (const Call& call : calls) matched += library.resolve(call.token, call.sentence, call.allowed).has_value();
        resolve_clock.stop();
    }
    // Prints the median and maximum of a clock's wall and processor samples gathered over the RUNS
    // runs.
    const auto print = [](const char* what, const BenchClock& clock) {
        const BenchFigures elapsed = figures_of(clock.elapsed);
        const BenchFigures cpu = figures_of(clock.cpu);
        std::printf("%s: elapsed median %.1f ms (max %.1f); processor median %.1f ms (max %.1f)\n", what,
                    elapsed.median, elapsed.max, cpu.median, cpu.max);
    };
    std::printf("%d runs\n", RUNS);
    print("registry build", registry_clock);
    print("library build, registry included", library_clock);
    print("100,000 resolve calls", resolve_clock);
    std::printf("%d of the calls matched a template\n", matched);
    return 0;
}
