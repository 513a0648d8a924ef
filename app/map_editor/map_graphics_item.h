#pragma once
// The shape of one map entry on the canvas: an outline shape and a text label grouped, placed with
// its origin at the entry's centre. It can be dragged and selected; a drag keeps the centre on the
// canvas, and every change of position is reported to the page (not the first placement).
#include "app/map_editor/map_entry.h"

#include <QGraphicsItemGroup>
#include <QString>

#include <functional>

class QAbstractGraphicsShapeItem;
class QGraphicsSimpleTextItem;

class MapGraphicsItem : public QGraphicsItemGroup {
public:
    enum { Type = UserType + 107 };
    using MovedCallback = std::function<void(const QString& entry_id, double x, double y)>;

    // Stacking order by kind: cities over factions over regions.
    static constexpr qreal CITY_Z = 30;
    static constexpr qreal FACTION_Z = 20;
    static constexpr qreal REGION_Z = 10;

    MapGraphicsItem(const MapEntry& entry, MovedCallback moved_callback);

    int type() const override { return Type; }
    const QString& entry_id() const { return entry_id_; }
    QAbstractGraphicsShapeItem* outline() const { return outline_; }
    QGraphicsSimpleTextItem* label() const { return label_; }

    // The shape of the item under a scene item (a label or an outline counts as its shape), or none.
    static MapGraphicsItem* enclosing(QGraphicsItem* item);

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    QString entry_id_;
    MovedCallback moved_callback_;
    QAbstractGraphicsShapeItem* outline_ = nullptr;
    QGraphicsSimpleTextItem* label_ = nullptr;
    bool placing_ = true;
};
