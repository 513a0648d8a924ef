#pragma once
// A language-model provider that answers from a script, for the AI flows' tests: each call takes
// the next step (an answer, an error, or a wait for the cancel check) and is recorded with its
// settings. Calls may come from a worker thread.
#include "app/novel_ai/novel_provider.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <functional>

class ScriptedProvider : public NovelProvider {
public:
    struct Call {
        QString prompt;
        int num_ctx = 0;
        int num_predict = 0;
        double timeout = 0;
        bool had_cancel_check = false;
    };
    struct Step {
        QString answer;
        QString error;  // a RuntimeError with this message when set
        // Waits until the call's cancel check turns true (then GenerationCancelledError), or, with
        // `answer_after_wait`, until `release()` and then answers.
        bool wait_for_cancel = false;
        bool answer_after_wait = false;
    };

    ScriptedProvider() = default;
    explicit ScriptedProvider(QList<Step> steps) : steps_(std::move(steps)) {}

    static Step answer(const QString& text) { return Step{text, {}, false, false}; }
    static Step failure(const QString& message) { return Step{{}, message, false, false}; }
    static Step until_cancelled() { return Step{{}, {}, true, false}; }
    // Blocks until release(), then answers `text` whatever the cancel check says (a provider that
    // does not poll).
    static Step held_answer(const QString& text) { return Step{text, {}, true, true}; }

    void add(const Step& step);
    void release();
    QList<Call> calls() const;
    // True once a call has started waiting (for a stop or a release).
    bool waiting() const;

    QString generate(const QString& prompt, int num_ctx, int num_predict, double timeout,
                     const std::function<bool()>& cancel_check = {}) override;

private:
    mutable QMutex mutex_;
    QList<Step> steps_;
    QList<Call> calls_;
    bool released_ = false;
    bool waiting_ = false;
};
