/*
 * Draws a simple text item from a QTextLayout kept between paints. paint falls back to the base
 * class for outlines, non-solid fills and selected or focused items; otherwise it lays the text
 * out again only when the shown text or font changed, then draws the kept lines with a pen of the
 * item's brush.
 */
#include "app/ui/laid_out_text_item.h"

#include <QPainter>
#include <QPen>
#include <QStyle>
#include <QStyleOptionGraphicsItem>

void LaidOutTextItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
    // An outlined or patterned text, or a selected one, keeps the toolkit's own drawing.
    if (pen().style() != Qt::NoPen || brush().style() != Qt::SolidPattern ||
        (option->state & (QStyle::State_Selected | QStyle::State_HasFocus))) {
        QGraphicsSimpleTextItem::paint(painter, option, widget);
        return;
    }
    const QString shown = shown_text();
    if (!layout_ || layout_->text() != shown || layout_->font() != font()) lay_out(shown);
    painter->setFont(font());
    painter->setPen(QPen(brush(), 0));
    layout_->draw(painter, QPointF(0, 0));
}

QString LaidOutTextItem::shown_text() const {
    QString shown = text();
    // A line separator breaks the line inside one paragraph, so each line feed starts a new line
    // of the layout.
    shown.replace(u'\n', QChar::LineSeparator);
    return shown;
}

void LaidOutTextItem::lay_out(const QString& shown) {
    layout_.emplace(shown, font());
    layout_->setCacheEnabled(true);
    layout_->beginLayout();
    while (layout_->createLine().isValid()) {
    }
    layout_->endLayout();
    qreal y = 0;
    // Lines are stacked from the item's origin downward, each by its own height.
    for (int i = 0; i < layout_->lineCount(); ++i) {
        QTextLine line = layout_->lineAt(i);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
}
