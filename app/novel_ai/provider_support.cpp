/*
 * Helpers shared by the providers: cancellation through GenerationCancelledError, strict UTF-8
 * decoding, readable text from a JSON `error` value, and one user message per kind of http::Error.
 * For an error status, status_detail parses the reply body and uses error_text to choose its text.
 */
#include "app/novel_ai/provider_support.h"

#include "app/common/errors.h"
#include "app/common/http_client.h"

#include <QStringDecoder>

namespace provider_support {

namespace {

const QString UNKNOWN_ERROR = QStringLiteral("未知錯誤");
const QString REFUSED = QStringLiteral("伺服器拒絕請求");

// A body that is not JSON, or not an object, gives the HTTP reason, or REFUSED when the reason is
// empty. For chat, `error` counts only when truthy, with UNKNOWN_ERROR as the fallback. Otherwise
// a present `error` is used as is, and the whole body when there is none. Example:
// {"error":{"message":"bad key"}} gives "bad key".
QString status_detail(const http::Error& error, bool chat) {
    const QString reason_text = error.reason().isEmpty() ? REFUSED : error.reason();
    ordered_json body;
    try {
        body = parse_json(error.body(), true);
    } catch (const ValueError&) {
        return reason_text;
    }
    if (!body.is_object()) return reason_text;
    const auto it = body.find("error");
    const bool use_member = it != body.end() && (!chat || json_is_truthy(*it));
    return error_text(use_member ? *it : body, chat ? UNKNOWN_ERROR : REFUSED);
}

}  // namespace

void throw_cancelled() { throw GenerationCancelledError(CANCELLED_TEXT); }

void check_cancel(const std::function<bool()>& cancel_check) {
    if (cancel_check && cancel_check()) throw_cancelled();
}

QString decode_utf8(const QByteArray& bytes) {
    // ConvertInitialBom keeps a leading byte-order mark as U+FEFF in the result; hasError reports
    // any invalid sequence in the bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString result = decoder(bytes);
    if (decoder.hasError()) throw ValueError(QStringLiteral("invalid UTF-8 byte sequence"));
    return result;
}

QString error_text(const ordered_json& error, const QString& fallback) {
    if (error.is_object()) {
        // `message` is tried before `code`, so {"message":"quota","code":429} gives "quota".
        for (const char* key : {"message", "code"}) {
            const auto it = error.find(key);
            if (it != error.end() && json_is_truthy(*it)) return json_to_text(*it);
        }
        return fallback;
    }
    if (!json_is_truthy(error)) return fallback;
    return json_to_text(error);
}

QString cloud_failure_message(const http::Error& error, bool chat) {
    switch (error.kind()) {
    case http::Error::Kind::Connection: return QStringLiteral("無法連線到 API：") + error.message();
    case http::Error::Kind::TooLarge: return TOO_LARGE_MESSAGE;
    case http::Error::Kind::Status:
        return QStringLiteral("API 呼叫失敗（HTTP %1）：").arg(error.status()) + status_detail(error, chat);
    // Read errors, and any kind not listed, fall through to the UNREADABLE prefix.
    case http::Error::Kind::Read: break;
    }
    return UNREADABLE_PREFIX + error.message();
}

}  // namespace provider_support
