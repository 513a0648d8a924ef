#pragma once
// Clears every reference that other records hold to one character or world entry, while the
// record itself stays: the entity links at either end, the relationship-graph lines of the
// character's nodes, the characters' relationship lines that begin with its name, and its name in
// the reference fields of world entries. The preview counts them; the clean-up removes them under a
// whole-book backup, puts the backup back when any step fails, and audits the outcome in the growth
// log.
//
// Keeps nothing but its stores: every preview and clean-up reads them afresh, the book's custom
// categories included (so fields of a category made since count), which is also why building the
// service reads none of them. A clean-up holds the lock of every data file from its first read to
// its last write (or the restore), so no other writer of this process comes in between, and an
// operation journal from its first write to its last, so a kill in between is put back by the next
// opening.
#include "app/cascade/cascade_preview.h"
#include "app/characters/character_repository.h"
#include "app/data_safety/book_backup_service.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/growth/growth_tracking_service.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/world/world_repository.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

class ValidatedBookRoot;

class CascadeRelationshipService {
public:
    // The fields of each built-in category that name other records, by category key.
    static const QList<QPair<QString, QStringList>> REFERENCE_FIELDS;
    // A field of an entry's category whose label holds one of these names records too (this is
    // what makes fields of the author's own categories count).
    static const QStringList RELATIONSHIP_WORDS;

    static inline const QString NOT_FOUND = QStringLiteral("找不到要管理連帶關係的原始資料。");
    // The growth event and the operation of the error record.
    static inline const QString OPERATION = QStringLiteral("刪除連帶關係");
    static inline const QString BACKUP_PREFIX = QStringLiteral("before_cascade_delete");

    // Validates the book through the backup service (ValueError of BookManager::validate_book_root).
    // Without a growth service it writes to the book's own growth log. Reads no store.
    explicit CascadeRelationshipService(const QString& project_root,
                                        std::optional<GrowthTrackingService> growth_service = std::nullopt);
    // On a book already validated (an opened book).
    explicit CascadeRelationshipService(const ValidatedBookRoot& project_root,
                                        std::optional<GrowthTrackingService> growth_service = std::nullopt);

    const QString& project_root() const { return backup_.book_root(); }

    // `entity_type` is "character" with a character id, or "world:" + a category with a world
    // entry's id (the entry is found by its id alone; the full type is what links are compared
    // with). Reads the links, the graph, the characters, the world entries and the custom
    // categories, and writes nothing. RuntimeError NOT_FOUND for another type or an id no record
    // has, or the store's own error when one cannot be read.
    CascadePreview preview(const QString& entity_type, const QString& entity_id) const;

    // Counts as preview does; with nothing to remove returns without a backup, writing nothing.
    // Otherwise backs the book up (its RuntimeError, with nothing changed, when that fails), removes
    // the references, writes the four stores whole and records the growth event. When any of that
    // fails the backup is restored, an error record is added to the (restored) growth log and
    // RuntimeError "連帶關係刪除失敗，已還原修改前資料：" + cause is raised; when the restore fails too,
    // "連帶關係刪除失敗，且還原失敗：" + cause + "；" + the restore's cause, followed by the path of
    // the backup so that the author can restore it on the data safety page.
    CascadeDeleteResult delete_related(const QString& entity_type, const QString& entity_id) const;

private:
    explicit CascadeRelationshipService(BookBackupService backup, std::optional<GrowthTrackingService> growth_service);

    BookBackupService backup_;
    // Holds nothing but its store's path, so a const clean-up may still append to the log.
    mutable GrowthTrackingService growth_;
    EntityLinkRepository links_;
    RelationshipGraphRepository graph_;
    CharacterRepository characters_;
    WorldRepository world_;
};
