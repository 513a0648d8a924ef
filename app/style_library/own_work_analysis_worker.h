#pragma once
// The AI style analysis as a background job: one analyze() of a source cut beforehand on the GUI
// thread. `succeeded` carries the OwnWorkAnalysis, `failed` the provider's message; after a stop
// only `cancelled` arrives, even when the model had already answered.
#include "app/common/background_job.h"
#include "app/style_library/own_work_style_analyzer.h"

#include <functional>

struct OwnWorkAnalysisParams {
    OwnWorkStyleAnalyzer analyzer;
    OwnWorkSource source;
};

class OwnWorkAnalysisWorker : public BackgroundJob {
    Q_OBJECT
public:
    OwnWorkAnalysisWorker(OwnWorkStyleAnalyzer analyzer, OwnWorkSource source, QObject* parent = nullptr);

    // Starts the analysis; false while it runs.
    bool start();

    // The analysis itself, on the job's thread.
    static OwnWorkAnalysis run(const OwnWorkAnalysisParams& params, const std::function<bool()>& cancel_check);

    const OwnWorkSource& source() const { return params_.source; }

private:
    const OwnWorkAnalysisParams params_;
};
