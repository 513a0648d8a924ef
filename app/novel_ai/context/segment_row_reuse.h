#pragma once
// Rows of a payload's list taken over from the previous build of the same segment in this process.
// A build records what each row was made from (its inputs: the chapter's texts, the ledger event,
// ...); the next build compares the new inputs with those, takes over the rows whose inputs are
// equal at the start and at the end of the list, and builds only the rows in between: after one
// chapter's edit, the rows of that chapter and of whatever its edit changed. A row taken over is
// the tree that the same inputs built before, so the payload is the one a build from scratch gives.
//
// When the previous payload is no longer referenced anywhere else its rows are moved out of it
// (no copy, and nothing left for the old payload to free); otherwise the rows are copied.
#include "app/common/json_text.h"
#include "app/novel_ai/context/segment_payload.h"

#include <QList>

#include <algorithm>
#include <memory>
#include <utility>

// What one build of a segment recorded of its rows' inputs; the builder knows the concrete type.
class SegmentRowInputs {
public:
    virtual ~SegmentRowInputs() = default;
};

template <typename Input>
class RowInputList : public SegmentRowInputs {
public:
    explicit RowInputList(QList<Input> rows) : rows(std::move(rows)) {}
    const QList<Input> rows;
};

// The previous build of a segment: its payload (null when there is none, or when it was read from
// a file) and the inputs its builder recorded.
class PreviousSegmentBuild {
public:
    PreviousSegmentBuild() = default;
    PreviousSegmentBuild(SegmentPayloadPtr payload, std::shared_ptr<const SegmentRowInputs> inputs)
        : payload_(std::move(payload)), inputs_(std::move(inputs)), sole_(SegmentPayload::sole_data(payload_)) {}

    template <typename Input>
    struct Rows {
        const ordered_json* rows = nullptr;
        ordered_json* movable = nullptr;  // the same list when its rows may be moved out
        const QList<Input>* inputs = nullptr;
    };

    // The list under `member` of the previous payload (the payload itself when `member` is null)
    // and the inputs of its rows, when both are there and agree in length.
    template <typename Input>
    Rows<Input> rows(const char* member) const {
        const auto* inputs = dynamic_cast<const RowInputList<Input>*>(inputs_.get());
        if (!payload_ || !inputs) return {};
        ordered_json* data = sole_;
        const ordered_json* read = sole_ ? sole_ : &payload_->data();
        if (member) {
            if (!read->is_object()) return {};
            const auto found = read->find(member);
            if (found == read->end()) return {};
            read = &*found;
            if (data) data = &(*data)[member];
        }
        if (!read->is_array() || qsizetype(read->size()) != inputs->rows.size()) return {};
        return {read, data, &inputs->rows};
    }

private:
    SegmentPayloadPtr payload_;
    std::shared_ptr<const SegmentRowInputs> inputs_;
    ordered_json* sole_ = nullptr;
};

// The rows of one list of a new payload, each taken over or built.
template <typename Input>
class RowReuse {
public:
    // `previous` may be null (everything is built).
    RowReuse(PreviousSegmentBuild* previous, const char* member, const QList<Input>& current)
        : count_(current.size()) {
        if (!previous) return;
        const auto found = previous->template rows<Input>(member);
        if (!found.inputs) return;
        movable_ = found.movable;
        shared_ = found.rows;
        const QList<Input>& old = *found.inputs;
        const qsizetype limit = std::min(old.size(), current.size());
        while (prefix_ < limit && old[prefix_] == current[prefix_]) ++prefix_;
        while (suffix_ < limit - prefix_ && old[old.size() - 1 - suffix_] == current[current.size() - 1 - suffix_])
            ++suffix_;
        old_count_ = old.size();
    }

    // The row at `index` of the new list: the previous one when its inputs are unchanged, else
    // what `build` makes.
    template <typename Build>
    ordered_json row(qsizetype index, Build&& build) {
        qsizetype from = old_count_;
        if (index < prefix_) from = index;
        else if (index >= count_ - suffix_) from = index + old_count_ - count_;
        if (from == old_count_) return build();
        if (movable_) return std::move((*movable_)[size_t(from)]);
        return (*shared_)[size_t(from)];
    }

private:
    qsizetype count_ = 0;
    qsizetype old_count_ = 0;
    qsizetype prefix_ = 0;
    qsizetype suffix_ = 0;
    ordered_json* movable_ = nullptr;
    const ordered_json* shared_ = nullptr;
};
