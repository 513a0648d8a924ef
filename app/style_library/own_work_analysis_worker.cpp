/*
 * Runs one style analysis of a prepared source as a background job and passes the job's cancel
 * check through to the analyzer.
 */
#include "app/style_library/own_work_analysis_worker.h"

OwnWorkAnalysisWorker::OwnWorkAnalysisWorker(OwnWorkStyleAnalyzer analyzer, OwnWorkSource source, QObject* parent)
    : BackgroundJob(parent), params_{std::move(analyzer), std::move(source)} {}

bool OwnWorkAnalysisWorker::start() {
    // The lambda captures its own copy of the parameters, so the job's thread reads no member of
    // this object.
    return BackgroundJob::start([params = params_](const JobContext& context) { return run(params, context.cancel_check()); });
}

OwnWorkAnalysis OwnWorkAnalysisWorker::run(const OwnWorkAnalysisParams& params, const std::function<bool()>& cancel_check) {
    return params.analyzer.analyze(params.source, cancel_check);
}

#include "moc_own_work_analysis_worker.cpp"
