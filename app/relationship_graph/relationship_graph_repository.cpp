/*
 * Reads and writes the relationship graph as one JSON file through the shared store helpers. load
 * builds every node and relation through the records' from_dict, turns their ValueErrors into
 * RuntimeErrors, then tests the graph as a whole. save tests the same invariants before building
 * and writing the JSON. update ties both into one locked read-modify-write; format_version and
 * canvas are written but never read back.
 */
#include "app/relationship_graph/relationship_graph_repository.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"

#include <QSet>

namespace {

// The store's messages, shared by load and save through read_store_json and write_store_json.
const StoreMessages MESSAGES = {
    QStringLiteral("人物關係圖超過安全大小限制。"),
    QStringLiteral("無法讀取人物關係圖："),
    QStringLiteral("無法儲存人物關係圖："),
};

// The invariants of a stored graph, tested on reading and on writing.
void validate(const QList<CharacterNode>& nodes, const QList<CharacterRelation>& relations) {
    QSet<QString> node_ids;
    node_ids.reserve(nodes.size());
    for (const CharacterNode& node : nodes) {
        // A repeated id is refused, not merged: two nodes both stored as "n1" make the whole read
        // or save fail.
        if (node_ids.contains(node.node_id)) throw RuntimeError(QStringLiteral("人物關係圖包含重複的人物節點識別碼。"));
        node_ids.insert(node.node_id);
    }
    QSet<QString> relation_ids;
    relation_ids.reserve(relations.size());
    for (const CharacterRelation& relation : relations) {
        if (relation_ids.contains(relation.relation_id))
            throw RuntimeError(QStringLiteral("人物關係圖包含重複的關係識別碼。"));
        relation_ids.insert(relation.relation_id);
    }
    // Ends are looked up in the full node set, so a relation may name a node listed after it; one
    // end absent from the list fails the whole graph.
    for (const CharacterRelation& relation : relations) {
        if (!node_ids.contains(relation.source_node_id) || !node_ids.contains(relation.target_node_id))
            throw RuntimeError(QStringLiteral("人物關係圖包含找不到人物的關係線。"));
    }
}

// The member `key` of the graph object; a missing one reads as an empty list.
const ordered_json& list_member(const ordered_json& data, const char* key) {
    // The static empty array lets every path return a reference; a key present with another type
    // is returned as is, for load to reject.
    static const ordered_json empty = ordered_json::array();
    const auto it = data.find(key);
    return it == data.end() ? empty : *it;
}

}  // namespace

RelationshipGraphRepository::RelationshipGraphRepository(const QString& path) : storage_path(resolved_path(path)) {}

RelationshipGraph RelationshipGraphRepository::load() const {
    const std::optional<ordered_json> data =
        read_store_json(storage_path, JsonReadOptions{.max_bytes = MAX_FILE_BYTES}, MESSAGES);
    RelationshipGraph graph;
    if (!data) return graph;
    if (!data->is_object()) throw RuntimeError(QStringLiteral("人物關係圖必須是 JSON 物件。"));
    const ordered_json& nodes = list_member(*data, "nodes");
    const ordered_json& relations = list_member(*data, "relations");
    if (!nodes.is_array() || !relations.is_array()) throw RuntimeError(QStringLiteral("人物關係圖資料格式不正確。"));
    // Counts are tested on the raw arrays before any record is built, so an oversized list costs
    // no parsing of its items.
    if (nodes.size() > static_cast<size_t>(MAX_NODES) || relations.size() > static_cast<size_t>(MAX_RELATIONS))
        throw RuntimeError(QStringLiteral("人物關係圖項目數量超過安全限制。"));

    graph.nodes.reserve(static_cast<qsizetype>(nodes.size()));
    graph.relations.reserve(static_cast<qsizetype>(relations.size()));
    try {
        qsizetype position = 0;
        for (const ordered_json& item : nodes) {
            // `position` counts every node item, so missing_record_id is given the item's index in
            // the list.
            graph.nodes.append(CharacterNode::from_dict(item, missing_record_id(position, item, "node_id")));
            ++position;
        }
        for (const ordered_json& item : relations) graph.relations.append(CharacterRelation::from_dict(item));
    } catch (const ValueError& error) {
        throw RuntimeError(QStringLiteral("人物關係圖內容不正確：") + error.message());
    }
    // Graph checks run after every record is built, so a malformed record is reported before a
    // duplicate or dangling id.
    validate(graph.nodes, graph.relations);
    return graph;
}

void RelationshipGraphRepository::save(const QList<CharacterNode>& nodes,
                                       const QList<CharacterRelation>& relations) const {
    if (nodes.size() > MAX_NODES)
        throw RuntimeError(QStringLiteral("人物關係圖最多只能保存 %1 個人物節點。").arg(MAX_NODES));
    if (relations.size() > MAX_RELATIONS)
        throw RuntimeError(QStringLiteral("人物關係圖最多只能保存 %1 條關係。").arg(MAX_RELATIONS));
    validate(nodes, relations);

    ordered_json node_list = ordered_json::array();
    for (const CharacterNode& node : nodes) node_list.push_back(node.to_dict());
    ordered_json relation_list = ordered_json::array();
    for (const CharacterRelation& relation : relations) relation_list.push_back(relation.to_dict());
    ordered_json data = ordered_json::object();
    data["format_version"] = FORMAT_VERSION;
    // The canvas size is written from the compile-time constants; load never reads it.
    data["canvas"] = ordered_json{{"width", GRAPH_WIDTH}, {"height", GRAPH_HEIGHT}};
    data["nodes"] = std::move(node_list);
    data["relations"] = std::move(relation_list);

    JsonWriteOptions options;
    options.max_bytes = MAX_FILE_BYTES;
    PathLockGuard lock(storage_path);
    write_store_json(storage_path, data, options, MESSAGES);
}

void RelationshipGraphRepository::update(const std::function<bool(RelationshipGraph&)>& change) const {
    PathLockGuard lock(storage_path);
    RelationshipGraph graph = load();
    // When `change` returns false nothing is written and the file is left untouched.
    if (change(graph)) save(graph.nodes, graph.relations);
}
