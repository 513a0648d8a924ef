/*
 * Keeps, per book cache folder, the fingerprints, segment payloads, parsed source records and
 * state ledger that later loads may reuse, each checked against file stamps before it is handed
 * out. A process-wide registry gives every caller naming the same folder the same
 * BookSegmentMemory and keeps only the two most recently asked-for books. A caller that still
 * holds an evicted memory keeps it alive through its shared pointer. Lookups and stores hold
 * mutex_ only for the map access, while ledger builds wait on their own lock.
 */
#include "app/novel_ai/context/segment_memory.h"

#include "app/novel_ai/context/chapter_event_index.h"
#include "app/novel_debug/state_event.h"
#include "app/novel_debug/story_state_ledger_engine.h"

#include <QMutexLocker>

#include <algorithm>
#include <utility>

namespace {

// Books whose memory is kept: the open book and the one before it (a switch back is common).
constexpr qsizetype KEPT_BOOKS = 2;

}  // namespace

// A hit is taken out of the list and put back first, and a miss makes a fresh memory; the list is
// then cut to KEPT_BOOKS. With A then B asked for, asking for C drops A, so a later call for A
// starts from an empty memory.
std::shared_ptr<BookSegmentMemory> BookSegmentMemory::of(const QString& cache_folder) {
    static QMutex registry_mutex;
    static QList<QPair<QString, std::shared_ptr<BookSegmentMemory>>> books;  // most recent first
    const QMutexLocker lock(&registry_mutex);
    const auto known = std::find_if(books.begin(), books.end(), [&](const auto& book) { return book.first == cache_folder; });
    std::shared_ptr<BookSegmentMemory> memory;
    if (known != books.end()) {
        memory = known->second;
        books.erase(known);
    } else {
        memory = std::make_shared<BookSegmentMemory>();
    }
    books.prepend({cache_folder, memory});
    while (books.size() > KEPT_BOOKS) books.removeLast();
    return memory;
}

BookSegmentMemory::BookSegmentMemory()
    : ledger_resume_(std::make_unique<LedgerResume>()), chapter_matches_(new_chapter_match_memory()) {}
BookSegmentMemory::~BookSegmentMemory() = default;

std::optional<QString> BookSegmentMemory::fingerprint(const QString& segment, const SourceStamps& sources) const {
    const QMutexLocker lock(&mutex_);
    const auto known = segments_.constFind(segment);
    // An entry whose fingerprint is empty counts as not worked out, and the stamps must equal the
    // remembered ones in count and order.
    if (known == segments_.cend() || known->fingerprint.isEmpty() || known->sources != sources) return std::nullopt;
    return known->fingerprint;
}

void BookSegmentMemory::remember_fingerprint(const QString& segment, const SourceStamps& sources,
                                             const QString& fingerprint) {
    const QMutexLocker lock(&mutex_);
    // operator[] creates the entry on first use and leaves its payload fields untouched, so a
    // segment's fingerprint and its payload are stored independently of each other.
    Segment& known = segments_[segment];
    known.sources = sources;
    known.fingerprint = fingerprint;
}

SegmentPayloadPtr BookSegmentMemory::payload(const QString& segment, const FileStamp& file,
                                             const QString& fingerprint) const {
    const QMutexLocker lock(&mutex_);
    const auto known = segments_.constFind(segment);
    // A stamp of a missing file never matches, even when the remembered stamp also says missing;
    // the file's stamp and the fingerprint it was stored with must both agree.
    if (known == segments_.cend() || !known->payload || !file.exists || known->file != file ||
        known->file_fingerprint != fingerprint)
        return nullptr;
    return known->payload;
}

void BookSegmentMemory::remember_payload(const QString& segment, const FileStamp& file, const QString& fingerprint,
                                         SegmentPayloadPtr payload, std::shared_ptr<const SegmentRowInputs> row_inputs) {
    SegmentPayloadPtr replaced;
    std::shared_ptr<const SegmentRowInputs> replaced_inputs;
    {
        const QMutexLocker lock(&mutex_);
        Segment& known = segments_[segment];
        known.file = file;
        known.file_fingerprint = fingerprint;
        replaced = std::exchange(known.payload, std::move(payload));
        replaced_inputs = std::exchange(known.row_inputs, std::move(row_inputs));
    }
    // A replaced payload may be large: it is freed after the lock is let go.
}

PreviousSegmentBuild BookSegmentMemory::take_previous_build(const QString& segment) {
    SegmentPayloadPtr payload;
    std::shared_ptr<const SegmentRowInputs> row_inputs;
    {
        const QMutexLocker lock(&mutex_);
        // Clearing the file stamp and fingerprint makes payload() miss for this segment until
        // remember_payload stores the rebuilt one; the sources fingerprint stays.
        const auto known = segments_.find(segment);
        if (known == segments_.end()) return {};
        payload = std::move(known->payload);
        row_inputs = std::move(known->row_inputs);
        known->payload = nullptr;
        known->row_inputs = nullptr;
        known->file = FileStamp();
        known->file_fingerprint.clear();
    }
    return PreviousSegmentBuild(std::move(payload), std::move(row_inputs));
}

std::shared_ptr<const void> BookSegmentMemory::parsed_value(const QString& path, const FileStamp& stamp) const {
    const QMutexLocker lock(&mutex_);
    const auto known = parsed_.constFind(path);
    if (known == parsed_.cend() || !stamp.exists || known->stamp != stamp) return nullptr;
    return known->value;
}

void BookSegmentMemory::remember_parsed(const QString& path, const FileStamp& stamp, std::shared_ptr<const void> value) {
    const QMutexLocker lock(&mutex_);
    // insert replaces any record of the same path from an older file state, so at most one record
    // per path is kept.
    parsed_.insert(path, Parsed{stamp, std::move(value)});
}

std::shared_ptr<const StateLedgerResult> BookSegmentMemory::ledger(const SourceStamps& inputs) const {
    const QMutexLocker lock(&mutex_);
    // Null when no ledger is remembered or when any input stamp differs.
    return ledger_ && ledger_inputs_ == inputs ? ledger_ : nullptr;
}

void BookSegmentMemory::remember_ledger(const SourceStamps& inputs, std::shared_ptr<const StateLedgerResult> result) {
    const QMutexLocker lock(&mutex_);
    ledger_inputs_ = inputs;
    ledger_ = std::move(result);
}

StateLedgerResult BookSegmentMemory::build_ledger(const std::function<StateLedgerResult(LedgerResume&)>& build) {
    // Unlike mutex_, this lock is held for the whole build, so builds of one book run one after
    // another over the same resume state.
    const QMutexLocker lock(&ledger_build_mutex_);
    return build(*ledger_resume_);
}
