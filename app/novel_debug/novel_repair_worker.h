#pragma once
// The analysis of one AI repair as a background job: analyze() of one issue on a copy of the page's
// analyzer (which shares the provider, so the work may outlive the page). On the GUI thread it
// delivers `result_ready` with the proposal or `error_occurred` with the text the author sees, and
// after either of them `ended`; a cancelled worker delivers neither, only `cancelled` and `ended`,
// even when the model had already answered.
#include "app/common/background_job.h"
#include "app/novel_debug/novel_repair_analyzer.h"

#include <functional>

struct NovelRepairParams {
    NovelRepairAnalyzer analyzer;
    NovelIssue issue;
};

class NovelRepairWorker : public BackgroundJob {
    Q_OBJECT
public:
    NovelRepairWorker(const NovelRepairAnalyzer& analyzer, const NovelIssue& issue, QObject* parent = nullptr);

    // Starts the analysis; false while it runs.
    bool start();

    // The analysis itself, on the job's thread.
    static NovelRepairProposal run(NovelRepairParams& params, const std::function<bool()>& cancel_check);

    const NovelIssue& issue() const { return params_.issue; }

signals:
    void result_ready(const NovelRepairProposal& proposal);
    void error_occurred(const QString& message);

private:
    const NovelRepairParams params_;
};
