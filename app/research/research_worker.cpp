/*
 * Runs one research search as a background job and turns the generic job signals into typed ones.
 * A success's QVariant is unpacked into the result list, and a failure's message goes straight to
 * error_occurred.
 */
#include "app/research/research_worker.h"

ResearchWorker::ResearchWorker(std::shared_ptr<const NovelResearchService> service, QString query, QString mode,
                               QObject* parent)
    : BackgroundJob(parent), service_(std::move(service)), query_(std::move(query)), mode_(std::move(mode)) {
    connect(this, &BackgroundJob::succeeded, this,
            [this](const QVariant& results) { emit results_ready(results.value<QList<ResearchResult>>()); });
    connect(this, &BackgroundJob::failed, this, &ResearchWorker::error_occurred);
}

bool ResearchWorker::start() {
    // The job captures its own copies of the service pointer, query and mode, not the worker's
    // members.
    return BackgroundJob::start([service = service_, query = query_, mode = mode_](const JobContext& context) {
        return service->search(query, mode, context.cancel_check());
    });
}

#include "moc_research_worker.cpp"
