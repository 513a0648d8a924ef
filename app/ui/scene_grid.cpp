/*
 * Builds the grid lines that cover a rect at every multiple of a step.
 */
#include "app/ui/scene_grid.h"

#include <cmath>

QList<QLineF> scene_grid_lines(const QRectF& rect, double step) {
    QList<QLineF> lines;
    // A step that is zero, negative or NaN would never advance the loops, so it yields no lines;
    // so does an invalid rect.
    if (!(step > 0) || !rect.isValid()) return lines;
    // Example: a left edge of -25 with step 10 starts at floor(-2.5)*10 = -30.
    const double first_x = std::floor(rect.left() / step) * step;
    const double first_y = std::floor(rect.top() / step) * step;
    for (double x = first_x;; x += step) {
        lines.append(QLineF(x, rect.top(), x, rect.bottom()));
        if (x > rect.right()) break;
    }
    for (double y = first_y;; y += step) {
        lines.append(QLineF(rect.left(), y, rect.right(), y));
        if (y > rect.bottom()) break;
    }
    return lines;
}
