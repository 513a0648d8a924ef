/*
 * Adapts JSONProvider to the Gemini generateContent call. The constructor turns the endpoint into
 * the per-model request URL. payload wraps the prompt as a single user turn with an output token
 * limit, headers carry the key, and answer_text gathers the reply's text parts. The two message
 * methods give the texts for a missing key and for a reply without text.
 */
#include "app/novel_ai/gemini_provider.h"

#include <QUrl>

namespace {

// The base without trailing "/"; the model's UTF-8 bytes percent-encoded except letters, digits
// and "-._~", so that "/" and ":" in a model name cannot change the path.
QString request_url(QString base, const QString& model) {
    while (base.endsWith(QChar('/'))) base.chop(1);
    // Base "B//" and model "a/b:c" give "B/models/a%2Fb%3Ac:generateContent".
    return base + QStringLiteral("/models/") + QString::fromLatin1(QUrl::toPercentEncoding(model)) +
           QStringLiteral(":generateContent");
}

}  // namespace

GeminiProvider::GeminiProvider(const QString& endpoint_url, const QString& model_name, const QString& key)
    : JSONProvider(endpoint_url, model_name, key) {
    // endpoint and model are the base class's stored values, so the URL is built only after the
    // base constructor has run.
    endpoint = request_url(endpoint, model);
}

ordered_json GeminiProvider::payload(const QString& prompt, int num_predict) const {
    ordered_json part = ordered_json::object();
    part["text"] = to_std(prompt);
    ordered_json content = ordered_json::object();
    content["role"] = "user";
    content["parts"] = ordered_json::array({std::move(part)});
    ordered_json config = ordered_json::object();
    config["maxOutputTokens"] = num_predict;
    ordered_json body = ordered_json::object();
    // The body is
    // {"contents":[{"role":"user","parts":[{"text":prompt}]}],"generationConfig":{"maxOutputTokens":num_predict}};
    // ordered_json keeps the keys in this insertion order.
    body["contents"] = ordered_json::array({std::move(content)});
    body["generationConfig"] = std::move(config);
    return body;
}

http::Headers GeminiProvider::headers() const {
    // The key travels in a header, not in the URL query.
    return {{"Content-Type", "application/json"},
            {"Accept", "application/json"},
            {"x-goog-api-key", api_key.toUtf8()},
            {"User-Agent", "SolvaneNovel/0.2"}};
}

// Every string `text` of every object part of every candidate, in order.
QString GeminiProvider::answer_text(const ordered_json& reply) const {
    QString joined;
    if (!reply.is_object()) return joined;
    const auto candidates = reply.find("candidates");
    if (candidates == reply.end() || !candidates->is_array()) return joined;
    for (const auto& candidate : *candidates) {
        if (!candidate.is_object()) continue;
        const auto content = candidate.find("content");
        if (content == candidate.end() || !content->is_object()) continue;
        const auto parts = content->find("parts");
        if (parts == content->end() || !parts->is_array()) continue;
        for (const auto& part : *parts) {
            if (!part.is_object()) continue;
            const auto text = part.find("text");
            // Texts are joined with no separator, across candidates as well as parts; any wrongly
            // shaped piece is skipped, so a reply with no usable part yields an empty string.
            if (text != part.end() && text->is_string()) joined += to_q(text->get<std::string>());
        }
    }
    return joined;
}

QString GeminiProvider::missing_key_message() const { return QStringLiteral("尚未輸入 Google Gemini API Key。"); }

QString GeminiProvider::empty_answer_message() const {
    return QStringLiteral("Google Gemini API 沒有產生文字回答。");
}
