// Load and save of the story-event store at its limits. The two limits do not meet: an event of
// the store's own file takes about 1,000 bytes even when its texts are empty (34 indented keys, a
// 32-digit id and three times), so 20,000 events fit under the 20,000,000-byte limit only when
// they are nearly empty. Hence two books: 20,000 lean events (the count limit), and events with
// prose from the shared sample, as many as fit under the byte limit.
#include "app/books/book_paths.h"
#include "app/story_events/story_event_repository.h"
#include "bench/large_book.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int EVENTS = StoryEventRepository::MAX_EVENTS;
// Prose per full event: names, the content, the evidence sentence and one context sentence.
constexpr int CONTENT_CHARACTERS = 12;
constexpr int EVIDENCE_CHARACTERS = 40;
constexpr int CONTEXT_CHARACTERS = 20;
const QString TIME = QStringLiteral("2026-03-01T14:05:09+00:00");

StoryEvent::Fields lean_event(int i) {
    StoryEvent::Fields f;
    f.chapter_id = QStringLiteral("c%1").arg(i / 40);
    f.chapter_title = QStringLiteral("第%1章").arg(i / 40 + 1);
    f.sequence = i % 40 + 1;
    f.event_type = QStringLiteral("move");
    f.status = StoryEvent::PENDING;  // no approval time: an approved lean event would not fit
    f.event_id = QStringLiteral("%1").arg(i, 32, 10, QChar('0'));
    f.created_at = TIME;
    f.updated_at = TIME;
    return f;
}

struct Book {
    QTemporaryDir folder;
    StoryEventRepository repository{BookPaths(folder.path()).story_events()};
    QList<StoryEvent> events;

    void save_and_tell(const char* what) {
        repository.save_all(events);
        std::printf("%s: %lld events, %lld bytes (limits %d events, %lld bytes)\n", what,
                    static_cast<long long>(events.size()),
                    static_cast<long long>(QFile(repository.storage_path()).size()), EVENTS,
                    static_cast<long long>(StoryEventRepository::MAX_FILE_BYTES));
    }
};

Book& lean_book() {
    static Book* book = [] {
        auto* b = new Book;
        for (int i = 0; i < EVENTS; ++i) b->events.append(StoryEvent(lean_event(i)));
        b->save_and_tell("lean events at the count limit");
        return b;
    }();
    return *book;
}

Book& full_book() {
    static Book* book = [] {
        auto* b = new Book;
        ProseCutter prose;
        const auto cut = [&](qsizetype length) { return prose.next(length); };
        QList<StoryEvent> all;
        for (int i = 0; i < EVENTS; ++i) {
            StoryEvent::Fields f = lean_event(i);
            f.chapter_id = QStringLiteral("%1").arg(i / 40, 32, 10, QChar('0'));
            f.event_type = QStringLiteral("item_gain");
            f.actor_name = cut(3);
            f.target_name = cut(2);
            f.target_category = QStringLiteral("item");
            f.content = cut(CONTENT_CHARACTERS);
            f.evidence = cut(EVIDENCE_CHARACTERS);
            f.confidence = QStringLiteral("高");
            if (i % 5) f.status = StoryEvent::APPROVED;
            f.confidence_score = 70 + i % 30;
            f.score_breakdown = {QStringLiteral("規則 +40"), QStringLiteral("人名 +30")};
            f.context_evidence = {cut(CONTEXT_CHARACTERS)};
            all.append(StoryEvent(f));
        }
        // The events are alike in size: keep the share of them that fits under the byte limit.
        ordered_json list = ordered_json::array();
        for (const StoryEvent& event : all) list.push_back(event.to_dict());
        const qint64 bytes = dump_json_bytes(ordered_json{{"format_version", 3}, {"events", list}},
                                             JsonTextOptions::store())
                                 .size();
        const qint64 fit = all.size() * (StoryEventRepository::MAX_FILE_BYTES * 99 / 100) / bytes;
        b->events = all.mid(0, std::min<qsizetype>(all.size(), fit));
        b->save_and_tell("events with prose at the byte limit");
        return b;
    }();
    return *book;
}

void BM_LeanEventsLoad(benchmark::State& state) {
    Book& b = lean_book();
    for (auto _ : state) benchmark::DoNotOptimize(b.repository.load_all());
}

void BM_LeanEventsSave(benchmark::State& state) {
    Book& b = lean_book();
    for (auto _ : state) b.repository.save_all(b.events);
}

void BM_FullEventsLoad(benchmark::State& state) {
    Book& b = full_book();
    for (auto _ : state) benchmark::DoNotOptimize(b.repository.load_all());
}

void BM_FullEventsSave(benchmark::State& state) {
    Book& b = full_book();
    for (auto _ : state) b.repository.save_all(b.events);
}

// One recognised event that the store already holds: a read and the signature set, nothing to write.
void BM_FullEventsUpsertOneKnown(benchmark::State& state) {
    Book& b = full_book();
    for (auto _ : state) benchmark::DoNotOptimize(b.repository.upsert_many({b.events.last()}));
}

}  // namespace

BENCHMARK(BM_LeanEventsLoad)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_LeanEventsSave)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_FullEventsLoad)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_FullEventsSave)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_FullEventsUpsertOneKnown)->Unit(benchmark::kMillisecond)->MinTime(3.0);

BENCHMARK_MAIN();
