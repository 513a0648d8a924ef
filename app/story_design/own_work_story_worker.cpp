#include "app/story_design/own_work_story_worker.h"

#include "app/story_design/own_work_story_analyzer.h"

OwnWorkStoryWorker::OwnWorkStoryWorker(OwnWorkStoryParams params, QObject* parent)
    : BackgroundJob(parent), params_(std::move(params)) {}

bool OwnWorkStoryWorker::start() {
    return BackgroundJob::start([params = params_](const JobContext& context) { return run(params, context.cancel_check()); });
}

OwnWorkStoryProposal OwnWorkStoryWorker::run(const OwnWorkStoryParams& params, const std::function<bool()>& cancel_check) {
    // A cancel_check also makes the streaming providers stream, so a stop ends the call between two
    // pieces of the answer.
    return params.analyzer->analyze(params.source, params.evidence_text, cancel_check);
}

#include "moc_own_work_story_worker.cpp"
