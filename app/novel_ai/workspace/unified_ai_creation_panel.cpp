/*
 * Drives the page's request cycle: send_request routes the trimmed text and hands it to one of
 * three starters, each of which wraps its work in a BackgroundJob registered by watch_job and
 * shows the job's result back on the GUI thread. Only one job is tracked, through worker_; its
 * ended signal clears it, re-enables input and deletes the job. Draft jobs end in show_proposal,
 * which keeps the proposal in pending_proposal_ and reveals the draft box until accept_proposal or
 * reject_proposal clears it through forget_proposal. The novel is read inside the job bodies, so
 * those store reads stay off the GUI thread.
 */
#include "app/novel_ai/workspace/unified_ai_creation_panel.h"

#include "app/ai_training/author_training_repository.h"
#include "app/auto_writer/auto_writer_engine.h"
#include "app/auto_writer/proposal_applier.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_document.h"
#include "app/chapters/novel_repository.h"
#include "app/common/background_job.h"
#include "app/common/box_edit.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/creative/novel_engine.h"
#include "app/novel_ai/workspace/fast_novel_query_engine.h"
#include "app/ui/prompter.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

namespace unified_page_detail {

// Tags handed to watch_job for the job now tracked.
const QString KIND_FAST = QStringLiteral("fast_query");
const QString KIND_CREATIVE = QStringLiteral("creative");
const QString KIND_WRITE = QStringLiteral("auto_write");
// Speaker shown above the answers and failures the page adds to the conversation; drafts and the
// author's own lines use other speakers.
const QString AI_SPEAKER = QStringLiteral("Solvane AI");

// The chapter a request names: the numbered one when the book has it, else (and for no number) the
// last one; empty for a book without chapters. With `strict`, a number outside the book is refused
// instead, so that a continuation or a rewrite never lands on a chapter the author did not name.
QString resolve_chapter(const NovelDocument& document, const std::optional<WholeNumber>& number, bool strict) {
    // Chapter numbers are 1-based: with 3 chapters, number 2 maps to index 1, while 5 or 0 fails
    // the range test and, unless strict, falls through to the last chapter.
    const qint64 count = document.chapters.size();
    if (number) {
        if (*number >= 1 && *number <= count) return document.chapters[qsizetype(*number->to_int64() - 1)].chapter_id;
        // Only a given number outside the book is refused; a missing number never throws, even
        // when strict.
        if (strict)
            throw ValueError(QStringLiteral("找不到第 ") + number->to_string() + QStringLiteral(" 章；目前共有 ") +
                             QString::number(count) + QStringLiteral(" 章。"));
    }
    return document.chapters.isEmpty() ? QString() : document.chapters.last().chapter_id;
}

void show_box(QWidget* parent, const QString& title, const QString& text) { prompter().information(parent, title, text); }

}  // namespace unified_page_detail

using namespace unified_page_detail;

// The root is made absolute and cleaned once, and every engine, applier and path below is built
// from that form. The fast query engine and the applier are built in the initializer, so a failure
// there stops construction; without a given repository, one on the book's AI training path is
// created.
UnifiedAICreationPanel::UnifiedAICreationPanel(const QString& project_root, std::function<bool()> prepare_callback,
                                               std::shared_ptr<NovelProvider> provider,
                                               std::shared_ptr<AuthorTrainingRepository> training_repository,
                                               QWidget* parent)
    : QWidget(parent),
      project_root_(QDir::cleanPath(QFileInfo(project_root).absoluteFilePath())),
      prepare_callback_(std::move(prepare_callback)),
      provider_(std::move(provider)),
      fast_engine_(std::make_shared<FastNovelQueryEngine>(project_root_)),
      applier_(std::make_unique<ProposalApplier>(project_root_)),
      training_repository_(training_repository
                               ? std::move(training_repository)
                               : std::make_shared<AuthorTrainingRepository>(BookPaths(project_root_).ai_training())) {
    // The book opens even when an engine cannot be built; the request that needs it says why.
    ensure_creative_engine();
    ensure_writer_engine();
    build_ui();
}

UnifiedAICreationPanel::~UnifiedAICreationPanel() = default;

// Lays out, top to bottom, the title, the intro, the conversation, the draft label and box, the
// request row and the status row; the conversation and the draft box share the spare height
// (stretch 1).
void UnifiedAICreationPanel::build_ui() {
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("直接告訴 Solvane AI 你想做什麼"), this);
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold;"));
    layout->addWidget(title);
    auto* intro = new QLabel(QStringLiteral("不用選查詢、寫作或分析模式。系統會先理解你的話，再自動查資料、調閱正典、選擇引擎與算力；"
                                            "只有寫入正文時才會要求你確認。"),
                             this);
    intro->setWordWrap(true);
    intro->setStyleSheet(
        QStringLiteral("background: #EEF3F9; border: 1px solid #CCD7E5; padding: 10px; color: #334;"));
    layout->addWidget(intro);

    conversation_ = new QPlainTextEdit(this);
    conversation_->setReadOnly(true);
    conversation_->setPlaceholderText(QStringLiteral("例如：\n林夜現在有哪些能力？\n幫我規劃下一章的劇情轉折。\n"
                                                     "承接上一章寫下一章，約 3000 字。\n檢查第 5 章的人物與時間線是否矛盾。"));
    layout->addWidget(conversation_, 1);

    draft_label_ = new QLabel(QStringLiteral("草稿可直接修改；按下確認後，修改差異會收入 AI 養成紀錄。"), this);
    draft_edit_ = new QPlainTextEdit(this);
    draft_edit_->setMinimumHeight(220);
    draft_edit_->setPlaceholderText(QStringLiteral("AI 草稿會顯示在這裡，確認前可直接修改。"));
    // The draft widgets and the accept and reject buttons stay hidden until show_proposal reveals
    // them, and forget_proposal hides them again.
    draft_label_->hide();
    draft_edit_->hide();
    layout->addWidget(draft_label_);
    layout->addWidget(draft_edit_, 1);

    auto* request_row = new QHBoxLayout();
    request_edit_ = new QPlainTextEdit(this);
    request_edit_->setMaximumHeight(105);
    request_edit_->setPlaceholderText(QStringLiteral("直接輸入需求；按 Ctrl+Enter 或「送出」即可。"));
    send_button_ = new QPushButton(QStringLiteral("送出"), this);
    send_button_->setMinimumSize(110, 42);
    request_row->addWidget(request_edit_, 1);
    request_row->addWidget(send_button_);
    layout->addLayout(request_row);

    auto* status_row = new QHBoxLayout();
    status_label_ = new QLabel(READY_STATUS, this);
    status_label_->setWordWrap(true);
    reject_button_ = new QPushButton(QStringLiteral("不要這份草稿"), this);
    accept_button_ = new QPushButton(QStringLiteral("確認寫入正文"), this);
    reject_button_->hide();
    accept_button_->hide();
    status_row->addWidget(status_label_, 1);
    status_row->addWidget(reject_button_);
    status_row->addWidget(accept_button_);
    layout->addLayout(status_row);

    connect(send_button_, &QPushButton::clicked, this, &UnifiedAICreationPanel::send_request);
    // A click discards with a status line; send_request discards a pending draft silently by
    // passing false.
    connect(reject_button_, &QPushButton::clicked, this, [this] { reject_proposal(true); });
    connect(accept_button_, &QPushButton::clicked, this, &UnifiedAICreationPanel::accept_proposal);
    // Ctrl with either Return or the keypad's Enter sends; WidgetWithChildrenShortcut limits the
    // shortcut to focus inside this page.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &UnifiedAICreationPanel::send_request);
    }
}

// Builds the creative engine only when it is missing and turns a failure into its message instead
// of throwing; after a failure creative_engine_ stays null, so the next call tries again. An empty
// result means the engine is usable.
QString UnifiedAICreationPanel::ensure_creative_engine() {
    if (creative_engine_) return QString();
    try {
        creative_engine_ = std::make_shared<NovelEngine>(project_root_, provider_);
    } catch (const std::exception& error) {
        return error_message(error);
    }
    return QString();
}

// Same contract as ensure_creative_engine, for the writer engine.
QString UnifiedAICreationPanel::ensure_writer_engine() {
    if (writer_engine_) return QString();
    try {
        writer_engine_ = std::make_shared<AutoWriterEngine>(project_root_, provider_);
    } catch (const std::exception& error) {
        return error_message(error);
    }
    return QString();
}

bool UnifiedAICreationPanel::job_running() const { return worker_ && worker_->is_running(); }

bool UnifiedAICreationPanel::is_busy() const { return job_running() || pending_proposal_.has_value(); }

// No callback means always prepared; otherwise the callback can stop any request and any accept.
bool UnifiedAICreationPanel::prepared() const { return !prepare_callback_ || prepare_callback_(); }

// Tests worker_ alone, not is_running, so a job keeps blocking until its ended handler clears
// worker_; returns true after telling the author.
bool UnifiedAICreationPanel::refuse_while_running() {
    if (!worker_) return false;
    show_box(this, QStringLiteral("AI 正在工作"), QStringLiteral("請先等待目前工作完成。"));
    return true;
}

NovelDocument UnifiedAICreationPanel::refresh_chapters() { return NovelRepository(BookPaths(project_root_).novel()).load(); }

// The first entry replaces a conversation that is blank or whitespace only; later ones follow an
// empty line, a 36-character rule and another empty line. The view then scrolls to the newest
// entry.
void UnifiedAICreationPanel::add_entry(const QString& speaker, const QString& text) {
    const QString entry = QStringLiteral("【") + speaker + QStringLiteral("】\n") + text;
    if (text::trimmed(conversation_->toPlainText()).isEmpty()) {
        conversation_->setPlainText(entry);
    } else {
        conversation_->appendPlainText(QString());
        conversation_->appendPlainText(QString(36, QChar(u'─')));
        conversation_->appendPlainText(QString());
        conversation_->appendPlainText(entry);
    }
    conversation_->verticalScrollBar()->setValue(conversation_->verticalScrollBar()->maximum());
}

// A given status always wins, busy or not. Without one, an idle page with no pending draft goes
// back to READY_STATUS, except that a completed answer, a failure or a fast query result keeps its
// line, so a line written by a result or failure handler is not overwritten when set_busy(false)
// follows.
void UnifiedAICreationPanel::set_busy(bool busy, const QString& status) {
    send_button_->setEnabled(!busy);
    request_edit_->setEnabled(!busy);
    if (!status.isEmpty()) {
        status_label_->setText(status);
        return;
    }
    // A pending draft keeps the status line that show_proposal wrote.
    if (busy || pending_proposal_) return;
    const QString current = status_label_->text();
    if (!current.startsWith(QStringLiteral("回答完成")) && !current.startsWith(QStringLiteral("處理失敗")) &&
        !current.endsWith(QStringLiteral("不需呼叫模型")))
        status_label_->setText(READY_STATUS);
}

// FAILED_STATUS begins with the failure prefix that set_busy keeps, so this line survives the
// job's end.
void UnifiedAICreationPanel::show_failure(const QString& message) {
    add_entry(AI_SPEAKER, QStringLiteral("處理失敗：") + message);
    status_label_->setText(FAILED_STATUS);
}

// Checks run in this order: empty input does nothing, a running job or a refused prepare callback
// stops before routing, and a routing ValueError leaves the text in the box. Only after routing
// succeeds is a pending draft dropped without a status line, the request recorded and echoed, and
// the box cleared.
void UnifiedAICreationPanel::send_request() {
    const QString request = text::trimmed(request_edit_->toPlainText());
    if (request.isEmpty()) return;
    if (refuse_while_running()) return;
    if (!prepared()) return;
    std::optional<UnifiedAIIntent> intent;
    try {
        intent.emplace(intent_router_.route(request));
    } catch (const ValueError& error) {
        show_box(this, QStringLiteral("尚未輸入"), error.message());
        return;
    }
    reject_proposal(false);
    last_request_ = request;
    add_entry(QStringLiteral("你"), request);
    request_edit_->clear();
    // FAST_QUERY and AUTO_WRITE are tested by name; every other route goes to the creative engine.
    if (intent->route() == UnifiedAIIntentRouter::FAST_QUERY) {
        start_fast_query(request, *intent);
    } else if (intent->route() == UnifiedAIIntentRouter::AUTO_WRITE) {
        // No chapter id is given, so the job reads the novel and resolves the intent's chapter
        // number there.
        start_draft_job({.action = intent->action(),
                         .requirement = request,
                         .target_length = intent->target_length(),
                         .chapter_number = intent->chapter_number(),
                         .label = intent->label()});
    } else {
        start_creative(request, *intent);
    }
}

// Makes job the tracked one; its failure message goes to show_failure as a conversation entry.
void UnifiedAICreationPanel::watch_job(BackgroundJob* job, const QString& kind) {
    worker_ = job;
    worker_kind_ = kind;
    connect(job, &BackgroundJob::failed, this, &UnifiedAICreationPanel::show_failure);
    connect(job, &BackgroundJob::ended, this, [this, job] {
        // Only the tracked job clears worker_, so an older job that ends late cannot release a
        // newer job's slot; every job still re-enables input and is deleted later.
        if (worker_ == job) {
            worker_ = nullptr;
            worker_kind_.clear();
        }
        set_busy(false);
        job->deleteLater();
    });
}

void UnifiedAICreationPanel::start_fast_query(const QString& request, const UnifiedAIIntent& intent) {
    auto* job = new BackgroundJob(this);
    watch_job(job, KIND_FAST);
    const QString label = intent.label();
    // The job returns four items: answer, route, elapsed milliseconds and cache hit. The status
    // reads items 1, 3 and 2, the time rounded half-even to one decimal, so 12.25 ms shows as
    // 12.2.
    connect(job, &BackgroundJob::succeeded, this, [this, label](const QVariant& value) {
        const QVariantList parts = value.toList();
        add_entry(AI_SPEAKER, parts.value(0).toString());
        status_label_->setText(QStringLiteral("理解為：") + label + QStringLiteral("｜") + parts.value(1).toString() +
                               QStringLiteral("｜") +
                               (parts.value(3).toBool() ? QStringLiteral("使用快取") : QStringLiteral("資料已更新")) +
                               QStringLiteral("｜") + text::round_half_even(parts.value(2).toDouble(), 1) +
                               QStringLiteral(" ms｜不需呼叫模型"));
    });
    set_busy(true, QStringLiteral("理解為：") + label + QStringLiteral("｜正在查詢小說資料..."));
    // The engine pointer is copied into the job, so the engine stays alive for as long as the job
    // holds it.
    job->start([engine = fast_engine_, request](const JobContext&) {
        const FastQueryResult result = engine->ask(request);
        return QVariantList{result.answer, result.route, result.elapsed_ms, result.cache_hit};
    });
}

// Fails at once, with a failure entry and no job, when the creative engine cannot be built.
void UnifiedAICreationPanel::start_creative(const QString& request, const UnifiedAIIntent& intent) {
    const QString engine_error = ensure_creative_engine();
    if (!engine_error.isEmpty()) {
        show_failure(engine_error);
        return;
    }
    auto* job = new BackgroundJob(this);
    watch_job(job, KIND_CREATIVE);
    connect(job, &BackgroundJob::succeeded, this, [this](const QVariant& value) {
        const QStringList parts = value.toStringList();
        add_entry(AI_SPEAKER, parts.value(0));
        // The consulted label is read from the engine on the GUI thread once the job has
        // succeeded; without a last dispatch a generic label is shown.
        const QString consulted =
            creative_engine_ && creative_engine_->last_dispatch() ? creative_engine_->last_dispatch()->route_label()
                                                                  : QStringLiteral("小說資料");
        status_label_->setText(QStringLiteral("回答完成｜自動算力：") + parts.value(1) + QStringLiteral("｜已調閱：") + consulted);
    });
    set_busy(true, QStringLiteral("理解為：") + intent.label() + QStringLiteral("｜正在整理資料並交給 AI..."));
    job->start([engine = creative_engine_, novel = BookPaths(project_root_).novel(), request, mode = intent.mode(),
                number = intent.chapter_number()](const JobContext&) {
        // The novel is read here, off the GUI thread; an unreadable one is this request's failure.
        const QString chapter_id = resolve_chapter(NovelRepository(novel).load(), number, false);
        const auto [answer, profile] = engine->generate(request, mode, chapter_id, NovelEngine::AUTO);
        // Only the answer and the profile's label leave the job; the succeeded handler reads them
        // by position.
        return QStringList{answer, profile.label};
    });
}

// Returns false, with a failure entry and no job, only when the writer engine cannot be built;
// otherwise the proposal arrives later through show_proposal.
bool UnifiedAICreationPanel::start_draft_job(const DraftJob& draft) {
    const QString engine_error = ensure_writer_engine();
    if (!engine_error.isEmpty()) {
        show_failure(engine_error);
        return false;
    }
    auto* job = new BackgroundJob(this);
    watch_job(job, KIND_WRITE);
    connect(job, &BackgroundJob::succeeded, this,
            [this](const QVariant& value) { show_proposal(value.value<AutoWriteProposal>()); });
    set_busy(true, QStringLiteral("理解為：") + draft.label + QStringLiteral("｜正在依正典資料產生安全草稿..."));
    job->start([engine = writer_engine_, novel = BookPaths(project_root_).novel(), draft](const JobContext&) {
        AutoWriteRequest request{.action = draft.action,
                                 .requirement = draft.requirement,
                                 .target_length = draft.target_length,
                                 .new_title = draft.new_title};
        const bool is_new = draft.action == QLatin1String("new");
        QString chapter_id = draft.chapter_id;
        // The novel is read only when a chapter id must be resolved or a new chapter needs a
        // default title; a direct write that brings both never reads it.
        if (chapter_id.isEmpty() || (is_new && text::trimmed(draft.new_title).isEmpty())) {
            // Read here, off the GUI thread; an unreadable novel is this request's failure.
            const NovelDocument document = NovelRepository(novel).load();
            // Strict for every action except new: continue and rewrite refuse a chapter number the
            // book lacks, while new falls back to the last chapter.
            if (chapter_id.isEmpty()) chapter_id = resolve_chapter(document, draft.chapter_number, !is_new);
            if (chapter_id.isEmpty() && !is_new) throw ValueError(QStringLiteral("目前沒有可續寫或重寫的章節。"));
            // An untitled new chapter is named after the current count plus one, e.g. 5 for a book
            // of 4 chapters.
            if (is_new && text::trimmed(draft.new_title).isEmpty())
                request.new_title = QStringLiteral("第 ") + QString::number(document.chapters.size() + 1) + QStringLiteral(" 章");
        }
        // An empty id can only reach this line for new, since continue and rewrite threw above.
        if (!chapter_id.isEmpty()) request.chapter_id = chapter_id;
        return engine->generate(request);
    });
    return true;
}

// The same checks as send_request but no routing: the action comes from the caller and the target
// length is fixed at 1000.
bool UnifiedAICreationPanel::start_direct_write(const QString& action, const QString& chapter_id,
                                                const QString& new_title, const QString& requirement) {
    if (refuse_while_running()) return false;
    if (!prepared()) return false;
    QString wanted = text::trimmed(requirement);
    try {
        // An empty requirement takes the writer engine's default for the action; an action it
        // rejects ends here as a failure entry.
        if (wanted.isEmpty()) wanted = AutoWriterEngine::default_requirement(action);
    } catch (const ValueError& error) {
        show_failure(error.message());
        return false;
    }
    static const QList<QPair<QString, QString>> shown = {
        {QStringLiteral("new"), QStringLiteral("請依目前資料建立下一章")},
        {QStringLiteral("continue"), QStringLiteral("請承接目前內容續寫這一章")},
        {QStringLiteral("rewrite"), QStringLiteral("請保留既定事實並重寫這一章")},
    };
    // Only the three known actions are echoed into the conversation; any other action adds no
    // line.
    for (const auto& [key, line] : shown)
        if (key == action) add_entry(QStringLiteral("你"), line);
    last_request_ = wanted;
    // A draft on show stays, and can still be accepted, until the new one replaces it.
    return start_draft_job({.action = action,
                            .requirement = wanted,
                            .target_length = 1000,
                            .chapter_id = chapter_id,
                            .new_title = new_title,
                            .label = QStringLiteral("章節 AI 寫作")});
}

// shown_draft_ is read back from the box rather than taken from the proposal, because the box may
// change some characters; comparing against what it showed keeps an untouched draft from counting
// as edited.
void UnifiedAICreationPanel::show_proposal(const AutoWriteProposal& proposal) {
    pending_proposal_ = proposal;
    add_entry(QStringLiteral("Solvane AI（草稿，尚未寫入）"), proposal.proposed_content());
    draft_edit_->setPlainText(proposal.proposed_content());
    shown_draft_ = draft_edit_->toPlainText();
    draft_label_->show();
    draft_edit_->show();
    reject_button_->show();
    accept_button_->show();
    // Warnings, when there are any, are joined into the status line.
    status_label_->setText(proposal.warnings().isEmpty()
                               ? QStringLiteral("草稿完成，請確認是否寫入正文。")
                               : QStringLiteral("草稿完成｜") + proposal.warnings().join(QStringLiteral("；")));
}

// Clears every trace of the draft but leaves the status line; reject_proposal decides about that.
void UnifiedAICreationPanel::forget_proposal() {
    pending_proposal_.reset();
    draft_edit_->clear();
    shown_draft_.clear();
    draft_edit_->hide();
    draft_label_->hide();
    reject_button_->hide();
    accept_button_->hide();
}

void UnifiedAICreationPanel::reject_proposal(bool update_status) {
    forget_proposal();
    if (update_status) status_label_->setText(QStringLiteral("草稿已捨棄，正文沒有變更。"));
}

// Order: no draft or a refused prepare callback returns silently, then the Yes/No question, then
// the emptiness check, so a blank box is reported only after Yes.
void UnifiedAICreationPanel::accept_proposal() {
    if (!pending_proposal_) return;
    if (!prepared()) return;
    // A copy, because reject_proposal at the end clears pending_proposal_ while the title and
    // content are still needed afterwards.
    const AutoWriteProposal proposal = *pending_proposal_;
    const QString question = QStringLiteral("即將寫入《") + proposal.title() +
                             QStringLiteral("》。\n\n系統會先建立版本備份。確定接受這份草稿嗎？");
    if (!prompter().question(this, QStringLiteral("確認寫入正文"), question, false)) return;
    // Emptiness is judged on the trimmed text, but the text is compared and written as it stands,
    // so a chapter that opens with full-width indentation keeps it and does not count as edited.
    const QString box = draft_edit_->toPlainText();
    if (text::trimmed(box).isEmpty()) {
        show_box(this, QStringLiteral("草稿不可空白"), QStringLiteral("請保留草稿內容，或按「不要這份草稿」。"));
        return;
    }
    // The box gives back a no-break space as a space and CR, CR LF, U+2028 and U+2029 as LF: only a
    // change from what it showed is the author's edit, and the lines the author left alone are
    // written with the draft's own characters.
    const bool edited = box != shown_draft_;
    const QString written = box_edit::text_to_write(proposal.proposed_content(), shown_draft_, box);
    ApplyResult result;
    try {
        // An unedited draft is applied exactly as proposed; an edited one carries the text from
        // text_to_write. On an exception or a failed result the draft stays pending, so the author
        // can edit it and accept again.
        result = applier_->apply(edited ? proposal.with_proposed_content(written) : proposal);
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("寫入失敗"), error_message(error));
        return;
    }
    if (!result.passed()) {
        prompter().critical(this, QStringLiteral("草稿未寫入"), result.summary());
        return;
    }
    // A revision record is kept only for an edited draft whose write passed; its evidence holds at
    // most the first 500 characters of the last request.
    if (edited) {
        try {
            training_repository_->add(TrainingRecord({
                .category = TrainingRecord::REVISION,
                .title = QStringLiteral("《") + proposal.title() + QStringLiteral("》作者修改"),
                .original_text = proposal.proposed_content(),
                .revised_text = written,
                .change_type = AuthorTrainingRepository::classify_revision(proposal.proposed_content(), written),
                .applicable_scene = TrainingRecord::ALL_SCENES,
                .evidence = QStringLiteral("AI 創作中心｜需求：") + text::left(last_request_, 500),
                .enabled = true,
                .status = TrainingRecord::APPROVED,
            }));
        } catch (const std::exception& error) {
            // A failed record save does not undo the write: the author is warned and the page goes
            // on as after a full success.
            prompter().warning(this, QStringLiteral("正文已寫入，學習紀錄未保存"), error_message(error));
        }
    }
    // Clears the draft without the discard status, which the success line below replaces.
    reject_proposal(false);
    status_label_->setText(QStringLiteral("草稿已安全寫入正文，並建立版本備份。"));
    add_entry(QStringLiteral("系統"), QStringLiteral("已寫入《") + proposal.title() + QStringLiteral("》。"));
    // The chapter id comes from the apply result, not from the proposal.
    emit novel_changed(result.chapter_id);
}

#include "moc_unified_ai_creation_panel.cpp"
