#pragma once
// The page "GPT 控制通道": the author hands one piece of novel work to a GPT model that works
// through the allow-listed tools; its change previews wait here until the author rejects them all
// or applies them all under a whole-book backup.
#include "app/novel_ai/assistants/gpt_control_engine.h"
#include "app/novel_ai/assistants/gpt_control_proposal.h"

#include <QList>
#include <QString>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class AIProviderManager;
class BackgroundJob;
class GPTControlToolRegistry;
class GPTControlWorker;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class ValidatedBookRoot;

class GPTControlPanel : public QWidget {
    Q_OBJECT
public:
    static inline const QString APPLYING_STATUS = QStringLiteral("正在建立整本書備份並套用 GPT 修改，請稍候...");
    // What the chapter editor's status line says while the apply runs.
    static inline const QString BOOK_WRITE_OPERATION = QStringLiteral("正在套用 GPT 修改");
    using ApplyWork = std::function<GPTControlApplyResult(const QString& project_root,
                                                          const QList<GPTControlProposal>& proposals,
                                                          const std::function<bool()>& cancel_check)>;

    // `prepare_callback` is the chapter editor's flush, run before an apply; `config_source` (tests)
    // replaces the manager's endpoint, model and key.
    GPTControlPanel(const ValidatedBookRoot& project_root, AIProviderManager& provider_manager,
                    std::function<bool()> prepare_callback = {}, QWidget* parent = nullptr,
                    GPTControlEngine::ConfigSource config_source = {});
    ~GPTControlPanel() override;

    void send();
    void stop();
    void reject_all();
    // Asks, flushes the chapter editor, then applies copies of the pending previews in a background
    // job (backup included); the page stays busy, its buttons off, until the result and its box
    // are shown.
    void apply_all();
    void clear_conversation();
    // A run or an apply is under way.
    bool is_busy() const;
    bool is_applying() const;

    QPlainTextEdit* request_box() const { return request_box_; }
    QPlainTextEdit* conversation() const { return conversation_; }
    QPlainTextEdit* previews() const { return previews_; }
    QLabel* status_label() const { return status_; }
    QPushButton* send_button() const { return send_button_; }
    QPushButton* stop_button() const { return stop_button_; }
    QPushButton* clear_button() const { return clear_button_; }
    QPushButton* reject_button() const { return reject_button_; }
    QPushButton* apply_button() const { return apply_button_; }

    // Tests: where the runs' endpoint, model and key come from (the page must be idle).
    void set_config_source(GPTControlEngine::ConfigSource config_source);
    // What the apply's job runs on its worker (the registry's apply); tests wrap it to hold the worker.
    ApplyWork apply_work;

signals:
    void data_changed(const QString& scope);
    // The apply writes the whole book, novel.json included, on a worker: started right before its
    // job (after the chapter editor's flush), finished once the job has ended, whatever its outcome.
    void book_write_started(const QString& operation);
    void book_write_finished();

private:
    AIProviderManager& manager_;
    std::function<bool()> prepare_;
    std::shared_ptr<GPTControlToolRegistry> registry_;
    std::shared_ptr<GPTControlEngine> engine_;
    QPointer<GPTControlWorker> worker_;
    QPointer<BackgroundJob> apply_job_;

    QLabel* status_ = nullptr;
    QPlainTextEdit* conversation_ = nullptr;
    QPlainTextEdit* previews_ = nullptr;
    QPlainTextEdit* request_box_ = nullptr;
    QPushButton* send_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QPushButton* reject_button_ = nullptr;
    QPushButton* apply_button_ = nullptr;

    void append(const QString& text);
    void refresh_previews();
    void set_busy(bool busy);
    void on_completed(const GPTControlRunResult& result);
    void on_failed(const QString& message);
    void applied(const GPTControlApplyResult& result);
    void apply_failed(const QString& message);
};
