/*
 * Runs the local model search off the GUI thread and re-emits the job's generic success and
 * failure signals as typed ones. start gives run its own copy of the parameters. run asks discover
 * for the models before measuring the hardware, so a discovery error ends the job without a
 * measurement.
 */
#include "app/novel_ai/local_model_search_worker.h"

LocalModelSearchWorker::LocalModelSearchWorker(LocalModelSearchParams params, QObject* parent)
    : BackgroundJob(parent), params_(std::move(params)) {
    connect(this, &BackgroundJob::succeeded, this, [this](const QVariant& result) {
        emit search_completed(result.value<LocalModelSearchResult>());
    });
    connect(this, &BackgroundJob::failed, this, &LocalModelSearchWorker::search_failed);
}

bool LocalModelSearchWorker::start() {
    return BackgroundJob::start([params = params_](const JobContext&) { return run(params); });
}

LocalModelSearchResult LocalModelSearchWorker::run(const LocalModelSearchParams& params) {
    LocalModelSearchResult result;
    result.models = LocalAIModelDiscovery::discover(params.endpoint, params.timeout);
    result.hardware = HardwareProfile::detect();
    return result;
}

#include "moc_local_model_search_worker.cpp"
