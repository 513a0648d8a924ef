#include "app/common/errors.h"

QString error_message(const std::exception& error) {
    if (const auto* value = dynamic_cast<const ValueError*>(&error)) return value->message();
    if (const auto* runtime = dynamic_cast<const RuntimeError*>(&error)) return runtime->message();
    return QString::fromUtf8(error.what());
}
