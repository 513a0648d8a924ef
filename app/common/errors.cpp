#include "app/common/errors.h"

#include "app/common/json_errors.h"

#include <new>

QString error_message(const std::exception& error) {
    if (const auto* value = dynamic_cast<const ValueError*>(&error)) return value->message();
    if (const auto* runtime = dynamic_cast<const RuntimeError*>(&error)) return runtime->message();
    // A JSON value of an unexpected kind that a reader met: never the library's English.
    if (const auto* json = dynamic_cast<const nlohmann::json::exception*>(&error)) return json_exception_text(*json);
    if (dynamic_cast<const std::bad_alloc*>(&error)) return QStringLiteral("記憶體不足");
    return QString::fromUtf8(error.what());
}
