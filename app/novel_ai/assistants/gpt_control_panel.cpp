/*
 * Hosts the GPT control page. send starts a GPTControlWorker on the current engine; its answer and
 * tool log are appended to the conversation, and the registry's pending previews are listed beside
 * it. Nothing is written until apply_all confirms, runs the chapter editor's flush, announces the
 * book write and runs apply_work in a BackgroundJob on copies of the root and previews. reject_all
 * drops the previews instead. worker_ and apply_job_ are the only state is_busy reads; set_busy
 * and refresh_previews use it to enable buttons, and each job's ended handler deletes the job and
 * clears its pointer.
 */
#include "app/novel_ai/assistants/gpt_control_panel.h"

#include "app/common/background_job.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_ai/assistants/gpt_control_tool_registry.h"
#include "app/novel_ai/assistants/gpt_control_worker.h"
#include "app/ui/page_teardown.h"
#include "app/ui/prompter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <optional>

GPTControlPanel::GPTControlPanel(const ValidatedBookRoot& project_root, AIProviderManager& provider_manager,
                                 std::function<bool()> prepare_callback, QWidget* parent,
                                 GPTControlEngine::ConfigSource config_source)
    : QWidget(parent),
      manager_(provider_manager),
      prepare_(std::move(prepare_callback)),
      registry_(std::make_shared<GPTControlToolRegistry>(project_root)),
      engine_(std::make_shared<GPTControlEngine>(provider_manager, registry_, std::move(config_source))) {
    // The apply job copies apply_work when an apply starts, so a later change only affects later
    // applies.
    apply_work = &GPTControlToolRegistry::apply;
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("GPT 小說控制通道"));
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold;"));
    layout->addWidget(title);
    auto* notice = new QLabel(QStringLiteral(
        "GPT 可讀取章節、人物、設定、故事設計、地圖、關係與小說檢查，並提出寫作或資料修改預覽。GPT 無法執行系統命令，"
        "也不會直接寫入；只有你按下『確認套用』後才會建立整本書備份並更新資料。"));
    notice->setWordWrap(true);
    notice->setTextFormat(Qt::PlainText);
    notice->setStyleSheet(QStringLiteral("background: #EEF5FF; border: 1px solid #B8CCE8; padding: 9px;"));
    layout->addWidget(notice);
    // Model and server text reaches the status line through failures: shown as plain text only.
    status_ = new QLabel(QStringLiteral("目前 AI：") + manager_.display_name() + QStringLiteral("｜等待指令"));
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);
    layout->addWidget(status_);

    auto* splitter = new QSplitter(Qt::Horizontal);
    conversation_ = new QPlainTextEdit;
    conversation_->setReadOnly(true);
    conversation_->setPlaceholderText(QStringLiteral("GPT 的回答與工具使用紀錄會顯示在這裡。"));
    previews_ = new QPlainTextEdit;
    previews_->setReadOnly(true);
    previews_->setPlaceholderText(QStringLiteral("需要新增、更新或刪除資料時，修改預覽會顯示在這裡。"));
    splitter->addWidget(conversation_);
    splitter->addWidget(previews_);
    splitter->setSizes({650, 450});
    layout->addWidget(splitter, 1);

    auto* request_row = new QHBoxLayout;
    request_box_ = new QPlainTextEdit;
    request_box_->setMaximumHeight(120);
    request_box_->setPlaceholderText(QStringLiteral("例如：讀取人物與上一章，規劃下一章並建立章節草稿預覽。"));
    send_button_ = new QPushButton(QStringLiteral("交給 GPT 處理"));
    stop_button_ = new QPushButton(QStringLiteral("停止"));
    clear_button_ = new QPushButton(QStringLiteral("清除對話"));
    request_row->addWidget(request_box_, 1);
    request_row->addWidget(send_button_);
    request_row->addWidget(stop_button_);
    request_row->addWidget(clear_button_);
    layout->addLayout(request_row);

    auto* decision_row = new QHBoxLayout;
    reject_button_ = new QPushButton(QStringLiteral("拒絕全部預覽"));
    apply_button_ = new QPushButton(QStringLiteral("確認套用全部預覽"));
    apply_button_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #2F7D4A; color: white; font-weight: bold; padding: 7px 16px; }"
        "QPushButton:disabled { background: #AAA; }"));
    decision_row->addStretch(1);
    decision_row->addWidget(reject_button_);
    decision_row->addWidget(apply_button_);
    layout->addLayout(decision_row);

    connect(send_button_, &QPushButton::clicked, this, &GPTControlPanel::send);
    connect(stop_button_, &QPushButton::clicked, this, &GPTControlPanel::stop);
    connect(clear_button_, &QPushButton::clicked, this, &GPTControlPanel::clear_conversation);
    connect(reject_button_, &QPushButton::clicked, this, &GPTControlPanel::reject_all);
    connect(apply_button_, &QPushButton::clicked, this, &GPTControlPanel::apply_all);
    // set_busy also runs refresh_previews, so reject and apply start disabled while the registry
    // holds no previews.
    set_busy(false);
}

GPTControlPanel::~GPTControlPanel() { disconnect_descendants(this); }

void GPTControlPanel::set_config_source(GPTControlEngine::ConfigSource config_source) {
    // Refused while busy; the new engine shares the same registry, so pending previews survive the
    // swap.
    if (is_busy()) return;
    // A run's thread shares the engine it started with; an idle page has none.
    engine_ = std::make_shared<GPTControlEngine>(manager_, registry_, std::move(config_source));
}

bool GPTControlPanel::is_busy() const { return (worker_ && worker_->is_running()) || is_applying(); }

bool GPTControlPanel::is_applying() const { return apply_job_ && apply_job_->is_running(); }

void GPTControlPanel::append(const QString& text) {
    conversation_->moveCursor(QTextCursor::End);
    conversation_->insertPlainText(text);
    conversation_->moveCursor(QTextCursor::End);
}

void GPTControlPanel::refresh_previews() {
    QStringList blocks;
    const QList<GPTControlProposal>& pending = registry_->pending();
    for (qsizetype i = 0; i < pending.size(); ++i)
        blocks << QStringLiteral("修改 ") + QString::number(i + 1) + QLatin1Char('\n') + pending[i].preview();
    previews_->setPlainText(blocks.join(QStringLiteral("\n\n")));
    // Neither decision can start while a request or an apply is running.
    const bool decidable = !pending.isEmpty() && !is_busy();
    reject_button_->setEnabled(decidable);
    apply_button_->setEnabled(decidable);
}

void GPTControlPanel::set_busy(bool busy) {
    request_box_->setEnabled(!busy);
    send_button_->setEnabled(!busy);
    // An apply cannot be stopped half-way: its saves either all land or are restored.
    stop_button_->setEnabled(busy && !is_applying());
    clear_button_->setEnabled(!busy);
    refresh_previews();
}

void GPTControlPanel::send() {
    if (is_busy()) return;
    const QString request = text::trimmed(request_box_->toPlainText());
    if (request.isEmpty()) {
        prompter().information(this, QStringLiteral("尚未輸入"), QStringLiteral("請輸入要 GPT 協助的小說工作。"));
        return;
    }
    // The returned configuration is discarded; only its RuntimeError matters, shown before the
    // request leaves the box.
    try {
        manager_.openai_responses_config();
    } catch (const RuntimeError& error) {
        prompter().warning(this, QStringLiteral("GPT 控制通道尚未就緒"), error.message());
        return;
    }
    append(QStringLiteral("\n你：") + request + QLatin1Char('\n'));
    // Cleared only after the checks pass, so a refused request keeps its text.
    request_box_->clear();
    // The worker shares the current engine_, so a later set_config_source replaces engine_ without
    // affecting this run.
    auto* worker = new GPTControlWorker(engine_, request, this);
    worker_ = worker;
    connect(worker, &GPTControlWorker::completed, this, &GPTControlPanel::on_completed);
    connect(worker, &BackgroundJob::failed, this, &GPTControlPanel::on_failed);
    connect(worker, &BackgroundJob::cancelled, this,
            [this] { status_->setText(QStringLiteral("GPT 控制工作已停止，沒有寫入任何資料")); });
    // The worker's ended comes after its outcome signal, so set_busy(false) runs after the outcome
    // handler; the pointer is cleared only if no newer worker has replaced it.
    connect(worker, &BackgroundJob::ended, this, [this, worker] {
        worker->deleteLater();
        if (worker_ == worker) worker_.clear();
        set_busy(false);
    });
    // set_busy comes after start, so refresh_previews sees the running worker and keeps reject and
    // apply disabled.
    worker->start();
    status_->setText(QStringLiteral("GPT 正在透過受控工具讀取小說資料..."));
    set_busy(true);
}

void GPTControlPanel::stop() {
    if (!worker_ || !worker_->is_running()) return;  // an apply is not stopped (see set_busy)
    worker_->cancel();
    status_->setText(QStringLiteral("正在停止 GPT 控制工作..."));
}

void GPTControlPanel::on_completed(const GPTControlRunResult& result) {
    // The tool log is shown only when the run called tools.
    if (!result.tool_log.isEmpty())
        append(QStringLiteral("工具紀錄：\n") + result.tool_log.join(QLatin1Char('\n')));
    append(QStringLiteral("\nGPT：") + result.answer + QLatin1Char('\n'));
    refresh_previews();
    // The count covers the whole pending list, earlier runs' previews included.
    status_->setText(QStringLiteral("GPT 工作完成｜修改預覽 ") + QString::number(result.proposal_count) +
                     QStringLiteral(" 筆｜尚未寫入"));
}

void GPTControlPanel::on_failed(const QString& message) {
    // The message goes through manager_.redact before it reaches the conversation, the status line
    // or the box.
    const QString shown = manager_.redact(message);
    append(QStringLiteral("\n錯誤：") + shown + QLatin1Char('\n'));
    status_->setText(QStringLiteral("GPT 控制工作失敗，沒有寫入任何資料"));
    prompter().warning(this, QStringLiteral("GPT 控制工作失敗"), shown);
}

void GPTControlPanel::reject_all() {
    if (is_busy() || registry_->pending().isEmpty()) return;
    if (!prompter().question(this, QStringLiteral("拒絕 GPT 修改預覽"),
                             QStringLiteral("確定要清除全部等待確認的修改？小說資料不會改變。"), false))
        return;
    registry_->clear_pending();
    refresh_previews();
    status_->setText(QStringLiteral("GPT 修改預覽已拒絕，沒有寫入資料"));
}

void GPTControlPanel::apply_all() {
    if (is_busy() || registry_->pending().isEmpty()) return;
    // The box quotes the pane's text, so it shows exactly what refresh_previews last rendered.
    QString shown = previews_->toPlainText();
    // Example: a 9000-character preview is cut to its first 8000 characters (as text::length
    // counts them), plus a note pointing to the pane.
    if (text::length(shown) > 8000)
        shown = text::left(shown, 8000) + QStringLiteral("\n…（其餘內容請在右側預覽區確認）");
    if (!prompter().question(this, QStringLiteral("確認套用 GPT 修改"),
                             QStringLiteral("即將建立整本書備份，再套用以下修改。\n包含刪除的項目也會執行；請確認後再按 Yes。\n\n") +
                                 shown,
                             false))
        return;
    // The chapter editor's pending text is saved first; a save moves the data hash, and the apply
    // then refuses as for any other change made after the run.
    if (prepare_ && !prepare_()) {
        prompter().critical(this, QStringLiteral("GPT 修改未套用"),
                            QStringLiteral("目前章節尚未成功儲存，請先處理儲存問題。"));
        status_->setText(QStringLiteral("GPT 修改未套用"));
        return;
    }
    // The job works on copies and the book's root; the previews stay on the page until it succeeds.
    auto outcome = std::make_shared<std::optional<GPTControlApplyResult>>();
    auto* job = new BackgroundJob(this);
    apply_job_ = job;
    connect(job, &BackgroundJob::succeeded, this, [this, outcome] { applied(**outcome); });
    connect(job, &BackgroundJob::failed, this, &GPTControlPanel::apply_failed);
    connect(job, &BackgroundJob::ended, this, [this, job] {
        job->deleteLater();
        if (apply_job_ == job) apply_job_.clear();
        // With apply_job_ cleared, is_busy now depends only on a request worker, which send cannot
        // start while the apply runs.
        set_busy(is_busy());
        // Emitted on every outcome, pairing with book_write_started below.
        emit book_write_finished();
    });
    // The chapter editor goes read-only before the job can write: no autosave of its older copy of
    // the book lands over the apply.
    emit book_write_started(BOOK_WRITE_OPERATION);
    // The root and a copy of the pending list are taken now; the registry's own list is left
    // untouched until applied clears it.
    job->start([outcome, work = apply_work, root = registry_->project_root(),
                proposals = registry_->pending()](const JobContext& context) {
        *outcome = work(root, proposals, context.cancel_check());
    });
    // The status is set after the job has started, and set_busy(true) then disables every button,
    // stop included.
    status_->setText(APPLYING_STATUS);
    set_busy(true);
}

void GPTControlPanel::applied(const GPTControlApplyResult& result) {
    // Cleared before set_busy, so the refreshed pane and buttons show no previews.
    registry_->clear_pending();
    set_busy(false);
    const QString count = QString::number(result.applied_count);
    append(QStringLiteral("\n系統：已確認套用 ") + count + QStringLiteral(" 筆修改。\n備份：") + result.backup_path +
           QLatin1Char('\n'));
    status_->setText(QStringLiteral("GPT 修改已安全套用並建立備份"));
    // The window's reactions to the written stores start with the page idle again, before the
    // box: behind it the pages already show the applied book.
    emit data_changed(QString());
    prompter().information(this, QStringLiteral("GPT 修改已套用"),
                           QStringLiteral("已套用 ") + count + QStringLiteral(" 筆修改。\n\n寫入前備份：\n") + result.backup_path);
}

void GPTControlPanel::apply_failed(const QString& message) {
    // The previews stay, so the author can apply them again once the cause is dealt with.
    set_busy(false);
    status_->setText(QStringLiteral("GPT 修改未套用"));
    prompter().critical(this, QStringLiteral("GPT 修改未套用"), message);
}

void GPTControlPanel::clear_conversation() {
    // Only the conversation text is cleared; pending previews stay.
    if (is_busy()) return;
    conversation_->clear();
}

#include "moc_gpt_control_panel.cpp"
