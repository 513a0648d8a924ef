// The story design page's analysis flows: the fast scans, the rule-only import, the AI analysis in
// a background job, and the merge of a confirmed proposal.
#include "app/story_design/story_design_panel.h"

#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/story_design/article_fast_analyzer.h"
#include "app/story_design/fast_story_import_builder.h"
#include "app/story_design/own_work_story_analyzer.h"
#include "app/story_design/own_work_story_import_manager.h"
#include "app/story_design/own_work_story_proposal.h"
#include "app/story_design/own_work_story_worker.h"
#include "app/story_design/story_analysis_dialog.h"
#include "app/style_library/own_work_style_analyzer.h"
#include "app/ui/prompter.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

// The heading that analysis_success_text places on its own line above the snapshot path.
const QString ANALYSIS_BACKUP_LINE = QStringLiteral("故事設計備份：");
// Shown when the author declines the overwrite question in merge_proposal; no merge runs then.
const QString ANALYSIS_KEEP_DESIGN_STATUS = QStringLiteral("已取消覆蓋，原故事設計仍保留");
// The title of the box load_analysable_novel shows when no chapter has any non-blank text.
const QString ANALYSIS_NOTHING_TO_ANALYSE_TITLE = QStringLiteral("沒有可分析的文章");

// True when a failed merge could not write the previous design back either: the store may hold
// either design, and the failure names the snapshot that holds the previous one.
bool analysis_restore_failed(const StoryAnalysisApplyResult& result) {
    // Matches each error of the result by its prefix; one such error makes it true, and an empty
    // error list makes it false.
    return std::any_of(result.errors.begin(), result.errors.end(),
                       [](const QString& error) { return error.startsWith(QStringLiteral("原資料自動還原也失敗：")); });
}

// The box text after a merge that changed the design: the summary, a blank line, the backup
// heading, then the snapshot path, e.g. "summary\n\n故事設計備份：\n<path>".
QString analysis_success_text(const StoryAnalysisApplyResult& result) {
    return result.summary() + QStringLiteral("\n\n") + ANALYSIS_BACKUP_LINE + QStringLiteral("\n") + result.snapshot_path;
}

}  // namespace

// What the rule-only route and the AI route say at each step of a merge.
struct StoryAnalysisMergeTexts {
    // Each field holds one route's wording for one outcome; merge_proposal picks among them, so
    // the rule-only and the AI routes share one merge flow.
    QString none_selected;
    QString overwrite_title;
    QString overwrite_text;
    QString failure_title;
    QString failure_status;
    // A failure whose restore failed too (the design may have changed).
    QString unrestored_status;
    QString skipped_title;
    QString skipped_question;
    QString nothing_new_status;
    // The last merge changed nothing; a box text of none shows the merge's summary.
    QString unchanged_title;
    QString unchanged_text;
    QString unchanged_status;
    // The overwrite after a first merge that changed nothing failed (the design is as it was).
    bool overwrite_failure_critical = false;
    QString overwrite_failure_title;
    QString overwrite_failure_status;
    // The overwrite after a first merge that had changed the design failed.
    QString overwrite_failed_title;
    QString success_title;
    QString success_status;
};

namespace {

// Built once on the first call as a function-local static and returned by reference, so
// merge_proposal can hold the reference through the whole merge.
const StoryAnalysisMergeTexts& fast_import_texts() {
    static const StoryAnalysisMergeTexts texts{
        .none_selected = QStringLiteral("請勾選要收錄的資料。"),
        .overwrite_title = QStringLiteral("確定覆蓋快速分析資料"),
        .overwrite_text = QStringLiteral("確定要覆蓋既有文風欄位與同名大綱／伏筆嗎？\n\n系統會先建立故事設計備份；未勾選的分類不會修改。"),
        .failure_title = QStringLiteral("快速收錄失敗"),
        .failure_status = QStringLiteral("快速收錄失敗，原故事設計已受保護"),
        .unrestored_status = QStringLiteral("快速收錄失敗，自動還原也失敗；原故事設計在故事設計備份中"),
        .skipped_title = QStringLiteral("部分資料尚未更新"),
        .skipped_question = QStringLiteral("是否改用覆蓋模式再次收錄文風、大綱或伏筆？系統仍會先建立備份。"),
        .nothing_new_status = QStringLiteral("快速收錄沒有新資料，原設定保持不變"),
        .unchanged_title = QStringLiteral("沒有可更新的內容"),
        .unchanged_text = QString(),
        .unchanged_status = QStringLiteral("快速收錄沒有產生變更"),
        .overwrite_failure_critical = false,
        .overwrite_failure_title = QStringLiteral("沒有可更新的內容"),
        .overwrite_failure_status = QStringLiteral("快速收錄沒有產生變更"),
        .overwrite_failed_title = QStringLiteral("快速收錄覆蓋失敗"),
        .success_title = QStringLiteral("快速收錄完成"),
        .success_status = QStringLiteral("大綱、統計文風與伏筆候選已快速收錄並完成核對"),
    };
    return texts;
}

// Built once like the rule-only texts; it differs in wording, in a fixed unchanged_text, and in
// treating a failed overwrite as critical.
const StoryAnalysisMergeTexts& ai_import_texts() {
    static const StoryAnalysisMergeTexts texts{
        .none_selected = QStringLiteral("請至少勾選一種要加入故事引擎的資料。"),
        .overwrite_title = QStringLiteral("確定覆蓋故事設計"),
        .overwrite_text = QStringLiteral("確定要用本次分析覆蓋既有同名資料與非空白欄位嗎？\n\n系統會先建立故事設計備份；未勾選的分類不會修改。"),
        .failure_title = QStringLiteral("故事分析未加入"),
        .failure_status = QStringLiteral("加入失敗，原故事設計已受保護"),
        .unrestored_status = QStringLiteral("加入失敗，自動還原也失敗；原故事設計在故事設計備份中"),
        .skipped_title = QStringLiteral("部分分析資料尚未更新"),
        .skipped_question = QStringLiteral("是否改用覆蓋模式再次收入文風、大綱或伏筆？系統仍會先建立故事設計備份。"),
        .nothing_new_status = QStringLiteral("沒有新資料可加入，既有故事設計保持不變"),
        .unchanged_title = QStringLiteral("沒有可收入的內容"),
        .unchanged_text = QStringLiteral("AI 分析結果沒有產生可用的新內容，故事設計未變更。"),
        .unchanged_status = QStringLiteral("AI 沒有產生可收入的故事設計內容"),
        .overwrite_failure_critical = true,
        .overwrite_failure_title = QStringLiteral("故事分析未加入"),
        .overwrite_failure_status = QStringLiteral("覆蓋失敗，原故事設計已受保護"),
        .overwrite_failed_title = QStringLiteral("故事分析覆蓋失敗"),
        .success_title = QStringLiteral("故事分析已加入"),
        .success_status = QStringLiteral("自己的文章分析已加入故事引擎並完成核對"),
    };
    return texts;
}

}  // namespace

// The stop button starts disabled until _set_analysis_busy turns it on; the stretch keeps the
// buttons to the left. The layout is returned without a parent for the caller to place.
QLayout* StoryDesignPanel::build_analysis_buttons() {
    auto* row = new QHBoxLayout;
    fast_own_button = new QPushButton(QStringLiteral("快速分析自己的文章（可接續收錄）"));
    fast_external_button = new QPushButton(QStringLiteral("快速分析外部文章"));
    analyze_own_button = new QPushButton(QStringLiteral("AI 深度分析並預覽加入"));
    stop_analysis_button = new QPushButton(QStringLiteral("停止分析"));
    stop_analysis_button->setEnabled(false);
    for (QPushButton* button : {fast_own_button, fast_external_button, analyze_own_button, stop_analysis_button})
        row->addWidget(button);
    row->addStretch(1);
    connect(fast_own_button, &QPushButton::clicked, this, &StoryDesignPanel::start_fast_own_analysis);
    connect(fast_external_button, &QPushButton::clicked, this, &StoryDesignPanel::start_fast_external_analysis);
    connect(analyze_own_button, &QPushButton::clicked, this, &StoryDesignPanel::start_own_work_analysis);
    connect(stop_analysis_button, &QPushButton::clicked, this, &StoryDesignPanel::stop_own_work_analysis);
    return row;
}

// Reads the flag that _set_analysis_busy writes, not whether a worker exists: the flag stays set
// while the author answers a result after the worker has ended.
bool StoryDesignPanel::is_busy() const { return analysis_busy_; }

void StoryDesignPanel::_set_analysis_busy(bool busy) {
    analysis_busy_ = busy;
    // The three start buttons follow the flag together, so no second flow starts from them while
    // one runs; each start method also checks is_busy itself.
    for (QPushButton* button : {fast_own_button, fast_external_button, analyze_own_button}) button->setEnabled(!busy);
    stop_analysis_button->setEnabled(busy);
}

int StoryDesignPanel::run_analysis_dialog(QDialog& dialog) {
    // The hook is queued on a zero timer because exec blocks: the timer fires inside the dialog's
    // own event loop. With the dialog as the timer's context, the call is dropped if the dialog is
    // gone first.
    if (on_analysis_dialog_shown) QTimer::singleShot(0, &dialog, [this, &dialog] { on_analysis_dialog_shown(&dialog); });
    return dialog.exec();
}

std::optional<NovelDocument> StoryDesignPanel::load_analysable_novel() {
    NovelDocument novel;
    try {
        // Only a RuntimeError from the read becomes the box below; any other exception passes to
        // the caller.
        novel = novel_repository->load();
    } catch (const RuntimeError& error) {
        prompter().critical(this, QStringLiteral("無法讀取自己的文章"), error.message());
        return std::nullopt;
    }
    // A chapter counts only when its content has text after trimming; a title alone does not.
    const bool has_text = std::any_of(novel.chapters.begin(), novel.chapters.end(),
                                      [](const Chapter& chapter) { return !text::trimmed(chapter.content).isEmpty(); });
    if (!has_text) {
        prompter().information(this, ANALYSIS_NOTHING_TO_ANALYSE_TITLE, QStringLiteral("請先在章節頁面建立並儲存正文。"));
        return std::nullopt;
    }
    return novel;
}

void StoryDesignPanel::start_fast_own_analysis() {
    // Does nothing, without a box, while a job runs or when the page has no analyzer or book
    // repository.
    if (is_busy() || !fast_analyzer || !novel_repository) return;
    // The chapter editor is not asked to save here: the scan reads the chapters as stored.
    if (!flush_pending()) return;
    const std::optional<NovelDocument> novel = load_analysable_novel();
    if (!novel) return;
    FastAnalysisScopeDialog scope(*novel, this);
    if (run_analysis_dialog(scope) != QDialog::Accepted) return;
    // The chapter id chosen in the scope dialog; the same id goes into the AI request below, so
    // both stages cover the same chapters.
    const QString chapter_id = scope.chapter_id();
    ArticleFastAnalysis analysis;
    try {
        analysis = fast_analyzer->analyze_document(*novel, chapter_id);
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("快速分析失敗"), error_message(error));
        return;
    }
    // With 3 units re-analysed and 5 taken from the cache, the line reads "快速分析完成｜重分析 3｜快取 5｜未呼叫
    // AI".
    save_status->setText(QStringLiteral("快速分析完成｜重分析 ") + QString::number(analysis.analyzed_units) +
                         QStringLiteral("｜快取 ") + QString::number(analysis.cache_hits) + QStringLiteral("｜未呼叫 AI"));
    // Only this own-chapter scan passes true; the answer it returns picks the next step.
    FastAnalysisResultDialog result(analysis, true, this);
    const int choice = run_analysis_dialog(result);
    // Any other answer, such as closing the dialog, ends the flow with nothing written.
    if (choice == FastAnalysisResultDialog::DIRECT_IMPORT) {
        _preview_fast_story_import(analysis);
    } else if (choice == FastAnalysisResultDialog::DEEP_ANALYSIS) {
        // On this route the author is fixed as "自己" and the genre is left empty.
        _begin_deep_story_analysis(*novel, StoryAnalysisRequest{QStringLiteral("自己"), QString(), chapter_id}, analysis);
    }
}

void StoryDesignPanel::_preview_fast_story_import(const ArticleFastAnalysis& analysis) {
    // Without an import manager nothing could be merged, so no preview is built.
    if (!analysis_manager) return;
    OwnWorkStoryProposal proposal;
    try {
        proposal = FastStoryImportBuilder::build(analysis);
    } catch (const ValueError& error) {
        prompter().warning(this, QStringLiteral("無法快速收錄"), error.message());
        return;
    }
    // The proposal counts as empty when it has no beats and no foreshadows, and its style gives an
    // empty context text.
    if (proposal.beats.isEmpty() && proposal.style.to_context().isEmpty() && proposal.foreshadows.isEmpty()) {
        prompter().information(this, QStringLiteral("沒有可快速收錄的資料"),
                               QStringLiteral("章節沒有摘要或可確認事件；可改用 AI 深度分析。"));
        return;
    }
    FastStoryImportPreviewDialog preview(proposal, this);
    if (run_analysis_dialog(preview) != QDialog::Accepted) {
        save_status->setText(QStringLiteral("已取消快速收錄，故事設計沒有變更"));
        return;
    }
    // The categories ticked in the preview and its overwrite choice drive the merge, worded with
    // the rule-only texts.
    merge_proposal(proposal, preview.selected_options(), preview.overwrite_existing(), fast_import_texts());
}

void StoryDesignPanel::start_fast_external_analysis() {
    // Needs no book repository, because the external file is only scanned and nothing is written.
    if (is_busy() || !fast_analyzer) return;
    const QString path = prompter().get_open_file_name(this, QStringLiteral("選擇外部文章（只分析，不收入目前新書）"),
                                                       QDir::homePath(),
                                                       QStringLiteral("文字文章 (*.txt *.md);;文字文件 (*.txt);;Markdown (*.md)"));
    // An empty path means the author cancelled the file chooser.
    if (path.isEmpty()) return;
    ArticleFastAnalysis analysis;
    try {
        analysis = fast_analyzer->analyze_external_file(path);
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("外部文章快速分析失敗"), error_message(error));
        return;
    }
    save_status->setText(QStringLiteral("外部文章快速分析完成｜重分析 ") + QString::number(analysis.analyzed_units) +
                         QStringLiteral("｜快取 ") + QString::number(analysis.cache_hits) +
                         QStringLiteral("｜未寫入目前新書"));
    FastAnalysisResultDialog result(analysis, false, this);
    // The dialog's answer is not used: the external scan always ends here.
    run_analysis_dialog(result);
}

void StoryDesignPanel::start_own_work_analysis() {
    if (is_busy()) return;
    // Unlike the fast scan, a missing part is reported in a box instead of being skipped silently.
    if (!novel_repository || !story_analyzer || !analysis_manager || !fast_analyzer) {
        prompter().information(this, QStringLiteral("目前無法分析"), QStringLiteral("故事引擎尚未連結目前新書或 AI。"));
        return;
    }
    if (!flush_pending()) return;
    // Unlike the fast scan, the chapter editor is flushed as well, so the AI source holds the
    // latest chapter text; a false from it stops the flow.
    if (prepare_callback && !prepare_callback()) return;
    const std::optional<NovelDocument> novel = load_analysable_novel();
    if (!novel) return;
    StoryAnalysisSelectionDialog selection(*novel, this);
    if (run_analysis_dialog(selection) != QDialog::Accepted) return;
    const StoryAnalysisRequest request = selection.values();
    ArticleFastAnalysis analysis;
    try {
        // The fast scan runs first on the chosen chapters, because its evidence packet is what the
        // AI job receives.
        analysis = fast_analyzer->analyze_document(*novel, request.chapter_id);
    } catch (const std::exception& error) {
        prompter().warning(this, QStringLiteral("無法開始分析"), error_message(error));
        return;
    }
    _begin_deep_story_analysis(*novel, request, analysis);
}

void StoryDesignPanel::_begin_deep_story_analysis(const NovelDocument& novel, const StoryAnalysisRequest& request,
                                                  const ArticleFastAnalysis& analysis) {
    // Checked again here because the fast route calls this method straight from its result dialog.
    if (is_busy()) return;
    if (!story_analyzer || !analysis_manager) {
        prompter().information(this, QStringLiteral("目前無法收錄"),
                               QStringLiteral("故事引擎尚未連結 AI；請先到 AI 設定完成模型連線。"));
        return;
    }
    OwnWorkSource source;
    try {
        // The prepared source also carries the digest that _analysis_source_is_current later
        // compares against a freshly prepared one.
        source = OwnWorkStyleAnalyzer::prepare_source(project_root, novel, request.author, request.genre,
                                                      request.chapter_id);
    } catch (const std::exception& error) {
        prompter().warning(this, QStringLiteral("無法準備收錄"), error_message(error));
        return;
    }
    // The evidence text is computed once, shown in the handoff and given to the worker, so the
    // author confirms exactly the packet that is sent.
    const QString evidence = analysis.ai_evidence_text();
    EvidenceHandoffDialog handoff(analysis, evidence, this);
    if (run_analysis_dialog(handoff) != QDialog::Accepted) {
        save_status->setText(QStringLiteral("已取消第二階段，沒有呼叫 AI"));
        return;
    }
    // Kept so that _analysis_source_is_current can prepare the source again with the same author,
    // genre and chapter.
    _analysis_request = request;
    _set_analysis_busy(true);
    // Reset for each job; only this job's cancelled signal sets it again, and _analysis_finished
    // reads it.
    analysis_stopped_ = false;
    save_status->setText(QStringLiteral("第二階段：AI 正在分析精簡證據包｜") + source.scope_label +
                         QStringLiteral("｜尚未修改故事引擎"));
    // The worker is a child of the page; _analysis_finished schedules its deletion and clears this
    // pointer.
    analysis_worker = new OwnWorkStoryWorker(OwnWorkStoryParams{story_analyzer, source, evidence}, this);
    connect(analysis_worker, &BackgroundJob::succeeded, this,
            [this](const QVariant& result) { _analysis_ready(OwnWorkStoryWorker::proposal_of(result)); });
    connect(analysis_worker, &BackgroundJob::failed, this, &StoryDesignPanel::_analysis_error);
    connect(analysis_worker, &BackgroundJob::cancelled, this, [this] { analysis_stopped_ = true; });
    // The end handler is the one place that releases the worker and may clear the busy state.
    connect(analysis_worker, &BackgroundJob::ended, this, &StoryDesignPanel::_analysis_finished);
    analysis_worker->start();
}

void StoryDesignPanel::stop_own_work_analysis() {
    // Only a running job can be stopped; without one this does nothing.
    if (!analysis_worker) return;
    analysis_worker->cancel();
    // Only the stop button is disabled at once; the start buttons stay disabled until
    // _analysis_finished clears the busy state.
    stop_analysis_button->setEnabled(false);
    save_status->setText(QStringLiteral("正在停止自己的文章故事分析..."));
}

void StoryDesignPanel::_analysis_error(const QString& message) {
    prompter().critical(this, QStringLiteral("自己的文章故事分析失敗"), message);
    // Says nothing was written; the busy state is left for _analysis_finished to clear.
    save_status->setText(QStringLiteral("分析失敗，故事引擎沒有變更"));
}

void StoryDesignPanel::_analysis_finished() {
    if (analysis_worker) {
        // deleteLater rather than delete, because this runs from one of the worker's own signals.
        analysis_worker->deleteLater();
        analysis_worker = nullptr;
    }
    // While the author still answers the result's preview the page stays busy; the end of that
    // handling turns it off.
    if (!handling_result_) _set_analysis_busy(false);
    // Set by the cancelled signal; the stopped message then replaces the "stopping" message.
    if (analysis_stopped_) save_status->setText(QStringLiteral("分析已停止，故事引擎沒有變更"));
}

bool StoryDesignPanel::_analysis_source_is_current(const OwnWorkStoryProposal& proposal) const {
    // A proposal whose source is not an own-work source never counts as current.
    const auto* source = std::get_if<OwnWorkSource>(&proposal.source);
    if (!source || !novel_repository || !_analysis_request) return false;
    try {
        const NovelDocument novel = novel_repository->load();
        const OwnWorkSource current = OwnWorkStyleAnalyzer::prepare_source(
            project_root, novel, _analysis_request->author, _analysis_request->genre, _analysis_request->chapter_id);
        // The chapters are read from the store again and the source rebuilt from the saved
        // request; equal digests mean the analysed text is unchanged.
        return current.source_digest == source->source_digest;
    } catch (const ValueError&) {
        return false;
    } catch (const RuntimeError&) {
        return false;
    }
}

void StoryDesignPanel::_analysis_ready(const OwnWorkStoryProposal& proposal) {
    // Set before any box runs, so an end signal that arrives while a box is open leaves the page
    // busy.
    handling_result_ = true;
    // The handling sits in a lambda so that every early return still reaches the flag reset below.
    const auto handle = [&] {
        if (!_analysis_source_is_current(proposal)) {
            prompter().warning(this, QStringLiteral("文章已經變更"),
                               QStringLiteral("第一階段整理後，選擇的文章內容又被修改。舊分析已作廢，請重新執行兩段式分析。"));
            save_status->setText(QStringLiteral("文章已變更，AI 分析結果未收入"));
            return;
        }
        StoryAnalysisPreviewDialog preview(proposal, this);
        if (run_analysis_dialog(preview) != QDialog::Accepted) {
            save_status->setText(QStringLiteral("已取消加入，故事引擎沒有變更"));
            return;
        }
        merge_proposal(proposal, preview.selected_options(), preview.overwrite_existing(), ai_import_texts());
    };
    handle();
    handling_result_ = false;
    // While the worker still exists its end signal clears the busy state later; otherwise the job
    // has already ended and it is cleared here.
    if (!analysis_worker) _set_analysis_busy(false);
}

bool StoryDesignPanel::reload_reporting_failure() {
    try {
        // A false from reload itself (a pending form edit that could not be saved) is returned
        // without a box.
        return reload();
    } catch (const RuntimeError& error) {
        prompter().critical(this, QStringLiteral("故事設計讀取失敗"), error.message());
        return false;
    }
}

void StoryDesignPanel::merge_proposal(const OwnWorkStoryProposal& proposal, const QStringList& options, bool overwrite,
                                      const StoryAnalysisMergeTexts& texts) {
    // With no ticked category nothing is written.
    if (options.isEmpty()) {
        prompter().information(this, QStringLiteral("尚未選擇"), texts.none_selected);
        return;
    }
    // An overwrite needs a second confirmation; declining leaves the design untouched.
    if (overwrite && !prompter().question(this, texts.overwrite_title, texts.overwrite_text)) {
        save_status->setText(ANALYSIS_KEEP_DESIGN_STATUS);
        return;
    }
    // The manager writes the design under a snapshot; its result tells whether it passed, how many
    // changes it made and what it skipped.
    const StoryAnalysisApplyResult first = analysis_manager->apply(proposal, options, overwrite);
    if (!first.passed()) {
        // A restore that failed too may have left either design in the store: show what is there.
        if (analysis_restore_failed(first)) reload_reporting_failure();
        prompter().critical(this, texts.failure_title, first.summary());
        save_status->setText(analysis_restore_failed(first) ? texts.unrestored_status : texts.failure_status);
        return;
    }
    // How many existing records in the ticked categories this merge left as they were without
    // overwrite.
    const int skipped = first.skipped_for(options);
    std::optional<StoryAnalysisApplyResult> second;
    // The follow-up question comes only after a merge without overwrite that skipped something.
    if (!overwrite && skipped > 0) {
        const bool again = prompter().question(
            this, texts.skipped_title,
            first.summary() + QStringLiteral("\n\n所選分類有 ") + QString::number(skipped) +
                QStringLiteral(" 筆既有資料未覆蓋。\n") + texts.skipped_question);
        if (again) {
            second = analysis_manager->apply(proposal, options, true);
        } else if (first.change_count() == 0) {
            save_status->setText(texts.nothing_new_status);
            return;
        }
    }

    if (second && !second->passed()) {
        // The page reloads when the store may differ from its copy: the first merge changed it, or
        // the overwrite's restore failed too.
        if (first.change_count() > 0 || analysis_restore_failed(*second)) reload_reporting_failure();
        if (first.change_count() > 0) {
            // The first merge's changes stay in the store: say so before the failure, and never
            // that the design is as it was.
            prompter().critical(this, texts.overwrite_failed_title,
                                QStringLiteral("第一次加入的資料已保留：\n") + analysis_success_text(first) +
                                    QStringLiteral("\n\n覆蓋未完成：\n") + second->summary());
            save_status->setText(analysis_restore_failed(*second) ? texts.unrestored_status
                                                                  : QStringLiteral("覆蓋失敗；第一次加入的資料已保留"));
        } else if (analysis_restore_failed(*second)) {
            prompter().critical(this, texts.failure_title, second->summary());
            save_status->setText(texts.unrestored_status);
        } else {
            if (texts.overwrite_failure_critical) prompter().critical(this, texts.overwrite_failure_title, second->summary());
            else prompter().information(this, texts.overwrite_failure_title, second->summary());
            save_status->setText(texts.overwrite_failure_status);
        }
        return;
    }

    // The merge to report: the overwrite when it changed something, else the first.
    const StoryAnalysisApplyResult& last = second && second->change_count() > 0 ? *second : first;
    // Zero here means neither merge changed the design, so no reload is needed.
    if (last.change_count() == 0) {
        prompter().information(this, texts.unchanged_title,
                               texts.unchanged_text.isEmpty() ? last.summary() : texts.unchanged_text);
        save_status->setText(texts.unchanged_status);
        return;
    }
    // A failed reload shows its own box; the success box still follows, because the merge itself
    // was written.
    reload_reporting_failure();
    prompter().information(this, texts.success_title, analysis_success_text(last));
    save_status->setText(texts.success_status);
}
