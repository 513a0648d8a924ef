#pragma once
// The provider of a local Ollama server (its /api/generate endpoint).
#include "app/novel_ai/novel_provider.h"

class OllamaNovelProvider : public NovelProvider {
public:
    static inline const QString DEFAULT_MODEL = QStringLiteral("qwen2.5-coder:14b");
    static inline const QString DEFAULT_ENDPOINT = QStringLiteral("http://127.0.0.1:11434/api/generate");
    static inline const char* MODEL_ENVIRONMENT_VARIABLE = "SOLVANE_NOVEL_MODEL";

    // An empty `model` takes SOLVANE_NOVEL_MODEL when that variable is set, else DEFAULT_MODEL.
    // The endpoint is taken as given; the settings check it before they store it.
    explicit OllamaNovelProvider(const QString& model = QString(), const QString& endpoint = DEFAULT_ENDPOINT);

    QString generate(const QString& prompt, int num_ctx, int num_predict, double timeout,
                     const std::function<bool()>& cancel_check = {}) override;

    QString model;
    QString endpoint;
};
