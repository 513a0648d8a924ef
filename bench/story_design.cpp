// Load and save of a story design at the store's limits: 500 beats and 500 foreshadows whose texts
// bring the file close to its 5,000,000-byte limit.
#include "app/books/book_paths.h"
#include "app/story_design/story_design_repository.h"
#include "bench/large_book.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int BEATS = StoryDesignRepository::MAX_BEATS;
constexpr int FORESHADOWS = StoryDesignRepository::MAX_FORESHADOWS;
constexpr int FIELD_CHARACTERS = 340;  // four such texts a record: about 4.7 MB in all
const QString FIXED_TIME = QStringLiteral("2026-03-01T14:05:09+00:00");

// Consecutive slices of the prose sample, wrapping around at its end.
class ProseCutter {
public:
    ProseCutter() : source_(shared_prose().toUcs4()) {}
    QString next(int length) {
        QList<uint> units;
        units.reserve(length);
        for (int k = 0; k < length; ++k, position_ = (position_ + 1) % source_.size()) units.append(source_[position_]);
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(units.constData()), units.size());
    }

private:
    QList<uint> source_;
    qsizetype position_ = 0;
};

StoryDesignDocument build_full_design() {
    ProseCutter prose;
    StoryDesignDocument document;
    StoryBlueprint::Init blueprint;
    blueprint.genre = QStringLiteral("奇幻");
    blueprint.premise = prose.next(FIELD_CHARACTERS);
    document.blueprint = StoryBlueprint(blueprint);
    StyleProfile::Init style;
    style.tone = prose.next(FIELD_CHARACTERS);
    document.style = StyleProfile(style);
    for (int i = 0; i < BEATS; ++i) {
        PlotBeat::Init init;
        init.title = QStringLiteral("第%1節點").arg(i + 1);
        init.act = QStringLiteral("第%1幕").arg(i / 100 + 1);
        init.chapter_ref = QStringLiteral("第%1章").arg(i + 1);
        init.purpose = prose.next(FIELD_CHARACTERS);
        init.conflict = prose.next(FIELD_CHARACTERS);
        init.outcome = prose.next(FIELD_CHARACTERS);
        init.notes = prose.next(FIELD_CHARACTERS);
        init.order = i % 9999 + 1;
        init.beat_id = QStringLiteral("%1").arg(i, 32, 10, QChar('0'));
        init.created_at = init.updated_at = FIXED_TIME;
        document.beats.append(PlotBeat(init));
    }
    for (int i = 0; i < FORESHADOWS; ++i) {
        ForeshadowItem::Init init;
        init.title = QStringLiteral("第%1伏筆").arg(i + 1);
        init.setup = prose.next(FIELD_CHARACTERS);
        init.clues = prose.next(FIELD_CHARACTERS);
        init.payoff_plan = prose.next(FIELD_CHARACTERS);
        init.notes = prose.next(FIELD_CHARACTERS);
        init.planted_chapter = QStringLiteral("第%1章").arg(i + 1);
        init.status = FORESHADOW_STATUS_LABELS[i % FORESHADOW_STATUS_LABELS.size()].first;
        init.importance = i % 5 + 1;
        init.item_id = QStringLiteral("%1").arg(i, 32, 10, QChar('0'));
        init.created_at = init.updated_at = FIXED_TIME;
        document.foreshadows.append(ForeshadowItem(init));
    }
    return document;
}

struct Fixture {
    QTemporaryDir folder;
    StoryDesignDocument document = build_full_design();
    StoryDesignRepository repository{BookPaths(folder.path()).story_design()};

    Fixture() {
        repository.save(document);
        std::printf("story design: %d beats, %d foreshadows, %lld bytes of story_design.json (limit %lld)\n", BEATS,
                    FORESHADOWS, static_cast<long long>(QFileInfo(repository.storage_path).size()),
                    static_cast<long long>(StoryDesignRepository::MAX_FILE_BYTES));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_Load(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.repository.load());
}

void BM_Save(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.repository.save(f.document);
}

// The context text that prompts quote, over the same design.
void BM_Context(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.document.to_context());
}

}  // namespace

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Context)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
