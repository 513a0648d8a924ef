#include "app/novel_ai/provider_test_worker.h"

#include "app/common/errors.h"
#include "app/novel_ai/novel_provider.h"

ProviderTestWorker::ProviderTestWorker(std::shared_ptr<NovelProvider> provider, QObject* parent)
    : QThread(parent), provider_(std::move(provider)) {}

void ProviderTestWorker::run() {
    QString answer;
    try {
        // Giving a cancel_check also makes the streaming providers stream, so an interruption
        // ends the call between two pieces of the answer.
        answer = provider_->generate(PROMPT, NUM_CTX, NUM_PREDICT, TIMEOUT, [this] { return isInterruptionRequested(); });
    } catch (const std::exception& e) {
        emit test_failed(error_message(e));
        return;
    } catch (...) {
        emit test_failed(QStringLiteral("未知錯誤"));
        return;
    }
    emit test_passed(answer);
}
