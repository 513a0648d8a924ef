/*
 * Runs one GPT control engine request as a background job and re-emits the job's success value as
 * a typed completed signal.
 */
#include "app/novel_ai/assistants/gpt_control_worker.h"

GPTControlWorker::GPTControlWorker(std::shared_ptr<GPTControlEngine> engine, QString request_text, QObject* parent)
    : BackgroundJob(parent), engine_(std::move(engine)), request_text_(std::move(request_text)) {
    connect(this, &BackgroundJob::succeeded, this,
            [this](const QVariant& result) { emit completed(result.value<GPTControlRunResult>()); });
}

bool GPTControlWorker::start() {
    // The job body holds its own copies of the engine and the request, and takes the cancel check
    // from the job context.
    return BackgroundJob::start([engine = engine_, request = request_text_](const JobContext& context) {
        return engine->run(request, context.cancel_check());
    });
}

#include "moc_gpt_control_worker.cpp"
