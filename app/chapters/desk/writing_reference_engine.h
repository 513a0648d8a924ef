#pragma once
// What the author may want to look up while writing one chapter, gathered from the book's records:
// how the chapter joins its neighbours, the plot beats, the characters and their derived states,
// the foreshadows, the world entries and the map entries, each with a relevance to this chapter
// and sorted so that the relevant ones come first. It reads records the caller loaded (or, through
// load_stored_book, the stores) and changes nothing.
#include "app/chapters/novel_document.h"
#include "app/novel_debug/story_state_ledger_engine.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

class Character;
class MapEntry;
class TrackerChapterIndex;
class WorldEntry;
class WorldSchemaRegistry;
struct StoryDesignDocument;

// One item of the reference. Immutable.
class WritingReferenceEntry {
public:
    // The categories with their labels, in the order of the panel's category filter.
    static const QList<QPair<QString, QString>> CATEGORY_LABELS;
    // Entries of at least this relevance count as related to the chapter.
    static constexpr int RELATED_RELEVANCE = 80;

    WritingReferenceEntry(QString category, QString title, QString summary, QString detail, int relevance = 0,
                          QString source_id = QString());

    const QString& category() const { return category_; }
    const QString& title() const { return title_; }
    const QString& summary() const { return summary_; }  // one line
    const QString& detail() const { return detail_; }    // several lines
    int relevance() const { return relevance_; }
    const QString& source_id() const { return source_id_; }

    // The label of the category, or the key itself when it has none.
    QString category_label() const;
    bool related() const { return relevance_ >= RELATED_RELEVANCE; }
    // Whether the trimmed, case-folded keyword is in the case-folded category label, title, summary
    // or detail; an empty keyword matches every entry.
    bool matches(const QString& keyword) const;
    // The same test for a keyword already made into search_key(keyword): the filter folds the
    // author's text once for the whole list.
    bool matches_key(const QString& key) const;
    static QString search_key(const QString& keyword);

private:
    QString category_;
    QString title_;
    QString summary_;
    QString detail_;
    int relevance_ = 0;
    QString source_id_;
    // The four searched texts case-folded, worked out once when the entry is made (off the GUI
    // thread), so that filtering per keystroke only compares.
    QString folded_[4];
};

struct WritingReferenceResult {
    QString chapter_id{};
    QString chapter_title{};
    QList<WritingReferenceEntry> entries{};

    int related_count() const;
};

class WritingReferenceEngine {
public:
    // Ties of relevance are broken in this order of categories; any other key comes last.
    static int category_order(const QString& category);
    static constexpr qsizetype PREVIEW_LENGTH = 120;

    // The reference of the chapter with this id; a result with that id and no entries when the book
    // has no such chapter. The labels of world categories and fields come from the registry.
    WritingReferenceResult build(const NovelDocument& document, const QString& chapter_id,
                                 const QList<Character>& characters, const QList<WorldEntry>& world_entries,
                                 const QList<MapEntry>& map_entries, const StoryDesignDocument& story_design,
                                 const WorldSchemaRegistry& schema_registry) const;

    // Reads the book's world categories, novel, characters, world entries, map entries and story
    // design afresh and builds the reference of the chapter. Raises the stores' RuntimeError (an
    // unreadable custom_categories.json included).
    WritingReferenceResult build_from_stored_book(const QString& project_root, const QString& chapter_id) const;

    // How the reference reads a chapter written in a beat or a foreshadow: the trimmed text, when
    // not empty, names the first chapter whose id or title equals it; else its first run of decimal
    // digits (any script, any length) is a 1-based position within the book. Chinese numerals are
    // not read. The 1-based position, or nothing.
    static std::optional<int> chapter_from_reference(const TrackerChapterIndex& chapters, const QString& reference);

private:
    // Without a book folder: the states come from the records and the chapter texts alone.
    StoryStateLedgerEngine ledger_engine_;
};
