#include "app/novel_ai/local_model_search_worker.h"

#include "app/common/errors.h"

LocalModelSearchWorker::LocalModelSearchWorker(const QString& endpoint, QObject* parent)
    : QThread(parent), endpoint_(endpoint) {
    qRegisterMetaType<LocalModelSearchResult>();
}

void LocalModelSearchWorker::run() {
    LocalModelSearchResult result;
    try {
        result.models = LocalAIModelDiscovery::discover(endpoint_, TIMEOUT);
        result.hardware = HardwareProfile::detect();
    } catch (const std::exception& e) {
        emit search_failed(error_message(e));
        return;
    } catch (...) {
        emit search_failed(QStringLiteral("未知錯誤"));
        return;
    }
    emit search_completed(result);
}
