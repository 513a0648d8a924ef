/*
 * row and file_of build valid store text, and refused derives from it the cases the store must
 * refuse: oversized content, too many rows, wrong shapes, bad row fields and undecodable bytes.
 * Each case pairs a name and the bytes with the expected message, and a trailing true marks
 * messages that must be followed by a cause.
 */
#pragma once
// recognition_templates.json contents that the template store must refuse, shared by the store's
// tests and the library's (which must go on without custom templates).
#include "tests/support/test_env.h"

#include <QByteArray>

#include <vector>

namespace template_files {

// A valid row object as compact JSON text.
inline QByteArray row(const QByteArray& id, const QByteArray& extra = {}) {
    // The id goes in unescaped, and extra lands right before the closing brace, so it must start
    // with a comma.
    return "{\"category\": \"item\", \"name\": \"N" + id + "\", \"template_id\": \"" + id + "\"" + extra + "}";
}

// `count` valid rows in the usual file object.
inline QByteArray file_of(int count) {
    QByteArray rows;
    // Ids run from t0 to t(count-1); a comma precedes every row but the first.
    for (int i = 0; i < count; ++i) rows += (i ? "," : "") + row("t" + QByteArray::number(i));
    return "{\"format_version\": 1, \"templates\": [" + rows + "]}";
}

inline std::vector<testenv::BadStoreFile> refused() {
    // The read prefix is followed either by a specific reason or, in the flagged cases, by the
    // parser's cause.
    const QString too_large = QStringLiteral("識別範本資料超過安全大小限制。");
    const QString shape = QStringLiteral("識別範本資料格式或數量不正確。");
    const QString read = QStringLiteral("無法讀取識別範本：");
    QByteArray padded = file_of(1);
    // Whitespace inserted after the opening brace keeps the JSON valid while bringing the size to
    // exactly 2,000,001 bytes, so only the size check can refuse it.
    padded.insert(1, QByteArray(2'000'001 - padded.size(), ' '));  // 2,000,001 bytes, valid JSON
    // Balanced brackets, but 2000 levels deep.
    QByteArray deep = QByteArray(2000, '[') + QByteArray(2000, ']');
    return {
        {"over 2,000,000 bytes", padded, too_large},
        {"2001 rows", file_of(2001), shape},
        {"2001 rows as a bare list", "[" + QByteArray("{\"category\": \"x\"},").repeated(2000) + "{\"category\": \"x\"}]",
         shape},
        {"a number at the top", "42", shape},
        {"templates not a list", "{\"templates\": {\"category\": \"item\"}}", shape},
        {"a row that is no object", "{\"templates\": [" + row("a") + ", \"item\"]}",
         read + QStringLiteral("識別範本格式不正確。")},
        {"a row without category", "{\"templates\": [{\"name\": \"青雲劍\"}]}",
         read + QStringLiteral("識別範本必須指定類型。")},
        {"layer custom", "{\"templates\": [" + row("a", ", \"layer\": \"custom\"") + "]}",
         read + QStringLiteral("不支援的識別範本層級。")},
        {"status unknown", "{\"templates\": [" + row("a", ", \"status\": \"done\"") + "]}",
         read + QStringLiteral("不支援的識別範本核准狀態。")},
        {"priority high", "{\"templates\": [" + row("a", ", \"priority\": \"high\"") + "]}", read, true},
        {"a byte-order mark", "\xEF\xBB\xBF" + file_of(1), read, true},
        {"invalid UTF-8", "{\"templates\": [{\"category\": \"\xC3\x28\"}]}", read, true},
        {"deep nesting", deep, read, true},
        {"not JSON", "{\"templates\": [", read, true},
    };
}

}  // namespace template_files
