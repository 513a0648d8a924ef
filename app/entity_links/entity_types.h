#pragma once
// The kinds of record that an entity link (or a growth record) can name, as type keys, and the
// labels under which they are shown. A reference to a record is the pair of its type key and id.
#include <QList>
#include <QPair>
#include <QString>

#include <utility>

// (type key, id): the same pair as a link's source_key or target_key and the entity catalog's key.
using EntityKey = std::pair<QString, QString>;

namespace entity_types {

inline const QString CHAPTER = QStringLiteral("chapter");                  // a chapter, by chapter_id
inline const QString CHARACTER = QStringLiteral("character");              // a Character, by character_id
inline const QString FORESHADOW = QStringLiteral("foreshadow");            // a foreshadow of the design, by item_id
inline const QString GRAPH_CHARACTER = QStringLiteral("graph_character");  // a graph node tied to no character, by node_id
inline const QString MAP_PREFIX = QStringLiteral("map:");                  // + a map entry's kind, by entry_id
inline const QString WORLD_PREFIX = QStringLiteral("world:");              // + a world category key, by entry_id
// Growth records only, never in links.
inline const QString RELATION = QStringLiteral("relation");
inline const QString SYSTEM = QStringLiteral("system");

inline const QString CHAPTER_LABEL = QStringLiteral("章節");
inline const QString CHARACTER_LABEL = QStringLiteral("人物");
inline const QString FORESHADOW_LABEL = QStringLiteral("伏筆");
inline const QString GRAPH_CHARACTER_LABEL = QStringLiteral("關係圖人物");

// The type labels of map entries by kind (the map page's own kind labels differ).
inline const QList<QPair<QString, QString>> MAP_KIND_LABELS = {
    {QStringLiteral("region"), QStringLiteral("地圖地區")},
    {QStringLiteral("faction"), QStringLiteral("地圖勢力")},
    {QStringLiteral("city"), QStringLiteral("城市")},
};

// "map:" + kind, "world:" + category key.
inline QString map_type(const QString& kind) { return MAP_PREFIX + kind; }
inline QString world_type(const QString& category) { return WORLD_PREFIX + category; }

}  // namespace entity_types
