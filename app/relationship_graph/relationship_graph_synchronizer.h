#pragma once
// Brings the relationship graph into step with the character store and the entity links without
// ever removing or moving anything: every character gets a node (a free node of the same name,
// case-folded, is adopted before a new one is made), and relation lines are derived from the links
// that join two characters and from each character's relationships text when it names another.
// Positions the author chose, free nodes and every existing relation stay as they are.
//
// It works on copies: the result holds its own lists, and the lists the caller passed in are never
// changed, so a run that fails leaves the caller holding what it held.
#include "app/relationship_graph/relationship_graph_records.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

class Character;
class CharacterRepository;
class EntityLink;
class EntityLinkRepository;
class RelationshipGraphRepository;

struct GraphSyncResult {
    QList<CharacterNode> nodes;          // the given nodes in their order, then the new ones
    QList<CharacterRelation> relations;  // the given relations in their order, then the new ones
    int added_nodes = 0;                 // nodes made for characters
    int linked_nodes = 0;                // free nodes adopted by a character of the same name
    int updated_nodes = 0;               // nodes whose name or subtitle was changed
    int added_relations = 0;             // relations made from links and relationships texts together

    bool changed() const;
    // "新增人物節點 n｜連結既有節點 n｜更新人物節點 n｜新增關係線 n".
    QString summary() const;
};

class RelationshipGraphSynchronizer {
public:
    // Handed out in turn to new nodes, by the node's place in the list.
    static const QStringList COLORS;
    static inline const QString NEW_NODE_NOTES = QStringLiteral("由人物資料連動建立");
    static inline const QString LINK_RELATION_COLOR = QStringLiteral("#6C7A89");
    static inline const QString LINK_RELATION_DESCRIPTION = QStringLiteral("由聯動中心同步");
    static inline const QString TEXT_RELATION_TYPE = QStringLiteral("人物關係");
    static inline const QString TEXT_RELATION_COLOR = QStringLiteral("#8A6D3B");

    RelationshipGraphSynchronizer() = delete;

    // The merged graph. Raises only the records' ValueErrors: a character whose name, or whose role
    // or alias taken as a subtitle, breaks the node limits ("人物節點名稱必須為 1 至 200 個字。",
    // "人物節點說明超過安全長度限制。"). The store's count limits are not tested here; the save is.
    static GraphSyncResult synchronize(const QList<Character>& characters, const QList<EntityLink>& entity_links,
                                       const QList<CharacterNode>& nodes, const QList<CharacterRelation>& relations);

    // Reads the characters and the links, then, holding the graph file's lock from its read to its
    // write, synchronises the stored graph and saves it when the result changed something. Raises
    // the stores' RuntimeErrors and the ValueErrors above; on any failure no file changes.
    static GraphSyncResult synchronize_stores(const CharacterRepository& characters,
                                              const EntityLinkRepository& entity_links,
                                              const RelationshipGraphRepository& graph);

    // Where the n-th node (from 0) of a graph is placed: twelve places a ring, clockwise on screen
    // from the right of the canvas centre, the rings growing by 75 units from 180 up to 420.
    static QPointF ring_position(int n);

    // The names that stand for a character in another's relationships text: the name and each part
    // of the alias split at "," or "，" (no other separator), trimmed, parts under 2 characters
    // dropped, case-folded.
    static QStringList name_tokens(const Character& character);
};
