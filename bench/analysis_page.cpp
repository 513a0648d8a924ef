// The analysis page offscreen on a 500-chapter book of 3,000,000 characters: how long the source
// preview takes to fill, and the longest the GUI thread is kept from its event loop while the rule
// scan runs (cold: no cache; cached: every chapter cached) and while stage 2 reads its chunks (at
// the complete depth) from a fake model. A probe timer fires every PROBE_MS on the GUI thread; a stall is the longest gap
// between two of its ticks beyond PROBE_MS.
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/import_export/novel_import_service.h"
#include "app/manuscript_analysis/fast_manuscript_classifier.h"
#include "app/manuscript_analysis/manuscript_analysis_panel.h"
#include "app/novel_ai/novel_provider.h"
#include "app/ui/prompter.h"
#include "bench/large_book.h"
#include "bench/page_bench.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

constexpr int PROBE_MS = 5;
constexpr int PREVIEW_RUNS = 10;
constexpr int STAGE_RUNS = 3;
constexpr int STALL_GOAL_MS = 50;
constexpr int PREVIEW_GOAL_MS = 100;

// A model that answers every chunk with an empty object after a short think.
class QuietProvider : public NovelProvider {
public:
    QString generate(const QString&, int, int, double, const std::function<bool()>& = {}) override {
        QThread::msleep(20);
        ++calls;
        return QStringLiteral("{}");
    }
    std::atomic<int> calls{0};
};

// Says yes to every question (the stage-2 confirmation).
class YesPrompter : public Prompter {
public:
    bool question(QWidget*, const QString&, const QString&, bool) override { return true; }
    void critical(QWidget*, const QString& title, const QString& text) override {
        std::fprintf(stderr, "box %s: %s\n", qPrintable(title), qPrintable(text));
    }
};

// The longest gap between probe ticks while `start` runs and until `done` holds.
struct StageFigures {
    double elapsed_ms = 0;
    double stall_ms = 0;
};

StageFigures run_probed(const std::function<void()>& start, const std::function<bool()>& done) {
    QElapsedTimer last;
    double longest = 0;
    QTimer probe;
    probe.setInterval(PROBE_MS);
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest = std::max(longest, static_cast<double>(last.nsecsElapsed()) / 1e6 - PROBE_MS);
        last.restart();
    });
    QElapsedTimer total;
    total.start();
    probe.start();
    last.start();
    // The call itself counts: a handler that blocks shows up as the gap around it.
    bool started = false;
    QTimer::singleShot(0, [&] {
        start();
        started = true;
    });
    wait_until([&] { return started && done(); });
    // The tick after the last handler.
    wait_for_ms(3 * PROBE_MS);
    return {static_cast<double>(total.nsecsElapsed()) / 1e6, longest};
}

void print_runs(const char* what, const std::vector<StageFigures>& runs) {
    std::vector<double> stalls;
    std::vector<double> elapsed;
    for (const StageFigures& f : runs) {
        stalls.push_back(f.stall_ms);
        elapsed.push_back(f.elapsed_ms);
    }
    const BenchFigures s = figures_of(stalls);
    const BenchFigures e = figures_of(elapsed);
    std::printf("%-34s longest stall median %6.1f ms, max %6.1f ms (goal %d)｜stage median %8.1f ms\n", what, s.median,
                s.max, STALL_GOAL_MS, e.median);
}

}  // namespace

int main(int argc, char** argv) {
    OffscreenBenchApplication application(argc, argv);
    QTemporaryDir folder;
    const QString book = BookManager::create_book(folder.path(), QStringLiteral("長篇"));
    // Each chapter also names a sect, a city, a sword, a gang, a town and a skill of its own, so that the evidence packet fills
    // much of the complete depth's budget, as a book full of invented names does.
    NovelDocument novel = build_large_novel();
    const QString digits = QStringLiteral("零一二三四五六七八九");
    for (qsizetype i = 0; i < novel.chapters.size(); ++i) {
        QString tag;
        for (const QChar digit : QString::number(i)) tag += digits[digit.digitValue()];
        novel.chapters[i].content += QStringLiteral("\n沈川率領第") + tag + QStringLiteral("門弟子進入青") + tag +
                                     QStringLiteral("城，拔出玄") + tag + QStringLiteral("劍，與赤") + tag +
                                     QStringLiteral("幫在白") + tag + QStringLiteral("鎮交手，學會烈") + tag +
                                     QStringLiteral("掌。");
    }
    NovelRepository(BookPaths(book).novel()).save(novel);

    YesPrompter prompts;
    set_prompter(&prompts);
    auto provider = std::make_shared<QuietProvider>();
    ManuscriptAnalysisPanel page(book, provider);
    page.resize(1400, 900);
    page.show();
    page.depth_combo->setCurrentIndex(page.depth_combo->findData(QStringLiteral("complete")));

    // The preview alone (text built and shown), and the whole load of the book as a source.
    const ImportProposal source = NovelImportService(book).from_current_book();
    std::vector<double> preview_times;
    std::vector<double> load_times;
    for (int i = 0; i < PREVIEW_RUNS; ++i) {
        QElapsedTimer timer;
        timer.start();
        page.source_view->setPlainText(ManuscriptAnalysisPanel::source_preview_text(source));
        QCoreApplication::processEvents();
        preview_times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        if (!page.load_current_book()) return 1;
        QCoreApplication::processEvents();
        load_times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    const BenchFigures preview = figures_of(preview_times);
    const BenchFigures load = figures_of(load_times);
    std::printf("%-34s median %6.1f ms, max %6.1f ms (goal %d)\n", "source preview filled", preview.median, preview.max,
                PREVIEW_GOAL_MS);
    std::printf("%-34s median %6.1f ms, max %6.1f ms (read of novel.json included)\n", "current book taken as source",
                load.median, load.max);

    const QString cache = FastManuscriptClassifier(book).cache_path(source.source_path, source.document.novel_title);
    const auto idle = [&page] { return !page.is_busy(); };
    std::vector<StageFigures> cold;
    std::vector<StageFigures> cached;
    for (int i = 0; i < STAGE_RUNS; ++i) {
        QFile::remove(cache);
        cold.push_back(run_probed([&] { page.start_fast_scan(); }, idle));
        if (!page.fast_scan()) return 2;
        cached.push_back(run_probed([&] { page.start_fast_scan(); }, idle));
    }
    print_runs("stage 1, cold scan", cold);
    print_runs("stage 1, cached scan", cached);

    std::printf("%-34s %lld characters at the complete depth's budget\n", "evidence packet",
                static_cast<long long>(page.fast_scan()->ai_evidence_text(200000).size()));
    std::vector<StageFigures> stage_two;
    for (int i = 0; i < STAGE_RUNS; ++i) {
        provider->calls = 0;
        stage_two.push_back(run_probed([&] { page.start_analysis(); }, idle));
        if (!page.analysis_proposal()) {
            std::fprintf(stderr, "no proposal: %s\n", qPrintable(page.status_label->text()));
            return 3;
        }
    }
    std::printf("%-34s %d (one per chunk)\n", "model calls of a stage-2 run", provider->calls.load());
    print_runs("stage 2, fake model", stage_two);
    // The automatic scan before stage 2 (cached), then stage 2.
    page.load_current_book();
    std::vector<StageFigures> automatic{run_probed([&] { page.start_analysis(); }, idle)};
    print_runs("automatic scan then stage 2", automatic);
    set_prompter(nullptr);
    return 0;
}
