#pragma once
// The single-question page: the author picks a creative mode, a reference chapter (or the whole
// book) and a compute choice, types one request and gets one answer from NovelEngine in a
// read-only box, with the profile used, the sections consulted and the evidence state. Nothing is
// written to the book. The call runs as a NovelWorker and cannot be stopped; while it runs the
// controls that would start another one are disabled.
//
// An engine that cannot be built (unreadable custom categories) does not stop the page from being
// built: the page then holds none and builds it again at the next question, whose failure that is.
#include <QString>
#include <QWidget>

#include <memory>

template <typename Value>
class StoreSnapshot;
struct NovelDocument;
class NovelEngine;
class NovelProvider;
class NovelWorker;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class NovelAIPanel : public QWidget {
    Q_OBJECT
public:
    static inline const QString READY_STATUS = QStringLiteral("小說 AI 已準備完成");
    static inline const QString THINKING_STATUS = QStringLiteral("AI 思考中...");
    static inline const QString WAITING_TEXT = QStringLiteral("正在請 AI 分析小說資料，請稍候...");

    // With `novel`, the chapter list is read through that shared read of novel.json (no second
    // read of a file that the window or the editor has read or written already).
    explicit NovelAIPanel(const QString& project_root, std::shared_ptr<NovelProvider> provider = nullptr,
                          QWidget* parent = nullptr, std::shared_ptr<StoreSnapshot<NovelDocument>> novel = nullptr);

    // Refills the chapter picker from novel.json, keeping the chosen chapter when it still exists.
    void refresh_chapters();
    // Asks the engine the typed request; refuses a blank one, ignores the button while asking.
    void start_generation();
    // Puts the answer box's trimmed text on the clipboard.
    void copy_answer();
    // A worker exists and runs.
    bool is_busy() const;

    const std::shared_ptr<NovelEngine>& engine() const { return engine_; }
    QComboBox* mode_combo() const { return mode_combo_; }
    QComboBox* chapter_combo() const { return chapter_combo_; }
    QComboBox* compute_combo() const { return compute_combo_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPlainTextEdit* request_edit() const { return request_edit_; }
    QLabel* status_label() const { return status_label_; }
    QPushButton* generate_button() const { return generate_button_; }
    QPushButton* copy_button() const { return copy_button_; }
    QPlainTextEdit* answer_edit() const { return answer_edit_; }

private:
    void build_ui();
    // Builds the engine when there is none; the failure's message, or empty.
    QString ensure_engine();
    void set_controls_enabled(bool enabled);
    void show_answer(const QString& answer, const QString& profile_label);
    void show_error(const QString& message);

    QString project_root_;
    std::shared_ptr<NovelProvider> provider_;
    std::shared_ptr<StoreSnapshot<NovelDocument>> novel_;
    std::shared_ptr<NovelEngine> engine_;
    NovelWorker* worker_ = nullptr;

    QComboBox* mode_combo_ = nullptr;
    QComboBox* chapter_combo_ = nullptr;
    QComboBox* compute_combo_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPlainTextEdit* request_edit_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* generate_button_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    QPlainTextEdit* answer_edit_ = nullptr;
};
