// The novel check page on the woven book (bench/woven_book.h), offscreen and shown at 1400 × 900:
// 1. the fill of the issue table with the check's full report of 500 issues (refresh_table: rows,
//    wrapped row heights, summary), median and maximum of several runs (goal: under 100 ms);
// 2. the longest gap between the ticks of a 1 ms timer on the GUI thread from the start of an AI
//    repair batch of one chapter issue until its proposal reaches the preview, while the repair
//    worker reads the book and waits on the Ollama provider, which the loopback server feeds a
//    repair answer in pieces of 4 characters, 20 ms apart (goal: no gap over 50 ms). The same
//    timer idle for as long gives the machine's own noise. The server runs in a child process.
// Run it on one core: taskset -c 6 build/bench/bench_debug_page
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/json_text.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/novel_debug/debug_panel.h"
#include "app/novel_debug/novel_debugger.h"
#include "app/novel_debug/novel_repair_analyzer.h"
#include "app/novel_debug/novel_repair_preview_dialog.h"
#include "app/ui/prompter.h"
#include "bench/forked_fake_server.h"
#include "bench/page_bench.h"
#include "bench/quiet_prompter.h"
#include "bench/woven_book.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int FILL_RUNS = 9;
constexpr int PIECE_CHARS = 4;
constexpr int PIECE_DELAY_MS = 20;

// Boxes answer nothing and block nothing; the last title is kept for the report.
// A piece of the chapter's text found once in it, for an exact replacement.
QString unique_piece(const QString& content) {
    for (qsizetype at = 0; at + 12 <= content.size(); at += 7) {
        const QString piece = content.mid(at, 12);
        if (content.indexOf(piece) == at && content.indexOf(piece, at + 1) < 0 && !piece.contains(u'\n')) return piece;
    }
    return content;
}

}  // namespace

int main(int argc, char** argv) {
    // The book first, without any thread: the server's child is forked before Qt starts any.
    QTemporaryDir folder;
    const WovenBook book = build_woven_book();
    write_woven_book(book, BookPaths(folder.path()));

    // The chapter issue that the batch repairs, and the answer that repairs it.
    DebugReport report;
    {
        NovelDebugger debugger(folder.path());
        report = debugger.run();
    }
    const auto target = std::find_if(report.issues.cbegin(), report.issues.cend(), [](const NovelIssue& issue) {
        return !issue.chapter_id().isEmpty() && NovelRepairAnalyzer::supports(issue);
    });
    if (target == report.issues.cend()) {
        std::fprintf(stderr, "no repairable chapter issue in the report\n");
        return 1;
    }
    const int target_index = static_cast<int>(target - report.issues.cbegin());
    QString content;
    for (const Chapter& chapter : book.document.chapters)
        if (chapter.chapter_id == target->chapter_id()) content = chapter.content;
    ordered_json answer = {{"summary", "最小修正"}, {"reason", "依原文"}, {"warnings", ordered_json::array()}};
    if (target->category() == QStringLiteral("章節摘要")) {
        answer["set_fields"] = {{"summary", "林月回到霧港，發現燈塔已熄。"}};
    } else {
        const QString piece = unique_piece(content);
        answer["text_edits"] = ordered_json::array({{{"field", "content"}, {"find", to_std(piece)}, {"replace", to_std(piece + QStringLiteral("。"))}}});
    }
    const QString answer_text = QString::fromStdString(answer.dump(2));

    const ForkedFakeServer server([&](FakeHttpServer& fake) {
        const QList<QByteArray> lines = ollama_stream_lines(answer_text, PIECE_CHARS);
        std::fprintf(stderr, "server: %lld characters in %lld lines, %d ms apart\n",
                     static_cast<long long>(answer_text.size()), static_cast<long long>(lines.size()), PIECE_DELAY_MS);
        fake.route("POST", "/api/generate", FakeReply::ndjson(lines, PIECE_DELAY_MS));
    });
    const quint16 port = server.port();
    if (port == 0) return 1;

    OffscreenBenchApplication application(argc, argv);
    QuietPrompter quiet;
    set_prompter(&quiet);
    auto provider = std::make_shared<OllamaNovelProvider>(QStringLiteral("bench"),
                                                          QStringLiteral("http://127.0.0.1:%1/api/generate").arg(port));
    DebugPanel page(folder.path(), provider, [] { return true; });
    page.resize(1400, 900);
    page.show();
    QApplication::processEvents();
    page.run_debug();
    // The check runs on its own thread; the page shows its report when it arrives.
    if (!wait_until([&] { return !page.is_checking(); }) || !page.report()) {
        std::fprintf(stderr, "the page's check gave no report\n");
        return 1;
    }
    std::printf("report: %lld issues; repaired issue: %s (%s)\n", static_cast<long long>(page.report()->issues.size()),
                target->category().toStdString().c_str(), target->location().toStdString().c_str());

    std::vector<double> fills;
    for (int i = 0; i < FILL_RUNS; ++i) {
        QElapsedTimer timer;
        timer.start();
        page.refresh_table();
        fills.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        QApplication::processEvents();  // paint between the runs, as the page would
    }
    const BenchFigures fill = figures_of(fills);
    std::printf("fill the table with %d rows: median %.1f ms, max %.1f ms over %d runs (goal < 100 ms)\n",
                page.table->rowCount(), fill.median, fill.max, FILL_RUNS);

    // Select the repaired issue's row and start the batch; the preview stops the watch and is cancelled.
    for (int row = 0; row < page.table->rowCount(); ++row)
        if (page.table->item(row, 0)->data(DebugPanel::ISSUE_INDEX_ROLE).toInt() == target_index) page.table->selectRow(row);
    TickWatch watch;
    double waited_seconds = 0;
    qint64 waited_ticks = 0;
    double waited_gap = 0;
    bool previewed = false;
    const auto stop_watch = [&] {
        waited_seconds = static_cast<double>(watch.clock.nsecsElapsed()) / 1e9;
        waited_gap = watch.longest_ms();
        waited_ticks = watch.ticks;
        watch.timer.stop();
    };
    page.on_preview_shown = [&](NovelRepairPreviewDialog* dialog) {
        stop_watch();
        previewed = true;
        dialog->cancel_button->click();
    };
    watch.start();
    page.start_ai_repair();
    wait_until([&] { return !page.is_busy(); });
    if (!previewed) stop_watch();

    watch.start();
    QTimer::singleShot(static_cast<int>(waited_seconds * 1000), [] { QApplication::exit(); });
    QApplication::exec();
    std::printf("repair worker waiting on the stream: %.2f s, %s; GUI timer: %lld ticks, longest gap %.1f ms "
                "(idle for as long: longest gap %.1f ms) (goal < 50 ms)\n",
                waited_seconds, previewed ? "proposal previewed" : quiet.last_title.toStdString().c_str(),
                static_cast<long long>(waited_ticks), waited_gap, watch.longest_ms());

    set_prompter(nullptr);
    return previewed ? 0 : 1;
}
