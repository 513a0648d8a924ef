/*
 * Wraps one engine generate call as a BackgroundJob: succeeded results become proposal_ready,
 * failed messages become error_occurred, and start runs the call with its own copies of the engine
 * pointer and request.
 */
#include "app/auto_writer/auto_write_worker.h"

AutoWriteWorker::AutoWriteWorker(std::shared_ptr<AutoWriterEngine> engine, AutoWriteRequest arguments, QObject* parent)
    : BackgroundJob(parent), engine_(std::move(engine)), arguments_(std::move(arguments)) {
    connect(this, &BackgroundJob::succeeded, this,
            [this](const QVariant& result) { emit proposal_ready(result.value<AutoWriteProposal>()); });
    connect(this, &BackgroundJob::failed, this, &AutoWriteWorker::error_occurred);
}

bool AutoWriteWorker::start() {
    return BackgroundJob::start(
        [engine = engine_, arguments = arguments_](const JobContext&) { return engine->generate(arguments); });
}

#include "moc_auto_write_worker.cpp"
