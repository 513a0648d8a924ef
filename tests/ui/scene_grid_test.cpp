#include "app/ui/scene_grid.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The x of the vertical lines and the y of the horizontal ones.
std::pair<std::vector<double>, std::vector<double>> positions(const QList<QLineF>& lines) {
    std::vector<double> xs;
    std::vector<double> ys;
    for (const QLineF& line : lines) (line.x1() == line.x2() ? xs.push_back(line.x1()) : ys.push_back(line.y1()));
    return {xs, ys};
}

}  // namespace

// A canvas's grid runs from the multiple at or before the exposed area's left and top edges through
// the first multiple past its right and bottom edges, each line across the whole area.
TEST(SceneGrid, RunsThroughTheFirstMultiplePastTheFarEdges) {
    const struct {
        const char* name;
        QRectF rect;
        std::vector<double> xs;
        std::vector<double> ys;
    } cases[] = {
        {"edges between multiples", QRectF(10, 20, 120, 60), {0, 50, 100, 150}, {0, 50, 100}},
        {"far edges on a multiple", QRectF(0, 0, 100, 50), {0, 50, 100, 150}, {0, 50, 100}},
        {"negative coordinates", QRectF(-70, -30, 100, 40), {-100, -50, 0, 50}, {-50, 0, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QLineF> lines = scene_grid_lines(c.rect, 50);
        const auto [xs, ys] = positions(lines);
        EXPECT_EQ(xs, c.xs);
        EXPECT_EQ(ys, c.ys);
        for (const QLineF& line : lines) {
            if (line.x1() == line.x2()) {
                EXPECT_EQ(line.y1(), c.rect.top());
                EXPECT_EQ(line.y2(), c.rect.bottom());
            } else {
                EXPECT_EQ(line.x1(), c.rect.left());
                EXPECT_EQ(line.x2(), c.rect.right());
            }
        }
    }
    EXPECT_TRUE(scene_grid_lines(QRectF(), 50).isEmpty());
}
