#include "app/chapters/novel_repository.h"
#include "tests/chapters/child/crash_documents.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <thread>

namespace {

QByteArray stored_bytes(const NovelDocument& document) {
    return dump_json_bytes(document.to_dict(), JsonTextOptions::store()) + '\n';
}

// A child saves two large versions in turn and is killed with SIGKILL at random moments; each
// time novel.json must still be one complete version, never a mix, a truncation or nothing.
TEST(NovelCrashSafety, KilledSaveLeavesACompleteVersion) {
    TempFolder folder;
    const QString path = folder.file("data/novel.json");
    const NovelRepository repository(path);
    const NovelDocument initial(QStringLiteral("初稿"), {Chapter(QStringLiteral("序"))});
    const NovelDocument versions[2] = {crash_documents::version(0), crash_documents::version(1)};
    const QByteArray expected[3] = {stored_bytes(initial), stored_bytes(versions[0]), stored_bytes(versions[1])};
    ASSERT_GT(expected[1].size(), 300 * 1000);
    ASSERT_NE(expected[1], expected[2]);

    // How long one save takes here (the median of three, as syncing times vary): the kill comes
    // at a random moment within the save that follows a random number of finished saves.
    std::vector<qint64> save_times;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        repository.save(versions[i % 2]);
        save_times.push_back(timer.nsecsElapsed() / 1000);
    }
    std::sort(save_times.begin(), save_times.end());
    const qint64 save_us = std::max<qint64>(save_times[1], 200);
    repository.save(initial);

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> finished_saves(0, 2);
    std::uniform_int_distribution<qint64> delay_us(0, std::min<qint64>(3 * save_us / 2, 40'000));
    int seen[3] = {0, 0, 0};
    int leftovers = 0;
    constexpr int KILLS = 50;
    for (int round = 0; round < KILLS; ++round) {
        QProcess child;
        child.start(QStringLiteral(NOVEL_SAVE_CHILD), {path});
        ASSERT_TRUE(child.waitForStarted(5000));
        const int wanted = finished_saves(random);
        for (int saved = -1; saved < wanted;) {  // "ready", then one "saved" per save
            if (!child.canReadLine()) {
                ASSERT_TRUE(child.waitForReadyRead(5000)) << "child stalled";
            }
            while (child.canReadLine()) {
                child.readLine();
                ++saved;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(::kill(static_cast<pid_t>(child.processId()), SIGKILL), 0);
        ASSERT_TRUE(child.waitForFinished(5000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit)
            << "child ended on its own: " << child.readAllStandardError().toStdString();

        const QByteArray bytes = testenv::read_file(path);
        const auto match = std::find(std::begin(expected), std::end(expected), bytes);
        ASSERT_NE(match, std::end(expected)) << "round " << round << " (seed " << seed << "): novel.json holds "
                                             << bytes.size() << " bytes that are no complete version";
        ++seen[match - std::begin(expected)];
        EXPECT_NO_THROW(repository.load());

        // A save killed midway leaves its hidden temporary file; it is harmless and cleared here.
        QDir data(QFileInfo(path).absolutePath());
        for (const QString& name : data.entryList({".novel.json.*.tmp"}, QDir::Files | QDir::Hidden)) {
            ++leftovers;
            data.remove(name);
        }
    }
    std::printf("[ crash    ] one save %lld us, seed %u: initial %d, version A %d, version B %d, "
                "left temporary files %d\n",
                static_cast<long long>(save_us), seed, seen[0], seen[1], seen[2], leftovers);
    // Both versions were written in turn (otherwise the kills proved little).
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}

}  // namespace
