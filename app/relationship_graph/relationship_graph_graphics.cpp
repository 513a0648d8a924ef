#include "app/relationship_graph/relationship_graph_graphics.h"

#include "app/common/text.h"
#include "app/ui/laid_out_text_item.h"
#include "app/ui/scene_grid.h"

#include <QContextMenuEvent>
#include <QFont>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmapCache>
#include <QSet>
#include <QStyle>
#include <QStyleOptionGraphicsItem>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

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
// Room for the boxes' pictures: what they take at the view's scale when a drag starts, and as much
// again for the pictures of a zoom step that the cache still holds.
constexpr qint64 GRAPHICS_PIXMAP_ROOM_FACTOR = 2;

// A text item centred horizontally on x = 0 with its top at `top`.
QGraphicsSimpleTextItem* graphics_centred_text(const QString& content, const QFont& font, const QColor& color,
                                               double top) {
    auto* item = new LaidOutTextItem(content);
    // The node draws it with the box (see the node's paint).
    item->setFlag(QGraphicsItem::ItemHasNoContents);
    item->setFont(font);
    item->setBrush(color);
    item->setPos(-item->boundingRect().width() / 2, top);
    item->lay_out_now();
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
    box->setFlag(ItemHasNoContents);
    addToGroup(box);

    QFont name_font;
    name_font.setBold(true);
    name_font.setPointSize(GRAPHICS_NAME_POINT_SIZE);
    addToGroup(graphics_centred_text(node.name, name_font, QColor(QStringLiteral("#202020")), GRAPHICS_NAME_TOP));
    const QString subtitle = node.subtitle.isEmpty() ? NO_SUBTITLE : text::left(node.subtitle, SUBTITLE_SHOWN);
    addToGroup(graphics_centred_text(subtitle, QFont(), QColor(QStringLiteral("#505050")), GRAPHICS_SUBTITLE_TOP));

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

void CharacterNodeGraphicsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
    // The parts are drawn as the scene would draw them, but without a selection mark of their
    // own: the node's outline below marks the whole box.
    QStyleOptionGraphicsItem part_option(*option);
    part_option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    for (QGraphicsItem* part : childItems()) {
        painter->save();
        painter->translate(part->pos());
        part_option.exposedRect = option->exposedRect.translated(-part->pos());
        part->paint(painter, &part_option, widget);
        painter->restore();
    }
    QGraphicsItemGroup::paint(painter, option, widget);
}

CharacterRelationGraphicsItem::CharacterRelationGraphicsItem(const CharacterRelation& relation,
                                                             const NodeItemMap& node_items)
    : relation_id(relation.relation_id), relation(relation), label(new LaidOutTextItem(this)) {
    QFont font;
    font.setBold(true);
    label->setFont(font);
    label->setBrush(QColor(QStringLiteral("#303030")));
    label->setText(relation.relation_type);
    static_cast<LaidOutTextItem*>(label)->lay_out_now();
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
    const QRectF before = drawn_area();
    // The bounding rectangle follows the segments.
    prepareGeometryChange();
    segments_.clear();
    if (!source || !target) {
        setPath(QPainterPath());
        refresh_background(before);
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
    refresh_background(before | drawn_area());
}

QRectF CharacterRelationGraphicsItem::boundingRect() const {
    // What paint draws: every segment with the pen's square caps, found from the segments' ends
    // instead of by stroking the whole path as the toolkit's path item does.
    const double half = pen().widthF() / 2;
    QRectF bounds;
    for (const QLineF& segment : segments_) {
        const double length = segment.length();
        // A segment without length is drawn as a square dot.
        const QPointF along = length > 0 ? (segment.p2() - segment.p1()) / length * half : QPointF(half, 0);
        const QPointF across(-along.y(), along.x());
        const QPointF start = segment.p1() - along;
        const QPointF end = segment.p2() + along;
        const QPolygonF corners{start + across, start - across, end + across, end - across};
        bounds |= corners.boundingRect();
    }
    return bounds;
}

QRectF CharacterRelationGraphicsItem::drawn_area() const {
    return in_background_ ? sceneBoundingRect() | label->sceneBoundingRect() : QRectF();
}

void CharacterRelationGraphicsItem::set_in_background(bool in_background) {
    if (in_background == in_background_) return;
    in_background_ = in_background;
    setFlag(ItemHasNoContents, in_background);
    label->setFlag(ItemHasNoContents, in_background);
}

void CharacterRelationGraphicsItem::refresh_background(const QRectF& scene_rect) {
    if (in_background_ && scene() && !scene_rect.isEmpty()) scene()->invalidate(scene_rect, QGraphicsScene::BackgroundLayer);
}

QVariant CharacterRelationGraphicsItem::itemChange(GraphicsItemChange change, const QVariant& value) {
    if (change == ItemSelectedHasChanged) refresh_background(drawn_area());
    return QGraphicsPathItem::itemChange(change, value);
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

RelationshipGraphView::RelationshipGraphView(QGraphicsScene* scene, QWidget* parent) : KeptFrameView(scene, parent) {
    setRenderHint(QPainter::Antialiasing);
    setDragMode(RubberBandDrag);
    setBackgroundBrush(QColor(QStringLiteral("#F6F7FB")));
    // The grid is drawn once into a pixmap, and every item sets the painter state it draws with.
    setCacheMode(CacheBackground);
    setOptimizationFlags(DontSavePainterState);
    run_menu = [](QMenu& menu, const QPoint& global_position) { return menu.exec(global_position); };
}

// The scene may be gone by now: only the cache limit that a drag raised is put back.
RelationshipGraphView::~RelationshipGraphView() { restore_pixmap_cache_limit(); }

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

void RelationshipGraphView::mousePressEvent(QMouseEvent* event) {
    QGraphicsView::mousePressEvent(event);
    // Only the left button drags; a press whose release never came (a menu took it) ends here.
    if (event->button() != Qt::LeftButton) return;
    end_drag_layer();
    begin_drag_layer();
}

void RelationshipGraphView::mouseReleaseEvent(QMouseEvent* event) {
    QGraphicsView::mouseReleaseEvent(event);
    end_drag_layer();
}

void RelationshipGraphView::paintEvent(QPaintEvent* event) {
    // The pressed node went away (the page read the graph again): every line is the scene's again.
    if (drag_layer_ && !scene()->mouseGrabberItem()) end_drag_layer();
    KeptFrameView::paintEvent(event);
}

void RelationshipGraphView::begin_drag_layer() {
    // The scene hands the press to the node but keeps the part under the mouse as its grabber.
    const QGraphicsItem* pressed = scene() ? scene()->mouseGrabberItem() : nullptr;
    while (pressed && pressed->type() != CharacterNodeGraphicsItem::Type) pressed = pressed->parentItem();
    if (!pressed) return;
    // A drag moves every selected node with the pressed one.
    QSet<QString> moving{static_cast<const CharacterNodeGraphicsItem*>(pressed)->node_id};
    for (const QGraphicsItem* item : scene()->selectedItems())
        if (item->type() == CharacterNodeGraphicsItem::Type)
            moving.insert(static_cast<const CharacterNodeGraphicsItem*>(item)->node_id);
    qint64 picture_bytes = 0;
    const double ratio = devicePixelRatioF();
    for (QGraphicsItem* item : scene()->items()) {
        if (item->type() == CharacterNodeGraphicsItem::Type) {
            // Boxes are drawn over and over from now on: each keeps its picture (see its paint).
            // Opening the page draws each box once, which is cheaper without the picture.
            item->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
            const QRectF drawn = item->deviceTransform(viewportTransform()).mapRect(item->boundingRect());
            picture_bytes += static_cast<qint64>(std::ceil(drawn.width() * ratio) + 1) *
                             static_cast<qint64>(std::ceil(drawn.height() * ratio) + 1) * 4;
        } else if (item->type() == CharacterRelationGraphicsItem::Type) {
            auto* line = static_cast<CharacterRelationGraphicsItem*>(item);
            line->set_in_background(!moving.contains(line->relation.source_node_id) &&
                                    !moving.contains(line->relation.target_node_id));
        }
    }
    // The pictures live in the program's pixmap cache, whose default size holds fewer than half of
    // a full graph's boxes, and a box pushed out would be drawn again every frame. The cache grows
    // by what this graph's boxes take now, never shrinks while the view lives (the boxes keep their
    // pictures), and is given back when the view goes.
    if (!pixmap_cache_limit_before_) pixmap_cache_limit_before_ = QPixmapCache::cacheLimit();
    const qint64 wanted_kb = *pixmap_cache_limit_before_ + picture_bytes * GRAPHICS_PIXMAP_ROOM_FACTOR / 1024 + 1;
    if (wanted_kb > QPixmapCache::cacheLimit())
        QPixmapCache::setCacheLimit(static_cast<int>(std::min<qint64>(wanted_kb, std::numeric_limits<int>::max())));
    drag_layer_ = true;
    resetCachedContent();
}

void RelationshipGraphView::restore_pixmap_cache_limit() {
    if (!pixmap_cache_limit_before_) return;
    QPixmapCache::setCacheLimit(*pixmap_cache_limit_before_);
    pixmap_cache_limit_before_.reset();
}

void RelationshipGraphView::end_drag_layer() {
    if (!drag_layer_) return;
    drag_layer_ = false;
    for (QGraphicsItem* item : scene()->items())
        if (item->type() == CharacterRelationGraphicsItem::Type)
            static_cast<CharacterRelationGraphicsItem*>(item)->set_in_background(false);
    resetCachedContent();
}

void RelationshipGraphView::wheelEvent(QWheelEvent* event) {
    // The wheel zooms and never scrolls: a turn that would leave the allowed scale does nothing.
    const double factor = event->angleDelta().y() > 0 ? ZOOM_STEP : 1 / ZOOM_STEP;
    const double next = transform().m11() * factor;
    if (next >= MIN_SCALE && next <= MAX_SCALE) scale(factor, factor);
    event->accept();
}

void RelationshipGraphView::drawBackground(QPainter* painter, const QRectF& rect) {
    // Unsmoothed, as the view's cached background always drew it, also when the view draws its
    // kept picture straight.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    QGraphicsView::drawBackground(painter, rect);
    painter->setPen(QPen(QColor(QStringLiteral("#DFE3EC")), 1));
    painter->drawLines(scene_grid_lines(rect, GRID_STEP));
    painter->setPen(QPen(QColor(QStringLiteral("#9098A8")), GRAPHICS_FRAME_WIDTH));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRectF(0, 0, GRAPH_WIDTH, GRAPH_HEIGHT));
    painter->restore();
    if (drag_layer_) draw_background_lines(painter, rect);
}

void RelationshipGraphView::draw_background_lines(QPainter* painter, const QRectF& rect) {
    // The lines that stay put, with their labels, in the order and the way the scene draws them.
    painter->save();
    painter->setRenderHints(renderHints());
    QStyleOptionGraphicsItem option;
    option.palette = palette();
    for (QGraphicsItem* item : scene()->items(rect, Qt::IntersectsItemBoundingRect, Qt::AscendingOrder, transform())) {
        const QGraphicsItem* owner = item->type() == CharacterRelationGraphicsItem::Type ? item : item->parentItem();
        if (!owner || owner->type() != CharacterRelationGraphicsItem::Type ||
            !static_cast<const CharacterRelationGraphicsItem*>(owner)->in_background() || !item->isVisible())
            continue;
        option.state = QStyle::State_None;
        if (item->isEnabled()) option.state |= QStyle::State_Enabled;
        if (item->isSelected()) option.state |= QStyle::State_Selected;
        option.exposedRect = item->boundingRect();
        option.rect = option.exposedRect.toAlignedRect();
        painter->save();
        painter->setTransform(item->sceneTransform(), true);
        item->paint(painter, &option, viewport());
        painter->restore();
    }
    painter->restore();
}

#include "moc_relationship_graph_graphics.cpp"
