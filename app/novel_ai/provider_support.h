#pragma once
// Pieces the model providers share: cancellation, reading reply JSON, the text of `error`
// members, and the messages of failed cloud calls.
#include "app/common/json_text.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace http {
class Error;
}

namespace provider_support {

// The text of a stopped model call.
inline const QString CANCELLED_TEXT = QStringLiteral("AI 回答已停止");

// Raises GenerationCancelledError (CANCELLED_TEXT).
[[noreturn]] void throw_cancelled();
// Raises GenerationCancelledError when a cancel_check is given and returns true.
void check_cancel(const std::function<bool()>& cancel_check);

// Strict UTF-8 decoding (a leading byte-order mark is kept as U+FEFF); ValueError with the cause.
QString decode_utf8(const QByteArray& bytes);
// Text of an `error` value: an object's `message`, else its `code`, else `fallback`; any other
// value as text, or `fallback` when it is empty.
QString error_text(const ordered_json& error, const QString& fallback);

// Messages of a failed cloud exchange: "無法連線到 API：…", "API 回應無法讀取：…",
// "API 回應超過安全大小限制。", or "API 呼叫失敗（HTTP n）：detail".
// `chat` selects how the detail of an error status is read (chat completions differ from the
// Anthropic and Gemini replies in which `error` member counts and in the fallback text).
QString cloud_failure_message(const http::Error& error, bool chat);

inline const QString UNREADABLE_PREFIX = QStringLiteral("API 回應無法讀取：");
inline const QString TOO_LARGE_MESSAGE = QStringLiteral("API 回應超過安全大小限制。");

}  // namespace provider_support
