#pragma once
// The record-proposal page: the author describes the new story-database records the book needs
// and picks their kinds; the model's proposals wait in a checkable list (nothing written) until
// the author adds the ticked ones under the data hash and a whole-book backup.
//
// An engine that cannot be built (unreadable custom categories) does not stop the page from being
// built: the page then holds none and builds it again at the next request, whose failure that is.
#include "app/novel_ai/assistants/ai_data_proposal.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AIDataProposalEngine;
class AIProposalApplier;
class AIProposalWorker;
class BackgroundJob;
class NovelProvider;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

class AIProposalPanel : public QWidget {
    Q_OBJECT
public:
    static inline const QString IDLE_STATUS = QStringLiteral("等待建立提案；目前小說資料不會變更。");
    static inline const QString WORKING_STATUS = QStringLiteral("智慧調度中；AI 正在建立結構化提案...");
    static inline const QString FAILED_STATUS = QStringLiteral("AI 提案失敗，小說資料沒有變更。");
    static inline const QString APPLYING_STATUS = QStringLiteral("正在建立完整新書備份並收入勾選資料，請稍候...");
    // What the chapter editor's status line says while the apply runs.
    static inline const QString BOOK_WRITE_OPERATION = QStringLiteral("正在收入 AI 提案");

    // `prepare_callback` is the chapter editor's flush, run before a request; false stops it.
    AIProposalPanel(const QString& project_root, std::shared_ptr<NovelProvider> provider,
                    std::function<bool()> prepare_callback = {}, QWidget* parent = nullptr);
    ~AIProposalPanel() override;

    void generate();
    // Asks, then adds the ticked records in a background job (backup included); the page stays
    // busy, its buttons off, until the result and its box are shown.
    void apply();
    void stop();
    void clear(bool show_status = true);
    // A request or an apply runs.
    bool is_busy() const;
    bool is_applying() const;

    const std::shared_ptr<AIDataProposalEngine>& engine() const { return engine_; }
    const std::optional<AIDataProposal>& proposal() const { return proposal_; }
    QCheckBox* category_box(const QString& key) const;
    QComboBox* compute_combo() const { return compute_combo_; }
    QPlainTextEdit* request_box() const { return request_box_; }
    QLabel* status_label() const { return status_; }
    QPushButton* generate_button() const { return generate_button_; }
    QPushButton* stop_button() const { return stop_button_; }
    QTreeWidget* proposal_list() const { return list_; }
    QPlainTextEdit* details_box() const { return details_; }
    QPushButton* clear_button() const { return clear_button_; }
    QPushButton* apply_button() const { return apply_button_; }

signals:
    void data_changed(const QString& scope);
    // The apply runs on a worker under a whole-book backup whose restore, after a failed write,
    // puts novel.json back too: started right before its job (after the chapter editor's flush),
    // finished once the job has ended, whatever its outcome.
    void book_write_started(const QString& operation);
    void book_write_finished();

private:
    // Builds the engine when there is none; the failure's message, or empty.
    QString ensure_engine();
    void set_busy(bool busy);
    void applied(const ProposalApplyResult& result);
    void show_proposal(const AIDataProposal& proposal);
    void show_error(const QString& message);
    void show_current_details();

    QString project_root_;
    std::shared_ptr<NovelProvider> provider_;
    std::function<bool()> prepare_;
    std::shared_ptr<AIDataProposalEngine> engine_;
    // Built by the first apply's job and kept for the next (building it validates the book).
    std::shared_ptr<const AIProposalApplier> applier_;
    QPointer<AIProposalWorker> worker_;
    QPointer<BackgroundJob> apply_job_;
    std::optional<AIDataProposal> proposal_;

    QList<QPair<QString, QCheckBox*>> category_boxes_;
    QComboBox* compute_combo_ = nullptr;
    QPlainTextEdit* request_box_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* generate_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QPlainTextEdit* details_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QPushButton* apply_button_ = nullptr;
};
