/*
 * The single-question AI page. The constructor builds the engine, lays out the controls, then
 * loads the chapter list. A click on the generate button checks the request and the engine,
 * disables the controls and starts one NovelWorker. The worker's result or error fills the answer
 * box. Its end signal re-enables the controls and clears worker_, which is the only guard against
 * a second run.
 */
#include "app/novel_ai/creative/novel_ai_panel.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/creative/chapter_choice_combo.h"
#include "app/novel_ai/creative/novel_engine.h"
#include "app/novel_ai/creative/novel_worker.h"
#include "app/ui/prompter.h"
#include "app/ui/store_failures.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Label shown in the mode picker, paired with the key stored as item data; that key becomes the
// mode of the NovelRequest.
const QList<QPair<QString, QString>> CREATIVE_MODES = {
    {QStringLiteral("靈感發想"), QStringLiteral("brainstorm")}, {QStringLiteral("劇情走向"), QStringLiteral("plot")},
    {QStringLiteral("續寫正文"), QStringLiteral("continue")},   {QStringLiteral("潤稿改寫"), QStringLiteral("rewrite")},
    {QStringLiteral("人物架構"), QStringLiteral("character")},  {QStringLiteral("物品架構"), QStringLiteral("item")},
    {QStringLiteral("勢力架構"), QStringLiteral("faction")},    {QStringLiteral("地區架構"), QStringLiteral("location")},
    {QStringLiteral("跨資料連動"), QStringLiteral("link")},     {QStringLiteral("一致性檢查"), QStringLiteral("consistency")},
    {QStringLiteral("大綱規劃"), QStringLiteral("outline")},
};

}  // namespace

NovelAIPanel::NovelAIPanel(const QString& project_root, std::shared_ptr<NovelProvider> provider, QWidget* parent,
                           std::shared_ptr<StoreSnapshot<NovelDocument>> novel)
    : QWidget(parent),
      project_root_(QDir::cleanPath(QFileInfo(project_root).absoluteFilePath())),
      provider_(std::move(provider)),
      novel_(std::move(novel)) {
    // The book must open even when its engine cannot be built; the next question tries again.
    ensure_engine();
    // The UI must exist before refresh_chapters, which writes into chapter_combo_ and
    // status_label_.
    build_ui();
    refresh_chapters();
}

QString NovelAIPanel::ensure_engine() { return ensure_built(engine_, project_root_, provider_); }

void NovelAIPanel::build_ui() {
    auto* layout = new QVBoxLayout(this);

    auto* options = new QHBoxLayout();
    mode_combo_ = new QComboBox(this);
    for (const auto& [label, key] : CREATIVE_MODES) mode_combo_->addItem(label, key);
    chapter_combo_ = new QComboBox(this);
    compute_combo_ = new QComboBox(this);
    fill_compute_choices(compute_combo_);
    refresh_button_ = new QPushButton(QStringLiteral("更新小說資料"), this);
    options->addWidget(new QLabel(QStringLiteral("創作模式"), this));
    options->addWidget(mode_combo_);
    options->addWidget(new QLabel(QStringLiteral("參考章節"), this));
    options->addWidget(chapter_combo_, 1);
    options->addWidget(new QLabel(QStringLiteral("算力"), this));
    options->addWidget(compute_combo_);
    options->addWidget(refresh_button_);
    layout->addLayout(options);

    layout->addWidget(new QLabel(QStringLiteral("你的需求"), this));
    request_edit_ = new QPlainTextEdit(this);
    request_edit_->setMaximumHeight(130);
    request_edit_->setPlaceholderText(QStringLiteral("例如：根據目前人物與章節，提出三種下一章的衝突發展。"));
    layout->addWidget(request_edit_);

    auto* run_row = new QHBoxLayout();
    status_label_ = new QLabel(READY_STATUS, this);
    generate_button_ = new QPushButton(QStringLiteral("開始創作"), this);
    run_row->addWidget(status_label_);
    run_row->addStretch();
    run_row->addWidget(generate_button_);
    layout->addLayout(run_row);

    auto* answer_row = new QHBoxLayout();
    copy_button_ = new QPushButton(QStringLiteral("複製回答"), this);
    answer_row->addWidget(new QLabel(QStringLiteral("AI 創作結果（只供預覽）"), this));
    answer_row->addStretch();
    answer_row->addWidget(copy_button_);
    layout->addLayout(answer_row);

    answer_edit_ = new QPlainTextEdit(this);
    answer_edit_->setReadOnly(true);
    answer_edit_->setPlaceholderText(QStringLiteral("AI 回答會顯示在這裡，不會自動寫入小說。"));
    layout->addWidget(answer_edit_, 1);

    connect(refresh_button_, &QPushButton::clicked, this, &NovelAIPanel::refresh_chapters);
    connect(generate_button_, &QPushButton::clicked, this, &NovelAIPanel::start_generation);
    connect(copy_button_, &QPushButton::clicked, this, &NovelAIPanel::copy_answer);
}

void NovelAIPanel::refresh_chapters() {
    // On failure the helper has already shown the error and left only the whole-book choice, so
    // the status line keeps its previous text.
    const auto count = reload_chapter_choices(this, chapter_combo_, project_root_, novel_);
    if (!count) return;
    status_label_->setText(QStringLiteral("已讀取 ") + QString::number(*count) + QStringLiteral(" 個章節；回答不會自動寫入"));
}

bool NovelAIPanel::is_busy() const { return worker_ && worker_->is_running(); }

void NovelAIPanel::set_controls_enabled(bool enabled) {
    // The copy button and the request box stay enabled while a question runs.
    for (QWidget* control : {static_cast<QWidget*>(generate_button_), static_cast<QWidget*>(refresh_button_),
                             static_cast<QWidget*>(mode_combo_), static_cast<QWidget*>(chapter_combo_),
                             static_cast<QWidget*>(compute_combo_)})
        control->setEnabled(enabled);
}

void NovelAIPanel::start_generation() {
    // The blank check comes before the busy check, so a blank request gets the notice even while a
    // worker runs.
    const QString request = text::trimmed(request_edit_->toPlainText());
    if (request.isEmpty()) {
        prompter().information(this, QStringLiteral("尚未輸入"), QStringLiteral("請先輸入創作需求。"));
        return;
    }
    // A running question makes further clicks do nothing rather than queue a second one.
    if (worker_) return;

    // A failed engine build is reported in the answer box, and nothing is disabled, so the author
    // can simply try again.
    const QString engine_error = ensure_engine();
    if (!engine_error.isEmpty()) {
        show_error(engine_error);
        return;
    }

    set_controls_enabled(false);
    status_label_->setText(THINKING_STATUS);
    answer_edit_->setPlainText(WAITING_TEXT);

    // The request takes each picker's item data: the mode key, the chapter id (empty for the whole
    // book) and the compute key ("auto", "low", "medium" or "high").
    worker_ = new NovelWorker(engine_,
                              NovelRequest{request, mode_combo_->currentData().toString(),
                                           chapter_combo_->currentData().toString(), compute_combo_->currentData().toString()},
                              this);
    connect(worker_, &NovelWorker::result_ready, this, &NovelAIPanel::show_answer);
    connect(worker_, &NovelWorker::error_occurred, this, &NovelAIPanel::show_error);
    // Runs after either result or error. deleteLater is used because the signal comes from the
    // worker itself; clearing worker_ is what lets the next question start.
    connect(worker_, &BackgroundJob::ended, this, [this] {
        set_controls_enabled(true);
        worker_->deleteLater();
        worker_ = nullptr;
    });
    worker_->start();
}

void NovelAIPanel::show_answer(const QString& answer, const QString& profile_label) {
    answer_edit_->setPlainText(answer);
    // The dispatch details are appended only when an engine exists; otherwise the status shows
    // just the profile label.
    const QString status = QStringLiteral("回答完成｜實際算力：") + profile_label +
                           (engine_ ? dispatch_status(engine_->last_dispatch(), engine_->last_evidence_status()) : QString());
    status_label_->setText(status);
}

void NovelAIPanel::show_error(const QString& message) {
    // The answer box takes the error text so it replaces the waiting text.
    answer_edit_->setPlainText(QStringLiteral("AI 錯誤：\n") + message);
    status_label_->setText(QStringLiteral("小說引擎呼叫失敗"));
}

void NovelAIPanel::copy_answer() {
    // Trimming keeps whitespace-only text off the clipboard, and the status line is left unchanged
    // in that case.
    const QString answer = text::trimmed(answer_edit_->toPlainText());
    if (answer.isEmpty()) return;
    QGuiApplication::clipboard()->setText(answer);
    status_label_->setText(QStringLiteral("回答已複製"));
}

#include "moc_novel_ai_panel.cpp"
