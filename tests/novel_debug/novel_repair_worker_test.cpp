// The repair worker's deliveries on the GUI thread: the proposal or the error text, always before
// its end; after a stop neither, even when the model answers anyway.
#include "app/novel_debug/novel_repair_worker.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_debug/tracker_fixtures.h"
#include "tests/support/scripted_provider.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

namespace {

// What one worker delivered, in order.
struct Deliveries {
    QStringList events;
    explicit Deliveries(NovelRepairWorker& worker) {
        QObject::connect(&worker, &NovelRepairWorker::result_ready, [this](const NovelRepairProposal& p) {
            events << QStringLiteral("result ") + p.proposed_data["content"].get<std::string>().c_str();
        });
        QObject::connect(&worker, &NovelRepairWorker::error_occurred,
                         [this](const QString& message) { events << QStringLiteral("error ") + message; });
        QObject::connect(&worker, &BackgroundJob::ended, [this] { events << QStringLiteral("ended"); });
    }
};

class RepairWorker : public ::testing::Test {
public:
    TempFolder folder;
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    const NovelIssue issue{{.severity = NovelIssue::INFO, .category = QStringLiteral("標點"), .location = QStringLiteral("x"),
                            .chapter_id = QStringLiteral("c1")}};
    RepairWorker() {
        const BookPaths paths(folder.path());
        QDir().mkpath(paths.data_dir());
        NovelRepository(paths.novel()).save(NovelDocument(QStringLiteral("t"), {tracker_chapter(1, QStringLiteral("ab!!c"))}));
    }
    NovelRepairAnalyzer analyzer() const { return NovelRepairAnalyzer(folder.path(), provider); }
};

TEST_F(RepairWorker, DeliversTheProposalOrTheErrorBeforeItsEnd) {
    const QString fix = QStringLiteral(R"({"text_edits": [{"field": "content", "find": "!!", "replace": "!"}]})");
    provider->add(ScriptedProvider::answer(fix));
    provider->add(ScriptedProvider::answer(QStringLiteral(R"({"warnings": ["no evidence"]})")));
    for (const QString& expected : {QStringLiteral("result ab!c"), QStringLiteral("error no evidence")}) {
        NovelRepairWorker worker(analyzer(), issue);
        Deliveries seen(worker);
        ASSERT_TRUE(worker.start());
        ASSERT_TRUE(testenv::wait_until([&] { return !worker.is_running(); }));
        EXPECT_EQ(seen.events, (QStringList{expected, QStringLiteral("ended")}));
    }
}

TEST_F(RepairWorker, StoppedWorkerDeliversOnlyItsEnd) {
    // A provider that does not poll the stop and answers anyway.
    provider->add(ScriptedProvider::held_answer(QStringLiteral(R"({"text_edits": [{"field": "content", "find": "!!", "replace": "!"}]})")));
    NovelRepairWorker worker(analyzer(), issue);
    Deliveries seen(worker);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(testenv::wait_until([&] { return provider->waiting(); }));
    worker.cancel();
    provider->release();
    ASSERT_TRUE(testenv::wait_until([&] { return !worker.is_running(); }));
    EXPECT_EQ(seen.events, QStringList{QStringLiteral("ended")});
}

// The worker's copy of the analyzer keeps the shared provider alive after the page let it go.
TEST_F(RepairWorker, KeepsTheProviderWhileItRuns) {
    provider->add(ScriptedProvider::held_answer(QStringLiteral("{}")));
    std::weak_ptr<ScriptedProvider> watched = provider;
    auto worker = std::make_unique<NovelRepairWorker>(analyzer(), issue);
    ASSERT_TRUE(worker->start());
    ASSERT_TRUE(testenv::wait_until([&] { return provider->waiting(); }));
    ScriptedProvider* raw = provider.get();
    provider.reset();
    EXPECT_FALSE(watched.expired());
    worker.reset();  // like closing the page: the work runs on detached
    raw->release();
    EXPECT_TRUE(testenv::wait_until([&] { return watched.expired(); }));
}

}  // namespace
