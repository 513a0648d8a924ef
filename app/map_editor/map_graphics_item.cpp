/*
 * Draws one map entry as a movable, selectable group: an outline and a text label. The kind
 * decides the outline's shape, fill alpha, pen style and stacking depth. The group's origin is the
 * entry's centre, so both children are laid out around (0, 0). itemChange clamps every proposed
 * position to the canvas. Once the constructor has cleared placing_, it also reports each finished
 * move to the callback with the entry id.
 */
#include "app/map_editor/map_graphics_item.h"

#include "app/ui/laid_out_text_item.h"

#include <QBrush>
#include <QColor>
#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QPen>

#include <algorithm>

namespace {

constexpr int MAP_ITEM_OUTLINE_WIDTH = 3;
// QColor::darker(140) divides the colour's value by 1.4 for the outline; the alphas, out of 255,
// make faction and region fills translucent, while city fills stay opaque.
constexpr int MAP_ITEM_DARKER_FACTOR = 140;
constexpr int MAP_ITEM_FACTION_ALPHA = 55;
constexpr int MAP_ITEM_REGION_ALPHA = 65;
constexpr qreal MAP_ITEM_LABEL_GAP = 6;
const QColor MAP_ITEM_LABEL_COLOR(0x20, 0x20, 0x20);

}  // namespace

MapGraphicsItem::MapGraphicsItem(const MapEntry& entry, MovedCallback moved_callback)
    : entry_id_(entry.entry_id), moved_callback_(std::move(moved_callback)) {
    const QColor color(entry.color);
    QColor fill = color;
    QPen pen(color.darker(MAP_ITEM_DARKER_FACTOR), MAP_ITEM_OUTLINE_WIDTH);
    // Centred on the origin: a 120 by 80 entry gives the rectangle from (-60, -40) to (60, 40).
    const QRectF box(-entry.width / 2, -entry.height / 2, entry.width, entry.height);
    QString text = entry.name;
    qreal z = REGION_Z;
    if (entry.kind == MapEntry::CITY) {
        outline_ = new QGraphicsEllipseItem(box);
        z = CITY_Z;
    } else if (entry.kind == MapEntry::FACTION) {
        outline_ = new QGraphicsRectItem(box);
        fill.setAlpha(MAP_ITEM_FACTION_ALPHA);
        pen.setStyle(Qt::DashLine);
        text = QStringLiteral("勢力｜") + entry.name;
        z = FACTION_Z;
    } else {
        // Any kind other than city or faction is drawn as a region, at REGION_Z.
        outline_ = new QGraphicsEllipseItem(box);
        fill.setAlpha(MAP_ITEM_REGION_ALPHA);
        text = QStringLiteral("地區｜") + entry.name;
    }
    outline_->setBrush(fill);
    outline_->setPen(pen);
    addToGroup(outline_);

    auto* label = new LaidOutTextItem(text);
    label->setBrush(MAP_ITEM_LABEL_COLOR);
    // Laid out as the shape is made: a whole map's first paint then only draws.
    label->lay_out_now();
    label_ = label;
    const QRectF text_box = label_->boundingRect();
    // A city's label sits right of the shape, vertically centred: width 40 and a label 20 high
    // give (26, -10). Other labels are centred horizontally just inside the top edge: height 80
    // gives y = -34.
    if (entry.kind == MapEntry::CITY) {
        label_->setPos(entry.width / 2 + MAP_ITEM_LABEL_GAP, -text_box.height() / 2);
    } else {
        label_->setPos(-text_box.width() / 2, -entry.height / 2 + MAP_ITEM_LABEL_GAP);
    }
    addToGroup(label_);

    setZValue(z);
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setData(0, entry_id_);
    setToolTip(entry.to_context());
    // ItemSendsGeometryChanges is already set, so this first placement also passes through the
    // clamp, while placing_ still keeps it from reaching the callback.
    setPos(entry.x, entry.y);
    placing_ = false;
}

MapGraphicsItem* MapGraphicsItem::enclosing(QGraphicsItem* item) {
    // Label and outline are children of the group, so walking up the parents finds the group
    // whichever part was hit.
    for (; item; item = item->parentItem())
        if (item->type() == Type) return static_cast<MapGraphicsItem*>(item);
    return nullptr;
}

QVariant MapGraphicsItem::itemChange(GraphicsItemChange change, const QVariant& value) {
    if (change == ItemPositionChange) {
        // The centre stays on the canvas; the shape itself may stick out.
        const QPointF proposed = value.toPointF();
        // A drag proposing (-30, 50) lands at (0, 50); the clamped point is returned, and
        // ItemPositionHasChanged then reports that point.
        return QPointF(std::clamp<qreal>(proposed.x(), 0, MAP_WIDTH), std::clamp<qreal>(proposed.y(), 0, MAP_HEIGHT));
    }
    if (change == ItemPositionHasChanged && !placing_ && moved_callback_) {
        const QPointF at = pos();
        moved_callback_(entry_id_, at.x(), at.y());
    }
    return QGraphicsItemGroup::itemChange(change, value);
}
