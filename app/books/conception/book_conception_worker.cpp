/*
 * Runs the engine's generate call for the stored idea and categories as a background job and turns
 * the job's generic outcome into this worker's signals. The constructor connects succeeded to
 * proposal_ready and failed to error_occurred, so start only has to hand the job a function that
 * returns the proposal behind a shared pointer.
 */
#include "app/books/conception/book_conception_worker.h"

#include "app/books/conception/book_conception_ai_engine.h"

// The proposal has no empty state of its own, so it crosses to the GUI thread behind a pointer.
using SharedConceptionProposal = std::shared_ptr<const BookConceptionAIProposal>;
Q_DECLARE_METATYPE(SharedConceptionProposal)

BookConceptionWorker::BookConceptionWorker(std::shared_ptr<const BookConceptionAIEngine> engine, QString idea,
                                           QStringList categories, QObject* parent)
    : BackgroundJob(parent), engine_(std::move(engine)), idea_(std::move(idea)), categories_(std::move(categories)) {
    connect(this, &BackgroundJob::succeeded, this, [this](const QVariant& result) {
        // A result that holds no proposal (an empty pointer or a value of another type) emits
        // nothing.
        if (const SharedConceptionProposal proposal = result.value<SharedConceptionProposal>()) emit proposal_ready(*proposal);
    });
    connect(this, &BackgroundJob::failed, this, &BookConceptionWorker::error_occurred);
}

bool BookConceptionWorker::start() {
    // The function captures copies of the members, not this, so it reads no field of the worker
    // while it runs.
    return BackgroundJob::start([engine = engine_, idea = idea_, categories = categories_](const JobContext&) {
        return SharedConceptionProposal(std::make_shared<const BookConceptionAIProposal>(engine->generate(idea, categories)));
    });
}

#include "moc_book_conception_worker.cpp"
