/*
 * The page runs in a fixed order. The constructor tries to build the engine, builds the form, then
 * fills the chapter list. A generation reads the form into an AutoWriteRequest and hands it to an
 * AutoWriteWorker, whose signals fill the preview and the status line. Accepting writes the
 * pending proposal through ProposalApplier after a question, then reloads the list and emits
 * novel_changed. Two pieces of state link the steps: worker_ (non-null while a job exists) and
 * pending_ (the draft awaiting an answer). set_busy locks the form around a job, and
 * reject_proposal clears the pending draft before each new job and after each write.
 */
#include "app/auto_writer/auto_write_panel.h"

#include "app/auto_writer/auto_write_worker.h"
#include "app/auto_writer/auto_writer_engine.h"
#include "app/auto_writer/proposal_applier.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/creative/compute_profile.h"
#include "app/common/store_snapshot.h"
#include "app/ui/prompter.h"
#include "app/ui/store_failures.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// This key also decides which fields apply: the new-chapter action uses the title field, the other
// actions use the chapter combo.
const QString NEW_ACTION = QStringLiteral("new");

// (list label, key, label of a draft of that action)
struct WriteAction {
    QString label;
    QString key;
    QString draft_label;
};
// The list order is the action combo's order. Each key is stored as item data and read back by
// current_action and by findData in start_direct_write.
const QList<WriteAction> WRITE_ACTIONS = {
    {QStringLiteral("建立下一章"), NEW_ACTION, QStringLiteral("建立新章")},
    {QStringLiteral("續寫目前章節"), QStringLiteral("continue"), QStringLiteral("續寫章節")},
    {QStringLiteral("重寫目前章節"), QStringLiteral("rewrite"), QStringLiteral("重寫章節")},
};

// Each number is stored as item data and sent as the request's target_length; the engine clamps it
// to its own range.
const QList<QPair<QString, int>> WRITE_LENGTHS = {
    {QStringLiteral("約 500 字"), 500},
    {QStringLiteral("約 1,000 字"), 1000},
    {QStringLiteral("約 2,000 字"), 2000},
    {QStringLiteral("約 3,000 字"), 3000},
};
// Index 1 makes about 1,000 字 the starting length.
constexpr int DEFAULT_LENGTH_INDEX = 1;

// An unknown key falls back to the key itself. For example, "rewrite" gives 重寫章節, while "x" gives
// "x".
QString draft_label_of(const QString& action) {
    for (const WriteAction& entry : WRITE_ACTIONS)
        if (entry.key == action) return entry.draft_label;
    return action;
}

}  // namespace

AutoWritePanel::AutoWritePanel(const QString& project_root, std::function<bool()> prepare_callback,
                               std::shared_ptr<NovelProvider> provider, QWidget* parent,
                               std::shared_ptr<StoreSnapshot<NovelDocument>> novel)
    : QWidget(parent),
      project_root_(QDir::cleanPath(QFileInfo(project_root).absoluteFilePath())),
      prepare_callback_(std::move(prepare_callback)),
      provider_(std::move(provider)),
      novel_(std::move(novel)),
      applier_(std::make_unique<ProposalApplier>(project_root_)) {
    // The page must open even when its engine cannot be built; the next generation tries again.
    ensure_engine();
    // build_ui must run before refresh_chapters, because the refresh fills chapter_combo_ and
    // reads title_edit_.
    build_ui();
    refresh_chapters();
}

AutoWritePanel::~AutoWritePanel() = default;

// An engine that already exists is kept. A failed build leaves engine_ null, so the next call
// tries again, and the exception's message is returned instead of thrown.
QString AutoWritePanel::ensure_engine() {
    if (engine_) return QString();
    try {
        engine_ = std::make_shared<AutoWriterEngine>(project_root_, provider_);
    } catch (const std::exception& error) {
        return error_message(error);
    }
    return QString();
}

void AutoWritePanel::build_ui() {
    auto* layout = new QVBoxLayout(this);

    auto* options = new QHBoxLayout();
    action_combo_ = new QComboBox(this);
    for (const WriteAction& entry : WRITE_ACTIONS) action_combo_->addItem(entry.label, entry.key);
    chapter_combo_ = new QComboBox(this);
    length_combo_ = new QComboBox(this);
    for (const auto& [label, length] : WRITE_LENGTHS) length_combo_->addItem(label, length);
    length_combo_->setCurrentIndex(DEFAULT_LENGTH_INDEX);
    compute_combo_ = new QComboBox(this);
    // Each compute key is sent as the request's compute. A key that NovelEngine::profile does not
    // recognise leaves the engine to choose by action, length and requirement.
    for (const auto& [label, key] : COMPUTE_CHOICES) compute_combo_->addItem(label, key);
    options->addWidget(new QLabel(QStringLiteral("寫作動作"), this));
    options->addWidget(action_combo_);
    options->addWidget(new QLabel(QStringLiteral("目標章節"), this));
    options->addWidget(chapter_combo_, 1);
    options->addWidget(new QLabel(QStringLiteral("篇幅"), this));
    options->addWidget(length_combo_);
    options->addWidget(new QLabel(QStringLiteral("算力"), this));
    options->addWidget(compute_combo_);
    layout->addLayout(options);

    auto* title_row = new QHBoxLayout();
    title_label_ = new QLabel(QStringLiteral("新章名稱"), this);
    title_edit_ = new QLineEdit(this);
    title_edit_->setPlaceholderText(QStringLiteral("新章節名稱"));
    title_row->addWidget(title_label_);
    title_row->addWidget(title_edit_, 1);
    layout->addLayout(title_row);

    layout->addWidget(new QLabel(QStringLiteral("本次寫作要求（選填）"), this));
    requirement_edit_ = new QPlainTextEdit(this);
    requirement_edit_->setMaximumHeight(120);
    requirement_edit_->setPlaceholderText(QStringLiteral("可留白，AI 會依照大綱、人物、設定、伏筆與前文自動續寫。\n"
                                                         "也可輸入額外要求，例如：保持懸疑氣氛，不揭露守塔人的真實身分。"));
    layout->addWidget(requirement_edit_);

    auto* run_row = new QHBoxLayout();
    status_label_ = new QLabel(IDLE_STATUS, this);
    refresh_button_ = new QPushButton(QStringLiteral("更新章節"), this);
    generate_button_ = new QPushButton(QStringLiteral("產生自動寫作草稿"), this);
    run_row->addWidget(status_label_, 1);
    run_row->addWidget(refresh_button_);
    run_row->addWidget(generate_button_);
    layout->addLayout(run_row);

    auto* draft_row = new QHBoxLayout();
    preview_title_ = new QLabel(PREVIEW_TITLE, this);
    reject_button_ = new QPushButton(QStringLiteral("拒絕草稿"), this);
    accept_button_ = new QPushButton(QStringLiteral("接受並寫入"), this);
    // The draft buttons stay disabled until show_proposal has a pending draft.
    reject_button_->setEnabled(false);
    accept_button_->setEnabled(false);
    draft_row->addWidget(preview_title_, 1);
    draft_row->addWidget(reject_button_);
    draft_row->addWidget(accept_button_);
    layout->addLayout(draft_row);

    preview_edit_ = new QPlainTextEdit(this);
    preview_edit_->setReadOnly(true);
    preview_edit_->setPlaceholderText(QStringLiteral("AI 產生的小說草稿會在這裡預覽。"));
    layout->addWidget(preview_edit_, 1);

    // Reapplying the states during a job would re-enable controls that set_busy disabled, so it
    // happens only when idle.
    connect(action_combo_, &QComboBox::currentIndexChanged, this, [this] {
        if (!job_running()) apply_action_states();
    });
    connect(refresh_button_, &QPushButton::clicked, this, &AutoWritePanel::refresh_chapters);
    connect(generate_button_, &QPushButton::clicked, this, &AutoWritePanel::start_generation);
    // The button passes true so the status line reports the rejection; internal calls pass false
    // to keep their own status text.
    connect(reject_button_, &QPushButton::clicked, this, [this] { reject_proposal(true); });
    connect(accept_button_, &QPushButton::clicked, this, &AutoWritePanel::accept_proposal);
}

QString AutoWritePanel::current_action() const { return action_combo_->currentData().toString(); }

// worker_ is null between jobs, because the ended handler resets it.
bool AutoWritePanel::job_running() const { return worker_ && worker_->is_running(); }

bool AutoWritePanel::is_busy() const { return job_running() || pending_.has_value(); }

// With no callback the page counts as prepared. A callback returning false stops the caller
// without a message.
bool AutoWritePanel::prepared() const { return !prepare_callback_ || prepare_callback_(); }

// The chapter combo is usable only for continue or rewrite, and only when it holds chapters; the
// title row is usable only for a new chapter.
void AutoWritePanel::apply_action_states() {
    const bool new_chapter = current_action() == NEW_ACTION;
    chapter_combo_->setEnabled(!new_chapter && chapter_combo_->count() > 0);
    title_label_->setEnabled(new_chapter);
    title_edit_->setEnabled(new_chapter);
}

void AutoWritePanel::refresh_chapters() {
    // The chosen id is read before clear() so the same chapter can be selected again after the
    // reload. If it is gone, the combo stays on its first item.
    const QString remembered = chapter_combo_->currentData().toString();
    chapter_combo_->clear();
    NovelDocument document;
    try {
        // With a shared snapshot the page reads the window's copy; otherwise it loads novel.json
        // itself. On failure the combo stays empty and the control states are not reapplied.
        document = novel_ ? *novel_->get() : NovelRepository(BookPaths(project_root_).novel()).load();
    } catch (const std::exception& error) {
        // Told once when the window tells the book's store failures (the editor tells it first).
        store_failures::tell(this, QStringLiteral("讀取失敗"), error_message(error));
        return;
    }
    for (qsizetype i = 0; i < document.chapters.size(); ++i) {
        const Chapter& chapter = document.chapters[i];
        // The label shows the 1-based position and the title; the item data is the chapter_id.
        chapter_combo_->addItem(QString::number(i + 1) + QStringLiteral(". ") + chapter.title, chapter.chapter_id);
    }
    const int index = remembered.isEmpty() ? -1 : chapter_combo_->findData(remembered);
    if (index >= 0) chapter_combo_->setCurrentIndex(index);
    // A default title is filled in only when the field is blank: with 3 chapters it becomes 第 4 章.
    // A typed title survives refreshes.
    if (text::trimmed(title_edit_->text()).isEmpty())
        title_edit_->setText(QStringLiteral("第 ") + QString::number(document.chapters.size() + 1) + QStringLiteral(" 章"));
    // A refresh while a draft is written leaves the controls as the busy state set them.
    if (!job_running()) apply_action_states();
}

bool AutoWritePanel::start_direct_write(const QString& action, const QString& chapter_id, const QString& new_title,
                                        const QString& requirement) {
    if (job_running()) {
        prompter().information(this, QStringLiteral("AI 正在工作"), QStringLiteral("請先等待目前的 AI 寫作完成。"));
        return false;
    }
    const int action_index = action_combo_->findData(action);
    if (action_index < 0) {
        prompter().warning(this, QStringLiteral("無法開始"), QStringLiteral("不支援這個 AI 寫作方式。"));
        return false;
    }
    // Refreshing first lets a chapter created since the last reload be found by id. Setting the
    // action index reapplies the control states through the combo's signal.
    refresh_chapters();
    action_combo_->setCurrentIndex(action_index);
    if (action != NEW_ACTION) {
        const int chapter_index = chapter_combo_->findData(chapter_id);
        if (chapter_index < 0) {
            prompter().warning(this, QStringLiteral("找不到章節"), QStringLiteral("請重新選擇要寫作的章節。"));
            return false;
        }
        chapter_combo_->setCurrentIndex(chapter_index);
    } else {
        title_edit_->setText(text::trimmed(new_title));
    }
    requirement_edit_->setPlainText(text::trimmed(requirement));
    // start_generation can still stop here (prepare callback false, no chapter, engine failure)
    // even though this method returns true.
    start_generation();
    return true;
}

void AutoWritePanel::start_generation() {
    // Both cases return silently: a running job, or a prepare callback that refuses.
    if (job_running() || !prepared()) return;
    const QString action = current_action();
    const QString chapter_id = chapter_combo_->currentData().toString();
    if (action != NEW_ACTION && chapter_id.isEmpty()) {
        prompter().information(this, QStringLiteral("沒有章節"), QStringLiteral("請先建立並選擇一個章節。"));
        return;
    }
    QString requirement = text::trimmed(requirement_edit_->toPlainText());
    if (requirement.isEmpty()) requirement = AutoWriterEngine::default_requirement(action);

    // Any earlier draft is dropped before the job starts, so a stale draft cannot be accepted
    // while a new one is written.
    reject_proposal(false);
    // A failed engine build is shown in the preview without entering the busy state.
    const QString engine_error = ensure_engine();
    if (!engine_error.isEmpty()) {
        show_failure(engine_error);
        return;
    }
    set_busy(true);
    preview_edit_->setPlainText(WAITING_TEXT);

    AutoWriteRequest request;
    request.action = action;
    request.requirement = requirement;
    request.target_length = length_combo_->currentData().toInt();
    // An empty id leaves request.chapter_id unset. For a new chapter the disabled combo may still
    // hold an id, and it is sent as the chapter the draft started from.
    if (!chapter_id.isEmpty()) request.chapter_id = chapter_id;
    // The title is sent untrimmed; the engine trims it and numbers a blank one.
    request.new_title = title_edit_->text();
    request.compute = compute_combo_->currentData().toString();

    worker_ = new AutoWriteWorker(engine_, request, this);
    connect(worker_, &AutoWriteWorker::proposal_ready, this, &AutoWritePanel::show_proposal);
    connect(worker_, &AutoWriteWorker::error_occurred, this, &AutoWritePanel::show_failure);
    // worker_ is nulled before set_busy(false), so job_running is false once the form unlocks. The
    // status text itself comes from show_proposal or show_failure.
    connect(worker_, &BackgroundJob::ended, this, [this] {
        worker_->deleteLater();
        worker_ = nullptr;
        set_busy(false);
    });
    worker_->start();
}

// The requirement edit and the draft buttons are not in this list. Leaving the busy state enables
// every listed control, then apply_action_states narrows the chapter and title controls again.
void AutoWritePanel::set_busy(bool busy) {
    for (QWidget* control :
         {static_cast<QWidget*>(action_combo_), static_cast<QWidget*>(chapter_combo_), static_cast<QWidget*>(length_combo_),
          static_cast<QWidget*>(compute_combo_), static_cast<QWidget*>(title_edit_), static_cast<QWidget*>(refresh_button_),
          static_cast<QWidget*>(generate_button_)})
        control->setEnabled(!busy);
    if (busy) {
        status_label_->setText(BUSY_STATUS);
    } else {
        apply_action_states();
    }
}

void AutoWritePanel::show_proposal(const AutoWriteProposal& proposal) {
    pending_ = proposal;
    // For example, a new-chapter draft titled 第 4 章 at a medium profile shows 建立新章｜第 4 章｜算力：中.
    preview_title_->setText(draft_label_of(proposal.action()) + QStringLiteral("｜") + proposal.title() +
                            QStringLiteral("｜算力：") + proposal.compute_label());
    preview_edit_->setPlainText(proposal.proposed_content());
    reject_button_->setEnabled(true);
    accept_button_->setEnabled(true);
    status_label_->setText(proposal.warnings().isEmpty()
                               ? QStringLiteral("草稿已完成，等待你接受或拒絕")
                               : QStringLiteral("提醒：") + proposal.warnings().join(QStringLiteral("；")));
}

// No draft is pending here, since reject_proposal ran before the job, so the draft buttons stay
// disabled.
void AutoWritePanel::show_failure(const QString& message) {
    preview_edit_->setPlainText(QStringLiteral("自動寫作失敗：\n") + message);
    status_label_->setText(QStringLiteral("自動寫作失敗，沒有修改小說"));
}

void AutoWritePanel::accept_proposal() {
    if (!pending_ || !prepared()) return;
    // The copy stays valid after reject_proposal clears pending_ later in this method.
    const AutoWriteProposal proposal = *pending_;
    const QString question = QStringLiteral("即將") +
                             (proposal.action() == NEW_ACTION ? QStringLiteral("新增章節") : QStringLiteral("更新章節")) +
                             QStringLiteral("：") + proposal.title() +
                             QStringLiteral("\n\n系統會先建立小說版本備份，再寫入 JSON。\n確定要接受這份草稿嗎？");
    // The last argument makes No the default answer.
    if (!prompter().question(this, QStringLiteral("確認接受自動寫作草稿"), question, false)) return;
    ApplyResult result;
    try {
        // On an exception or a failed check the draft stays pending, so the author can accept
        // again or reject it.
        result = applier_->apply(proposal);
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("寫入失敗"), error_message(error));
        return;
    }
    if (!result.passed()) {
        prompter().critical(this, QStringLiteral("草稿未寫入"), result.summary());
        status_label_->setText(QStringLiteral("安全檢查未通過，沒有修改小說"));
        return;
    }
    prompter().information(this, QStringLiteral("自動寫作完成"),
                           QStringLiteral("已寫入：") + proposal.title() + QStringLiteral("\n\n版本備份：\n") +
                               result.snapshot_path + QStringLiteral("\n\n") + result.summary());
    // After a successful write the draft is cleared and the list reloaded so a new chapter
    // appears. The signal carries the chapter id that the applier reports.
    reject_proposal(false);
    refresh_chapters();
    status_label_->setText(QStringLiteral("草稿已安全寫入並完成核對"));
    emit novel_changed(result.chapter_id);
}

void AutoWritePanel::reject_proposal(bool update_status) {
    pending_.reset();
    preview_edit_->clear();
    preview_title_->setText(PREVIEW_TITLE);
    reject_button_->setEnabled(false);
    accept_button_->setEnabled(false);
    if (update_status) status_label_->setText(QStringLiteral("草稿已拒絕，小說沒有變更"));
}

#include "moc_auto_write_panel.cpp"
