#pragma once
// The settings page's model search as a background job: asks the local Ollama servers for their
// installed models, then measures the machine. It only reads the endpoint it was given and builds
// new records; handing them to the provider manager is left to the GUI thread.
#include "app/common/background_job.h"
#include "app/novel_ai/hardware_profile.h"
#include "app/novel_ai/local_ai_model_discovery.h"

#include <QList>
#include <QMetaType>
#include <QString>

struct LocalModelSearchParams {
    QString endpoint;
    double timeout = 4.0;  // per server
};

struct LocalModelSearchResult {
    QList<LocalAIModel> models;
    HardwareProfile hardware;
};
Q_DECLARE_METATYPE(LocalModelSearchResult)

class LocalModelSearchWorker : public BackgroundJob {
    Q_OBJECT
public:
    explicit LocalModelSearchWorker(LocalModelSearchParams params, QObject* parent = nullptr);

    // Starts the search; false while it runs.
    bool start();

    // The search itself, on the job's thread.
    static LocalModelSearchResult run(const LocalModelSearchParams& params);

signals:
    void search_completed(const LocalModelSearchResult& result);
    void search_failed(const QString& message);

private:
    const LocalModelSearchParams params_;
};
