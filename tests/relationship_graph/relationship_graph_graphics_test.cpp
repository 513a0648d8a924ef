/*
 * Exercises the relationship graph's drawing layer and its two forms on a live QGraphicsScene and
 * RelationshipGraphView. GraphicsFixture creates node items whose move callback appends to
 * `moves`, registers them in `node_items`, and builds relation items from that map, so a line sees
 * only the ends already registered when it is built, and update_path reads the map again later.
 * Input reaches the view's own handlers as mouse, wheel and context-menu events sent to the
 * viewport, with scene points turned into viewport pixels by `at`. Pictures are checked by
 * grabbing the viewport and comparing it with a scene assembled from plain toolkit items. The form
 * tests drive CharacterNodeDialog and CharacterRelationDialog widgets directly and read results
 * back through result_node and result_relation.
 */
#include "app/relationship_graph/character_node_dialog.h"
#include "app/relationship_graph/character_relation_dialog.h"
#include "app/relationship_graph/color_button_widget.h"
#include "app/relationship_graph/relationship_graph_graphics.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>

namespace {

// The name is "人物" followed by the id, so id "n" gives the name "人物n" that the subtitle test
// expects as the first text; a null subtitle is the case the node item replaces with its
// placeholder.
CharacterNode graphics_node(const QString& id, double x, double y, const QString& subtitle = QString()) {
    CharacterNode::Init init;
    init.node_id = id;
    init.name = QStringLiteral("人物") + id;
    init.x = x;
    init.y = y;
    init.subtitle = subtitle;
    return CharacterNode(init);
}

// The relation type is fixed and the direction defaults to BOTH, which the arrow test shows as two
// heads.
CharacterRelation graphics_relation(const QString& id, const QString& source, const QString& target,
                                    const QString& direction = CharacterRelation::BOTH) {
    CharacterRelation::Init init;
    init.relation_id = id;
    init.source_node_id = source;
    init.target_node_id = target;
    init.relation_type = QStringLiteral("師徒");
    init.direction = direction;
    return CharacterRelation(init);
}

// The points of a path, in order.
QList<QPointF> path_points(const QPainterPath& path) {
    // Elements come back in the order the path was built, so the arrow test can read the line's
    // two ends first and then three points per head.
    QList<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i) points << QPointF(path.elementAt(i));
    return points;
}

// A scene with its view, shown at a fixed size and scale 1, and the moves the node items report.
class GraphicsFixture : public ::testing::Test {
protected:
    // The scene rectangle uses GRAPH_WIDTH and GRAPH_HEIGHT, the same bounds the drag test expects
    // node positions to be clamped to.
    QGraphicsScene scene{0, 0, GRAPH_WIDTH, GRAPH_HEIGHT};
    // Held by pointer so a test can destroy the view early with view.reset(); being declared after
    // scene, it is also destroyed before the scene it shows.
    std::unique_ptr<RelationshipGraphView> view;
    // Maps node id to item; every relation item is built from it to find its two ends, so nodes
    // must be added before the lines that join them.
    NodeItemMap node_items;
    // Receives each (x, y) a node item reports through its move callback; constructing and placing
    // a node must add nothing here.
    QList<QPointF> moves;

    // The view is shown at 800 by 600 with the identity transform; processing events after show
    // lets the viewport take its size, so mapFromScene and the grabbed pictures match what is
    // displayed.
    void SetUp() override {
        view = std::make_unique<RelationshipGraphView>(&scene);
        view->resize(800, 600);
        view->show();
        QApplication::processEvents();
    }
    CharacterNodeGraphicsItem* add_node(const CharacterNode& node) {
        // The callback ignores the reported id and keeps only the position; once added, the scene
        // owns the item and deletes it with itself.
        auto* item = new CharacterNodeGraphicsItem(node, [this](const QString&, double x, double y) { moves << QPointF(x, y); });
        scene.addItem(item);
        node_items.insert(node.node_id, item);
        return item;
    }
    CharacterRelationGraphicsItem* add_relation(const CharacterRelation& relation) {
        // The line's path is already set when the constructor returns, as the arrow and dangling
        // tests check right after adding.
        auto* item = new CharacterRelationGraphicsItem(relation, node_items);
        scene.addItem(item);
        return item;
    }
    // Valid only for the view's current transform and scroll position, so call it after centerOn
    // or any zoom.
    QPoint at(const QPointF& scene_position) const { return view->mapFromScene(scene_position); }
    void mouse(QEvent::Type type, const QPoint& position, Qt::MouseButton button, Qt::MouseButtons buttons) {
        // The global position is mapped from the same viewport point, so handlers reading either
        // coordinate see one place; modifiers are always none.
        QMouseEvent event(type, position, view->viewport()->mapToGlobal(position), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    }
    void wheel(const QPoint& angle) {
        // The wheel event sits at the viewport's centre with an empty pixel delta, so only the
        // angle delta carries the turn; 120 is one standard notch.
        const QPointF centre(view->viewport()->rect().center());
        QWheelEvent event(centre, view->viewport()->mapToGlobal(centre), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
    }
};

// Starting from scale 1, each notch multiplies both axes by 1.15 or its inverse: 8 notches in give
// 1.15^8 ≈ 3.06 and the ninth is refused, while 9 notches out give 1.15^-9 ≈ 0.284 and the tenth
// is refused.
TEST_F(GraphicsFixture, WheelStepsZoomWithinTheAllowedScale) {
    struct Case {
        const char* what;
        QPoint angle;
        int steps_taken;
        double last_scale;
    };
    // The third case has no vertical angle and a positive horizontal one, and the view counts it
    // as a zoom-out step.
    const QList<Case> cases = {
        {"zoom in", QPoint(0, 120), 8, std::pow(1.15, 8)},
        {"zoom out", QPoint(0, -120), 9, std::pow(1.15, -9)},
        {"a horizontal turn zooms out", QPoint(120, 0), 9, std::pow(1.15, -9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts again from the identity transform, so the step counts are measured from
        // scale 1 and the cases do not add up.
        view->resetTransform();
        for (int i = 0; i < c.steps_taken; ++i) wheel(c.angle);
        EXPECT_NEAR(view->transform().m11(), c.last_scale, 1e-9);
        EXPECT_NEAR(view->transform().m22(), c.last_scale, 1e-9);
        // A refused turn neither zooms nor scrolls.
        const QPoint scrolled(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
        wheel(c.angle);
        EXPECT_NEAR(view->transform().m11(), c.last_scale, 1e-9);
        EXPECT_EQ(QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value()), scrolled);
    }
}

// A node built at (1500, 500) is placed without reporting a move, carries its id under data key 0
// and "node" under key 1, and sits at z 20, above lines at z 5.
TEST_F(GraphicsFixture, ANodeIsPlacedSilentlyAndADragStopsAtTheCanvasEdge) {
    CharacterNodeGraphicsItem* item = add_node(graphics_node("a", 1500, 500));
    EXPECT_TRUE(moves.isEmpty());
    EXPECT_EQ(item->pos(), QPointF(1500, 500));
    EXPECT_EQ(item->data(0).toString(), QString("a"));
    EXPECT_EQ(item->data(1).toString(), QString("node"));
    EXPECT_EQ(item->zValue(), 20);

    // Centring on the node keeps its point inside the 800 by 600 viewport, and at scale 1 one
    // pixel of mouse travel is one scene unit.
    view->centerOn(1500, 500);
    const QPoint start = at(QPointF(1500, 500));
    mouse(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // The first move of 20 pixels reports (1520, 500); the second asks for x = 1900 and y = 510,
    // and x stops at GRAPH_WIDTH while y passes unchanged.
    mouse(QEvent::MouseMove, start + QPoint(20, 0), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, start + QPoint(400, 10), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, start + QPoint(400, 10), Qt::LeftButton, Qt::NoButton);
    // One report per move: the press and the release report nothing.
    ASSERT_EQ(moves.size(), 2);
    EXPECT_EQ(moves[0], QPointF(1520, 500));
    EXPECT_EQ(moves[1], QPointF(GRAPH_WIDTH, 510));
    EXPECT_EQ(item->pos(), QPointF(GRAPH_WIDTH, 510));

    // A direct setPos is clamped as well: x = -50 becomes 0 and y = 2000 becomes GRAPH_HEIGHT, so
    // the bounds hold for any position change, not just drags.
    item->setPos(-50, 2000);
    EXPECT_EQ(item->pos(), QPointF(0, GRAPH_HEIGHT));
}

// A 30-character subtitle is cut to 24 and a null one shows the placeholder; the third case uses a
// character outside the Basic Multilingual Plane, two UTF-16 units each, so the expected 24
// characters are 48 units and the cut counts characters, not units, keeping surrogate pairs whole.
TEST_F(GraphicsFixture, TheSubtitleIsCutOrReplaced) {
    const struct {
        QString subtitle;
        QString shown;
    } cases[] = {
        {QString(30, QChar(u'甲')), QString(24, QChar(u'甲'))},
        {QString(), QStringLiteral("未設定角色定位")},
        {QStringLiteral("𠀋").repeated(30), QStringLiteral("𠀋").repeated(24)},
    };
    for (const auto& c : cases) {
        CharacterNodeGraphicsItem* item = add_node(graphics_node("n", 100, 100, c.subtitle));
        // Only the simple text children are collected, in child order, which puts the name before
        // the subtitle.
        QStringList texts;
        for (QGraphicsItem* child : item->childItems())
            if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(child)) texts << text->text();
        EXPECT_EQ(texts, (QStringList{QStringLiteral("人物n"), c.shown}));
        // Each round reuses the id "n"; the item is removed and deleted so the scene holds one
        // node per round, and the next insert replaces the map entry.
        scene.removeItem(item);
        delete item;
    }
}

// The nodes sit 400 apart on y = 500 and each expected tip lies 95 units short of the node it
// points at, 405 near b and 195 near a; BOTH draws the head at b first, FORWARD only at the target
// b, REVERSE only at the source a.
TEST_F(GraphicsFixture, TheLineCarriesArrowHeadsByDirection) {
    add_node(graphics_node("a", 100, 500));
    add_node(graphics_node("b", 500, 500));
    const QPointF head_at_b(500 - 95, 500);
    const QPointF head_at_a(100 + 95, 500);
    struct Case {
        QString direction;
        QList<QPointF> tips;
    };
    const QList<Case> cases = {
        {CharacterRelation::BOTH, {head_at_b, head_at_a}},
        {CharacterRelation::FORWARD, {head_at_b}},
        {CharacterRelation::REVERSE, {head_at_a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction.toStdString());
        CharacterRelationGraphicsItem* item = add_relation(graphics_relation("r", "a", "b", c.direction));
        const QList<QPointF> points = path_points(item->path());
        // The path holds the two ends of the line and then three points for each head.
        ASSERT_EQ(points.size(), 2 + 3 * c.tips.size());
        EXPECT_EQ(points[0], QPointF(100, 500));
        EXPECT_EQ(points[1], QPointF(500, 500));
        for (int i = 0; i < c.tips.size(); ++i) {
            // Each head is an open V: left, tip, right, 14 back and 7.7 to either side.
            const QPointF tip = c.tips[i];
            // A tip past the midpoint 300 points towards larger x, so its wings lie 14 units back
            // at smaller x: the tip at 405 has wings at 391, the tip at 195 has wings at 209.
            const double back = tip.x() > 300 ? -14 : 14;
            EXPECT_EQ(points[2 + 3 * i + 1], tip);
            EXPECT_NEAR(points[2 + 3 * i].x(), tip.x() + back, 1e-9);
            EXPECT_NEAR(std::abs(points[2 + 3 * i].y() - 500), 7.7, 1e-9);
            // The two wings mirror each other about y = 500, so their y values add up to 1000.
            EXPECT_NEAR(points[2 + 3 * i].y() + points[2 + 3 * i + 2].y(), 1000, 1e-9);
        }
        // The label is centred over the line's midpoint x = 300 and sits with its bottom 5 units
        // above the line, at 495.
        const QRectF label = item->label->mapRectToScene(item->label->boundingRect());
        EXPECT_NEAR(label.center().x(), 300, 1e-9);
        EXPECT_NEAR(label.bottom(), 495, 1e-9);
        EXPECT_EQ(item->zValue(), 5);
        scene.removeItem(item);
        delete item;
    }
}

// Both nodes at (300, 300) make a zero-length line: at most two points, all at the shared centre,
// and no heads; the label still sits 5 above, with its bottom at 295.
TEST_F(GraphicsFixture, LinesFollowTheirNodesOrDrawNothing) {
    CharacterNodeGraphicsItem* a = add_node(graphics_node("a", 300, 300));
    add_node(graphics_node("b", 300, 300));
    CharacterRelationGraphicsItem* same_place = add_relation(graphics_relation("r", "a", "b"));
    // A line without length and without arrow heads.
    const QList<QPointF> points = path_points(same_place->path());
    EXPECT_LE(points.size(), 2);
    for (const QPointF& point : points) EXPECT_EQ(point, QPointF(300, 300));
    EXPECT_NEAR(same_place->label->mapRectToScene(same_place->label->boundingRect()).bottom(), 295, 1e-9);

    // After moving a, update_path reads the ends from node_items again; only the first two points
    // are compared, because the line now has length and so also carries its heads.
    a->setPos(700, 300);
    same_place->update_path(node_items);
    EXPECT_EQ(path_points(same_place->path()).mid(0, 2), (QList<QPointF>{QPointF(700, 300), QPointF(300, 300)}));

    // An end id missing from node_items leaves the path empty.
    CharacterRelationGraphicsItem* dangling = add_relation(graphics_relation("d", "a", "gone"));
    EXPECT_TRUE(dangling->path().isEmpty());
}

// Nodes at x 300 and 900 with the view centred on 600 keep both nodes, the line's label and the
// empty point (600, 700) inside the viewport.
TEST_F(GraphicsFixture, RightClicksAndDoubleClicksBecomeRequests) {
    CharacterNodeGraphicsItem* node = add_node(graphics_node("a", 300, 300));
    add_node(graphics_node("b", 900, 300));
    CharacterRelationGraphicsItem* relation = add_relation(graphics_relation("r", "a", "b"));
    view->centerOn(600, 300);
    QApplication::processEvents();

    QSignalSpy add_node_spy(view.get(), &RelationshipGraphView::add_node_requested);
    QSignalSpy add_relation_spy(view.get(), &RelationshipGraphView::add_relation_requested);
    QSignalSpy edit_node_spy(view.get(), &RelationshipGraphView::edit_node_requested);
    QSignalSpy delete_node_spy(view.get(), &RelationshipGraphView::delete_node_requested);
    QSignalSpy edit_relation_spy(view.get(), &RelationshipGraphView::edit_relation_requested);
    QSignalSpy delete_relation_spy(view.get(), &RelationshipGraphView::delete_relation_requested);
    QSignalSpy selected_spy(view.get(), &RelationshipGraphView::selected_requested);

    QStringList offered;
    QString choice;
    // run_menu stands in for showing the menu: it records every action text in order and returns
    // the action whose text equals `choice`, or nullptr when none does, which the view takes as a
    // dismissed menu.
    view->run_menu = [&](QMenu& menu, const QPoint&) -> QAction* {
        offered.clear();
        QAction* chosen = nullptr;
        for (QAction* action : menu.actions()) {
            offered << action->text();
            if (action->text() == choice) chosen = action;
        }
        return chosen;
    };
    const auto right_click = [&](const QPointF& scene_position, const QString& chosen) {
        choice = chosen;
        const QPoint position = at(scene_position);
        QContextMenuEvent event(QContextMenuEvent::Mouse, position, view->viewport()->mapToGlobal(position));
        QApplication::sendEvent(view->viewport(), &event);
    };
    // A point 25 above the node's centre in its own coordinates still counts as a hit on the node;
    // the label point is the centre of the label's scene rectangle.
    const QPointF name_text = node->mapToScene(QPointF(0, -25));
    const QPointF label = relation->label->mapRectToScene(relation->label->boundingRect()).center();

    // The node menu offers three actions; choosing the first emits add_relation_requested with the
    // node's id, and the right click itself selects the node and emits selected_requested with
    // kind and id.
    right_click(name_text, QStringLiteral("從這個人物建立關係"));
    EXPECT_EQ(offered, (QStringList{QStringLiteral("從這個人物建立關係"), QStringLiteral("編輯人物節點"), QStringLiteral("從關係圖移除")}));
    EXPECT_EQ(add_relation_spy.takeFirst().at(0).toString(), QString("a"));
    EXPECT_EQ(selected_spy.takeFirst(), (QVariantList{QString("node"), QString("a")}));
    EXPECT_TRUE(node->isSelected());
    right_click(name_text, QStringLiteral("從關係圖移除"));
    EXPECT_EQ(delete_node_spy.takeFirst().at(0).toString(), QString("a"));

    // On the label the relation menu offers two actions, and deleting emits
    // delete_relation_requested with the relation id.
    right_click(label, QStringLiteral("刪除人物關係"));
    EXPECT_EQ(offered, (QStringList{QStringLiteral("編輯人物關係"), QStringLiteral("刪除人物關係")}));
    EXPECT_EQ(delete_relation_spy.takeFirst().at(0).toString(), QString("r"));
    EXPECT_EQ(selected_spy.last(), (QVariantList{QString("relation"), QString("r")}));
    EXPECT_TRUE(node->isSelected());  // a right click adds to the selection

    // On empty canvas the menu offers two actions; add_node_requested carries the clicked scene
    // point, compared within 1 unit because the point went through integer viewport pixels.
    right_click(QPointF(600, 700), QStringLiteral("加入人物節點"));
    EXPECT_EQ(offered, (QStringList{QStringLiteral("加入人物節點"), QStringLiteral("建立人物關係")}));
    ASSERT_EQ(add_node_spy.size(), 1);
    EXPECT_NEAR(add_node_spy[0][0].toDouble(), 600, 1);
    EXPECT_NEAR(add_node_spy[0][1].toDouble(), 700, 1);
    // Building a relation from the canvas gives an empty source id, so no person is preset.
    right_click(QPointF(600, 700), QStringLiteral("建立人物關係"));
    EXPECT_EQ(add_relation_spy.takeFirst().at(0).toString(), QString());
    // An empty choice matches no action, so run_menu returns nullptr and no request is emitted.
    right_click(QPointF(600, 700), QString());  // dismissed
    EXPECT_EQ(add_node_spy.size(), 1);
    EXPECT_TRUE(add_relation_spy.isEmpty());

    // A double click 20 below the node centre edits the node; a double click on the label edits
    // the relation.
    mouse(QEvent::MouseButtonDblClick, at(node->mapToScene(QPointF(0, 20))), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(edit_node_spy.takeFirst().at(0).toString(), QString("a"));
    mouse(QEvent::MouseButtonDblClick, at(label), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(edit_relation_spy.takeFirst().at(0).toString(), QString("r"));
}

// A node, and a line's label, look as the toolkit's own box and text items would draw them.
TEST_F(GraphicsFixture, NodesAndLabelsDrawLikeTheToolkitsOwnItems) {
    // The node gets its own name, subtitle and colour so the picture has a filled box and two
    // texts to compare.
    CharacterNode::Init init = graphics_node("a", 300, 300, QStringLiteral("北境將軍"));
    init.name = QStringLiteral("林青");
    init.color = QStringLiteral("#C0504D");
    add_node(CharacterNode(init));
    add_node(graphics_node("b", 300, 520));
    CharacterRelationGraphicsItem* line = add_relation(graphics_relation("r", "a", "b"));
    view->centerOn(300, 400);

    // The same picture from plain parts: a box, two texts, and the label as a plain text.
    QGraphicsScene plain{0, 0, GRAPH_WIDTH, GRAPH_HEIGHT};
    NodeItemMap plain_nodes;
    for (CharacterNodeGraphicsItem* node : std::as_const(node_items)) {
        for (QGraphicsItem* part : node->childItems()) {
            QGraphicsItem* copy = nullptr;
            if (auto* box = dynamic_cast<QGraphicsRectItem*>(part)) {
                auto* plain_box = new QGraphicsRectItem(box->rect());
                plain_box->setPen(box->pen());
                plain_box->setBrush(box->brush());
                copy = plain_box;
            } else if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(part)) {
                auto* plain_text = new QGraphicsSimpleTextItem(text->text());
                plain_text->setFont(text->font());
                plain_text->setBrush(text->brush());
                copy = plain_text;
            }
            // Any node child that is neither a box nor a simple text stops the test, so node items
            // must be built from these two kinds alone.
            ASSERT_NE(copy, nullptr);
            copy->setPos(part->scenePos());
            copy->setZValue(node->zValue());
            plain.addItem(copy);
        }
        // plain_nodes maps to the original node items, so the plain line computes exactly the same
        // path; its own label is hidden and replaced by a plain text at the label's scene
        // position.
        plain_nodes.insert(node->node_id, node);
    }
    auto* plain_line = new CharacterRelationGraphicsItem(line->relation, plain_nodes);
    plain_line->label->hide();
    plain.addItem(plain_line);
    auto* plain_label = new QGraphicsSimpleTextItem(line->label->text());
    plain_label->setFont(line->label->font());
    plain_label->setBrush(line->label->brush());
    plain_label->setPos(line->label->scenePos());
    plain_label->setZValue(line->zValue());
    plain.addItem(plain_label);
    // The plain view gets the same size and centre, so the two grabs cover the same scene area
    // pixel for pixel.
    RelationshipGraphView plain_view(&plain);
    plain_view.resize(view->size());
    plain_view.show();
    plain_view.centerOn(300, 400);
    QApplication::processEvents();

    // The grabs must match exactly, so any caching or custom painting in the node and line items
    // has to produce the toolkit's own pixels.
    const QImage drawn = view->viewport()->grab().toImage();
    EXPECT_EQ(drawn, plain_view.viewport()->grab().toImage());
    // And the picture holds the box: its fill inside, away from the texts.
    EXPECT_EQ(drawn.pixel(at(QPointF(220, 335))), QColor(QStringLiteral("#C0504D")).lighter(175).rgb());
}

// While a node is dragged, the lines that stay put are drawn once into the background; the view
// shows the same picture as when the scene draws every line, also after a still line changed.
TEST_F(GraphicsFixture, ADragShowsTheSamePictureWithTheStillLinesInTheBackground) {
    // Line r1 joins a and b, both at y 200; r2 joins c and d lower down and touches neither a nor
    // b, so dragging a leaves r2 where it is.
    add_node(graphics_node("a", 300, 200));
    add_node(graphics_node("b", 700, 200));
    add_node(graphics_node("c", 300, 450));
    CharacterNodeGraphicsItem* d = add_node(graphics_node("d", 700, 450));
    CharacterRelationGraphicsItem* moving = add_relation(graphics_relation("r1", "a", "b"));
    CharacterRelationGraphicsItem* still = add_relation(graphics_relation("r2", "c", "d", CharacterRelation::FORWARD));
    view->centerOn(500, 320);
    QApplication::processEvents();

    const QPoint start = at(QPointF(300, 200));
    // Pressing on a starts a node drag at once: the line touching a stays a live item, and the
    // line between c and d moves into the background picture.
    mouse(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(view->dragging_node());
    EXPECT_FALSE(moving->in_background());
    EXPECT_TRUE(still->in_background());
    mouse(QEvent::MouseMove, start + QPoint(30, 40), Qt::NoButton, Qt::LeftButton);
    // The test recomputes the moving line's path itself before grabbing the first frame.
    moving->update_path(node_items);
    QApplication::processEvents();
    const QImage first_frame = view->viewport()->grab().toImage();
    // A still line that changes during the drag is drawn again where it is now.
    d->setPos(650, 520);
    still->update_path(node_items);
    QApplication::processEvents();
    const QImage second_frame = view->viewport()->grab().toImage();
    EXPECT_NE(first_frame, second_frame);

    // Release ends the drag and returns r2 to normal drawing; the final grab equals the second
    // frame, so nothing of the background picture is left behind.
    mouse(QEvent::MouseButtonRelease, start + QPoint(30, 40), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(view->dragging_node());
    EXPECT_FALSE(still->in_background());
    QApplication::processEvents();
    EXPECT_EQ(second_frame, view->viewport()->grab().toImage());
    // The press at (300, 200) plus a 30 by 40 pixel move at scale 1 ends at (330, 240).
    EXPECT_EQ(node_items.value("a")->pos(), QPointF(330, 240));
}

// The boxes keep their pictures in the program's pixmap cache from the first drag on: the view
// leaves the cache's size alone until then, a drag adds room for this graph's boxes (not a blanket
// size), and the view gives the room back when it goes.
TEST_F(GraphicsFixture, TheBoxesPicturesTakeRoomInThePixmapCacheForTheirGraphOnly) {
    // The starting limit is read before any item exists, and placing and drawing nodes without a
    // drag must leave it alone.
    const int program_limit = QPixmapCache::cacheLimit();
    add_node(graphics_node("a", 300, 200));
    CharacterNodeGraphicsItem* b = add_node(graphics_node("b", 700, 200));
    view->centerOn(500, 200);
    QApplication::processEvents();
    EXPECT_EQ(QPixmapCache::cacheLimit(), program_limit);

    const QPoint start = at(QPointF(300, 200));
    mouse(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(view->dragging_node());
    // QPixmapCache::cacheLimit is in kilobytes, so the upper bound allows under 4 MB of extra room
    // for two boxes; node b, which is not dragged, also switches to DeviceCoordinateCache.
    const int raised = QPixmapCache::cacheLimit();
    EXPECT_GT(raised, program_limit);
    EXPECT_LT(raised, program_limit + 4 * 1024);  // two boxes, not a whole graph
    EXPECT_EQ(b->cacheMode(), QGraphicsItem::DeviceCoordinateCache);
    mouse(QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
    // A second press and release on the same graph must leave the raised limit as it was.
    mouse(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(QPixmapCache::cacheLimit(), raised);  // a second drag of the same graph adds nothing
    // Destroying the view gives its added room back, restoring the limit read at the start.
    view.reset();
    EXPECT_EQ(QPixmapCache::cacheLimit(), program_limit);
}

// --- the two forms ---

QList<Character> dialog_cast() {
    Character::Init first;
    first.character_id = "c1";
    first.name = QStringLiteral("林青");
    first.alias = QStringLiteral("小青");
    first.role = QStringLiteral("主角");
    Character::Init second;
    second.character_id = "c2";
    second.name = QStringLiteral("老人");
    return {Character(first), Character(second)};
}

TEST(CharacterNodeDialogTest, ChoosingACharacterFillsTheNameAndRole) {
    // A new-node form at scene position (120, 340): the first entry is the free, unlinked choice,
    // followed by one entry per character in the given order, and the colour button starts at the
    // default colour text.
    CharacterNodeDialog dialog(dialog_cast(), 120, 340);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("加入人物節點"));
    QStringList entries;
    for (int i = 0; i < dialog.character_box->count(); ++i) entries << dialog.character_box->itemText(i);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("自訂／尚未建立的人物"), QStringLiteral("林青（小青）"), QStringLiteral("老人")}));
    EXPECT_EQ(dialog.color_button->text(), QStringLiteral("#4F81BD"));

    // Picking a character copies its name and role into the lines; picking one without a role
    // empties the role line; picking the free entry again leaves both lines as typed.
    dialog.character_box->setCurrentIndex(1);
    EXPECT_EQ(dialog.name_edit->text(), QStringLiteral("林青"));
    EXPECT_EQ(dialog.role_edit->text(), QStringLiteral("主角"));
    dialog.character_box->setCurrentIndex(2);  // an empty role empties the line too
    EXPECT_EQ(dialog.role_edit->text(), QString());
    dialog.role_edit->setText(QStringLiteral("神祕旅人"));
    dialog.character_box->setCurrentIndex(0);  // the free entry changes nothing
    EXPECT_EQ(dialog.name_edit->text(), QStringLiteral("老人"));

    // choose_color stands in for the colour picker, receiving the current colour and the picker
    // title; the lowercase colour it returns comes back uppercase in the result.
    dialog.color_button->choose_color = [](const QColor& current, const QString& title) {
        EXPECT_EQ(current, QColor(QStringLiteral("#4F81BD")));
        EXPECT_EQ(title, QStringLiteral("選擇人物節點顏色"));
        return QColor(QStringLiteral("#a0b1c2"));
    };
    dialog.color_button->click();
    const CharacterNode first = dialog.result_node();
    EXPECT_EQ(first.color, QStringLiteral("#A0B1C2"));
    // The free entry was picked last, so the node carries no character id, while name and role
    // keep the last texts.
    EXPECT_EQ(first.character_id, QString());
    EXPECT_EQ(first.subtitle, QStringLiteral("神祕旅人"));
    EXPECT_EQ(QPointF(first.x, first.y), QPointF(120, 340));
    // The id is made once per form, so building the result twice gives the same node_id.
    EXPECT_EQ(dialog.result_node().node_id, first.node_id);  // one id however often it is built
}

TEST(CharacterNodeDialogTest, EditingShowsTheNodesOwnTextsAndKeepsItsIdentity) {
    CharacterNode::Init init;
    init.node_id = "n1";
    init.character_id = "c1";
    init.name = QStringLiteral("青兒");
    init.subtitle = QStringLiteral("劍客");
    init.notes = QStringLiteral("備註");
    init.color = QStringLiteral("#112233");
    init.created_at = init.updated_at = testenv::OLD_TIME;
    const CharacterNode node(init);
    CharacterNodeDialog dialog(dialog_cast(), node.x, node.y, node);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("編輯人物節點"));
    // The node's character c1 selects its entry at index 1, yet the name line shows the node's own
    // name, not the character's.
    EXPECT_EQ(dialog.character_box->currentIndex(), 1);
    EXPECT_EQ(dialog.name_edit->text(), QStringLiteral("青兒"));
    EXPECT_EQ(dialog.role_edit->text(), QStringLiteral("劍客"));
    EXPECT_EQ(dialog.notes_edit->toPlainText(), QStringLiteral("備註"));
    // The result keeps node_id, created_at and colour, and gets a fresh updated_at.
    const CharacterNode result = dialog.result_node();
    EXPECT_EQ(result.node_id, "n1");
    EXPECT_EQ(result.created_at, testenv::OLD_TIME);
    EXPECT_NE(result.updated_at, testenv::OLD_TIME);
    EXPECT_EQ(result.color, QStringLiteral("#112233"));

    // A character id absent from the list falls back to the free entry while the node's name
    // stays.
    init.character_id = "gone";
    CharacterNodeDialog unlisted(dialog_cast(), 0, 0, CharacterNode(init));
    EXPECT_EQ(unlisted.character_box->currentIndex(), 0);
    EXPECT_EQ(unlisted.name_edit->text(), QStringLiteral("青兒"));
}

// Three nodes in the order a, b, c; the relation form's boxes list them in this order, so indexes
// 0, 1, 2 mean a, b, c.
QList<CharacterNode> dialog_nodes() {
    return {graphics_node("a", 0, 0), graphics_node("b", 0, 0), graphics_node("c", 0, 0)};
}

// Person A is the given source when it is listed and otherwise the first node, and person B is the
// first node different from A: source c gives c and a, while an empty or missing source gives a
// and b; type and colour start at their defaults.
TEST(CharacterRelationDialogTest, ANewRelationStartsFromTheGivenPerson) {
    struct Case {
        QString source;
        QString person_a;
        QString person_b;
    };
    const QList<Case> cases = {{"", "a", "b"}, {"a", "a", "b"}, {"c", "c", "a"}, {"missing", "a", "b"}};
    for (const Case& c : cases) {
        CharacterRelationDialog dialog(dialog_nodes(), std::nullopt, c.source);
        EXPECT_EQ(dialog.source_box->currentData().toString(), c.person_a) << c.source.toStdString();
        EXPECT_EQ(dialog.target_box->currentData().toString(), c.person_b) << c.source.toStdString();
        EXPECT_EQ(dialog.type_box->currentText(), QStringLiteral("家人"));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("建立人物關係"));
        EXPECT_EQ(dialog.color_button->text(), QStringLiteral("#666666"));
    }
}

// Editing a relation whose target is gone: source c is selected, the target box has no current
// entry, and the REVERSE direction shows its B-to-A text.
TEST(CharacterRelationDialogTest, EditingFillsTheFormAndKeepsTheId) {
    CharacterRelation::Init init = graphics_relation("r1", "c", "gone", CharacterRelation::REVERSE);
    init.description = QStringLiteral("說明");
    init.color = QStringLiteral("#ABCDEF");
    init.relation_type = QStringLiteral("宿敵");
    init.created_at = testenv::OLD_TIME;
    CharacterRelationDialog dialog(dialog_nodes(), CharacterRelation(init));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("編輯人物關係"));
    EXPECT_EQ(dialog.source_box->currentData().toString(), QString("c"));
    EXPECT_EQ(dialog.target_box->currentIndex(), -1);  // the unlisted end stays unselected
    EXPECT_EQ(dialog.type_box->currentText(), QStringLiteral("宿敵"));
    EXPECT_EQ(dialog.direction_box->currentText(), QStringLiteral("由人物 B 指向人物 A（A ← B）"));
    EXPECT_EQ(dialog.description_edit->toPlainText(), QStringLiteral("說明"));
    EXPECT_EQ(dialog.color_button->text(), QStringLiteral("#ABCDEF"));
    // Choosing index 0 sets the target to node a; id, created_at and direction carry over from the
    // edited relation.
    dialog.target_box->setCurrentIndex(0);
    const CharacterRelation result = dialog.result_relation();
    EXPECT_EQ(result.relation_id, "r1");
    EXPECT_EQ(result.created_at, testenv::OLD_TIME);
    EXPECT_EQ(result.target_node_id, "a");
    EXPECT_EQ(result.direction, CharacterRelation::REVERSE);
}

// Each case keeps the default person A, node a, and sets only person B and the type: index 0 is a
// again, a single space counts as an empty type, index -1 leaves B empty, and a typed type outside
// the presets is accepted.
TEST(CharacterRelationDialogTest, InvalidInputKeepsTheFormOpen) {
    struct Case {
        const char* what;
        int person_b;
        QString type;
        QString message;  // empty: accepted
    };
    const QList<Case> cases = {
        {"same person", 0, QStringLiteral("朋友"), QStringLiteral("人物不能與自己建立關係線。")},
        {"empty type", 1, QStringLiteral(" "), QStringLiteral("關係名稱必須為 1 至 100 個字。")},
        {"no person B", -1, QStringLiteral("朋友"), QStringLiteral("人物關係必須選擇兩個人物。")},
        {"a typed type", 1, QStringLiteral("宿敵"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh prompter per case, so `shown` records only this case's message boxes.
        ScriptedPrompter prompts;
        ScopedPrompter scope(prompts);
        CharacterRelationDialog dialog(dialog_nodes());
        dialog.target_box->setCurrentIndex(c.person_b);
        dialog.type_box->setCurrentText(c.type);
        int saved = 0;
        // save stands in for storing; it is reached only after validation passes, and returns true
        // so the form closes as accepted.
        dialog.save = [&](const CharacterRelation& relation) {
            EXPECT_EQ(relation.relation_type, c.type);
            ++saved;
            return true;
        };
        // The save button runs validation; a failure shows exactly one box and leaves the form not
        // accepted.
        dialog.save_button->click();
        if (c.message.isEmpty()) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(saved, 1);
            EXPECT_TRUE(prompts.shown.isEmpty());
        } else {
            EXPECT_NE(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(saved, 0);
            ASSERT_EQ(prompts.shown.size(), 1);
            EXPECT_EQ(prompts.shown[0].title, QStringLiteral("資料未完成"));
            EXPECT_EQ(prompts.shown[0].text, c.message);
        }
    }
}

}  // namespace
