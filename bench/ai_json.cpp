// Reading the object out of long model answers: 200,000 characters of prose with braces strewn
// in it and the object at the end; the same at 1,000,000 characters; a 1 MB object of 20,000
// members; and 1 MB of distinct small brace groups, each of which is a candidate that fails.
#include "app/common/errors.h"
#include "app/novel_ai/ai_json.h"

#include <QFile>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

// `characters` code points of the prose sample (repeated as needed), with a distinct brace group
// every 997 characters and a stray closing brace every 1,499. The sample's one ASCII double quote is
// replaced: an unpaired quote would hide every brace after it from the balanced-object scan.
QString prose_with_braces(qsizetype characters) {
    QFile file(QStringLiteral(SOLVANE_SHARED_DATA "/zh-hant-prose.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
    const QList<uint> source = QString::fromUtf8(file.readAll()).replace(u'"', u'”').toUcs4();
    QList<uint> out;
    out.reserve(characters + characters / 100);
    for (qsizetype i = 0; out.size() < characters; ++i) {
        if (i % 997 == 996) out.append(QStringLiteral("{旁白%1：雨}").arg(i).toUcs4());
        if (i % 1499 == 1498) out.append(u'}');
        out.append(source[i % source.size()]);
    }
    out.resize(characters);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(out.constData()), out.size());
}

QString answer_object() {
    QString beats;
    for (int i = 1; i <= 20; ++i) {
        beats += QStringLiteral("{\"order\": %1, \"title\": \"第%1幕\", \"summary\": \"主角在雨夜裡追查線索，發現舊友的祕密。\"}, ")
                     .arg(i);
    }
    return QStringLiteral("\n\n以下是分析結果：\n{\"title\": \"雨夜\", \"themes\": [\"背叛\", \"救贖\"], \"beats\": [") + beats +
           QStringLiteral("], \"ok\": true}");
}

// Prose and then the object, `characters` code points in all.
QString long_answer(qsizetype characters) {
    const QString object = answer_object();
    return prose_with_braces(characters - object.size()) + object;
}

QString large_object() {
    QString answer = QStringLiteral("{");
    for (int i = 0; i < 20'000; ++i) answer += QStringLiteral("\"k%1\": \"第%1段，內容很長的一段說明文字\", ").arg(i);
    return answer + QStringLiteral("\"end\": 1}");
}

QString failing_groups() {
    QString answer;
    for (int i = 0; answer.size() < 1'000'000; ++i) answer += QStringLiteral("{a%1}").arg(i);
    return answer;
}

void run(benchmark::State& state, const QString& answer, bool must_read) {
    state.counters["characters"] = static_cast<double>(answer.size());
    state.counters["utf8_bytes"] = static_cast<double>(answer.toUtf8().size());
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(parse_ai_json_object(answer));
            if (!must_read) state.SkipWithError("unexpectedly read");
        } catch (const AIJSONParseError& error) {
            if (must_read) state.SkipWithError(qPrintable(error.message()));
        }
    }
}

void BM_ProseThenObject200k(benchmark::State& state) {
    static const QString answer = long_answer(200'000);
    run(state, answer, true);
}

void BM_ProseThenObject1M(benchmark::State& state) {
    static const QString answer = long_answer(1'000'000);
    run(state, answer, true);
}

void BM_LargeObject1MB(benchmark::State& state) {
    static const QString answer = large_object();
    run(state, answer, true);
}

void BM_FailingBraceGroups1M(benchmark::State& state) {
    static const QString answer = failing_groups();
    run(state, answer, false);
}

}  // namespace

BENCHMARK(BM_ProseThenObject200k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProseThenObject1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeObject1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FailingBraceGroups1M)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
