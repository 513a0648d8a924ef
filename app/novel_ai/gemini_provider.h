#pragma once
// The Gemini generateContent protocol: one plain request and reply.
#include "app/novel_ai/json_provider.h"

class GeminiProvider : public JSONProvider {
public:
    // Raises ValueError for an invalid endpoint or model. `endpoint` becomes the full request URL:
    // the base without trailing "/", "/models/", the percent-encoded model, ":generateContent".
    GeminiProvider(const QString& endpoint, const QString& model, const QString& api_key);

protected:
    ordered_json payload(const QString& prompt, int num_predict) const override;
    http::Headers headers() const override;
    QString answer_text(const ordered_json& reply) const override;
    QString missing_key_message() const override;
    QString empty_answer_message() const override;
};
