// The chapter-draft path on the woven book (bench/woven_book.h: 500 chapters, about 3,000,000
// characters, a full story database). Prints median and maximum of several runs of:
// - document_hash of the whole novel;
// - a continuation draft of the last chapter with warm segments (novel read, hash, context,
//   prompt; the provider answers at once), as its worker runs it;
// - the apply of such a continuation (read, hash, snapshot, save, read-back) on the GUI thread;
// - the single-question page: its chapter list refresh, and the longest gap of a 1 ms GUI timer
//   while it waits on a loopback fake Ollama server that answers after two seconds.
// Run it on one core: taskset -c 2 build/bench/bench_auto_writer
#include "app/auto_writer/auto_writer_engine.h"
#include "app/auto_writer/proposal_applier.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/novel_ai/creative/novel_ai_panel.h"
#include "app/novel_ai/novel_provider.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/runtime_paths.h"
#include "app/ui/prompter.h"
#include "bench/forked_fake_server.h"
#include "bench/large_book.h"
#include "bench/page_bench.h"
#include "bench/quiet_prompter.h"
#include "bench/woven_book.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

constexpr int RUNS = 7;
constexpr int SLOW_ANSWER_MS = 2000;

class InstantProvider : public NovelProvider {
public:
    QString generate(const QString&, int, int, double, const std::function<bool()>&) override { return answer; }
    QString answer;
};

}  // namespace

int main(int argc, char** argv) {
    // Forked before any thread starts.
    const ForkedFakeServer server([](FakeHttpServer& fake) {
        FakeReply reply = FakeReply::json(R"({"model":"bench","response":"三種衝突。","done":true})");
        reply.delay_ms = SLOW_ANSWER_MS;
        fake.route("POST", "/api/generate", reply);
    });
    if (server.port() == 0) return 1;

    OffscreenBenchApplication application(argc, argv);
    QuietPrompter quiet;
    set_prompter(&quiet);
    const QTemporaryDir folder;
    const WovenBook book = build_woven_book();
    const QString root = write_woven_book_in(book, folder.path());
    const NovelRepository store(BookPaths(root).novel());

    ThreadTimed hash;
    const NovelDocument document = store.load();
    for (int r = 0; r < RUNS; ++r) hash.measure([&] { AutoWriterEngine::document_hash(document); });

    auto provider = std::make_shared<InstantProvider>();
    provider->answer = shared_prose().mid(1000, 2000);
    AutoWriterEngine engine(root, provider);
    const QString last_id = document.chapters.last().chapter_id;
    const AutoWriteRequest request{.action = QStringLiteral("continue"),
                                   .requirement = QStringLiteral("讓林月兒在青石城遇見周星然"),
                                   .target_length = 2000,
                                   .chapter_id = last_id};
    engine.generate(request);  // makes the segments
    ThreadTimed generation;
    for (int r = 0; r < RUNS; ++r) generation.measure([&] { engine.generate(request); });

    ThreadTimed apply;
    const ProposalApplier applier(root);
    for (int r = 0; r < RUNS; ++r) {
        const AutoWriteProposal proposal = engine.generate(request);
        ApplyResult result;
        apply.measure([&] { result = applier.apply(proposal); });
        if (!result.passed()) std::printf("apply failed: %s\n", qPrintable(result.summary()));
    }

    auto slow = std::make_shared<OllamaNovelProvider>(QStringLiteral("bench"),
                                                      QStringLiteral("http://127.0.0.1:%1/api/generate").arg(server.port()));
    NovelAIPanel page(root, slow);
    page.resize(1200, 800);
    page.show();
    QApplication::processEvents();
    ThreadTimed refresh;
    for (int r = 0; r < RUNS; ++r) {
        refresh.measure([&] { page.refresh_chapters(); });
        QApplication::processEvents();
    }

    page.request_edit()->setPlainText(QStringLiteral("根據目前人物與章節，提出三種下一章的衝突發展。"));
    TickWatch watch;
    watch.start();
    QElapsedTimer waited;
    waited.start();
    const double gui_cpu_start = thread_cpu_ms();
    page.start_generation();
    wait_until([&] { return !page.is_busy(); });
    const double waited_ms = double(waited.nsecsElapsed()) / 1e6;
    // What the GUI thread itself used while it waited: its ticks and the page's handlers.
    const double gui_cpu = thread_cpu_ms() - gui_cpu_start;
    const double longest = watch.longest_ms();
    const qint64 ticks = watch.ticks;
    watch.timer.stop();

    hash.print("document_hash (3M characters)", 60);
    generation.print("continuation draft, warm segments (worker)", 150);
    apply.print("apply of a continuation (GUI thread)", 500);
    refresh.print("single-question page: refresh_chapters", 50);
    std::printf("single-question page waiting %.0f ms on the slow server: GUI thread cpu %.0f ms, %lld ticks, longest gap "
                "%.1f ms (goal < 50 ms); status: %s\n",
                waited_ms, gui_cpu, static_cast<long long>(ticks), longest, qPrintable(page.status_label()->text()));
    set_prompter(nullptr);
    return 0;
}
