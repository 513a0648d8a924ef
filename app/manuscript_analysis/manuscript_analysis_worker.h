#pragma once
// Stage 2 of a manuscript analysis as a background job, for the analysis page: the engine's calls
// run on a thread of their own while the page shows the chunk being read.
//
// Signals, on the GUI thread: any number of progress_changed, then result_ready with the proposal
// or error_occurred with the error's text, then finished. A stop asked for with cancel() ends the
// analysis at its next cancel point and comes back as error_occurred ("小說分析已停止。" or the
// provider's "AI 回答已停止"); a stop that arrives after the last call has returned drops the
// proposal and reports nothing but finished. Destroying the worker (with its page) stops the
// analysis and delivers nothing at all.
#include "app/common/background_job.h"
#include "app/import_export/import_proposal.h"
#include "app/manuscript_analysis/fast_classification_result.h"
#include "app/manuscript_analysis/manuscript_analysis_proposal.h"

#include <QMetaType>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class ManuscriptAnalysisEngine;

struct ManuscriptAnalysisParams {
    std::shared_ptr<const ManuscriptAnalysisEngine> engine;
    ImportProposal import_proposal;
    std::optional<FastClassificationResult> fast_scan;  // none: stage 1 has not run
    QString depth = QStringLiteral("standard");
};

// What one run ends with: the proposal, or the text of the error that ended it.
struct ManuscriptAnalysisOutcome {
    std::optional<ManuscriptAnalysisProposal> proposal;
    QString error;
};
Q_DECLARE_METATYPE(ManuscriptAnalysisOutcome)

class ManuscriptAnalysisWorker : public BackgroundJob {
    Q_OBJECT
public:
    ManuscriptAnalysisWorker(ManuscriptAnalysisParams params, QObject* parent = nullptr);

    // Starts the analysis; false while it runs.
    bool start();
    // Only sets the cancelled flag (read by the analysis and the provider's streaming loop). It hides
    // BackgroundJob::cancel, which would end the run as `cancelled` without error_occurred.
    void cancel();
    bool is_cancelled() const { return cancelled_->load(); }

    // The analysis itself, on the job's thread: every error is caught and becomes the outcome's text.
    static ManuscriptAnalysisOutcome run(const ManuscriptAnalysisParams& params, const std::function<bool()>& cancel_check,
                                         const std::function<void(int, int, const QString&)>& progress);

signals:
    void progress_changed(int current, int total, const QString& message);
    void result_ready(const ManuscriptAnalysisProposal& proposal);
    void error_occurred(const QString& message);
    void finished();

private:
    void deliver(const QVariant& result);

    const ManuscriptAnalysisParams params_;
    // Shared with the running work, which may outlive the worker object.
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};
