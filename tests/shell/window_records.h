#pragma once
// Small records the window tests put in a book's stores.
#include "app/map_editor/map_repository.h"
#include "app/relationship_graph/relationship_graph_repository.h"

// A city of the map at (x, 200).
inline MapEntry window_map_city(const QString& id, const QString& name, double x) {
    MapEntry::Init init;
    init.kind = MapEntry::CITY;
    init.name = name;
    init.x = x;
    init.y = 200;
    init.entry_id = id;
    return MapEntry(std::move(init));
}

// A free node of the relationship graph at (100, 100).
inline CharacterNode graph_window_node(const QString& id, const QString& name) {
    CharacterNode::Init init;
    init.node_id = id;
    init.name = name;
    init.x = 100;
    init.y = 100;
    return CharacterNode(init);
}
