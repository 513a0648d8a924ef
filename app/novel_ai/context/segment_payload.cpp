/*
 * Works out a payload's derived texts lazily: each one is computed under its own once_flag the
 * first time any thread asks for it, then returned by reference for the payload's lifetime. Three
 * option sets fix the JSON encodings: compact for the length count, sorted keys for digests, and
 * the default layout for row texts. All three keep non-ASCII characters.
 */
#include "app/novel_ai/context/segment_payload.h"

#include <string>

namespace {

// Code points of UTF-8 text: every byte that does not continue a sequence starts one.
qsizetype utf8_code_points(const std::string& text) {
    qsizetype count = 0;
    // A three-byte character has one lead byte and two bytes of the form 10xxxxxx, so it adds one,
    // and each ASCII byte also adds one.
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

JsonTextOptions compact_text() {
    JsonTextOptions options;
    options.item_separator = ",";
    options.key_separator = ":";
    options.ensure_ascii = false;
    return options;
}

JsonTextOptions sorted_keys() {
    JsonTextOptions options;
    options.sort_keys = true;
    options.ensure_ascii = false;
    return options;
}

JsonTextOptions row_text() {
    JsonTextOptions options;
    options.ensure_ascii = false;
    return options;
}

}  // namespace

std::shared_ptr<SegmentPayload> SegmentPayload::make(ordered_json data) {
    // Not a const object, so that sole_data may hand out its data.
    return std::make_shared<SegmentPayload>(std::move(data));
}

ordered_json* SegmentPayload::sole_data(const std::shared_ptr<const SegmentPayload>& payload) {
    // A use_count of 1 means the caller's reference is the only one. Writing through the
    // const_cast is defined only because make() built the object non-const.
    if (!payload || payload.use_count() != 1) return nullptr;
    return &const_cast<SegmentPayload&>(*payload).data_;
}

qsizetype SegmentPayload::compact_length() const {
    std::call_once(length_once_, [this] { compact_length_ = utf8_code_points(dump_json(data_, compact_text())); });
    return compact_length_;
}

const ordered_json& SegmentPayload::rows() const {
    // The static empty list gives a stable reference for a payload that is neither a list nor an
    // object whose "chapters" is a list.
    static const ordered_json none = ordered_json::array();
    if (data_.is_array()) return data_;
    if (data_.is_object()) {
        const auto chapters = data_.find("chapters");
        if (chapters != data_.end() && chapters->is_array()) return *chapters;
    }
    return none;
}

const QStringList& SegmentPayload::row_texts() const {
    std::call_once(rows_once_, [this] {
        const JsonTextOptions options = row_text();
        std::string buffer;
        for (const ordered_json& row : rows()) {
            buffer.clear();
            dump_json_into(buffer, row, options);
            row_texts_.append(QString::fromUtf8(buffer.data(), qsizetype(buffer.size())));
        }
    });
    return row_texts_;
}

const std::string& SegmentPayload::sorted_text() const {
    std::call_once(sorted_once_, [this] { dump_json_into(sorted_text_, data_, sorted_keys()); });
    return sorted_text_;
}
