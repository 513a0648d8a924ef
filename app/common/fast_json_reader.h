#pragma once
// A one-pass reader of store files for the common case: well-formed JSON whose texts the caller
// takes straight into its records' strings, without building the general JSON tree first (on a
// large store that tree is most of the time taken to read it). The reader only ever accepts what
// the general parser accepts and reads the same values from it; on anything else it gives up
// (FastJsonGiveUp) and the caller reads the bytes again through the general path, which gives the
// exact message: every malformed file, values of kinds the caller does not take, a key that
// repeats in a record, numbers other than plain integers, very deep nesting.
#include <QString>

struct FastJsonGiveUp {};

// The closing quote of the JSON string whose first byte (after the opening quote) is at `from`:
// the first quote that no backslash escapes; nullptr when the string is not closed before `end`.
const char* json_closing_quote(const char* from, const char* end);

class FastJsonReader {
public:
    FastJsonReader(const char* begin, const char* end) : p_(begin), end_(end) {}

    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    // The next byte (gives up at the end).
    char peek() const {
        if (p_ == end_) throw FastJsonGiveUp{};
        return *p_;
    }
    void expect(char c) {
        if (p_ == end_ || *p_ != c) throw FastJsonGiveUp{};
        ++p_;
    }
    // Nothing but white space is left.
    void expect_end() {
        skip_space();
        if (p_ != end_) throw FastJsonGiveUp{};
    }

    // The members of an object whose "{" has been read, each key handed to `member`, which reads
    // its value.
    template <typename Member>
    void members(Member&& member) {
        skip_space();
        if (peek() == '}') {
            ++p_;
            return;
        }
        while (true) {
            skip_space();
            QString key;
            string(&key);
            skip_space();
            expect(':');
            skip_space();
            member(key);
            skip_space();
            if (peek() == ',') {
                ++p_;
                continue;
            }
            expect('}');
            return;
        }
    }

    // The elements of an array (its "[" at the reader), each read by `element`.
    template <typename Element>
    void elements(Element&& element) {
        expect('[');
        skip_space();
        if (peek() == ']') {
            ++p_;
            return;
        }
        while (true) {
            skip_space();
            element();
            skip_space();
            if (peek() == ',') {
                ++p_;
                continue;
            }
            expect(']');
            return;
        }
    }

    // A string value, or null read as empty text.
    QString text_or_null();
    // Any value, checked as the general parser checks it; `depth` is that of the value.
    void skip_value(int depth);
    // A string (its opening quote at the reader), checked as the general parser checks it and
    // decoded into `out` when given: no control characters, only JSON's escapes with paired
    // surrogates, and well-formed UTF-8 (no overlong forms, no encoded surrogates, nothing above
    // U+10FFFF).
    void string(QString* out);

private:
    void literal(const char* word);
    void integer();

    const char* p_;
    const char* end_;
};
