#pragma once
// One JSON writer for stores, canonical hashes and request bodies, reproducing exactly
// the bytes of the common Python `json.dumps` option sets, so that a digest or a body never
// depends on the call site that formatted it.
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

using ordered_json = nlohmann::ordered_json;

struct JsonTextOptions {
    int indent = -1;                  // -1: everything on one line
    std::string item_separator = ", ";
    std::string key_separator = ": ";
    bool sort_keys = false;           // by code point of the key
    bool ensure_ascii = true;         // escape non-ASCII as \uXXXX (surrogate pairs)

    // indent 2, "," / ": ", stored key order, non-ASCII kept: every store file.
    static JsonTextOptions store();
    // sorted keys, "," / ":", non-ASCII kept: canonical hashes.
    static JsonTextOptions canonical();
    // one line, ", " / ": ", stored order, ASCII only (Python's defaults).
    static JsonTextOptions python_default();
};

std::string dump_json(const ordered_json& value, const JsonTextOptions& options);
// Appends the encoding to `out` (reserving its estimated size first).
void dump_json_into(std::string& out, const ordered_json& value, const JsonTextOptions& options);
QByteArray dump_json_bytes(const ordered_json& value, const JsonTextOptions& options);
// Appends one JSON string (quotes included) as dump_json writes it.
void append_json_string(std::string& out, std::string_view utf8, bool ensure_ascii);
// Writes the escape of an ASCII character that JSON text cannot hold as it is (a control character,
// '"' or a backslash; DEL too in ASCII mode) at `to`: a short form such as \n, else \u00XX. Gives the end.
char* write_json_escape(char* to, unsigned char c);

// Python's json reader gives up at about this depth; deeper input is hostile.
inline constexpr int MAX_JSON_DEPTH = 1000;

// Strict parse of UTF-8 JSON bytes. A leading byte-order mark fails (stores must not carry one)
// unless allow_bom is set. Arrays and objects nested deeper than MAX_JSON_DEPTH fail before
// parsing: copying, writing or printing such a value would recurse once per level and a hostile
// file could exhaust the stack. A repeated key keeps its first place and takes its last value, as
// in Python. Throws ValueError with the cause in the author's words and its place (json_errors.h).
ordered_json parse_json(const QByteArray& bytes, bool allow_bom = false);

// Python's truth value of a JSON value: null, false, 0, 0.0, "" and empty arrays and objects are false.
bool json_is_truthy(const ordered_json& value);

// Python's str() of a JSON value: strings as they are, null "None", booleans "True"/"False",
// integers in decimal, floats as Python prints them (800.0, 1e+16), arrays and objects as Python's repr.
QString json_to_text(const ordered_json& value);
// The same, but empty for a false value (null, false, zero, an empty text or container).
QString json_truthy_text(const ordered_json& value);
// The text of a string member; a missing or null member gives `fallback`, other values their str().
QString json_text_field(const ordered_json& object, const char* key, const QString& fallback = QString());
// Python's str(data.get(key) or ""): a missing member or a false value (null, false, 0, "", an empty
// list or object) gives an empty text, any other value its str().
QString json_text_or_empty(const ordered_json& object, const char* key);

// Python's float() of a JSON value: numbers and booleans, and texts of a number (Unicode white space
// around it, decimal digits of any script, "_" between digits, an exponent, "inf", "infinity" and
// "nan" in any case, each with an optional sign). nullopt where float() raises (null, lists,
// objects, other texts). Too large a text gives an infinity, too small a one zero, as in Python.
std::optional<double> json_to_float(const ordered_json& value);
// json_to_float of a member; a missing member gives `fallback` (a null one is no number).
std::optional<double> json_float_member(const ordered_json& object, const char* key, double fallback);
// Python's int() of a JSON value: booleans 0 or 1, integers as they are, finite floats cut toward
// zero, a text holding a decimal whole number (white space around it, a sign, Unicode decimal
// digits, single underscores between digits); values beyond 64 bits are clamped. nullopt for
// anything else (null, an empty or other text, a list or an object, NaN or infinity).
std::optional<qint64> json_whole_number(const ordered_json& value);

// Refuses JSON text whose lists and objects nest deeper than max_depth, before it is parsed, so
// that no hostile file can exhaust the stack of a later recursive step (copying, printing).
// Throws ValueError with the cause and the place of the first bracket too deep.
void check_json_depth(const QByteArray& bytes, int max_depth = MAX_JSON_DEPTH);

// Conversions between QString and the UTF-8 std::string that nlohmann holds.
inline std::string to_std(const QString& s) { return s.toStdString(); }
// Qt's UTF-8 decoder drops a leading byte-order mark; a text that begins with U+FEFF keeps it.
inline QString to_q(const std::string& s) {
    if (s.starts_with("\xEF\xBB\xBF"))
        return QChar(0xFEFF) + QString::fromUtf8(s.data() + 3, static_cast<qsizetype>(s.size()) - 3);
    return QString::fromStdString(s);
}
