#include "app/novel_ai/provider_support.h"

#include "app/common/errors.h"
#include "app/common/http_client.h"

#include <QStringDecoder>

namespace provider_support {

namespace {

const QString kUnknownError = QStringLiteral("未知錯誤");
const QString kRefused = QStringLiteral("伺服器拒絕請求");

QString status_detail(const http::Error& error, bool chat) {
    const QString reason_text = error.reason().isEmpty() ? kRefused : error.reason();
    ordered_json body;
    try {
        body = parse_reply_json(error.body(), true);
    } catch (const ValueError&) {
        return reason_text;
    }
    if (!body.is_object()) return reason_text;
    const auto it = body.find("error");
    const bool use_member = it != body.end() && (!chat || is_truthy(*it));
    return error_text(use_member ? *it : body, chat ? kUnknownError : kRefused);
}

}  // namespace

void throw_cancelled() { throw GenerationCancelledError(QStringLiteral("AI 回答已停止")); }

void check_cancel(const std::function<bool()>& cancel_check) {
    if (cancel_check && cancel_check()) throw_cancelled();
}

QString decode_utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString result = decoder(bytes);
    if (decoder.hasError()) throw ValueError(QStringLiteral("invalid UTF-8 byte sequence"));
    return result;
}

ordered_json parse_reply_json(const QByteArray& bytes, bool allow_bom) {
    return parse_json(bytes, allow_bom);
}

bool is_truthy(const ordered_json& value) {
    switch (value.type()) {
    case ordered_json::value_t::null: return false;
    case ordered_json::value_t::boolean: return value.get<bool>();
    case ordered_json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case ordered_json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case ordered_json::value_t::number_float: return value.get<double>() != 0.0;
    case ordered_json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case ordered_json::value_t::array:
    case ordered_json::value_t::object: return !value.empty();
    default: return false;
    }
}

QString error_text(const ordered_json& error, const QString& fallback) {
    if (error.is_object()) {
        for (const char* key : {"message", "code"}) {
            const auto it = error.find(key);
            if (it != error.end() && is_truthy(*it)) return json_to_text(*it);
        }
        return fallback;
    }
    if (!is_truthy(error)) return fallback;
    return json_to_text(error);
}

QString cloud_failure_message(const http::Error& error, bool chat) {
    switch (error.kind()) {
    case http::Error::Kind::Connection: return QStringLiteral("無法連線到 API：") + error.message();
    case http::Error::Kind::TooLarge: return kTooLargeMessage;
    case http::Error::Kind::Status:
        return QStringLiteral("API 呼叫失敗（HTTP %1）：").arg(error.status()) + status_detail(error, chat);
    case http::Error::Kind::Read: break;
    }
    return kUnreadablePrefix + error.message();
}

}  // namespace provider_support
