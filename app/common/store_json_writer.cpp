#include "app/common/store_json_writer.h"

#include <charconv>

namespace {

constexpr int STORE_INDENT = 2;

bool needs_escape(char16_t unit) { return unit < 0x20 || unit == u'"' || unit == u'\\'; }

// The length of the escape that write_json_escape writes for the unit.
size_t escape_size(char16_t unit) {
    char scratch[8];
    return static_cast<size_t>(write_json_escape(scratch, static_cast<unsigned char>(unit)) - scratch);
}

// The bytes of the UTF-16 text as a quoted JSON string in UTF-8, as append_text writes it.
size_t encoded_text_size(const char16_t* units, qsizetype size) {
    size_t bytes = 2;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            bytes += needs_escape(unit) ? escape_size(unit) : 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            bytes += 3;
        } else if (unit < 0xDC00 && i + 1 < size && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            bytes += 4;
            ++i;
        } else {
            bytes += 1;  // '?'
        }
    }
    return bytes;
}

}  // namespace

StoreJsonWriter::StoreJsonWriter(size_t expected_bytes) { out_.reserve(expected_bytes); }

void StoreJsonWriter::newline_indent() {
    out_ += '\n';
    out_.append(has_items_.size() * STORE_INDENT, ' ');
}

void StoreJsonWriter::next_item() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
    newline_indent();
}

void StoreJsonWriter::begin_object() {
    next_item();
    out_ += '{';
    has_items_.push_back(false);
}

void StoreJsonWriter::begin_array() {
    next_item();
    out_ += '[';
    has_items_.push_back(false);
}

void StoreJsonWriter::end_object() {
    const bool had_items = has_items_.back();
    has_items_.pop_back();
    if (had_items) newline_indent();
    out_ += '}';
}

void StoreJsonWriter::end_array() {
    const bool had_items = has_items_.back();
    has_items_.pop_back();
    if (had_items) newline_indent();
    out_ += ']';
}

void StoreJsonWriter::key(std::string_view utf8) {
    next_item();
    append_json_string(out_, utf8, false);
    out_ += ": ";
    after_key_ = true;
}

void StoreJsonWriter::key(const QString& text) {
    next_item();
    append_text(text);
    out_ += ": ";
    after_key_ = true;
}

void StoreJsonWriter::value(const QString& text) {
    next_item();
    append_text(text);
}

void StoreJsonWriter::value(std::string_view utf8) {
    next_item();
    append_json_string(out_, utf8, false);
}

void StoreJsonWriter::value(qint64 number) {
    next_item();
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

void StoreJsonWriter::value(double number) {
    next_item();
    // Rare in stores: the tree's own writer keeps the one spelling of floats.
    dump_json_into(out_, ordered_json(number), JsonTextOptions::store());
}

void StoreJsonWriter::value(bool flag) {
    next_item();
    out_ += flag ? "true" : "false";
}

void StoreJsonWriter::null() {
    next_item();
    out_ += "null";
}

void StoreJsonWriter::value(const QStringList& texts) {
    begin_array();
    for (const QString& text : texts) value(text);
    end_array();
}

void StoreJsonWriter::encoded_value(std::string_view encoded) {
    next_item();
    out_.append(encoded);
}

std::string StoreJsonWriter::take() {
    has_items_.clear();
    after_key_ = false;
    return std::move(out_);
}

// The UTF-16 text encoded as UTF-8 in one pass, escaped as a JSON string. A lone surrogate, which
// no UTF-8 can hold, becomes '?' as in QString::toUtf8(), which the tree's texts go through.
void StoreJsonWriter::append_text(const QString& text) {
    const auto* units = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    const size_t start = out_.size();
    // The exact length first: growing by the longest form (six bytes a unit) would zero-fill six
    // times the text's length on every call, most of it cut off again at once.
    out_.resize(start + encoded_text_size(units, size));
    char* to = out_.data() + start;
    *to++ = '"';
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            if (needs_escape(unit)) to = write_json_escape(to, static_cast<unsigned char>(unit));
            else *to++ = static_cast<char>(unit);
        } else if (unit < 0x800) {
            *to++ = static_cast<char>(0xC0 | (unit >> 6));
            *to++ = static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            *to++ = static_cast<char>(0xE0 | (unit >> 12));
            *to++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            *to++ = static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit < 0xDC00 && i + 1 < size && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            const char32_t point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
            *to++ = static_cast<char>(0xF0 | (point >> 18));
            *to++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            *to++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            *to++ = static_cast<char>(0x80 | (point & 0x3F));
        } else {
            *to++ = '?';
        }
    }
    *to++ = '"';
    out_.resize(static_cast<size_t>(to - out_.data()));
}

ordered_json* JsonTreeBuilder::put(ordered_json&& value) {
    if (open_.empty()) {
        root_ = std::move(value);
        return &root_;
    }
    ordered_json& container = *open_.back();
    if (container.is_array()) {
        container.push_back(std::move(value));
        return &container.back();
    }
    // As to_dict() always built its objects: a repeated key keeps its place and takes the new value.
    ordered_json& member = container[key_];
    member = std::move(value);
    return &member;
}

void JsonTreeBuilder::value(const QStringList& texts) {
    begin_array();
    for (const QString& text : texts) value(text);
    end_array();
}
