// The staged workflow page driven offscreen on the woven book (bench/woven_book.h: 500 chapters,
// about 3,000,000 characters, a full story database). Prints:
// - refresh_chapters of the page;
// - step 1 (context and canonical lock, on the GUI thread), once cold and then with cached segments;
// - the longest gap of a 1 ms GUI timer while the planning job waits on a loopback fake Ollama
//   server (in a child process) that answers after two seconds, and, to read it against, the
//   longest gap over as long a time with no job running;
// - step 10 (review, length check and difference, on the GUI thread) of a two-scene continuation
//   drafted, polished and supervised through the page with a model that answers at once.
// BENCH_TRACE=1 also prints, for each planning run, when its longest gap ended and when the job ended.
// Run it on one core: taskset -c 2 build-bench/bench/bench_creative_workflow_page
#include "app/novel_ai/novel_provider.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/novel_ai/workflow/creative_workflow_panel.h"
#include "app/novel_ai/workflow/creative_workflow_worker.h"
#include "bench/forked_fake_server.h"
#include "bench/large_book.h"
#include "bench/page_bench.h"
#include "bench/quiet_prompter.h"
#include "bench/woven_book.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int RUNS = 5;
constexpr int SLOW_ANSWER_MS = 2000;
constexpr int JOB_BOUND_MS = 120000;
const QString PLAN_ANSWER = QStringLiteral(R"({"objective":"推進主線","scenes":[{"title":"相遇"},{"title":"爭執"}]})");

// Answers every question with Yes.
class AgreeingPrompter : public QuietPrompter {
public:
    bool question(QWidget*, const QString& title, const QString&, bool) override {
        last_title = title;
        return true;
    }
};

// A model that answers each workflow step at once: the plan, a scene cut from the book's own
// chapters (so that it names the book's records, not new ones), a polish that keeps its scene, an
// empty scoring.
class InstantWorkflowModel : public NovelProvider {
public:
    explicit InstantWorkflowModel(QStringList scenes) : scenes_(std::move(scenes)) {}
    QString generate(const QString& prompt, int, int, double, const std::function<bool()>&) override {
        if (prompt.startsWith(QStringLiteral("你是 Solvane Novel 的章節規劃引擎"))) return PLAN_ANSWER;
        if (prompt.startsWith(QStringLiteral("你是 Solvane Novel 第三階段"))) {
            const qsizetype at = prompt.indexOf(QStringLiteral("】\n"), prompt.lastIndexOf(QStringLiteral("【待修整場景")));
            return prompt.mid(at + 2);
        }
        if (prompt.startsWith(QStringLiteral("你是 Solvane Novel 引擎監督器"))) return QStringLiteral(R"({"checks": []})");
        return scenes_[calls_++ % scenes_.size()];
    }

private:
    QStringList scenes_;
    int calls_ = 0;
};

// Runs the page's GUI event loop until its job has ended (bounded); false when it did not end.
bool wait_for_job(CreativeWorkflowPanel& page) {
    return wait_until([&] { return page.worker() == nullptr; }, JOB_BOUND_MS);
}

void pick(QComboBox* combo, const QVariant& value) { combo->setCurrentIndex(combo->findData(value)); }

}  // namespace

int main(int argc, char** argv) {
    // Forked before any thread starts.
    const ForkedFakeServer server([](FakeHttpServer& fake) {
        const QByteArray body = QByteArray::fromStdString(
            ordered_json{{"model", "bench"}, {"response", to_std(PLAN_ANSWER)}, {"done", true}}.dump());
        FakeReply reply = FakeReply::json(body);
        reply.delay_ms = SLOW_ANSWER_MS;
        fake.route("POST", "/api/generate", reply);
    });
    if (server.port() == 0) return 1;

    OffscreenBenchApplication application(argc, argv);
    AgreeingPrompter prompts;
    set_prompter(&prompts);
    const QTemporaryDir folder;
    const WovenBook book = build_woven_book();
    const QString root = write_woven_book_in(book, folder.path());
    const QString chapter_id = book.document.chapters.last().chapter_id;

    auto slow = std::make_shared<OllamaNovelProvider>(QStringLiteral("bench"),
                                                      QStringLiteral("http://127.0.0.1:%1/api/generate").arg(server.port()));
    CreativeWorkflowPanel page(root, nullptr, {}, slow);
    page.resize(1200, 900);
    page.show();
    QApplication::processEvents();
    ThreadTimed refresh;
    for (int r = 0; r < RUNS; ++r) {
        refresh.measure([&] { page.refresh_chapters(); });
        QApplication::processEvents();
    }
    pick(page.chapter_combo(), chapter_id);
    page.requirement_edit()->setPlainText(QStringLiteral("讓林月兒在青石城遇見周星然"));

    ThreadTimed cold;
    cold.measure([&] { page.read_context(); });
    ThreadTimed cached;
    for (int r = 0; r < RUNS; ++r) {
        cached.measure([&] { page.read_context(); });
        QApplication::processEvents();
    }

    // The same timer over the same time with no job running: what the machine alone costs the GUI
    // thread, to read the figure below against.
    std::vector<double> idle_gaps;
    for (int r = 0; r < 3; ++r) {
        TickWatch watch;
        watch.start();
        wait_for_ms(SLOW_ANSWER_MS);
        idle_gaps.push_back(watch.longest_ms());
        watch.timer.stop();
    }
    const BenchFigures idle_longest = figures_of(idle_gaps);

    // The planning job three times (an unconfirmed plan may be made again): the GUI thread's part of
    // starting it, and the longest gap of the timer from the start to the applied result.
    ThreadTimed starting;
    std::vector<double> gaps;
    double waited_ms = 0;
    qint64 ticks = 0;
    bool planned = true;
    for (int r = 0; r < 3; ++r) {
        TickWatch watch;
        watch.start();
        QElapsedTimer waited;
        waited.start();
        qint64 longest_at = 0, longest_seen = 0, previous = 0, ended_at = 0;
        QObject::connect(&watch.timer, &QTimer::timeout, [&] {
            const qint64 now = watch.clock.nsecsElapsed();
            if (now - previous > longest_seen) {
                longest_seen = now - previous;
                longest_at = now;
            }
            previous = now;
        });
        starting.measure([&] { page.start_discussion(); });
        if (page.worker())
            QObject::connect(page.worker(), &BackgroundJob::ended, [&] { ended_at = watch.clock.nsecsElapsed(); });
        planned = wait_for_job(page) && planned;
        if (std::getenv("BENCH_TRACE"))
            std::printf("  gap %.1f ms ending at %.1f ms; job ended at %.1f ms\n", double(longest_seen) / 1e6,
                        double(longest_at) / 1e6, double(ended_at) / 1e6);
        waited_ms = std::max(waited_ms, double(waited.nsecsElapsed()) / 1e6);
        gaps.push_back(watch.longest_ms());
        ticks += watch.ticks;
        watch.timer.stop();
    }
    const BenchFigures longest = figures_of(gaps);

    // Step 10 on a draft made through a second page whose model answers at once.
    QStringList scenes;
    for (int i = 10; i < 20; ++i) scenes.append(book.document.chapters[i].content.left(1700));
    CreativeWorkflowPanel flow(root, nullptr, {}, std::make_shared<InstantWorkflowModel>(scenes));
    pick(flow.chapter_combo(), chapter_id);
    pick(flow.length_combo(), 3000);
    pick(flow.scene_count_combo(), 2);
    flow.requirement_edit()->setPlainText(QStringLiteral("讓林月兒在青石城遇見周星然"));
    flow.read_context();
    flow.start_discussion();
    bool drafted = wait_for_job(flow);
    flow.confirm_plan();
    for (int scene = 0; drafted && scene < 2; ++scene) {
        flow.start_draft();
        drafted = wait_for_job(flow);
        flow.confirm_scene();
    }
    flow.start_polish();
    drafted = drafted && wait_for_job(flow);
    if (!flow.facts_confirmed()) flow.confirm_new_facts();
    flow.start_supervision();
    drafted = drafted && wait_for_job(flow);
    ThreadTimed review;
    if (drafted && flow.review_button()->isEnabled()) {
        for (int r = 0; r < 3; ++r) {
            review.measure([&] { flow.run_review(); });
            QApplication::processEvents();
        }
    }

    refresh.print("workflow page: refresh_chapters", 50);
    cold.print("step 1 cold (segments built)", 0);
    cached.print("step 1 with cached segments", 500);
    starting.print("starting the planning job (GUI thread)", 50);
    std::printf("planning job x3, each up to %.0f ms on the slow server (%s): %lld ticks, longest gap median %.1f ms, "
                "max %.1f ms (goal < 50 ms); status: %s\n",
                waited_ms, planned ? "ended" : "NOT ENDED", static_cast<long long>(ticks), longest.median, longest.max,
                qPrintable(page.status_label()->text()));
    std::printf("no job, idle page for %d ms x3: longest gap median %.1f ms, max %.1f ms\n", SLOW_ANSWER_MS,
                idle_longest.median, idle_longest.max);
    if (review.elapsed.empty()) {
        std::printf("step 10 not reached: stage %d, status: %s\n", flow.stage(), qPrintable(flow.status_label()->text()));
    } else {
        review.print("step 10 review, length check and difference", 3000);
    }
    set_prompter(nullptr);
    return 0;
}
