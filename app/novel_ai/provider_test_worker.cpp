#include "app/novel_ai/provider_test_worker.h"

#include "app/novel_ai/novel_provider.h"

ProviderTestWorker::ProviderTestWorker(ProviderTestParams params, QObject* parent)
    : BackgroundJob(parent), params_(std::move(params)) {
    connect(this, &BackgroundJob::succeeded, this, [this](const QVariant& answer) { emit test_passed(answer.toString()); });
    connect(this, &BackgroundJob::failed, this, &ProviderTestWorker::test_failed);
}

bool ProviderTestWorker::start() {
    return BackgroundJob::start([params = params_](const JobContext& context) { return run(params, context.cancel_check()); });
}

QString ProviderTestWorker::run(const ProviderTestParams& params, const std::function<bool()>& cancel_check) {
    // Giving a cancel_check also makes the streaming providers stream, so a cancel ends the call
    // between two pieces of the answer.
    return params.provider->generate(PROMPT, NUM_CTX, NUM_PREDICT, TIMEOUT, cancel_check);
}

#include "moc_provider_test_worker.cpp"
