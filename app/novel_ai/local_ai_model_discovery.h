#pragma once
// The models installed on the Ollama server of this machine, read from its model list without
// downloading or starting any model.
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// One installed model as the server listed it.
struct LocalAIModel {
    QString name;
    QString endpoint;          // the generate endpoint of the server that listed it
    qint64 size_bytes = 0;
    QString family;            // at most 100 characters
    QString parameter_size;    // at most 40 characters, e.g. "7.6B"
    QString quantization;      // at most 40 characters, e.g. "Q4_K_M"
    qint64 context_length = 0;

    // The last "<number>b" of the parameter size (or of the name when that is empty), e.g. 14 for
    // "qwen2.5-coder:14b"; 0 when there is none.
    double parameter_billions() const;
    // "4.7 GB", or "大小未知".
    QString size_label() const;
    // "name｜size｜parameter size｜quantisation", the last two only when known.
    QString display_label() const;

    bool operator==(const LocalAIModel&) const = default;
};

class LocalAIModelDiscovery {
public:
    static constexpr qint64 MAX_RESPONSE_BYTES = 2000000;
    static inline const QString DEFAULT_GENERATE_ENDPOINT = QStringLiteral("http://127.0.0.1:11434/api/generate");

    // The default server that discover() asks besides the configured one: DEFAULT_GENERATE_ENDPOINT
    // unless replaced. Tests replace it with a server of their own, so that none of them depends
    // on what listens on this machine's default port.
    static QString default_endpoint();
    // Replaces the default endpoint for every later discovery; an empty text restores
    // DEFAULT_GENERATE_ENDPOINT.
    static void set_default_endpoint(const QString& endpoint);

    // Asks the configured endpoint's server and the default one (only plain HTTP on this machine)
    // for their models; `timeout` bounds each connection and each wait for data. Returns the models
    // sorted by name without regard to case. RuntimeError when none is found.
    static QList<LocalAIModel> discover(const QString& configured_endpoint = QString(), double timeout = 4.0);

    // The generate endpoints that discover() asks, in order: the configured one (when it is plain
    // HTTP on localhost, 127.0.0.1 or ::1), the default one, and the default on "localhost", each
    // reduced to its scheme, host and port, repeats dropped ("localhost" counting as 127.0.0.1).
    static QStringList candidate_endpoints(const QString& configured_endpoint);
};
