/*
 * Sends one prompt to an Ollama generate endpoint and returns the trimmed answer text. A call
 * without a cancel_check sends stream=false and reads a single JSON reply through
 * plain_generate_answer. A call with one asks for streaming and feeds each reply line to a
 * StreamReader, which collects the `response` pieces until a chunk reports done. Connection and
 * Status errors become CANNOT_CONNECT, other http errors the UNREADABLE prefix, a cancel
 * GenerationCancelledError, and an empty answer NO_ANSWER.
 */
#include "app/novel_ai/ollama_novel_provider.h"

#include "app/common/errors.h"
#include "app/common/http_client.h"
#include "app/common/json_text.h"
#include "app/common/text.h"
#include "app/novel_ai/provider_support.h"

#include <QtGlobal>

namespace {

const QString CANNOT_CONNECT = QStringLiteral("無法連線到 Ollama。請確認 Ollama 已啟動，模型也已安裝。");
const QString UNREADABLE = QStringLiteral("Ollama 回應無法讀取：");
const QString NO_ANSWER = QStringLiteral("Ollama 沒有產生有效回答：");
const QString NO_TEXT = QStringLiteral("沒有收到文字內容");

// Context size and output length vary per call, while temperature and top_p are fixed. `stream`
// must match how generate() reads the reply: true for line-by-line reading, false for one JSON
// body.
QByteArray request_body(const QString& model, const QString& prompt, bool stream, int num_ctx, int num_predict) {
    ordered_json options = ordered_json::object();
    options["num_ctx"] = num_ctx;
    options["num_predict"] = num_predict;
    options["temperature"] = 0.75;
    options["top_p"] = 0.9;
    ordered_json body = ordered_json::object();
    body["model"] = to_std(model);
    body["prompt"] = to_std(prompt);
    body["stream"] = stream;
    body["options"] = std::move(options);
    return dump_json_bytes(body, JsonTextOptions::python_default());
}

// A JSON parse failure (ValueError) becomes RuntimeError with the UNREADABLE prefix, so a broken
// reply surfaces as the same error type as the other failures of generate().
ordered_json parse_or_unreadable(const QByteArray& bytes) {
    try {
        return parse_json(bytes);
    } catch (const ValueError& e) {
        throw RuntimeError(UNREADABLE + e.message());
    }
}

QString plain_generate_answer(const QByteArray& body) {
    const ordered_json reply = parse_or_unreadable(body);
    // A reply that is not an object is replaced by an empty JSON value before the `response`
    // lookup. When no text results, the `error` member becomes the reason, else NO_TEXT. Example:
    // a reply carrying only an error text "model not found" fails as NO_ANSWER followed by that
    // text.
    const QString answer = text::trimmed(json_text_field(reply.is_object() ? reply : ordered_json(), "response"));
    if (!answer.isEmpty()) return answer;
    const QString error = json_text_or_empty(reply, "error");
    throw RuntimeError(NO_ANSWER + (error.isEmpty() ? NO_TEXT : error));
}

// Newline-delimited JSON: one object per line, up to the one whose `done` is true.
class StreamReader {
public:
    // Returns true to keep reading and false to stop. Blank lines are skipped. A chunk with a
    // non-empty `error` aborts the whole call, even after text has arrived. The piece is appended
    // before the done test, so the text of the final chunk is kept. A chunk that is not an object
    // never ends the stream.
    bool take_line(const QByteArray& line) {
        if (text::trimmed(QString::fromUtf8(line)).isEmpty()) return true;
        const ordered_json chunk = parse_or_unreadable(line);
        const QString error = json_text_or_empty(chunk, "error");
        if (!error.isEmpty()) throw RuntimeError(QStringLiteral("Ollama 回應錯誤：") + error);
        answer_ += json_text_or_empty(chunk, "response");
        if (!chunk.is_object()) return true;
        const auto done = chunk.find("done");
        return !(done != chunk.end() && done->is_boolean() && done->get<bool>());
    }
    QString answer() const { return text::trimmed(answer_); }

private:
    QString answer_;
};

}  // namespace

OllamaNovelProvider::OllamaNovelProvider(const QString& model_name, const QString& endpoint_url)
    : endpoint(endpoint_url) {
    if (!model_name.isEmpty()) model = model_name;
    else if (qEnvironmentVariableIsSet(MODEL_ENVIRONMENT_VARIABLE)) model = qEnvironmentVariable(MODEL_ENVIRONMENT_VARIABLE);
    else model = DEFAULT_MODEL;
}

QString OllamaNovelProvider::generate(const QString& prompt, int num_ctx, int num_predict, double timeout,
                                      const std::function<bool()>& cancel_check) {
    provider_support::check_cancel(cancel_check);
    // Streaming is used exactly when a cancel_check exists, so a cancel can act between lines;
    // without one the call waits for one complete body.
    const bool stream = static_cast<bool>(cancel_check);

    http::Request request;
    request.url = endpoint;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = request_body(model, prompt, stream, num_ctx, num_predict);
    request.timeout = timeout;
    request.cancel_check = cancel_check;

    QString answer;
    try {
        // This path returns directly and skips the empty check below, because
        // plain_generate_answer already throws on an empty trimmed response.
        if (!stream) return plain_generate_answer(http::fetch(request).body);
        StreamReader reader;
        http::read_lines(request, [&reader](const QByteArray& line) { return reader.take_line(line); });
        answer = reader.answer();
    } catch (const http::Cancelled&) {
        provider_support::throw_cancelled();
    } catch (const http::Error& e) {
        // An error status gets the same message as a failed connection; every other kind keeps its
        // own text after the UNREADABLE prefix.
        if (e.kind() == http::Error::Kind::Connection || e.kind() == http::Error::Kind::Status)
            throw RuntimeError(CANNOT_CONNECT);
        throw RuntimeError(UNREADABLE + e.message());
    }
    // Only the streaming path reaches this; a stream that ended without any non-blank response
    // text fails here.
    if (answer.isEmpty()) throw RuntimeError(NO_ANSWER + NO_TEXT);
    return answer;
}
