#pragma once
// One creative answer of NovelEngine as a background job of its page. The call cannot be
// stopped: no cancel check reaches the provider. The engine is shared with the job, so a page
// closed while the call runs leaves it alive until the call ends.
#include "app/common/background_job.h"

#include <QString>

#include <memory>

class NovelEngine;

struct NovelRequest {
    QString request;
    QString mode;
    QString chapter_id;  // empty: the whole book
    QString compute;
};

class NovelWorker : public BackgroundJob {
    Q_OBJECT
public:
    NovelWorker(std::shared_ptr<NovelEngine> engine, NovelRequest request, QObject* parent = nullptr);

    // Starts the call; false while it runs.
    bool start();

signals:
    void result_ready(const QString& answer, const QString& profile_label);
    void error_occurred(const QString& message);

private:
    const std::shared_ptr<NovelEngine> engine_;
    const NovelRequest request_;
};
