/*
 * Takes one source at a time through take_source, which clears any earlier scan and analysis, and
 * then runs it through two stages. Stage 1 runs the fast classifier on a BackgroundJob and hands
 * its result back through a shared slot. Stage 2 gives the source, that scan and the chosen depth
 * to a ManuscriptAnalysisWorker, whose signals fill analysis_proposal_. is_busy joins scanning_
 * with the worker's running state, and update_busy_controls sets most buttons from it and from the
 * three optional results. apply_analysis compares the book's current state digest with the
 * proposal's target digest to choose which confirmation to ask, then imports through the import
 * manager and records the accepted preferences.
 */
#include "app/manuscript_analysis/manuscript_analysis_panel.h"

#include "app/common/background_job.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/import_export/novel_import_service.h"
#include "app/manuscript_analysis/analysis_proposal_editor_dialog.h"
#include "app/manuscript_analysis/author_analysis_memory.h"
#include "app/manuscript_analysis/fast_manuscript_classifier.h"
#include "app/manuscript_analysis/manuscript_analysis_engine.h"
#include "app/manuscript_analysis/manuscript_analysis_import_manager.h"
#include "app/manuscript_analysis/manuscript_analysis_worker.h"
#include "app/ui/page_teardown.h"
#include "app/ui/prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Shared by a failed automatic scan and by the failures in continue_analysis; the two import
// constants are shared by a failed digest read and a failed apply.
const QString kStage2FailedTitle = QStringLiteral("智慧混合分析失敗");
const QString kImportFailedTitle = QStringLiteral("分析資料未收入");
const QString kImportFailedStatus = QStringLiteral("收入失敗，已保護目前新書資料");

// An empty list gives the word for "none", so every section of the analysis preview still has a
// line under its heading.
QString names_or_none(const QStringList& names) {
    return names.isEmpty() ? QStringLiteral("無") : names.join(QStringLiteral("、"));
}

}  // namespace

// The provider moves into the engine, which is shared because each worker's params hold it too;
// the import service, import manager and memory are all rooted at the same project root.
ManuscriptAnalysisPanel::ManuscriptAnalysisPanel(const QString& project_root, std::shared_ptr<NovelProvider> provider,
                                                 std::function<bool()> prepare_callback, QWidget* parent)
    : QWidget(parent),
      project_root_(project_root),
      prepare_callback_(std::move(prepare_callback)),
      import_service_(std::make_unique<NovelImportService>(project_root)),
      engine_(std::make_shared<ManuscriptAnalysisEngine>(project_root, std::move(provider))),
      import_manager_(std::make_unique<ManuscriptAnalysisImportManager>(project_root)),
      analysis_memory_(std::make_unique<AuthorAnalysisMemory>(project_root)) {
    // Must follow build_layout: the preferences are written into depth_combo, option_boxes and
    // overwrite_box, which are null or empty until the layout exists.
    build_layout();
    apply_remembered_preferences();
}

// A running scan or analysis goes on detached and delivers nothing (its job is a child of the page).
ManuscriptAnalysisPanel::~ManuscriptAnalysisPanel() { disconnect_descendants(this); }

// Every action button starts disabled; update_busy_controls, set_proposal_buttons and
// analysis_result turn them on as results appear.
void ManuscriptAnalysisPanel::build_layout() {
    auto* layout = new QVBoxLayout(this);

    auto* title = new QLabel(QStringLiteral("小說分析匯入"), this);
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
    layout->addWidget(title);
    auto* notice = new QLabel(
        QStringLiteral("可選擇以前的小說檔，或直接分析目前新書文章。AI 會分類人物、章節、裝備、物品、怪物、地點、城市、勢力、"
                       "技能，以及人物與物品的關係聯動。分析只產生預覽；確認後才會建立完整備份並收入目前新書。"),
        this);
    notice->setWordWrap(true);
    layout->addWidget(notice);

    auto* source_row = new QHBoxLayout();
    select_file_button = new QPushButton(QStringLiteral("選擇小說檔案"), this);
    current_book_button = new QPushButton(QStringLiteral("分析目前新書文章"), this);
    source_label = new QLabel(QStringLiteral("尚未選擇檔案"), this);
    source_label->setWordWrap(true);
    source_row->addWidget(select_file_button);
    source_row->addWidget(current_book_button);
    source_row->addWidget(source_label, 1);
    layout->addLayout(source_row);
    connect(select_file_button, &QPushButton::clicked, this, &ManuscriptAnalysisPanel::select_file);
    connect(current_book_button, &QPushButton::clicked, this, [this] { load_current_book(); });

    auto* analysis_row = new QHBoxLayout();
    analysis_row->addWidget(new QLabel(QStringLiteral("分析深度"), this));
    depth_combo = new QComboBox(this);
    // The item data is the depth key that selected_depth hands to ManuscriptAnalysisEngine::depth
    // and that remembered preferences are matched against; index 1 stays selected when no
    // remembered depth matches.
    depth_combo->addItem(QStringLiteral("精簡證據｜快速"), QStringLiteral("quick"));
    depth_combo->addItem(QStringLiteral("標準證據｜建議"), QStringLiteral("standard"));
    depth_combo->addItem(QStringLiteral("完整證據｜較慢"), QStringLiteral("complete"));
    depth_combo->setCurrentIndex(1);
    analysis_row->addWidget(depth_combo);
    filter_combo = new QComboBox(this);
    // The item data is "all" or a candidate status, passed to the scan's preview_text; the combo
    // stays off until a stage-1 scan exists and no analysis proposal has replaced it.
    filter_combo->addItem(QStringLiteral("全部候選"), QStringLiteral("all"));
    filter_combo->addItem(QStringLiteral("建議新增"), ClassificationCandidate::NEW);
    filter_combo->addItem(QStringLiteral("既有資料"), ClassificationCandidate::EXISTING);
    filter_combo->addItem(QStringLiteral("分類衝突"), ClassificationCandidate::CONFLICT);
    filter_combo->addItem(QStringLiteral("需要確認"), ClassificationCandidate::REVIEW);
    filter_combo->setEnabled(false);
    analysis_row->addWidget(filter_combo);
    analysis_row->addStretch();
    stop_button = new QPushButton(QStringLiteral("停止分析"), this);
    fast_scan_button = new QPushButton(QStringLiteral("第一階段快速掃描（不用 AI）"), this);
    analyze_button = new QPushButton(QStringLiteral("智慧混合 AI 分析分類"), this);
    // All three stay off until take_source has a source and update_busy_controls runs.
    for (QPushButton* button : {stop_button, fast_scan_button, analyze_button}) {
        button->setEnabled(false);
        analysis_row->addWidget(button);
    }
    layout->addLayout(analysis_row);
    // Each index change re-renders the scan preview; scan_succeeded blocks this signal while
    // resetting to index 0, so the preview is drawn once.
    connect(filter_combo, &QComboBox::currentIndexChanged, this, &ManuscriptAnalysisPanel::show_scan_preview);
    connect(stop_button, &QPushButton::clicked, this, &ManuscriptAnalysisPanel::stop_analysis);
    connect(fast_scan_button, &QPushButton::clicked, this, &ManuscriptAnalysisPanel::start_fast_scan);
    connect(analyze_button, &QPushButton::clicked, this, &ManuscriptAnalysisPanel::start_analysis);

    progress_bar = new QProgressBar(this);
    // A 0..1 range at 0 shows an empty bar; continue_analysis switches to 0..0, a busy indicator,
    // until the first progress signal sets a real range.
    progress_bar->setRange(0, 1);
    progress_bar->setValue(0);
    layout->addWidget(progress_bar);
    status_label = new QLabel(QStringLiteral("等待選擇小說檔案"), this);
    layout->addWidget(status_label);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(splitter);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->addWidget(new QLabel(QStringLiteral("來源小說預覽"), left));
    source_view = new QPlainTextEdit(left);
    source_view->setReadOnly(true);
    source_view->setPlaceholderText(QStringLiteral("支援 TXT、Markdown、DOCX 與 Solvane JSON。"));
    left_layout->addWidget(source_view);
    auto* right = new QWidget(splitter);
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    auto* result_header = new QHBoxLayout();
    result_header->addWidget(new QLabel(QStringLiteral("分類收入預覽（尚未寫入）"), right));
    result_header->addStretch();
    edit_button = new QPushButton(QStringLiteral("人工修正分析結果"), right);
    edit_button->setEnabled(false);
    result_header->addWidget(edit_button);
    right_layout->addLayout(result_header);
    result_view = new QPlainTextEdit(right);
    result_view->setReadOnly(true);
    result_view->setPlaceholderText(QStringLiteral("AI 分類結果會顯示在這裡。"));
    right_layout->addWidget(result_view);
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);
    connect(edit_button, &QPushButton::clicked, this, &ManuscriptAnalysisPanel::edit_analysis_result);

    auto* option_row = new QHBoxLayout();
    // The keys are the import manager's option constants; they become option_boxes keys and the
    // set that selected_options passes to apply.
    const QList<QPair<QString, QString>> options = {
        {ManuscriptAnalysisImportManager::CHAPTERS, QStringLiteral("收入章節正文")},
        {ManuscriptAnalysisImportManager::CHARACTERS, QStringLiteral("收入人物")},
        {ManuscriptAnalysisImportManager::WORLD, QStringLiteral("收入裝備與分類設定")},
        {ManuscriptAnalysisImportManager::MAP, QStringLiteral("收入地圖項目")},
        {ManuscriptAnalysisImportManager::LINKS, QStringLiteral("收入人物、物品關係與資料聯動")},
    };
    for (const auto& [key, label] : options) {
        auto* box = new QCheckBox(label, this);
        option_boxes.insert(key, box);
        option_row->addWidget(box);
    }
    option_row->addStretch();
    layout->addLayout(option_row);

    auto* apply_row = new QHBoxLayout();
    overwrite_box = new QCheckBox(QStringLiteral("允許覆蓋同名資料（會再次確認）"), this);
    apply_row->addWidget(overwrite_box);
    apply_row->addStretch();
    apply_button = new QPushButton(QStringLiteral("確認收入目前新書"), this);
    apply_button->setEnabled(false);
    apply_row->addWidget(apply_button);
    layout->addLayout(apply_row);
    connect(apply_button, &QPushButton::clicked, this, &ManuscriptAnalysisPanel::apply_analysis);
}

// Every option box is set from the remembered set, checked or not, so none keeps its built state;
// take_source may later override the chapter box. An unknown remembered depth leaves the default
// index.
void ManuscriptAnalysisPanel::apply_remembered_preferences() {
    const AuthorAnalysisMemory::Preferences preferences = analysis_memory_->preferences();
    const int depth_index = depth_combo->findData(preferences.depth);
    if (depth_index >= 0) depth_combo->setCurrentIndex(depth_index);
    for (auto it = option_boxes.cbegin(); it != option_boxes.cend(); ++it)
        it.value()->setChecked(preferences.options.contains(it.key()));
    overwrite_box->setChecked(preferences.overwrite);
}

// Only ticked boxes count; take_source unticks the chapter box whenever it disables it, so book
// and chapter sources never add CHAPTERS.
QSet<QString> ManuscriptAnalysisPanel::selected_options() const {
    QSet<QString> options;
    for (auto it = option_boxes.cbegin(); it != option_boxes.cend(); ++it)
        if (it.value()->isChecked()) options.insert(it.key());
    return options;
}

QString ManuscriptAnalysisPanel::selected_depth() const { return depth_combo->currentData().toString(); }

// scanning_ covers stage 1 and the questions before a worker starts; the worker test covers stage
// 2 while its thread runs.
bool ManuscriptAnalysisPanel::is_busy() const { return scanning_ || (worker_ && worker_->is_running()); }

// ---- Sources.

void ManuscriptAnalysisPanel::select_file() {
    if (is_busy()) return;
    // Opens in the home folder's Desktop when that folder exists, otherwise in the home folder
    // itself.
    const QString desktop = QDir::home().filePath(QStringLiteral("Desktop"));
    const QString start = QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
    const QString chosen = prompter().get_open_file_name(this, FILE_DIALOG_TITLE, start, FILE_FILTER);
    if (!chosen.isEmpty()) load_file(chosen);
}

// An outside file may have its chapters imported, so the chapter option is offered, and there is
// no source chapter id.
bool ManuscriptAnalysisPanel::load_file(const QString& source_path) {
    return take_source([this, source_path] { return import_service_->parse(source_path); },
                       QStringLiteral("小說檔案讀取失敗"), QString(), true);
}

// The book's own chapters are already in the book, so the chapter option is switched off.
bool ManuscriptAnalysisPanel::load_current_book() {
    return take_source([this] { return import_service_->from_current_book(); }, QStringLiteral("目前新書無法分析"),
                       QString(), false);
}

// The chapter id is kept so data_imported can name it when the import adds no chapter.
bool ManuscriptAnalysisPanel::load_chapter(const QString& chapter_id) {
    return take_source([this, chapter_id] { return import_service_->from_chapter(chapter_id); },
                       QStringLiteral("目前章節無法分析"), chapter_id, false);
}

// Order matters: the busy check, then the prepare callback so pending edits reach the stores
// before they are read, then the read. On an exception the earlier source, scan and proposal all
// stay as they were.
bool ManuscriptAnalysisPanel::take_source(const std::function<ImportProposal()>& read, const QString& error_title,
                                          const QString& chapter_id, bool chapter_option_enabled) {
    if (is_busy()) return false;
    if (prepare_callback_ && !prepare_callback_()) return false;
    ImportProposal proposal;
    try {
        proposal = read();
    } catch (const std::exception& error) {
        prompter().critical(this, error_title, error_message(error));
        return false;
    }
    // Chapters of the book itself are never offered for import again from here.
    source_chapter_id_ = chapter_id;
    // Always present, since build_layout inserts the CHAPTERS key.
    QCheckBox* chapter_box = option_boxes.value(ManuscriptAnalysisImportManager::CHAPTERS);
    chapter_box->setChecked(chapter_option_enabled);
    chapter_box->setEnabled(chapter_option_enabled);

    source_proposal_ = std::move(proposal);
    // Both results belong to the previous source; a kept scan would let start_analysis skip
    // scanning the new one.
    fast_scan_.reset();
    analysis_proposal_.reset();
    set_proposal_buttons(false);
    // Sums text::length over all chapters for the label, which reads file name｜format｜N 章｜約 total
    // 字; for example, chapters of 1200 and 800 give 2000 in the total.
    qint64 characters = 0;
    for (const Chapter& chapter : source_proposal_->document.chapters) characters += text::length(chapter.content);
    source_label->setText(QFileInfo(source_proposal_->source_path).fileName() + QStringLiteral("｜") +
                          source_proposal_->source_format + QStringLiteral("｜") +
                          QString::number(source_proposal_->document.chapters.size()) + QStringLiteral(" 章｜約 ") +
                          text::with_thousands(characters) + QStringLiteral(" 字"));
    source_view->setPlainText(source_preview_text(*source_proposal_));
    result_view->clear();
    // Now that source_proposal_ has a value, the scan and analysis buttons turn on; the filter
    // goes off because fast_scan_ is empty.
    update_busy_controls();
    status_label->setText(QStringLiteral("來源小說已讀取；可直接開始 AI 分析，系統會先自動快速掃描"));
    progress_bar->setRange(0, 1);
    progress_bar->setValue(0);
    return true;
}

// Preview is clipped by a shared budget: each chapter shows at most min(PREVIEW_CHAPTER_CHARS,
// remaining), and only the shown length is subtracted. With twenty 5000-char chapters, the first
// sixteen show 3000 each, the seventeenth shows 2000, and at the eighteenth the truncation note is
// added and the loop stops. If the budget reaches zero exactly at the last chapter, no note is
// added.
QString ManuscriptAnalysisPanel::source_preview_text(const ImportProposal& proposal) {
    const NovelDocument& document = proposal.document;
    QString preview = QStringLiteral("來源：") + proposal.source_path + QStringLiteral("\n格式：") + proposal.source_format +
                      QStringLiteral("\n小說名稱：") + document.novel_title + QStringLiteral("\n章節數：") +
                      QString::number(document.chapters.size());
    if (!proposal.warnings.isEmpty()) {
        preview += QStringLiteral("\n\n讀取提醒：");
        for (const QString& warning : proposal.warnings) preview += QStringLiteral("\n- ") + warning;
    }
    preview += QStringLiteral("\n\n章節內容預覽：");
    qsizetype remaining = PREVIEW_TOTAL_CHARS;
    for (qsizetype i = 0; i < document.chapters.size(); ++i) {
        if (remaining <= 0) {
            preview += QStringLiteral("\n\n（預覽已截短，收入章節時仍使用完整內容）");
            break;
        }
        const Chapter& chapter = document.chapters[i];
        const QString shown = text::left(chapter.content, std::min(PREVIEW_CHAPTER_CHARS, remaining));
        remaining -= text::length(shown);
        preview += QStringLiteral("\n\n") + QString::number(i + 1) + QStringLiteral(". ") + chapter.title +
                   QLatin1Char('\n') + shown;
    }
    return preview;
}

// ---- Stage 1.

void ManuscriptAnalysisPanel::start_fast_scan() {
    // Dropping the proposal lets update_busy_controls enable the filter again and keeps a stale
    // proposal from being applied or edited.
    if (!source_proposal_ || is_busy()) return;
    analysis_proposal_.reset();
    set_proposal_buttons(false);
    status_label->setText(QStringLiteral("第一階段：正在本機快速掃描，沒有呼叫 AI..."));
    start_scan_job(ScanPurpose::Preview);
}

// One job is made once and parented to the page; disconnect(this) drops the handlers of an earlier
// run so its purpose cannot fire again. The worker lambda captures the cell, root and a copy of
// the source, so the thread never reads the page's members.
void ManuscriptAnalysisPanel::start_scan_job(ScanPurpose purpose) {
    if (!scan_job_) scan_job_ = new BackgroundJob(this);
    scan_job_->disconnect(this);
    // The scan is handed back through this slot: the outcome arrives only after the thread ended.
    auto slot = std::make_shared<std::optional<FastClassificationResult>>();
    connect(scan_job_, &BackgroundJob::succeeded, this, [this, purpose, slot] {
        fast_scan_ = std::move(*slot);
        scan_succeeded(purpose);
    });
    connect(scan_job_, &BackgroundJob::failed, this,
            [this, purpose](const QString& message) { scan_failed(purpose, message); });
    connect(scan_job_, &BackgroundJob::cancelled, this, [this] {
        scanning_ = false;
        update_busy_controls();
    });
    scanning_ = true;
    update_busy_controls();
    scan_job_->start([cell = fast_classifier_, root = project_root_, source = *source_proposal_,
                      slot](const JobContext&) {
        // The null check builds the classifier on the first scan only; later scans reuse it.
        if (!cell->classifier) cell->classifier = std::make_shared<FastManuscriptClassifier>(root);
        *slot = cell->classifier->scan(source);
    });
}

void ManuscriptAnalysisPanel::scan_succeeded(ScanPurpose purpose) {
    // For analysis, scanning_ stays true; continue_analysis clears it, either on an early exit
    // through leave or after the worker starts.
    if (purpose == ScanPurpose::Analysis) {
        // The page stays busy until the author has answered the stage-2 question.
        const QSignalBlocker blocker(filter_combo);
        // Reset with the signal blocked so the scan preview does not overwrite result_view before
        // stage 2 writes its own text.
        filter_combo->setCurrentIndex(0);
        continue_analysis();
        return;
    }
    // Cleared before update_busy_controls, so the filter combo and the source buttons come back
    // on.
    scanning_ = false;
    update_busy_controls();
    {
        const QSignalBlocker blocker(filter_combo);
        filter_combo->setCurrentIndex(0);
    }
    show_scan_preview();
    // value() gives 0 for a status with no candidates, so each count always prints a number.
    const QMap<QString, int> counts = fast_scan_->status_counts();
    status_label->setText(QStringLiteral("第一階段完成｜新增 ") + QString::number(counts.value(ClassificationCandidate::NEW)) +
                          QStringLiteral("｜既有 ") + QString::number(counts.value(ClassificationCandidate::EXISTING)) +
                          QStringLiteral("｜衝突 ") + QString::number(counts.value(ClassificationCandidate::CONFLICT)) +
                          QStringLiteral("｜請檢查證據後再決定是否啟動 AI"));
}

// A failed rescan also drops any earlier scan, so the next analysis must scan again.
void ManuscriptAnalysisPanel::scan_failed(ScanPurpose purpose, const QString& message) {
    scanning_ = false;
    fast_scan_.reset();
    update_busy_controls();
    filter_combo->setEnabled(false);
    if (purpose == ScanPurpose::Analysis) {
        prompter().critical(this, kStage2FailedTitle, message);
        status_label->setText(QStringLiteral("本機快速掃描失敗，尚未呼叫 AI"));
        return;
    }
    // Set after update_busy_controls, so for a failed preview scan the analyze button stays off
    // until controls are refreshed again, for example by taking a new source.
    analyze_button->setEnabled(false);
    prompter().critical(this, QStringLiteral("快速掃描失敗"), message);
    status_label->setText(QStringLiteral("第一階段掃描失敗，沒有呼叫 AI"));
}

void ManuscriptAnalysisPanel::show_scan_preview() {
    if (!fast_scan_) return;
    // An item without data is treated as "all".
    const QString status = filter_combo->currentData().toString();
    result_view->setPlainText(fast_scan_->preview_text(status.isEmpty() ? QStringLiteral("all") : status));
}

// ---- Stage 2.

void ManuscriptAnalysisPanel::start_analysis() {
    // Without a scan, a scan with the Analysis purpose runs first and chains into
    // continue_analysis; an existing scan is reused as is, even if the book changed since.
    if (!source_proposal_ || is_busy()) return;
    if (!fast_scan_) {
        status_label->setText(QStringLiteral("智慧混合分析：先執行本機規則與事件掃描..."));
        start_scan_job(ScanPurpose::Analysis);
        return;
    }
    continue_analysis();
}

// From a scan to a running worker; runs with `scanning_` still set after an automatic scan.
void ManuscriptAnalysisPanel::continue_analysis() {
    // Restores the idle state on every early exit; when the scan already existed, scanning_ was
    // already false and this only refreshes the controls.
    const auto leave = [this] {
        scanning_ = false;
        update_busy_controls();
    };
    // Categories created on the world page since the page was built become known to the prompt,
    // the preview and the editor.
    try {
        engine_->reload_schema();
    } catch (const std::exception& error) {
        leave();
        prompter().critical(this, kStage2FailedTitle, error_message(error));
        status_label->setText(QStringLiteral("分類設定讀取失敗，尚未呼叫 AI"));
        return;
    }
    // The evidence text is built here only to measure its length for the question; the worker gets
    // the depth key and builds its own.
    const ManuscriptAnalysisEngine::Depth& depth = ManuscriptAnalysisEngine::depth(selected_depth());
    const qsizetype evidence_chars = text::length(fast_scan_->ai_evidence_text(depth.max_chars));
    // The last argument false is passed as the question's default, alongside the Cancel-path
    // handling.
    const bool confirmed = prompter().question(
        this, QStringLiteral("確認啟動第二階段"),
        QStringLiteral("原文約 ") + text::with_thousands(fast_scan_->total_chars()) +
            QStringLiteral(" 字，將交給 AI 的精簡證據約 ") + text::with_thousands(evidence_chars) +
            QStringLiteral(" 字。\n\nAI 不會收到完整正文；已確認正典只用於名稱解析，AI 主要處理新資料、衝突、關係及不確定事件。"
                           "完成後仍需預覽並人工確認才會收入。確定開始嗎？"),
        false);
    if (!confirmed) {
        leave();
        status_label->setText(QStringLiteral("已取消第二階段，沒有呼叫 AI"));
        return;
    }
    // Cleared before the worker runs, so a stop or failure leaves no proposal; analysis_finished
    // relies on that to show its stopped message.
    analysis_proposal_.reset();
    set_proposal_buttons(false);

    ManuscriptAnalysisParams params;
    params.engine = engine_;
    params.import_proposal = *source_proposal_;
    params.fast_scan = fast_scan_;
    params.depth = depth.key;
    // Parented to the page; analysis_finished frees it with deleteLater.
    worker_ = new ManuscriptAnalysisWorker(std::move(params), this);
    connect(worker_, &ManuscriptAnalysisWorker::progress_changed, this, &ManuscriptAnalysisPanel::analysis_progress);
    connect(worker_, &ManuscriptAnalysisWorker::result_ready, this, &ManuscriptAnalysisPanel::analysis_result);
    connect(worker_, &ManuscriptAnalysisWorker::error_occurred, this, &ManuscriptAnalysisPanel::analysis_error);
    connect(worker_, &ManuscriptAnalysisWorker::finished, this, &ManuscriptAnalysisPanel::analysis_finished);
    worker_->start();
    // Cleared only after start, so is_busy passes from scanning_ to the running worker with no
    // idle gap, and the stop button turns on.
    scanning_ = false;
    update_busy_controls();
    progress_bar->setRange(0, 0);
    result_view->setPlainText(QStringLiteral("第二階段：AI 正在分析精簡證據，請稍候..."));
}

// current is 1-based, so the bar shows finished segments: current 3 of total 5 puts the bar at 2/5
// with the label 第 3／5 段.
void ManuscriptAnalysisPanel::analysis_progress(int current, int total, const QString& message) {
    progress_bar->setRange(0, total);
    progress_bar->setValue(current - 1);
    status_label->setText(message + QStringLiteral("：第 ") + QString::number(current) + QStringLiteral("／") +
                          QString::number(total) + QStringLiteral(" 段"));
}

void ManuscriptAnalysisPanel::analysis_result(const ManuscriptAnalysisProposal& proposal) {
    analysis_proposal_ = proposal;
    result_view->setPlainText(analysis_preview_text(proposal));
    // max(1, …) keeps the range valid when chunk_count is 0; the bar is then set to its end.
    progress_bar->setRange(0, std::max(1, proposal.chunk_count));
    progress_bar->setValue(proposal.chunk_count);
    // Apply and edit turn on even while the worker still runs; edit_analysis_result and
    // apply_analysis both refuse while is_busy.
    apply_button->setEnabled(true);
    edit_button->setEnabled(true);
    status_label->setText(QStringLiteral("AI 分析完成｜") + proposal.counts_text() + QStringLiteral("｜等待你確認收入"));
}

// Cleanup of worker_ and the controls is left to analysis_finished.
void ManuscriptAnalysisPanel::analysis_error(const QString& message) {
    result_view->setPlainText(QStringLiteral("AI 分析失敗：\n") + message);
    status_label->setText(QStringLiteral("分析失敗，目前新書沒有任何變更"));
    progress_bar->setRange(0, 1);
    progress_bar->setValue(0);
}

void ManuscriptAnalysisPanel::analysis_finished() {
    // Read before deleteLater; when a result arrived before the stop, the proposal and its
    // messages are kept.
    const bool cancelled = worker_->is_cancelled();
    worker_->deleteLater();
    worker_ = nullptr;
    update_busy_controls();
    if (cancelled && !analysis_proposal_) {
        result_view->setPlainText(QStringLiteral("分析已停止，目前新書沒有任何變更。"));
        status_label->setText(QStringLiteral("AI 分析已停止"));
    }
}

void ManuscriptAnalysisPanel::stop_analysis() {
    if (!worker_) return;
    // Only a request: worker_ stays set and the page busy until finished arrives.
    worker_->cancel();
    stop_button->setEnabled(false);
    status_label->setText(QStringLiteral("正在停止 AI 分析..."));
}

void ManuscriptAnalysisPanel::update_busy_controls() {
    const bool busy = is_busy();
    select_file_button->setEnabled(!busy);
    current_book_button->setEnabled(!busy);
    depth_combo->setEnabled(!busy);
    fast_scan_button->setEnabled(!busy && source_proposal_.has_value());
    analyze_button->setEnabled(!busy && source_proposal_.has_value());
    // Once an analysis proposal exists, result_view shows it, so the filter is turned off.
    filter_combo->setEnabled(!busy && fast_scan_.has_value() && !analysis_proposal_.has_value());
    // Only stage 2 can be stopped; a stop already asked for leaves the button off.
    stop_button->setEnabled(worker_ && worker_->is_running() && !worker_->is_cancelled());
    // The apply button is not touched here; only set_proposal_buttons and analysis_result change
    // it.
    edit_button->setEnabled(!busy && analysis_proposal_.has_value());
}

void ManuscriptAnalysisPanel::set_proposal_buttons(bool enabled) {
    apply_button->setEnabled(enabled);
    edit_button->setEnabled(enabled);
}

QString ManuscriptAnalysisPanel::analysis_preview_text(const ManuscriptAnalysisProposal& proposal) const {
    QStringList lines{QStringLiteral("【分析摘要】"), proposal.counts_text(),
                      QStringLiteral("分析 ") + QString::number(proposal.chunk_count) + QStringLiteral(" 段｜使用 ") +
                          text::with_thousands(proposal.analyzed_chars) + QStringLiteral("／") +
                          text::with_thousands(proposal.total_chars) + QStringLiteral(" 字")};
    QStringList characters;
    for (const Character& character : proposal.characters) characters << character.name;
    lines << QString() << QStringLiteral("【人物】") << names_or_none(characters);

    lines << QString() << QStringLiteral("【裝備與分類設定】");
    // Categories are listed in first-seen order; the QHash alone has no order, so a separate list
    // keeps it.
    QStringList categories;
    QHash<QString, QStringList> names_by_category;
    for (const WorldEntry& entry : proposal.world_entries) {
        if (!names_by_category.contains(entry.category)) categories << entry.category;
        names_by_category[entry.category] << entry.name;
    }
    const WorldSchemaRegistry* registry = engine_->schema_registry();
    for (const QString& category : categories)
        lines << (registry ? registry->label(category) : category) + QStringLiteral("：") +
                     names_or_none(names_by_category.value(category));
    if (categories.isEmpty()) lines << QStringLiteral("無");

    QStringList places;
    for (const MapEntry& entry : proposal.map_entries) places << entry.name;
    lines << QString() << QStringLiteral("【地圖項目】") << names_or_none(places);

    lines << QString() << QStringLiteral("【資料聯動】");
    for (const LinkSpec& link : proposal.link_specs)
        lines << link.label();
    if (proposal.link_specs.isEmpty()) lines << QStringLiteral("無");

    if (!proposal.warnings.isEmpty()) {
        lines << QString() << QStringLiteral("【需要人工確認】");
        for (const QString& warning : proposal.warnings) lines << QStringLiteral("- ") + warning;
    }
    return lines.join(QLatin1Char('\n'));
}

// ---- Editing and importing.

void ManuscriptAnalysisPanel::edit_analysis_result() {
    // The editor needs the schema registry, so without one the button does nothing.
    if (!analysis_proposal_ || is_busy() || !engine_->schema_registry()) return;
    AnalysisProposalEditorDialog dialog(*analysis_proposal_, *engine_->schema_registry(), engine_->allowed_link_types(),
                                        this);
    // A zero-time timer fires once exec's event loop runs, so the callback sees a shown dialog;
    // with the dialog as context it is dropped if the dialog is gone.
    if (on_editor_shown) QTimer::singleShot(0, &dialog, [this, &dialog] { on_editor_shown(&dialog); });
    // A rejected dialog, or one without an edited proposal, leaves the current proposal unchanged.
    if (dialog.exec() != QDialog::Accepted || !dialog.edited_proposal()) return;
    analysis_proposal_ = *dialog.edited_proposal();
    result_view->setPlainText(analysis_preview_text(*analysis_proposal_));
    status_label->setText(QStringLiteral("人工修正已套用｜") + analysis_proposal_->counts_text() +
                          QStringLiteral("｜尚未寫入，等待確認收入"));
}

void ManuscriptAnalysisPanel::apply_analysis() {
    if (!analysis_proposal_ || is_busy()) return;
    // The prepare callback runs first so pending edits are in the stores before the digest is
    // taken.
    if (prepare_callback_ && !prepare_callback_()) return;
    const QSet<QString> options = selected_options();
    if (options.isEmpty()) {
        prompter().information(this, QStringLiteral("尚未選擇"), QStringLiteral("請至少勾選一種要收入的資料。"));
        return;
    }
    // A copy, used for every question and for the import itself.
    const ManuscriptAnalysisProposal proposal = *analysis_proposal_;
    // A digest that cannot be taken would let the import guard compare nothing: refuse before any box.
    QString current_digest;
    try {
        current_digest = import_manager_->current_state_digest();
    } catch (const std::exception& error) {
        prompter().critical(this, kImportFailedTitle, error_message(error));
        status_label->setText(kImportFailedStatus);
        return;
    }
    // changed means the book differs from the state the proposal was built against. With overwrite
    // on, the overwrite question is asked, with a note when changed; with it off, a change needs
    // confirm_change, and otherwise a plain question. The current digest is passed only when a
    // change was confirmed.
    const bool changed = current_digest != proposal.target_state_digest;
    const bool overwrite = overwrite_box->isChecked();
    std::optional<QString> confirmed_digest;
    if (overwrite) {
        if (!confirm_overwrite(proposal, changed)) {
            status_label->setText(QStringLiteral("已取消覆蓋資料，目前新書沒有變更"));
            return;
        }
        if (changed) confirmed_digest = current_digest;
    } else if (changed) {
        if (!confirm_change(proposal)) {
            status_label->setText(QStringLiteral("已取消覆蓋更新，目前新書沒有變更"));
            return;
        }
        confirmed_digest = current_digest;
    } else if (!prompter().question(this, QStringLiteral("確認收入分析結果"),
                                    QStringLiteral("即將把以下分析結果收入目前新書：\n") + proposal.counts_text() +
                                        QStringLiteral("\n\n同名既有資料不會被覆蓋。系統會先備份全部相關 JSON，失敗時自動還原。"
                                                       "確定繼續嗎？"),
                                    false)) {
        return;
    }

    // Given the selected options, the confirmed digest when there is one, and the overwrite
    // choice; on failure nothing below runs and the buttons stay enabled.
    AnalysisApplyResult result = import_manager_->apply(proposal, options, confirmed_digest, overwrite);
    if (!result.passed()) {
        prompter().critical(this, kImportFailedTitle, result.summary());
        status_label->setText(kImportFailedStatus);
        return;
    }
    // A failing memory write does not undo the import; it only becomes a warning in the summary.
    try {
        analysis_memory_->record_acceptance(proposal, {options, selected_depth(), overwrite});
        result.checks << QStringLiteral("已記錄本次核准分類與分析偏好；下次會沿用快取與已確認名稱。");
    } catch (const std::exception& error) {
        result.warnings << QStringLiteral("分析結果已收入，但無法更新作者習慣記憶：") + error_message(error);
    }
    prompter().information(this, QStringLiteral("小說分析收入完成"),
                           result.summary() + QStringLiteral("\n\n完整資料備份：\n") + result.snapshot_path);
    // The proposal itself is kept, but apply and edit go off so this import is not repeated from
    // the same buttons.
    set_proposal_buttons(false);
    status_label->setText(QStringLiteral("分類資料已安全收入並完成核對"));
    // An empty result chapter id falls back to the source chapter id, which is empty for files and
    // the whole book.
    emit data_imported(result.chapter_id.isEmpty() ? source_chapter_id_ : result.chapter_id);
}

// True only for the second button; both the default and Escape pick Cancel at index 0.
bool ManuscriptAnalysisPanel::confirm_change(const ManuscriptAnalysisProposal& proposal) {
    Prompter::Choice choice;
    choice.icon = QMessageBox::Warning;
    choice.title = QStringLiteral("目前新書資料已有變更");
    choice.text = QStringLiteral("AI 分析完成後，目前新書內容又被修改過。");
    choice.informative_text = QStringLiteral("準備收入：") + proposal.counts_text() +
                              QStringLiteral("\n\n若繼續，系統會以目前最新資料為基礎重新合併，並覆蓋更新相關 JSON。\n"
                                             "同名資料仍保留目前版本；寫入前會建立完整備份，失敗時自動還原。");
    choice.buttons = {{QStringLiteral("取消"), QMessageBox::RejectRole},
                      {QStringLiteral("確定覆蓋更新"), QMessageBox::DestructiveRole}};
    choice.default_index = 0;
    choice.escape_index = 0;
    return prompter().choose(this, choice) == 1;
}

// Same dialog shape as confirm_change; changed adds a sentence about the book being edited after
// the analysis.
bool ManuscriptAnalysisPanel::confirm_overwrite(const ManuscriptAnalysisProposal& proposal, bool changed) {
    Prompter::Choice choice;
    choice.icon = QMessageBox::Warning;
    choice.title = QStringLiteral("確認覆蓋同名資料");
    choice.text = QStringLiteral("即將覆蓋目前新書中的同名資料。");
    choice.informative_text =
        QStringLiteral("準備收入：") + proposal.counts_text() +
        QStringLiteral("\n\n同名章節、人物、分類設定與地圖項目會被分析結果更新；相同的資料聯動會更新說明。"
                       "原始識別碼會保留，避免既有關係斷開。");
    if (changed)
        choice.informative_text += QStringLiteral("\n此外，AI 分析完成後目前新書又有變更；系統會以最新資料為基礎處理。");
    choice.informative_text += QStringLiteral("\n\n寫入前會建立完整備份，失敗時自動還原。");
    choice.buttons = {{QStringLiteral("取消"), QMessageBox::RejectRole},
                      {QStringLiteral("確定覆蓋資料"), QMessageBox::DestructiveRole}};
    choice.default_index = 0;
    choice.escape_index = 0;
    return prompter().choose(this, choice) == 1;
}

#include "moc_manuscript_analysis_panel.cpp"
