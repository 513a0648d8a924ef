#pragma once
// A full book whose text names its records: 500 chapters and about 3,000,000 characters of the
// shared prose with the records' names and the consistency rules' marker words woven into every
// chapter, so that every rule has work (ages, deaths, skills, transfers, places, foreshadows, beats,
// story days, timeline events, wounds), and a full story database: 300 characters with aliases,
// 5,000 world entries (skills with users and conditions, items with owners, locations, timeline
// events with times), 500 map entries, 2,000 links, 500 beats, 500 foreshadows and 20,000 approved
// story events. Ids and times are fixed, so every build gives the same records.
#include "app/books/book_paths.h"
#include "app/chapters/novel_document.h"
#include "app/characters/character.h"
#include "app/entity_links/entity_link.h"
#include "app/map_editor/map_entry.h"
#include "app/story_design/story_design_document.h"
#include "app/world/world_entry.h"

#include <QList>

class StoryEventRepository;

struct WovenBook {
    NovelDocument document;
    QList<Character> characters;
    QList<WorldEntry> world;
    QList<MapEntry> map;
    StoryDesignDocument design;
    QList<EntityLink> links;
};

// The records above (the story events are made only when written); prints their sizes.
WovenBook build_woven_book();

// Writes the book's 20,000 approved story events, 40 a chapter; prints the store's size.
void write_woven_story_events(const WovenBook& book, const StoryEventRepository& store);

// Writes every store of the book into its data folder: the records, the story events, and a graph
// of 300 nodes and 1,200 relations whose nodes tied to the cast carry the cast's names.
void write_woven_book(const WovenBook& book, const BookPaths& paths);

// The program's per-user files go under `folder`/checkout and the book is written as a new book at
// `folder`/book; gives that book's folder.
QString write_woven_book_in(const WovenBook& book, const QString& folder);
