#pragma once
// The one shape of every piece of work that runs off the GUI thread (AI calls, analyses, checks,
// web look-ups).
//
// A page owns a BackgroundJob (its QObject child) and starts it with a work function. The work
// runs on a thread of its own, reads only what it was given (a parameters struct copied into the
// function) and gets a JobContext with the cancel_check and a way to report progress. On the GUI
// thread the job then delivers, through queued signals, any number of `progressed` followed by
// exactly one of `succeeded`, `failed` or `cancelled`, and then `ended`.
//
// - A cancel asked for before the outcome is delivered wins: from cancel() on, only `cancelled`
//   (and `ended`) arrive, even when the work had already returned a result or thrown an error.
// - The work returning a value → `succeeded` with it; GenerationCancelledError → `cancelled`;
//   ValueError / RuntimeError / any std::exception → `failed` with its Chinese message; anything
//   else → `failed` with "未知錯誤".
// - Destroying the job (with its page, when the page is closed or the book switched) cancels the
//   work and drops its outcome; the thread is never destroyed while it runs: it goes on to its
//   end detached and then deletes itself.
// - is_running() is true from start() until the outcome is delivered, which happens only after
//   the work's thread has ended; one job runs one work at a time. A next run may be started from
//   the outcome's handler; `ended` then is not emitted for the run that finished.
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace background_job_detail {
struct State;
class JobThread;
}  // namespace background_job_detail

// What the work sees on its thread.
class JobContext {
public:
    // True once the job was cancelled or its owner went away; sticky.
    bool cancelled() const;
    // The same test as a function to hand to providers and HTTP requests (it stays valid after
    // the job is gone).
    std::function<bool()> cancel_check() const;
    // Hands `value` to the GUI thread as BackgroundJob::progressed, in the order of the calls.
    // Nothing is delivered once the job was cancelled.
    void report(const QVariant& value) const;

private:
    friend class background_job_detail::JobThread;
    // Runs a work at once on the GUI thread (a page used on its own): no thread to report through.
    friend class BackgroundRefresh;
    static JobContext at_once();
    JobContext(std::shared_ptr<background_job_detail::State> state, background_job_detail::JobThread* thread)
        : state_(std::move(state)), thread_(thread) {}

    std::shared_ptr<background_job_detail::State> state_;
    background_job_detail::JobThread* thread_;
};

class BackgroundJob : public QObject {
    Q_OBJECT
public:
    using Work = std::function<QVariant(const JobContext&)>;

    // The generic message of a failure that carries none of its own.
    static inline const QString UNKNOWN_ERROR = QStringLiteral("未知錯誤");

    explicit BackgroundJob(QObject* parent = nullptr);
    // Cancels a running work and lets its thread run on to its end detached; nothing more is
    // delivered.
    ~BackgroundJob() override;

    // Starts `work` on a new thread; refused (false, nothing started) while the job runs. The work
    // may return QVariant, any other copyable type (delivered with QVariant::fromValue) or void
    // (an invalid QVariant).
    template <typename Fn>
    bool start(Fn&& work) {
        return start_work(as_work(std::forward<Fn>(work)));
    }

    bool is_running() const { return running_; }
    // Asks the work to stop (its cancel_check turns true). When the job runs, `cancelled` will be
    // its outcome; when it does not, nothing happens.
    void cancel();

    // Threads of every job that have not yet ended and been released, detached ones included
    // (those of jobs destroyed while their work ran).
    static int active_threads();

signals:
    void progressed(const QVariant& value);
    void succeeded(const QVariant& result);
    void failed(const QString& message);
    void cancelled();
    // Right after the outcome, whichever it was, unless a handler of the outcome started the job
    // again: the job runs no more.
    void ended();

private:
    friend class background_job_detail::JobThread;

    bool start_work(Work work);

    template <typename Fn>
    static Work as_work(Fn&& fn) {
        using Result = std::invoke_result_t<std::decay_t<Fn>&, const JobContext&>;
        return [fn = std::forward<Fn>(fn)](const JobContext& context) mutable -> QVariant {
            if constexpr (std::is_void_v<Result>) {
                fn(context);
                return QVariant();
            } else if constexpr (std::is_same_v<std::decay_t<Result>, QVariant>) {
                return fn(context);
            } else {
                return QVariant::fromValue(fn(context));
            }
        };
    }

    std::shared_ptr<background_job_detail::State> state_;
    bool running_ = false;
};
