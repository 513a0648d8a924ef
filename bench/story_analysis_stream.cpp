// The longest gap between the ticks of a 1 ms timer on the GUI thread while OwnWorkStoryWorker runs
// the AI story analysis with the Ollama provider against a loopback server that streams a long
// answer (200 beats and 200 foreshadows, in pieces of 64 characters, 1 ms apart), through to the
// proposal arriving on the GUI thread (goal: no gap over 50 ms). The same timer idle for as long
// gives the machine's own noise. The server runs in a child process.
#include "app/common/json_text.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/story_design/own_work_story_analyzer.h"
#include "app/story_design/own_work_story_worker.h"
#include "bench/forked_fake_server.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int STREAM_RECORDS = 200;
constexpr int STREAM_PIECE_CHARS = 64;
constexpr int STREAM_PIECE_DELAY_MS = 1;

QString stream_answer() {
    const QString prose = QStringLiteral("霧港的燈塔在夜裡忽明忽暗，林月沿著石階往上走，聽見海浪拍打礁岩。");
    ordered_json answer = ordered_json::object();
    answer["blueprint"] = {{"genre", "奇幻"}, {"premise", to_std(prose.repeated(4))}, {"ending", "尚未確定"}};
    answer["style"] = {{"tone", to_std(prose)}, {"pace", "緩慢"}};
    answer["beats"] = ordered_json::array();
    answer["foreshadows"] = ordered_json::array();
    for (int i = 0; i < STREAM_RECORDS; ++i) {
        answer["beats"].push_back({{"title", to_std(QStringLiteral("第%1節點").arg(i + 1))}, {"order", i + 1},
                                   {"purpose", to_std(prose.repeated(6))}, {"notes", "信心：中"}});
        answer["foreshadows"].push_back({{"title", to_std(QStringLiteral("第%1伏筆").arg(i + 1))}, {"status", "planted"},
                                         {"setup", to_std(prose.repeated(4))}, {"importance", 3}});
    }
    answer["warnings"] = {"結局尚未確定"};
    return QString::fromStdString("以下是分析：\n```json\n" + answer.dump(2) + "\n```");
}

}  // namespace

int main(int argc, char** argv) {
    const ForkedFakeServer server([](FakeHttpServer& fake) {
        const QString answer = stream_answer();
        const QList<QByteArray> lines = ollama_stream_lines(answer, STREAM_PIECE_CHARS);
        std::fprintf(stderr, "server: %lld characters in %lld lines\n", static_cast<long long>(answer.size()),
                     static_cast<long long>(lines.size()));
        fake.route("POST", "/api/generate", FakeReply::ndjson(lines, STREAM_PIECE_DELAY_MS));
    });
    const quint16 port = server.port();
    if (port == 0) return 1;

    QCoreApplication app(argc, argv);
    auto provider = std::make_shared<OllamaNovelProvider>(QStringLiteral("bench"),
                                                          QStringLiteral("http://127.0.0.1:%1/api/generate").arg(port));
    OwnWorkSource source;
    source.book_title = QStringLiteral("霧港");
    source.scope_label = QStringLiteral("全書 500 章");
    source.source_key = QStringLiteral("0123456789abcdef01234567");
    OwnWorkStoryWorker worker({std::make_shared<const OwnWorkStoryAnalyzer>(provider), source,
                               QStringLiteral("### 第一章\n作者摘要：林月回到霧港。")});

    int status = 0;
    TickWatch watch;
    qsizetype beats = 0;
    QObject::connect(&worker, &BackgroundJob::succeeded, [&](const QVariant& result) {
        beats = OwnWorkStoryWorker::proposal_of(result).beats.size();
    });
    QObject::connect(&worker, &BackgroundJob::failed, [&](const QString& message) {
        std::fprintf(stderr, "analysis failed: %s\n", message.toStdString().c_str());
        status = 1;
    });
    QObject::connect(&worker, &BackgroundJob::ended, &app, &QCoreApplication::quit);
    watch.start();
    worker.start();
    app.exec();
    const double streamed_seconds = static_cast<double>(watch.clock.nsecsElapsed()) / 1e9;
    const double streamed_gap = watch.longest_ms();
    const qint64 streamed_ticks = watch.ticks;
    watch.timer.stop();

    // The timer alone, for as long, on the same machine.
    watch.start();
    QTimer::singleShot(static_cast<int>(streamed_seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
    std::printf("streamed analysis: %.2f s, %lld beats in the proposal; GUI timer: %lld ticks, longest gap %.1f ms "
                "(idle for as long: longest gap %.1f ms)\n",
                streamed_seconds, static_cast<long long>(beats), static_cast<long long>(streamed_ticks), streamed_gap,
                watch.longest_ms());
    if (beats != STREAM_RECORDS) status = 1;
    return status;
}
