#pragma once
// The payload of the `event` cache segment: one event row per chapter (the clock times, places,
// characters, items, skills, factions, monsters, pets and foreshadows that its text names, its
// event text, the state ledger's changes in it and its length) and an inverted index from each
// of those names to the chapters that hold it.
//
// Every chapter's text is matched once against all the names at the same time. What a chapter's
// text yields depends only on that text and on the names, so the matches of a chapter whose
// title, summary, notes and content are unchanged are taken from the previous build of the same
// book with the same names (kept in `memory`); the payload is the same either way.
#include "app/common/json_text.h"

#include <QList>
#include <QString>

#include <memory>

class Character;
class PreviousSegmentBuild;
class SegmentRowInputs;
class MapEntry;
class StateEvent;
class WorldEntry;
struct NovelDocument;
struct StoryDesignDocument;

// What a previous build derived from each chapter's text; shared by the builds of one book.
class ChapterMatchMemory;
std::shared_ptr<ChapterMatchMemory> new_chapter_match_memory();

namespace chapter_event_index {

// The payload {"chapters": [...], "inverted_index": {...}}. `ledger_events` are the state
// ledger's events over the same document, in the ledger's order. `memory` may be null. With
// `previous` (the last build of the segment, may be null) the rows of chapters whose inputs are
// unchanged are taken from it; `recorded` (may be null) receives this build's row inputs.
ordered_json build(const NovelDocument& document, const QList<Character>& characters,
                   const QList<WorldEntry>& world_entries, const QList<MapEntry>& map_entries,
                   const StoryDesignDocument& design, const QList<StateEvent>& ledger_events,
                   ChapterMatchMemory* memory, PreviousSegmentBuild* previous = nullptr,
                   std::shared_ptr<const SegmentRowInputs>* recorded = nullptr);

// The matches of SegmentedNovelCache::TIME_PATTERN in a text, as the rows list them (trimmed,
// distinct, at most 8).
QStringList time_marks(const QString& text);

}  // namespace chapter_event_index
