/*
 * Runs one NovelEngine::generate as a BackgroundJob. The job returns the answer and the profile
 * label as a two-item string list, which the constructor's connection unpacks into result_ready.
 * Failure messages go straight on to error_occurred.
 */
#include "app/novel_ai/creative/novel_worker.h"

#include "app/novel_ai/creative/novel_engine.h"

#include <QStringList>

NovelWorker::NovelWorker(std::shared_ptr<NovelEngine> engine, NovelRequest request, QObject* parent)
    : BackgroundJob(parent), engine_(std::move(engine)), request_(std::move(request)) {
    connect(this, &BackgroundJob::succeeded, this, [this](const QVariant& result) {
        const QStringList parts = result.toStringList();
        // value() gives an empty string for a missing item.
        emit result_ready(parts.value(0), parts.value(1));
    });
    connect(this, &BackgroundJob::failed, this, &NovelWorker::error_occurred);
}

bool NovelWorker::start() {
    // The lambda captures its own shared_ptr and request, so it never reads the worker's members
    // while it runs.
    return BackgroundJob::start([engine = engine_, request = request_](const JobContext&) {
        const auto [answer, profile] = engine->generate(request.request, request.mode, request.chapter_id, request.compute);
        return QStringList{answer, profile.label};
    });
}

#include "moc_novel_worker.cpp"
