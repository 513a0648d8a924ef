#pragma once
// The form-based auto-write page: the author picks an action (a new chapter, a continuation or a
// rewrite), a chapter, a length and a compute choice, gets one chapter draft from AutoWriterEngine
// in a read-only preview, and writes it through ProposalApplier only after a Yes/No question whose
// default is No. The draft call runs as an AutoWriteWorker and cannot be stopped.
//
// An engine that cannot be built (unreadable custom categories) does not stop the page from being
// built: the page holds none and builds it again at the next generation, which then fails with it.
// A draft on show is a question the author has not answered yet, so the page counts as busy
// while one is pending, as it does while a job runs.
#include "app/auto_writer/auto_write_proposal.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AutoWriteWorker;
class AutoWriterEngine;
class NovelProvider;
class ProposalApplier;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

template <typename Value>
class StoreSnapshot;
struct NovelDocument;

class AutoWritePanel : public QWidget {
    Q_OBJECT
public:
    static inline const QString IDLE_STATUS = QStringLiteral("草稿必須由你接受後才會寫入");
    static inline const QString BUSY_STATUS = QStringLiteral("AI 正在自動寫作...");
    static inline const QString WAITING_TEXT = QStringLiteral("正在分析人物、章節與世界設定，請稍候...");
    static inline const QString PREVIEW_TITLE = QStringLiteral("草稿預覽（尚未寫入）");

    // `prepare_callback` (the chapter editor's flush) runs before a generation and before a write;
    // false stops either without a message of this page's own.
    // `novel`: the window's shared read of novel.json for the chapter list (none: the page reads it).
    AutoWritePanel(const QString& project_root, std::function<bool()> prepare_callback = {},
                   std::shared_ptr<NovelProvider> provider = nullptr, QWidget* parent = nullptr,
                   std::shared_ptr<StoreSnapshot<NovelDocument>> novel = {});
    ~AutoWritePanel() override;

    // Reloads the chapter list from novel.json, keeping the chosen chapter when it still exists.
    void refresh_chapters();
    // Fills the form with a request and starts it; false when it could not start.
    bool start_direct_write(const QString& action, const QString& chapter_id, const QString& new_title,
                            const QString& requirement);
    void start_generation();
    void accept_proposal();
    void reject_proposal(bool update_status = true);
    // A job runs, or a draft awaits the author's answer.
    bool is_busy() const;

    const std::optional<AutoWriteProposal>& pending_proposal() const { return pending_; }
    QComboBox* action_combo() const { return action_combo_; }
    QComboBox* chapter_combo() const { return chapter_combo_; }
    QComboBox* length_combo() const { return length_combo_; }
    QComboBox* compute_combo() const { return compute_combo_; }
    QLabel* title_label() const { return title_label_; }
    QLineEdit* title_edit() const { return title_edit_; }
    QPlainTextEdit* requirement_edit() const { return requirement_edit_; }
    QLabel* status_label() const { return status_label_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* generate_button() const { return generate_button_; }
    QLabel* preview_title() const { return preview_title_; }
    QPushButton* reject_button() const { return reject_button_; }
    QPushButton* accept_button() const { return accept_button_; }
    QPlainTextEdit* preview_edit() const { return preview_edit_; }

signals:
    void novel_changed(const QString& chapter_id);

private:
    void build_ui();
    bool job_running() const;
    bool prepared() const;
    // Builds the engine when there is none; the failure's message, or empty.
    QString ensure_engine();
    QString current_action() const;
    void apply_action_states();
    void set_busy(bool busy);
    void show_proposal(const AutoWriteProposal& proposal);
    void show_failure(const QString& message);

    QString project_root_;
    std::function<bool()> prepare_callback_;
    std::shared_ptr<NovelProvider> provider_;
    std::shared_ptr<StoreSnapshot<NovelDocument>> novel_;
    std::shared_ptr<AutoWriterEngine> engine_;
    std::unique_ptr<ProposalApplier> applier_;
    AutoWriteWorker* worker_ = nullptr;
    std::optional<AutoWriteProposal> pending_;

    QComboBox* action_combo_ = nullptr;
    QComboBox* chapter_combo_ = nullptr;
    QComboBox* length_combo_ = nullptr;
    QComboBox* compute_combo_ = nullptr;
    QLabel* title_label_ = nullptr;
    QLineEdit* title_edit_ = nullptr;
    QPlainTextEdit* requirement_edit_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* generate_button_ = nullptr;
    QLabel* preview_title_ = nullptr;
    QPushButton* reject_button_ = nullptr;
    QPushButton* accept_button_ = nullptr;
    QPlainTextEdit* preview_edit_ = nullptr;
};
