// The plot discussion page on the woven book (bench/woven_book.h: 500 chapters, about 3,000,000
// characters, a full story database). Prints median and maximum of several runs of its chapter
// list refresh (which the main window runs after every chapter save), and, while two messages of
// one discussion wait on a loopback fake Ollama server that streams its answer over two seconds,
// the longest gap of a 1 ms GUI timer and the most processor time the GUI thread itself spent
// between two of its ticks: the first message with cold segments (the worker builds them), the
// second with the first turn and an approved research text in its prompt.
// Run it on one core: taskset -c 2 build-bench/bench/bench_plot_discussion
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/novel_ai/discussion/plot_discussion_panel.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/runtime_paths.h"
#include "app/ui/prompter.h"
#include "bench/forked_fake_server.h"
#include "bench/large_book.h"
#include "bench/page_bench.h"
#include "bench/quiet_prompter.h"
#include "bench/woven_book.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int RUNS = 9;
constexpr int STREAM_PIECES = 40;
constexpr int PIECE_DELAY_MS = 50;

// Sends the input box's text and waits for the end of the call; the longest GUI stall meanwhile.
void discuss(PlotDiscussionPanel& page, const QString& message, const char* what) {
    page.input_edit()->setPlainText(message);
    TickWatch watch;
    const HeldWatch work;
    watch.start();
    QElapsedTimer waited;
    waited.start();
    const double gui_cpu_start = thread_cpu_ms();
    page.send_message();
    wait_until([&] { return !page.is_busy(); });
    const double gui_cpu = thread_cpu_ms() - gui_cpu_start;
    const double longest_work = work.longest_ms();
    const double waited_ms = static_cast<double>(waited.nsecsElapsed()) / 1e6;
    watch.timer.stop();
    // The GUI thread's own processor time tells its work (ticks included) from time it only waited
    // for the processor.
    std::printf("%s: waited %.0f ms, GUI thread cpu %.0f ms, %lld ticks, longest gap %.1f ms (goal < 50 ms), "
                "longest GUI work between ticks %.1f ms; status: %s\n",
                what, waited_ms, gui_cpu, static_cast<long long>(watch.ticks), watch.longest_ms(), longest_work,
                qPrintable(page.status_label()->text()));
}

}  // namespace

int main(int argc, char** argv) {
    // Forked before any thread starts.
    const ForkedFakeServer server([](FakeHttpServer& fake) {
        const QString answer = QStringLiteral("核心判斷：揭露太早。").repeated(STREAM_PIECES);
        fake.route("POST", "/api/generate",
                   FakeReply::ndjson(ollama_stream_lines(answer, answer.size() / STREAM_PIECES), PIECE_DELAY_MS));
    });
    if (server.port() == 0) return 1;
    OffscreenBenchApplication application(argc, argv);
    QuietPrompter quiet;
    set_prompter(&quiet);

    const QTemporaryDir folder;
    const WovenBook book = build_woven_book();
    const QString root = write_woven_book_in(book, folder.path());

    auto slow = std::make_shared<OllamaNovelProvider>(QStringLiteral("bench"),
                                                      QStringLiteral("http://127.0.0.1:%1/api/generate").arg(server.port()));
    PlotDiscussionPanel page(root, slow);
    page.resize(1200, 800);
    page.show();
    QApplication::processEvents();

    ThreadTimed refresh;
    for (int r = 0; r < RUNS; ++r) {
        refresh.measure([&] { page.refresh_chapters(); });
        QApplication::processEvents();
    }
    refresh.print("discussion page: refresh_chapters (500 chapters)", 100);
    std::printf("chapter choices: %d\n", static_cast<int>(page.chapter_combo()->count()));

    discuss(page, QStringLiteral("主角現在就知道反派身分會不會太早？請比較三種揭露時機。"), "first message, cold segments");
    page.add_research_context(shared_prose().mid(0, 3000));
    discuss(page, QStringLiteral("依照剛核准的資料，反派的動機要怎麼補強？"), "second message, history and research");

    set_prompter(nullptr);
    return 0;
}
