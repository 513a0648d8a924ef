/*
 * Writes ordered_json values as text that matches Python's json.dumps byte for byte under a
 * JsonTextOptions set. It also parses JSON bytes into ordered_json, and converts values the way
 * Python's bool(), str(), float() and int() would. dump_json and its variants reserve an estimated
 * size, then write_value recurses, handing strings to write_string and finite floats to
 * write_float. parse_json strips an allowed byte-order mark and runs check_json_depth over the raw
 * text. It then feeds nlohmann's SAX parser into OrderedJsonBuilder, which keeps a stack of open
 * containers and merges repeated keys. json_to_text and python_repr call each other to print
 * nested containers.
 */
#include "app/common/json_text.h"
#include "app/common/json_text_nested.h"

#include "app/common/errors.h"
#include "app/common/json_errors.h"
#include "app/common/text.h"

#include <QStringList>

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <memory>
#include <unordered_map>
#include <vector>

JsonTextOptions JsonTextOptions::store() {
    return {.indent = 2, .item_separator = ",", .key_separator = ": ", .sort_keys = false, .ensure_ascii = false};
}

JsonTextOptions JsonTextOptions::canonical() {
    return {.indent = -1, .item_separator = ",", .key_separator = ":", .sort_keys = true, .ensure_ascii = false};
}

// Value-initialized from the member defaults, so it takes them all as declared.
JsonTextOptions JsonTextOptions::python_default() { return JsonTextOptions{}; }

namespace {

const char HEX[] = "0123456789abcdef";

// Always writes four hex digits, so callers must pass values below 0x10000; a larger code point is
// split into a surrogate pair first.
void append_u_escape(std::string& out, unsigned unit) {
    out += "\\u";
    out += HEX[(unit >> 12) & 0xF];
    out += HEX[(unit >> 8) & 0xF];
    out += HEX[(unit >> 4) & 0xF];
    out += HEX[unit & 0xF];
}

// Decodes one UTF-8 sequence starting at s[i]; returns the code point and advances i.
// Strings held by the JSON value are valid UTF-8 (the parser and QString conversion ensure it).
char32_t decode_utf8(std::string_view s, size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { ++i; return c; }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    // The mask keeps the payload bits of the lead byte: 0x3F >> 1 = 0x1F for a two-byte lead, 0x0F
    // for three bytes, 0x07 for four.
    char32_t cp = c & (0x3F >> extra);
    ++i;
    // Each continuation byte adds its low six bits; the bound on i stops at the end of the text.
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return cp;
}

// Which bytes of a UTF-8 string need an escape: controls, '"' and '\\'; in ASCII mode also DEL and
// every byte of a multi-byte sequence.
constexpr std::array<bool, 256> make_escape_table(bool ascii) {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = c < 0x20 || c == '"' || c == '\\' || (ascii && c >= 0x7F);
    return table;
}
// Built at compile time; write_string picks one table per call and tests each byte with a single
// lookup.
constexpr std::array<bool, 256> ESCAPE_UTF8 = make_escape_table(false);
constexpr std::array<bool, 256> ESCAPE_ASCII = make_escape_table(true);

// An upper bound guess of the encoded size, so that a large store is written into one buffer
// without repeated growth.
size_t estimated_size(const ordered_json& v, int indent, int level) {
    // Per member: its indentation plus room for a newline and separators when indenting, else two
    // bytes for a separator.
    const size_t line = indent >= 0 ? static_cast<size_t>(indent) * static_cast<size_t>(level + 1) + 4 : 2;
    switch (v.type()) {
    // The text, one extra byte in sixteen as room for escapes, and two quotes.
    case ordered_json::value_t::string: return v.get_ref<const std::string&>().size() + v.get_ref<const std::string&>().size() / 16 + 2;
    case ordered_json::value_t::array: {
        size_t total = 2;
        for (const auto& item : v) total += line + estimated_size(item, indent, level + 1);
        return total;
    }
    case ordered_json::value_t::object: {
        size_t total = 2;
        // Four bytes per key cover its quotes and the key separator.
        for (auto it = v.begin(); it != v.end(); ++it) total += line + it.key().size() + 4 + estimated_size(it.value(), indent, level + 1);
        return total;
    }
    // Numbers, booleans and null all get a flat 24 bytes.
    default: return 24;
    }
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out += '"';
    // run_start marks the first byte not yet copied; flush copies s[run_start, end) unchanged.
    size_t run_start = 0;
    size_t i = 0;
    const size_t n = s.size();
    auto flush = [&](size_t end) {
        if (end > run_start) out.append(s.data() + run_start, end - run_start);
    };
    const bool* escape = ensure_ascii ? ESCAPE_ASCII.data() : ESCAPE_UTF8.data();
    // Each pass copies a run of bytes that need no escape, then escapes exactly one character and
    // starts a new run after it.
    while (i < n) {
        // Long runs of plain text (most of a manuscript) are copied in one piece.
        while (i < n && !escape[static_cast<unsigned char>(s[i])]) ++i;
        if (i >= n) break;
        const auto c = static_cast<unsigned char>(s[i]);
        flush(i);
        // ASCII bytes that reach here are controls, a quote, a backslash or, in ASCII mode, DEL;
        // the escape is at most six bytes.
        if (c < 0x80) {
            char escaped[6];
            const char* end = write_json_escape(escaped, c);
            out.append(escaped, static_cast<size_t>(end - escaped));
            ++i;
        } else {
            // ensure_ascii and a non-ASCII sequence.
            const char32_t cp = decode_utf8(s, i);
            // Above U+FFFF a UTF-16 surrogate pair is written: U+1F600 gives v = 0xF600, high
            // 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
            if (cp >= 0x10000) {
                const char32_t v = cp - 0x10000;
                append_u_escape(out, 0xD800 + (v >> 10));
                append_u_escape(out, 0xDC00 + (v & 0x3FF));
            } else {
                append_u_escape(out, cp);
            }
        }
        // decode_utf8 has already moved i past the whole sequence.
        run_start = i;
    }
    // Copies the last run; for a text with nothing to escape this is the only copy.
    flush(n);
    out += '"';
}

// Python's repr() of a float: the shortest digits that read back to the same value (closest to it
// when several are as short), in positional form for decimal exponents -4..15, else as 1.5e+16.
// nlohmann's own output differs: it switches to the exponent form from 1e15 on, and its Grisu2
// digits are now and then not the shortest.
void write_float(std::string& out, double d) {
    char buf[64];
    // Scientific format without a precision gives the shortest digits that read back to d, with an
    // exponent of at least two digits, such as 1.2345e+03.
    const auto result = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string sci(buf, result.ptr);
    const auto e = sci.find('e');
    // write_value sends only finite values here, and each has an exponent part, so e is always
    // found.
    const int exponent = std::atoi(sci.c_str() + e + 1);
    if (exponent < -4 || exponent >= 16) {
        out += sci;  // "1e+16", "1.5e-07": the same spelling as Python's
        return;
    }
    const bool negative = sci.front() == '-';
    std::string digits;
    // Keeps the significant digits without sign or point: "-1.2345e+03" gives 12345.
    for (size_t i = negative ? 1 : 0; i < e; ++i)
        if (sci[i] != '.') digits += sci[i];
    if (negative) out += '-';
    const int point = exponent + 1;  // digits before the decimal point
    // Below one: 1.5e-04 has point -3, giving "0.", three zeros and 15, that is 0.00015.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        // Point inside the digits: 1.2345e+03 has point 4, giving 1234.5.
        out.append(digits, 0, static_cast<size_t>(point));
        out += '.';
        out.append(digits, static_cast<size_t>(point));
    }
}

// Only called when indent is 0 or more; indent 0 still breaks lines but adds no spaces.
void newline_indent(std::string& out, int indent, int level) {
    out += '\n';
    out.append(static_cast<size_t>(indent) * static_cast<size_t>(level), ' ');
}

// Recurses once per nesting level; level is the depth of v, so members go on level + 1 and the
// closing bracket back on level.
void write_value(std::string& out, const ordered_json& v, const JsonTextOptions& o, int level) {
    switch (v.type()) {
    case ordered_json::value_t::null: out += "null"; return;
    case ordered_json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case ordered_json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case ordered_json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case ordered_json::value_t::number_float: {
        const double d = v.get<double>();
        // Non-finite floats become the bare words NaN, Infinity and -Infinity, which Python's
        // writer emits by default though standard JSON has no such tokens.
        if (std::isnan(d)) { out += "NaN"; return; }
        if (std::isinf(d)) { out += d > 0 ? "Infinity" : "-Infinity"; return; }
        write_float(out, d);
        return;
    }
    case ordered_json::value_t::string: write_string(out, v.get_ref<const std::string&>(), o.ensure_ascii); return;
    case ordered_json::value_t::array: {
        // An empty container stays on one line even when indenting, as in Python.
        if (v.empty()) { out += "[]"; return; }
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            // The separator comes before the line break, so with store() a line ends in a comma
            // and carries no trailing space.
            if (!first) out += o.item_separator;
            first = false;
            if (o.indent >= 0) newline_indent(out, o.indent, level + 1);
            write_value(out, item, o, level + 1);
        }
        if (o.indent >= 0) newline_indent(out, o.indent, level);
        out += ']';
        return;
    }
    case ordered_json::value_t::object: {
        if (v.empty()) { out += "{}"; return; }
        out += '{';
        // Sorting works on iterators, so the object keeps its stored order; stable_sort leaves
        // equal keys in stored order.
        std::vector<ordered_json::const_iterator> items;
        items.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) items.push_back(it);
        // Byte order of UTF-8 equals code-point order.
        if (o.sort_keys)
            std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
        bool first = true;
        for (const auto& it : items) {
            if (!first) out += o.item_separator;
            first = false;
            if (o.indent >= 0) newline_indent(out, o.indent, level + 1);
            // Keys are escaped like string values, under the same ensure_ascii setting.
            write_string(out, it.key(), o.ensure_ascii);
            out += o.key_separator;
            write_value(out, it.value(), o, level + 1);
        }
        if (o.indent >= 0) newline_indent(out, o.indent, level);
        out += '}';
        return;
    }
    // Binary and discarded values are written as null.
    default:
        out += "null";
    }
}

// Python's str.isprintable(): everything but controls, format characters, surrogates, private use,
// unassigned code points and separators other than the ASCII space.
bool python_printable(char32_t c) {
    // The ASCII space is the one separator Python counts as printable.
    if (c == ' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_SURROGATE: case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR: case U_SPACE_SEPARATOR:
        return false;
    default:
        return true;
    }
}

QString python_repr_string(const QString& s) {
    // Double quotes only when the text holds a single quote and no double quote, so it's becomes
    // "it's"; a text with both keeps single quotes and escapes them.
    const bool use_double = s.contains('\'') && !s.contains('"');
    const QChar quote = use_double ? '"' : '\'';
    QString out(quote);
    // Works on whole code points, so a character above U+FFFF is tested and escaped once, not as
    // two surrogates.
    for (const char32_t c : s.toUcs4()) {
        if (c == '\\') out += "\\\\";
        else if (c == quote.unicode()) out += QString("\\") + quote;
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (!python_printable(c)) {
            if (c < 0x100) out += QString("\\x%1").arg(static_cast<uint>(c), 2, 16, QChar('0'));
            else if (c < 0x10000) out += QString("\\u%1").arg(static_cast<uint>(c), 4, 16, QChar('0'));
            else out += QString("\\U%1").arg(static_cast<uint>(c), 8, 16, QChar('0'));
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    out += quote;
    return out;
}

QString python_repr(const ordered_json& v) {
    // Strings are quoted here, while json_to_text returns a top-level string bare; keys get the
    // same quoting.
    if (v.is_string()) return python_repr_string(to_q(v.get<std::string>()));
    if (v.is_array()) {
        QStringList parts;
        for (const auto& item : v) parts << python_repr(item);
        // Items are joined with ", " as Python's list repr does.
        return "[" + parts.join(", ") + "]";
    }
    if (v.is_object()) {
        QStringList parts;
        for (auto it = v.begin(); it != v.end(); ++it)
            parts << python_repr_string(to_q(it.key())) + ": " + python_repr(it.value());
        return "{" + parts.join(", ") + "}";
    }
    // Scalars go to json_to_text, giving None, True, False or the number as Python prints it.
    return json_to_text(v);
}

}  // namespace

// Writes exactly two or six bytes and returns the byte after the last, so a six-byte buffer always
// suffices.
char* write_json_escape(char* to, unsigned char c) {
    const char* short_form = nullptr;
    switch (c) {
    case '"': short_form = "\\\""; break;
    case '\\': short_form = "\\\\"; break;
    case '\n': short_form = "\\n"; break;
    case '\r': short_form = "\\r"; break;
    case '\t': short_form = "\\t"; break;
    case '\b': short_form = "\\b"; break;
    case '\f': short_form = "\\f"; break;
    default: break;
    }
    if (short_form) {
        *to++ = short_form[0];
        *to++ = short_form[1];
        return to;
    }
    *to++ = '\\';
    *to++ = 'u';
    *to++ = '0';
    *to++ = '0';
    *to++ = HEX[(c >> 4) & 0xF];
    *to++ = HEX[c & 0xF];
    return to;
}

// An object's members live in a vector, so reserving the count lets that many appends proceed
// without reallocating.
ordered_json json_object_with_room(size_t members) {
    ordered_json object = ordered_json::object();
    object.get_ref<ordered_json::object_t&>().reserve(members);
    return object;
}

void append_json_member(ordered_json& object, std::string key, ordered_json value) {
    // Calls the vector's emplace_back directly, skipping ordered_map's insert, which first
    // searches every existing key; no check is made, so a key appended twice appears twice in the
    // output.
    object.get_ref<ordered_json::object_t&>().ordered_json::object_t::Container::emplace_back(std::move(key),
                                                                                           std::move(value));
}

void append_json_string(std::string& out, std::string_view utf8, bool ensure_ascii) {
    write_string(out, utf8, ensure_ascii);
}

void dump_json_into_at(std::string& out, const ordered_json& value, const JsonTextOptions& options, int level) {
    // level lets a value be written as if it sat that deep in an enclosing document: members
    // indent level + 1 steps and the closing bracket level steps. The reservation adds to what out
    // already holds.
    out.reserve(out.size() + estimated_size(value, options.indent, level) + 16);
    write_value(out, value, options, level);
}

void dump_json_into(std::string& out, const ordered_json& value, const JsonTextOptions& options) {
    dump_json_into_at(out, value, options, 0);
}

std::string dump_json(const ordered_json& value, const JsonTextOptions& options) {
    std::string out;
    dump_json_into(out, value, options);
    return out;
}

QByteArray dump_json_bytes(const ordered_json& value, const JsonTextOptions& options) {
    const std::string s = dump_json(value, options);
    // The text is copied once more into the byte array.
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

namespace {

// Builds the parsed value from the parser's events. nlohmann's own builder finds each key of an
// object by a linear search of the keys before it, so one wide object (a hostile file of a few
// hundred thousand keys) takes hours; here an object gets a hash index of its keys once it is
// wide. A repeated key keeps its first place and takes its last value, as Python's reader does.
// Nesting needs no check here: parse_json refuses deep input before the parser sees it, and the
// parser itself keeps its own stack.
class OrderedJsonBuilder {
public:
    using number_integer_t = ordered_json::number_integer_t;
    using number_unsigned_t = ordered_json::number_unsigned_t;
    using number_float_t = ordered_json::number_float_t;
    using string_t = ordered_json::string_t;
    using binary_t = ordered_json::binary_t;

    // Each scalar event puts one value into the innermost open container, or into root_ when none
    // is open.
    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(number_integer_t value) { return put(value); }
    bool number_unsigned(number_unsigned_t value) { return put(value); }
    // The number's source text is ignored; only the parsed double is kept.
    bool number_float(number_float_t value, const string_t&) { return put(value); }
    bool string(string_t& value) { return put(std::move(value)); }
    bool binary(binary_t& value) { return put(ordered_json::binary(std::move(value))); }
    // The size hint is ignored; the container is placed first and then becomes the innermost
    // frame, so its members go into it in place.
    bool start_object(std::size_t) { return open(ordered_json::object()); }
    bool start_array(std::size_t) { return open(ordered_json::array()); }
    // The key waits in key_ until the next value event places the member.
    bool key(string_t& key) {
        key_ = std::move(key);
        return true;
    }
    // Both closers only drop the innermost frame.
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    [[noreturn]] bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // Thrown as what it is (the parser hands a parse error over as its base), so that its
        // place reaches the message.
        if (const auto* parse = dynamic_cast<const nlohmann::detail::parse_error*>(&error)) throw *parse;
        // Any other error is rethrown as the base exception type, which parse_json reports through
        // json_exception_text.
        throw error;
    }

    // Moves the root out, so it is read once, after sax_parse returns.
    ordered_json result() { return std::move(root_); }

private:
    using object_t = ordered_json::object_t;
    // Up to this many keys a linear search is cheaper than keeping an index.
    static constexpr std::size_t INDEX_FROM = 64;

    // value points into the enclosing container's storage or at root_. Only the innermost
    // container grows while its frame is open, and a parent grows again only after its child's
    // frame is popped, so every pointer on the stack stays valid.
    struct Frame {
        ordered_json* value;
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;  // key -> place, for wide objects
    };

    // Returns where the value now lives, so open can push that address as a new frame.
    ordered_json* insert(ordered_json&& value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& frame = frames_.back();
        if (frame.value->is_array()) {
            frame.value->get_ref<ordered_json::array_t&>().push_back(std::move(value));
            return &frame.value->get_ref<ordered_json::array_t&>().back();
        }
        // The object's pairs as the vector they are (the map's own operator[] takes keys).
        object_t::Container& object = frame.value->get_ref<object_t&>();
        // place starts at the end, meaning a new key; finding the key moves it to the existing
        // member.
        std::size_t place = object.size();
        if (frame.index) {
            const auto found = frame.index->find(key_);
            if (found != frame.index->end()) place = found->second;
        } else {
            for (std::size_t i = 0; i < object.size(); ++i) {
                if (object[i].first == key_) {
                    place = i;
                    break;
                }
            }
        }
        // A repeated key: the member keeps its first position and takes the new value; the index
        // is unchanged.
        if (place < object.size()) {
            object[place].second = std::move(value);
            return &object[place].second;
        }
        // The index entry is added before key_ is moved into the vector, which would leave key_
        // empty.
        if (frame.index) frame.index->emplace(key_, place);
        object.emplace_back(std::move(key_), std::move(value));
        // At 64 keys the object switches to hashing: every key so far is indexed, with room for
        // twice that many to limit rehashing, and each later lookup is one hash probe.
        if (!frame.index && object.size() >= INDEX_FROM) {
            frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
            frame.index->reserve(object.size() * 2);
            for (std::size_t i = 0; i < object.size(); ++i) frame.index->emplace(object[i].first, i);
        }
        return &object.back().second;
    }

    bool put(ordered_json&& value) {
        insert(std::move(value));
        return true;
    }

    bool open(ordered_json&& container) {
        ordered_json* placed = insert(std::move(container));
        // A new frame starts without an index, so a small object never allocates one.
        frames_.push_back(Frame{placed, nullptr});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    // The parsed document; null until the first value arrives.
    ordered_json root_;
    std::vector<Frame> frames_;
    string_t key_;
};

}  // namespace

ordered_json parse_json(const QByteArray& bytes, bool allow_bom) {
    // These three bytes are the UTF-8 encoding of U+FEFF.
    const bool has_bom = bytes.startsWith("\xEF\xBB\xBF");
    if (has_bom && !allow_bom) throw ValueError(json_byte_order_mark_text());
    // The text after an allowed mark, which no editor shows: places are counted in it.
    const QByteArray text = has_bom ? QByteArray::fromRawData(bytes.constData() + 3, bytes.size() - 3) : bytes;
    // Runs on the text after the mark, so a nesting failure's place matches the parser's places,
    // and it throws before the builder sees any deep input.
    check_json_depth(text);
    try {
        OrderedJsonBuilder builder;
        // text shares the caller's bytes without copying; that memory lasts through this call.
        ordered_json::sax_parse(text.constData(), text.constData() + text.size(), &builder);
        return builder.result();
    } catch (const ordered_json::parse_error& error) {
        throw ValueError(json_parse_failure_text(text, error));
    } catch (const ordered_json::exception& error) {
        throw ValueError(json_exception_text(error));
    }
}

// Mirrors Python's bool(): any zero, -0.0 included, is false; a NaN compares unequal to zero and
// is true.
bool json_is_truthy(const ordered_json& value) {
    switch (value.type()) {
    case ordered_json::value_t::null: return false;
    case ordered_json::value_t::boolean: return value.get<bool>();
    case ordered_json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case ordered_json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case ordered_json::value_t::number_float: return value.get<double>() != 0.0;
    case ordered_json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case ordered_json::value_t::array:
    case ordered_json::value_t::object: return !value.empty();
    // Binary and discarded values count as false.
    default: return false;
    }
}

QString json_truthy_text(const ordered_json& value) {
    // A false value gives an empty text, so 0 and false give "" rather than "0" and "False".
    return json_is_truthy(value) ? json_to_text(value) : QString();
}

QString json_to_text(const ordered_json& value) {
    switch (value.type()) {
    case ordered_json::value_t::null: return QStringLiteral("None");
    case ordered_json::value_t::boolean: return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    // A top-level string comes back bare; only strings nested in arrays or objects are quoted, by
    // python_repr.
    case ordered_json::value_t::string: return to_q(value.get_ref<const std::string&>());
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float:
        // Numbers reuse the writer: 800.0 stays 800.0 and 1e16 becomes 1e+16; NaN and infinities
        // get the writer's spellings.
        return to_q(dump_json(value, JsonTextOptions::python_default()));
    default:
        return python_repr(value);
    }
}

QString json_text_field(const ordered_json& object, const char* key, const QString& fallback) {
    // A non-object, such as an array or null, gives fallback rather than throwing.
    if (!object.is_object()) return fallback;
    const auto it = object.find(key);
    // Only a missing or null member falls back; 0 still gives "0".
    if (it == object.end() || it->is_null()) return fallback;
    return json_to_text(*it);
}

QString json_text_or_empty(const ordered_json& object, const char* key) {
    if (!object.is_object()) return QString();
    const auto it = object.find(key);
    // Any false value, not only null, gives an empty text.
    if (it == object.end() || !json_is_truthy(*it)) return QString();
    return json_to_text(*it);
}

namespace {

// One or more ASCII digits, single underscores allowed between two of them; appends the digits.
bool read_digits(const std::string& s, size_t& i, std::string& out) {
    // A digit must come first, so a leading underscore fails. "1_000" appends 1000; in "1__0"
    // reading stops at the first underscore and the caller finds unread text.
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out.push_back(s[i++]);
    while (i < s.size()) {
        if (std::isdigit(static_cast<unsigned char>(s[i]))) {
            out.push_back(s[i++]);
        } else if (s[i] == '_' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            ++i;
        } else {
            break;
        }
    }
    return true;
}

// strtod in the C locale whatever the process locale is (the decimal point is always ".").
double c_strtod(const std::string& s) {
    // Created once, on first use, and kept for the life of the process.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(s.c_str(), nullptr, c_locale);
}

std::optional<double> float_from_text(const QString& raw) {
    // Decimal digits of every script read as their values; any other non-ASCII character fails.
    std::string s;
    // Each Unicode decimal digit becomes the ASCII digit of its value, so the grammar checks below
    // only see ASCII.
    for (const char32_t c : text::trimmed(raw).toUcs4()) {
        if (c < 0x80) {
            s.push_back(static_cast<char>(c));
        } else if (u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER) {
            s.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c))));
        } else {
            return std::nullopt;
        }
    }
    size_t i = 0;
    std::string cleaned;
    // cleaned gathers what strtod reads: sign, digits without underscores, point and exponent.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) cleaned.push_back(s[i++]);
    std::string rest = s.substr(i);
    std::transform(rest.begin(), rest.end(), rest.begin(), [](unsigned char c) { return std::tolower(c); });
    // Infinity words match only after an optional sign with nothing else around them: "-Inf" gives
    // -HUGE_VAL, "+inf" HUGE_VAL.
    if (rest == "inf" || rest == "infinity") return cleaned == "-" ? -HUGE_VAL : HUGE_VAL;
    if (rest == "nan") return std::nan("");

    // Digits are needed on at least one side of the point: ".5" and "5." pass, "." alone fails.
    const bool whole = read_digits(s, i, cleaned);
    bool fraction = false;
    if (i < s.size() && s[i] == '.') {
        cleaned.push_back(s[i++]);
        fraction = read_digits(s, i, cleaned);
    }
    if (!whole && !fraction) return std::nullopt;
    // An exponent must carry digits, so "1e" and "1e+" fail.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        cleaned.push_back(s[i++]);
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) cleaned.push_back(s[i++]);
        if (!read_digits(s, i, cleaned)) return std::nullopt;
    }
    // Any leftover character fails: " -1_234.5e2 " gives cleaned -1234.5e2, read as -123450, while
    // "1_" leaves the underscore unread.
    if (i != s.size()) return std::nullopt;
    return c_strtod(cleaned);
}

}  // namespace

std::optional<double> json_to_float(const ordered_json& value) {
    switch (value.type()) {
    case ordered_json::value_t::boolean: return value.get<bool>() ? 1.0 : 0.0;
    // A 64-bit integer beyond 2^53 is rounded to the nearest double.
    case ordered_json::value_t::number_integer: return static_cast<double>(value.get<std::int64_t>());
    case ordered_json::value_t::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
    case ordered_json::value_t::number_float: return value.get<double>();
    case ordered_json::value_t::string: return float_from_text(to_q(value.get_ref<const std::string&>()));
    default: return std::nullopt;
    }
}

std::optional<double> json_float_member(const ordered_json& object, const char* key, double fallback) {
    const auto it = object.find(key);
    // Only a missing member takes fallback; a present member that reads as no number, null
    // included, gives nullopt.
    return it == object.end() ? std::optional<double>(fallback) : json_to_float(*it);
}

void check_json_depth(const QByteArray& bytes, int max_depth) {
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    int depth = 0;
    while (p < end) {
        const char c = *p++;
        // Only brackets outside strings count; a quote opens a string whose contents are skipped.
        if (c == '"') {
            // Skip the text to its closing quote: a quote after an odd run of backslashes is escaped.
            for (;;) {
                // memchr jumps to the next quote; an escaped one sends the loop searching again
                // after it.
                const char* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
                if (!quote) return;  // an unclosed text: the parser reports it
                const char* back = quote;
                while (back > p && back[-1] == '\\') --back;
                p = quote + 1;
                // An even run of backslashes before the quote (none, two, ...) means it closes the
                // string; an odd run means the last backslash escapes it.
                if ((quote - back) % 2 == 0) break;
            }
        } else if (c == '[' || c == '{') {
            // With the default limit, the 1001st open bracket in a row fails; its offset is p - 1
            // because p has already moved past it.
            if (++depth > max_depth)
                throw ValueError(json_nesting_failure_text(bytes, p - 1 - bytes.constData(), max_depth));
        } else if (c == ']' || c == '}') {
            // Unmatched closers can drive depth below zero; the scan only counts, and the parser
            // then rejects the malformed text.
            --depth;
        }
    }
}

namespace {

constexpr qint64 WHOLE_MAX = std::numeric_limits<qint64>::max();
constexpr qint64 WHOLE_MIN = std::numeric_limits<qint64>::min();

std::optional<qint64> whole_number_of_text(const QString& raw) {
    const QList<uint> points = text::trimmed(raw).toUcs4();
    qsizetype i = 0;
    bool negative = false;
    // A lone sign or an empty text has no digits and fails.
    if (i < points.size() && (points[i] == '+' || points[i] == '-')) negative = points[i++] == '-';
    if (i >= points.size()) return std::nullopt;
    // Accumulated as a negative number, whose range holds the largest magnitude.
    qint64 value = 0;
    // clamped records that the magnitude left the 64-bit range; later characters are still
    // checked, so a bad one fails even then.
    bool clamped = false;
    bool after_digit = false;
    for (; i < points.size(); ++i) {
        if (points[i] == '_') {
            // An underscore needs a digit before it and a following character that is not an
            // underscore.
            if (!after_digit || i + 1 >= points.size() || points[i + 1] == '_') return std::nullopt;
            after_digit = false;
            continue;
        }
        const int digit = u_charDigitValue(static_cast<UChar32>(points[i]));
        // Both tests together admit only decimal digits (class Nd) of any script.
        if (digit < 0 || u_charType(static_cast<UChar32>(points[i])) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
        after_digit = true;
        if (clamped) continue;
        // Accumulating as a negative lets WHOLE_MIN itself be held. The test holds exactly when
        // value * 10 - digit would fall below WHOLE_MIN, and is made before computing it, so no
        // step overflows.
        if (value < (WHOLE_MIN + digit) / 10) {
            clamped = true;
            continue;
        }
        // "12" runs 0, -1, -12.
        value = value * 10 - digit;
    }
    if (clamped) return negative ? WHOLE_MIN : WHOLE_MAX;
    if (negative) return value;
    // Negating WHOLE_MIN would overflow, so "9223372036854775808" with no minus gives WHOLE_MAX,
    // while "-9223372036854775808" gives WHOLE_MIN exactly.
    return value == WHOLE_MIN ? WHOLE_MAX : -value;
}

}  // namespace

std::optional<qint64> json_whole_number(const ordered_json& value) {
    switch (value.type()) {
    case ordered_json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case ordered_json::value_t::number_integer: return value.get<std::int64_t>();
    case ordered_json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        // Unsigned values beyond the qint64 range clamp to WHOLE_MAX.
        return n > static_cast<std::uint64_t>(WHOLE_MAX) ? WHOLE_MAX : static_cast<qint64>(n);
    }
    case ordered_json::value_t::number_float: {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        // 9.2233720368547758e18 is 2^63, just past WHOLE_MAX, so any double at or beyond it clamps
        // and the cast below stays in range.
        if (d >= 9.2233720368547758e18) return WHOLE_MAX;
        if (d <= -9.2233720368547758e18) return WHOLE_MIN;
        // trunc cuts toward zero: -2.7 gives -2, 2.7 gives 2.
        return static_cast<qint64>(std::trunc(d));
    }
    // Strings use whole-number text rules, so "1.0" and "1e3" give nullopt.
    case ordered_json::value_t::string: return whole_number_of_text(to_q(value.get_ref<const std::string&>()));
    default: return std::nullopt;
    }
}
