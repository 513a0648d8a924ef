#pragma once
// What this process remembers of one book's cache between loads (see segmented_novel_cache.h).
// Every piece is tied to the stat identity of the files it came from (FileStamp: device, inode,
// size and times; a replace or any write changes it), so a piece is used only while its files are
// exactly as they were. Shared by every cache object of the book and every thread; each access
// takes the memory's lock briefly, never across a build.
#include "app/common/file_version.h"
#include "app/novel_ai/context/segment_payload.h"
#include "app/novel_ai/context/segment_row_reuse.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChapterMatchMemory;
class LedgerResume;
struct StateLedgerResult;

using SourceStamps = std::vector<FileStamp>;

class BookSegmentMemory {
public:
    // The memory of the book whose cache folder this is (the last few books are kept).
    static std::shared_ptr<BookSegmentMemory> of(const QString& cache_folder);

    BookSegmentMemory();
    ~BookSegmentMemory();

    // The fingerprint last worked out for a segment over sources in exactly these states.
    std::optional<QString> fingerprint(const QString& segment, const SourceStamps& sources) const;
    void remember_fingerprint(const QString& segment, const SourceStamps& sources, const QString& fingerprint);

    // The payload of a segment file still in the state `file`, holding `fingerprint`.
    SegmentPayloadPtr payload(const QString& segment, const FileStamp& file, const QString& fingerprint) const;
    // `row_inputs`: what the build of the payload recorded of its rows (null for a payload read
    // from its file).
    void remember_payload(const QString& segment, const FileStamp& file, const QString& fingerprint,
                          SegmentPayloadPtr payload, std::shared_ptr<const SegmentRowInputs> row_inputs = nullptr);
    // The payload last remembered for a segment, with its row inputs, handed over to a rebuild:
    // the memory lets go of both, so that the rebuild may take the payload apart when nothing else
    // holds it.
    PreviousSegmentBuild take_previous_build(const QString& segment);

    // Records parsed from a source file in the state `stamp`: the remembered ones, or those that
    // `parse` gives (remembered in turn when the file exists). Errors of `parse` pass.
    template <typename T>
    std::shared_ptr<const T> parsed(const QString& path, const FileStamp& stamp, const std::function<T()>& parse) {
        if (std::shared_ptr<const void> known = parsed_value(path, stamp)) return std::static_pointer_cast<const T>(known);
        auto value = std::make_shared<const T>(parse());
        if (stamp.exists) remember_parsed(path, stamp, value);
        return value;
    }

    // The state ledger over inputs in exactly these states.
    std::shared_ptr<const StateLedgerResult> ledger(const SourceStamps& inputs) const;
    void remember_ledger(const SourceStamps& inputs, std::shared_ptr<const StateLedgerResult> result);
    // Runs `build` with what the last ledger build of the book kept (one build at a time).
    StateLedgerResult build_ledger(const std::function<StateLedgerResult(LedgerResume&)>& build);

    ChapterMatchMemory* chapter_matches() const { return chapter_matches_.get(); }

private:
    std::shared_ptr<const void> parsed_value(const QString& path, const FileStamp& stamp) const;
    void remember_parsed(const QString& path, const FileStamp& stamp, std::shared_ptr<const void> value);

    struct Segment {
        SourceStamps sources;
        QString fingerprint;  // of `sources`; empty when not worked out
        FileStamp file;
        QString file_fingerprint;
        SegmentPayloadPtr payload;
        std::shared_ptr<const SegmentRowInputs> row_inputs;
    };
    struct Parsed {
        FileStamp stamp;
        std::shared_ptr<const void> value;
    };

    mutable QMutex mutex_;
    QHash<QString, Segment> segments_;
    QHash<QString, Parsed> parsed_;
    SourceStamps ledger_inputs_;
    std::shared_ptr<const StateLedgerResult> ledger_;
    QMutex ledger_build_mutex_;
    std::unique_ptr<LedgerResume> ledger_resume_;
    std::shared_ptr<ChapterMatchMemory> chapter_matches_;
};
