#pragma once
// The map canvas: shapes are dragged into place, the wheel zooms (never scrolls), a drag on empty
// canvas selects with a rubber band, and the right-click menus ask the page to add, edit,
// duplicate or delete. The view changes no entry itself; it reports what the author asked for.
#include "app/ui/kept_frame_view.h"

#include <QPointF>
#include <QString>

#include <functional>

class MapGraphicsItem;
class QMenu;

class MapView : public KeptFrameView {
    Q_OBJECT
public:
    static constexpr double ZOOM_STEP = 1.15;
    static constexpr double MIN_SCALE = 0.25;
    static constexpr double MAX_SCALE = 3.5;
    static constexpr int GRID_STEP = 50;

    explicit MapView(QGraphicsScene* scene, QWidget* parent = nullptr);

    // The shape at a point of the viewport (its label included), or none.
    MapGraphicsItem* shape_at(const QPoint& view_position) const;
    // The menus of a right click: on a shape ("編輯", "複製", "刪除") and on empty canvas
    // ("新增地區", "新增勢力範圍", "新增城市" at the scene position). Owned by the caller.
    QMenu* create_shape_menu(const QString& entry_id);
    QMenu* create_canvas_menu(const QPointF& scene_position);

    // Called with each menu in place of showing it (tests pick an action in place of the author).
    std::function<void(QMenu*)> on_menu_shown;

signals:
    void add_requested(const QString& kind, double x, double y);
    void edit_requested(const QString& entry_id);
    void duplicate_requested(const QString& entry_id);
    void delete_requested(const QString& entry_id);
    void selected_requested(const QString& entry_id);

protected:
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void show_menu(QMenu* menu, const QPoint& global_position);
};
