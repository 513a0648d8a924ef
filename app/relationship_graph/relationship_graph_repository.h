#pragma once
// The book's relationship graph, data/character_relations.json: {"format_version": 1, "canvas":
// {"width", "height"}, "nodes", "relations"} read and written whole. A stored graph holds at most
// MAX_NODES nodes and MAX_RELATIONS relations, its node ids and its relation ids are unique, and
// both ends of every relation are nodes of the same file; reading and writing both test that.
// The store keeps nothing but its path; every call reads or writes the file again.
//
// Reading needs no lock (a save replaces the file in one step). A caller that reads the graph in
// order to write it back holds the file's lock from the read to the write (`update` does), so a
// worker thread and the GUI thread never interleave on the file.
#include "app/relationship_graph/relationship_graph_records.h"

#include <QList>
#include <QString>

#include <functional>

// The two lists of a graph, in file order.
struct RelationshipGraph {
    QList<CharacterNode> nodes;
    QList<CharacterRelation> relations;
};

class RelationshipGraphRepository {
public:
    static constexpr qint64 MAX_FILE_BYTES = 5'000'000;
    static constexpr int MAX_NODES = 300;
    static constexpr int MAX_RELATIONS = 1200;
    static constexpr int FORMAT_VERSION = 1;

    explicit RelationshipGraphRepository(const QString& storage_path);

    // Both lists in file order; a missing file gives two empty ones, so do missing "nodes" and
    // "relations". Raises RuntimeError, in this order: "人物關係圖超過安全大小限制。" (before reading),
    // "無法讀取人物關係圖：" + cause, "人物關係圖必須是 JSON 物件。", "人物關係圖資料格式不正確。",
    // "人物關係圖項目數量超過安全限制。", "人物關係圖內容不正確：" + the record's message, then the
    // checks of the stored graph (repeated node or relation ids, a relation to no node). A node
    // stored without an id gets one that stays the same at every read of the unchanged file.
    RelationshipGraph load() const;
    // Writes both lists whole. Raises RuntimeError, in this order, before anything is written:
    // "人物關係圖最多只能保存 300 個人物節點。", "人物關係圖最多只能保存 1200 條關係。", the checks of
    // the stored graph, "人物關係圖超過安全大小限制。"; and "無法儲存人物關係圖：" + cause when writing
    // fails, the previous file then left as it was. The records' own limits are not tested again.
    void save(const QList<CharacterNode>& nodes, const QList<CharacterRelation>& relations) const;
    // Under the file's lock: reads the graph, lets `change` edit it and saves it when it returns
    // true. Raises what load, save and `change` raise.
    void update(const std::function<bool(RelationshipGraph&)>& change) const;

    // The absolute path of character_relations.json; PathLockGuard on it serialises a caller's
    // read-modify-write.
    QString storage_path;
};
