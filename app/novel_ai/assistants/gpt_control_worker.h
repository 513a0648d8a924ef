#pragma once
// One GPT control run as a background job: `completed` with the run's result, or the job's
// `failed` (the error's text) or `cancelled`, then `ended`.
#include "app/common/background_job.h"
#include "app/novel_ai/assistants/gpt_control_engine.h"

#include <QString>

#include <memory>

class GPTControlWorker : public BackgroundJob {
    Q_OBJECT
public:
    GPTControlWorker(std::shared_ptr<GPTControlEngine> engine, QString request_text, QObject* parent = nullptr);

    // Starts the run; false while one runs.
    bool start();

signals:
    void completed(const GPTControlRunResult& result);

private:
    const std::shared_ptr<GPTControlEngine> engine_;
    const QString request_text_;
};
