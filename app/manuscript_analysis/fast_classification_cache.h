#pragma once
// The stage-1 scan's per-source cache file: its chapter scans indexed by unit id, and the file
// written anew after a scan.
//
// A long manuscript's file runs to tens of megabytes, so the common case is read and written
// without a JSON tree. A file in exactly the layout that the scan writes is read in one pass
// straight into chapter scans, and the piece of text of each entry is kept: unchanged entries are
// copied into the next file as they are, and a file that already holds exactly what the scan
// would write is not written again. Any other file (damaged, hand-edited, compact, of another
// version or catalog) goes through the general JSON reader with its lenient rules and is replaced
// by a full write.
#include "app/common/json_text.h"
#include "app/manuscript_analysis/fast_classification_result.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class FastClassificationCache {
public:
    static constexpr int VERSION = 6;

    // The cache at `path` for a scan whose catalog has `catalog_digest`. A missing file, one that
    // cannot be read or parsed, one larger than `max_bytes`, one that is no object, of another
    // version or catalog, or whose chapters are not a list has no entries; entries that are not
    // objects are left out, one without a unit id counts under the empty text, and of two entries
    // with one unit id the later one counts.
    static FastClassificationCache read(const QString& path, const QString& catalog_digest, qint64 max_bytes);

    // The cached scan of the chapter with this unit id and chapter digest, taken out of the cache
    // (nullopt when there is none, or when its entry cannot be read back as a chapter scan).
    // `place` receives the entry's place in the file's list on a hit, -1 otherwise.
    std::optional<ChapterScan> take(const QString& unit_id, const QString& digest, qsizetype& place);

    // Writes the file of a scan: its catalog and source digests and its chapters, each with the
    // place of the entry it was taken from (-1 for an analysed chapter). The text is that of a
    // full write of these values; the file is left as it is when it holds that text already.
    // RuntimeError when it cannot be written.
    void write(const QString& path, const QString& catalog_digest, const QString& source_digest,
               const QList<ChapterScan>& chapters, const std::vector<qsizetype>& places) const;

private:
    struct Entry {
        qsizetype place = -1;
        QString digest;                   // as the general reader compares it
        std::optional<ChapterScan> scan;  // read from a file in the written layout
        ordered_json data;                // from any other file, read back on a hit
    };

    // Whether `bytes_` is the file in exactly the written layout, its entries' pieces in `spans_`.
    bool read_written_layout(const QString& catalog_digest);
    void read_general(const QString& catalog_digest);

    QByteArray bytes_;
    bool written_layout_ = false;
    QString source_digest_;                        // of a file in the written layout
    std::vector<std::pair<size_t, size_t>> spans_;  // each entry's text in `bytes_`, by place
    QHash<QString, Entry> entries_;
};
