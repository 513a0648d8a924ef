#pragma once
// Runs the settings page's model search on its own thread: asks the local Ollama servers for
// their installed models, then measures the machine. It only reads the endpoint it was given and
// builds new records; handing them to the provider manager is left to the GUI thread.
#include "app/novel_ai/hardware_profile.h"
#include "app/novel_ai/local_ai_model_discovery.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QThread>

struct LocalModelSearchResult {
    QList<LocalAIModel> models;
    HardwareProfile hardware;
};
Q_DECLARE_METATYPE(LocalModelSearchResult)

class LocalModelSearchWorker : public QThread {
    Q_OBJECT
public:
    static constexpr double TIMEOUT = 4.0;  // per server

    explicit LocalModelSearchWorker(const QString& endpoint, QObject* parent = nullptr);

signals:
    void search_completed(const LocalModelSearchResult& result);
    void search_failed(const QString& message);

protected:
    void run() override;

private:
    const QString endpoint_;
};
