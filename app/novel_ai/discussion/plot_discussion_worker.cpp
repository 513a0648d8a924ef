/*
 * Runs one discussion message as a BackgroundJob and turns the base class's generic succeeded,
 * failed and cancelled signals into the three the page connects to. start gives the job copies of
 * the engine pointer and request. The job calls discuss with the job's cancel check and returns
 * answer and profile label as a two-item list, which the succeeded handler unpacks.
 */
#include "app/novel_ai/discussion/plot_discussion_worker.h"

PlotDiscussionWorker::PlotDiscussionWorker(std::shared_ptr<PlotDiscussionEngine> engine, PlotDiscussionRequest request,
                                           QObject* parent)
    : BackgroundJob(parent), engine_(std::move(engine)), request_(std::move(request)) {
    connect(this, &BackgroundJob::succeeded, this, [this](const QVariant& result) {
        const QStringList parts = result.toStringList();
        // value() yields an empty string for a missing item, so a short list gives an empty answer
        // or label instead of an out-of-range read.
        emit result_ready(parts.value(0), parts.value(1));
    });
    connect(this, &BackgroundJob::failed, this, &PlotDiscussionWorker::error_occurred);
    connect(this, &BackgroundJob::cancelled, this, &PlotDiscussionWorker::generation_cancelled);
}

bool PlotDiscussionWorker::start() {
    // Captures copies, so the job never reads the worker's members.
    return BackgroundJob::start([engine = engine_, request = request_](const JobContext& context) {
        PlotDiscussionEngine::Options options;
        options.topic = request.topic;
        options.selected_chapter_id = request.chapter_id;
        options.compute = request.compute;
        options.cancel_check = context.cancel_check();
        options.research_context = request.research_context;
        const auto [answer, profile] = engine->discuss(request.message, request.history, options);
        return QStringList{answer, profile.label};
    });
}

#include "moc_plot_discussion_worker.cpp"
