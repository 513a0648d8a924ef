/*
 * Implements the two readers behind parse_ai_json_object: a JSON reader that allows raw control
 * characters in strings, and a Python literal reader. Both derive from the Reader template, which
 * holds the UTF-16 cursor, the depth count and the failure record, and calls back into the derived
 * class for skip_space and value. Bracketed sequences, object members, and character and escape
 * decoding are shared. Strings are built as UTF-8, numbers go through number_value, and objects go
 * through ObjectBuilder. A failure records its source, position, fault and word length, and
 * message() turns it into text with a line and a column.
 */
#include "app/novel_ai/ai_json_readers.h"

#include "app/common/text.h"

#include <QChar>

#include <charconv>
#include <climits>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// Replies nested deeper than this are refused, so that no answer can exhaust the stack of the
// reading thread: both readers descend recursively, one level per bracket, at up to about 1 KB of
// stack a level. Python's own parser stops at the same depth; model replies use a handful.
constexpr int MAX_DEPTH = 200;
// In UnknownName and UnsupportedPrefix messages, names longer than this many code points are cut
// and get an ellipsis.
constexpr int SHOWN_WORD_LENGTH = 20;

using Fault = AIJSONReadFailure::Fault;
using ReadFailure = AIJSONReadFailure;

QString fault_text(const ReadFailure& failure) {
    // A word of prose read as a name can be long: show its start only.
    QString word = failure.source.mid(failure.position, failure.word_length);
    if (text::length(word) > SHOWN_WORD_LENGTH) word = text::left(word, SHOWN_WORD_LENGTH) + QStringLiteral("…");
    switch (failure.fault) {
    case Fault::ExpectedValue: return QStringLiteral("這裡應該是一個值");
    case Fault::ExpectedKey: return QStringLiteral("這裡應該是以雙引號包住的鍵名");
    case Fault::ExpectedColon: return QStringLiteral("這裡應該是「:」");
    case Fault::ExpectedCommaOrBrace: return QStringLiteral("這裡應該是「,」或「}」");
    case Fault::ExpectedCommaOrBracket: return QStringLiteral("這裡應該是「,」或「]」");
    case Fault::ExpectedCommaOrParen: return QStringLiteral("這裡應該是「,」或「)」");
    case Fault::ExpectedNumber: return QStringLiteral("正負號後面應該是數字");
    case Fault::UnterminatedString: return QStringLiteral("字串沒有結尾");
    case Fault::BadEscape: return QStringLiteral("無效的跳脫序列");
    case Fault::BadNumber: return QStringLiteral("無效的數字");
    case Fault::BadKey: return QStringLiteral("鍵名只能是字串或數字");
    case Fault::UnknownName: return QStringLiteral("無法辨識的名稱「%1」").arg(word);
    case Fault::UnsupportedPrefix: return QStringLiteral("不支援的字串前綴「%1」").arg(word);
    case Fault::ExtraData: return QStringLiteral("值的後面還有多餘的內容");
    case Fault::TooDeep: return QStringLiteral("巢狀層數超過 %1 層").arg(MAX_DEPTH);
    }
    // Reached only for a fault value outside the enum's named cases.
    return QString();
}

QString describe(const ReadFailure& failure) {
    qsizetype line = 1;
    qsizetype line_start = 0;
    // Lines are counted by '\n' alone, so a "\r\n" ending counts once and a lone '\r' does not
    // count.
    for (qsizetype i = 0; i < failure.position; ++i) {
        if (failure.source.at(i) == u'\n') {
            ++line;
            line_start = i + 1;
        }
    }
    // The column counts code points, so a surrogate pair is one column. For example, position 5 on
    // a line starting at 3, with single-unit characters, gives column 3.
    const qsizetype column = text::length(failure.source.mid(line_start, failure.position - line_start)) + 1;
    return QStringLiteral("%1（第 %2 行第 %3 字）")
        .arg(fault_text(failure), QString::number(line), QString::number(column));
}

// Encodes one code point in one to four UTF-8 bytes; every caller here replaces surrogates with
// U+FFFD before calling.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of a decimal number beyond the range of a double: an infinity or a zero with the
// number's sign, as Python gives it. Decided by the position of the first significant digit.
double out_of_range_value(const std::string& number) {
    const bool negative = number.front() == '-';
    const std::size_t e = number.find_first_of("eE");
    // The mantissa is the text between the sign and any exponent.
    const std::string mantissa = number.substr(negative ? 1 : 0, e == std::string::npos ? e : e - (negative ? 1 : 0));
    long long exponent = 0;
    if (e != std::string::npos) {
        const char* first = number.data() + e + 1;
        const char* last = number.data() + number.size();
        if (*first == '+') ++first;
        // An exponent too large even for long long is replaced by a half-range value with its
        // sign, so that adding the magnitude cannot overflow.
        if (std::from_chars(first, last, exponent).ec != std::errc()) exponent = *first == '-' ? LLONG_MIN / 2 : LLONG_MAX / 2;
    }
    // A mantissa of zeros only, such as in "0.000e999", gives a zero with the number's sign,
    // whatever the exponent.
    const std::size_t significant = mantissa.find_first_not_of("0.");
    if (significant == std::string::npos) return negative ? -0.0 : 0.0;
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    // For example, "123.4" gives 3 and "0.005" gives -3. When the sum with the exponent is above
    // zero the result is an infinity, otherwise a zero.
    const long long magnitude = significant < point ? static_cast<long long>(point - significant)
                                                    : -static_cast<long long>(significant - point);
    const double value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
}

// `number` is plain ASCII: an optional '-', digits, an optional fraction and exponent.
// Integers become integers when they fit 64 bits, else (like every fraction) doubles.
ordered_json number_value(const std::string& number, bool integral) {
    const char* first = number.data();
    const char* last = first + number.size();
    if (integral) {
        std::int64_t signed_value = 0;
        auto [end, error] = std::from_chars(first, last, signed_value);
        // For example, "-5" becomes a signed integer. "18446744073709551615" fails as signed and
        // is kept as unsigned, and one more digit makes it a double.
        if (error == std::errc() && end == last) return signed_value;
        std::uint64_t unsigned_value = 0;
        auto [uend, uerror] = std::from_chars(first, last, unsigned_value);
        if (uerror == std::errc() && uend == last) return unsigned_value;
    }
    double value = 0;
    // On out of range, from_chars leaves value unset, so out_of_range_value supplies an infinity
    // or a signed zero.
    if (std::from_chars(first, last, value).ec == std::errc::result_out_of_range) value = out_of_range_value(number);
    return value;
}

// Builds an object in order of first appearance; a repeated key keeps its place and takes the
// last value, as in a Python dict. Larger objects are indexed so that reading stays linear
// (ordered_json's own insertion searches linearly).
class ObjectBuilder {
public:
    void set(std::string key, ordered_json value) {
        Items& items = object_.get_ref<ordered_json::object_t&>();
        // Up to LINEAR_LIMIT members a scan is used; once the object reaches that size the hash
        // index is built, and it is then kept for every later key.
        if (index_.empty() && items.size() < LINEAR_LIMIT) {
            for (auto& item : items) {
                if (item.first == key) {
                    item.second = std::move(value);
                    return;
                }
            }
        } else {
            if (index_.empty()) {
                // Existing keys are indexed at their positions; they are unique because set never
                // appends a key that is already present.
                for (std::size_t i = 0; i < items.size(); ++i) index_.emplace(items[i].first, i);
            }
            const auto found = index_.find(key);
            if (found != index_.end()) {
                items[found->second].second = std::move(value);
                return;
            }
            // The new key's index is the position it is about to take at the end of the items.
            index_.emplace(key, items.size());
        }
        items.emplace_back(std::move(key), std::move(value));
    }
    // After take, object_ is moved from, so one builder serves one object.
    ordered_json take() { return std::move(object_); }

private:
    using Items = ordered_json::object_t::Container;
    static constexpr std::size_t LINEAR_LIMIT = 16;
    ordered_json object_ = ordered_json::object();
    std::unordered_map<std::string, std::size_t> index_;
};

// Cursor, failure record, depth guard and bracketed sequences, shared by the two readers; each
// reader (`Syntax`) gives its own skip_space() and value().
template <class Syntax>
class Reader {
public:
    // s_ points into source_, which is held as a member so that the buffer lives as long as the
    // reader; n_ is its length in UTF-16 units.
    explicit Reader(const QString& source)
        : source_(source), s_(reinterpret_cast<const char16_t*>(source_.constData())), n_(source_.size()) {}
    const ReadFailure& failure() const { return failure_; }

    // The whole text as one value, with only white space around it.
    bool read(ordered_json& out) {
        syntax().skip_space();
        if (!syntax().value(out)) return false;
        syntax().skip_space();
        // Anything other than white space after the value, such as the prose in "{} ok", fails as
        // ExtraData at its first character.
        return pos_ == n_ || fail(Fault::ExtraData, pos_);
    }

protected:
    Syntax& syntax() { return static_cast<Syntax&>(*this); }

    // Past the end this gives -1, so lookahead never reads beyond the text and every character
    // test fails there.
    int at(qsizetype i) const { return i < n_ ? s_[i] : -1; }
    int peek(qsizetype ahead = 0) const { return at(pos_ + ahead); }

    // Returns false so that callers can write return fail(...); each call overwrites the previous
    // record.
    bool fail(Fault fault, qsizetype position, qsizetype word_length = 0) {
        failure_ = ReadFailure{source_, position, fault, word_length};
        return false;
    }

    // The cursor stands on an opening bracket. Reads comma-separated elements up to `close`;
    // `trailing_comma` allows a comma before it. `comma` tells whether any comma was seen.
    template <class Element>
    bool bracketed(int close, Fault fault, bool trailing_comma, Element element, bool& comma) {
        // Depth is raised before the bracket is consumed, so the 201st nested level fails at its
        // own bracket.
        if (++depth_ > MAX_DEPTH) return fail(Fault::TooDeep, pos_);
        ++pos_;
        syntax().skip_space();
        comma = false;
        // A closer right after the opener gives an empty sequence without calling element.
        if (peek() != close) {
            for (;;) {
                if (!element()) return false;
                syntax().skip_space();
                if (peek() == close) break;
                // After an element only the closer or a comma may follow; otherwise the caller's
                // fault names what was expected, for example ExpectedCommaOrBrace in an object.
                if (peek() != ',') return fail(fault, pos_);
                comma = true;
                ++pos_;
                syntax().skip_space();
                // With trailing_comma set, "[1, 2,]" ends here. Without it, the closer goes to
                // element, which fails as a missing value or key.
                if (trailing_comma && peek() == close) break;
            }
        }
        // Steps over the closer; the loop is left only when peek() is close.
        ++pos_;
        --depth_;
        return true;
    }

    // After a key: the colon and the member's value, stored in `members`.
    bool member(std::string key, ObjectBuilder& members) {
        syntax().skip_space();
        if (peek() != ':') return fail(Fault::ExpectedColon, pos_);
        ++pos_;
        syntax().skip_space();
        ordered_json item;
        if (!syntax().value(item)) return false;
        members.set(std::move(key), std::move(item));
        return true;
    }

    // Appends the character at the cursor: a surrogate pair as one character, a lone surrogate
    // (which UTF-8 cannot hold) as U+FFFD.
    void take_char(std::string& out) {
        // ASCII is appended as one byte; every other UTF-16 unit goes through append_utf8.
        const char16_t c = s_[pos_++];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (QChar::isHighSurrogate(c) && pos_ < n_ && QChar::isLowSurrogate(s_[pos_])) {
            append_utf8(out, QChar::surrogateToUcs4(c, s_[pos_++]));
        } else {
            append_utf8(out, QChar::isSurrogate(c) ? 0xFFFD : c);
        }
    }

    // Reads count hex digits starting at from without moving the cursor, so a failed lookahead
    // leaves pos_ where it was.
    bool read_hex(qsizetype from, int count, char32_t& value) const {
        value = 0;
        for (int i = 0; i < count; ++i) {
            const int digit = hex_digit(at(from + i));
            if (digit < 0) return false;
            value = value * 16 + static_cast<char32_t>(digit);
        }
        return true;
    }

    // The cursor stands on the four hex digits of a \u escape. A high surrogate followed by an
    // escaped low one is one character; any other surrogate becomes U+FFFD.
    bool take_u_escape(std::string& out) {
        char32_t unit = 0;
        // With fewer than four hex digits pos_ is unchanged, and the caller reports BadEscape at
        // the backslash.
        if (!read_hex(pos_, 4, unit)) return false;
        pos_ += 4;
        char32_t low = 0;
        if (QChar::isHighSurrogate(unit) && peek() == '\\' && peek(1) == 'u' && read_hex(pos_ + 2, 4, low) &&
            QChar::isLowSurrogate(low)) {
            pos_ += 6;
            append_utf8(out, QChar::surrogateToUcs4(static_cast<char16_t>(unit), static_cast<char16_t>(low)));
            return true;
        }
        append_utf8(out, QChar::isSurrogate(unit) ? 0xFFFD : unit);
        return true;
    }

    std::string ascii(qsizetype from, qsizetype to) const {
        std::string result;
        result.reserve(static_cast<std::size_t>(to - from));
        for (qsizetype i = from; i < to; ++i) result += static_cast<char>(s_[i]);
        return result;
    }

    QString source_;
    const char16_t* s_;
    qsizetype n_;
    qsizetype pos_ = 0;

private:
    int depth_ = 0;
    ReadFailure failure_;
};

// Standard JSON, except that raw control characters (line breaks, tabs) may stand in strings.
class JsonReader : public Reader<JsonReader> {
public:
    using Reader::Reader;

private:
    friend class Reader<JsonReader>;

    // Only the four JSON white-space characters are skipped; comments and any other space are left
    // in place and then fail.
    void skip_space() {
        while (pos_ < n_ && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }

    bool value(ordered_json& out) {
        // Anything that does not start a string, an object, an array or a keyword goes to number,
        // which reports ExpectedValue when neither a digit nor '-' starts it.
        switch (peek()) {
        case '{': return object(out);
        case '[': return array(out);
        case '"': {
            std::string text;
            if (!string(text)) return false;
            out = std::move(text);
            return true;
        }
        case 't': return word(u"true", true, out);
        case 'f': return word(u"false", false, out);
        case 'n': return word(u"null", nullptr, out);
        default: return number(out);
        }
    }

    bool word(std::u16string_view word, ordered_json value, ordered_json& out) {
        // "tru" at the end of the text, or "nul1", fails at the word's first character. "trueX"
        // reads true and leaves X for the caller.
        if (n_ - pos_ < static_cast<qsizetype>(word.size()) || std::u16string_view(s_ + pos_, word.size()) != word) {
            return fail(Fault::ExpectedValue, pos_);
        }
        pos_ += static_cast<qsizetype>(word.size());
        out = std::move(value);
        return true;
    }

    bool object(ordered_json& out) {
        ObjectBuilder members;
        bool comma = false;
        const auto element = [&] {
            // Keys must be double-quoted strings; single quotes and bare names fail here as
            // ExpectedKey.
            if (peek() != '"') return fail(Fault::ExpectedKey, pos_);
            std::string key;
            return string(key) && member(std::move(key), members);
        };
        // Trailing commas are refused in objects, and in arrays below.
        if (!bracketed('}', Fault::ExpectedCommaOrBrace, false, element, comma)) return false;
        out = members.take();
        return true;
    }

    bool array(ordered_json& out) {
        ordered_json items = ordered_json::array();
        bool comma = false;
        const auto element = [&] {
            ordered_json item;
            if (!value(item)) return false;
            items.push_back(std::move(item));
            return true;
        };
        if (!bracketed(']', Fault::ExpectedCommaOrBracket, false, element, comma)) return false;
        out = std::move(items);
        return true;
    }

    bool string(std::string& out) {
        // start marks the opening quote, where an unterminated string is reported.
        const qsizetype start = pos_++;
        for (;;) {
            const int c = peek();
            if (c < 0) return fail(Fault::UnterminatedString, start);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c != '\\') {
                // Raw control characters, including line breaks, are copied as they are, which
                // strict JSON would refuse.
                take_char(out);
                continue;
            }
            const int e = peek(1);
            // Both the backslash and the escape letter are consumed before the switch, so pos_ - 2
            // is the backslash.
            pos_ += 2;
            switch (e) {
            case '"': case '\\': case '/': out += static_cast<char>(e); break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u':
                if (!take_u_escape(out)) return fail(Fault::BadEscape, pos_ - 2);
                break;
            // A backslash as the last character of the text leaves the string unterminated.
            case -1: return fail(Fault::UnterminatedString, start);
            default: return fail(Fault::BadEscape, pos_ - 2);
            }
        }
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?; an incomplete fraction or exponent is left
    // unread (and then fails as what follows the number).
    bool number(ordered_json& out) {
        const qsizetype start = pos_;
        qsizetype i = pos_;
        if (at(i) == '-') ++i;
        // A leading zero ends the integer part: "012" reads 0 and leaves "12", which then fails as
        // what follows.
        if (at(i) == '0') {
            ++i;
        } else if (is_digit(at(i))) {
            while (is_digit(at(i))) ++i;
        } else {
            return fail(Fault::ExpectedValue, start);
        }
        bool integral = true;
        if (at(i) == '.' && is_digit(at(i + 1))) {
            i += 2;
            while (is_digit(at(i))) ++i;
            integral = false;
        }
        if (at(i) == 'e' || at(i) == 'E') {
            qsizetype j = i + 1;
            if (at(j) == '+' || at(j) == '-') ++j;
            if (is_digit(at(j))) {
                while (is_digit(at(j))) ++j;
                i = j;
                integral = false;
            }
        }
        pos_ = i;
        // For example, "-12" stays integral and becomes an integer, while "1.0" and "1e2" become
        // doubles.
        out = number_value(ascii(start, i), integral);
        return true;
    }
};

// Python's literal syntax, as far as the header describes it.
class LiteralReader : public Reader<LiteralReader> {
public:
    using Reader::Reader;

private:
    friend class Reader<LiteralReader>;

    static bool is_quote(int c) { return c == '"' || c == '\''; }
    // Non-ASCII letters and digits count as name characters, so a non-ASCII word of prose is read
    // whole and reported as UnknownName.
    static bool is_name_char(int c) {
        if (c < 0) return false;
        if (c < 0x80) return is_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        return QChar(static_cast<char16_t>(c)).isLetterOrNumber();
    }

    // Besides white space, this skips # comments up to the line end and a backslash that continues
    // a line, as Python does between tokens.
    void skip_space() {
        for (;;) {
            const int c = peek();
            if (c == ' ' || c == '\t' || c == '\f' || c == '\n' || c == '\r') {
                ++pos_;
            } else if (c == '#') {
                while (pos_ < n_ && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
            } else if (c == '\\' && (peek(1) == '\n' || peek(1) == '\r')) {
                pos_ += 2;
            } else {
                return;
            }
        }
    }

    bool value(ordered_json& out) {
        const int c = peek();
        if (c == '{') return dict(out);
        if (c == '[') return list(out);
        if (c == '(') return tuple(out);
        if (is_quote(c)) return strings(out);
        if (c == '-' || c == '+') return signed_number(out);
        // A dot followed by a digit, as in ".5", starts a number; a lone dot is no value.
        if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return number(out, false);
        if (is_name_char(c)) return name(out);
        return fail(Fault::ExpectedValue, pos_);
    }

    bool name(ordered_json& out) {
        const qsizetype start = pos_;
        while (is_name_char(peek())) ++pos_;
        const std::u16string_view word(s_ + start, static_cast<std::size_t>(pos_ - start));
        if (is_quote(peek())) {
            // u, U, r and R directly before a quote are string prefixes; the cursor goes back so
            // that strings reads the prefix together with its string.
            if (word == u"u" || word == u"U" || word == u"r" || word == u"R") {
                pos_ = start;
                return strings(out);
            }
            // Byte strings and f-strings (b'', rb'', f'') hold no plain text value.
            if (word.size() <= 2 && word.find_first_not_of(u"bBfFrRuU") == std::u16string_view::npos) {
                // Other one- or two-letter mixes of b, f, r and u, such as rb or ur, are refused
                // with the whole prefix shown.
                return fail(Fault::UnsupportedPrefix, start, pos_ - start);
            }
        }
        if (word == u"True") {
            out = true;
        } else if (word == u"False") {
            out = false;
        } else if (word == u"None") {
            out = nullptr;
        } else {
            // Any other name, such as JSON's null or a word of prose, is UnknownName, with its
            // full length recorded for the message.
            return fail(Fault::UnknownName, start, pos_ - start);
        }
        return true;
    }

    // Python dict keys may be numbers, booleans or None; each becomes its json_to_text form, while
    // lists and dicts are refused.
    bool key_text(const ordered_json& key, std::string& text) const {
        if (key.is_string()) {
            text = key.get<std::string>();
            return true;
        }
        if (key.is_array() || key.is_object()) return false;
        text = to_std(json_to_text(key));
        return true;
    }

    bool dict(ordered_json& out) {
        ObjectBuilder members;
        bool comma = false;
        const auto element = [&] {
            // The key's start is kept so that BadKey points at the key rather than past it.
            const qsizetype key_at = pos_;
            ordered_json key;
            if (!value(key)) return false;
            std::string text;
            if (!key_text(key, text)) return fail(Fault::BadKey, key_at);
            return member(std::move(text), members);
        };
        if (!bracketed('}', Fault::ExpectedCommaOrBrace, true, element, comma)) return false;
        out = members.take();
        return true;
    }

    // The items of a list or tuple up to `close`; tells whether a comma was seen.
    bool items(int close, Fault fault, ordered_json& out, bool& comma) {
        out = ordered_json::array();
        const auto element = [&] {
            ordered_json item;
            if (!value(item)) return false;
            out.push_back(std::move(item));
            return true;
        };
        return bracketed(close, fault, true, element, comma);
    }

    bool list(ordered_json& out) {
        bool comma = false;
        return items(']', Fault::ExpectedCommaOrBracket, out, comma);
    }

    // "()" and "(a, ...)" are tuples, read as lists; "(a)" is just a.
    bool tuple(ordered_json& out) {
        bool comma = false;
        ordered_json values;
        if (!items(')', Fault::ExpectedCommaOrParen, values, comma)) return false;
        // "(a)" has one item and no comma, so it is a parenthesized value; "(a,)" has a comma and
        // stays a one-item list.
        if (values.size() == 1 && !comma) {
            out = std::move(values[0]);
        } else {
            out = std::move(values);
        }
        return true;
    }

    bool at_string_start() const {
        const int c = peek();
        // Only quote, u or r can continue a run of adjacent pieces; a b or f prefix ends the run
        // and is left for the caller.
        return is_quote(c) || ((c == 'u' || c == 'U' || c == 'r' || c == 'R') && is_quote(peek(1)));
    }

    bool strings(ordered_json& out) {
        std::string text;
        do {
            if (!string_piece(text)) return false;
            // Space and comments between pieces are skipped, so adjacent literals such as 'a' 'b'
            // join into "ab".
            skip_space();
        } while (at_string_start());
        out = std::move(text);
        return true;
    }

    bool string_piece(std::string& out) {
        const qsizetype start = pos_;
        bool raw = false;
        if (!is_quote(peek())) {
            // A single prefix letter is stepped over, and only r or R makes the piece raw.
            raw = peek() == 'r' || peek() == 'R';
            ++pos_;
        }
        const int quote = peek();
        // For example, ''' opens a triple-quoted piece that may span lines and ends only at three
        // matching quotes, while '' is an empty single-quoted piece.
        const bool triple = peek(1) == quote && peek(2) == quote;
        pos_ += triple ? 3 : 1;
        for (;;) {
            const int c = peek();
            if (c < 0) return fail(Fault::UnterminatedString, start);
            if (c == quote && (!triple || (peek(1) == quote && peek(2) == quote))) {
                pos_ += triple ? 3 : 1;
                return true;
            }
            // A single-quoted piece may not cross a line break, as in Python.
            if (!triple && (c == '\n' || c == '\r')) return fail(Fault::UnterminatedString, start);
            if (c != '\\') {
                take_char(out);
            } else if (peek(1) < 0) {
                // A backslash as the last character of the text leaves the piece unterminated.
                return fail(Fault::UnterminatedString, start);
            } else if (raw) {
                // In a raw piece the backslash and the next character are both kept, so r'\''
                // holds a backslash and a quote instead of ending at the second quote.
                out += '\\';
                ++pos_;
                take_char(out);
            } else if (!escape(out)) {
                return false;
            }
        }
    }

    bool escape(std::string& out) {
        const qsizetype backslash = pos_;
        const int e = peek(1);
        pos_ += 2;
        char32_t value = 0;
        switch (e) {
        // A backslash before a line break joins the lines, and "\r\n" counts as one break.
        case '\n': return true;
        case '\r':
            if (peek() == '\n') ++pos_;
            return true;
        case '\\': case '\'': case '"': out += static_cast<char>(e); return true;
        case 'a': out += '\a'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'v': out += '\v'; return true;
        // \x takes exactly two hex digits and gives a code point up to U+00FF, not a raw byte.
        case 'x':
            if (!read_hex(pos_, 2, value)) return fail(Fault::BadEscape, backslash);
            pos_ += 2;
            append_utf8(out, value);
            return true;
        case 'u':
            return take_u_escape(out) || fail(Fault::BadEscape, backslash);
        case 'U':
            // \U takes eight hex digits; values above U+10FFFF fail, and surrogates become U+FFFD.
            if (!read_hex(pos_, 8, value) || value > 0x10FFFF) return fail(Fault::BadEscape, backslash);
            pos_ += 8;
            append_utf8(out, QChar::isSurrogate(value) ? 0xFFFD : value);
            return true;
        case 'N':  // named characters would need the Unicode name table
            return fail(Fault::BadEscape, backslash);
        default:
            // An octal escape takes up to three digits: "\101" gives U+0041 and "\0" gives U+0000.
            if (e >= '0' && e <= '7') {
                value = static_cast<char32_t>(e - '0');
                for (int k = 0; k < 2 && peek() >= '0' && peek() <= '7'; ++k) {
                    value = value * 8 + static_cast<char32_t>(peek() - '0');
                    ++pos_;
                }
                append_utf8(out, value);
                return true;
            }
            // An unknown escape keeps its backslash; the character itself is read as usual.
            out += '\\';
            --pos_;
            return true;
        }
    }

    bool signed_number(ordered_json& out) {
        const bool negative = peek() == '-';
        ++pos_;
        // White space or a comment may stand between the sign and the digits, so "- 5" reads as
        // -5, while "--5" fails as ExpectedNumber.
        skip_space();
        if (!is_digit(peek()) && !(peek() == '.' && is_digit(peek(1)))) return fail(Fault::ExpectedNumber, pos_);
        // Only '-' makes the number negative; '+' leaves it as written.
        return number(out, negative);
    }

    // Digits with single underscores between them, appended without the underscores.
    void digits(std::string& number, int base = 10) {
        for (;;) {
            // Digits are checked against the base, so in base 8 a digit 8 ends the run and then
            // fails as a name character.
            if (hex_digit(peek()) >= 0 && hex_digit(peek()) < base) {
                number += static_cast<char>(peek());
                ++pos_;
            } else if (peek() == '_' && hex_digit(peek(1)) >= 0 && hex_digit(peek(1)) < base) {
                // An underscore is skipped only when a digit follows it: "1_000" gives "1000",
                // while "1__0" and "1_" stop at the underscore and then fail as BadNumber.
                ++pos_;
            } else {
                return;
            }
        }
    }

    bool number(ordered_json& out, bool negative) {
        const qsizetype start = pos_;
        std::string number = negative ? "-" : "";
        // A 0 followed by x, o or b, in either case, starts a radix literal; the prefix is stepped
        // over, and start still marks the 0 for failures.
        const int prefix = peek() == '0' ? peek(1) : 0;
        if (prefix == 'x' || prefix == 'X' || prefix == 'o' || prefix == 'O' || prefix == 'b' || prefix == 'B') {
            pos_ += 2;
            return radix_number(out, negative, prefix == 'x' || prefix == 'X' ? 16 : prefix == 'o' || prefix == 'O' ? 8 : 2, start);
        }
        digits(number);
        // integer_digits counts the digits before any point, without the sign, for the
        // leading-zero check below.
        const std::size_t integer_digits = number.size() - (negative ? 1 : 0);
        bool integral = true;
        // "5." is a float with an empty fraction, as in Python.
        if (peek() == '.') {
            ++pos_;
            number += '.';
            integral = false;
            if (is_digit(peek())) digits(number);
        }
        const int sign = peek(1);
        // An e counts as an exponent only when a digit, or a sign and then a digit, follows;
        // otherwise it stays and fails as a name character.
        if ((peek() == 'e' || peek() == 'E') && (is_digit(sign) || ((sign == '+' || sign == '-') && is_digit(peek(2))))) {
            number += 'e';
            pos_ += 1;
            // A sign after the e is copied as it is.
            if (!is_digit(peek())) number += static_cast<char>(s_[pos_++]);
            digits(number);
            integral = false;
        }
        // A number running straight into a name character, such as "5x" or "1e", is BadNumber
        // rather than two tokens.
        if (is_name_char(peek())) return fail(Fault::BadNumber, start);
        // Python refuses leading zeros on integers ("007"), except for zero itself ("00").
        const std::size_t first = negative ? 1 : 0;
        // For example, "007" fails, while "000", "0.7" and "-00" pass.
        if (integral && integer_digits > 1 && number[first] == '0' &&
            number.find_first_not_of('0', first) != std::string::npos) {
            return fail(Fault::BadNumber, start);
        }
        out = number_value(number, integral);
        return true;
    }

    bool radix_number(ordered_json& out, bool negative, int base, qsizetype start) {
        std::string number;
        digits(number, base);
        // A prefix with no digits, such as "0x", or digits running into a name character, fails at
        // the 0.
        if (number.empty() || is_name_char(peek())) return fail(Fault::BadNumber, start);
        std::uint64_t value = 0;
        bool fits = true;
        double approximate = 0;
        for (const char c : number) {
            const auto digit = static_cast<std::uint64_t>(hex_digit(c));
            // fits turns false once the next step would pass 2^64 - 1; from then on the exact
            // value is lost and the double approximation is used.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / static_cast<std::uint64_t>(base)) fits = false;
            value = value * static_cast<std::uint64_t>(base) + digit;
            approximate = approximate * base + static_cast<double>(digit);
        }
        if (!fits) {
            out = negative ? -approximate : approximate;
        } else if (!negative) {
            // Up to INT64_MAX the result is a signed integer and above it an unsigned one,
            // matching what number_value does for decimals.
            out = value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? ordered_json(static_cast<std::int64_t>(value))
                                                                                              : ordered_json(value);
        } else if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
            // For example, -0x8000000000000000 has value 2^63, which fits int64 only once negated;
            // 0 - value in unsigned arithmetic, cast to int64, gives INT64_MIN.
            out = static_cast<std::int64_t>(0 - value);
        } else {
            // A negative magnitude beyond the int64 range but within 64 bits becomes a double.
            out = -static_cast<double>(value);
        }
        return true;
    }
};

}  // namespace

QString AIJSONReadFailure::message() const { return describe(*this); }

// On failure the reader's record is copied out for message(); on success failure is left as it
// was.
bool read_lenient_json(const QString& text, ordered_json& value, AIJSONReadFailure& failure) {
    JsonReader reader(text);
    if (reader.read(value)) return true;
    failure = reader.failure();
    return false;
}

// Same contract as read_lenient_json, using the Python literal reader.
bool read_python_literal(const QString& text, ordered_json& value, AIJSONReadFailure& failure) {
    LiteralReader reader(text);
    if (reader.read(value)) return true;
    failure = reader.failure();
    return false;
}
