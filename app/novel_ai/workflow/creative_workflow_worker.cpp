/*
 * Forwards the background job's succeeded, failed and cancelled signals as this worker's own
 * signals, and tags each result with the step's action name.
 */
#include "app/novel_ai/workflow/creative_workflow_worker.h"

CreativeWorkflowWorker::CreativeWorkflowWorker(QString action, Job job, QObject* parent)
    : BackgroundJob(parent), action_(std::move(action)), job_(std::move(job)) {
    connect(this, &BackgroundJob::succeeded, this, [this](const QVariant& result) { emit result_ready(action_, result); });
    connect(this, &BackgroundJob::failed, this, &CreativeWorkflowWorker::error_occurred);
    connect(this, &BackgroundJob::cancelled, this, &CreativeWorkflowWorker::generation_cancelled);
}

bool CreativeWorkflowWorker::start() {
    // The init-capture copies job_ into the lambda, so the running job uses its own copy and sees
    // only the context's cancel check.
    return BackgroundJob::start([job = job_](const JobContext& context) { return job(context.cancel_check()); });
}

#include "moc_creative_workflow_worker.cpp"
