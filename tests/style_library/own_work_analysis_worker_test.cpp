/*
 * Exercises OwnWorkAnalysisWorker, a BackgroundJob that runs an OwnWorkStyleAnalyzer over one
 * OwnWorkSource. It runs against a ScriptedProvider and against an OllamaNovelProvider that talks
 * to a FakeHttpServer. Each test builds the worker, attaches WorkerSpies before start(), waits for
 * ended and then counts which outcome signal arrived. The stop tests wait until the provider is
 * inside its call before calling cancel(), so the stop lands in the middle of a request rather
 * than before or after it.
 */
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/style_library/own_work_analysis_worker.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_provider.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Upper bound in milliseconds for every wait in this file, both QSignalSpy::wait and wait_until; a
// hung worker fails the test after ten seconds instead of blocking it.
constexpr int WORKER_WAIT_MS = 10000;

// The first test compares the result's source with a fresh call of this function, so every call
// must build an equal source.
OwnWorkSource worker_source() {
    OwnWorkSource source;
    source.author = QStringLiteral("自己");
    source.book_title = QStringLiteral("北境｜序章");
    source.scope_label = QStringLiteral("序章");
    source.analysis_text = QStringLiteral("【序章】\n他走了。");
    return source;
}

// The outcome signals of one worker run.
struct WorkerSpies {
    // The spies record from construction on and are never reset, so they are made before start()
    // and their counts add up over every later run of the same worker.
    explicit WorkerSpies(OwnWorkAnalysisWorker& worker)
        : succeeded(&worker, &BackgroundJob::succeeded),
          failed(&worker, &BackgroundJob::failed),
          cancelled(&worker, &BackgroundJob::cancelled),
          ended(&worker, &BackgroundJob::ended) {}
    QSignalSpy succeeded;
    QSignalSpy failed;
    QSignalSpy cancelled;
    QSignalSpy ended;
};

// Polls every 5 ms through QTest::qWait, which keeps the event loop turning so that signals queued
// from the worker's thread are delivered; returns false once more than WORKER_WAIT_MS have passed
// without the condition holding.
bool wait_until(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > WORKER_WAIT_MS) return false;
        QTest::qWait(5);
    }
    return true;
}

}  // namespace

TEST(OwnWorkAnalysisWorkerTest, DeliversTheAnalysisOrTheProvidersMessage) {
    auto provider = std::make_shared<ScriptedProvider>(QList<ScriptedProvider::Step>{
        ScriptedProvider::answer(R"({"prose": "短句為主", "strengths": ["節奏緊湊"]})"),
        ScriptedProvider::failure(QStringLiteral("無法連線到 Ollama。請確認 Ollama 已啟動，模型也已安裝。"))});
    OwnWorkAnalysisWorker worker(OwnWorkStyleAnalyzer(provider), worker_source());
    WorkerSpies spies(worker);
    ASSERT_TRUE(worker.start());
    EXPECT_FALSE(worker.start());  // one analysis at a time
    ASSERT_TRUE(spies.ended.wait(WORKER_WAIT_MS));
    ASSERT_EQ(spies.succeeded.size(), 1);
    const OwnWorkAnalysis analysis = qvariant_cast<OwnWorkAnalysis>(spies.succeeded[0][0]);
    EXPECT_EQ(analysis.source, worker_source());
    EXPECT_EQ(analysis.prose, QStringLiteral("短句為主"));
    EXPECT_EQ(analysis.strengths, QStringList{"節奏緊湊"});
    EXPECT_TRUE(provider->calls()[0].had_cancel_check);

    // The same worker starts a second time after ended, and this run takes the provider's second
    // step, the failure.
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(spies.ended.wait(WORKER_WAIT_MS));
    ASSERT_EQ(spies.failed.size(), 1);
    EXPECT_EQ(spies.failed[0][0].toString(), QStringLiteral("無法連線到 Ollama。請確認 Ollama 已啟動，模型也已安裝。"));
    // Because the spies carry over from the first run, succeeded is still one and this run added
    // none.
    EXPECT_EQ(spies.succeeded.size(), 1);
    EXPECT_EQ(spies.cancelled.size(), 0);
}

TEST(OwnWorkAnalysisWorkerTest, AfterAStopOnlyCancelledArrives) {
    // A provider that polls the stop, and one that answers after the stop all the same.
    for (const ScriptedProvider::Step& step :
         {ScriptedProvider::until_cancelled(), ScriptedProvider::held_answer(R"({"prose": "遲到的回答"})")}) {
        auto provider = std::make_shared<ScriptedProvider>(QList<ScriptedProvider::Step>{step});
        OwnWorkAnalysisWorker worker(OwnWorkStyleAnalyzer(provider), worker_source());
        WorkerSpies spies(worker);
        ASSERT_TRUE(worker.start());
        // Only once the provider reports that it is waiting is the worker known to be inside the
        // call; a cancel before that would test a different path.
        ASSERT_TRUE(wait_until([&] { return provider->waiting(); }));
        worker.cancel();
        // For held_answer, the release lets the provider return its answer after the stop; the
        // worker must still drop it and report only cancelled.
        provider->release();
        ASSERT_TRUE(spies.ended.wait(WORKER_WAIT_MS));
        EXPECT_EQ(spies.cancelled.size(), 1) << step.answer_after_wait;
        EXPECT_EQ(spies.succeeded.size(), 0) << step.answer_after_wait;
        EXPECT_EQ(spies.failed.size(), 0) << step.answer_after_wait;
        // A single call shows that no repair call followed the stop.
        EXPECT_EQ(provider->calls().size(), 1) << step.answer_after_wait;
    }
}

TEST(OwnWorkAnalysisWorkerTest, AStopEndsAStreamedAnswerOfTheLocalServer) {
    FakeHttpServer server;
    QList<QByteArray> lines;
    for (int i = 0; i < 100; ++i) lines << R"({"response": "字"})";
    server.route("POST", "/api/generate", FakeReply::ndjson(lines, 100));  // ten seconds in all
    auto provider = std::make_shared<OllamaNovelProvider>(QStringLiteral("qwen-test"), server.url("/api/generate"));
    OwnWorkAnalysisWorker worker(OwnWorkStyleAnalyzer(provider), worker_source());
    WorkerSpies spies(worker);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(wait_until([&] { return server.request_count() == 1; }));
    QTest::qWait(250);  // a few pieces of the answer have arrived
    QElapsedTimer clock;
    clock.start();
    worker.cancel();
    ASSERT_TRUE(spies.ended.wait(WORKER_WAIT_MS));
    // The job ends within two seconds of cancel() while the stream still has seconds to run, so
    // the reply was cut off rather than read to its end.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(spies.cancelled.size(), 1);
    EXPECT_EQ(spies.succeeded.size() + spies.failed.size(), 0);
    // The provider sent a streaming request, so the cut measured above happened on a streamed
    // answer.
    EXPECT_TRUE(server.requests()[0].body.contains(R"("stream": true)"));
    EXPECT_EQ(server.request_count(), 1);  // no repair call after the stop
}
