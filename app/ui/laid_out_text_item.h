#pragma once
// A text item that lays its text out once. The toolkit's item shapes its text again on every
// paint, which for the names and labels of a whole canvas was most of a repaint; this one draws
// the same layout, kept, the same way.
#include <QGraphicsSimpleTextItem>
#include <QTextLayout>

#include <optional>

class LaidOutTextItem final : public QGraphicsSimpleTextItem {
public:
    using QGraphicsSimpleTextItem::QGraphicsSimpleTextItem;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Lays the text out now rather than at the first paint: a page drawing a whole canvas does
    // this in its passes of items, and the first paint only draws.
    void lay_out_now() { lay_out(shown_text()); }

private:
    QString shown_text() const;
    void lay_out(const QString& shown);

    std::optional<QTextLayout> layout_;
};
