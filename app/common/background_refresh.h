#pragma once
// Refreshes of what a page derives from the book (trackers, mirrors, checks) that run off the GUI
// thread, and the order in which their results reach the pages.
//
// A reaction of the window visits its steps in a fixed order; some of them are now background
// work. RefreshOrder keeps that order for the results: a step's result is applied on the GUI
// thread only after every step that its reaction (or an earlier reaction) started before it has
// been applied or dropped.
//
// BackgroundRefresh is one refreshed thing: a page's result. A request hands it the work (run on a
// thread of its own, with only what it was given: a snapshot of the book, paths, copies of the
// engines) and the apply step (run on the GUI thread with the work's result). At most one work of
// a refresh runs at a time. A newer request supersedes an older one that has not been applied yet:
// the older result is dropped and the newer work starts once the older one has ended. So a page
// never shows a result older than the one it shows, and a burst of requests costs one extra run.
// A failed work's message is delivered (in order) through `failed`; a cancelled one gives nothing.
//
// Destroying or cancelling a refresh (with its page, or when the book is closed) cancels its work
// and drops its results. A work that writes a file checks its cancel_check under the file's path
// lock right before it writes, and names the file (`set_written_files`): closing the order cancels
// every refresh of the book and then takes each such lock once, so a write under way ends first
// and nothing is written once the close has returned.
#include "app/common/background_job.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class BackgroundRefresh;

class RefreshOrder : public QObject {
    Q_OBJECT
public:
    explicit RefreshOrder(QObject* parent = nullptr);
    ~RefreshOrder() override;

    // A GUI-thread step that runs once everything requested before it has been applied or dropped:
    // at once when nothing waits. Gives its place, which `drop` can give up while it waits.
    quint64 then(std::function<void()> step);
    // Whether a step or a refresh result is still to come.
    bool waiting() const { return !places_.empty(); }
    // The book is being closed: cancels every refresh of this order, waits for a write of theirs
    // under way (see BackgroundRefresh::set_written_files), and drops every step still waiting and
    // every later one.
    void close();
    bool is_closed() const { return closed_; }

    // A place at the end of the order, to be filled with its step (run when its turn comes) or
    // dropped. For BackgroundRefresh; a caller of its own must fill or drop every place it takes.
    quint64 reserve();
    void fill(quint64 place, std::function<void()> step);
    void drop(quint64 place);

signals:
    // Nothing waits any more.
    void drained();

private:
    friend class BackgroundRefresh;
    void run_ready();

    QList<QPointer<BackgroundRefresh>> refreshes_;
    // Open places hold an empty step until they are filled.
    std::map<quint64, std::function<void()>> places_;
    quint64 next_ = 0;
    bool running_ = false;
    bool closed_ = false;
};

class BackgroundRefresh : public QObject {
    Q_OBJECT
public:
    // Results are applied in `order` (none: each as soon as it arrives).
    explicit BackgroundRefresh(RefreshOrder* order, QObject* parent = nullptr);
    // A refresh that runs each request at once, on the calling thread, work and apply together (a
    // failure as `failed`): a page used on its own. run_in_background turns it into a background
    // refresh, so that one page has one way of reading whoever built it.
    static BackgroundRefresh* at_once(QObject* parent);
    ~BackgroundRefresh() override;

    // From now on each request runs in the background, its result applied in `order`.
    void run_in_background(RefreshOrder* order);
    bool in_background() const { return !at_once_; }

    // `work(const JobContext&)` computes the result on a worker thread (it must not touch this
    // object, its page or any widget); `apply(Result&&)` shows it on the GUI thread when its turn
    // comes. Supersedes every earlier request that has not been applied yet.
    template <typename Work, typename Apply>
    void request(Work work, Apply apply) {
        using Result = std::invoke_result_t<Work&, const JobContext&>;
        static_assert(!std::is_void_v<Result>, "a refresh computes a result");
        auto holder = std::make_shared<std::optional<Result>>();
        submit([work = std::move(work), holder](const JobContext& context) mutable { holder->emplace(work(context)); },
               [apply = std::move(apply), holder]() mutable {
                   Result result = std::move(**holder);
                   holder->reset();
                   apply(std::move(result));
               });
    }

    // From a request until its result has been applied (or its failure delivered, or it was dropped).
    bool is_refreshing() const { return (running_ && !running_->dropped) || pending_ || applying_ != NO_PLACE; }
    // Drops every request not yet applied; a running work is cancelled.
    void cancel();
    // Whether a work runs now (its result may still be dropped).
    bool running() const { return running_.has_value(); }
    // The files that this refresh's work writes (under their path locks, after checking its cancel_check).
    void set_written_files(QStringList paths) { written_files_ = std::move(paths); }
    const QStringList& written_files() const { return written_files_; }

signals:
    // On the first request after an idle time (true) and once the last result is in (false).
    void refreshing_changed(bool refreshing);
    void failed(const QString& message);

private:
    static constexpr quint64 NO_PLACE = ~quint64{0};
    struct Request {
        std::function<void(const JobContext&)> work;
        std::function<void()> apply;
        quint64 place = NO_PLACE;
        bool dropped = false;  // superseded or cancelled: its outcome is not delivered
    };

    void submit(std::function<void(const JobContext&)> work, std::function<void()> apply);
    void start(Request request);
    void finish_run();
    void drop_running();
    void deliver(quint64 place, std::function<void()> step);
    void give_up(quint64 place);
    void update_state();

    void run_at_once(Request request);

    QPointer<RefreshOrder> order_;
    bool at_once_ = false;
    BackgroundJob* job_ = nullptr;
    std::optional<Request> running_;
    std::optional<Request> pending_;
    // The place of a result handed to the order and not yet applied.
    quint64 applying_ = NO_PLACE;
    bool refreshing_ = false;
    QStringList written_files_;
};
