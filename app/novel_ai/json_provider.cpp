/*
 * Sends one JSON request to a cloud endpoint and turns the reply into a trimmed answer. The
 * constructor validates the endpoint and model with the OpenAI-compatible rules and trims the key.
 * generate checks for cancellation and refuses to send without a key. It then builds the body and
 * headers from the subclass hooks, sends them through post and takes the answer from the parsed
 * reply with answer_text. post turns every transport or parse failure into RuntimeError, except
 * cancellation.
 */
#include "app/novel_ai/json_provider.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/openai_compatible_provider.h"
#include "app/novel_ai/provider_support.h"

using namespace provider_support;

JSONProvider::JSONProvider(const QString& endpoint_url, const QString& model_name, const QString& key)
    : endpoint(OpenAICompatibleProvider::validate_endpoint(endpoint_url)),
      model(OpenAICompatibleProvider::validate_model(model_name)),
      api_key(text::trimmed(key)) {}

ordered_json JSONProvider::post(const QString& endpoint_url, const ordered_json& payload, const http::Headers& headers,
                                double timeout, const std::function<bool()>& cancel_check) {
    JsonTextOptions options = JsonTextOptions::python_default();
    options.ensure_ascii = false;
    http::Request request;
    request.url = endpoint_url;
    request.headers = headers;
    request.body = dump_json_bytes(payload, options);
    request.timeout = timeout;
    request.cancel_check = cancel_check;
    QByteArray body;
    try {
        body = http::fetch(request, MAX_RESPONSE_BYTES).body;
    } catch (const http::Cancelled&) {
        // This handler comes before the general http::Error one, so a cancelled wait ends with the
        // cancellation error instead of a cloud failure message.
        throw_cancelled();
    } catch (const http::Error& e) {
        throw RuntimeError(cloud_failure_message(e, false));
    }
    try {
        return parse_json(body, true);
    } catch (const ValueError& e) {
        // A body that is not valid JSON gets the shared unreadable prefix, so it reads differently
        // from a network failure.
        throw RuntimeError(UNREADABLE_PREFIX + e.message());
    }
}

QString JSONProvider::generate(const QString& prompt, int /*num_ctx*/, int num_predict, double timeout,
                               const std::function<bool()>& cancel_check) {
    check_cancel(cancel_check);
    if (api_key.isEmpty()) throw RuntimeError(missing_key_message());
    const ordered_json reply = post(endpoint, payload(prompt, num_predict), headers(), timeout, cancel_check);
    // The check runs again after the reply arrives, so a cancel made during the wait wins over an
    // answer that came back anyway.
    check_cancel(cancel_check);
    const QString answer = text::trimmed(answer_text(reply));
    if (answer.isEmpty()) throw RuntimeError(empty_answer_message());
    return answer;
}
