#pragma once
// The chat-completions protocol (OpenAI, OpenRouter, DeepSeek and compatible servers), with
// server-sent events when the call can be cancelled.
#include "app/novel_ai/novel_provider.h"

#include <QtGlobal>

class OpenAICompatibleProvider : public NovelProvider {
public:
    static constexpr qint64 MAX_RESPONSE_BYTES = 2'000'000;  // a reply that is not streamed
    static constexpr qint64 MAX_ANSWER_CHARS = 500'000;      // characters of an answer

    // Raises ValueError when the endpoint or the model is invalid. An empty key sends no
    // Authorization header.
    OpenAICompatibleProvider(const QString& endpoint, const QString& model, const QString& api_key = QString());

    // num_ctx is accepted and ignored.
    QString generate(const QString& prompt, int num_ctx, int num_predict, double timeout,
                     const std::function<bool()>& cancel_check = {}) override;

    // HTTPS with a host, or plain HTTP on localhost, 127.0.0.1 or ::1; no credentials or fragment;
    // at most 2048 characters. Returns the trimmed endpoint or raises ValueError.
    static QString validate_endpoint(const QString& endpoint);
    // 1 to 200 characters after trimming, without CR, LF or NUL. Returns the trimmed name or
    // raises ValueError.
    static QString validate_model(const QString& model);

    QString endpoint;
    QString model;
    QString api_key;
};
