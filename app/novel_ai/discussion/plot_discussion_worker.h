#pragma once
// One message of the plot discussion as a background job of its page. It can be stopped (cancel):
// the job's cancel_check reaches the provider, and a stop asked for after the answer came back but
// before it was delivered drops that answer (generation_cancelled instead). The engine is shared
// with the job, so a page closed while the call runs leaves it alive until the call ends.
#include "app/common/background_job.h"
#include "app/novel_ai/discussion/plot_discussion_engine.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// What one call is given: copies, so that the page may change its lists meanwhile.
struct PlotDiscussionRequest {
    QString message;
    QList<DiscussionMessage> history;
    QString topic = PlotDiscussionEngine::DEFAULT_TOPIC;
    QString chapter_id;  // empty: the whole book
    QString compute = PlotDiscussionEngine::AUTO;
    QStringList research_context;
};

class PlotDiscussionWorker : public BackgroundJob {
    Q_OBJECT
public:
    PlotDiscussionWorker(std::shared_ptr<PlotDiscussionEngine> engine, PlotDiscussionRequest request,
                         QObject* parent = nullptr);

    // Starts the call; false while it runs.
    bool start();

signals:
    void result_ready(const QString& answer, const QString& profile_label);
    void error_occurred(const QString& message);
    void generation_cancelled();

private:
    const std::shared_ptr<PlotDiscussionEngine> engine_;
    const PlotDiscussionRequest request_;
};
