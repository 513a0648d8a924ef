#pragma once
// The source files of one load of the segment cache: each is looked at (stat) once and read at
// most once per load, whichever segments list it, and the records parsed from it are shared by
// every builder of the load and, while the file stays in the same state, by later loads (through
// the book's memory). The state ledger, which both `timeline` and `event` need, runs once per
// load, and not at all while its inputs are as they were at its last run.
#include "app/common/file_version.h"
#include "app/common/hashing.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

class BookSegmentMemory;
class Character;
class EntityLink;
class MapEntry;
class StyleReference;
class WorldEntry;
struct NovelDocument;
struct RelationshipGraph;
struct StateLedgerResult;
struct StoryDesignDocument;

class SegmentSources {
public:
    SegmentSources(QString project_root, QString data_folder, QString article_database, BookSegmentMemory& memory);
    ~SegmentSources();

    const QString& project_root() const { return root_; }
    // The path of a source as SEGMENT_SOURCES names it (a data file, or the article database marker).
    QString path_of(const QString& source) const;
    // Its state when first asked for in this load.
    const FileStamp& stamp(const QString& source);
    // Its bytes, read once; nullopt when it is not a regular file. RuntimeError when it is one that
    // cannot be read.
    const std::optional<QByteArray>& bytes(const QString& source);
    // The SHA-256 of "segmented-cache-v" and the format version followed by each source's name and
    // bytes ("<missing>" for a source that is no regular file). Segments whose source lists begin
    // alike (chapter, timeline and event all begin with the novel) share the hashing of that
    // beginning within the load.
    QString fingerprint(const QStringList& sources);

    // The records of each store; the store's RuntimeError when it cannot be read.
    std::shared_ptr<const NovelDocument> novel();
    std::shared_ptr<const QList<Character>> characters();
    std::shared_ptr<const QList<WorldEntry>> world();
    std::shared_ptr<const QList<MapEntry>> map();
    std::shared_ptr<const RelationshipGraph> graph();
    std::shared_ptr<const QList<EntityLink>> links();
    std::shared_ptr<const StoryDesignDocument> design();
    std::shared_ptr<const QList<StyleReference>> articles();
    // The state ledger of the book over the four stores above and its approved story events.
    std::shared_ptr<const StateLedgerResult> ledger();

    BookSegmentMemory& memory() { return memory_; }

private:
    struct Source {
        FileStamp stamp;
        bool read = false;
        std::optional<QByteArray> bytes;
    };
    Source& source(const QString& name);

    QString root_;
    QString data_dir_;
    QString article_database_;
    BookSegmentMemory& memory_;
    QHash<QString, Source> sources_;
    // The hash after each beginning of a source list hashed in this load, by the list's names.
    std::map<QStringList, std::unique_ptr<Sha256Hasher>> hashed_;
    std::shared_ptr<const StateLedgerResult> ledger_;
};
