#pragma once
// Which records of a book a link can point at, each named and summed up in one line, plus the text
// of every relationship-graph line. The link centre fills its choosers from it, links name their
// ends with it, the novel check looks for dangling ends and same-named records in it, and the AI
// context quotes it.
#include "app/entity_links/entity_link.h"
#include "app/world/world_schema_registry.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct NovelDocument;

// One referable record. Made once by the catalog and not changed afterwards.
struct EntityReference {
    QString entity_type;  // the type key (see entity_types.h)
    QString entity_id;    // the record's own id
    QString type_label;   // the label of the type, shown to the author
    QString name;         // the record's name or title
    QString summary;      // one short description; may be empty

    EntityKey key() const { return {entity_type, entity_id}; }
    // 【type label】name, e.g. 【人物】阿青.
    QString display_name() const;

    bool operator==(const EntityReference& other) const = default;
};

struct EntityCatalogSnapshot {
    // Sorted by type label, then by case-folded name, both by code point; ties keep the order in
    // which the records were read.
    QList<EntityReference> entities;
    // One three-line text per relationship-graph line, in the graph store's order.
    QStringList graph_relationships;

    // The references by key; of two with one key the later in `entities` wins.
    QHash<EntityKey, EntityReference> by_key() const;
    // Each type key present and its label, in the order of first appearance in `entities`.
    QList<QPair<QString, QString>> types() const;
    // The display name of a key (for EntityLink::to_context); builds `by_key` once and keeps it.
    EntityNameLookup display_names() const;
};

class EntityCatalog {
public:
    // The folder is made absolute. Builds the book's world schema registry, which reads the
    // custom categories at once: raises the registry's RuntimeError when they cannot be read.
    explicit EntityCatalog(const QString& project_root);

    const QString& project_root() const { return project_root_; }

    // Reads chapters, characters, map, custom categories, world, story design and relationship
    // graph afresh, in this order, and returns every referable record. Catches nothing: the first
    // store that cannot be read raises its RuntimeError unchanged.
    EntityCatalogSnapshot load();
    // The same, with the chapters taken from `novel`, the book's novel as the caller has just read
    // it (opening a book reads the manuscript once and hands it on), instead of from novel.json.
    EntityCatalogSnapshot load(const NovelDocument& novel);

private:
    QString project_root_;
    WorldSchemaRegistry registry_;
};
