/*
 * Runs NovelRepairAnalyzer::analyze() for one issue as a background job. start() hands a copy of
 * the parameters to the job's thread, and the proposal comes back in a shared pointer inside a
 * QVariant. The succeeded handler unwraps it and emits result_ready, while failures pass straight
 * on to error_occurred.
 */
#include "app/novel_debug/novel_repair_worker.h"

#include <memory>

// The proposal has no empty state of its own, so it crosses to the GUI thread behind a pointer.
using SharedProposal = std::shared_ptr<NovelRepairProposal>;
Q_DECLARE_METATYPE(SharedProposal)

NovelRepairWorker::NovelRepairWorker(const NovelRepairAnalyzer& analyzer, const NovelIssue& issue, QObject* parent)
    : BackgroundJob(parent), params_{analyzer, issue} {
    connect(this, &BackgroundJob::succeeded, this, [this](const QVariant& result) {
        // A QVariant that holds no proposal gives a null pointer, and nothing is emitted for it.
        if (const SharedProposal proposal = result.value<SharedProposal>()) emit result_ready(*proposal);
    });
    connect(this, &BackgroundJob::failed, this, &NovelRepairWorker::error_occurred);
}

bool NovelRepairWorker::start() {
    // The lambda captures its own copy of params_; it is mutable because run() takes the
    // parameters by non-const reference.
    return BackgroundJob::start([params = params_](const JobContext& context) mutable {
        return std::make_shared<NovelRepairProposal>(run(params, context.cancel_check()));
    });
}

NovelRepairProposal NovelRepairWorker::run(NovelRepairParams& params, const std::function<bool()>& cancel_check) {
    return params.analyzer.analyze(params.issue, cancel_check);
}

#include "moc_novel_repair_worker.cpp"
