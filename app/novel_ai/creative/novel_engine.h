#pragma once
// The single-shot creative engine: one free-form request in one of eleven modes, one model call
// over the dispatched book context, one answer as plain text that nothing stores. It also holds
// the compute profiles that every writing and creative call takes its limits from.
//
// Threads: made on the GUI thread with its page; generate runs on the page's worker thread, one
// call at a time, and sets last_dispatch / last_evidence_status before it returns, so the page
// reads the values of that same call when the worker's result arrives.
#include "app/novel_ai/context/ai_task_dispatch.h"
#include "app/novel_ai/context/ai_task_orchestrator.h"
#include "app/novel_ai/context/novel_context_builder.h"
#include "app/common/errors.h"
#include "app/novel_ai/creative/compute_profile.h"

#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

class NovelProvider;

// Makes `engine` from `args` when a page holds none yet: the message of the construction's failure
// (the page then stays without one and tries again later), or empty.
template <typename Engine, typename... Args>
QString ensure_built(std::shared_ptr<Engine>& engine, const Args&... args) {
    if (engine) return QString();
    try {
        engine = std::make_shared<Engine>(args...);
    } catch (const std::exception& error) {
        return error_message(error);
    }
    return QString();
}

// What a page adds to its status after an answer: "｜調閱：" and the route label when a dispatch is
// known, then "｜" and the evidence status when it is not empty.
QString dispatch_status(const std::optional<AITaskDispatch>& dispatch, const QString& evidence_status);

class NovelEngine {
public:
    // Keyed by key, in the order low, medium, high.
    static const QList<ComputeProfile> PROFILES;
    // The task sentence of each mode; a mode not listed takes brainstorm's.
    static const QList<QPair<QString, QString>> MODE_GUIDANCE;

    static inline const QString AUTO = QStringLiteral("auto");
    static inline const QString DEFAULT_MODE = QStringLiteral("brainstorm");

    // The profile of a key; none for any other word ("auto").
    static std::optional<ComputeProfile> profile(const QString& key);
    // The task sentence of a mode (brainstorm's for an unknown one).
    static QString guidance(const QString& mode);

    // Builds the book's NovelContextBuilder (its RuntimeError on unreadable custom categories
    // passes). Without a provider the engine uses a plain local Ollama provider.
    explicit NovelEngine(const QString& project_root, std::shared_ptr<NovelProvider> provider = nullptr);
    ~NovelEngine();
    NovelEngine(const NovelEngine&) = delete;
    NovelEngine& operator=(const NovelEngine&) = delete;

    // The answer (as the provider gave it) and the profile used. A blank request raises ValueError
    // "請先輸入創作需求" before anything is read; context and provider failures pass unchanged. The
    // call has no cancel check: it runs to its end.
    std::pair<QString, ComputeProfile> generate(const QString& request, const QString& mode = DEFAULT_MODE,
                                                const QString& selected_chapter_id = QString(),
                                                const QString& compute = AUTO);

    // A requested key gives its profile; otherwise outline, continue, consistency or a request over
    // 500 characters gives high, a request under 80 characters in character or brainstorm low,
    // anything else medium.
    static ComputeProfile resolve_profile(const QString& requested, const QString& mode, const QString& request);

    // The prompt of generate from its parts (no final line feed).
    static QString build_prompt(const QString& mode, const QString& context, const QString& request);

    const NovelContextBuilder& context_builder() const { return context_builder_; }
    const std::shared_ptr<NovelProvider>& provider() const { return provider_; }
    AITaskOrchestrator& orchestrator() { return orchestrator_; }
    const std::optional<AITaskDispatch>& last_dispatch() const { return last_dispatch_; }
    void set_last_dispatch(const AITaskDispatch& dispatch) { last_dispatch_ = dispatch; }
    const QString& last_evidence_status() const { return last_evidence_status_; }

private:
    NovelContextBuilder context_builder_;
    std::shared_ptr<NovelProvider> provider_;
    AITaskOrchestrator orchestrator_;
    std::optional<AITaskDispatch> last_dispatch_;
    QString last_evidence_status_;
};
