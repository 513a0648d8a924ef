#pragma once
// One record-proposal request as a background job of its page: `proposal_ready` with the
// proposal, or `error_occurred` with the error's text, then the job's `ended`. A stop is an error
// too (the provider's cancellation text), so the page shows it as a failed proposal.
#include "app/common/background_job.h"
#include "app/novel_ai/assistants/ai_data_proposal.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <memory>

class AIDataProposalEngine;

Q_DECLARE_METATYPE(AIDataProposal)

class AIProposalWorker : public BackgroundJob {
    Q_OBJECT
public:
    // The engine is shared with the job, so a page closed while the call runs leaves it alive
    // until the call ends.
    AIProposalWorker(std::shared_ptr<AIDataProposalEngine> engine, QString request, QStringList categories,
                     QString compute, QObject* parent = nullptr);

    // Starts the request; false while it runs.
    bool start();

signals:
    void proposal_ready(const AIDataProposal& proposal);
    void error_occurred(const QString& message);

private:
    const std::shared_ptr<AIDataProposalEngine> engine_;
    const QString request_;
    const QStringList categories_;
    const QString compute_;
};
