#pragma once
// The one AI call of the conception dialog as a background job. It cannot be stopped: the engine
// gets no cancel check, and the dialog refuses to close until the job has ended. On the GUI thread
// it delivers `proposal_ready` with the proposal or `error_occurred` with the message, then `ended`.
#include "app/books/conception/book_conception_ai_proposal.h"
#include "app/common/background_job.h"

#include <QString>
#include <QStringList>

#include <memory>

class BookConceptionAIEngine;

class BookConceptionWorker : public BackgroundJob {
    Q_OBJECT
public:
    BookConceptionWorker(std::shared_ptr<const BookConceptionAIEngine> engine, QString idea, QStringList categories,
                         QObject* parent = nullptr);

    // Starts the call; false while it runs.
    bool start();

signals:
    void proposal_ready(const BookConceptionAIProposal& proposal);
    void error_occurred(const QString& message);

private:
    const std::shared_ptr<const BookConceptionAIEngine> engine_;
    const QString idea_;
    const QStringList categories_;
};
