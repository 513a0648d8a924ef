#pragma once
// A one-pass scanner of well-formed JSON for the fast readers of large stores: they decode the
// UTF-8 of a file straight into their records instead of building the general JSON tree first,
// which on a large store is most of the time taken to read it. The scanner accepts only what the
// general parser accepts the same way; on anything else (a syntax error, a byte-order mark, a
// number other than a plain integer, nesting deeper than MAX_DEPTH, invalid UTF-8 or escapes) it
// throws JsonScanGiveUp, and the reader leaves the file to the general path, which alone gives
// the exact messages.
#include <QByteArray>
#include <QString>

#include <cstring>
#include <string_view>

// Thrown by the scanner, and by a reader for anything its general path must look at.
struct JsonScanGiveUp {};

class JsonScanner {
public:
    static constexpr int MAX_DEPTH = 200;

    explicit JsonScanner(const QByteArray& bytes) : p_(bytes.constData()), end_(bytes.constData() + bytes.size()) {}

    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    // Gives up unless only white space is left.
    void expect_end() {
        skip_space();
        if (p_ != end_) throw JsonScanGiveUp{};
    }
    char peek() const {
        if (p_ == end_) throw JsonScanGiveUp{};
        return *p_;
    }
    void expect(char c) {
        if (p_ == end_ || *p_ != c) throw JsonScanGiveUp{};
        ++p_;
    }
    // Reads "null" when it comes next.
    bool null_next() {
        if (peek() != 'n') return false;
        literal("null");
        return true;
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

    // The elements of an array whose "[" has been read, each read by `item`.
    template <typename Item>
    void items(Item&& item) {
        skip_space();
        if (peek() == ']') {
            ++p_;
            return;
        }
        while (true) {
            skip_space();
            item();
            skip_space();
            if (peek() == ',') {
                ++p_;
                continue;
            }
            expect(']');
            return;
        }
    }

    // A whole file that lists its entries either as a bare array or under `key` of an object
    // (other members skipped), each entry read by `item`; a second `key` gives up, since the
    // general parser keeps only the last one.
    template <typename Item>
    void keyed_or_bare_list(QLatin1String key, Item&& item) {
        const auto entry_list = [&] {
            expect('[');
            items(item);
        };
        skip_space();
        if (peek() == '[') {
            entry_list();
        } else {
            bool key_seen = false;
            expect('{');
            members([&](const QString& member) {
                if (member != key) {
                    skip_value(1);
                    return;
                }
                if (key_seen) throw JsonScanGiveUp{};
                key_seen = true;
                entry_list();
            });
        }
        expect_end();
    }

    // A string value, or null read as empty text.
    QString text_or_null() {
        if (null_next()) return QString();
        QString text;
        string(&text);
        return text;
    }

    // A plain integer of at most 18 digits (which every integer type of the general parser holds).
    qint64 integer();

    // Any value, checked but not kept; `depth` counts the containers around it.
    void skip_value(int depth);

    // A string (its opening quote next), checked as the general parser checks it and decoded into
    // `out` when given: no control characters, only JSON's escapes with paired surrogates, and
    // well-formed UTF-8 (no overlong forms, no encoded surrogates, nothing above U+10FFFF).
    void string(QString* out);

    // Exactly these bytes next (a word such as "null", or a piece of a fixed layout).
    void literal(std::string_view word) {
        const size_t size = word.size();
        if (static_cast<size_t>(end_ - p_) < size || std::memcmp(p_, word.data(), size) != 0) throw JsonScanGiveUp{};
        p_ += size;
    }

    // Where the next byte is read, and whether every byte has been read: a reader that keeps pieces
    // of the text, or that takes only one exact layout, uses them.
    const char* position() const { return p_; }
    bool at_end() const { return p_ == end_; }

private:
    const char* closing_quote(const char* from) const;

    const char* p_;
    const char* end_;
};
