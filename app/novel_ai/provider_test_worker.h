#pragma once
// The settings page's connection test as a background job: one short generate call on a provider
// built beforehand on the GUI thread. Cancelling the job (or destroying it with its page) ends the
// call between two pieces of the answer.
#include "app/common/background_job.h"

#include <QString>

#include <functional>
#include <memory>

class NovelProvider;

struct ProviderTestParams {
    std::shared_ptr<NovelProvider> provider;
};

class ProviderTestWorker : public BackgroundJob {
    Q_OBJECT
public:
    static inline const QString PROMPT = QStringLiteral("請只回答：連線成功");
    static constexpr int NUM_CTX = 2048;
    static constexpr int NUM_PREDICT = 40;
    static constexpr double TIMEOUT = 90;

    explicit ProviderTestWorker(ProviderTestParams params, QObject* parent = nullptr);

    // Starts the call; false while it runs.
    bool start();

    // The call itself, on the job's thread: the answer.
    static QString run(const ProviderTestParams& params, const std::function<bool()>& cancel_check);

signals:
    void test_passed(const QString& answer);
    void test_failed(const QString& message);

private:
    const ProviderTestParams params_;
};
