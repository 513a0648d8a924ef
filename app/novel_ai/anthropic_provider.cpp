/*
 * Builds the request and reads the reply for the Anthropic messages protocol. The overrides give
 * the JSONProvider base the request body, the headers, the answer text pulled from a reply and the
 * two error texts, while the constructor hands its three values straight to that base.
 */
#include "app/novel_ai/anthropic_provider.h"

AnthropicProvider::AnthropicProvider(const QString& endpoint_url, const QString& model_name, const QString& key)
    : JSONProvider(endpoint_url, model_name, key) {}

ordered_json AnthropicProvider::payload(const QString& prompt, int num_predict) const {
    // The whole prompt goes out as a single user message, and num_predict caps the answer through
    // max_tokens; ordered_json keeps the keys in the order they are set here.
    ordered_json message = ordered_json::object();
    message["role"] = "user";
    message["content"] = to_std(prompt);
    ordered_json body = ordered_json::object();
    body["model"] = to_std(model);
    body["max_tokens"] = num_predict;
    body["messages"] = ordered_json::array({std::move(message)});
    return body;
}

http::Headers AnthropicProvider::headers() const {
    return {{"Content-Type", "application/json"},
            {"Accept", "application/json"},
            {"x-api-key", api_key.toUtf8()},
            {"anthropic-version", "2023-06-01"},
            {"User-Agent", "SolvaneNovel/0.2"}};
}

// Every `text` block of `content`, in order.
QString AnthropicProvider::answer_text(const ordered_json& reply) const {
    QString joined;
    // A reply that is not an object, or has no array under content, yields an empty string.
    // Non-object blocks and blocks of any other type are skipped, and texts join with no
    // separator: [{text "A"}, {tool block}, {text "B"}] gives "AB".
    if (!reply.is_object()) return joined;
    const auto content = reply.find("content");
    if (content == reply.end() || !content->is_array()) return joined;
    for (const auto& item : *content) {
        if (!item.is_object()) continue;
        const auto type = item.find("type");
        if (type == item.end() || *type != "text") continue;
        joined += json_text_field(item, "text");
    }
    return joined;
}

QString AnthropicProvider::missing_key_message() const { return QStringLiteral("尚未輸入 Anthropic API Key。"); }

QString AnthropicProvider::empty_answer_message() const {
    return QStringLiteral("Anthropic API 沒有產生文字回答。");
}
