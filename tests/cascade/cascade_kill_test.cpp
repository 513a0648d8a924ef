// A clean-up of a character's references killed at any of its writes: the next opening puts the
// book back as it was before the clean-up, and says that it was interrupted.
#include "app/books/book_manager.h"
#include "app/books/operation_journal.h"
#include "app/characters/character_repository.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/world/world_repository.h"
#include "tests/support/operation_kill.h"

namespace {

// 王五 ("wang") is referred to from every store a clean-up writes: a link, a graph line, another
// character's relationship line and a world entry's owner field.
TEST(CascadeKillTest, ACleanUpKilledAtAnyWriteIsPutBackAtTheNextOpening) {
    TempFolder folder;
    const QString root = BookManager::create_book(folder.path(), QStringLiteral("青雲記"));
    const BookPaths paths(root);
    CharacterRepository(paths.characters())
        .save_all({Character({.name = QStringLiteral("王五"), .character_id = "wang"}),
                   Character({.name = QStringLiteral("李四"), .relationships = QStringLiteral("王五：師父"),
                              .character_id = "li"})});
    WorldRepository(paths.world())
        .save_all({WorldEntry("item", QStringLiteral("青鋒劍"), {{"owner", QStringLiteral("王五、李四")}})});
    EntityLinkRepository(paths.entity_links())
        .save_all({EntityLink({.source_type = "character",
                               .source_id = "li",
                               .relation_type = QStringLiteral("師徒"),
                               .target_type = "character",
                               .target_id = "wang"})});
    CharacterNode::Init wang_node, li_node;
    wang_node.name = QStringLiteral("王五");
    wang_node.character_id = "wang";
    wang_node.node_id = "n_wang";
    li_node.name = QStringLiteral("李四");
    li_node.character_id = "li";
    li_node.node_id = "n_li";
    CharacterRelation::Init line;
    line.source_node_id = "n_wang";
    line.target_node_id = "n_li";
    line.relation_type = QStringLiteral("師徒");
    RelationshipGraphRepository(paths.character_relations())
        .save({CharacterNode(wang_node), CharacterNode(li_node)}, {CharacterRelation(line)});

    const operation_kill::Operation op{QStringLiteral(CASCADE_KILL_CHILD), {}, root, testenv::files_under(root),
                                       OperationJournal::CASCADE_DELETE, {}, {}};
    // The backup, the journal, the links, the graph, the characters, the world and the growth log.
    EXPECT_GE(operation_kill::expect_every_kill_undone(op, 7), 7);
}

}  // namespace
