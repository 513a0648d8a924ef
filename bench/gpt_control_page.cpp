// The GPT control page on a full book (bench/story_book.h: 500 chapters, 3,000,000 characters,
// every story store filled), offscreen and shown at 1400 × 900. A run against the loopback fake
// Responses server (in a child process) queues 20 chapter previews; "確認套用全部預覽" is then
// clicked with its question answered Yes, and a 1 ms timer on the GUI thread gives the longest gap
// between its ticks from the click until the page is idle with its result (goal: under 50 ms on a
// quiet machine), and the longest processor time the GUI thread's own work held it at once in that
// span (apart from time it only waited for a processor on a loaded machine). Printed besides:
// - the same 20 previews applied at once on the calling thread (the registry's apply_pending, the
//   call the page used to make on the GUI thread): the stall the click used to cost;
// - how long a save of the manuscript on the GUI thread, asked 20 ms after the click, waits for the
//   lock that the apply holds from its data check to the end of its writes.
// Each figure is taken on a fresh copy of the book, with no earlier backup. The same timer idle
// for as long as an apply took gives the machine's own noise.
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/path_lock.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_ai/assistants/ai_data_proposal_engine.h"
#include "app/novel_ai/assistants/gpt_control_panel.h"
#include "app/novel_ai/assistants/gpt_control_tool_registry.h"
#include "bench/forked_fake_server.h"
#include "bench/page_bench.h"
#include "bench/quiet_prompter.h"
#include "bench/story_book.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int RUNS = 5;
const char* const BENCH_KEY = "sk-bench-gpt-control";

// Every question answered Yes, every box passed over; the last title is kept.
class YesPrompter : public QuietPrompter {
public:
    bool question(QWidget*, const QString&, const QString&, bool) override { return true; }
};

// The arguments of the 20 chapter previews: every tenth chapter rewritten.
std::vector<ordered_json> preview_arguments(const NovelDocument& novel) {
    std::vector<ordered_json> arguments;
    for (int i = 0; i < GPTControlToolRegistry::MAX_PROPOSALS; ++i)
        arguments.push_back({{"operation", "update"},
                             {"target", to_std(novel.chapters[i * 10].chapter_id)},
                             {"title", nullptr},
                             {"content", "改寫後的正文。"},
                             {"summary", "新摘要"},
                             {"notes", nullptr}});
    return arguments;
}

// The model's first turn: the 20 previews as tool calls.
QByteArray proposing_turn(const std::vector<ordered_json>& arguments) {
    ordered_json output = ordered_json::array();
    for (size_t i = 0; i < arguments.size(); ++i)
        output.push_back({{"type", "function_call"},
                          {"call_id", "call" + std::to_string(i)},
                          {"name", "propose_chapter_change"},
                          {"arguments", arguments[i].dump()}});
    return QByteArray::fromStdString(ordered_json{{"id", "r1"}, {"output", output}}.dump());
}

}  // namespace

int main(int argc, char** argv) {
    // The book first, without any thread of Qt: the server's child is forked before Qt starts any.
    QTemporaryDir folder;
    const QString root = folder.filePath("book");
    const BookPaths paths(root);
    write_bench_story_book(paths);
    BookManager::ensure_blank_book_root(root);
    BookDataCopy data;
    std::printf("data/: %lld bytes\n", static_cast<long long>(data.take(paths)));
    const std::vector<ordered_json> arguments = preview_arguments(NovelRepository(paths.novel()).load());
    const QByteArray first_turn = proposing_turn(arguments);

    const ForkedFakeServer server([&](FakeHttpServer& fake) {
        // Each run takes two turns: the tool calls, then the closing answer.
        auto turn = std::make_shared<std::atomic<int>>(0);
        fake.route("POST", "/v1/responses", [turn, first_turn](const RecordedRequest&) {
            return FakeReply::json((*turn)++ % 2 == 0 ? first_turn : QByteArray(R"({"id":"r2","output_text":"已建立預覽"})"));
        });
    });
    const quint16 port = server.port();
    if (port == 0) return 1;

    OffscreenBenchApplication application(argc, argv);
    qputenv("OPENAI_API_KEY", BENCH_KEY);
    QSettings settings(application.home_path() + QStringLiteral("/settings.ini"), QSettings::IniFormat);
    settings.setValue("ai/mode", "api");
    settings.sync();
    AIProviderManager manager(&settings);
    YesPrompter prompter;
    set_prompter(&prompter);
    const QString endpoint = QStringLiteral("http://127.0.0.1:%1/v1/responses").arg(port);
    GPTControlPanel page(BookManager::validated_book_root(root), manager, [] { return true; }, nullptr, [endpoint] {
        return OpenAIResponsesConfig{endpoint, QStringLiteral("gpt-bench"), QString::fromLatin1(BENCH_KEY)};
    });
    page.resize(1400, 900);
    page.show();
    QApplication::processEvents();

    const auto queue_previews = [&] {
        page.request_box()->setPlainText(QStringLiteral("改寫二十章"));
        page.send_button()->click();
        return wait_until([&] { return !page.is_busy(); }) && page.apply_button()->isEnabled();
    };

    bool ok = true;
    std::vector<double> stalls, held_stalls, applied_after, lock_waits, at_once;
    for (int run = 0; run < RUNS && ok; ++run) {
        // The click, watched until the page is idle with its result.
        data.put_back(paths);
        if (!queue_previews()) {
            std::fprintf(stderr, "the run queued no previews (%s)\n", prompter.last_title.toStdString().c_str());
            return 1;
        }
        TickWatch watch;
        watch.start();
        std::optional<HeldWatch> held;
        held.emplace();
        page.apply_button()->click();
        ok = wait_until([&] { return !page.is_busy(); }) && prompter.last_title == QStringLiteral("GPT 修改已套用");
        stalls.push_back(watch.longest_ms());
        held_stalls.push_back(held->longest_ms());
        held.reset();
        applied_after.push_back(static_cast<double>(watch.clock.nsecsElapsed()) / 1e6);
        watch.timer.stop();

        // A save on the GUI thread asked while the apply runs: the wait for the manuscript's lock.
        data.put_back(paths);
        if (!queue_previews()) return 1;
        page.apply_button()->click();
        wait_for_ms(20);
        QElapsedTimer waited;
        waited.start();
        { const PathLockGuard lock(paths.novel()); }
        lock_waits.push_back(static_cast<double>(waited.nsecsElapsed()) / 1e6);
        ok = ok && wait_until([&] { return !page.is_busy(); });

        // The same previews applied at once on this thread, as the click used to.
        data.put_back(paths);
        GPTControlToolRegistry registry(root);
        for (const ordered_json& call : arguments) registry.call(QStringLiteral("propose_chapter_change"), call);
        registry.stamp_pending(0, AIDataProposalEngine::data_hash(root));
        QElapsedTimer timer;
        timer.start();
        registry.apply_pending();
        at_once.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    data.put_back(paths);
    // The machine's own noise: the same timer with the page idle for as long as an apply took.
    TickWatch idle;
    idle.start();
    wait_for_ms(static_cast<int>(figures_of(applied_after).median));
    const double idle_gap = idle.longest_ms();
    set_prompter(nullptr);
    if (!ok) {
        std::fprintf(stderr, "an apply did not end as applied (%s)\n", prompter.last_title.toStdString().c_str());
        return 1;
    }
    const BenchFigures stall = figures_of(stalls);
    const BenchFigures held = figures_of(held_stalls);
    const BenchFigures done = figures_of(applied_after);
    const BenchFigures wait = figures_of(lock_waits);
    const BenchFigures before = figures_of(at_once);
    std::printf("click of 確認套用全部預覽 (20 chapter previews), %d runs:\n", RUNS);
    std::printf("  longest GUI stall: median %.1f ms, max %.1f ms (goal < 50 ms); applied and idle after median %.0f ms "
                "(idle for as long: longest gap %.1f ms)\n",
                stall.median, stall.max, done.median, idle_gap);
    std::printf("  longest processor time the GUI thread's own work held it at once: median %.1f ms, max %.1f ms\n",
                held.median, held.max);
    std::printf("  the same apply at once on the GUI thread (as before): median %.0f ms, max %.0f ms\n", before.median,
                before.max);
    std::printf("  a GUI-thread save of novel.json asked 20 ms after the click waits: median %.0f ms, max %.0f ms\n",
                wait.median, wait.max);
    return 0;
}
