#pragma once
// The payload of one cache segment, as built or as read from its segment file, with the texts that
// its readers derive from it, each worked out once on first use. Immutable and shared: a payload
// that the cache remembers is handed to every load (of any thread) that finds the same segment
// file again, so the derived texts are computed once per payload, not once per prompt.
#include "app/common/json_text.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <string>

class SegmentPayload {
public:
    explicit SegmentPayload(ordered_json data) : data_(std::move(data)) {}
    // A shared payload that sole_data may take apart later: the cache makes its payloads so.
    static std::shared_ptr<SegmentPayload> make(ordered_json data);

    // The data of a payload made by make() of which `payload` is the last reference, for a rebuild
    // to take its parts over; null while any other reference exists (the data is then only read).
    // The payload must not be used for anything else afterwards.
    static ordered_json* sole_data(const std::shared_ptr<const SegmentPayload>& payload);

    const ordered_json& data() const { return data_; }

    // Characters (code points) of the payload's compact JSON text: separators "," and ":",
    // non-ASCII kept.
    qsizetype compact_length() const;
    // The JSON text (separators ", " and ": ", non-ASCII kept) of each row: the elements of the
    // payload when it is a list, else those of its member "chapters" (none when it has none).
    const QStringList& row_texts() const;

    // The rows above: the payload itself or its "chapters"; an empty list for any other shape.
    const ordered_json& rows() const;
    // The payload's JSON text on one line with keys sorted (separators ", " and ": ", non-ASCII
    // kept): what a digest over several payloads feeds in, encoded once per payload.
    const std::string& sorted_text() const;

private:
    ordered_json data_;
    mutable std::once_flag length_once_;
    mutable qsizetype compact_length_ = 0;
    mutable std::once_flag rows_once_;
    mutable QStringList row_texts_;
    mutable std::once_flag sorted_once_;
    mutable std::string sorted_text_;
};

using SegmentPayloadPtr = std::shared_ptr<const SegmentPayload>;
