/*
 * Serves one load of the segment cache with its source files: each name gets an entry in sources_
 * holding the stamp taken when the name is first asked for and, once needed, the file's bytes.
 * Parsed records are asked of the book's memory under the file's path and stamp, with a parse to
 * fall back on. fingerprint resumes hashing from the saved state of the longest list beginning
 * already hashed, and ledger asks the memory for a result under its five inputs' stamps before it
 * runs the engine and hands the result back to the memory.
 */
#include "app/novel_ai/context/segment_sources.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/json_store.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_ai/context/segment_memory.h"
#include "app/novel_ai/context/segmented_novel_cache.h"
#include "app/novel_debug/story_state_ledger_engine.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/story_design/story_design_repository.h"
#include "app/style_library/style_reference_repository.h"
#include "app/world/world_repository.h"

#include <utility>

// memory_ is a reference, so the memory must outlive this object.
SegmentSources::SegmentSources(QString project_root, QString data_folder, QString article_database,
                               BookSegmentMemory& memory)
    : root_(std::move(project_root)),
      data_dir_(std::move(data_folder)),
      article_database_(std::move(article_database)),
      memory_(memory) {}

SegmentSources::~SegmentSources() = default;

// The marker stands for the shared article database, which is held as its own path; every other
// name is joined onto the data folder.
QString SegmentSources::path_of(const QString& source) const {
    if (source == SegmentedNovelCache::ARTICLE_DATABASE_MARKER) return article_database_;
    return data_dir_ + QLatin1Char('/') + source;
}

// The stamp is taken only when a name is first seen and never refreshed here, so every question in
// this load meets the same state of the file.
SegmentSources::Source& SegmentSources::source(const QString& name) {
    auto known = sources_.find(name);
    if (known == sources_.end()) known = sources_.insert(name, Source{FileStamp::of(path_of(name)), false, std::nullopt});
    return known.value();
}

const FileStamp& SegmentSources::stamp(const QString& name) { return source(name).stamp; }

// A source that is no regular file keeps bytes as nullopt; read is set only after the read
// returns, so a read that throws leaves the entry unread and a later call tries again.
const std::optional<QByteArray>& SegmentSources::bytes(const QString& name) {
    Source& found = source(name);
    if (!found.read) {
        // Read after the stat: a write in between leaves a stamp that no longer matches the file,
        // so nothing derived here is taken for the file's later state.
        if (found.stamp.regular) found.bytes = read_file_bytes(path_of(name));
        found.read = true;
    }
    return found.bytes;
}

// Within one load, when chapter's list [novel] was hashed first, timeline's five-name list starts
// from a copy of that hasher state and hashes only the four names after the novel.
QString SegmentSources::fingerprint(const QStringList& sources) {
    qsizetype done = sources.size();
    while (done > 0 && !hashed_.count(sources.mid(0, done))) --done;
    Sha256Hasher hash = [&] {
        if (done > 0) return Sha256Hasher(*hashed_.at(sources.mid(0, done)));
        // Without a known beginning the hash starts from the format version tag, so a new version
        // changes every fingerprint.
        Sha256Hasher start;
        start.add(QByteArray("segmented-cache-v") + QByteArray::number(SegmentedNovelCache::FORMAT_VERSION));
        return start;
    }();
    for (qsizetype i = done; i < sources.size(); ++i) {
        hash.add(sources[i].toUtf8());
        const std::optional<QByteArray>& data = bytes(sources[i]);
        // A missing source still adds its name and a fixed marker, so a missing file and an empty
        // one give different hashes.
        hash.add(data ? QByteArrayView(*data) : QByteArrayView("<missing>"));
        // Each beginning is stored as it is extended, so a later list sharing any part of it can
        // resume there.
        hashed_[sources.mid(0, i + 1)] = std::make_unique<Sha256Hasher>(hash);
    }
    return hash.hex();
}

// The parse goes through bytes(), so the novel is read at most once per load even when a
// fingerprint already read it; with no regular file it parses as an empty document.
std::shared_ptr<const NovelDocument> SegmentSources::novel() {
    const QString name = BookPaths::NOVEL_FILE;
    return memory_.parsed<NovelDocument>(path_of(name), stamp(name), [&] {
        const std::optional<QByteArray>& data = bytes(name);
        return data ? NovelRepository::document_from_bytes(*data) : NovelDocument();
    });
}

// Unlike novel and world, this parse hands the path to the repository rather than using the bytes
// held here.
std::shared_ptr<const QList<Character>> SegmentSources::characters() {
    const QString path = path_of(BookPaths::CHARACTERS_FILE);
    return memory_.parsed<QList<Character>>(path, stamp(BookPaths::CHARACTERS_FILE),
                                            [&] { return CharacterRepository(path).load_all(); });
}

std::shared_ptr<const QList<WorldEntry>> SegmentSources::world() {
    const QString name = BookPaths::WORLD_FILE;
    return memory_.parsed<QList<WorldEntry>>(path_of(name), stamp(name), [&] {
        const std::optional<QByteArray>& data = bytes(name);
        return data ? WorldRepository::entries_from_bytes(*data) : QList<WorldEntry>();
    });
}

std::shared_ptr<const QList<MapEntry>> SegmentSources::map() {
    const QString path = path_of(BookPaths::MAP_FILE);
    return memory_.parsed<QList<MapEntry>>(path, stamp(BookPaths::MAP_FILE), [&] { return MapRepository(path).load_all(); });
}

std::shared_ptr<const RelationshipGraph> SegmentSources::graph() {
    const QString path = path_of(BookPaths::CHARACTER_RELATIONS_FILE);
    return memory_.parsed<RelationshipGraph>(path, stamp(BookPaths::CHARACTER_RELATIONS_FILE),
                                             [&] { return RelationshipGraphRepository(path).load(); });
}

std::shared_ptr<const QList<EntityLink>> SegmentSources::links() {
    const QString path = path_of(BookPaths::ENTITY_LINKS_FILE);
    return memory_.parsed<QList<EntityLink>>(path, stamp(BookPaths::ENTITY_LINKS_FILE),
                                             [&] { return EntityLinkRepository(path).load_all(); });
}

std::shared_ptr<const StoryDesignDocument> SegmentSources::design() {
    const QString path = path_of(BookPaths::STORY_DESIGN_FILE);
    return memory_.parsed<StoryDesignDocument>(path, stamp(BookPaths::STORY_DESIGN_FILE),
                                               [&] { return StoryDesignRepository(path).load(); });
}

// Keyed by the article database path and stamped through the marker, which path_of maps to that
// same path.
std::shared_ptr<const QList<StyleReference>> SegmentSources::articles() {
    return memory_.parsed<QList<StyleReference>>(article_database_, stamp(SegmentedNovelCache::ARTICLE_DATABASE_MARKER),
                                                 [&] { return StyleReferenceRepository(article_database_).load_all(); });
}

std::shared_ptr<const StateLedgerResult> SegmentSources::ledger() {
    // Kept in ledger_ so that timeline and event within one load share one result.
    if (ledger_) return ledger_;
    const SourceStamps inputs = {stamp(BookPaths::NOVEL_FILE), stamp(BookPaths::CHARACTERS_FILE),
                                 stamp(BookPaths::WORLD_FILE), stamp(BookPaths::MAP_FILE),
                                 stamp(BookPaths::STORY_EVENTS_FILE)};
    // A result remembered under exactly these stamps is returned without running the engine.
    ledger_ = memory_.ledger(inputs);
    if (ledger_) return ledger_;
    // The stores are fetched before the build so the closure can dereference them; each may come
    // from the memory.
    const std::shared_ptr<const NovelDocument> document = novel();
    const std::shared_ptr<const QList<Character>> cast = characters();
    const std::shared_ptr<const QList<WorldEntry>> entries = world();
    const std::shared_ptr<const QList<MapEntry>> places = map();
    ledger_ = std::make_shared<const StateLedgerResult>(
        memory_.build_ledger([&](LedgerResume& resume) {
            return StoryStateLedgerEngine(root_).build(*document, *cast, *entries, *places, resume);
        }));
    // Stored under the stamps taken before the build, so a file written during the build no longer
    // matches on the next load and the ledger runs again.
    memory_.remember_ledger(inputs, ledger_);
    return ledger_;
}
