/*
 * Calls a chat-completions endpoint with one user message and returns the trimmed answer. The
 * constructor validates and trims the endpoint and the model; generate builds the JSON body, adds
 * a Bearer header only for a non-empty key, and sends it. Whether the reply is streamed is decided
 * when the response head arrives: only a call with a cancel_check that gets an event-stream reply
 * feeds its lines to an EventStreamReader. Any other reply is read whole, capped at
 * MAX_RESPONSE_BYTES, and parsed by plain_answer. Both paths cap the answer at MAX_ANSWER_CHARS
 * and turn an `error` member into RuntimeError.
 */
#include "app/novel_ai/openai_compatible_provider.h"

#include "app/common/errors.h"
#include "app/common/http_client.h"
#include "app/common/json_text.h"
#include "app/common/text.h"
#include "app/novel_ai/provider_support.h"

namespace {

using namespace provider_support;

const QString UNKNOWN_ERROR = QStringLiteral("未知錯誤");
const QString TOO_LONG = QStringLiteral("API 回答超過安全長度限制。");

// With ensure_ascii off, non-ASCII prompt text is written as UTF-8 characters rather than escapes;
// every other setting follows python_default.
JsonTextOptions body_options() {
    JsonTextOptions options = JsonTextOptions::python_default();
    options.ensure_ascii = false;
    return options;
}

// The whole prompt goes out as one user message and num_predict becomes max_tokens; no context
// size is sent.
QByteArray request_body(const QString& model, const QString& prompt, int num_predict, bool stream) {
    ordered_json message = ordered_json::object();
    message["role"] = "user";
    message["content"] = to_std(prompt);
    ordered_json body = ordered_json::object();
    body["model"] = to_std(model);
    body["messages"] = ordered_json::array({std::move(message)});
    body["temperature"] = 0.75;
    body["max_tokens"] = num_predict;
    body["stream"] = stream;
    return dump_json_bytes(body, body_options());
}

// allow_bom is true for a whole reply body and false for a stream chunk, which is rebuilt from a
// trimmed, already decoded line.
ordered_json parse_or_unreadable(const QByteArray& bytes, bool allow_bom) {
    try {
        return parse_json(bytes, allow_bom);
    } catch (const ValueError& e) {
        throw RuntimeError(UNREADABLE_PREFIX + e.message());
    }
}

// A text as it is; a list gives the string `text` of each of its object items, joined.
QString content_text(const ordered_json& content) {
    if (content.is_string()) return to_q(content.get<std::string>());
    QString joined;
    if (!content.is_array()) return joined;
    // Items that are not objects, or that lack a string `text`, are skipped. Example:
    // [{"text":"A"},{"type":"image"},{"text":"B"}] gives "AB". A number, null or object content
    // gives empty text.
    for (const auto& item : content) {
        if (!item.is_object()) continue;
        const auto it = item.find("text");
        if (it != item.end() && it->is_string()) joined += to_q(it->get<std::string>());
    }
    return joined;
}

void throw_error_member(const ordered_json& reply) {
    if (!reply.is_object()) return;
    const auto it = reply.find("error");
    // Only an `error` that json_is_truthy accepts aborts, so a reply carrying a null or empty
    // error member is read normally; UNKNOWN_ERROR is the fallback text.
    if (it != reply.end() && json_is_truthy(*it)) throw RuntimeError(error_text(*it, UNKNOWN_ERROR));
}

// The content text of `section`.content of the first choice; empty when there is none.
QString first_choice_content(const ordered_json& reply, const char* section) {
    if (!reply.is_object()) return QString();
    const auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty()) return QString();
    // Only the first choice is read; any further choices are ignored.
    const ordered_json& first = choices->front();
    if (!first.is_object()) return QString();
    const auto part = first.find(section);
    if (part == first.end() || !part->is_object()) return QString();
    const auto content = part->find("content");
    // `section` is "message" for a whole reply and "delta" for a stream chunk.
    return content == part->end() ? QString() : content_text(*content);
}

QString plain_answer(const QByteArray& body) {
    const ordered_json reply = parse_or_unreadable(body, true);
    throw_error_member(reply);
    const QString answer = text::trimmed(first_choice_content(reply, "message"));
    // The limit is checked on the trimmed answer. An empty answer is returned as is, and
    // generate() rejects it.
    if (text::length(answer) > OpenAICompatibleProvider::MAX_ANSWER_CHARS) throw RuntimeError(TOO_LONG);
    return answer;
}

// Server-sent events: every `data:` line is one JSON chunk; "[DONE]" ends the answer.
class EventStreamReader {
public:
    // Returns false only on "[DONE]". The line is decoded strictly, so an invalid UTF-8 line
    // aborts the call with the UNREADABLE prefix.
    bool take_line(const QByteArray& bytes) {
        QString line;
        try {
            line = text::trimmed(decode_utf8(bytes));
        } catch (const ValueError& e) {
            throw RuntimeError(UNREADABLE_PREFIX + e.message());
        }
        // Lines such as "event: x", ": keep-alive" or blank separators are ignored.
        if (!line.startsWith(QLatin1String("data:"))) return true;  // empty, comment or other field
        // mid(5) drops "data:" and the trim drops the optional space, so "data: [DONE]" yields
        // "[DONE]".
        const QString data = text::trimmed(line.mid(5));
        if (data == QLatin1String("[DONE]")) return false;
        const ordered_json chunk = parse_or_unreadable(data.toUtf8(), false);
        throw_error_member(chunk);
        const QString piece = first_choice_content(chunk, "delta");
        if (piece.isEmpty()) return true;
        answer_ += piece;
        // The count is kept as the pieces arrive, so the limit stops a long stream early. Example:
        // 499,990 characters so far plus a 20-character piece give 500,010, and the call fails.
        total_chars_ += text::length(piece);
        if (total_chars_ > OpenAICompatibleProvider::MAX_ANSWER_CHARS) throw RuntimeError(TOO_LONG);
        return true;
    }
    QString answer() const { return text::trimmed(answer_); }

private:
    QString answer_;
    qint64 total_chars_ = 0;
};

}  // namespace

OpenAICompatibleProvider::OpenAICompatibleProvider(const QString& endpoint_url, const QString& model_name,
                                                   const QString& key)
    : endpoint(validate_endpoint(endpoint_url)), model(validate_model(model_name)), api_key(text::trimmed(key)) {}

QString OpenAICompatibleProvider::validate_endpoint(const QString& endpoint_url) {
    switch (http::check_endpoint(endpoint_url)) {
    case http::EndpointCheck::Accepted: return text::trimmed(endpoint_url);
    case http::EndpointCheck::Invalid: throw ValueError(QStringLiteral("請輸入有效的 API 網址。"));
    case http::EndpointCheck::HasCredentials:
        throw ValueError(QStringLiteral("API 網址不可包含帳號、密碼或 # 片段。"));
    // NotAllowed, and any value outside the listed cases, leaves the switch and gets the
    // HTTPS-only message.
    case http::EndpointCheck::NotAllowed: break;
    }
    throw ValueError(QStringLiteral("API 只允許 HTTPS，或本機 localhost HTTP 網址。"));
}

QString OpenAICompatibleProvider::validate_model(const QString& model_name) {
    const QString name = text::trimmed(model_name);
    if (name.isEmpty()) throw ValueError(QStringLiteral("請輸入 API 模型名稱。"));
    if (text::length(name) > 200 || name.contains(QChar('\r')) || name.contains(QChar('\n')) ||
        name.contains(QChar('\0')))
        throw ValueError(QStringLiteral("API 模型名稱格式不正確。"));
    return name;
}

QString OpenAICompatibleProvider::generate(const QString& prompt, int /*num_ctx*/, int num_predict, double timeout,
                                           const std::function<bool()>& cancel_check) {
    check_cancel(cancel_check);
    // Streaming is requested only when a cancel_check exists. The server may still answer with a
    // plain body, which the head callback handles.
    const bool stream = static_cast<bool>(cancel_check);

    http::Request request;
    request.url = endpoint;
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", stream ? "text/event-stream" : "application/json"},
                       {"User-Agent", "SolvaneNovel/0.1"}};
    if (!api_key.isEmpty()) request.headers.append({"Authorization", "Bearer " + api_key.toUtf8()});
    request.body = request_body(model, prompt, num_predict, stream);
    request.timeout = timeout;
    request.cancel_check = cancel_check;

    EventStreamReader events;
    bool streamed = false;
    QString answer;
    try {
        // The callback sees the head before the body is read and returns its read plan: a line
        // handler for an event stream, else a byte cap. If streaming was requested but the server
        // answers with another content type, the body is read whole and parsed as a plain reply.
        // The `streamed` flag set here selects the result below.
        const http::Response response = http::send(request, [&](const http::ResponseHead& head) {
            http::ReadPlan plan;
            streamed = stream && head.is_event_stream();
            if (streamed) plan.on_line = [&events](const QByteArray& line) { return events.take_line(line); };
            else plan.max_bytes = MAX_RESPONSE_BYTES;
            return plan;
        });
        answer = streamed ? events.answer() : plain_answer(response.body);
    } catch (const http::Cancelled&) {
        throw_cancelled();
    } catch (const http::Error& e) {
        throw RuntimeError(cloud_failure_message(e, true));
    }
    // A second check after the exchange ensures that a cancel arriving as the reply finished
    // reports cancellation instead of an answer.
    check_cancel(cancel_check);
    if (answer.isEmpty()) throw RuntimeError(QStringLiteral("API 沒有產生文字回答。"));
    return answer;
}
