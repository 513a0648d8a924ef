/*
 * Runs the analysis engine on BackgroundJob's thread and turns the job's generic signals into the
 * typed ones the analysis page uses. start() captures copies of the params and of the shared
 * cancelled flag, never the worker itself. Progress travels as a three-item QVariantList that the
 * constructor's connection unpacks. The outcome returns through succeeded to deliver, which emits
 * result_ready or error_occurred. cancel() only raises the flag, and the job's cancel check reads
 * that flag together with BackgroundJob's own.
 */
#include "app/manuscript_analysis/manuscript_analysis_worker.h"

#include "app/common/errors.h"
#include "app/manuscript_analysis/manuscript_analysis_engine.h"

#include <QVariantList>

ManuscriptAnalysisWorker::ManuscriptAnalysisWorker(ManuscriptAnalysisParams params, QObject* parent)
    : BackgroundJob(parent), params_(std::move(params)) {
    // QVariantList::value gives a null QVariant for a missing index, so a short list becomes 0, 0
    // and an empty message instead of failing.
    connect(this, &BackgroundJob::progressed, this, [this](const QVariant& value) {
        const QVariantList parts = value.toList();
        emit progress_changed(parts.value(0).toInt(), parts.value(1).toInt(), parts.value(2).toString());
    });
    connect(this, &BackgroundJob::succeeded, this, &ManuscriptAnalysisWorker::deliver);
    // run() catches every error itself; this is only the job's own last resort.
    connect(this, &BackgroundJob::failed, this, &ManuscriptAnalysisWorker::error_occurred);
    connect(this, &BackgroundJob::ended, this, &ManuscriptAnalysisWorker::finished);
}

bool ManuscriptAnalysisWorker::start() {
    cancelled_->store(false);
    // Copies are captured rather than this, so the job still has its params and flag if the worker
    // is destroyed mid-run.
    return BackgroundJob::start([params = params_, cancelled = cancelled_](const JobContext& context) {
        const std::function<bool()> job_cancelled = context.cancel_check();
        // Either stop ends the analysis at its next check: the author's flag or the job's own
        // cancellation.
        const auto cancel_check = [cancelled, job_cancelled] { return cancelled->load() || job_cancelled(); };
        const auto progress = [&context](int current, int total, const QString& message) {
            context.report(QVariantList{current, total, message});
        };
        return run(params, cancel_check, progress);
    });
}

void ManuscriptAnalysisWorker::cancel() { cancelled_->store(true); }

ManuscriptAnalysisOutcome ManuscriptAnalysisWorker::run(const ManuscriptAnalysisParams& params,
                                                        const std::function<bool()>& cancel_check,
                                                        const std::function<void(int, int, const QString&)>& progress) {
    ManuscriptAnalysisOutcome outcome;
    try {
        // A stage-1 scan that has not run reaches the engine as nullptr.
        outcome.proposal = params.engine->analyze(params.import_proposal, params.fast_scan ? &*params.fast_scan : nullptr,
                                                  params.depth, cancel_check, progress);
    } catch (const std::exception& error) {
        outcome.error = error_message(error);
    } catch (...) {
        outcome.error = UNKNOWN_ERROR;
    }
    return outcome;
}

void ManuscriptAnalysisWorker::deliver(const QVariant& result) {
    const ManuscriptAnalysisOutcome outcome = result.value<ManuscriptAnalysisOutcome>();
    // Without a proposal the run ended in an error, and that error is reported even when the
    // cancelled flag is set.
    if (!outcome.proposal) {
        emit error_occurred(outcome.error);
        return;
    }
    // The author stopped after the last call had returned: the proposal is dropped unseen.
    if (cancelled_->load()) return;
    emit result_ready(*outcome.proposal);
}

#include "moc_manuscript_analysis_worker.cpp"
