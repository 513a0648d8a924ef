// The context resolver over the shared prose, as the state ledger drives it: for every sentence
// the names it states, the owner of a word in its middle, and the stated names remembered. Runs
// at 300,000 and 3,000,000 characters, with no cast and with a cast of 300 characters (two alias
// pieces each) whose names all occur in the prose. Throughput is in characters per second.
#include "app/manuscript_analysis/narrative_context_resolver.h"
#include "app/common/text.h"
#include "bench/large_book.h"

#include <benchmark/benchmark.h>

#include <QSet>

namespace {

bool is_ideograph(uint c) { return c >= 0x4E00 && c <= 0x9FFF; }

// 300 characters named by three-ideograph runs of the prose, aliased by two-ideograph runs found
// elsewhere, so that every token occurs.
QList<Character> cast_from_prose() {
    const QList<uint> prose = shared_prose().toUcs4();
    QList<Character> cast;
    QSet<QString> used;
    qsizetype at = 0;
    auto next_run = [&](int length) {
        for (;; at = (at + 97) % (prose.size() - length)) {
            bool ideographs = true;
            for (int i = 0; i < length; ++i) ideographs = ideographs && is_ideograph(prose[at + i]);
            const QString run = QString::fromUcs4(reinterpret_cast<const char32_t*>(prose.constData() + at), length);
            if (ideographs && !used.contains(run)) {
                used.insert(run);
                at = (at + 7919) % (prose.size() - length);
                return run;
            }
        }
    };
    for (int i = 0; i < 300; ++i) {
        const QString name = next_run(3);
        const QString alias = next_run(2) + QStringLiteral("、") + next_run(2);
        cast.append(Character({.name = name, .alias = alias}));
    }
    return cast;
}

QStringList sentences_of(qsizetype characters) {
    ProseCutter cutter;
    const QString text = cutter.next(characters);
    QStringList sentences;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'。' || c == u'！' || c == u'？' || c == u'\n') {
            sentences.append(text.mid(start, i + 1 - start));
            start = i + 1;
        }
    }
    sentences.append(text.mid(start));
    return sentences;
}

void BM_ResolverOverProse(benchmark::State& state) {
    const qsizetype characters = state.range(0);
    const bool with_cast = state.range(1) != 0;
    const QStringList sentences = sentences_of(characters);
    NarrativeContextResolver resolver(with_cast ? cast_from_prose() : QList<Character>{});
    qint64 found = 0;
    for (auto _ : state) {
        resolver.reset();
        int number = 0;
        for (const QString& sentence : sentences) {
            ++number;
            const QStringList stated = resolver.characters_in_text(sentence);
            const ActorResolution owner =
                resolver.resolve_near_marker(sentence, text::length(sentence) / 2, stated, number);
            found += stated.size() + (owner.actor_name().isEmpty() ? 0 : 1);
            for (const QString& name : stated) resolver.remember(number, name);
        }
    }
    state.SetItemsProcessed(state.iterations() * characters);
    state.counters["names_found"] = double(found) / double(state.iterations());
}

}  // namespace

BENCHMARK(BM_ResolverOverProse)
    ->ArgsProduct({{300'000, 3'000'000}, {0, 1}})
    ->ArgNames({"chars", "cast"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
