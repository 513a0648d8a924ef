#pragma once
// The story records of a large book for benchmarks, each store at its limits (or, where a store
// has none, at a large size), cut from the shared prose sample. Ids and times are fixed so that
// the records tie together as in a real book (links and graph nodes name the cast by its ids) and
// every run writes the same bytes.
#include "app/books/book_paths.h"
#include "app/characters/character.h"
#include "app/entity_links/entity_link.h"
#include "app/map_editor/map_entry.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/story_design/story_design_document.h"
#include "app/world/custom_category_definition.h"
#include "app/world/world_entry.h"

#include <QByteArray>
#include <QList>
#include <QMap>

class GrowthRecordRepository;
class StoryEventRepository;

inline constexpr int BENCH_CAST_SIZE = 300;
inline constexpr int BENCH_WORLD_ENTRIES = 5000;
inline constexpr int BENCH_CUSTOM_CATEGORIES = 30;
inline constexpr int BENCH_FIELDS_PER_CATEGORY = 20;

// The id of the i-th person of the cast (graph nodes and links name people by it).
QString bench_character_id(int i);

// 300 characters with every text field filled with prose and ten custom pairs: about 3,000
// characters a person.
QList<Character> build_bench_cast();
// 500 beats and 500 foreshadows whose texts bring story_design.json close to its byte limit.
StoryDesignDocument build_full_design();
// 500 map entries with names, affiliations and descriptions of the given lengths.
QList<MapEntry> build_bench_map(int name, int affiliation, int description);
// 300 nodes (every other one tied to a person of the cast) and 1,200 relations, with notes and
// descriptions of the given lengths.
RelationshipGraph build_bench_graph(int notes, int description);
// 2,000 links from people of the cast to world items, each with a prose description.
QList<EntityLink> build_bench_links();

struct BenchWorld {
    QList<CustomCategoryDefinition> definitions;  // 30 categories of 20 fields
    QList<WorldEntry> entries;                    // 5,000 entries, half of them in custom categories
};
BenchWorld build_bench_world();

// Fills the growth log to its limits: 10,000 events (texts as long as let them fit just under the
// byte limit) and 2,000 errors, about people of the cast; prints its size.
void write_bench_growth_log(const GrowthRecordRepository& log);

// Fills the story-event store to its count limit: 20,000 events of the cast over 500 chapters,
// their texts as long as let them all fit under the byte limit; prints its size.
void write_bench_story_events(const StoryEventRepository& store);

// Writes into the book's data folder a 500-chapter novel of 3,000,000 characters and all the stores
// above (map and graph with texts of a usual length).
void write_bench_story_book(const BookPaths& paths);

// The data files of a benchmark book as written, put back between runs that change them.
struct BookDataCopy {
    QMap<QString, QByteArray> files;

    // Reads every file of data/ (printing each size when asked) and returns their total size.
    qint64 take(const BookPaths& paths, bool print_each = false);
    // Writes every file back and removes the backups and restore leftovers that the runs made.
    void put_back(const BookPaths& paths) const;
};
