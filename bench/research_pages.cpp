// The research pages on the GUI thread:
// - the library page over 500 entries near 8,000,000 bytes: building it (its first read) and a
//   reload, goal under 100 ms;
// - its filter refreshed at each keystroke of a typed keyword, goal under 30 ms a keystroke;
// - the longest stall of the GUI thread while a search waits two seconds on a slow server and its
//   20 results are shown, goal under 50 ms;
// - approving eight results into a library of 490 entries (written in a background job): the GUI
//   thread's part of the click, and the longest stall until the texts are handed on, goal under
//   100 ms.
// The fake server runs in a child process, so that its threads do not share the parent's figures.
#include "app/research/novel_research_service.h"
#include "app/research/research_library_panel.h"
#include "app/research/research_panel.h"
#include "bench/forked_fake_server.h"
#include "bench/large_book.h"
#include "bench/page_bench.h"
#include "bench/quiet_prompter.h"
#include "bench/research_library.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include <cstdio>
#include <vector>

namespace {

constexpr int ENTRIES = 500;
constexpr int SEARCH_DELAY_MS = 2000;

QByteArray slow_news_reply() {
    ordered_json articles = ordered_json::array();
    for (int i = 0; i < NovelResearchService::MAX_RESULTS; ++i)
        articles.push_back({{"url", "https://news.example/" + std::to_string(i)},
                            {"title", "奇幻小說新聞 " + std::to_string(i)},
                            {"domain", "news.example"},
                            {"seendate", "20240301T101500Z"}});
    return QByteArray::fromStdString(ordered_json{{"articles", articles}}.dump());
}


void print(const char* what, const BenchClock& clock, double goal) {
    const BenchFigures elapsed = figures_of(clock.elapsed);
    const BenchFigures cpu = figures_of(clock.cpu);
    std::printf("%-40s elapsed median %7.2f ms p95 %7.2f ms max %7.2f ms | cpu median %7.2f ms max %7.2f ms  (goal < %.0f ms)\n",
                what, elapsed.median, elapsed.p95, elapsed.max, cpu.median, cpu.max, goal);
}

}  // namespace

int main(int argc, char** argv) {
    const ForkedFakeServer server([](FakeHttpServer& fake) {
        FakeReply slow = FakeReply::json(slow_news_reply());
        slow.delay_ms = SEARCH_DELAY_MS;
        fake.route("GET", "/api/v2/doc/doc", slow);
    });
    if (server.port() == 0) return 1;
    OffscreenBenchApplication app(argc, argv);

    const QString path = app.home_path() + QStringLiteral("/references/research_references.json");
    auto repository = std::make_shared<ResearchReferenceRepository>(path);
    repository->save_all(large_research_library(ENTRIES));
    std::printf("library: %d entries, %lld bytes\n", ENTRIES, static_cast<long long>(QFileInfo(path).size()));

    {
        // Qt's one-time costs of a first table page (styles, fonts) are not the library's.
        ResearchLibraryPanel warm_up(std::make_shared<ResearchReferenceRepository>(path + QStringLiteral(".none")));
    }
    BenchClock reading;
    BenchClock building;
    BenchClock reloading;
    for (int run = 0; run < 15; ++run) {
        reading.start();
        (void)repository->load_all();
        reading.stop();
        building.start();
        ResearchLibraryPanel page(repository);
        building.stop();
        reloading.start();
        page.reload();
        reloading.stop();
    }
    print("library read alone (load_all)", reading, 100);
    print("library page built (first read)", building, 100);
    print("library page reload", reloading, 100);

    // A keyword typed one character at a time, then erased, on a freshly read page each round.
    const QString keyword = QStringLiteral("他們的故事");
    BenchClock keystrokes;
    BenchClock first_keystrokes;
    for (int round = 0; round < 5; ++round) {
        ResearchLibraryPanel page(repository);
        for (qsizetype n = 1; n <= keyword.size(); ++n) {
            BenchClock& clock = n == 1 ? first_keystrokes : keystrokes;
            clock.start();
            page.search_edit()->setText(keyword.left(n));
            clock.stop();
        }
        for (qsizetype n = keyword.size() - 1; n >= 0; --n) {
            keystrokes.start();
            page.search_edit()->setText(keyword.left(n));
            keystrokes.stop();
        }
    }
    print("filter, first keystroke after a read", first_keystrokes, 30);
    print("filter, other keystrokes", keystrokes, 30);

    // A search that waits on a slow server, then shows 20 results.
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    auto service = std::make_shared<const NovelResearchService>(base + QStringLiteral("/w/api.php"),
                                                                base + QStringLiteral("/api/v2/doc/doc"), true);
    std::vector<double> stalls;
    for (int run = 0; run < 3; ++run) {
        ResearchPanel page(repository, nullptr, service);
        page.show();
        TickWatch watch;
        watch.start();
        page.use_trend_preset(QStringLiteral("fantasy fiction trends"));
        wait_until([&] { return !page.is_busy(); });
        QCoreApplication::processEvents();
        watch.timer.stop();
        if (page.table()->rowCount() != NovelResearchService::MAX_RESULTS) {
            std::printf("search failed: %s\n", qPrintable(page.status_label()->text()));
            return 1;
        }
        stalls.push_back(watch.longest_ms());
    }

    // Approving eight results into a library of 490 entries, each round on a fresh copy: the GUI
    // thread's part of the click, and the longest stall until the write in the background has ended
    // and the page has handed the texts on.
    QuietPrompter quiet_prompter;
    set_prompter(&quiet_prompter);
    const QString nearly_full_path = app.home_path() + QStringLiteral("/nearly_full/research_references.json");
    auto nearly_full = std::make_shared<ResearchReferenceRepository>(nearly_full_path);
    ResearchPanel approving(nearly_full, nullptr, service);
    approving.show();
    approving.use_trend_preset(QStringLiteral("fantasy fiction trends"));
    wait_until([&] { return !approving.is_busy(); });
    BenchClock approvals;
    std::vector<double> approval_stalls;
    for (int run = 0; run < 5; ++run) {
        nearly_full->save_all(repository->load_all().mid(0, 490));
        approving.table()->selectAll();
        TickWatch watch;
        watch.start();
        approvals.start();
        approving.approve_selected();
        approvals.stop();
        wait_until([&] { return !approving.is_busy(); });
        QCoreApplication::processEvents();
        watch.timer.stop();
        approval_stalls.push_back(watch.longest_ms());
        if (nearly_full->load_all().size() != 498) {
            std::printf("approval failed: %s\n", qPrintable(quiet_prompter.last_title));
            return 1;
        }
    }
    set_prompter(nullptr);
    print("approval of 8 into 490, the click", approvals, 50);
    const BenchFigures approval_stall = figures_of(approval_stalls);
    std::printf("%-40s median %7.2f ms max %7.2f ms  (goal < 100 ms)\n", "longest GUI stall during an approval",
                approval_stall.median, approval_stall.max);
    // The same watch over an idle event loop as long as a search: what the machine itself adds.
    std::vector<double> idle;
    for (int run = 0; run < 3; ++run) {
        TickWatch watch;
        watch.start();
        wait_for_ms(SEARCH_DELAY_MS);
        watch.timer.stop();
        idle.push_back(watch.longest_ms());
    }
    const BenchFigures quiet = figures_of(idle);
    std::printf("%-40s median %7.2f ms max %7.2f ms\n", "longest gap of an idle event loop", quiet.median, quiet.max);
    const BenchFigures stall = figures_of(stalls);
    std::printf("%-40s median %7.2f ms max %7.2f ms  (goal < 50 ms)\n", "longest GUI stall during a slow search",
                stall.median, stall.max);
    return 0;
}
