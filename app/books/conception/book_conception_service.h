#pragma once
// Creates a new book already filled with its conception: one empty chapter and one plot beat per
// outline row, the characters, the items, factions and locations as world entries, map entries for
// the factions and locations, the links that the names in those rows imply, and the blueprint.
// Keeps no state; runs on the GUI thread while no page works.
//
// A row text holds one row a line (blank lines skipped but counted); its fields are separated by
// "｜" or "|", the last field keeping any further bars. Each kind has its fields, a row limit and
// its own messages for a row without a name, a name repeated in any letter case, and too many rows.
#include "app/books/conception/book_conception_plan.h"
#include "app/characters/character.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct FileStamp;

// One parsed row of an item, faction, location or outline text: the kind's field keys with their
// trimmed texts, in the kind's order.
struct ConceptionRow {
    QList<QPair<QString, QString>> fields;

    // The first field: the name, or the chapter title of an outline row.
    const QString& name() const { return fields.first().second; }
    // The text of a field; empty for a key the row does not have.
    QString value(const QString& key) const;

    bool operator==(const ConceptionRow& other) const = default;
};

class BookConceptionService {
public:
    static constexpr int MAX_CHARACTERS = 100;
    static constexpr int MAX_WORLD_ITEMS = 200;
    static constexpr int MAX_OUTLINE_ITEMS = 300;

    // The fields of each kind of row, in their order (the AI proposal's rows use the same). Inline,
    // so that every table built from them at start-up finds them made.
    static inline const QStringList CHARACTER_FIELDS = {
        QStringLiteral("name"),  QStringLiteral("role"),       QStringLiteral("personality"),
        QStringLiteral("goals"), QStringLiteral("background"), QStringLiteral("relationships")};
    static inline const QStringList ITEM_FIELDS = {
        QStringLiteral("name"),      QStringLiteral("type"),   QStringLiteral("owner"),
        QStringLiteral("abilities"), QStringLiteral("limits"), QStringLiteral("origin")};
    static inline const QStringList FACTION_FIELDS = {
        QStringLiteral("name"),      QStringLiteral("leader"),  QStringLiteral("goal"),
        QStringLiteral("territory"), QStringLiteral("members"), QStringLiteral("enemies")};
    static inline const QStringList LOCATION_FIELDS = {
        QStringLiteral("name"),      QStringLiteral("region"),    QStringLiteral("terrain"),
        QStringLiteral("residents"), QStringLiteral("resources"), QStringLiteral("connections")};
    static inline const QStringList OUTLINE_FIELDS = {QStringLiteral("title"), QStringLiteral("purpose"),
                                                      QStringLiteral("conflict"), QStringLiteral("outcome")};

    // The tag of every world entry made from a conception.
    static inline const QString WORLD_TAG = QStringLiteral("新書構思");

    BookConceptionService() = default;
    virtual ~BookConceptionService() = default;

    // Checks the name (BookManager's rules) and every row before anything is written, then has
    // BookManager create the folder in `parent_directory` and writes the six stores through their
    // own store classes, reads them back and compares the counts. Returns the new folder, resolved
    // and valid as a book. ValueError for the name, a row, a missing parent ("選擇的上層資料夾不存在。")
    // or a folder of that name already there ("同名的新書資料夾已經存在。"), which stays untouched.
    // After the folder was made, any failure (a store's own refusal or I/O error, a count that
    // differs on reading back) deletes that folder and raises the same error; when the folder
    // cannot be deleted, the message goes on to name the folder left behind.
    QString create_book(const QString& parent_directory, const BookConceptionPlan& plan) const;

    // The row parsers: the parsed rows, or the ValueError of the first failing line (then of the
    // row count). They write nothing.
    static QList<Character> parse_characters(const QString& text);
    static QList<ConceptionRow> parse_items(const QString& text);
    static QList<ConceptionRow> parse_factions(const QString& text);
    static QList<ConceptionRow> parse_locations(const QString& text);
    static QList<ConceptionRow> parse_outline(const QString& text);

protected:
    // Test seams. Called after the last store was written and before they are read back; an
    // exception thrown from it fails the creation like a failed step. Nothing here.
    virtual void before_verification(const QString& book_root) const;
    // Deletes the folder of a failed creation with everything in it (links inside are removed,
    // never followed); false when that did not fully succeed.
    virtual bool remove_folder(const QString& folder) const;

private:
    // Removes the new folder when it is still the one made here (`made`: its identity on disk right
    // after it was made), a real folder directly in `parent`. Gives whether nothing of it is left.
    bool clean_up(const QString& folder, const QString& parent, const FileStamp& made) const;
};
