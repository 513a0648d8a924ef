/*
 * Builds the plot discussion page and runs one conversation turn at a time. send_message copies
 * the earlier messages, the research texts and the combo choices into a PlotDiscussionRequest and
 * starts a PlotDiscussionWorker. The worker's signals come back to show_answer, show_error or
 * show_stopped, which append to messages_ and redraw the transcript. messages_ is the only source
 * of the transcript text, because render_transcript and copy_discussion both go through
 * rendered_transcript. worker_ is non-null from the start of a call until the worker's ended
 * signal, and for that span set_busy disables every button and combo except stop and copy.
 */
#include "app/novel_ai/discussion/plot_discussion_panel.h"

#include "app/common/text.h"
#include "app/novel_ai/creative/chapter_choice_combo.h"
#include "app/novel_ai/creative/novel_engine.h"
#include "app/novel_ai/discussion/plot_discussion_worker.h"
#include "app/ui/page_teardown.h"
#include "app/ui/prompter.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

const QString USER_ROLE = QStringLiteral("user");
const QString ASSISTANT_ROLE = QStringLiteral("assistant");
const QString SYSTEM_ROLE = QStringLiteral("system");

// Maps a message role to its transcript heading; any role other than user or assistant, an unknown
// one included, gets the system heading.
QString role_label(const QString& role) {
    if (role == USER_ROLE) return QStringLiteral("👤 你");
    if (role == ASSISTANT_ROLE) return QStringLiteral("🤖 Solvane AI");
    return QStringLiteral("ℹ 系統");
}

// Outside text (answers, research, error texts) is never read as markup.
QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// The root is stored absolute and cleaned, so two spellings of one folder end up as the same
// string.
PlotDiscussionPanel::PlotDiscussionPanel(const QString& project_root, std::shared_ptr<NovelProvider> provider,
                                         QWidget* parent, std::shared_ptr<StoreSnapshot<NovelDocument>> novel)
    : QWidget(parent),
      project_root_(QDir::cleanPath(QFileInfo(project_root).absoluteFilePath())),
      provider_(std::move(provider)),
      novel_(std::move(novel)) {
    // The book must open even when its engine cannot be built; the next message tries again.
    ensure_engine();
    // build_ui must come before refresh_chapters, which fills chapter_combo_ and writes
    // status_label_; a successful chapter read replaces READY_STATUS at once.
    build_ui();
    refresh_chapters();
}

// Runs while the panel's members still exist, before the QWidget base destructor deletes the child
// widgets and any worker parented to the panel.
PlotDiscussionPanel::~PlotDiscussionPanel() { disconnect_descendants(this); }

QString PlotDiscussionPanel::ensure_engine() { return ensure_built(engine_, project_root_, provider_); }

void PlotDiscussionPanel::build_ui() {
    auto* layout = new QVBoxLayout(this);

    auto* options = new QHBoxLayout();
    topic_combo_ = new QComboBox(this);
    // Each topic's key is stored as item data, and send_message reads it back with currentData, so
    // the engine receives the key, not the shown label.
    for (const PlotDiscussionEngine::Topic& topic : PlotDiscussionEngine::TOPIC_GUIDANCE)
        topic_combo_->addItem(topic.label, topic.key);
    chapter_combo_ = new QComboBox(this);
    compute_combo_ = new QComboBox(this);
    fill_compute_choices(compute_combo_);
    refresh_button_ = new QPushButton(QStringLiteral("更新小說資料"), this);
    options->addWidget(plain_label(QStringLiteral("討論重點"), this));
    options->addWidget(topic_combo_);
    options->addWidget(plain_label(QStringLiteral("參考章節"), this));
    options->addWidget(chapter_combo_, 1);
    options->addWidget(plain_label(QStringLiteral("算力"), this));
    options->addWidget(compute_combo_);
    options->addWidget(refresh_button_);
    layout->addLayout(options);

    auto* research_row = new QHBoxLayout();
    research_label_ = plain_label(QString(), this);
    research_label_->setWordWrap(true);
    clear_research_button_ = new QPushButton(QStringLiteral("清除研究資料"), this);
    research_row->addWidget(research_label_, 1);
    research_row->addWidget(clear_research_button_);
    layout->addLayout(research_row);
    // Starts the label at a count of 0, since research_contexts_ is still empty here.
    update_research_label();

    layout->addWidget(plain_label(QStringLiteral("AI 劇情討論（只提供建議，不會修改小說）"), this));
    transcript_edit_ = new QPlainTextEdit(this);
    transcript_edit_->setReadOnly(true);
    transcript_edit_->setPlaceholderText(
        QStringLiteral("在下方輸入劇情問題。AI 會參考人物、章節、世界設定與本次對話繼續討論。"));
    layout->addWidget(transcript_edit_, 1);

    layout->addWidget(plain_label(QStringLiteral("你的訊息"), this));
    input_edit_ = new QPlainTextEdit(this);
    input_edit_->setMaximumHeight(115);
    input_edit_->setPlaceholderText(
        QStringLiteral("例如：主角現在就知道反派身分會不會太早？請比較三種揭露時機。\n按 Ctrl+Enter 送出。"));
    layout->addWidget(input_edit_);

    auto* action_row = new QHBoxLayout();
    status_label_ = plain_label(READY_STATUS, this);
    new_button_ = new QPushButton(QStringLiteral("新的討論"), this);
    copy_button_ = new QPushButton(QStringLiteral("複製討論"), this);
    stop_button_ = new QPushButton(QStringLiteral("停止"), this);
    // No call runs yet; from here on set_busy switches stop and the other controls in opposite
    // directions.
    stop_button_->setEnabled(false);
    send_button_ = new QPushButton(QStringLiteral("送出討論"), this);
    action_row->addWidget(status_label_, 1);
    action_row->addWidget(new_button_);
    action_row->addWidget(copy_button_);
    action_row->addWidget(stop_button_);
    action_row->addWidget(send_button_);
    layout->addLayout(action_row);

    connect(refresh_button_, &QPushButton::clicked, this, &PlotDiscussionPanel::refresh_chapters);
    connect(clear_research_button_, &QPushButton::clicked, this, &PlotDiscussionPanel::clear_research_context);
    connect(new_button_, &QPushButton::clicked, this, &PlotDiscussionPanel::new_discussion);
    connect(copy_button_, &QPushButton::clicked, this, &PlotDiscussionPanel::copy_discussion);
    connect(stop_button_, &QPushButton::clicked, this, &PlotDiscussionPanel::stop_generation);
    connect(send_button_, &QPushButton::clicked, this, &PlotDiscussionPanel::send_message);
    // Lets eventFilter see the input box's key presses before the box handles them.
    input_edit_->installEventFilter(this);
}

bool PlotDiscussionPanel::eventFilter(QObject* watched, QEvent* event) {
    // Ctrl with the main Return key or the keypad's Enter sends from the input box.
    if (watched == input_edit_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The modifier test is a bit mask, so Ctrl with Shift or Alt added also sends.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            send_message();
            // Consuming the event keeps the Return from reaching the box, so no line break is
            // added to the text being sent.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PlotDiscussionPanel::refresh_chapters() {
    // When no count comes back the status stays as it was; with a count of 12 it reads "已讀取 12
    // 個章節，可開始討論".
    const auto count = reload_chapter_choices(this, chapter_combo_, project_root_, novel_);
    if (!count) return;
    status_label_->setText(QStringLiteral("已讀取 ") + QString::number(*count) + QStringLiteral(" 個章節，可開始討論"));
}

bool PlotDiscussionPanel::is_busy() const { return worker_ && worker_->is_running(); }

void PlotDiscussionPanel::set_busy(bool busy) {
    // The input box, transcript and copy button stay usable, so text typed during a call is kept;
    // a Ctrl+Enter then reaches send_message and is dropped by its worker_ check.
    for (QWidget* control :
         {static_cast<QWidget*>(send_button_), static_cast<QWidget*>(new_button_), static_cast<QWidget*>(refresh_button_),
          static_cast<QWidget*>(topic_combo_), static_cast<QWidget*>(chapter_combo_),
          static_cast<QWidget*>(compute_combo_), static_cast<QWidget*>(clear_research_button_)})
        control->setEnabled(!busy);
    stop_button_->setEnabled(busy);
}

void PlotDiscussionPanel::send_message() {
    const QString message = text::trimmed(input_edit_->toPlainText());
    // The blank check comes before the busy check, so an empty box shows the notice even during a
    // call.
    if (message.isEmpty()) {
        prompter().information(this, QStringLiteral("尚未輸入"), QStringLiteral("請先輸入劇情問題。"));
        return;
    }
    // Checks worker_ rather than is_busy, so a worker that exists but has not yet reported ended
    // still blocks a second call.
    if (worker_) return;

    // Copied before the new message is appended: the request carries the earlier turns as history
    // and the new text separately as message. System notices in messages_ are part of that
    // history.
    const QList<DiscussionMessage> history = messages_;
    append_message(USER_ROLE, message);
    input_edit_->clear();
    render_transcript();

    // The user message is already in the transcript when this fails; show_error appends the reason
    // after it, and since set_busy was never called the controls stay enabled.
    const QString engine_error = ensure_engine();
    if (!engine_error.isEmpty()) {
        show_error(engine_error);
        return;
    }

    set_busy(true);
    status_label_->setText(BUSY_STATUS);
    // The request copies the combos' item data and research_contexts_ now, so research added
    // during the call applies only to the next message.
    worker_ = new PlotDiscussionWorker(engine_,
                                       PlotDiscussionRequest{message, history, topic_combo_->currentData().toString(),
                                                             chapter_combo_->currentData().toString(),
                                                             compute_combo_->currentData().toString(),
                                                             research_contexts_},
                                       this);
    connect(worker_, &PlotDiscussionWorker::result_ready, this, &PlotDiscussionPanel::show_answer);
    connect(worker_, &PlotDiscussionWorker::error_occurred, this, &PlotDiscussionPanel::show_error);
    connect(worker_, &PlotDiscussionWorker::generation_cancelled, this, &PlotDiscussionPanel::show_stopped);
    // ended clears worker_ and re-enables the controls; deleteLater defers the deletion to the
    // event loop because the worker is still emitting its own signal.
    connect(worker_, &BackgroundJob::ended, this, [this] {
        worker_->deleteLater();
        worker_ = nullptr;
        set_busy(false);
    });
    worker_->start();
}

void PlotDiscussionPanel::stop_generation() {
    if (!is_busy()) return;
    // Only asks for cancellation; worker_ and the busy state remain until ended arrives, so the
    // other controls stay disabled meanwhile, and disabling stop keeps a second cancel from being
    // asked.
    worker_->cancel();
    stop_button_->setEnabled(false);
    status_label_->setText(QStringLiteral("正在停止 AI 回答..."));
}

void PlotDiscussionPanel::show_answer(const QString& answer, const QString& profile_label) {
    append_message(ASSISTANT_ROLE, answer);
    render_transcript();
    // With a profile label L this reads "討論完成｜實際算力：L", followed by whatever dispatch_status builds
    // from the engine's last dispatch; without an engine only the label is shown.
    const QString status = QStringLiteral("討論完成｜實際算力：") + profile_label +
                           (engine_ ? dispatch_status(engine_->last_dispatch(), engine_->last_evidence_status()) : QString());
    status_label_->setText(status);
}

void PlotDiscussionPanel::show_error(const QString& message) {
    // Serves both worker failures and a failed engine build in send_message; the text goes into
    // messages_, so it is copied with the transcript and sent as history with the next message.
    append_message(SYSTEM_ROLE, QStringLiteral("AI 錯誤：") + message);
    render_transcript();
    status_label_->setText(QStringLiteral("劇情討論失敗"));
}

void PlotDiscussionPanel::show_stopped() {
    append_message(SYSTEM_ROLE, STOPPED_MESSAGE);
    render_transcript();
    status_label_->setText(QStringLiteral("已停止本次回答"));
}

void PlotDiscussionPanel::new_discussion() {
    if (is_busy()) {
        prompter().information(this, QStringLiteral("AI 正在回答"), QStringLiteral("請先停止或等待目前回答完成。"));
        return;
    }
    // Asks for confirmation only when there is something to lose; an empty transcript is cleared
    // without a question.
    if (!rendered_transcript().isEmpty() &&
        !prompter().question(this, QStringLiteral("開始新的討論"), QStringLiteral("確定要清除目前的劇情討論紀錄嗎？"), false))
        return;
    // Research texts belong to the conversation and are cleared with it; the topic, chapter and
    // compute choices are kept.
    messages_.clear();
    research_contexts_.clear();
    update_research_label();
    render_transcript();
    status_label_->setText(QStringLiteral("新的劇情討論已開始"));
}

void PlotDiscussionPanel::copy_discussion() {
    const QString transcript = text::trimmed(rendered_transcript());
    // With nothing to copy, the clipboard and status are left unchanged.
    if (transcript.isEmpty()) return;
    QGuiApplication::clipboard()->setText(transcript);
    status_label_->setText(QStringLiteral("討論紀錄已複製"));
}

void PlotDiscussionPanel::add_research_context(const QString& context) {
    // Blank text is ignored, but non-blank text is stored untrimmed.
    if (text::trimmed(context).isEmpty()) return;
    // Past PlotDiscussionEngine::RESEARCH_TEXTS the oldest texts are dropped; with a limit of 5, a
    // sixth addition removes the first. There is no busy check, because a running call keeps its
    // own copy.
    research_contexts_.append(context);
    while (research_contexts_.size() > PlotDiscussionEngine::RESEARCH_TEXTS) research_contexts_.removeFirst();
    append_message(SYSTEM_ROLE, RESEARCH_ADDED);
    render_transcript();
    update_research_label();
    status_label_->setText(QStringLiteral("網路研究資料已加入討論"));
}

void PlotDiscussionPanel::clear_research_context() {
    // This does nothing during a call, in line with the disabled button. Unlike adding, clearing
    // puts no notice into the transcript.
    if (is_busy()) return;
    research_contexts_.clear();
    update_research_label();
    status_label_->setText(QStringLiteral("已清除本次討論的網路研究資料"));
}

void PlotDiscussionPanel::append_message(const QString& role, const QString& content) {
    messages_.append(DiscussionMessage{role, content});
}

// A user "Q" followed by an assistant "A" renders as "👤 你\nQ\n\n🤖 Solvane AI\nA".
QString PlotDiscussionPanel::rendered_transcript() const {
    QStringList blocks;
    for (const DiscussionMessage& message : messages_)
        blocks.append(role_label(message.role) + QStringLiteral("\n") + message.content);
    return blocks.join(QStringLiteral("\n\n"));
}

void PlotDiscussionPanel::render_transcript() {
    // Rewrites the whole text each time, then scrolls to the end so the newest message is in view.
    transcript_edit_->setPlainText(rendered_transcript());
    transcript_edit_->moveCursor(QTextCursor::End);
    transcript_edit_->ensureCursorVisible();
}

// Two stored texts show "已核准網路來源：2 組".
void PlotDiscussionPanel::update_research_label() {
    research_label_->setText(QStringLiteral("已核准網路來源：") + QString::number(research_contexts_.size()) +
                             QStringLiteral(" 組"));
}

#include "moc_plot_discussion_panel.cpp"
