#pragma once
// The author's words for a JSON text that cannot be read: the cause in Chinese with its place,
// "JSON 格式錯誤：第 15 行第 131 字，文字編碼不正確（不是有效的 UTF-8）". Never the parser's English,
// never the bytes it last read (which may be a broken character). Lines and characters count from 1;
// a character is a code point, and a byte that begins none counts as one.
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

// A parse failure of `input` (the whole text given to the parser).
QString json_parse_failure_text(const QByteArray& input, const nlohmann::json::parse_error& error);
// Lists and objects nested deeper than `max_depth`: the bracket at byte `offset` goes one too deep.
QString json_nesting_failure_text(const QByteArray& input, qsizetype offset, int max_depth);
// A byte-order mark where the store allows none.
QString json_byte_order_mark_text();
// Any other failure of the JSON library (a value of the wrong type, a missing key), as the text the
// author sees; used by error_message for an exception that escaped a reader.
QString json_exception_text(const nlohmann::json::exception& error);
