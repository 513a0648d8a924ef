#pragma once
// The AI story analysis as a background job: the analyzer's calls run on a thread of their own.
// `succeeded` carries the OwnWorkStoryProposal, `failed` the provider's message; after a stop only
// `cancelled` arrives, even when the model had already answered.
#include "app/common/background_job.h"
#include "app/story_design/own_work_story_proposal.h"

#include <QString>

#include <functional>
#include <memory>

class OwnWorkStoryAnalyzer;

struct OwnWorkStoryParams {
    std::shared_ptr<const OwnWorkStoryAnalyzer> analyzer;
    OwnWorkSource source;
    QString evidence_text;
};

class OwnWorkStoryWorker : public BackgroundJob {
    Q_OBJECT
public:
    explicit OwnWorkStoryWorker(OwnWorkStoryParams params, QObject* parent = nullptr);

    // Starts the analysis; false while it runs.
    bool start();

    // The analysis itself, on the job's thread.
    static OwnWorkStoryProposal run(const OwnWorkStoryParams& params, const std::function<bool()>& cancel_check);

    // The proposal that `succeeded` carries.
    static OwnWorkStoryProposal proposal_of(const QVariant& result) { return result.value<OwnWorkStoryProposal>(); }

private:
    const OwnWorkStoryParams params_;
};
