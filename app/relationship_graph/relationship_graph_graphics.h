#pragma once
// The drawing of the relationship graph: one movable box per node, one line per relation with
// arrow heads for its direction and its type written at the middle, and the view over the gridded
// canvas. The view decides nothing: it turns right-clicks and double-clicks into request signals
// for the page, which owns the scene, the records and the items.
#include "app/relationship_graph/relationship_graph_records.h"
#include "app/ui/kept_frame_view.h"

#include <QGraphicsItemGroup>
#include <QGraphicsPathItem>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

class QGraphicsSimpleTextItem;
class QMenu;
class CharacterNodeGraphicsItem;

// Node id to the node's item, as the page keeps them.
using NodeItemMap = QHash<QString, CharacterNodeGraphicsItem*>;

// The tags every graph item carries for the page: the record's id and its kind.
namespace graph_item_tags {
inline constexpr int ID = 0;
inline constexpr int KIND = 1;
inline const QString NODE = QStringLiteral("node");
inline const QString RELATION = QStringLiteral("relation");
}  // namespace graph_item_tags

class CharacterNodeGraphicsItem : public QGraphicsItemGroup {
public:
    static constexpr double NODE_WIDTH = 190;
    static constexpr double NODE_HEIGHT = 86;
    static constexpr qsizetype SUBTITLE_SHOWN = 24;
    static inline const QString NO_SUBTITLE = QStringLiteral("未設定角色定位");

    // Called with the node id and the new centre after every move of the item.
    using MovedCallback = std::function<void(const QString& node_id, double x, double y)>;

    CharacterNodeGraphicsItem(const CharacterNode& node, MovedCallback moved_callback);

    const QString node_id;
    enum { Type = UserType + 1 };
    int type() const override { return Type; }

    // Draws the box and its texts itself, so that the item's pixmap cache (taken on by the view
    // once a drag starts) holds all of them; the parts stay children (their texts, and the
    // targets of clicks) but draw nothing on their own.
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    // Keeps the centre on the canvas and reports each change of position once the item is placed.
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    MovedCallback moved_callback_;
    // Set at the end of construction, so that placing the item at its stored position reports no move.
    bool ready_ = false;
};

class CharacterRelationGraphicsItem : public QGraphicsPathItem {
public:
    CharacterRelationGraphicsItem(const CharacterRelation& relation, const NodeItemMap& node_items);

    // Redraws the line from the current centres of its two nodes; with either node missing it
    // draws nothing (the label stays where it was).
    void update_path(const NodeItemMap& node_items);

    const QString relation_id;
    const CharacterRelation relation;
    QGraphicsSimpleTextItem* const label;

    enum { Type = UserType + 2 };
    int type() const override { return Type; }

    // Draws the line and the arrow heads as straight segments, which the raster engine strokes
    // far faster than the same segments as a general path.
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    QRectF boundingRect() const override;

    // While a node is dragged, the lines that stay where they are belong to the view's cached
    // background: the scene then skips the line and its label, and any change to them redraws
    // that part of the background.
    void set_in_background(bool in_background);
    bool in_background() const { return in_background_; }

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    // The scene area of the line and its label while they are part of the background, else empty.
    QRectF drawn_area() const;
    // Redraws that part of the background, when the line is part of it.
    void refresh_background(const QRectF& scene_rect);

    // The segments of the current path: the line, then two per arrow head.
    QList<QLineF> segments_;
    bool in_background_ = false;
};

class RelationshipGraphView : public KeptFrameView {
    Q_OBJECT
public:
    static constexpr double ZOOM_STEP = 1.15;
    static constexpr double MIN_SCALE = 0.25;
    static constexpr double MAX_SCALE = 3.5;
    static constexpr int GRID_STEP = 50;

    explicit RelationshipGraphView(QGraphicsScene* scene, QWidget* parent = nullptr);
    ~RelationshipGraphView() override;

    // The node or relation item at a viewport position (a node's box and texts lead to the node,
    // a label to its relation); none on empty space.
    QGraphicsItem* graph_item_at(const QPoint& viewport_position) const;

    // Runs a context menu at a global position and gives the chosen action (none when dismissed).
    // Tests replace it to choose in place of the author.
    std::function<QAction*(QMenu& menu, const QPoint& global_position)> run_menu;

    // True from the press on a node until its release: the lines that do not move are then
    // drawn once into the cached background, so that a drag frame strokes only the moving ones.
    bool dragging_node() const { return drag_layer_; }

signals:
    void add_node_requested(double x, double y);
    void add_relation_requested(const QString& source_node_id);
    void edit_node_requested(const QString& node_id);
    void delete_node_requested(const QString& node_id);
    void edit_relation_requested(const QString& relation_id);
    void delete_relation_requested(const QString& relation_id);
    void selected_requested(const QString& kind, const QString& item_id);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    // A drag draws from the cached background, past the kept picture.
    bool keeps_frame() const override { return !drag_layer_; }

private:
    void begin_drag_layer();
    void end_drag_layer();
    void draw_background_lines(QPainter* painter, const QRectF& rect);
    void restore_pixmap_cache_limit();

    bool drag_layer_ = false;
    // The program's pixmap cache limit before the first drag raised it for the boxes' pictures.
    std::optional<int> pixmap_cache_limit_before_;
};
