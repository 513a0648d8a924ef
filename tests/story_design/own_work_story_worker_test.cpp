/*
 * Runs OwnWorkStoryWorker, a BackgroundJob, against a scripted provider and against an Ollama
 * provider talking to a fake HTTP server. The worker's outcome signals are recorded in the order
 * they fire. Each run checked here ends with one of succeeded, failed or cancelled, followed by
 * ended. A cancel during the call must give only cancelled, whether the provider polls the stop or
 * answers anyway, and it must cut a streaming HTTP answer short.
 */
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/story_design/own_work_story_analyzer.h"
#include "app/story_design/own_work_story_worker.h"
#include "tests/story_design/story_design_fixtures.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_provider.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Every outcome signal of a worker, in order.
struct StoryWorkerRecorder {
    QStringList events;
    QList<OwnWorkStoryProposal> proposals;

    // Each lambda uses the worker as its context object, so the connections end with the worker.
    // The QVariant from succeeded is unpacked through proposal_of so the tests can inspect the
    // proposal itself.
    explicit StoryWorkerRecorder(OwnWorkStoryWorker& worker) {
        QObject::connect(&worker, &BackgroundJob::succeeded, &worker, [this](const QVariant& result) {
            events << "succeeded";
            proposals << OwnWorkStoryWorker::proposal_of(result);
        });
        QObject::connect(&worker, &BackgroundJob::failed, &worker, [this](const QString& message) { events << "failed " + message; });
        QObject::connect(&worker, &BackgroundJob::cancelled, &worker, [this] { events << "cancelled"; });
        QObject::connect(&worker, &BackgroundJob::ended, &worker, [this] { events << "ended"; });
    }
};

// Wraps the provider in a shared const OwnWorkStoryAnalyzer and pairs it with a fixed source and a
// one-chapter text. The source's book title is what the resulting proposal's book_title() must
// report.
OwnWorkStoryParams story_params(const std::shared_ptr<NovelProvider>& provider) {
    OwnWorkSource source;
    source.book_title = QStringLiteral("霧港");
    source.scope_label = QStringLiteral("第一章");
    source.source_key = QStringLiteral("k");
    return {std::make_shared<const OwnWorkStoryAnalyzer>(provider), source, QStringLiteral("### 第一章\n作者摘要：出發")};
}

// The spy is created before start() so that a quick ended signal is still caught. This returns
// false if start() refuses or if ended does not arrive within 10 s. while_running acts while the
// job is running, for example to cancel it.
bool run_to_end(OwnWorkStoryWorker& worker, const std::function<void()>& while_running = {}) {
    QSignalSpy ended(&worker, &BackgroundJob::ended);
    if (!worker.start()) return false;
    if (while_running) while_running();
    return ended.wait(10000);
}

TEST(OwnWorkStoryWorker, SucceedsWithTheProposalOrFailsWithTheProvidersMessage) {
    auto answering = std::make_shared<ScriptedProvider>(
        QList<ScriptedProvider::Step>{ScriptedProvider::answer(R"({"beats": [{"title": "出發"}]})")});
    OwnWorkStoryWorker worker(story_params(answering));
    StoryWorkerRecorder recorder(worker);
    ASSERT_TRUE(run_to_end(worker));
    EXPECT_EQ(recorder.events, (QStringList{"succeeded", "ended"}));
    ASSERT_EQ(recorder.proposals.size(), 1);
    ASSERT_EQ(recorder.proposals[0].beats.size(), 1);
    EXPECT_EQ(recorder.proposals[0].beats[0].title, QStringLiteral("出發"));
    EXPECT_EQ(recorder.proposals[0].book_title(), QStringLiteral("霧港"));
    // Shows that the worker gives the provider a way to poll for the stop.
    EXPECT_TRUE(answering->calls().value(0).had_cancel_check);

    auto failing = std::make_shared<ScriptedProvider>(
        QList<ScriptedProvider::Step>{ScriptedProvider::failure(QStringLiteral("Ollama 回應逾時"))});
    OwnWorkStoryWorker failed(story_params(failing));
    StoryWorkerRecorder failures(failed);
    ASSERT_TRUE(run_to_end(failed));
    // A provider failure surfaces as failed with the provider's message unchanged, and ended still
    // follows it.
    EXPECT_EQ(failures.events, (QStringList{"failed Ollama 回應逾時", "ended"}));
}

TEST(OwnWorkStoryWorker, AStopMidCallGivesOnlyCancelled) {
    struct Case {
        const char* name;
        ScriptedProvider::Step step;  // a provider that polls the stop, and one that answers anyway
    };
    const Case cases[] = {
        {"provider stops", ScriptedProvider::until_cancelled()},
        {"provider answers after the stop", ScriptedProvider::held_answer(R"({"beats": [{"title": "太遲"}]})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = std::make_shared<ScriptedProvider>(QList<ScriptedProvider::Step>{c.step});
        OwnWorkStoryWorker worker(story_params(provider));
        StoryWorkerRecorder recorder(worker);
        ASSERT_TRUE(run_to_end(worker, [&] {
            ASSERT_TRUE(QTest::qWaitFor([&] { return provider->waiting(); }, 5000));
            // The cancel comes before release, so any answer the held provider gives arrives after
            // the stop. The expected events show that such an answer is dropped.
            worker.cancel();
            provider->release();
        }));
        EXPECT_EQ(recorder.events, (QStringList{"cancelled", "ended"}));
        // A stop makes no second call.
        EXPECT_EQ(provider->calls().size(), 1);
    }
}

TEST(OwnWorkStoryWorker, AStopEndsAnAnswerStreamingFromTheServer) {
    // An answer that would take ten seconds to arrive, one piece every 25 ms.
    QList<QByteArray> lines;
    // 400 pieces at 25 ms each take 10000 ms, so the elapsed check under 5000 ms shows the stop
    // ends the stream instead of waiting it out.
    for (int i = 0; i < 400; ++i) lines << R"({"model":"m","response":"{","done":false})";
    FakeHttpServer server;
    server.route("POST", "/api/generate", FakeReply::ndjson(lines, 25));
    auto provider = std::make_shared<OllamaNovelProvider>(QStringLiteral("m"), server.url("/api/generate"));
    OwnWorkStoryWorker worker(story_params(provider));
    StoryWorkerRecorder recorder(worker);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(run_to_end(worker, [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.request_count() == 1; }, 5000));
        QTest::qWait(200);  // pieces are arriving
        worker.cancel();
    }));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(recorder.events, (QStringList{"cancelled", "ended"}));
    ASSERT_EQ(server.request_count(), 1);
    // Confirms the request asked for a streamed reply, which matches the piecewise reply the route
    // serves.
    EXPECT_EQ(ordered_json::parse(server.requests()[0].body.toStdString())["stream"], true);
}

}  // namespace
