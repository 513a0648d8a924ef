// The growth log at its limits: 10,000 events and 2,000 errors written from the shared prose, as
// many characters of it as fit just under the 10,000,000-byte limit. Measured: one growth event
// appended (a relation change), and a character edit that changes all nine audited fields of one
// of 300 characters, as the character page makes it: the cast saved, then the growth events
// recorded through the service.
#include "app/books/book_paths.h"
#include "app/characters/character_repository.h"
#include "app/growth/growth_tracking_service.h"
#include "bench/large_book.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int CAST = 300;
constexpr int CAST_FIELD_CHARACTERS = 150;
const QString GROWTH_BENCH_TIME = QStringLiteral("2026-03-01T14:05:09+00:00");

// Cuts consecutive pieces of the shared prose, starting over at its end.
class ProseCutter {
public:
    QString cut(qsizetype length) {
        const QString& prose = shared_prose();
        if (at_ + length > prose.size()) at_ = 0;
        const QString piece = prose.mid(at_, length);
        at_ += length;
        return piece;
    }

private:
    qsizetype at_ = 0;
};

struct GrowthBook {
    QTemporaryDir folder;
    BookPaths paths{folder.path()};
    GrowthRecordRepository log{paths.growth_history()};
    GrowthTrackingService service{log};
    CharacterRepository characters{paths.characters()};
    QList<Character> cast;

    GrowthBook() {
        ProseCutter prose;
        // The log: events of one size, as large as lets all of them and the errors fit.
        QList<GrowthError> errors;
        for (int i = 0; i < GrowthRecordRepository::MAX_ERRORS; ++i)
            errors.append(GrowthError({.operation = QStringLiteral("記錄人物成長"),
                                       .message = QStringLiteral("無法儲存成長紀錄：") + prose.cut(20),
                                       .error_id = QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0')),
                                       .created_at = GROWTH_BENCH_TIME}));
        const auto events_of = [&](int text_characters) {
            QList<GrowthEvent> events;
            for (int i = 0; i < GrowthRecordRepository::MAX_EVENTS; ++i)
                events.append(GrowthEvent({.entity_type = QStringLiteral("character"),
                                           .entity_id = QStringLiteral("%1").arg(i % CAST, 32, 16, QLatin1Char('0')),
                                           .entity_name = prose.cut(3),
                                           .event_type = QStringLiteral("更新人物關係"),
                                           .before = prose.cut(text_characters),
                                           .after = prose.cut(text_characters),
                                           .evidence = prose.cut(text_characters / 2),
                                           .source = QStringLiteral("manual"),
                                           .event_id = QStringLiteral("e%1").arg(i, 31, 10, QLatin1Char('0')),
                                           .created_at = GROWTH_BENCH_TIME}));
            return events;
        };
        int text = 40;
        for (;; text += 4) {
            log.save(events_of(text + 4), errors);
            const qint64 size = QFileInfo(log.storage_path()).size();
            if (size > GrowthRecordRepository::MAX_FILE_BYTES - 120'000 || log.load().events.size() < GrowthRecordRepository::MAX_EVENTS)
                break;
        }
        log.save(events_of(text), errors);
        const GrowthLog stored = log.load();
        std::printf("growth_history.json: %lld events, %lld errors, %lld bytes (limit %lld)\n",
                    static_cast<long long>(stored.events.size()), static_cast<long long>(stored.errors.size()),
                    static_cast<long long>(QFileInfo(log.storage_path()).size()),
                    static_cast<long long>(GrowthRecordRepository::MAX_FILE_BYTES));

        for (int i = 0; i < CAST; ++i) {
            Character::Init init;
            for (const Character::TextField& field : Character::TEXT_FIELDS)
                init.*field.member = prose.cut(CAST_FIELD_CHARACTERS);
            init.name = QStringLiteral("人物%1").arg(i);
            init.custom_fields = {{QStringLiteral("目前位置"), prose.cut(10)}};
            init.character_id = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
            cast.append(Character(init));
        }
        characters.save_all(cast);
        std::printf("characters.json: %d characters, %lld bytes\n", CAST,
                    static_cast<long long>(QFileInfo(characters.path()).size()));
    }
};

GrowthBook& growth_book() {
    static GrowthBook* book = new GrowthBook;
    return *book;
}

void BM_LoadLog(benchmark::State& state) {
    GrowthBook& b = growth_book();
    for (auto _ : state) benchmark::DoNotOptimize(b.log.load());
}

// One event appended to the full log: read, rotate, fit, write.
void BM_AppendOneEvent(benchmark::State& state) {
    GrowthBook& b = growth_book();
    int n = 0;
    for (auto _ : state)
        b.service.record_relation_change(QStringLiteral("r%1").arg(n++), QStringLiteral("林青—白霜"), QStringLiteral("師徒"),
                                         QStringLiteral("敵對"), QStringLiteral("人物關係圖"));
}

// A character edit changing all nine audited fields: the cast saved, then nine growth events.
void BM_CharacterEditNineFields(benchmark::State& state) {
    GrowthBook& b = growth_book();
    int n = 0;
    for (auto _ : state) {
        const int index = n % CAST;
        const Character before = b.cast[index];
        Character after = before;
        for (const GrowthTrackingService::CharacterLabel& field : GrowthTrackingService::CHARACTER_LABELS)
            after.*field.member = before.*field.member + QString::number(++n);
        b.cast[index] = after;
        b.characters.save_all(b.cast);
        b.service.record_character_change(before, after);
    }
}

}  // namespace

BENCHMARK(BM_LoadLog)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AppendOneEvent)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_CharacterEditNineFields)->Unit(benchmark::kMillisecond)->MinTime(3.0);

BENCHMARK_MAIN();
