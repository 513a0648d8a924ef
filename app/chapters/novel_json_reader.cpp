#include "app/chapters/novel_json_reader.h"

#include <cstring>

namespace {

// Anything the general path must look at: the reader gives up and leaves the file to it.
struct GiveUp {};

constexpr int MAX_DEPTH = 200;
// Integers of at most this many digits fit every integer type of the general parser.
constexpr int MAX_INTEGER_DIGITS = 18;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Reader {
public:
    Reader(const char* begin, const char* end) : p_(begin), end_(end) {}

    NovelDocument document() {
        skip_space();
        expect('{');
        QString title;
        bool title_seen = false;
        bool chapters_seen = false;
        QList<Chapter> chapters;
        members([&](const QString& key) {
            if (key == QLatin1String("novel_title")) {
                if (title_seen) throw GiveUp{};
                title_seen = true;
                title = text_or_null();
            } else if (key == QLatin1String("chapters")) {
                if (chapters_seen) throw GiveUp{};
                chapters_seen = true;
                chapter_list(chapters);
            } else {
                skip_value(1);
            }
        });
        skip_space();
        if (p_ != end_) throw GiveUp{};
        NovelDocument document(title.isEmpty() ? NovelDocument::DEFAULT_TITLE : title);
        document.chapters = std::move(chapters);
        return document;
    }

private:
    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    char peek() const {
        if (p_ == end_) throw GiveUp{};
        return *p_;
    }

    void expect(char c) {
        if (p_ == end_ || *p_ != c) throw GiveUp{};
        ++p_;
    }

    // The members of an object whose "{" has been read, each key handed to `member`, which reads its value.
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

    void chapter_list(QList<Chapter>& chapters) {
        expect('[');
        skip_space();
        if (peek() == ']') {
            ++p_;
            return;
        }
        while (true) {
            skip_space();
            chapters.append(chapter());
            skip_space();
            if (peek() == ',') {
                ++p_;
                continue;
            }
            expect(']');
            return;
        }
    }

    Chapter chapter() {
        static const char* const FIELDS[] = {"title", "content", "summary", "notes",
                                              "chapter_id", "created_at", "updated_at"};
        constexpr int COUNT = 7;
        QString texts[COUNT];
        bool seen[COUNT] = {};
        expect('{');
        members([&](const QString& key) {
            for (int i = 0; i < COUNT; ++i) {
                if (key != QLatin1String(FIELDS[i])) continue;
                if (seen[i]) throw GiveUp{};
                seen[i] = true;
                texts[i] = text_or_null();
                return;
            }
            skip_value(2);
        });
        try {
            return Chapter::from_texts(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6]);
        } catch (const std::exception&) {
            throw GiveUp{};  // a blank title: the general path says so
        }
    }

    // A string value, or null read as empty text.
    QString text_or_null() {
        if (peek() == 'n') {
            literal("null");
            return QString();
        }
        QString text;
        string(&text);
        return text;
    }

    void literal(const char* word) {
        const size_t size = std::strlen(word);
        if (static_cast<size_t>(end_ - p_) < size || std::memcmp(p_, word, size) != 0) throw GiveUp{};
        p_ += size;
    }

    void integer() {
        if (*p_ == '-') ++p_;
        const char* digits = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        const auto count = p_ - digits;
        if (count == 0 || count > MAX_INTEGER_DIGITS || (count > 1 && *digits == '0')) throw GiveUp{};
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) throw GiveUp{};
    }

    void skip_value(int depth) {
        if (depth > MAX_DEPTH) throw GiveUp{};
        switch (peek()) {
        case '"': string(nullptr); return;
        case '{': ++p_; members([&](const QString&) { skip_value(depth + 1); }); return;
        case '[':
            ++p_;
            skip_space();
            if (peek() == ']') {
                ++p_;
                return;
            }
            while (true) {
                skip_space();
                skip_value(depth + 1);
                skip_space();
                if (peek() == ',') {
                    ++p_;
                    continue;
                }
                expect(']');
                return;
            }
        case 't': literal("true"); return;
        case 'f': literal("false"); return;
        case 'n': literal("null"); return;
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
                integer();
                return;
            }
            throw GiveUp{};
        }
    }

    // The closing quote of the string whose first byte is at `from`: the first quote not escaped.
    const char* closing_quote(const char* from) const {
        const char* q = from;
        while (true) {
            q = static_cast<const char*>(std::memchr(q, '"', static_cast<size_t>(end_ - q)));
            if (!q) throw GiveUp{};
            const char* b = q;
            while (b > from && b[-1] == '\\') --b;
            if ((q - b) % 2 == 0) return q;
            ++q;
        }
    }

    // Four hex digits at `at` (within the string, which ends at `close`).
    static char32_t hex4(const char* at, const char* close) {
        if (close - at < 4) throw GiveUp{};
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(at[i]);
            if (digit < 0) throw GiveUp{};
            value = value * 16 + static_cast<char32_t>(digit);
        }
        return value;
    }

    // A string (its opening quote at p_), checked as the general parser checks it and decoded into
    // `out` when given: no control characters, only JSON's escapes with paired surrogates, and
    // well-formed UTF-8 (no overlong forms, no encoded surrogates, nothing above U+10FFFF).
    void string(QString* out) {
        expect('"');
        const char* s = p_;
        const char* close = closing_quote(s);
        char16_t* w = nullptr;
        if (out) {
            // Never more UTF-16 units than bytes: escapes and multi-byte sequences only shrink.
            *out = QString(close - s, Qt::Uninitialized);
            w = reinterpret_cast<char16_t*>(out->data());
        }
        char16_t* const first = w;
        const auto put = [&w](char32_t c) {
            if (!w) return;
            if (c >= 0x10000) {
                *w++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                *w++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                *w++ = static_cast<char16_t>(c);
            }
        };
        const auto continuation = [close](const char* at, unsigned char low = 0x80, unsigned char high = 0xBF) {
            if (at >= close) throw GiveUp{};
            const auto byte = static_cast<unsigned char>(*at);
            if (byte < low || byte > high) throw GiveUp{};
            return static_cast<char32_t>(byte & 0x3F);
        };
        while (s < close) {
            const auto c = static_cast<unsigned char>(*s);
            if (c < 0x80) {
                if (c < 0x20) throw GiveUp{};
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
                    if (unit >= 0xDC00 && unit <= 0xDFFF) throw GiveUp{};
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        if (close - s < 6 || s[0] != '\\' || s[1] != 'u') throw GiveUp{};
                        const char32_t low = hex4(s + 2, close);
                        if (low < 0xDC00 || low > 0xDFFF) throw GiveUp{};
                        s += 6;
                        put(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    } else {
                        put(unit);
                    }
                    break;
                }
                default: throw GiveUp{};
                }
                continue;
            }
            // The well-formed byte sequences of UTF-8 (Unicode's table 3-7).
            char32_t code = 0;
            if (c >= 0xC2 && c <= 0xDF) {
                code = (static_cast<char32_t>(c & 0x1F) << 6) | continuation(s + 1);
                s += 2;
            } else if (c >= 0xE0 && c <= 0xEF) {
                const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
                const unsigned char high = c == 0xED ? 0x9F : 0xBF;
                code = (static_cast<char32_t>(c & 0x0F) << 12) | (continuation(s + 1, low, high) << 6) |
                       continuation(s + 2);
                s += 3;
            } else if (c >= 0xF0 && c <= 0xF4) {
                const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
                const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
                code = (static_cast<char32_t>(c & 0x07) << 18) | (continuation(s + 1, low, high) << 12) |
                       (continuation(s + 2) << 6) | continuation(s + 3);
                s += 4;
            } else {
                throw GiveUp{};
            }
            put(code);
        }
        p_ = close + 1;
        if (out) out->truncate(w - first);
    }

    const char* p_;
    const char* end_;
};

}  // namespace

std::optional<NovelDocument> read_novel_json_fast(const QByteArray& bytes) {
    try {
        return Reader(bytes.constData(), bytes.constData() + bytes.size()).document();
    } catch (const GiveUp&) {
        return std::nullopt;
    }
}
