/*
 * Tests RelationshipGraphSynchronizer, which brings the relationship graph in line with the
 * character and link stores. Every character gets a node in one of three ways: a node already
 * standing for its id, a free node (empty character_id) whose folded name matches, which it
 * adopts, or a new node placed on rings around the canvas centre. Links and relationships texts
 * add relations where no existing relation covers them. The pure synchronize call takes
 * characters, links, nodes and relations and returns a GraphSyncResult with the new lists and
 * counts; tests check that a second run over that result changes nothing and that the caller's
 * lists are not modified. synchronize_stores runs over the three repositories of a temporary book,
 * writing files only when something changed, leaving every file as it was on failure, and keeping
 * graph edits made by other threads.
 */
#include "app/books/book_paths.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/relationship_graph/relationship_graph_synchronizer.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

namespace {

using testenv::OLD_TIME;
// A colour and notes text that no run writes, so tests can see existing nodes keep the author's
// values.
const QString SYNC_FREE_NOTES = QStringLiteral("作者的備註");
const QString SYNC_FREE_COLOR = QStringLiteral("#123456");

// Sets only the fields the synchronizer reads: role and alias feed a node's subtitle, name and
// alias feed the name tokens, and relationships is the text searched for other characters.
Character sync_character(const QString& id, const QString& name, const QString& role = {}, const QString& alias = {},
                         const QString& relationships = {}) {
    return Character(Character::Init{
        .name = name, .alias = alias, .role = role, .relationships = relationships, .character_id = id});
}

// A node placed by the author at (111, 222), with a colour and notes of the author's own.
CharacterNode sync_node(const QString& id, const QString& name, const QString& character_id = {},
                        const QString& subtitle = {}) {
    CharacterNode::Init init;
    init.name = name;
    init.x = 111;
    init.y = 222;
    init.subtitle = subtitle;
    init.color = SYNC_FREE_COLOR;
    init.notes = SYNC_FREE_NOTES;
    init.character_id = character_id;
    init.node_id = id;
    init.created_at = OLD_TIME;
    init.updated_at = OLD_TIME;
    return CharacterNode(std::move(init));
}

CharacterRelation sync_relation(const QString& source, const QString& target, const QString& type,
                                const QString& direction) {
    CharacterRelation::Init init;
    init.source_node_id = source;
    init.target_node_id = target;
    init.relation_type = type;
    init.direction = direction;
    init.created_at = OLD_TIME;
    init.updated_at = OLD_TIME;
    return CharacterRelation(std::move(init));
}

// Every link starts at a character. target_type defaults to character, and the cases show a
// world:item target is skipped.
EntityLink sync_link(const QString& source_id, const QString& target_id, const QString& type,
                     const QString& description = {}, const QString& target_type = QStringLiteral("character")) {
    return EntityLink(QStringLiteral("character"), source_id, type, target_type, target_id, description);
}

// The four counters of a result as one comparable value, so a case states only the counts it
// expects and the rest stay zero.
struct SyncCounts {
    int added_nodes = 0;
    int linked_nodes = 0;
    int updated_nodes = 0;
    int added_relations = 0;
    bool operator==(const SyncCounts&) const = default;
};

SyncCounts sync_counts(const GraphSyncResult& result) {
    return {result.added_nodes, result.linked_nodes, result.updated_nodes, result.added_relations};
}

// gtest calls PrintTo to show a SyncCounts in a failed comparison.
void PrintTo(const SyncCounts& c, std::ostream* os) {
    *os << "{added " << c.added_nodes << ", linked " << c.linked_nodes << ", updated " << c.updated_nodes
        << ", relations " << c.added_relations << "}";
}

// What a test reads of a node: name, subtitle and the character it stands for.
QStringList sync_node_lines(const QList<CharacterNode>& nodes) {
    QStringList lines;
    for (const CharacterNode& n : nodes) lines << n.name + "|" + n.subtitle + "|" + n.character_id;
    return lines;
}

// "A→B type" (by node id) of each relation.
QStringList sync_relation_lines(const QList<CharacterRelation>& relations) {
    QStringList lines;
    for (const CharacterRelation& r : relations)
        lines << r.source_node_id + CharacterRelation::arrow(r.direction) + r.target_node_id + " " + r.relation_type;
    return lines;
}

// A second run over the first run's result changes nothing.
void expect_settled(const QList<Character>& characters, const QList<EntityLink>& links, const GraphSyncResult& first) {
    const GraphSyncResult again = RelationshipGraphSynchronizer::synchronize(characters, links, first.nodes,
                                                                            first.relations);
    // The summary is printed so a failure shows which counts were nonzero.
    EXPECT_FALSE(again.changed()) << again.summary().toStdString();
    EXPECT_EQ(sync_node_lines(again.nodes), sync_node_lines(first.nodes));
    EXPECT_EQ(again.relations.size(), first.relations.size());
}

// The table fits ring_position(n) = (800, 500) + r·(cos θ, sin θ), with θ = 30°·(n mod 12) and r =
// 180 + 75·(n div 12) up to a cap of 420. Screen y grows downward, so 90° is straight down. For
// example, n = 47 is ring 3 with r = 405 and θ = 330°, which gives (800 + 405·0.866, 500 − 202.5).
TEST(RelationshipGraphSynchronizerTest, PlacesNewNodesOnRings) {
    struct Case {
        int n;
        double x;
        double y;
    };
    const std::vector<Case> cases = {
        {0, 980, 500},                                  // first node: right of the centre
        {1, 800 + 180 * 0.8660254037844387, 590},       // 30 degrees, clockwise on screen
        {3, 800, 680},                                  // straight down
        {6, 620, 500},
        {9, 800, 320},
        {12, 1055, 500},                                // second ring
        {24, 1130, 500},
        {36, 1205, 500},
        {47, 800 + 405 * 0.8660254037844387, 500 - 405 * 0.5},
        {48, 1220, 500},                                // radius stops growing at 420
        {63, 800, 920},
        {299, 800 + 420 * 0.8660254037844387, 500 - 420 * 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const QPointF at = RelationshipGraphSynchronizer::ring_position(c.n);
        // The 1e-9 tolerance allows for rounding in cos and sin.
        EXPECT_NEAR(at.x(), c.x, 1e-9);
        EXPECT_NEAR(at.y(), c.y, 1e-9);
    }
}

// A new node's index is the number of nodes already in the graph. With given free nodes it lands
// at ring_position(given) and takes COLORS[given % 6].
TEST(RelationshipGraphSynchronizerTest, ANewNodeTakesThePlaceAndColourOfItsIndex) {
    QList<CharacterNode> nodes;
    // The names of the free nodes match no character, so each run adds exactly one node after
    // them.
    for (int i = 0; i < 13; ++i) nodes << sync_node(QStringLiteral("n%1").arg(i), QStringLiteral("自由%1").arg(i));
    for (int given : {0, 12, 13}) {
        SCOPED_TRACE(given);
        const GraphSyncResult result = RelationshipGraphSynchronizer::synchronize(
            {sync_character("c1", "林青", "劍客")}, {}, nodes.mid(0, given), {});
        // ASSERT ends the case before last() is read from a list of the wrong size.
        ASSERT_EQ(result.nodes.size(), given + 1);
        const CharacterNode& made = result.nodes.last();
        const QPointF at = RelationshipGraphSynchronizer::ring_position(given);
        EXPECT_NEAR(made.x, at.x(), 1e-9);
        EXPECT_NEAR(made.y, at.y(), 1e-9);
        EXPECT_EQ(made.color, RelationshipGraphSynchronizer::COLORS[given % 6]);
        EXPECT_EQ(made.notes, "由人物資料連動建立");
        EXPECT_EQ(made.character_id, "c1");
        EXPECT_EQ(made.name, "林青");
        EXPECT_EQ(made.subtitle, "劍客");
    }
    // With 12 nodes the new one opens the second ring at x = 1055 and wraps to the first colour,
    // since 12 % 6 = 0.
    const GraphSyncResult thirteenth = RelationshipGraphSynchronizer::synchronize(
        {sync_character("c1", "林青")}, {}, nodes.mid(0, 12), {});
    EXPECT_DOUBLE_EQ(thirteenth.nodes.last().x, 1055);
    EXPECT_EQ(thirteenth.nodes.last().color, "#4F81BD");
}

TEST(RelationshipGraphSynchronizerTest, GivesEveryCharacterANodeAndAdoptsFreeOnes) {
    struct Case {
        const char* name;
        QList<Character> characters;
        QList<CharacterNode> nodes;
        SyncCounts counts;
        QStringList expected;  // name|subtitle|character of every node, in order
    };
    // The cases show the matching order. A node with the character's id is kept; otherwise the
    // first unclaimed free node whose name folds the same is adopted; otherwise a node is added. A
    // node standing for another id, or for a character no longer in the store, is left alone.
    // Adoption counts as linked, while a rename or an empty subtitle filled from the trimmed role
    // (or, if the role is blank, the alias) counts as updated.
    const std::vector<Case> cases = {
        {"no characters: nothing changes whatever the graph holds",
         {},
         {sync_node("n1", "林青"), sync_node("n2", "舊名", "gone")},
         {},
         {"林青||", "舊名||gone"}},
        {"a new node: subtitle the role",
         {sync_character("c1", "林青", "劍客", "阿青")},
         {},
         {.added_nodes = 1},
         {"林青|劍客|c1"}},
        {"a new node: no role, so the whole alias, not split at 、",
         {sync_character("c1", "林青", "", "阿青、小青")},
         {},
         {.added_nodes = 1},
         {"林青|阿青、小青|c1"}},
        {"a free node of the same name is adopted",
         {sync_character("c1", "林青")},
         {sync_node("n1", "林青")},
         {.linked_nodes = 1},
         {"林青||c1"}},
        {"adopted with a name that differs in case: linked and updated",
         {sync_character("c1", "Lin Qing", "劍客")},
         {sync_node("n1", "LIN QING")},
         {.linked_nodes = 1, .updated_nodes = 1},
         {"Lin Qing|劍客|c1"}},
        {"a renamed character renames its node; a set subtitle stays",
         {sync_character("c1", "林青雲", "掌門")},
         {sync_node("n1", "林青", "c1", "劍客")},
         {.updated_nodes = 1},
         {"林青雲|劍客|c1"}},
        {"an empty subtitle takes the role",
         {sync_character("c1", "林青", "掌門")},
         {sync_node("n1", "林青", "c1")},
         {.updated_nodes = 1},
         {"林青|掌門|c1"}},
        {"a blank role counts as none: the alias is taken",
         {sync_character("c1", "林青", "  ", " 阿青 ")},
         {sync_node("n1", "林青", "c1")},
         {.updated_nodes = 1},
         {"林青|阿青|c1"}},
        {"the id wins over a free node of the name",
         {sync_character("c1", "林青")},
         {sync_node("n1", "林青"), sync_node("n2", "林青", "c1")},
         {},
         {"林青||", "林青||c1"}},
        {"a character removed from the store keeps its node",
         {sync_character("c2", "白露")},
         {sync_node("n1", "林青", "c1")},
         {.added_nodes = 1},
         {"林青||c1", "白露||c2"}},
        {"two names that fold alike, one free node: two nodes",
         {sync_character("c1", "Lin"), sync_character("c2", "LIN")},
         {sync_node("n1", "lin")},
         {.added_nodes = 1, .linked_nodes = 1, .updated_nodes = 1},
         {"Lin||c1", "LIN||c2"}},
        {"two names that fold alike, two free nodes: each adopts one",
         {sync_character("c1", "林青"), sync_character("c2", "林青")},
         {sync_node("n1", "林青"), sync_node("n2", "林青")},
         {.linked_nodes = 2},
         {"林青||c1", "林青||c2"}},
        {"a node standing for another character is not adopted",
         {sync_character("c1", "林青")},
         {sync_node("n1", "林青", "c9")},
         {.added_nodes = 1},
         {"林青||c9", "林青||c1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GraphSyncResult result = RelationshipGraphSynchronizer::synchronize(c.characters, {}, c.nodes, {});
        EXPECT_EQ(sync_counts(result), c.counts);
        // changed() is true exactly when some count is nonzero.
        EXPECT_EQ(result.changed(), !(c.counts == SyncCounts{}));
        EXPECT_EQ(sync_node_lines(result.nodes), c.expected);
        EXPECT_TRUE(result.relations.isEmpty());
        // Nodes the author had keep their ids, places, colours and notes.
        for (qsizetype i = 0; i < c.nodes.size(); ++i) {
            EXPECT_EQ(result.nodes[i].node_id, c.nodes[i].node_id);
            EXPECT_EQ(QPointF(result.nodes[i].x, result.nodes[i].y), QPointF(111, 222));
            EXPECT_EQ(result.nodes[i].color, SYNC_FREE_COLOR);
            EXPECT_EQ(result.nodes[i].notes, SYNC_FREE_NOTES);
            // updated_at leaves OLD_TIME exactly when the run changed the node's character_id,
            // name or subtitle.
            const bool touched = result.nodes[i].character_id != c.nodes[i].character_id ||
                                 result.nodes[i].name != c.nodes[i].name ||
                                 result.nodes[i].subtitle != c.nodes[i].subtitle;
            EXPECT_EQ(result.nodes[i].updated_at != OLD_TIME, touched) << i;
        }
        expect_settled(c.characters, {}, result);
    }
}

TEST(RelationshipGraphSynchronizerTest, ARunChangesNothingTheCallerHolds) {
    const QList<CharacterNode> nodes = {sync_node("n1", "lin"), sync_node("n2", "白露", "c2")};
    const QList<CharacterRelation> relations = {sync_relation("n1", "n2", "朋友", "both")};
    const QList<CharacterNode> nodes_before = nodes;
    const QList<CharacterRelation> relations_before = relations;
    // c1 adopts the free node n1 (LIN folds like lin) and renames it; c2 renames n2; c3 gets a new
    // node; and the c1→c3 link adds a relation. That gives the counts {1, 1, 2, 1}.
    const QList<Character> characters = {sync_character("c1", "LIN", "劍客"), sync_character("c2", "白露霜", "醫者"),
                                         sync_character("c3", "墨", "x")};
    const GraphSyncResult result = RelationshipGraphSynchronizer::synchronize(
        characters, {sync_link("c1", "c3", "師徒")}, nodes, relations);
    EXPECT_EQ(sync_counts(result), (SyncCounts{1, 1, 2, 1}));
    // The caller's lists still equal their earlier copies after the run.
    EXPECT_EQ(nodes, nodes_before);
    EXPECT_EQ(relations, relations_before);

    // A run that fails after adopting and renaming nodes leaves them as they were too.
    const QList<Character> failing = characters + QList<Character>{sync_character("c4", QString(201, 'a'))};
    EXPECT_EQ(message_of<ValueError>([&] { RelationshipGraphSynchronizer::synchronize(failing, {}, nodes, relations); }),
              "人物節點名稱必須為 1 至 200 個字。");
    EXPECT_EQ(nodes, nodes_before);
    EXPECT_EQ(relations, relations_before);
}

// Text taken from characters goes through the node limits, 200 code points for a name and 300 for
// a subtitle, with the same ValueError messages as from_dict.
TEST(RelationshipGraphSynchronizerTest, NamesAndSubtitlesOutsideTheNodeLimitsFailTheRun) {
    const QString name_error = QStringLiteral("人物節點名稱必須為 1 至 200 個字。");
    const QString subtitle_error = QStringLiteral("人物節點說明超過安全長度限制。");
    // long_name is one over the name limit and long_text one over the subtitle limit; the last
    // case cuts each back to its limit.
    const QString long_name = QString(201, QChar(0x6797));
    const QString long_text = QString(301, QChar(0x9752));
    struct Case {
        const char* name;
        Character character;
        QList<CharacterNode> nodes;
        QString error;  // empty: the run succeeds
    };
    const std::vector<Case> cases = {
        {"new node, name of 201", sync_character("c1", long_name), {}, name_error},
        {"renamed node, name of 201", sync_character("c1", long_name), {sync_node("n1", "林青", "c1")}, name_error},
        {"new node, role of 301", sync_character("c1", "林青", long_text), {}, subtitle_error},
        {"new node, alias of 301 without a role", sync_character("c1", "林青", "", long_text), {}, subtitle_error},
        {"empty subtitle, role of 301", sync_character("c1", "林青", long_text), {sync_node("n1", "林青", "c1")},
         subtitle_error},
        {"a set subtitle is not replaced, so a long role does no harm", sync_character("c1", "林青", long_text),
         {sync_node("n1", "林青", "c1", "劍客")}, {}},
        {"exactly 200 and 300", sync_character("c1", long_name.left(200), long_text.left(300)), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case without a message must run without throwing; otherwise the run must throw
        // ValueError with that text.
        const auto run = [&] { RelationshipGraphSynchronizer::synchronize({c.character}, {}, c.nodes, {}); };
        if (c.error.isEmpty()) EXPECT_NO_THROW(run());
        else EXPECT_EQ(message_of<ValueError>(run), c.error);
    }
}

TEST(RelationshipGraphSynchronizerTest, AddsARelationForEveryLinkThatNoRelationCovers) {
    // Nodes: a stands for character ca, b for cb.
    const QList<CharacterNode> nodes = {sync_node("a", "甲", "ca"), sync_node("b", "乙", "cb")};
    const QList<Character> characters = {sync_character("ca", "甲"), sync_character("cb", "乙")};
    struct Case {
        const char* name;
        QList<CharacterRelation> relations;
        QList<EntityLink> links;
        QStringList added;  // the relations appended, as "A→B type"
    };
    // A link ca→cb of type T is covered by a relation between the two nodes whose type folds to T
    // and whose arrow points from a to b: forward a→b, reverse b→a, or both drawn either way.
    // Links that fold alike add one relation, keeping the first link's type text. Links to
    // non-character targets or to characters without a node are skipped, but links between removed
    // characters whose nodes remain still count.
    const std::vector<Case> cases = {
        {"a plain link", {}, {sync_link("ca", "cb", "師徒")}, {"a→b 師徒"}},
        {"a mutual relation of the type covers it", {sync_relation("a", "b", "師徒", "both")},
         {sync_link("ca", "cb", "師徒")}, {}},
        {"a mutual relation drawn the other way covers it too", {sync_relation("b", "a", "師徒", "both")},
         {sync_link("ca", "cb", "師徒")}, {}},
        {"a forward relation the same way covers it", {sync_relation("a", "b", "師徒", "forward")},
         {sync_link("ca", "cb", "師徒")}, {}},
        {"a forward relation from B to A does not", {sync_relation("b", "a", "師徒", "forward")},
         {sync_link("ca", "cb", "師徒")}, {"a→b 師徒"}},
        {"a reverse relation from B to A covers it", {sync_relation("b", "a", "師徒", "reverse")},
         {sync_link("ca", "cb", "師徒")}, {}},
        {"a reverse relation from A to B does not", {sync_relation("a", "b", "師徒", "reverse")},
         {sync_link("ca", "cb", "師徒")}, {"a→b 師徒"}},
        {"types that differ in letter case are one type", {sync_relation("a", "b", "Mentor", "forward")},
         {sync_link("ca", "cb", "MENTOR")}, {}},
        {"a relation of another type does not cover it", {sync_relation("a", "b", "人物關係", "both")},
         {sync_link("ca", "cb", "朋友")}, {"a→b 朋友"}},
        {"two links alike give one relation", {},
         {sync_link("ca", "cb", "Friend"), sync_link("ca", "cb", "friend", "又一條")}, {"a→b Friend"}},
        {"links both ways give two", {}, {sync_link("ca", "cb", "師徒"), sync_link("cb", "ca", "師徒")},
         {"a→b 師徒", "b→a 師徒"}},
        {"a link to a world entry is skipped", {},
         {sync_link("ca", "cb", "持有", {}, QStringLiteral("world:item"))}, {}},
        {"a link to a character without a node is skipped", {}, {sync_link("ca", "nobody", "師徒")}, {}},
        {"a link of two removed characters whose nodes remain", {},
         {sync_link("cx", "cy", "宿敵")}, {"x→y 宿敵"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nodes x and y stand for cx and cy, which are not in the characters list, so they act as
        // nodes of removed characters.
        const QList<CharacterNode> graph_nodes =
            nodes + QList<CharacterNode>{sync_node("x", "丙", "cx"), sync_node("y", "丁", "cy")};
        const GraphSyncResult result =
            RelationshipGraphSynchronizer::synchronize(characters, c.links, graph_nodes, c.relations);
        EXPECT_EQ(sync_counts(result), (SyncCounts{.added_relations = static_cast<int>(c.added.size())}));
        // New relations are appended after the given ones, which stay first and unchanged.
        EXPECT_EQ(sync_relation_lines(result.relations.mid(c.relations.size())), c.added);
        EXPECT_EQ(result.relations.mid(0, c.relations.size()), c.relations);
        expect_settled(characters, c.links, result);
    }

    // A link relation gets colour #6C7A89. Its description is the link's trimmed description, or
    // 由聯動中心同步 when the link has none.
    const GraphSyncResult made = RelationshipGraphSynchronizer::synchronize(
        characters, {sync_link("ca", "cb", "師徒"), sync_link("cb", "ca", "宿敵", "  十年前結仇  ")}, nodes, {});
    ASSERT_EQ(made.relations.size(), 2);
    EXPECT_EQ(made.relations[0].color, "#6C7A89");
    EXPECT_EQ(made.relations[0].description, "由聯動中心同步");
    EXPECT_EQ(made.relations[1].description, "十年前結仇");
}

// name_tokens gives the name plus the alias parts split at ASCII and full-width commas, each
// trimmed and fully case folded, and drops tokens under two code points. 、 does not split, and
// duplicates such as the two strasse tokens are kept.
TEST(RelationshipGraphSynchronizerTest, SplitsNameTokensAtCommasOnly) {
    struct Case {
        QString name;
        QString alias;
        QStringList tokens;
    };
    const std::vector<Case> cases = {
        {"林青", "阿青,小青，青兒", {"林青", "阿青", "小青", "青兒"}},
        {"林青", "阿青、小青", {"林青", "阿青、小青"}},                  // 、 does not split here
        {"林青", " 阿青 ，，  ,x, 青", {"林青", "阿青"}},                 // trimmed; under 2 characters dropped
        {"墨", "", {}},                                                    // a one-character name is no token
        {"Lin Qing", "STRASSE,Straße", {"lin qing", "strasse", "strasse"}},  // full case folding
        {"𠀋𠀌", "𠀋", {"𠀋𠀌"}},                                            // counted in code points
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias.toStdString());
        // Only name and alias feed the tokens; role and relationships are left empty here.
        EXPECT_EQ(RelationshipGraphSynchronizer::name_tokens(sync_character("c", c.name, {}, c.alias)), c.tokens);
    }
}

TEST(RelationshipGraphSynchronizerTest, AddsARelationWhereARelationshipsTextNamesAnother) {
    struct Case {
        const char* name;
        QList<Character> characters;
        QList<CharacterRelation> relations;  // between the nodes of the first two characters (n0, n1)
        QStringList added;
    };
    // person sets name, relationships text and alias, and leaves the role empty.
    const auto person = [](const char* id, const char* name, const QString& relationships = {},
                           const QString& alias = {}) { return sync_character(id, name, {}, alias, relationships); };
    // A character's folded relationships text is searched for each token of every other character.
    // A hit adds a forward relation of type 人物關係 from the text's owner, unless any relation
    // already joins the two nodes either way. A token is found anywhere in the text, so 林青 matches
    // inside 林青雲, and new relations follow the cast's order.
    const std::vector<Case> cases = {
        {"the name inside the text", {person("c0", "林青", "師父：白露霜"), person("c1", "白露霜")}, {}, {"n0→n1 人物關係"}},
        {"also inside a longer name", {person("c0", "白露", "林青雲是兄長"), person("c1", "林青")}, {},
         {"n0→n1 人物關係"}},
        {"a one-character name never matches", {person("c0", "林青", "墨的朋友"), person("c1", "墨")}, {}, {}},
        {"an alias after a full-width comma", {person("c0", "林青", "小白：朋友"), person("c1", "白露", {}, "露兒，小白")},
         {}, {"n0→n1 人物關係"}},
        {"an alias listed with 、 is one token", {person("c0", "林青", "小白：朋友"), person("c1", "白露", {}, "露兒、小白")},
         {}, {}},
        {"case-folded on both sides", {person("c0", "Anna", "friend of BOB"), person("c1", "bob")}, {},
         {"n0→n1 人物關係"}},
        {"each names the other: only the first one's relation",
         {person("c0", "林青", "白露：師妹"), person("c1", "白露", "林青：師兄")}, {}, {"n0→n1 人物關係"}},
        {"any relation between the two stops it", {person("c0", "林青", "白露：師妹"), person("c1", "白露")},
         {sync_relation("n1", "n0", "宿敵", "reverse")}, {}},
        {"several named: in the cast's order, not the text's",
         {person("c0", "林青", "墨雲與白露"), person("c1", "白露"), person("c2", "墨雲")}, {},
         {"n0→n1 人物關係", "n0→n2 人物關係"}},
        {"a token two characters share names both",
         {person("c0", "林青", "小白：朋友"), person("c1", "白露", {}, "小白"), person("c2", "白霜", {}, "霜兒,小白")}, {},
         {"n0→n1 人物關係", "n0→n2 人物關係"}},
        {"a blank text adds nothing", {person("c0", "林青", " \n\u3000"), person("c1", "白露", "")}, {}, {}},
        {"a character's own name in its text is skipped", {person("c0", "林青", "林青自己"), person("c1", "白露")}, {},
         {}},
        {"two characters of one id share a node: no line to itself",
         {person("c0", "林青", "青衣：替身"), person("c0", "青衣")}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<CharacterNode> nodes;
        // A later character that shares the first one's id gets no node of its own, so both map to
        // n0.
        for (qsizetype i = 0; i < c.characters.size(); ++i)
            if (i == 0 || c.characters[i].character_id != c.characters[0].character_id)
                nodes << sync_node(QStringLiteral("n%1").arg(i), c.characters[i].name, c.characters[i].character_id,
                                   QStringLiteral("角色"));
        const GraphSyncResult result = RelationshipGraphSynchronizer::synchronize(c.characters, {}, nodes, c.relations);
        EXPECT_EQ(result.added_relations, c.added.size());
        EXPECT_EQ(sync_relation_lines(result.relations.mid(c.relations.size())), c.added);
        expect_settled(c.characters, {}, result);
    }

    // The relation carries the trimmed text, cut to 3000 characters (counted in code points).
    const QString long_text = QStringLiteral("  白露：") + QString::fromUcs4(U"𠀋").repeated(3100) + "  ";
    const GraphSyncResult cut = RelationshipGraphSynchronizer::synchronize(
        {sync_character("c0", "林青", {}, {}, long_text), sync_character("c1", "白露")}, {}, {}, {});
    ASSERT_EQ(cut.relations.size(), 1);
    EXPECT_EQ(cut.relations[0].relation_type, "人物關係");
    EXPECT_EQ(cut.relations[0].direction, "forward");
    // Text relations get colour #8A6D3B, which differs from the colour of link relations.
    EXPECT_EQ(cut.relations[0].color, "#8A6D3B");
    EXPECT_EQ(text::length(cut.relations[0].description), 3000);
    EXPECT_TRUE(cut.relations[0].description.startsWith("白露：𠀋"));
    EXPECT_EQ(sync_counts(cut), (SyncCounts{.added_nodes = 2, .added_relations = 1}));
}

// The link c1→c0 and c0's text naming 白露 join the same pair of nodes. Only the link's relation
// appears, so the text check found a relation already joining the pair.
TEST(RelationshipGraphSynchronizerTest, ALinkAndATextOfOneRunDoNotBothAddTheirRelation) {
    const QList<Character> characters = {sync_character("c0", "林青", {}, {}, "白露：同門"), sync_character("c1", "白露")};
    const GraphSyncResult result =
        RelationshipGraphSynchronizer::synchronize(characters, {sync_link("c1", "c0", "同門")}, {}, {});
    ASSERT_EQ(result.relations.size(), 1);
    EXPECT_EQ(result.relations[0].relation_type, "同門");
    EXPECT_EQ(result.relations[0].source_node_id, result.nodes[1].node_id);
    // The summary lists the four counts in the order added, linked, updated, relations.
    EXPECT_EQ(result.summary(), "新增人物節點 2｜連結既有節點 0｜更新人物節點 0｜新增關係線 1");
}

// A temporary book and its three stores.
struct SyncBook {
    TempFolder folder;
    // Members initialise in declaration order: the folder, then paths under it, then the three
    // repositories on those paths.
    BookPaths paths{folder.path()};
    CharacterRepository characters{paths.characters()};
    EntityLinkRepository links{paths.entity_links()};
    RelationshipGraphRepository graph{paths.character_relations()};

    // Reads the three repositories, runs the synchronizer over them, and writes the graph only
    // when the run changed something.
    GraphSyncResult sync() const { return RelationshipGraphSynchronizer::synchronize_stores(characters, links, graph); }
    testenv::Files data() const { return testenv::files_under(paths.data_dir()); }
};

class RelationshipGraphStoreSyncTest : public ::testing::Test, protected SyncBook {};

TEST_F(RelationshipGraphStoreSyncTest, SavesOnlyWhenTheRunChangedSomething) {
    EXPECT_FALSE(sync().changed());
    // With no characters nothing changes, and no file is created.
    EXPECT_TRUE(data().isEmpty()) << "nothing to change: no file is written";

    // c0's text names 白露 and 墨雲 on separate lines. Together with the c1→c0 link this yields two
    // relations: the link's, and c0→c2 from the text, since the c0 and c1 pair is already joined.
    characters.save_all({sync_character("c0", "林青", "劍客", {}, "白露：師妹\n墨雲：宿敵"), sync_character("c1", "白露"),
                         sync_character("c2", "墨雲")});
    links.save_all({sync_link("c1", "c0", "師徒")});
    const GraphSyncResult first = sync();
    EXPECT_EQ(first.summary(), "新增人物節點 3｜連結既有節點 0｜更新人物節點 0｜新增關係線 2");
    const RelationshipGraph stored = graph.load();
    EXPECT_EQ(sync_node_lines(stored.nodes), (QStringList{"林青|劍客|c0", "白露||c1", "墨雲||c2"}));
    EXPECT_EQ(sync_relation_lines(stored.relations), sync_relation_lines(first.relations));

    const testenv::Files before = data();
    // The second run finds nothing to do and leaves every file's bytes as they were.
    EXPECT_FALSE(sync().changed());
    EXPECT_EQ(data(), before);
}

// Any failure, whether reading a store, exceeding a limit or writing the graph, must leave every
// file of the book byte for byte as before.
TEST(RelationshipGraphSynchronizerTest, AFailedReadOrSaveOfTheStoresChangesNothing) {
    // A graph at MAX_NODES with each node bound to its own character, so a character with no node
    // of its own cannot get one.
    RelationshipGraph full;
    for (int i = 0; i < RelationshipGraphRepository::MAX_NODES; ++i)
        full.nodes << sync_node(QStringLiteral("n%1").arg(i), QStringLiteral("人物%1").arg(i),
                                QStringLiteral("c%1").arg(i));
    struct Case {
        const char* name;
        std::function<void(const SyncBook&)> arrange;
        bool disk_full;  // while the run is tried
        QString message;
        // True when the store message is a prefix followed by a cause.
        bool followed_by_cause = false;
    };
    const std::vector<Case> cases = {
        {"unreadable characters", [](const SyncBook& b) { testenv::write_file(b.paths.characters(), "[{"); }, false,
         "無法讀取人物資料：", true},
        {"unreadable links", [](const SyncBook& b) { testenv::write_file(b.paths.entity_links(), "{\"links\": 3}"); },
         false, "聯動資料必須是 JSON 清單。"},
        {"unreadable graph", [](const SyncBook& b) { testenv::write_file(b.paths.character_relations(), "[]"); }, false,
         "人物關係圖必須是 JSON 物件。"},
        {"a full graph cannot take another node",
         [&](const SyncBook& b) {
             // c0 matches node n0 of the full graph, but new needs a 301st node, which the run
             // refuses with the save's count message.
             b.graph.save(full.nodes, {});
             b.characters.save_all({sync_character("c0", "人物0"), sync_character("new", "新人")});
         },
         false, "人物關係圖最多只能保存 300 個人物節點。"},
        {"the disk is full when the graph is written", {}, true, "無法儲存人物關係圖：", true},
        {"a node limit",
         [](const SyncBook& b) { b.characters.save_all({sync_character("c9", "林青", QString(301, 'x'))}); }, false,
         "人物節點說明超過安全長度限制。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh book per case, so one case's files cannot reach the next.
        const SyncBook book;
        // A small book: one character already drawn, one to adopt a free node, a link between them.
        book.characters.save_all({sync_character("c0", "人物0"), sync_character("c1", "白露", {}, {}, "人物0：友")});
        book.links.save_all({sync_link("c0", "c1", "師徒")});
        // n0 stands for c0 and the free node is named like c1, so a normal run would adopt it and
        // add relations, which gives every case changes to write.
        book.graph.save({sync_node("n0", "人物0", "c0"), sync_node("free", "白露")}, {});
        if (c.arrange) c.arrange(book);
        const testenv::Files before = book.data();
        {
            // ScopedWriteFailure makes writes to the graph path fail with ENOSPC while it exists;
            // the inner block ends it before the files are compared.
            std::unique_ptr<ScopedWriteFailure> full_disk;
            if (c.disk_full) full_disk = std::make_unique<ScopedWriteFailure>(book.paths.character_relations(), ENOSPC);
            try {
                book.sync();
                ADD_FAILURE() << "the run did not fail";
            } catch (const std::exception& error) {
                // A run that does not throw is a failure of its own; a thrown message must match
                // the case's store message.
                testenv::expect_store_message(error_message(error), c.message, c.followed_by_cause);
            }
        }
        EXPECT_EQ(book.data(), before);
    }
}

// Four threads run store syncs while four others each add five free nodes through update. All 40
// characters end with a node and all 20 free nodes remain, so no writer overwrote a concurrent
// change.
TEST_F(RelationshipGraphStoreSyncTest, EditsOfTheGraphInOtherThreadsAreNotLost) {
    QList<Character> cast;
    for (int i = 0; i < 40; ++i) cast << sync_character(QStringLiteral("c%1").arg(i), QStringLiteral("人物%1").arg(i));
    characters.save_all(cast);
    constexpr int SYNC_THREADS = 8;
    // Threads with even numbers run a sync, and odd ones add nodes.
    testenv::run_in_threads(SYNC_THREADS, [&](int t) {
        if (t % 2 == 0) {
            sync();
            return;
        }
        for (int k = 0; k < 5; ++k) {
            graph.update([&](RelationshipGraph& g) {
                g.nodes << sync_node(QStringLiteral("t%1-%2").arg(t).arg(k), QStringLiteral("路人%1").arg(k));
                return true;
            });
        }
    });
    const RelationshipGraph stored = graph.load();
    // 40 character nodes plus 8 / 2 × 5 = 20 free nodes, 60 in all.
    EXPECT_EQ(stored.nodes.size(), 40 + SYNC_THREADS / 2 * 5);
    QSet<QString> drawn;
    for (const CharacterNode& n : stored.nodes)
        if (!n.character_id.isEmpty()) drawn.insert(n.character_id);
    // 40 distinct character ids among the 40 bound nodes also show that no character got two nodes
    // across the racing syncs.
    EXPECT_EQ(drawn.size(), 40);
}

}  // namespace
