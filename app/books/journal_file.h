#pragma once
// What the book's two journals (the restore's and the multi-store apply's) share when they are read
// back: the size limit, the format check and the rule that a name they give stays a plain name.
#include "app/common/errors.h"
#include "app/common/json_store.h"

#include <QString>

#include <optional>

namespace journal_file {

// A name that can only ever mean a file or folder directly inside the folder it is joined onto.
inline bool is_plain_name(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// The journal at `path` as a JSON object of `format_version`, or nothing when there is none.
// `name` is how the messages call the file ("還原紀錄檔", "操作紀錄檔").
inline std::optional<ordered_json> read(const QString& path, qint64 max_bytes, int format_version, const QString& name) {
    JsonReadOptions options;
    options.max_bytes = max_bytes;
    std::optional<ordered_json> payload;
    try {
        payload = read_json_file(path, options);
    } catch (const StoreTooLargeError&) {
        throw RuntimeError(name + QStringLiteral("過大"));
    }
    if (!payload) return std::nullopt;
    if (!payload->is_object()) throw RuntimeError(name + QStringLiteral("格式不正確"));
    const auto version = payload->find("format_version");
    if (version == payload->end() || !version->is_number_integer() || version->get<qint64>() != format_version)
        throw RuntimeError(name + QStringLiteral("版本不受支援"));
    return payload;
}

}  // namespace journal_file
