#pragma once
// The one page of the AI creation centre that the author sees: a conversation, one request box
// and an editable chapter draft with accept and reject. Each request is routed by
// UnifiedAIIntentRouter to the fast query (no model), to a creative answer of NovelEngine, or to a
// chapter draft of AutoWriterEngine. A draft reaches novel.json only after a Yes/No question;
// ProposalApplier writes it, an edited draft is also kept as an approved revision training record,
// and novel_changed(chapter_id) tells the window to reload.
//
// Every request that reads or computes runs as one background job of the page (the fast query
// included: a cache rebuild of a large book takes long), one at a time; the page refuses a second
// request meanwhile but lets the author accept or reject a draft on show. A draft on show is an
// unanswered preview: the page counts as busy until the author has answered it.
//
// An engine that cannot be built (unreadable custom categories) does not stop the page from being
// built: the next request that needs it tries again, and its failure is that request's.
#include "app/auto_writer/auto_write_proposal.h"
#include "app/novel_ai/workspace/unified_ai_intent_router.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AuthorTrainingRepository;
class AutoWriterEngine;
class BackgroundJob;
class FastNovelQueryEngine;
class NovelEngine;
class NovelProvider;
class ProposalApplier;
class QLabel;
class QPlainTextEdit;
class QPushButton;
struct NovelDocument;

class UnifiedAICreationPanel : public QWidget {
    Q_OBJECT
public:
    static inline const QString READY_STATUS = QStringLiteral("已準備完成；直接說出你的需求。");
    static inline const QString FAILED_STATUS = QStringLiteral("處理失敗，小說資料沒有變更。");

    // Builds the fast query engine on the book (its ValueError for a folder that is not a book passes).
    explicit UnifiedAICreationPanel(const QString& project_root, std::function<bool()> prepare_callback = {},
                                    std::shared_ptr<NovelProvider> provider = nullptr,
                                    std::shared_ptr<AuthorTrainingRepository> training_repository = nullptr,
                                    QWidget* parent = nullptr);
    ~UnifiedAICreationPanel() override;

    // The send button and Ctrl+Return / Ctrl+Enter.
    void send_request();
    // The chapter editor's request; true when a draft job was started.
    bool start_direct_write(const QString& action, const QString& chapter_id, const QString& new_title = QString(),
                            const QString& requirement = QString());
    void accept_proposal();
    void reject_proposal(bool update_status = true);
    // Re-reads novel.json and returns it; nothing on screen depends on it. The store's RuntimeError passes.
    NovelDocument refresh_chapters();
    // A job runs, or a draft waits for the author's answer.
    bool is_busy() const;
    // A job runs (a new request is refused then).
    bool job_running() const;

    const std::optional<AutoWriteProposal>& pending_proposal() const { return pending_proposal_; }
    const QString& last_request() const { return last_request_; }
    QPlainTextEdit* conversation_edit() const { return conversation_; }
    QPlainTextEdit* request_edit() const { return request_edit_; }
    QPlainTextEdit* draft_edit() const { return draft_edit_; }
    QLabel* draft_label() const { return draft_label_; }
    QLabel* status_label() const { return status_label_; }
    QPushButton* send_button() const { return send_button_; }
    QPushButton* reject_button() const { return reject_button_; }
    QPushButton* accept_button() const { return accept_button_; }

signals:
    void novel_changed(const QString& chapter_id);

private:
    struct DraftJob {
        QString action;
        QString requirement;
        int target_length = 1000;
        std::optional<WholeNumber> chapter_number;
        QString chapter_id;
        QString new_title;
        QString label = QStringLiteral("AI 寫作");
    };

    void build_ui();
    void add_entry(const QString& speaker, const QString& text);
    void set_busy(bool busy, const QString& status = QString());
    void show_failure(const QString& message);
    bool prepared() const;
    bool refuse_while_running();
    // The engines, built when missing; the failure's message, or empty.
    QString ensure_creative_engine();
    QString ensure_writer_engine();
    bool start_draft_job(const DraftJob& job);
    void start_fast_query(const QString& request, const UnifiedAIIntent& intent);
    void start_creative(const QString& request, const UnifiedAIIntent& intent);
    void watch_job(BackgroundJob* job, const QString& kind);
    void show_proposal(const AutoWriteProposal& proposal);
    void forget_proposal();

    QString project_root_;
    std::function<bool()> prepare_callback_;
    std::shared_ptr<NovelProvider> provider_;
    std::shared_ptr<FastNovelQueryEngine> fast_engine_;
    std::shared_ptr<NovelEngine> creative_engine_;
    std::shared_ptr<AutoWriterEngine> writer_engine_;
    std::unique_ptr<ProposalApplier> applier_;
    std::shared_ptr<AuthorTrainingRepository> training_repository_;
    UnifiedAIIntentRouter intent_router_;
    BackgroundJob* worker_ = nullptr;
    QString worker_kind_;
    std::optional<AutoWriteProposal> pending_proposal_;
    // What the draft box showed right after the pending draft was put in: the author edited the
    // draft only when the box holds something else.
    QString shown_draft_;
    QString last_request_;

    QPlainTextEdit* conversation_ = nullptr;
    QLabel* draft_label_ = nullptr;
    QPlainTextEdit* draft_edit_ = nullptr;
    QPlainTextEdit* request_edit_ = nullptr;
    QPushButton* send_button_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* reject_button_ = nullptr;
    QPushButton* accept_button_ = nullptr;
};
