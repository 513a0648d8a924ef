#pragma once
// The plot discussion page: the author talks the story over with the AI in a running
// conversation. Each message is answered by PlotDiscussionEngine from the book context, the web
// research approved for this conversation (handed in by the research page) and the earlier turns;
// nothing is written to the book. The conversation lives in memory only. One call runs at a time,
// as a PlotDiscussionWorker that "停止" can stop; an answer that arrives after the stop is dropped.
//
// An engine that cannot be built (unreadable custom categories) does not stop the page from being
// built: the page then holds none and builds it again at the next message, whose failure that is.
#include "app/novel_ai/discussion/plot_discussion_engine.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class NovelProvider;
class PlotDiscussionWorker;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class PlotDiscussionPanel : public QWidget {
    Q_OBJECT
public:
    static inline const QString READY_STATUS = QStringLiteral("劇情討論引擎已準備完成");
    static inline const QString BUSY_STATUS = QStringLiteral("AI 正在分析劇情...");
    static inline const QString RESEARCH_ADDED =
        QStringLiteral("已加入一組經你核准的網路研究資料，下一則回答會參考來源。");
    static inline const QString STOPPED_MESSAGE = QStringLiteral("本次 AI 回答已停止。");

    explicit PlotDiscussionPanel(const QString& project_root, std::shared_ptr<NovelProvider> provider = nullptr,
                                 QWidget* parent = nullptr);
    ~PlotDiscussionPanel() override;

    // Refills the chapter list from novel.json, keeping the chosen chapter while it exists.
    void refresh_chapters();
    // Sends the input box's text; a blank one is refused with a box, ignored while a call runs.
    void send_message();
    void stop_generation();
    void new_discussion();
    void copy_discussion();
    void clear_research_context();
    // Adds one approved research text (the newest five are kept); allowed while a call runs.
    void add_research_context(const QString& context);
    // A worker exists and runs.
    bool is_busy() const;

    // The transcript as shown: each message's role label, a new line and its content.
    QString rendered_transcript() const;

    const QList<DiscussionMessage>& messages() const { return messages_; }
    const QStringList& research_contexts() const { return research_contexts_; }
    const std::shared_ptr<PlotDiscussionEngine>& engine() const { return engine_; }

    QComboBox* topic_combo() const { return topic_combo_; }
    QComboBox* chapter_combo() const { return chapter_combo_; }
    QComboBox* compute_combo() const { return compute_combo_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QLabel* research_label() const { return research_label_; }
    QPushButton* clear_research_button() const { return clear_research_button_; }
    QPlainTextEdit* transcript_edit() const { return transcript_edit_; }
    QPlainTextEdit* input_edit() const { return input_edit_; }
    QLabel* status_label() const { return status_label_; }
    QPushButton* new_button() const { return new_button_; }
    QPushButton* copy_button() const { return copy_button_; }
    QPushButton* stop_button() const { return stop_button_; }
    QPushButton* send_button() const { return send_button_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_ui();
    // Builds the engine when there is none; the failure's message, or empty.
    QString ensure_engine();
    void set_busy(bool busy);
    void append_message(const QString& role, const QString& content);
    void render_transcript();
    void update_research_label();
    void show_answer(const QString& answer, const QString& profile_label);
    void show_error(const QString& message);
    void show_stopped();

    QString project_root_;
    std::shared_ptr<NovelProvider> provider_;
    std::shared_ptr<PlotDiscussionEngine> engine_;
    PlotDiscussionWorker* worker_ = nullptr;
    QList<DiscussionMessage> messages_;
    QStringList research_contexts_;

    QComboBox* topic_combo_ = nullptr;
    QComboBox* chapter_combo_ = nullptr;
    QComboBox* compute_combo_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QLabel* research_label_ = nullptr;
    QPushButton* clear_research_button_ = nullptr;
    QPlainTextEdit* transcript_edit_ = nullptr;
    QPlainTextEdit* input_edit_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* new_button_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPushButton* send_button_ = nullptr;
};
