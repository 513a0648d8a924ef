#pragma once
// Ten derived JSON segments of one book, kept under its hidden folder's cache/segments: ready-to-
// read projections of the stores (chapters with previews, characters, world entries with their
// labels, the relationship graph, the state timeline, the per-chapter event index, ...) that every
// AI prompt context is built from. A segment carries a SHA-256 fingerprint of its source files and
// is reused while that fingerprint holds; as soon as a source byte changes it is rebuilt, written
// and reported as rebuilt. It never calls a model and never writes a store: its only writes are its
// own segment files, each replaced in one step, so a reader sees a whole old or new file.
//
// Threads: a cache object holds only paths and is cheap to make; loads run in the worker thread of
// an AI job (a cold load of a large book reads and derives the whole book: seconds, never on the
// GUI thread). Loads of one book in several threads at once are safe: each writes complete files,
// the last one stays, and all are valid for the same sources. invalidate() only deletes files and
// is cheap enough for the GUI thread.
//
// What the process has derived from a book is remembered between loads, each piece tied to the
// exact state of the files it came from (their stat identity, which every write changes): a
// segment file found again unchanged is not parsed again, a fingerprint whose sources are
// unchanged is not hashed again, and a rebuild reuses what unchanged sources and unchanged
// chapters gave before. Results are byte for byte those of a build from scratch.
#include "app/novel_ai/context/segment_payload.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class ValidatedBookRoot;
class BookSegmentMemory;

// The answer of one load. Immutable.
struct SegmentedCacheResult {
    // Segment name -> payload, in the order in which the segments were processed.
    QList<QPair<QString, SegmentPayloadPtr>> data;
    QStringList rebuilt_segments;  // built anew in this load, in processing order
    QStringList cached_segments;   // taken from their files

    // The payload of a segment of this load; null when it was not loaded.
    const SegmentPayload* segment(const QString& name) const;
};

class SegmentedNovelCache {
public:
    static constexpr int FORMAT_VERSION = 2;
    // A segment file larger than this is never read (a larger payload is written all the same, and
    // so rebuilt at every load).
    static constexpr qint64 MAX_SEGMENT_BYTES = 20'000'000;
    // The name under which the shared article database enters the fingerprints.
    static inline const QString ARTICLE_DATABASE_MARKER = QStringLiteral("<shared_novel_article_database>");
    // The ten segments with their source files in fingerprint order; also the order in which all
    // segments are loaded.
    static const QList<QPair<QString, QStringList>> SEGMENT_SOURCES;
    // The clock-time pattern of the event index.
    static const QString TIME_PATTERN;

    // Validates the folder (the ValueError of BookManager::validate_book_root passes) and prepares
    // the paths; the shared article database is the per-user one (its path function may copy an
    // older library file into place). Reads nothing else.
    explicit SegmentedNovelCache(const QString& project_root);
    // The same for a folder that BookManager has validated already: reads no data file.
    explicit SegmentedNovelCache(const ValidatedBookRoot& project_root);
    ~SegmentedNovelCache();
    SegmentedNovelCache(const SegmentedNovelCache&);
    SegmentedNovelCache& operator=(const SegmentedNovelCache&);

    const QString& project_root() const { return root_; }
    const QString& cache_folder() const { return cache_dir_; }

    // The requested segments in the given order (all ten in table order when `names` is empty).
    // Each is taken from its file when the file is usable and holds the current fingerprint, else
    // (and always with `force`) built from the stores and written. ValueError "不支援的快取分區："
    // + the unknown names joined by "、" before anything is read or written. A store that cannot be
    // read during a rebuild raises its RuntimeError; segments processed before it keep their new
    // files and the failing one writes nothing. A failed write raises RuntimeError with the cause
    // and leaves the previous segment file as it was.
    SegmentedCacheResult load_segments(const QStringList& names = {}, bool force = false) const;

    // Deletes the files of the named segments (all ten when empty); other names are skipped and a
    // missing file is no error; any other failure to delete raises RuntimeError. The next load
    // rebuilds them.
    void invalidate(const QStringList& names = {}) const;

    // The fingerprint of a segment from the current source files (64 lower-case hex digits); the
    // ValueError of load_segments for an unknown name.
    QString fingerprint(const QString& name) const;

private:
    QString root_;
    QString data_dir_;
    QString cache_dir_;
    QString article_database_;
    std::shared_ptr<BookSegmentMemory> memory_;
};
