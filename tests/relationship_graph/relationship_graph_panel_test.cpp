/*
 * Tests RelationshipGraphPanel against a real book folder: the fixture creates a book in a
 * TempFolder, opens repositories on its relations, characters and growth-history files, and
 * answers each form the panel shows through the on_*_dialog_shown hooks with queued fill functions
 * before pressing save. Assertions read the files back through the repositories, and also read the
 * panel's list, items and status line, the ScriptedPrompter's record of message boxes and a
 * data_changed spy. The cases cover node and relation edits with their growth entries, guard
 * prompts, delayed position saves merged onto the file as it is now, refusal to write over a
 * damaged file or while drawing, chunked filling of large graphs, and reads on a worker ordered by
 * a RefreshOrder.
 */
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/common/background_job.h"
#include "app/common/background_refresh.h"
#include "app/growth/growth_tracking_service.h"
#include "app/relationship_graph/character_node_dialog.h"
#include "app/relationship_graph/character_relation_dialog.h"
#include "app/relationship_graph/relationship_graph_panel.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

namespace {

// A bound for waiting on the 450 ms position save.
constexpr int PANEL_TEST_WAIT_MS = 3000;

// Nodes default to (100, 100) with no linked character.
CharacterNode page_node(const QString& id, const QString& name, double x = 100, double y = 100,
                        const QString& character_id = QString()) {
    CharacterNode::Init init;
    init.node_id = id;
    init.name = name;
    init.x = x;
    init.y = y;
    init.character_id = character_id;
    return CharacterNode(init);
}

// Every relation built here is FORWARD, which is why list rows show "→" and log texts show
// "—type→" from source to target.
CharacterRelation page_relation(const QString& id, const QString& source, const QString& target,
                                const QString& type = QStringLiteral("師徒"), const QString& description = QString()) {
    CharacterRelation::Init init;
    init.relation_id = id;
    init.source_node_id = source;
    init.target_node_id = target;
    init.relation_type = type;
    init.direction = CharacterRelation::FORWARD;
    init.description = description;
    return CharacterRelation(init);
}

Character page_character(const QString& id, const QString& name, const QString& role = QString()) {
    Character::Init init;
    init.character_id = id;
    init.name = name;
    init.role = role;
    return Character(init);
}

// Members are initialised in declaration order: the temporary folder, the book created in it, its
// paths, then repositories on the relations, characters and growth-history files.
class RelationshipGraphPanelTest : public ::testing::Test {
protected:
    TempFolder folder;
    QString root = BookManager::create_book(folder.path(), QStringLiteral("關係圖之書"));
    BookPaths paths{root};
    RelationshipGraphRepository graph{paths.character_relations()};
    CharacterRepository characters{paths.characters()};
    ScriptedPrompter prompts;
    // Routes the panel's message boxes to `prompts` for the fixture's lifetime; declared after
    // prompts, it is destroyed first.
    ScopedPrompter scope{prompts};
    // Shared with the panel; tests read its entries back from the growth-history file.
    std::shared_ptr<GrowthTrackingService> growth =
        std::make_shared<GrowthTrackingService>(GrowthRecordRepository(paths.growth_history()));
    // Recreated by open_as_stored together with the data_changed spy, so a test can rebuild the
    // page over what is stored.
    std::unique_ptr<RelationshipGraphPanel> panel;
    std::unique_ptr<QSignalSpy> changed;
    // What the fake author does in each form before pressing "儲存"; a form still open after that
    // is cancelled and counted.
    QList<std::function<void(CharacterNodeDialog&)>> node_fills;
    QList<std::function<void(CharacterRelationDialog&)>> relation_fills;
    // Counts forms still visible after their save was pressed, that is, forms the panel kept open
    // after refusing the input or failing to save.
    int forms_left_open = 0;

    // Writes the given records first, so the panel starts from what is stored.
    void open(const QList<CharacterNode>& nodes = {}, const QList<CharacterRelation>& relations = {},
              bool with_growth = true) {
        graph.save(nodes, relations);
        open_as_stored(with_growth);
    }
    void open_as_stored(bool with_growth = true) {
        // No FirstRead argument is passed, and these tests expect the graph read as the panel is
        // built; with_growth false hands the panel no growth service.
        panel = std::make_unique<RelationshipGraphPanel>(graph, characters, with_growth ? growth : nullptr);
        changed = std::make_unique<QSignalSpy>(panel.get(), &RelationshipGraphPanel::data_changed);
        // The hooks run when the panel shows a form, and each consumes the next queued fill for
        // its kind of form.
        panel->on_node_dialog_shown = [this](CharacterNodeDialog* dialog) { answer(node_fills, *dialog); };
        panel->on_relation_dialog_shown = [this](CharacterRelationDialog* dialog) { answer(relation_fills, *dialog); };
    }
    // The ASSERT ends this helper and fails the test when a form appears with no fill queued;
    // after save, a form still visible is counted and rejected so it closes.
    template <typename Dialog>
    void answer(QList<std::function<void(Dialog&)>>& fills, Dialog& dialog) {
        ASSERT_FALSE(fills.isEmpty());
        fills.takeFirst()(dialog);
        dialog.save_button->click();
        if (dialog.isVisible()) {
            ++forms_left_open;
            dialog.reject();
        }
    }
    // Reads the file, not the page, so results show what was written.
    QStringList stored_node_names() const {
        QStringList names;
        for (const CharacterNode& node : graph.load().nodes) names << node.name;
        return names;
    }
    QList<GrowthEvent> events() const { return growth->repository().load().events; }
    QStringList rows() const {
        QStringList texts;
        for (int row = 0; row < panel->list->count(); ++row) texts << panel->list->item(row)->text();
        return texts;
    }
    // Drags a node's item the way the view does: position changes reported through the item.
    void move(const QString& node_id, double x, double y) { panel->node_items.value(node_id)->setPos(x, y); }
    // A missing id gives (-1, -1), a position no test stores.
    QPointF stored_position(const QString& node_id) const {
        for (const CharacterNode& node : graph.load().nodes)
            if (node.node_id == node_id) return {node.x, node.y};
        return {-1, -1};
    }
};

// Nodes are stored in the order b, a, c, with two relations.
TEST_F(RelationshipGraphPanelTest, OpensWithItsLayoutListAndStatus) {
    open({page_node("b", QStringLiteral("乙")), page_node("a", QStringLiteral("甲")), page_node("c", QStringLiteral("丙"))},
         {page_relation("r1", "b", "a"), page_relation("r2", "a", "c", QStringLiteral("朋友"))});
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("人物 3｜關係 2"));
    EXPECT_EQ(panel->scene->sceneRect(), QRectF(0, 0, 1600, 1000));
    EXPECT_EQ(panel->node_items.size(), 3);
    EXPECT_EQ(panel->relation_items.size(), 2);
    // Names in code-point order: 丙 U+4E19, 乙 U+4E59, 甲 U+7532.
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("人物｜丙"), QStringLiteral("人物｜乙"), QStringLiteral("人物｜甲"),
                                   QStringLiteral("關係｜乙 → 甲｜師徒"), QStringLiteral("關係｜甲 → 丙｜朋友")}));

    // Selecting by kind and id selects the scene item and the matching list row, and the details
    // show the node's to_context text; stored order is b, a, c, so a is nodes[1].
    panel->select_item("node", "a");
    EXPECT_TRUE(panel->node_items.value("a")->isSelected());
    EXPECT_EQ(panel->list->currentItem()->text(), QStringLiteral("人物｜甲"));
    EXPECT_EQ(panel->details->toPlainText(), graph.load().nodes[1].to_context());

    // The nodes-only filter keeps the three node rows; a reload keeps both the list row and the
    // selection.
    panel->filter_box->setCurrentText(QStringLiteral("只看人物"));
    EXPECT_EQ(rows().size(), 3);
    for (const QString& row : rows()) EXPECT_TRUE(row.startsWith(QStringLiteral("人物｜")));
    panel->reload();
    EXPECT_EQ(panel->list->currentItem()->text(), QStringLiteral("人物｜甲"));
    EXPECT_EQ(panel->selected_descriptor(), (GraphItemDescriptor{"node", "a"}));

    // Under the relations-only filter row 0 is r1; choosing it selects the line, clears the node's
    // selection, and the details list ends, type and a placeholder for the empty description.
    panel->filter_box->setCurrentText(QStringLiteral("只看關係"));
    panel->list->setCurrentRow(0);
    EXPECT_TRUE(panel->relation_items.value("r1")->isSelected());
    EXPECT_FALSE(panel->node_items.value("a")->isSelected());
    EXPECT_EQ(panel->details->toPlainText(), QStringLiteral("關係：乙 → 甲\n類型：師徒\n說明：無"));
}

// Character c1 already has node n1; three forms follow: the add button, a view request at (250,
// 640), and add_node with a form that links c1.
TEST_F(RelationshipGraphPanelTest, AddsNodesWhereAskedAndRefusesASecondNodeOfACharacter) {
    characters.save_all({page_character("c1", QStringLiteral("林青"), QStringLiteral("主角"))});
    open({page_node("n1", QStringLiteral("林青"), 100, 100, "c1")});

    node_fills << [](CharacterNodeDialog& d) { d.name_edit->setText(QStringLiteral("旅人")); };
    // The add button places its node at (800, 500), as stored[1] shows.
    panel->add_node_button->click();
    node_fills << [](CharacterNodeDialog& d) { d.name_edit->setText(QStringLiteral("旅人")); };
    emit panel->view->add_node_requested(250, 640);
    // Linking a character that has a node keeps the form open with its input.
    node_fills << [](CharacterNodeDialog& d) { d.character_box->setCurrentIndex(1); };
    panel->add_node();

    // Only the two unlinked nodes are stored; the refused form counts as left open and shows one
    // box with its title and text.
    const QList<CharacterNode> stored = graph.load().nodes;
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(QPointF(stored[1].x, stored[1].y), QPointF(800, 500));
    EXPECT_EQ(QPointF(stored[2].x, stored[2].y), QPointF(250, 640));
    EXPECT_EQ(stored[2].name, QStringLiteral("旅人"));  // free nodes may share a name
    EXPECT_EQ(forms_left_open, 1);
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("人物已在圖中")});
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("這個人物已經加入關係圖，可以直接拖曳或建立關係。"));
    // The last added node is selected; adding nodes emits no data_changed and logs no growth
    // event.
    EXPECT_EQ(panel->selected_descriptor(), (GraphItemDescriptor{"node", stored[2].node_id}));
    EXPECT_TRUE(changed->isEmpty());
    EXPECT_TRUE(events().isEmpty());
}

// n1 is linked to c1 and n2 is unlinked; the edit that picks c1 for n2 is refused with its own
// text.
TEST_F(RelationshipGraphPanelTest, EditingANodeKeepsItsPlaceAndRefusesATakenCharacter) {
    characters.save_all({page_character("c1", QStringLiteral("林青")), page_character("c2", QStringLiteral("老人"))});
    open({page_node("n1", QStringLiteral("林青"), 100, 100, "c1"), page_node("n2", QStringLiteral("路人"), 300, 300)});

    node_fills << [](CharacterNodeDialog& d) { d.character_box->setCurrentIndex(1); };
    panel->edit_node("n2");
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("人物已在圖中")});
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("這個人物已有另一個節點。"));
    EXPECT_EQ(forms_left_open, 1);

    node_fills << [](CharacterNodeDialog& d) { d.notes_edit->setPlainText(QStringLiteral("改過")); };
    // Saving n1 with its own character passes the check; the next edit, through the view's signal,
    // links n2 to c2.
    panel->edit_node("n1");  // keeping its own character is allowed
    node_fills << [](CharacterNodeDialog& d) { d.character_box->setCurrentIndex(2); };
    emit panel->view->edit_node_requested("n2");
    const QList<CharacterNode> stored = graph.load().nodes;
    EXPECT_EQ(stored[0].notes, QStringLiteral("改過"));
    // Linking copies the character's name into the node, while its position stays (300, 300).
    EXPECT_EQ(stored[1].character_id, "c2");
    EXPECT_EQ(stored[1].name, QStringLiteral("老人"));
    EXPECT_EQ(QPointF(stored[1].x, stored[1].y), QPointF(300, 300));
    // An unknown id opens no form; a form would trip answer's ASSERT, since no fill is queued.
    panel->edit_node("unknown");  // does nothing
    EXPECT_EQ(forms_left_open, 1);
    EXPECT_TRUE(changed->isEmpty());
}

// Three unlinked nodes a, b, c; every relation change here writes the file, logs a growth event
// and emits data_changed.
TEST_F(RelationshipGraphPanelTest, RelationChangesAreSavedAndEnteredInTheGrowthLog) {
    open({page_node("a", QStringLiteral("甲")), page_node("b", QStringLiteral("乙")), page_node("c", QStringLiteral("丙"))});

    // With b selected, the add button presets person A to b; target index 2 is c.
    panel->select_item("node", "b");
    relation_fills << [](CharacterRelationDialog& d) {
        EXPECT_EQ(d.source_box->currentData().toString(), QString("b"));  // the selected node is person A
        d.target_box->setCurrentIndex(2);
        d.type_box->setCurrentText(QStringLiteral("宿敵"));
        d.description_edit->setPlainText(QStringLiteral("血海深仇"));
    };
    panel->add_relation_button->click();
    ASSERT_EQ(graph.load().relations.size(), 1);
    const QString id = graph.load().relations[0].relation_id;
    EXPECT_EQ(panel->selected_descriptor(), (GraphItemDescriptor{"relation", id}));

    // The edit moves the relation to other people: the before text names the ends it had.
    relation_fills << [](CharacterRelationDialog& d) {
        d.source_box->setCurrentIndex(0);
        d.target_box->setCurrentIndex(1);
        d.direction_box->setCurrentIndex(1);
        d.description_edit->clear();
    };
    // The edit moves the ends to a and b and empties the description, so its after text has no
    // description part.
    panel->edit_relation(id);
    // The queued true answers the confirmation box with yes.
    prompts.answers << true;
    panel->delete_relation(id);
    EXPECT_EQ(prompts.shown.last().title, QStringLiteral("確認刪除"));
    EXPECT_EQ(prompts.shown.last().text, QStringLiteral("確定刪除「甲／乙」的宿敵關係？"));
    EXPECT_TRUE(graph.load().relations.isEmpty());

    struct Expected {
        QString type;
        QString name;
        QString before;
        QString after;
    };
    // Each entry names the ends as source／target with their names at that moment; before is empty
    // on creation and after on deletion, and a description follows "｜" only when present.
    const QList<Expected> expected = {
        {QStringLiteral("建立關係"), QStringLiteral("乙／丙"), QString(), QStringLiteral("乙 —宿敵→ 丙｜血海深仇")},
        {QStringLiteral("更新關係"), QStringLiteral("甲／乙"), QStringLiteral("乙 —宿敵→ 丙｜血海深仇"), QStringLiteral("甲 —宿敵→ 乙")},
        {QStringLiteral("刪除關係"), QStringLiteral("甲／乙"), QStringLiteral("甲 —宿敵→ 乙"), QString()},
    };
    const QList<GrowthEvent> logged = events();
    ASSERT_EQ(logged.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(logged[i].event_type(), expected[i].type) << i;
        EXPECT_EQ(logged[i].entity_type(), QStringLiteral("relation"));
        EXPECT_EQ(logged[i].entity_id(), id);
        EXPECT_EQ(logged[i].entity_name(), expected[i].name) << i;
        EXPECT_EQ(logged[i].before(), expected[i].before) << i;
        EXPECT_EQ(logged[i].after(), expected[i].after) << i;
        EXPECT_EQ(logged[i].source(), QStringLiteral("人物關係圖"));
    }
    // Three changes, three data_changed signals, and every form closed after its save.
    EXPECT_EQ(changed->size(), 3);
    EXPECT_EQ(forms_left_open, 0);
}

// Node a takes part in r1, r2 and r3, in r2 as the target; r4 joins b and c only.
TEST_F(RelationshipGraphPanelTest, RemovingANodeTakesItsRelationsAlong) {
    open({page_node("a", QStringLiteral("甲")), page_node("b", QStringLiteral("乙")), page_node("c", QStringLiteral("丙")),
          page_node("d", QStringLiteral("丁"))},
         {page_relation("r1", "a", "b"), page_relation("r2", "c", "a"), page_relation("r3", "a", "d"),
          page_relation("r4", "b", "c")});
    // Answers in order: no to the first confirmation, yes to the second, yes to the later removal
    // of d.
    prompts.answers << false << true << true;
    panel->delete_node("a");  // declined
    EXPECT_EQ(graph.load().nodes.size(), 4);
    emit panel->view->delete_node_requested("a");
    EXPECT_EQ(prompts.shown[1].title, QStringLiteral("確認移除"));
    EXPECT_EQ(prompts.shown[1].text,
              QStringLiteral("確定從關係圖移除「甲」？\n同時會刪除 3 條相關關係。\n人物頁的原始資料不會被刪除。"));
    const RelationshipGraph stored = graph.load();
    EXPECT_EQ(stored_node_names(), (QStringList{QStringLiteral("乙"), QStringLiteral("丙"), QStringLiteral("丁")}));
    ASSERT_EQ(stored.relations.size(), 1);
    EXPECT_EQ(stored.relations[0].relation_id, "r4");
    QStringList logged;
    // Each removed relation is logged as a deletion with its before text, in stored relation
    // order.
    for (const GrowthEvent& event : events()) logged << event.event_type() + ":" + event.entity_name() + ":" + event.before();
    EXPECT_EQ(logged, (QStringList{QStringLiteral("刪除關係:甲／乙:甲 —師徒→ 乙"), QStringLiteral("刪除關係:丙／甲:丙 —師徒→ 甲"),
                                   QStringLiteral("刪除關係:甲／丁:甲 —師徒→ 丁")}));
    // Three data_changed signals follow the removal of a.
    EXPECT_EQ(changed->size(), 3);

    // d lost its only relation along with a, so its box has no count line, and nothing is logged
    // or signalled.
    panel->delete_node("d");  // no relations left: no count line, nothing logged
    EXPECT_EQ(prompts.shown.last().text, QStringLiteral("確定從關係圖移除「丁」？\n人物頁的原始資料不會被刪除。"));
    EXPECT_EQ(events().size(), 3);
    EXPECT_EQ(changed->size(), 3);
}

// One character c1 without a node and one node a; every guard below shows exactly one box.
TEST_F(RelationshipGraphPanelTest, GuardsSayWhatIsMissing) {
    characters.save_all({page_character("c1", QStringLiteral("林青"))});
    open({page_node("a", QStringLiteral("甲"))});
    struct Case {
        const char* what;
        std::function<void(RelationshipGraphPanel&)> action;
        QString title;
        QString text;
    };
    // The sync case adds one node for c1 and keeps manual positions and relations; its counts are
    // new, linked and updated nodes and new lines.
    const QList<Case> cases = {
        {"edit without a selection", [](RelationshipGraphPanel& p) { p.edit_selected(); }, QStringLiteral("尚未選取"),
         QStringLiteral("請先選取人物或關係線。")},
        {"delete without a selection", [](RelationshipGraphPanel& p) { p.delete_button->click(); }, QStringLiteral("尚未選取"),
         QStringLiteral("請先選取人物或關係線。")},
        {"a relation with one node", [](RelationshipGraphPanel& p) { p.add_relation(); }, QStringLiteral("人物不足"),
         QStringLiteral("請先加入至少兩個人物節點，再建立人物關係。")},
        {"synchronise", [](RelationshipGraphPanel& p) { p.sync_button->click(); }, QStringLiteral("人物關係圖同步完成"),
         QStringLiteral("新增人物節點 1｜連結既有節點 0｜更新人物節點 0｜新增關係線 0\n\n人工建立的位置與既有關係均已保留。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing both the list row and the scene selection leaves nothing selected, and clearing
        // `shown` keeps only this case's box.
        panel->list->setCurrentItem(nullptr);
        panel->scene->clearSelection();
        prompts.shown.clear();
        c.action(*panel);
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].title, c.title);
        EXPECT_EQ(prompts.shown[0].text, c.text);
    }
    // 林青 got a node of its own; a second run, run by the window, changes nothing and shows no box.
    prompts.shown.clear();
    // Passing false runs the synchronisation without a box; with c1 already on the graph every
    // count is 0, and the counts are appended to the status line.
    EXPECT_TRUE(panel->sync_from_linked_data(false));
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_EQ(panel->status_label->text(),
              QStringLiteral("人物 2｜關係 0｜新增人物節點 0｜連結既有節點 0｜更新人物節點 0｜新增關係線 0"));

    // A characters file holding only "{" cannot be read, so add_node shows a read failure before
    // any form, and synchronisation returns false with its own failure title.
    testenv::write_file(paths.characters(), "{");
    panel->add_node();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("人物資料讀取失敗")});
    EXPECT_FALSE(panel->sync_from_linked_data(false));
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("人物關係圖同步失敗"));
    EXPECT_EQ(forms_left_open, 0);
}

// Three moves of a follow each other within the 450 ms interval; only the last position is
// written, once, after the timer runs out.
TEST_F(RelationshipGraphPanelTest, MovesAreSavedOnce450msAfterTheLastOne) {
    open({page_node("a", QStringLiteral("甲"), 100, 100), page_node("b", QStringLiteral("乙"), 500, 500)},
         {page_relation("r", "a", "b")});
    const QByteArray before = testenv::read_file(paths.character_relations());
    move("a", 120, 100);
    move("a", 140, 110);
    move("a", 160, 120);
    EXPECT_TRUE(panel->has_pending_moves());
    EXPECT_TRUE(panel->save_timer->isActive());
    EXPECT_EQ(panel->save_timer->interval(), 450);
    // Until then the file keeps its bytes, while the line's first point and the details already
    // follow the item.
    EXPECT_EQ(testenv::read_file(paths.character_relations()), before);
    EXPECT_EQ(panel->relation_items.value("r")->path().elementAt(0), QPointF(160, 120));
    EXPECT_TRUE(panel->details->toPlainText().contains(QStringLiteral("圖上位置：(160, 120)")));

    // A bounded wait on the pending flag; PANEL_TEST_WAIT_MS is well above 450 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->has_pending_moves(); }, PANEL_TEST_WAIT_MS));
    EXPECT_EQ(stored_position("a"), QPointF(160, 120));
    EXPECT_EQ(stored_position("b"), QPointF(500, 500));
    // Position saves set the status line but emit no data_changed.
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("人物位置已自動儲存"));
    EXPECT_TRUE(changed->isEmpty());
}

TEST_F(RelationshipGraphPanelTest, AMoveIsWrittenOntoTheFileAsItIsNow) {
    open({page_node("a", QStringLiteral("甲"), 100, 100), page_node("b", QStringLiteral("乙"), 500, 500)});
    move("a", 300, 200);
    // Another writer saves meanwhile: a node added, another renamed and moved.
    RelationshipGraph other = graph.load();
    other.nodes[1].name = QStringLiteral("乙改");
    other.nodes[1].x = 900;
    other.nodes.append(page_node("c", QStringLiteral("丙")));
    graph.save(other.nodes, other.relations);

    // flush_pending writes a's new position onto the file as it is now, so the other writer's
    // rename, its move of b to x = 900 and its new node c all survive.
    ASSERT_TRUE(panel->flush_pending());
    EXPECT_EQ(stored_node_names(), (QStringList{QStringLiteral("甲"), QStringLiteral("乙改"), QStringLiteral("丙")}));
    EXPECT_EQ(stored_position("a"), QPointF(300, 200));
    EXPECT_EQ(stored_position("b"), QPointF(900, 500));

    // A moved node that another writer removed stays removed.
    move("b", 700, 700);
    // The other writer keeps only a; reload flushes b's pending move first, and that move does not
    // bring b back.
    graph.save({graph.load().nodes[0]}, {});
    panel->reload();  // saves the move first, then reads
    EXPECT_EQ(stored_node_names(), QStringList{QStringLiteral("甲")});
    EXPECT_EQ(panel->nodes().size(), 1);
    EXPECT_FALSE(panel->has_pending_moves());
}

// A restore replaces the file; reload_discarding_moves drops the move of a and stops the timer.
TEST_F(RelationshipGraphPanelTest, AReloadAfterARestoreDropsTheMovesAndWritesNothing) {
    open({page_node("a", QStringLiteral("甲"), 100, 100)});
    move("a", 400, 400);
    graph.save({page_node("z", QStringLiteral("還原的人"))}, {});
    const QByteArray restored = testenv::read_file(paths.character_relations());
    panel->reload_discarding_moves();
    EXPECT_FALSE(panel->has_pending_moves());
    EXPECT_FALSE(panel->save_timer->isActive());
    // Nothing is pending, so flush_pending succeeds without writing; the 600 ms wait outlasts the
    // 450 ms interval, and the file still holds the restored bytes.
    EXPECT_TRUE(panel->flush_pending());
    QTest::qWait(600);
    EXPECT_EQ(testenv::read_file(paths.character_relations()), restored);
    EXPECT_EQ(panel->nodes().size(), 1);
    EXPECT_EQ(panel->nodes()[0].name, QStringLiteral("還原的人"));
}

// A reload or a synchronisation that finds the file as the page last read it keeps the graph as
// drawn; a file that another writer saved meanwhile is read and drawn again.
TEST_F(RelationshipGraphPanelTest, TheGraphIsReadAgainOnlyWhenItsFileChanged) {
    // Item data key 7 serves as a marker: an item that still carries it is the same object, so it
    // was not drawn again.
    constexpr int MARK = 7;
    open({page_node("a", QStringLiteral("甲"), 100, 100)});
    panel->node_items.value("a")->setData(MARK, true);
    // The file is unchanged since the panel read it, so reload and synchronisation keep the
    // existing items.
    panel->reload();
    EXPECT_TRUE(panel->sync_from_linked_data(false));
    EXPECT_TRUE(panel->node_items.value("a")->data(MARK).toBool());

    // Another writer changes the file; the reload reads it again, and the rebuilt item has no
    // marker, the new position and the new name.
    graph.save({page_node("a", QStringLiteral("甲改"), 300, 100)}, {});
    panel->reload();
    ASSERT_TRUE(testenv::wait_until([&] { return !panel->filling(); }));
    EXPECT_FALSE(panel->node_items.value("a")->data(MARK).isValid());
    EXPECT_EQ(panel->node_items.value("a")->pos(), QPointF(300, 100));
    EXPECT_EQ(panel->nodes()[0].name, QStringLiteral("甲改"));
}

TEST_F(RelationshipGraphPanelTest, AFailedSaveKeepsTheFormTheFileAndThePageAsTheyWere) {
    open({page_node("a", QStringLiteral("甲")), page_node("b", QStringLiteral("乙"))});
    const QByteArray before = testenv::read_file(paths.character_relations());
    {
        // Inside the block every write to the relations file fails with ENOSPC.
        ScopedWriteFailure full_disk(paths.character_relations(), ENOSPC);
        node_fills << [](CharacterNodeDialog& d) { d.name_edit->setText(QStringLiteral("丙")); };
        panel->add_node();
        relation_fills << [](CharacterRelationDialog&) {};
        panel->add_relation();
        move("a", 50, 60);
        // Both forms stay open after their failed save, the move stays pending, and flush and
        // synchronisation both return false: four failure boxes with the same title.
        EXPECT_FALSE(panel->flush_pending());
        EXPECT_FALSE(panel->sync_from_linked_data(false));
    }
    EXPECT_EQ(forms_left_open, 2);
    EXPECT_EQ(prompts.titles(), QStringList(4, QStringLiteral("人物關係圖儲存失敗")));
    // The file keeps its bytes and the page holds what the file holds, two nodes and no relation,
    // plus the pending move; nothing is logged or signalled.
    EXPECT_EQ(testenv::read_file(paths.character_relations()), before);
    // The page shows what the file holds, plus the move that still waits.
    EXPECT_EQ(panel->nodes().size(), 2);
    EXPECT_TRUE(panel->relations().isEmpty());
    EXPECT_EQ(panel->node_items.size(), 2);
    EXPECT_TRUE(panel->has_pending_moves());
    EXPECT_TRUE(events().isEmpty());
    EXPECT_TRUE(changed->isEmpty());

    // Once writes succeed again, the kept move is written by the next flush.
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_EQ(stored_position("a"), QPointF(50, 60));
}

TEST_F(RelationshipGraphPanelTest, AFailedGrowthEntryIsLoggedAsAnErrorAndStillReported) {
    open({page_node("a", QStringLiteral("甲")), page_node("b", QStringLiteral("乙"))});
    {
        // Inside the block only the growth-history file fails; the relation is still saved,
        // data_changed is still emitted, and no box is shown.
        ScopedWriteFailure full_disk(paths.growth_history(), ENOSPC);
        relation_fills << [](CharacterRelationDialog&) {};
        panel->add_relation();
    }
    EXPECT_EQ(graph.load().relations.size(), 1);
    EXPECT_EQ(changed->size(), 1);
    EXPECT_TRUE(prompts.shown.isEmpty());

    // Without a growth service nothing is recorded and nothing reported.
    open_as_stored(false);
    relation_fills << [](CharacterRelationDialog& d) { d.type_box->setCurrentText(QStringLiteral("朋友")); };
    panel->add_relation();
    // The second relation is saved, yet no data_changed follows and no event is recorded.
    EXPECT_EQ(graph.load().relations.size(), 2);
    EXPECT_TRUE(changed->isEmpty());
    EXPECT_TRUE(events().isEmpty());
}

// Each damaged content is written, the page rebuilt on it, and every action tried in turn;
// afterwards the file must keep its exact bytes.
TEST_F(RelationshipGraphPanelTest, ADamagedFileStaysByteIdenticalWhateverTheAuthorDoes) {
    characters.save_all({page_character("c1", QStringLiteral("林青"))});
    struct Damage {
        const char* name;
        QByteArray content;
        QString message;
    };
    // A leading byte-order mark is refused with the same message prefix as text that is not JSON,
    // and "[]" is JSON but not an object.
    const QList<Damage> damages = {
        {"not JSON", "{\"nodes\": [", QStringLiteral("無法讀取人物關係圖：")},
        {"a line to no node", R"({"nodes": [], "relations": [{"source_node_id": "x", "target_node_id": "y", "relation_type": "友"}]})",
         QStringLiteral("人物關係圖包含找不到人物的關係線。")},
        {"not an object", "[]", QStringLiteral("人物關係圖必須是 JSON 物件。")},
        {"byte-order mark", "\xEF\xBB\xBF{}", QStringLiteral("無法讀取人物關係圖：")},
    };
    // The flush action expects success since nothing is pending; the edit and delete action runs
    // with nothing selected.
    const QList<std::pair<const char*, std::function<void(RelationshipGraphPanel&)>>> actions = {
        {"add a node", [](RelationshipGraphPanel& p) { p.add_node(); }},
        {"add a relation", [](RelationshipGraphPanel& p) { p.add_relation(); }},
        {"add from the view", [](RelationshipGraphPanel& p) { emit p.view->add_node_requested(10, 10); }},
        {"synchronise", [](RelationshipGraphPanel& p) { p.sync_from_linked_data(false); }},
        {"flush", [](RelationshipGraphPanel& p) { EXPECT_TRUE(p.flush_pending()); }},
        {"reload", [](RelationshipGraphPanel& p) { p.reload(); }},
        {"edit and delete", [](RelationshipGraphPanel& p) { p.edit_selected(); p.delete_selected(); }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        testenv::write_file(paths.character_relations(), damage.content);
        prompts.shown.clear();
        // Building the page on the damaged file shows exactly one read-failure box and leaves the
        // page empty.
        open_as_stored();
        ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("人物關係圖讀取失敗")});
        EXPECT_TRUE(prompts.shown[0].text.startsWith(damage.message));
        EXPECT_TRUE(panel->nodes().isEmpty());
        EXPECT_EQ(panel->status_label->text(), QStringLiteral("人物 0｜關係 0"));
        for (const auto& [what, action] : actions) {
            SCOPED_TRACE(what);
            action(*panel);
            EXPECT_EQ(testenv::read_file(paths.character_relations()), damage.content);
        }
        // Among the boxes, write actions are refused with the cannot-edit title and
        // synchronisation reports its failure, while no form opens.
        EXPECT_TRUE(prompts.titles().contains(QStringLiteral("無法編輯")));
        EXPECT_TRUE(prompts.titles().contains(QStringLiteral("人物關係圖同步失敗")));
        EXPECT_EQ(forms_left_open, 0);
    }
    // Once the file is mended a reload lifts the refusal.
    graph.save({page_node("a", QStringLiteral("甲"))}, {});
    panel->reload();
    EXPECT_EQ(panel->nodes().size(), 1);
    node_fills << [](CharacterNodeDialog& d) { d.name_edit->setText(QStringLiteral("乙")); };
    panel->add_node();
    EXPECT_EQ(stored_node_names(), (QStringList{QStringLiteral("甲"), QStringLiteral("乙")}));
}

}  // namespace

// A graph larger than one pass: the page draws it over several turns, refuses changes meanwhile,
// and ends with the same scene and list as a graph drawn at once.
class RelationshipGraphPanelFillTest : public RelationshipGraphPanelTest {
protected:
    // Together with RELATIONS this exceeds two passes of FILL_ITEMS_PER_PASS, as the static_assert
    // in the first fill test checks.
    static constexpr int NODES = 100;
    static constexpr int RELATIONS = 100;

    // Ids are the prefix and the index; names pad the index to three digits, so name order is
    // index order, with index 7 named "a007" and sorting before "a010"; positions run from (10,
    // 10) up to (1495, 901) for index 99.
    static QList<CharacterNode> fill_nodes(const QString& prefix) {
        QList<CharacterNode> nodes;
        // Stored in reverse name order, so that the list's sorting shows.
        for (int i = NODES - 1; i >= 0; --i)
            nodes << page_node(prefix + QString::number(i), prefix + QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')),
                               10 + i * 15, 10 + i * 9);
        return nodes;
    }
    // Relation i runs from node i to node (7i + 1) mod 100, so r3 joins 3 to 22; 6i ≡ 99 mod 100
    // has no solution because 6i is even, so no relation joins a node to itself, and each node is
    // the source of exactly one relation.
    static QList<CharacterRelation> fill_relations(const QString& prefix) {
        QList<CharacterRelation> relations;
        for (int i = 0; i < RELATIONS; ++i)
            relations << page_relation(prefix + QStringLiteral("r%1").arg(i), prefix + QString::number(i % NODES),
                                       prefix + QString::number((i * 7 + 1) % NODES));
        return relations;
    }
    // The rows the page lists for those records: nodes by name, relations by source then target name.
    static QStringList expected_rows(const QString& prefix) {
        const auto name = [&](int i) { return prefix + QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')); };
        QStringList rows;
        for (int i = 0; i < NODES; ++i) rows << QStringLiteral("人物｜") + name(i);
        QList<std::pair<int, int>> ends;
        for (int i = 0; i < RELATIONS; ++i) ends << std::pair{i % NODES, (i * 7 + 1) % NODES};
        // Every source index differs, so the sort orders by source alone.
        std::stable_sort(ends.begin(), ends.end());
        for (const auto& [source, target] : ends)
            rows << QStringLiteral("關係｜") + name(source) + QStringLiteral(" → ") + name(target) + QStringLiteral("｜師徒");
        return rows;
    }
    // Counts scene items by their type() value, so child items of other types are left out.
    int scene_items_of(int type) const {
        int count = 0;
        for (const QGraphicsItem* item : panel->scene->items()) count += item->type() == type;
        return count;
    }
    void expect_filled(const QString& prefix) {
        // Waits for the fill to end, then compares the whole list, the status line and one item
        // per record at its stored position.
        ASSERT_TRUE(testenv::wait_until([&] { return !panel->filling(); }));
        EXPECT_EQ(rows(), expected_rows(prefix));
        EXPECT_EQ(panel->status_label->text(), QStringLiteral("人物 %1｜關係 %2").arg(NODES).arg(RELATIONS));
        // Exactly one item per record: nothing of a superseded fill is left in the scene.
        EXPECT_EQ(scene_items_of(CharacterNodeGraphicsItem::Type), NODES);
        EXPECT_EQ(scene_items_of(CharacterRelationGraphicsItem::Type), RELATIONS);
        ASSERT_EQ(panel->node_items.size(), NODES);
        for (const CharacterNode& node : panel->nodes())
            EXPECT_EQ(panel->node_items.value(node.node_id)->pos(), QPointF(node.x, node.y)) << node.name.toStdString();
        // r3 joins node 3 to node 22, so its path starts at node 3's position.
        const CharacterRelationGraphicsItem* line = panel->relation_items.value(prefix + QStringLiteral("r3"));
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->path().elementAt(0), panel->node_items.value(prefix + QStringLiteral("3"))->pos());
    }
};

// Straight after opening, the page is still filling: fewer node items than records and a drawing
// marker on the status line.
TEST_F(RelationshipGraphPanelFillTest, ABigGraphIsDrawnOverSeveralTurnsAndRefusesChangesMeanwhile) {
    static_assert(NODES + RELATIONS > 2 * RelationshipGraphPanel::FILL_ITEMS_PER_PASS);
    open(fill_nodes("a"), fill_relations("a"));
    ASSERT_TRUE(panel->filling());
    EXPECT_LT(panel->node_items.size(), NODES);
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("人物 100｜關係 100｜繪製中…"));
    // add_node during the fill is refused with a box before any form opens.
    panel->add_node();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("無法編輯")});
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("人物關係圖尚在讀取中，請等讀取完成後再編輯。"));
    expect_filled("a");

    // Once drawn, the page writes again.
    node_fills << [](CharacterNodeDialog& d) { d.name_edit->setText(QStringLiteral("旅人")); };
    panel->add_node();
    EXPECT_EQ(graph.load().nodes.size(), NODES + 1);
}

// After a full fill of graph a with a5 selected, graph b is stored and a fill of it begins.
TEST_F(RelationshipGraphPanelFillTest, AReadDuringAFillShowsTheNewerGraphOnceAndKeepsTheSelection) {
    open(fill_nodes("a"), fill_relations("a"));
    expect_filled("a");
    panel->select_item("node", "a5");
    graph.save(fill_nodes("b"), fill_relations("b"));
    panel->reload();
    ASSERT_TRUE(panel->filling());
    // A second read before the first fill ended: the older fill stops where it was.
    QList<CharacterNode> kept = fill_nodes("b");
    kept << page_node("a5", QStringLiteral("留下"));
    graph.save(kept, fill_relations("b"));
    // The event loop gets one turn before the second reload, so the first fill has been under way.
    QCoreApplication::processEvents();
    panel->reload();
    ASSERT_TRUE(testenv::wait_until([&] { return !panel->filling(); }));
    // 101 nodes and 100 relations: graph b plus a5, with nothing of the stopped fill left; a5
    // stays selected and its row shows its new name.
    EXPECT_EQ(scene_items_of(CharacterNodeGraphicsItem::Type), NODES + 1);
    EXPECT_EQ(scene_items_of(CharacterRelationGraphicsItem::Type), RELATIONS);
    EXPECT_EQ(panel->selected_descriptor(), (GraphItemDescriptor{"node", "a5"}));
    EXPECT_TRUE(panel->node_items.value("a5")->isSelected());
    EXPECT_EQ(panel->list->currentItem()->text(), QStringLiteral("人物｜留下"));
}

// The page as the window builds it: nothing read until its first reload, then every read of the
// graph file on a worker, drawn in the book's refresh order.
class RelationshipGraphBackgroundReadTest : public RelationshipGraphPanelTest {
protected:
    // The refresh order the panel's background reads go through; settle waits until it has nothing
    // waiting.
    RefreshOrder order;

    void open_in_background(const QList<CharacterNode>& nodes, const QList<CharacterRelation>& relations = {}) {
        graph.save(nodes, relations);
        // FirstRead::WhenShown keeps the panel from reading until its first reload;
        // read_in_background then sends every read through the worker and the given order.
        panel = std::make_unique<RelationshipGraphPanel>(graph, characters, growth, nullptr, FirstRead::WhenShown);
        changed = std::make_unique<QSignalSpy>(panel.get(), &RelationshipGraphPanel::data_changed);
        panel->on_node_dialog_shown = [this](CharacterNodeDialog* dialog) { answer(node_fills, *dialog); };
        panel->on_relation_dialog_shown = [this](CharacterRelationDialog* dialog) { answer(relation_fills, *dialog); };
        panel->read_in_background(&order);
    }
    // Waits until the read is in and drawn and no worker runs.
    void settle() {
        // Done when nothing is filling, the order has nothing waiting and no background thread is
        // active.
        ASSERT_TRUE(testenv::wait_until(
            [&] { return !panel->filling() && !order.waiting() && BackgroundJob::active_threads() == 0; }));
    }
    bool reading_line_shown() const {
        // The reading line is found by object name; a missing label counts as not shown.
        const auto* line = panel->findChild<QLabel*>(QStringLiteral("store_reading_line"));
        return line && !line->isHidden();
    }
    // The boxes and lines in the scene (the boxes' labels are items of their own).
    qsizetype drawn_records() const {
        qsizetype count = 0;
        for (const QGraphicsItem* item : panel->scene->items())
            count += item->type() == CharacterNodeGraphicsItem::Type || item->type() == CharacterRelationGraphicsItem::Type;
        return count;
    }
    QStringList page_node_names() const {
        QStringList names;
        for (const CharacterNode& node : panel->nodes()) names << node.name;
        return names;
    }
};

TEST_F(RelationshipGraphBackgroundReadTest, TheReadRunsOnAWorkerAndIsDrawnOnce) {
    open_in_background({page_node("a", QStringLiteral("甲"), 100, 100), page_node("b", QStringLiteral("乙"), 500, 500)},
                       {page_relation("r", "a", "b")});
    QStringList seen_by_step;
    // The first reload starts the read; when_read queues a step to run once the read is in and
    // drawn.
    panel->reload();
    panel->when_read([&] { seen_by_step << page_node_names().join(QLatin1Char(',')); });
    // Nothing is drawn until the result comes back through the event loop.
    EXPECT_TRUE(panel->is_refreshing());
    EXPECT_TRUE(panel->filling());
    EXPECT_TRUE(reading_line_shown());
    EXPECT_TRUE(panel->nodes().isEmpty());
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("人物 0｜關係 0｜讀取中…"));
    EXPECT_TRUE(seen_by_step.isEmpty());
    // After settling, the step has run once and seen both names, and two nodes and one line are
    // drawn.
    settle();
    EXPECT_EQ(seen_by_step, QStringList{QStringLiteral("甲,乙")});
    EXPECT_FALSE(reading_line_shown());
    EXPECT_EQ(panel->node_items.size(), 2);
    EXPECT_EQ(drawn_records(), 3);
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("人物 2｜關係 1"));
    EXPECT_TRUE(prompts.shown.isEmpty());

    // An unchanged file is not read again; a synchronisation that changes it is, and its summary
    // stays on the status line once the graph is drawn.
    panel->reload();
    EXPECT_FALSE(panel->is_refreshing());
    // A character without a node makes synchronisation change the file, so a read starts.
    characters.save_all({page_character("c1", QStringLiteral("林青"))});
    ASSERT_TRUE(panel->sync_from_linked_data(false));
    EXPECT_TRUE(panel->is_refreshing());
    settle();
    EXPECT_EQ(page_node_names(), (QStringList{QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("林青")}));
    EXPECT_EQ(panel->status_label->text(),
              QStringLiteral("人物 3｜關係 1｜新增人物節點 1｜連結既有節點 0｜更新人物節點 0｜新增關係線 0"));

    // A node added through the form is selected once the graph read after the save is drawn.
    node_fills << [](CharacterNodeDialog& d) { d.name_edit->setText(QStringLiteral("旅人")); };
    // The form's save writes the file and a read follows; the new node's selection is applied once
    // that read is drawn.
    panel->add_node();
    settle();
    ASSERT_EQ(stored_node_names().size(), 4);
    const CharacterNode added = graph.load().nodes.last();
    EXPECT_EQ(panel->selected_descriptor(), (GraphItemDescriptor{"node", added.node_id}));
}

TEST_F(RelationshipGraphBackgroundReadTest, EveryWriteIsRefusedWhileTheGraphIsRead) {
    characters.save_all({page_character("c1", QStringLiteral("林青"))});
    open_in_background({page_node("a", QStringLiteral("甲"), 100, 100), page_node("b", QStringLiteral("乙"), 500, 500)},
                       {page_relation("r", "a", "b")});
    panel->reload();
    settle();
    // The relation is selected, so the selection actions below have a target.
    panel->select_item("relation", "r");
    // Another writer saves; the page reads the file again.
    graph.save({page_node("a", QStringLiteral("甲"), 100, 100), page_node("b", QStringLiteral("乙改"), 500, 500)},
               {page_relation("r", "a", "b")});
    // The file changed, so this reload starts a real read, as is_refreshing shows.
    panel->reload();
    ASSERT_TRUE(panel->is_refreshing());
    const QByteArray before = testenv::read_file(paths.character_relations());
    const QList<std::pair<const char*, std::function<void()>>> writes = {
        {"add a node", [&] { panel->add_node(); }},
        {"add from the view", [&] { emit panel->view->add_node_requested(10, 10); }},
        {"add a relation", [&] { panel->add_relation("a"); }},
        {"edit the selection", [&] { panel->edit_selected(); }},
        {"delete the selection", [&] { panel->delete_selected(); }},
        {"edit a node", [&] { panel->edit_node("a"); }},
        {"delete a node", [&] { panel->delete_node("a"); }},
        {"synchronise", [&] { panel->sync_button->click(); }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        prompts.shown.clear();
        write();  // refused before any form or question opens
        ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("無法編輯")});
        EXPECT_EQ(prompts.shown[0].text, QStringLiteral("人物關係圖尚在讀取中，請等讀取完成後再編輯。"));
    }
    // A node cannot be dragged, and a move made anyway is not kept: the read draws the file's places.
    EXPECT_FALSE(panel->node_items.value("a")->flags() & QGraphicsItem::ItemIsMovable);
    // The move is dropped, so flush has nothing to write and the file keeps its bytes.
    move("a", 700, 700);
    EXPECT_FALSE(panel->has_pending_moves());
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_EQ(testenv::read_file(paths.character_relations()), before);
    EXPECT_EQ(forms_left_open, 0);
    EXPECT_TRUE(changed->isEmpty());

    // After the read, a is drawn at the file's (100, 100) and movable again, and the next move is
    // written by flush.
    settle();
    EXPECT_EQ(page_node_names(), (QStringList{QStringLiteral("甲"), QStringLiteral("乙改")}));
    EXPECT_TRUE(panel->node_items.value("a")->flags() & QGraphicsItem::ItemIsMovable);
    EXPECT_EQ(panel->node_items.value("a")->pos(), QPointF(100, 100));
    // Once drawn, the page writes again.
    move("a", 300, 300);
    ASSERT_TRUE(panel->flush_pending());
    EXPECT_EQ(stored_position("a"), QPointF(300, 300));
}

TEST_F(RelationshipGraphBackgroundReadTest, ANewerReadSupersedesAnOlderOne) {
    open_in_background({page_node("a", QStringLiteral("甲"))});
    panel->reload();
    settle();
    QStringList seen_by_step;
    graph.save({page_node("a", QStringLiteral("甲"), 100, 100), page_node("b", QStringLiteral("乙"))}, {});
    // This reload and the restore's reload both start reads before either is drawn.
    panel->reload();
    panel->when_read([&] { seen_by_step << page_node_names().join(QLatin1Char(',')); });
    // A restore writes the file again before the first read is in: the newer read is what is drawn,
    // and the step that waited runs once, on it.
    graph.save({page_node("z", QStringLiteral("還原的人"))}, {});
    panel->reload_discarding_moves();
    settle();
    // The step queued after the first of the two reloads runs once, after the newer read is drawn,
    // and sees only the restored node.
    EXPECT_EQ(seen_by_step, QStringList{QStringLiteral("還原的人")});
    EXPECT_EQ(page_node_names(), QStringList{QStringLiteral("還原的人")});
    EXPECT_EQ(drawn_records(), 1);
    EXPECT_EQ(rows(), QStringList{QStringLiteral("人物｜還原的人")});
}

TEST_F(RelationshipGraphBackgroundReadTest, AFailedReadRefusesWritesUntilAReadWorks) {
    open_in_background({page_node("a", QStringLiteral("甲"))});
    panel->reload();
    settle();
    // "[]" is JSON but not an object, so the next read fails.
    testenv::write_file(paths.character_relations(), "[]");
    const QByteArray damaged = testenv::read_file(paths.character_relations());
    bool step_ran = false;
    panel->reload();
    panel->when_read([&] { step_ran = true; });
    settle();
    // The page tells the failure when the read is in, and holds nothing it could save.
    EXPECT_TRUE(step_ran);
    EXPECT_TRUE(panel->read_failed());
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("人物關係圖讀取失敗")});
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("人物關係圖必須是 JSON 物件。")));
    EXPECT_FALSE(reading_line_shown());
    EXPECT_TRUE(panel->nodes().isEmpty());
    // Nothing of the earlier graph stays in the scene, so nothing stale can be saved.
    EXPECT_TRUE(panel->scene->items().isEmpty());
    prompts.shown.clear();
    panel->add_node();
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("無法編輯")});
    EXPECT_EQ(prompts.shown[0].text,
              QStringLiteral("人物關係圖讀取失敗，為避免覆蓋原檔，請修正 character_relations.json 後重新載入。"));
    EXPECT_EQ(testenv::read_file(paths.character_relations()), damaged);

    // A reload of the file as it still is reads it again (a failed read covers nothing) and fails again.
    prompts.shown.clear();
    // A failed read does not count as the file's current state, so reloading the same bytes reads
    // again.
    panel->reload();
    EXPECT_TRUE(panel->is_refreshing());
    settle();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("人物關係圖讀取失敗")});

    // Mended, the file is read and the page writes again.
    graph.save({page_node("a", QStringLiteral("甲"))}, {});
    // With the file mended the read succeeds, read_failed clears, and a node added through the
    // form is written and read back.
    panel->reload();
    settle();
    EXPECT_FALSE(panel->read_failed());
    EXPECT_EQ(page_node_names(), QStringList{QStringLiteral("甲")});
    node_fills << [](CharacterNodeDialog& d) { d.name_edit->setText(QStringLiteral("乙")); };
    panel->add_node();
    settle();
    EXPECT_EQ(stored_node_names(), (QStringList{QStringLiteral("甲"), QStringLiteral("乙")}));
    EXPECT_EQ(panel->nodes().size(), 2);
    EXPECT_EQ(forms_left_open, 0);
}
