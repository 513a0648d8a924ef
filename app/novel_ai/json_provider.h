#pragma once
// The base of the cloud providers that make one plain JSON request and read one JSON reply
// (Anthropic messages, Gemini generateContent). Subclasses give the body, the key header and
// how the answer is taken from the reply.
#include "app/common/http_client.h"
#include "app/common/json_text.h"
#include "app/novel_ai/novel_provider.h"

#include <QtGlobal>

class JSONProvider : public NovelProvider {
public:
    static constexpr qint64 MAX_RESPONSE_BYTES = 2'000'000;

    // Checks before sending and after the reply, fails without a key before any traffic,
    // never streams. num_ctx is accepted and ignored.
    QString generate(const QString& prompt, int num_ctx, int num_predict, double timeout,
                     const std::function<bool()>& cancel_check = {}) final;

    QString endpoint;  // the URL the request goes to
    QString model;
    QString api_key;

protected:
    // Validates the endpoint and the model (ValueError); a missing key is not an error yet.
    JSONProvider(const QString& endpoint, const QString& model, const QString& api_key);

    // POSTs `payload` (non-ASCII kept) and returns the parsed reply; RuntimeError on every failure,
    // GenerationCancelledError when cancel_check turns true while waiting.
    static ordered_json post(const QString& endpoint, const ordered_json& payload, const http::Headers& headers,
                             double timeout, const std::function<bool()>& cancel_check = {});

    virtual ordered_json payload(const QString& prompt, int num_predict) const = 0;
    virtual http::Headers headers() const = 0;
    // The answer's text, before stripping.
    virtual QString answer_text(const ordered_json& reply) const = 0;
    virtual QString missing_key_message() const = 0;
    virtual QString empty_answer_message() const = 0;
};
