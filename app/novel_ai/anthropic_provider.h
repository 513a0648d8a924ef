#pragma once
// The Anthropic messages protocol: one plain request and reply.
#include "app/novel_ai/json_provider.h"

class AnthropicProvider : public JSONProvider {
public:
    // Raises ValueError for an invalid endpoint or model; the key may be empty until a call.
    AnthropicProvider(const QString& endpoint, const QString& model, const QString& api_key);

protected:
    ordered_json payload(const QString& prompt, int num_predict) const override;
    http::Headers headers() const override;
    QString answer_text(const ordered_json& reply) const override;
    QString missing_key_message() const override;
    QString empty_answer_message() const override;
};
