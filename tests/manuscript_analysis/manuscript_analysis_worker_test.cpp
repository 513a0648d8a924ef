// Stage 2 as the analysis page runs it: the signals and their order, a stop during a call and a
// stop after the last call.
#include "app/manuscript_analysis/manuscript_analysis_worker.h"

#include "app/manuscript_analysis/manuscript_analysis_engine.h"
#include "tests/common/qstring_printer.h"
#include "tests/manuscript_analysis/analysis_test_source.h"
#include "tests/manuscript_analysis/recognition_test_book.h"
#include "tests/support/scripted_provider.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Every signal of a worker, in the order it arrived.
struct WorkerRecorder {
    // One formatted line per signal; the tests compare whole sequences of these lines.
    QStringList events;
    // The payload of each result_ready, kept so tests can inspect what was found.
    QList<ManuscriptAnalysisProposal> proposals;

    // No context object is passed to connect, so each lambda runs in the thread that emits the
    // signal.
    explicit WorkerRecorder(ManuscriptAnalysisWorker& worker) {
        QObject::connect(&worker, &ManuscriptAnalysisWorker::progress_changed, [this](int current, int total, const QString& message) {
            events << QStringLiteral("progress %1/%2 %3").arg(current).arg(total).arg(message);
        });
        QObject::connect(&worker, &ManuscriptAnalysisWorker::result_ready, [this](const ManuscriptAnalysisProposal& proposal) {
            events << QStringLiteral("result");
            proposals << proposal;
        });
        QObject::connect(&worker, &ManuscriptAnalysisWorker::error_occurred,
                         [this](const QString& message) { events << QStringLiteral("error ") + message; });
        QObject::connect(&worker, &ManuscriptAnalysisWorker::finished, [this] { events << QStringLiteral("finished"); });
    }
};

class AnalysisWorkerTest : public ::testing::Test {
protected:
    RecognitionTestBook book;
    // Initialised from book, so book must stay declared before root, because members are
    // constructed in declaration order.
    QString root = book.path();
    // Shared with the engine that each params() call builds, so the answers queued here are what
    // the analysis receives, one per call in order.
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    ImportProposal source = analysis_source({Chapter(QStringLiteral("第一章"), QStringLiteral("林瑤走進雲城。"))});

    // Three chunks at the quick depth.
    ManuscriptAnalysisParams params(bool with_scan = true) {
        ManuscriptAnalysisParams p;
        p.engine = std::make_shared<const ManuscriptAnalysisEngine>(root, provider);
        p.import_proposal = source;
        // Leaving fast_scan unset makes the run report the first-stage scan error, which the error
        // test expects.
        if (with_scan) p.fast_scan = analysis_scan(source, packet_filler(4000));
        p.depth = QStringLiteral("quick");
        return p;
    }

    // The spy is made before start so that finished cannot be missed. A failed start returns false
    // without waiting; otherwise while_running runs on the test thread and the event loop spins
    // for up to 20 seconds waiting for finished.
    static bool run_to_end(ManuscriptAnalysisWorker& worker, const std::function<void()>& while_running = {}) {
        QSignalSpy finished(&worker, &ManuscriptAnalysisWorker::finished);
        if (!worker.start()) return false;
        if (while_running) while_running();
        return finished.wait(20000);
    }
};

TEST_F(AnalysisWorkerTest, ReportsEachChunkThenTheProposalThenFinished) {
    provider->add(ScriptedProvider::answer(QStringLiteral(R"({"characters": [{"name": "林瑤"}]})")));
    provider->add(ScriptedProvider::answer(QStringLiteral("{}")));
    provider->add(ScriptedProvider::answer(QStringLiteral("{}")));
    ManuscriptAnalysisWorker worker(params());
    WorkerRecorder recorder(worker);
    ASSERT_TRUE(run_to_end(worker));
    // One progress line per chunk, counted from 1 of 3, then exactly one result, with finished
    // last.
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("progress 1/3 正在分析小說內容"), QStringLiteral("progress 2/3 正在分析小說內容"),
                                            QStringLiteral("progress 3/3 正在分析小說內容"), QStringLiteral("result"),
                                            QStringLiteral("finished")}));
    ASSERT_EQ(recorder.proposals.size(), 1);
    ASSERT_EQ(recorder.proposals[0].characters.size(), 1);
    EXPECT_EQ(recorder.proposals[0].characters[0].name, QStringLiteral("林瑤"));
    // The first call received a cancel check, which is how cancel() reaches a call that is already
    // streaming.
    EXPECT_TRUE(provider->calls().value(0).had_cancel_check);
}

TEST_F(AnalysisWorkerTest, AnErrorIsReportedWithItsText) {
    ManuscriptAnalysisWorker worker(params(false));
    WorkerRecorder recorder(worker);
    ASSERT_TRUE(run_to_end(worker));
    // No progress is reported before the error, and finished still follows it.
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("error 請先執行第一階段快速掃描，再啟動 AI 分析。"), QStringLiteral("finished")}));
}

// A stop while the second chunk streams: the provider's stop comes back as an error.
TEST_F(AnalysisWorkerTest, AStopDuringACallIsReportedAsAnError) {
    provider->add(ScriptedProvider::answer(QStringLiteral("{}")));
    // The second call blocks until its cancel check reports a stop, so cancel() lands in the
    // middle of a call.
    provider->add(ScriptedProvider::until_cancelled());
    ManuscriptAnalysisWorker worker(params());
    WorkerRecorder recorder(worker);
    ASSERT_TRUE(run_to_end(worker, [&] {
        // Waits until the provider is blocked inside the second call before cancelling, so the
        // stop does not fall between chunks.
        ASSERT_TRUE(QTest::qWaitFor([&] { return provider->waiting(); }, 10000));
        worker.cancel();
    }));
    EXPECT_TRUE(worker.is_cancelled());
    // The stop surfaces as the provider's error text followed by finished, with no result.
    EXPECT_EQ(recorder.events.mid(recorder.events.size() - 2),
              (QStringList{QStringLiteral("error AI 回答已停止"), QStringLiteral("finished")}));
    EXPECT_FALSE(recorder.events.contains(QStringLiteral("result")));
    // The third chunk is never requested.
    EXPECT_EQ(provider->calls().size(), 2);
}

// A stop after the last call has returned: the analysis finishes, its proposal is dropped unseen.
TEST_F(AnalysisWorkerTest, AStopAfterTheLastCallReportsNothing) {
    provider->add(ScriptedProvider::answer(QStringLiteral("{}")));
    provider->add(ScriptedProvider::answer(QStringLiteral("{}")));
    // The third answer is held back until release(). This leaves a window after the call has been
    // made but before it returns.
    provider->add(ScriptedProvider::held_answer(QStringLiteral(R"({"characters": [{"name": "太遲"}]})")));
    ManuscriptAnalysisWorker worker(params());
    WorkerRecorder recorder(worker);
    ASSERT_TRUE(run_to_end(worker, [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return provider->waiting(); }, 10000));
        worker.cancel();
        // Releasing after cancel lets the last call return its answer normally.
        provider->release();
    }));
    EXPECT_EQ(provider->calls().size(), 3);
    EXPECT_EQ(recorder.events.last(), QStringLiteral("finished"));
    // Neither result nor error appears: the late proposal and its character are discarded, leaving
    // only progress lines and finished.
    for (const QString& event : recorder.events) EXPECT_TRUE(event.startsWith(QStringLiteral("progress")) || event == "finished") << event.toStdString();
}

}  // namespace
