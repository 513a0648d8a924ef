/*
 * Keeps the colour text in color_ and paints the button in it; a click asks choose_color, by
 * default the toolkit's colour dialog over this button, and stores a valid answer as upper-case
 * #RRGGBB.
 */
#include "app/relationship_graph/color_button_widget.h"

#include <QColorDialog>

ColorButtonWidget::ColorButtonWidget(const QString& color, QString chooser_title, QWidget* parent)
    : QPushButton(parent), chooser_title_(std::move(chooser_title)) {
    choose_color = [this](const QColor& current, const QString& title) {
        return QColorDialog::getColor(current, this, title);
    };
    connect(this, &QPushButton::clicked, this, &ColorButtonWidget::pick);
    set_color(color);
}

void ColorButtonWidget::set_color(const QString& color) {
    color_ = color;
    setText(color_);
    setStyleSheet(QStringLiteral("background-color: %1; color: white; font-weight: 600;").arg(color_));
}

void ColorButtonWidget::pick() {
    const QColor chosen = choose_color(QColor(color_), chooser_title_);
    // An invalid colour means cancelled, so the old colour stays.
    if (chosen.isValid()) set_color(chosen.name(QColor::HexRgb).toUpper());
}

#include "moc_color_button_widget.cpp"
