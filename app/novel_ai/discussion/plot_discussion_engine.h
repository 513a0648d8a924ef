#pragma once
// The plot discussion's engine: one prompt per message of the author, over the dispatched book
// context, the web research the author approved for the conversation and the conversation's
// earlier turns, and one provider call. It only advises: nothing here writes to a store.
//
// Threads: made on the GUI thread with its page; discuss runs on the page's worker thread, one
// call at a time, and sets last_dispatch / last_evidence_status before it returns, so the page
// reads the values of that same call when the worker's result arrives.
#include "app/novel_ai/context/ai_task_dispatch.h"
#include "app/novel_ai/creative/compute_profile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class NovelEngine;
class NovelProvider;

// One turn of a conversation: role "user", "assistant" or "system".
struct DiscussionMessage {
    QString role;
    QString content;

    bool operator==(const DiscussionMessage& other) const = default;
};

// Everything of a discussion call after the message and the history; each part optional. (Every
// member has an initialiser so that a designated initialiser may name only some of them.)
struct PlotDiscussionOptions {
    QString topic = QStringLiteral("free");
    QString selected_chapter_id{};  // empty: the whole book
    QString compute = QStringLiteral("auto");  // auto, low, medium or high
    std::function<bool()> cancel_check{};
    QStringList research_context{};
};

class PlotDiscussionEngine {
public:
    struct Topic {
        QString key;
        QString label;
        QString routing_mode;
        QString guidance;
    };
    // The discussion topics in the order the page offers them.
    static const QList<Topic> TOPIC_GUIDANCE;
    // The character budget of the earlier conversation by profile key.
    static const QList<std::pair<QString, int>> HISTORY_LIMITS;

    static inline const QString DEFAULT_TOPIC = QStringLiteral("free");
    static inline const QString AUTO = QStringLiteral("auto");
    // Earlier messages considered at most, and approved research texts kept at most.
    static constexpr int HISTORY_MESSAGES = 24;
    static constexpr int RESEARCH_TEXTS = 5;

    using Options = PlotDiscussionOptions;

    // Builds the book's NovelEngine on `provider` (a plain local Ollama provider when none); its
    // RuntimeError on unreadable custom categories passes.
    explicit PlotDiscussionEngine(const QString& project_root, std::shared_ptr<NovelProvider> provider = nullptr);
    ~PlotDiscussionEngine();
    PlotDiscussionEngine(const PlotDiscussionEngine&) = delete;
    PlotDiscussionEngine& operator=(const PlotDiscussionEngine&) = delete;

    // The answer (as the provider gave it) and the profile used. A blank message raises ValueError
    // "請先輸入想討論的劇情問題" before anything is read; context and provider failures pass
    // unchanged, GenerationCancelledError included.
    std::pair<QString, ComputeProfile> discuss(const QString& message, const QList<DiscussionMessage>& history,
                                               const Options& options = {});

    // The topic of a key (free's for an unknown key).
    static const Topic& topic(const QString& key);
    static QString _routing_mode(const QString& topic);
    static int history_limit(const QString& profile_key);
    static int research_limit(const QString& profile_key);
    // The earlier conversation within the profile's history budget, newest kept first.
    static QString _format_history(const QList<DiscussionMessage>& history, const QString& profile_key);
    // The last five research texts within the profile's research budget.
    static QString _format_research(const QStringList& research_context, const QString& profile_key);
    // The whole prompt from its parts (no final line feed).
    static QString build_prompt(const QString& topic, const QString& context, const QString& research_block,
                                const QString& history_block, const QString& message);

    NovelEngine& novel_engine() { return *novel_engine_; }
    const std::shared_ptr<NovelProvider>& provider() const;
    const std::optional<AITaskDispatch>& last_dispatch() const { return last_dispatch_; }
    const QString& last_evidence_status() const { return last_evidence_status_; }

private:
    std::unique_ptr<NovelEngine> novel_engine_;
    std::optional<AITaskDispatch> last_dispatch_;
    QString last_evidence_status_;
};
