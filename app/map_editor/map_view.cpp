/*
 * Draws the map canvas and turns mouse input into requests sent as signals. The constructor sets
 * antialiasing, rubber-band selection and zooming about the cursor. drawBackground paints the
 * fill, a grid and a border around the 0..MAP_WIDTH by 0..MAP_HEIGHT canvas. Double click and
 * right click find the shape under the cursor through shape_at. A right click builds the shape
 * menu or the canvas menu, and show_menu either hands it to on_menu_shown or runs it, then
 * schedules its deletion.
 */
#include "app/map_editor/map_view.h"

#include "app/map_editor/map_entry.h"
#include "app/map_editor/map_graphics_item.h"
#include "app/ui/scene_grid.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QWheelEvent>

namespace {

const QColor MAP_VIEW_BACKGROUND(0xF7, 0xF4, 0xEA);
const QColor MAP_VIEW_GRID(0xDD, 0xD8, 0xC8);
const QColor MAP_VIEW_BORDER(0x8C, 0x88, 0x7A);

}  // namespace

MapView::MapView(QGraphicsScene* scene, QWidget* parent) : KeptFrameView(scene, parent) {
    setRenderHint(QPainter::Antialiasing);
    setDragMode(QGraphicsView::RubberBandDrag);
    // Zooming keeps the scene point under the cursor in place.
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
}

MapGraphicsItem* MapView::shape_at(const QPoint& view_position) const {
    return MapGraphicsItem::enclosing(itemAt(view_position));
}

void MapView::drawBackground(QPainter* painter, const QRectF& rect) {
    painter->fillRect(rect, MAP_VIEW_BACKGROUND);

    // One pixel whatever the zoom; lines lie on multiples of the step, also left of and above 0.
    QPen grid(MAP_VIEW_GRID, 1);
    grid.setCosmetic(true);
    painter->setPen(grid);
    painter->drawLines(scene_grid_lines(rect, GRID_STEP));

    QPen border(MAP_VIEW_BORDER, 2);
    border.setCosmetic(true);
    painter->setPen(border);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRectF(0, 0, MAP_WIDTH, MAP_HEIGHT));
}

void MapView::wheelEvent(QWheelEvent* event) {
    // Any vertical delta that is not positive, including zero from a purely horizontal wheel,
    // zooms out.
    const double factor = event->angleDelta().y() > 0 ? ZOOM_STEP : 1 / ZOOM_STEP;
    // m11 is the current horizontal scale. For example, at 3.2 a zoom in would give 3.68, above
    // MAX_SCALE, so the step is skipped and the scale stays 3.2.
    const double next = transform().m11() * factor;
    if (next >= MIN_SCALE && next <= MAX_SCALE) scale(factor, factor);
    // The base handler is never called, so the wheel never scrolls; accepting keeps the event from
    // reaching the parent.
    event->accept();
}

void MapView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (MapGraphicsItem* shape = shape_at(event->position().toPoint())) {
        emit edit_requested(shape->entry_id());
        event->accept();
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

void MapView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = nullptr;
    if (MapGraphicsItem* shape = shape_at(event->pos())) {
        // The shape is selected before its menu opens, and the page is told so that it can follow
        // the selection.
        shape->setSelected(true);
        emit selected_requested(shape->entry_id());
        menu = create_shape_menu(shape->entry_id());
    } else {
        // The scene point is taken now and captured by value, so the add actions use the clicked
        // point even if the view moves later.
        menu = create_canvas_menu(mapToScene(event->pos()));
    }
    show_menu(menu, event->globalPos());
    event->accept();
}

QMenu* MapView::create_shape_menu(const QString& entry_id) {
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("編輯"), this, [this, entry_id] { emit edit_requested(entry_id); });
    menu->addAction(QStringLiteral("複製"), this, [this, entry_id] { emit duplicate_requested(entry_id); });
    menu->addAction(QStringLiteral("刪除"), this, [this, entry_id] { emit delete_requested(entry_id); });
    return menu;
}

QMenu* MapView::create_canvas_menu(const QPointF& scene_position) {
    auto* menu = new QMenu(this);
    const double x = scene_position.x();
    const double y = scene_position.y();
    menu->addAction(QStringLiteral("新增地區"), this, [this, x, y] { emit add_requested(MapEntry::REGION, x, y); });
    menu->addAction(QStringLiteral("新增勢力範圍"), this, [this, x, y] { emit add_requested(MapEntry::FACTION, x, y); });
    menu->addAction(QStringLiteral("新增城市"), this, [this, x, y] { emit add_requested(MapEntry::CITY, x, y); });
    return menu;
}

void MapView::show_menu(QMenu* menu, const QPoint& global_position) {
    if (on_menu_shown) {
        on_menu_shown(menu);
    } else {
        menu->exec(global_position);
    }
    // deleteLater runs in both branches and removes the menu only once control returns to the
    // event loop, so the menu stays valid for the whole of the on_menu_shown call.
    menu->deleteLater();
}

#include "moc_map_view.cpp"
