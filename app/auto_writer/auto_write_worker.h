#pragma once
// One auto-writer draft as a background job of its page. The call cannot be stopped: no cancel
// check reaches the provider, so a started call runs until the provider answers or fails.
// The engine is shared with the job, so a page closed while the call runs leaves it alive until
// the call ends.
#include "app/auto_writer/auto_writer_engine.h"
#include "app/common/background_job.h"

#include <memory>

class AutoWriteWorker : public BackgroundJob {
    Q_OBJECT
public:
    AutoWriteWorker(std::shared_ptr<AutoWriterEngine> engine, AutoWriteRequest arguments, QObject* parent = nullptr);

    // Starts the draft; false while it runs.
    bool start();

signals:
    void proposal_ready(const AutoWriteProposal& proposal);
    void error_occurred(const QString& message);

private:
    const std::shared_ptr<AutoWriterEngine> engine_;
    const AutoWriteRequest arguments_;
};
