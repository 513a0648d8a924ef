#pragma once
// The grid that the canvases (map, relationship graph) draw behind their items.
#include <QLineF>
#include <QList>
#include <QRectF>

// The lines of a grid of `step` units over the exposed `rect`: vertical and horizontal lines on
// the multiples of the step, from the one at or before the rect's left and top edges (negative
// coordinates too) through the first one past its right and bottom edges, each across the rect.
QList<QLineF> scene_grid_lines(const QRectF& rect, double step);
