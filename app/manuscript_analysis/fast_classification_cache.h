#pragma once
// The stage-1 scan's per-source cache file: its chapter scans indexed by unit id, and the file
// written anew after a scan.
//
// A chapter scan repeats its chapter's own text many times over (every candidate's evidence is a
// sentence of it), so the file keeps each chapter scan as a small binary record that names those
// texts by where they stand in the chapter, each distinct text once. A cached scan is taken only for
// a chapter whose digest is the one it was made from, so the chapter at hand gives the texts back
// exactly. Layout (numbers as unsigned LEB128, texts as a length in UTF-16 units and the units
// little-endian, so that any text comes back as it was):
//
//   magic "SNSTAGE1", version
//   catalog digest, source digest, number of chapters
//   per chapter: unit id, chapter digest, the record's length in bytes and the record
//   SHA-256 of every byte before it
//
// A record: the non-white-space character count; its table of distinct texts, each a literal, a
// piece of the chapter's text with its white space removed (start, length), a piece of its
// summary, or a literal followed by such a piece; then the scan's fields with every text given as
// its place in that table, or as the chapter's title.
//
// A file that fails its digest, is cut short, or has another magic, version or catalog reads as
// empty. Unchanged records are copied into the next file as they are, and a file that already holds
// exactly what the scan would write is not written again.
#include "app/manuscript_analysis/fast_classification_result.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

struct Chapter;

class FastClassificationCache {
public:
    static constexpr int VERSION = 7;

    // The cache at `path` for a scan whose catalog has `catalog_digest`. A missing file, one that
    // cannot be read, one larger than `max_bytes`, one that is not a whole file of this version, and
    // one of another catalog have no entries; of two entries with one unit id the later one counts.
    static FastClassificationCache read(const QString& path, const QString& catalog_digest, qint64 max_bytes);

    // The cached scan of `chapter` under this unit id and chapter digest, taken out of the cache
    // (nullopt when there is none, or when its record does not fit the chapter). `place` receives
    // the entry's place in the file on a hit, -1 otherwise.
    std::optional<ChapterScan> take(const QString& unit_id, const QString& digest, const Chapter& chapter,
                                    qsizetype& place);

    // Writes the file of a scan: its catalog and source digests and its chapters with their scans,
    // each with the place of the entry it was taken from (-1 for an analysed chapter). The file is
    // left as it is when it holds these bytes already. RuntimeError "無法儲存快速掃描快取：" and the
    // cause when it cannot be written; no temporary file is left then.
    void write(const QString& path, const QString& catalog_digest, const QString& source_digest,
               const QList<Chapter>& chapters, const QList<ChapterScan>& scans,
               const std::vector<qsizetype>& places) const;

    // The record of one chapter scan made from `chapter`, and the scan read back from a record;
    // nullopt when the record is damaged or does not fit the chapter.
    static QByteArray encode(const ChapterScan& scan, const Chapter& chapter);
    static std::optional<ChapterScan> decode(QByteArrayView record, const QString& unit_id, const QString& digest,
                                             const Chapter& chapter);

private:
    struct Entry {
        qsizetype place = -1;
        QString digest;
        std::pair<qsizetype, qsizetype> record;  // start and length in `bytes_`
    };

    bool read_entries(const QString& catalog_digest);

    QByteArray bytes_;
    std::vector<std::pair<qsizetype, qsizetype>> records_;  // by place
    QHash<QString, Entry> entries_;
};
