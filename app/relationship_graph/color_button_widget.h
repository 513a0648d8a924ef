#pragma once
// A button that shows a colour's hex text on that colour and lets the author pick another through
// the colour chooser. The colour is kept as the records store it: "#" and six upper-case hex digits.
#include <QColor>
#include <QPushButton>
#include <QString>

#include <functional>

class ColorButtonWidget : public QPushButton {
    Q_OBJECT
public:
    ColorButtonWidget(const QString& color, QString chooser_title, QWidget* parent = nullptr);

    QString color() const { return color_; }
    void set_color(const QString& color);

    // Opens the chooser at the current colour; an invalid colour means cancelled. Tests replace it.
    std::function<QColor(const QColor& current, const QString& title)> choose_color;

private:
    void pick();

    QString color_;
    QString chooser_title_;
};
