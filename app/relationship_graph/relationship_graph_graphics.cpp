#include "app/relationship_graph/relationship_graph_graphics.h"

#include "app/common/text.h"

#include <QContextMenuEvent>
#include <QFont>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QStyle>
#include <QStyleOptionGraphicsItem>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int GRAPHICS_NODE_Z = 20;
constexpr int GRAPHICS_RELATION_Z = 5;
constexpr int GRAPHICS_LINE_WIDTH = 3;
constexpr int GRAPHICS_NAME_POINT_SIZE = 11;
constexpr double GRAPHICS_NAME_TOP = -31;
constexpr double GRAPHICS_SUBTITLE_TOP = 8;
constexpr double GRAPHICS_LABEL_GAP = 5;
constexpr double GRAPHICS_ARROW_SIZE = 14;
constexpr double GRAPHICS_ARROW_SPREAD = 0.55;
constexpr int GRAPHICS_BOX_LIGHTER = 175;
constexpr int GRAPHICS_BOX_DARKER = 145;
constexpr int GRAPHICS_FRAME_WIDTH = 2;

// A text item centred horizontally on x = 0 with its top at `top`.
QGraphicsSimpleTextItem* graphics_centred_text(const QString& content, const QFont& font, const QColor& color,
                                               double top) {
    auto* item = new QGraphicsSimpleTextItem(content);
    item->setFont(font);
    item->setBrush(color);
    item->setPos(-item->boundingRect().width() / 2, top);
    return item;
}

// The open V of an arrow head at `end`, pointing from `start`: its tip short of the end node's
// centre by half the box, scaled by the direction.
void graphics_add_arrow_head(QPainterPath& path, QList<QLineF>& segments, const QPointF& start, const QPointF& end) {
    const QPointF d = end - start;
    const double length = std::hypot(d.x(), d.y());
    if (length < 1) return;
    const QPointF u = d / length;
    const QPointF tip(end.x() - u.x() * CharacterNodeGraphicsItem::NODE_WIDTH / 2,
                      end.y() - u.y() * CharacterNodeGraphicsItem::NODE_HEIGHT / 2);
    const double spread = GRAPHICS_ARROW_SIZE * GRAPHICS_ARROW_SPREAD;
    const QPointF left(tip.x() - GRAPHICS_ARROW_SIZE * u.x() - spread * u.y(),
                       tip.y() - GRAPHICS_ARROW_SIZE * u.y() + spread * u.x());
    const QPointF right(tip.x() - GRAPHICS_ARROW_SIZE * u.x() + spread * u.y(),
                        tip.y() - GRAPHICS_ARROW_SIZE * u.y() - spread * u.x());
    path.moveTo(left);
    path.lineTo(tip);
    path.lineTo(right);
    segments << QLineF(left, tip) << QLineF(tip, right);
}

}  // namespace

CharacterNodeGraphicsItem::CharacterNodeGraphicsItem(const CharacterNode& node, MovedCallback moved_callback)
    : node_id(node.node_id), moved_callback_(std::move(moved_callback)) {
    const QColor color(node.color);
    auto* box = new QGraphicsRectItem(-NODE_WIDTH / 2, -NODE_HEIGHT / 2, NODE_WIDTH, NODE_HEIGHT);
    box->setBrush(color.lighter(GRAPHICS_BOX_LIGHTER));
    box->setPen(QPen(color.darker(GRAPHICS_BOX_DARKER), GRAPHICS_LINE_WIDTH));
    addToGroup(box);

    QFont name_font;
    name_font.setBold(true);
    name_font.setPointSize(GRAPHICS_NAME_POINT_SIZE);
    addToGroup(graphics_centred_text(node.name, name_font, QColor(QStringLiteral("#202020")), GRAPHICS_NAME_TOP));
    const QString subtitle = node.subtitle.isEmpty() ? NO_SUBTITLE : text::left(node.subtitle, SUBTITLE_SHOWN);
    addToGroup(graphics_centred_text(subtitle, QFont(), QColor(QStringLiteral("#505050")), GRAPHICS_SUBTITLE_TOP));

    // Drawn once into a pixmap: a drag then only blits the box and its texts.
    setCacheMode(DeviceCoordinateCache);
    setZValue(GRAPHICS_NODE_Z);
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setData(graph_item_tags::ID, node_id);
    setData(graph_item_tags::KIND, graph_item_tags::NODE);
    setToolTip(node.to_context());
    setPos(node.x, node.y);
    ready_ = true;
}

QVariant CharacterNodeGraphicsItem::itemChange(GraphicsItemChange change, const QVariant& value) {
    if (change == ItemPositionChange) {
        const QPointF proposed = value.toPointF();
        return QPointF(std::clamp(proposed.x(), 0.0, double(GRAPH_WIDTH)),
                       std::clamp(proposed.y(), 0.0, double(GRAPH_HEIGHT)));
    }
    if (change == ItemPositionHasChanged && ready_ && moved_callback_) {
        const QPointF position = value.toPointF();
        moved_callback_(node_id, position.x(), position.y());
    }
    return QGraphicsItemGroup::itemChange(change, value);
}

CharacterRelationGraphicsItem::CharacterRelationGraphicsItem(const CharacterRelation& relation,
                                                             const NodeItemMap& node_items)
    : relation_id(relation.relation_id), relation(relation), label(new QGraphicsSimpleTextItem(this)) {
    QFont font;
    font.setBold(true);
    label->setFont(font);
    label->setBrush(QColor(QStringLiteral("#303030")));
    label->setText(relation.relation_type);
    label->setCacheMode(DeviceCoordinateCache);
    setPen(QPen(QColor(relation.color), GRAPHICS_LINE_WIDTH));
    setBrush(Qt::NoBrush);
    setFlag(ItemIsSelectable);
    setZValue(GRAPHICS_RELATION_Z);
    setData(graph_item_tags::ID, relation_id);
    setData(graph_item_tags::KIND, graph_item_tags::RELATION);
    update_path(node_items);
}

void CharacterRelationGraphicsItem::update_path(const NodeItemMap& node_items) {
    const CharacterNodeGraphicsItem* source = node_items.value(relation.source_node_id);
    const CharacterNodeGraphicsItem* target = node_items.value(relation.target_node_id);
    segments_.clear();
    if (!source || !target) {
        setPath(QPainterPath());
        return;
    }
    const QPointF a = source->pos();
    const QPointF b = target->pos();
    QPainterPath path(a);
    path.lineTo(b);
    segments_ << QLineF(a, b);
    if (relation.direction == CharacterRelation::BOTH || relation.direction == CharacterRelation::FORWARD)
        graphics_add_arrow_head(path, segments_, a, b);
    if (relation.direction == CharacterRelation::BOTH || relation.direction == CharacterRelation::REVERSE)
        graphics_add_arrow_head(path, segments_, b, a);
    setPath(path);
    const QPointF middle = (a + b) / 2;
    const QRectF size = label->boundingRect();
    label->setPos(middle.x() - size.width() / 2, middle.y() - GRAPHICS_LABEL_GAP - size.height());
}

void CharacterRelationGraphicsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
    // A selected line keeps the toolkit's own drawing with its selection outline.
    if (option->state & QStyle::State_Selected) {
        QGraphicsPathItem::paint(painter, option, widget);
        return;
    }
    painter->setPen(pen());
    painter->drawLines(segments_);
}

RelationshipGraphView::RelationshipGraphView(QGraphicsScene* scene, QWidget* parent) : QGraphicsView(scene, parent) {
    setRenderHint(QPainter::Antialiasing);
    setDragMode(RubberBandDrag);
    setBackgroundBrush(QColor(QStringLiteral("#F6F7FB")));
    // The grid is drawn once into a pixmap, and every item sets the painter state it draws with.
    setCacheMode(CacheBackground);
    setOptimizationFlags(DontSavePainterState);
    run_menu = [](QMenu& menu, const QPoint& global_position) { return menu.exec(global_position); };
}

QGraphicsItem* RelationshipGraphView::graph_item_at(const QPoint& viewport_position) const {
    for (QGraphicsItem* item = itemAt(viewport_position); item; item = item->parentItem()) {
        if (item->type() == CharacterNodeGraphicsItem::Type || item->type() == CharacterRelationGraphicsItem::Type)
            return item;
    }
    return nullptr;
}

void RelationshipGraphView::contextMenuEvent(QContextMenuEvent* event) {
    QGraphicsItem* item = graph_item_at(event->pos());
    QMenu menu(this);
    event->accept();
    if (!item) {
        const QPointF position = mapToScene(event->pos());
        QAction* add_node = menu.addAction(QStringLiteral("加入人物節點"));
        QAction* add_relation = menu.addAction(QStringLiteral("建立人物關係"));
        QAction* chosen = run_menu(menu, event->globalPos());
        if (chosen == add_node) emit add_node_requested(position.x(), position.y());
        if (chosen == add_relation) emit add_relation_requested(QString());
        return;
    }
    const QString id = item->data(graph_item_tags::ID).toString();
    item->setSelected(true);
    if (item->type() == CharacterNodeGraphicsItem::Type) {
        emit selected_requested(graph_item_tags::NODE, id);
        QAction* relate = menu.addAction(QStringLiteral("從這個人物建立關係"));
        QAction* edit = menu.addAction(QStringLiteral("編輯人物節點"));
        QAction* remove = menu.addAction(QStringLiteral("從關係圖移除"));
        QAction* chosen = run_menu(menu, event->globalPos());
        if (chosen == relate) emit add_relation_requested(id);
        if (chosen == edit) emit edit_node_requested(id);
        if (chosen == remove) emit delete_node_requested(id);
        return;
    }
    emit selected_requested(graph_item_tags::RELATION, id);
    QAction* edit = menu.addAction(QStringLiteral("編輯人物關係"));
    QAction* remove = menu.addAction(QStringLiteral("刪除人物關係"));
    QAction* chosen = run_menu(menu, event->globalPos());
    if (chosen == edit) emit edit_relation_requested(id);
    if (chosen == remove) emit delete_relation_requested(id);
}

void RelationshipGraphView::mouseDoubleClickEvent(QMouseEvent* event) {
    QGraphicsItem* item = graph_item_at(event->position().toPoint());
    if (!item) {
        QGraphicsView::mouseDoubleClickEvent(event);
        return;
    }
    const QString id = item->data(graph_item_tags::ID).toString();
    if (item->type() == CharacterNodeGraphicsItem::Type) {
        emit edit_node_requested(id);
    } else {
        emit edit_relation_requested(id);
    }
    event->accept();
}

void RelationshipGraphView::wheelEvent(QWheelEvent* event) {
    // The wheel zooms and never scrolls: a turn that would leave the allowed scale does nothing.
    const double factor = event->angleDelta().y() > 0 ? ZOOM_STEP : 1 / ZOOM_STEP;
    const double next = transform().m11() * factor;
    if (next >= MIN_SCALE && next <= MAX_SCALE) scale(factor, factor);
    event->accept();
}

void RelationshipGraphView::drawBackground(QPainter* painter, const QRectF& rect) {
    QGraphicsView::drawBackground(painter, rect);
    painter->save();
    painter->setPen(QPen(QColor(QStringLiteral("#DFE3EC")), 1));
    const double first_x = std::floor(rect.left() / GRID_STEP) * GRID_STEP;
    const double first_y = std::floor(rect.top() / GRID_STEP) * GRID_STEP;
    // Up to the first multiple past the far edge.
    for (double x = first_x; x <= rect.right() + GRID_STEP; x += GRID_STEP) {
        painter->drawLine(QPointF(x, rect.top()), QPointF(x, rect.bottom()));
        if (x > rect.right()) break;
    }
    for (double y = first_y; y <= rect.bottom() + GRID_STEP; y += GRID_STEP) {
        painter->drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
        if (y > rect.bottom()) break;
    }
    painter->setPen(QPen(QColor(QStringLiteral("#9098A8")), GRAPHICS_FRAME_WIDTH));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRectF(0, 0, GRAPH_WIDTH, GRAPH_HEIGHT));
    painter->restore();
}
