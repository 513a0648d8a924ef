#pragma once
// Points the model discovery's default server at a loopback port that nothing listens on, for the
// guard's life: no test may depend on what listens on this machine's default Ollama port.
#include "app/novel_ai/local_ai_model_discovery.h"
#include "tests/support/fake_http_server.h"

#include <QString>

class ClosedDefaultServer {
public:
    ClosedDefaultServer() : port_(FakeHttpServer::closed_port()) {
        LocalAIModelDiscovery::set_default_endpoint(QStringLiteral("http://127.0.0.1:%1/api/generate").arg(port_));
    }
    ~ClosedDefaultServer() { LocalAIModelDiscovery::set_default_endpoint(QString()); }
    ClosedDefaultServer(const ClosedDefaultServer&) = delete;
    ClosedDefaultServer& operator=(const ClosedDefaultServer&) = delete;

    // "127.0.0.1:<port>", as the discovery names the server in its messages.
    QString location() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

private:
    quint16 port_;
};
