// The character identity resolver over the 3,000,000-character, 500-chapter book joined into one
// chapter, with the recognition canon (300 characters whose names and aliases occur in the prose)
// passed as candidate names. Two runs: the prose as it is (it holds almost no titles, so the run
// measures the scan for titles and names), and the same prose with a title and a name acting after
// it every 1,000 characters, so that 3,000 titles are each paired with every name in reach. Each
// run is one call timed by the processor time of its thread; the goal is under 1 s.
#include "app/characters/character_repository.h"
#include "app/manuscript_analysis/character_identity_resolver.h"
#include "app/manuscript_analysis/narrative_context_resolver.h"
#include "bench/recognition_bench.h"


namespace {

constexpr int REVEAL_EVERY = 1000;

QStringList canon_names(const QString& root) {
    QStringList names;
    for (const Character& character : CharacterRepository(BookPaths(root).characters()).load_all())
        names << character.name << NarrativeContextResolver::alias_tokens(character.alias);
    return names;
}

NovelDocument book_as_one_chapter(const QStringList& reveal_names) {
    QString content;
    for (const Chapter& chapter : build_large_novel().chapters) content += chapter.content;
    if (!reveal_names.isEmpty()) {
        QString with_reveals;
        for (qsizetype at = 0, k = 0; at < content.size(); at += REVEAL_EVERY, ++k)
            with_reveals += content.mid(at, REVEAL_EVERY) + QStringLiteral("那名銀髮少女。") +
                            reveal_names[k % reveal_names.size()] + QStringLiteral("點頭。");
        content = with_reveals;
    }
    return NovelDocument(QStringLiteral("長篇測試"), {Chapter(QStringLiteral("全書"), content)});
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const bool reveals : {false, true}) {
        benchmark::RegisterBenchmark(reveals ? "prose_with_reveals/3000000" : "prose/3000000", [=](benchmark::State& state) {
            QTemporaryDir folder;
            write_recognition_canon(folder.path());
            const QStringList candidates = canon_names(folder.path());
            const NovelDocument document = book_as_one_chapter(reveals ? candidates : QStringList());
            const CharacterIdentityResolver resolver(folder.path());
            qsizetype updates = 0;
            for (auto _ : state) {
                const double start_ms = thread_cpu_ms();
                const QList<CharacterIdentityUpdate> found = resolver.resolve(document, candidates);
                state.SetIterationTime((thread_cpu_ms() - start_ms) / 1e3);
                updates = found.size();
            }
            state.counters["chars"] = double(document.chapters.front().content.size());
            state.counters["updates"] = double(updates);
        })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
