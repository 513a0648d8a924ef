#pragma once
// A background job of which only the newest run counts. Starting it again while a run is under way
// drops that run: its work is asked to stop and whatever it still delivers is ignored. For the
// refreshes and checks that a newer request makes pointless, so that what a page shows is always
// the outcome of the last request, never that of an older one that happened to finish later.
//
// Each run is a BackgroundJob of its own (the house shape): the work runs on its own thread with a
// copy of its parameters, and its outcome arrives on the GUI thread through queued signals.
#include "app/common/background_job.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <utility>

class LatestJob : public QObject {
    Q_OBJECT
public:
    explicit LatestJob(QObject* parent = nullptr);

    // Drops the run under way, if any, and starts `work` (the shape of BackgroundJob::start).
    template <typename Fn>
    void start(Fn&& work) {
        next_run()->start(std::forward<Fn>(work));
    }
    // A run was started and has not yet delivered its outcome.
    bool is_running() const;
    // Drops the run under way, if any: nothing more is delivered for it.
    void drop();

signals:
    void succeeded(const QVariant& result);
    void failed(const QString& message);

private:
    BackgroundJob* next_run();

    QPointer<BackgroundJob> current_;
};
