/*
 * Implements JsonScanner's integer reading, value skipping and string decoding. Every rejection
 * throws JsonScanGiveUp and never builds a message, because the caller hands the file to the
 * general parser. string first finds the closing quote by scanning with memchr and counting
 * backslashes, then sizes the output to the byte count and decodes escapes and UTF-8 in one
 * forward pass straight into UTF-16, truncating at the end. skip_value recurses through members
 * and items, adding one to the depth for each container.
 */
#include "app/common/json_scanner.h"

namespace {

// Every 18-digit integer fits in qint64, whose largest value has 19 digits.
constexpr int MAX_INTEGER_DIGITS = 18;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at `at` (within the string, which ends at `close`).
char32_t hex4(const char* at, const char* close) {
    // All four digits must lie before the closing quote.
    if (close - at < 4) throw JsonScanGiveUp{};
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(at[i]);
        if (digit < 0) throw JsonScanGiveUp{};
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

}  // namespace

qint64 JsonScanner::integer() {
    const bool negative = peek() == '-';
    if (negative) ++p_;
    const char* digits = p_;
    qint64 value = 0;
    // The count is checked before each digit is taken in, so the value never grows past 18 digits
    // (a 19th or 20th would overflow on the way: undefined behaviour, whatever is done after).
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        // For example, the 19th digit sees a count of 18 and gives up.
        if (p_ - digits == MAX_INTEGER_DIGITS) throw JsonScanGiveUp{};
        value = value * 10 + (*p_++ - '0');
    }
    const auto count = p_ - digits;
    // This rejects a lone "-" and leading zeros such as "01", as JSON does; a single "0" passes.
    if (count == 0 || (count > 1 && *digits == '0')) throw JsonScanGiveUp{};
    // A fraction or exponent is not a plain integer, so the number is left to the general parser.
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) throw JsonScanGiveUp{};
    return negative ? -value : value;
}

void JsonScanner::skip_value(int depth) {
    // Checked on entry, so any value, even a scalar, inside more than MAX_DEPTH containers gives
    // up.
    if (depth > MAX_DEPTH) throw JsonScanGiveUp{};
    switch (peek()) {
    case '"': string(nullptr); return;
    case '{': ++p_; members([&](const QString&) { skip_value(depth + 1); }); return;
    case '[': ++p_; items([&] { skip_value(depth + 1); }); return;
    case 't': literal("true"); return;
    case 'f': literal("false"); return;
    case 'n': literal("null"); return;
    default:
        // peek() has already made sure that p_ is before the end.
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
            integer();
            return;
        }
        throw JsonScanGiveUp{};
    }
}

// The closing quote of the string whose first byte is at `from`: the first quote not escaped.
const char* JsonScanner::closing_quote(const char* from) const {
    const char* q = from;
    while (true) {
        q = static_cast<const char*>(std::memchr(q, '"', static_cast<size_t>(end_ - q)));
        if (!q) throw JsonScanGiveUp{};
        const char* b = q;
        while (b > from && b[-1] == '\\') --b;
        if ((q - b) % 2 == 0) return q;
        ++q;
    }
}

void JsonScanner::string(QString* out) {
    expect('"');
    const char* s = p_;
    const char* close = closing_quote(s);
    char16_t* w = nullptr;
    if (out) {
        // Never more UTF-16 units than bytes: escapes and multi-byte sequences only shrink.
        *out = QString(close - s, Qt::Uninitialized);
        w = reinterpret_cast<char16_t*>(out->data());
    }
    // The start of the buffer is kept so that the final length can be computed for truncate.
    char16_t* const first = w;
    const auto put = [&w](char32_t c) {
        // A null writer means the string is only checked, as skip_value does.
        if (!w) return;
        // For example, U+1F600 minus 0x10000 is 0xF600, which gives D83D (0xF600 >> 10) and DE00
        // (0xF600 & 0x3FF).
        if (c >= 0x10000) {
            *w++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            *w++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            *w++ = static_cast<char16_t>(c);
        }
    };
    // A sequence that runs into the closing quote gives up; otherwise the byte's low six bits are
    // returned.
    const auto continuation = [close](const char* at, unsigned char low = 0x80, unsigned char high = 0xBF) {
        if (at >= close) throw JsonScanGiveUp{};
        const auto byte = static_cast<unsigned char>(*at);
        if (byte < low || byte > high) throw JsonScanGiveUp{};
        return static_cast<char32_t>(byte & 0x3F);
    };
    while (s < close) {
        const auto c = static_cast<unsigned char>(*s);
        if (c < 0x80) {
            // Raw control characters give up, as the general parser rejects them.
            if (c < 0x20) throw JsonScanGiveUp{};
            if (c != '\\') {
                if (w) *w++ = c;
                ++s;
                continue;
            }
            const char e = s[1];  // within the string: the closing quote is not escaped
            s += 2;
            switch (e) {
            case '"': put(u'"'); break;
            case '\\': put(u'\\'); break;
            case '/': put(u'/'); break;
            case 'b': put(u'\b'); break;
            case 'f': put(u'\f'); break;
            case 'n': put(u'\n'); break;
            case 'r': put(u'\r'); break;
            case 't': put(u'\t'); break;
            case 'u': {
                const char32_t unit = hex4(s, close);
                s += 4;
                // A low surrogate with no high one before it gives up.
                if (unit >= 0xDC00 && unit <= 0xDFFF) throw JsonScanGiveUp{};
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (close - s < 6 || s[0] != '\\' || s[1] != 'u') throw JsonScanGiveUp{};
                    const char32_t low = hex4(s + 2, close);
                    if (low < 0xDC00 || low > 0xDFFF) throw JsonScanGiveUp{};
                    s += 6;
                    put(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                } else {
                    put(unit);
                }
                break;
            }
            default: throw JsonScanGiveUp{};
            }
            continue;
        }
        // The well-formed byte sequences of UTF-8 (Unicode's table 3-7).
        char32_t code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            // For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            code = (static_cast<char32_t>(c & 0x1F) << 6) | continuation(s + 1);
            s += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // These are the same narrowed second-byte ranges as in utf8_sequence_length.
            const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned char high = c == 0xED ? 0x9F : 0xBF;
            code = (static_cast<char32_t>(c & 0x0F) << 12) | (continuation(s + 1, low, high) << 6) | continuation(s + 2);
            s += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
            code = (static_cast<char32_t>(c & 0x07) << 18) | (continuation(s + 1, low, high) << 12) |
                   (continuation(s + 2) << 6) | continuation(s + 3);
            s += 4;
        } else {
            throw JsonScanGiveUp{};
        }
        put(code);
    }
    p_ = close + 1;
    // Cuts the string to the units actually written.
    if (out) out->truncate(w - first);
}
