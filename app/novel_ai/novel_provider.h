#pragma once
// The one operation every language-model provider offers. Callers hold any provider through this
// interface: the local Ollama server, a cloud API, or the shared provider of the settings.
#include <QString>
#include <functional>

class NovelProvider {
public:
    virtual ~NovelProvider() = default;

    // Sends `prompt` as one user message and returns the answer stripped of Unicode white space at
    // both ends; never empty (an empty answer is a RuntimeError).
    // `timeout` (seconds) bounds opening the connection and every single wait for data, not the
    // whole call. A given `cancel_check` is polled while the call runs and ends it with
    // GenerationCancelledError; only then do streaming providers ask for a streamed reply.
    // A null std::function means "no cancel_check".
    virtual QString generate(const QString& prompt, int num_ctx, int num_predict, double timeout,
                             const std::function<bool()>& cancel_check = {}) = 0;
};
