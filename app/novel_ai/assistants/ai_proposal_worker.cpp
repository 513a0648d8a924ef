/*
 * Wraps one record-proposal request as a background job. start hands the engine call, with the
 * request, categories and compute choice, to BackgroundJob::start, and the constructor turns the
 * job's success, failure and cancellation into the worker's own two signals.
 */
#include "app/novel_ai/assistants/ai_proposal_worker.h"

#include "app/novel_ai/assistants/ai_data_proposal_engine.h"
#include "app/novel_ai/provider_support.h"

AIProposalWorker::AIProposalWorker(std::shared_ptr<AIDataProposalEngine> engine, QString request,
                                   QStringList categories, QString compute, QObject* parent)
    : BackgroundJob(parent),
      engine_(std::move(engine)),
      request_(std::move(request)),
      categories_(std::move(categories)),
      compute_(std::move(compute)) {
    connect(this, &BackgroundJob::succeeded, this,
            [this](const QVariant& result) { emit proposal_ready(result.value<AIDataProposal>()); });
    connect(this, &BackgroundJob::failed, this, &AIProposalWorker::error_occurred);
    connect(this, &BackgroundJob::cancelled, this, [this] { emit error_occurred(provider_support::CANCELLED_TEXT); });
}

bool AIProposalWorker::start() {
    return BackgroundJob::start(
        [engine = engine_, request = request_, categories = categories_, compute = compute_](const JobContext& context) {
            return engine->generate(request, categories, compute, context.cancel_check());
        });
}

#include "moc_ai_proposal_worker.cpp"
