#include "app/relationship_graph/relationship_graph_synchronizer.h"

#include "app/characters/character.h"
#include "app/characters/character_repository.h"
#include "app/common/text.h"
#include "app/common/token_scanner.h"
#include "app/entity_links/entity_link.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/entity_links/entity_types.h"
#include "app/relationship_graph/relationship_graph_repository.h"

#include <QHash>
#include <QSet>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <vector>

const QStringList RelationshipGraphSynchronizer::COLORS = {
    QStringLiteral("#4F81BD"), QStringLiteral("#9BBB59"), QStringLiteral("#8064A2"),
    QStringLiteral("#C0504D"), QStringLiteral("#4BACC6"), QStringLiteral("#F79646"),
};

namespace {

constexpr int SYNC_RING_PLACES = 12;
constexpr double SYNC_DEGREES_APART = 30;
constexpr double SYNC_FIRST_RADIUS = 180;
constexpr double SYNC_RADIUS_STEP = 75;
constexpr double SYNC_MAX_RADIUS = 420;
constexpr double SYNC_MARGIN_X = 80;
constexpr double SYNC_MARGIN_Y = 60;
constexpr qsizetype SYNC_MIN_TOKEN_LENGTH = 2;

// A relation covers a link, in the link's own direction, of one case-folded type.
struct SyncDirectedKey {
    QString folded_type;
    QString from_node;
    QString to_node;
    bool operator==(const SyncDirectedKey&) const = default;
};

size_t qHash(const SyncDirectedKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.folded_type, key.from_node, key.to_node);
}

// Two nodes joined by any relation, whatever its type and direction (the smaller id first).
using SyncPairKey = std::pair<QString, QString>;

SyncPairKey sync_pair(const QString& a, const QString& b) { return a < b ? SyncPairKey{a, b} : SyncPairKey{b, a}; }

// The subtitle a character gives its node: the role, or the alias when the role is blank (both
// trimmed, as the node keeps them, so that a later run finds them equal).
QString sync_subtitle_of(const Character& character) {
    const QString role = text::trimmed(character.role);
    return role.isEmpty() ? text::trimmed(character.alias) : role;
}

// The characters whose name tokens occur in a text, found in one pass over the text for all of
// them: a cast of 300 would otherwise cost some 90,000 substring searches a run.
class SyncTokenIndex {
public:
    explicit SyncTokenIndex(const QList<QStringList>& tokens) {
        QStringList words;
        for (qsizetype j = 0; j < tokens.size(); ++j) {
            for (const QString& token : tokens[j]) {
                words.append(token);
                owner_.push_back(j);
            }
        }
        scanner_ = TokenScanner(words);
    }

    // Sets found[j] for every character j one of whose tokens occurs in the text.
    void mark(QStringView text, std::vector<char>& found) const {
        std::vector<bool> present(owner_.size(), false);
        scanner_.mark_present(text, present);
        for (std::size_t t = 0; t < owner_.size(); ++t)
            if (present[t]) found[static_cast<size_t>(owner_[t])] = 1;
    }

private:
    TokenScanner scanner_;
    std::vector<qsizetype> owner_;  // by token
};

// One run over copies of the graph's lists, with the indexes the steps share.
class GraphSyncRun {
public:
    GraphSyncRun(const QList<CharacterNode>& nodes, const QList<CharacterRelation>& relations) {
        result_.nodes = nodes;
        result_.relations = relations;
        for (qsizetype i = 0; i < result_.nodes.size(); ++i) {
            const CharacterNode& node = result_.nodes[i];
            // The first node of an id, and of a folded name among the free ones, is found first.
            if (!node.character_id.isEmpty()) {
                if (!by_character_.contains(node.character_id)) by_character_.insert(node.character_id, i);
            } else {
                free_by_name_[text::case_fold(node.name)].append(i);
            }
        }
        for (const CharacterRelation& relation : result_.relations) note_relation(relation);
    }

    void place_characters(const QList<Character>& characters) {
        QSet<QString> placed;
        for (const Character& character : characters) {
            // The store allows two characters of one id; the first one owns the node, so the two do
            // not rename it in turn at every run.
            if (placed.contains(character.character_id)) continue;
            placed.insert(character.character_id);
            qsizetype index = by_character_.value(character.character_id, -1);
            if (index < 0) index = adopt_free_node(character);
            if (index < 0) {
                index = append_node(character);
            } else {
                refresh_node(result_.nodes[index], character);
            }
            by_character_.insert(character.character_id, index);
        }
    }

    void relate_links(const QList<EntityLink>& links) {
        for (const EntityLink& link : links) {
            if (link.source_type != entity_types::CHARACTER || link.target_type != entity_types::CHARACTER) continue;
            const qsizetype source = by_character_.value(link.source_id, -1);
            const qsizetype target = by_character_.value(link.target_id, -1);
            if (source < 0 || target < 0 || source == target) continue;
            const QString& source_id = result_.nodes[source].node_id;
            const QString& target_id = result_.nodes[target].node_id;
            if (covered_.contains({text::case_fold(link.relation_type), source_id, target_id})) continue;
            append_relation(source_id, target_id, link.relation_type, RelationshipGraphSynchronizer::LINK_RELATION_COLOR,
                            link.description.isEmpty() ? RelationshipGraphSynchronizer::LINK_RELATION_DESCRIPTION
                                                       : link.description);
        }
    }

    void relate_texts(const QList<Character>& characters) {
        QList<QStringList> tokens;
        tokens.reserve(characters.size());
        for (const Character& character : characters) tokens.append(RelationshipGraphSynchronizer::name_tokens(character));
        const SyncTokenIndex index(tokens);
        std::vector<char> mentioned(static_cast<size_t>(characters.size()));

        for (qsizetype i = 0; i < characters.size(); ++i) {
            const QString text = text::trimmed(characters[i].relationships);
            const qsizetype own = by_character_.value(characters[i].character_id, -1);
            if (text.isEmpty() || own < 0) continue;
            std::fill(mentioned.begin(), mentioned.end(), 0);
            index.mark(text::case_fold(text), mentioned);
            for (qsizetype j = 0; j < characters.size(); ++j) {
                if (j == i || !mentioned[static_cast<size_t>(j)]) continue;
                const qsizetype other = by_character_.value(characters[j].character_id, -1);
                // Two characters of one id share a node: a line from it to itself is no relation.
                if (other < 0 || other == own) continue;
                const QString& own_id = result_.nodes[own].node_id;
                const QString& other_id = result_.nodes[other].node_id;
                if (joined_.contains(sync_pair(own_id, other_id))) continue;
                append_relation(own_id, other_id, RelationshipGraphSynchronizer::TEXT_RELATION_TYPE,
                                RelationshipGraphSynchronizer::TEXT_RELATION_COLOR,
                                text::left(text, CharacterRelation::MAX_DESCRIPTION_LENGTH));
            }
        }
    }

    GraphSyncResult take() { return std::move(result_); }

private:
    // The free node of the character's folded name, tied to the character; -1 when there is none.
    // An adopted node leaves the free index, so a second character whose name folds alike takes the
    // next free node of that name, or a node of its own, never the first one's.
    qsizetype adopt_free_node(const Character& character) {
        const auto free = free_by_name_.find(text::case_fold(text::trimmed(character.name)));
        if (free == free_by_name_.end() || free->isEmpty()) return -1;
        const qsizetype index = free->takeFirst();
        CharacterNode& node = result_.nodes[index];
        node.character_id = character.character_id;
        node.touch();
        ++result_.linked_nodes;
        return index;
    }

    qsizetype append_node(const Character& character) {
        const qsizetype n = result_.nodes.size();
        const QPointF at = RelationshipGraphSynchronizer::ring_position(static_cast<int>(n));
        CharacterNode::Init init;
        init.name = character.name;
        init.x = at.x();
        init.y = at.y();
        init.subtitle = sync_subtitle_of(character);
        init.color = RelationshipGraphSynchronizer::COLORS[n % RelationshipGraphSynchronizer::COLORS.size()];
        init.notes = RelationshipGraphSynchronizer::NEW_NODE_NOTES;
        init.character_id = character.character_id;
        result_.nodes.append(CharacterNode(std::move(init)));
        ++result_.added_nodes;
        return n;
    }

    // Takes the character's name, and its role or alias where the node has no subtitle; the node
    // is made again from the changed values, so it meets the node limits as a new one does.
    void refresh_node(CharacterNode& node, const Character& character) {
        CharacterNode::Init changed = node;
        const QString name = text::trimmed(character.name);
        if (node.name != name) changed.name = name;
        const QString subtitle = sync_subtitle_of(character);
        if (node.subtitle.isEmpty() && !subtitle.isEmpty()) changed.subtitle = subtitle;
        if (changed == static_cast<const CharacterNodeFields&>(node)) return;
        node = CharacterNode(std::move(changed));
        node.touch();
        ++result_.updated_nodes;
    }

    void append_relation(const QString& source, const QString& target, const QString& type, const QString& color,
                         const QString& description) {
        CharacterRelation::Init init;
        init.source_node_id = source;
        init.target_node_id = target;
        init.relation_type = type;
        init.direction = CharacterRelation::FORWARD;
        init.color = color;
        init.description = description;
        result_.relations.append(CharacterRelation(std::move(init)));
        note_relation(result_.relations.last());
        ++result_.added_relations;
    }

    // Adds the relation to the indexes, so later links and texts of the same run see it.
    void note_relation(const CharacterRelation& relation) {
        const QString& a = relation.source_node_id;
        const QString& b = relation.target_node_id;
        joined_.insert(sync_pair(a, b));
        const QString type = text::case_fold(relation.relation_type);
        if (relation.direction == CharacterRelation::FORWARD || relation.direction == CharacterRelation::BOTH)
            covered_.insert({type, a, b});
        if (relation.direction == CharacterRelation::REVERSE || relation.direction == CharacterRelation::BOTH)
            covered_.insert({type, b, a});
    }

    GraphSyncResult result_;
    QHash<QString, qsizetype> by_character_;          // character id -> node
    QHash<QString, QList<qsizetype>> free_by_name_;  // folded name -> free nodes, in list order
    QSet<SyncDirectedKey> covered_;                   // link shapes that a relation already covers
    QSet<SyncPairKey> joined_;                        // node pairs that any relation joins
};

}  // namespace

bool GraphSyncResult::changed() const {
    return added_nodes != 0 || linked_nodes != 0 || updated_nodes != 0 || added_relations != 0;
}

QString GraphSyncResult::summary() const {
    return QStringList{
        QStringLiteral("新增人物節點 %1").arg(added_nodes),
        QStringLiteral("連結既有節點 %1").arg(linked_nodes),
        QStringLiteral("更新人物節點 %1").arg(updated_nodes),
        QStringLiteral("新增關係線 %1").arg(added_relations),
    }.join(QStringLiteral("｜"));
}

GraphSyncResult RelationshipGraphSynchronizer::synchronize(const QList<Character>& characters,
                                                           const QList<EntityLink>& entity_links,
                                                           const QList<CharacterNode>& nodes,
                                                           const QList<CharacterRelation>& relations) {
    GraphSyncRun run(nodes, relations);
    run.place_characters(characters);
    run.relate_links(entity_links);
    run.relate_texts(characters);
    return run.take();
}

GraphSyncResult RelationshipGraphSynchronizer::synchronize_stores(const CharacterRepository& characters,
                                                                  const EntityLinkRepository& entity_links,
                                                                  const RelationshipGraphRepository& graph) {
    const QList<Character> cast = characters.load_all();
    const QList<EntityLink> links = entity_links.load_all();
    GraphSyncResult result;
    graph.update([&](RelationshipGraph& stored) {
        result = synchronize(cast, links, stored.nodes, stored.relations);
        if (!result.changed()) return false;
        stored.nodes = result.nodes;
        stored.relations = result.relations;
        return true;
    });
    return result;
}

QPointF RelationshipGraphSynchronizer::ring_position(int n) {
    const int ring = n / SYNC_RING_PLACES;
    const double angle = qDegreesToRadians((n % SYNC_RING_PLACES) * SYNC_DEGREES_APART);
    const double radius = std::min(SYNC_FIRST_RADIUS + SYNC_RADIUS_STEP * ring, SYNC_MAX_RADIUS);
    const double x = GRAPH_WIDTH / 2.0 + std::cos(angle) * radius;
    const double y = GRAPH_HEIGHT / 2.0 + std::sin(angle) * radius;
    return {std::clamp(x, SYNC_MARGIN_X, GRAPH_WIDTH - SYNC_MARGIN_X),
            std::clamp(y, SYNC_MARGIN_Y, GRAPH_HEIGHT - SYNC_MARGIN_Y)};
}

QStringList RelationshipGraphSynchronizer::name_tokens(const Character& character) {
    QStringList tokens;
    const QString alias = QString(character.alias).replace(QStringLiteral("，"), QStringLiteral(","));
    const QStringList parts = QStringList{character.name} + alias.split(QLatin1Char(','));
    for (const QString& part : parts) {
        const QString token = text::trimmed(part);
        if (text::length(token) >= SYNC_MIN_TOKEN_LENGTH) tokens.append(text::case_fold(token));
    }
    return tokens;
}
