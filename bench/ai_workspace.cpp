// The AI creation centre on the woven book (bench/woven_book.h: 500 chapters, about 3,000,000
// characters, a full story database). Prints median and maximum of several runs of:
// - a question answered from a valid fast cache (fingerprint of the nine sources, cache read, answer);
// - a forced rebuild of the fast cache, and a rebuild after the last chapter changed;
// - the accept of a continuation draft of the last chapter on the unified page (GUI thread);
// - the longest gap of a 1 ms GUI timer while the unified page waits for a creative answer and for
//   a draft from a fake Ollama server that answers after two seconds, and while a question
//   rebuilds the fast cache in the page's background job.
// Run it on one core: taskset -c 2 build/bench/bench_ai_workspace
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/novel_ai/workspace/fast_novel_query_engine.h"
#include "app/novel_ai/workspace/novel_fast_cache.h"
#include "app/novel_ai/workspace/unified_ai_creation_panel.h"
#include "app/runtime_paths.h"
#include "app/ui/prompter.h"
#include "bench/forked_fake_server.h"
#include "bench/large_book.h"
#include "bench/page_bench.h"
#include "bench/woven_book.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int RUNS = 7;
constexpr int SLOW_ANSWER_MS = 2000;

// Answers every question with Yes (the accept of a draft), every box at once.
class YesPrompter : public Prompter {
public:
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void critical(QWidget*, const QString& title, const QString& text) override {
        std::printf("box %s: %s\n", qPrintable(title), qPrintable(text));
    }
    bool question(QWidget*, const QString&, const QString&, bool) override { return true; }
};

// What the GUI thread did while a request's job ran: the longest gap between the ticks of a 1 ms
// timer (which a loaded machine lengthens by not scheduling the thread) and the longest processor
// time the GUI thread itself spent between two ticks (its own work only).
struct Gaps {
    double elapsed_ms = 0;
    double cpu_ms = 0;
};

// Sends a request on the page and runs the event loop until its job ended.
Gaps gaps_of(UnifiedAICreationPanel& page, const QString& request) {
    TickWatch watch;
    watch.start();
    const HeldWatch held;
    page.request_edit()->setPlainText(request);
    page.send_request();
    wait_until([&] { return !page.job_running(); });
    const double longest_cpu = held.longest_ms();
    watch.timer.stop();
    return {watch.longest_ms(), longest_cpu};
}

}  // namespace

int main(int argc, char** argv) {
    // Forked before any thread starts.
    const ForkedFakeServer server([](FakeHttpServer& fake) {
        FakeReply reply = FakeReply::json(R"({"model":"bench","response":"月光落在青石城。","done":true})");
        reply.delay_ms = SLOW_ANSWER_MS;
        fake.route("POST", "/api/generate", reply);
    });
    if (server.port() == 0) return 1;

    OffscreenBenchApplication application(argc, argv);
    YesPrompter yes;
    set_prompter(&yes);
    const QTemporaryDir folder;
    const WovenBook book = build_woven_book();
    const QString root = write_woven_book_in(book, folder.path());
    const NovelRepository store(BookPaths(root).novel());

    FastNovelQueryEngine engine(root);
    ThreadTimed cold;
    cold.measure([&] { engine.cache().load(true); });
    ThreadTimed rebuild;
    for (int r = 0; r < RUNS; ++r) rebuild.measure([&] { engine.cache().load(true); });
    ThreadTimed after_save;
    for (int r = 0; r < RUNS; ++r) {
        NovelDocument document = store.load();
        document.chapters.last().content += QStringLiteral("林月兒回到青石城。");
        store.save(document);
        after_save.measure([&] { engine.ask(QStringLiteral("第 500 章字數")); });
    }
    const QStringList questions = {QStringLiteral("第 500 章字數"), QStringLiteral("上一章出現的人物"),
                                   QStringLiteral("有哪些重複句"), QStringLiteral("伏筆有哪些")};
    const QString cast_question = book.characters.first().name + QStringLiteral("的能力");
    FastQueryResult last;
    std::printf("fast cache file: %lld bytes\n", static_cast<long long>(QFileInfo(engine.cache().cache_file()).size()));
    ThreadTimed question;
    for (int r = 0; r < RUNS; ++r)
        for (const QString& text : questions + QStringList{cast_question})
            question.measure([&] { last = engine.ask(text); });
    if (!last.cache_hit) std::printf("the last question did not hit the cache\n");

    // The unified page on the slow server.
    auto slow = std::make_shared<OllamaNovelProvider>(QStringLiteral("bench"),
                                                      QStringLiteral("http://127.0.0.1:%1/api/generate").arg(server.port()));
    UnifiedAICreationPanel page(root, {}, slow);
    page.resize(1200, 800);
    page.show();
    QApplication::processEvents();
    const Gaps creative_gap = gaps_of(page, QStringLiteral("幫我規劃下一章的劇情轉折。"));
    const QString creative_status = page.status_label()->text();
    NovelDocument document = store.load();
    document.chapters.last().content += QStringLiteral("周星然沉默不語。");
    store.save(document);
    const Gaps rebuild_gap = gaps_of(page, QStringLiteral("第 500 章字數"));
    const QString rebuild_status = page.status_label()->text();

    ThreadTimed accept;
    Gaps draft_gap;
    for (int r = 0; r < 3; ++r) {
        const Gaps gap = gaps_of(page, QStringLiteral("續寫第 500 章"));
        draft_gap = {std::max(draft_gap.elapsed_ms, gap.elapsed_ms), std::max(draft_gap.cpu_ms, gap.cpu_ms)};
        if (!page.pending_proposal()) {
            std::printf("no draft: %s\n", qPrintable(page.status_label()->text()));
            break;
        }
        accept.measure([&] { page.accept_proposal(); });
        QApplication::processEvents();
    }

    cold.print("fast cache: first build and write", 1000);
    rebuild.print("fast cache: forced rebuild and write", 1000);
    after_save.print("question after the last chapter changed", 1000);
    question.print("question from a valid fast cache", 100);
    accept.print("unified page: accept of a last-chapter draft", 500);
    const auto print_gaps = [](const char* what, const Gaps& gaps) {
        std::printf("%-52s longest tick gap %6.1f ms, longest GUI-thread work %6.1f ms (goal < 50 ms)\n", what,
                    gaps.elapsed_ms, gaps.cpu_ms);
    };
    print_gaps("awaiting a creative answer (2 s server)", creative_gap);
    print_gaps("awaiting a chapter draft (2 s server, 3 runs)", draft_gap);
    print_gaps("a question that rebuilds the fast cache", rebuild_gap);
    std::printf("statuses: %s / %s\n", qPrintable(creative_status), qPrintable(rebuild_status));
    set_prompter(nullptr);
    return 0;
}
