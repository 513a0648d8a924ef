#include "app/ui/kept_frame_view.h"

#include "tests/support/test_env.h"

#include <QApplication>
#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QPainter>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A box that counts its paints.
class CountedBox : public QGraphicsRectItem {
public:
    using QGraphicsRectItem::QGraphicsRectItem;
    int paints = 0;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override {
        ++paints;
        QGraphicsRectItem::paint(painter, option, widget);
    }
};

class KeptFrameViewTest : public ::testing::Test {
public:
    static inline const QColor CANVAS{0xF6, 0xF7, 0xFB};
    QGraphicsScene scene{0, 0, 1200, 900};
    CountedBox* box = nullptr;
    QGraphicsSimpleTextItem* label = nullptr;
    std::unique_ptr<KeptFrameView> view;

    void SetUp() override {
        box = new CountedBox(0, 0, 160, 90);
        box->setPos(120, 100);
        box->setBrush(QColor(0xC0, 0x50, 0x4D));
        box->setPen(QPen(Qt::darkRed, 3));
        scene.addItem(box);
        auto* ring = scene.addEllipse(300, 260, 240, 170, QPen(Qt::darkBlue, 2), QColor(40, 90, 200, 60));
        ring->setZValue(-1);
        label = scene.addSimpleText(QStringLiteral("北境將軍"));
        label->setPos(135.5, 210.25);
        view = std::make_unique<KeptFrameView>(&scene);
        view->setRenderHint(QPainter::Antialiasing);
        view->setBackgroundBrush(CANVAS);
        view->resize(640, 420);
        view->show();
        view->horizontalScrollBar()->setValue(0);
        view->verticalScrollBar()->setValue(0);
        view->draw_in_passes();
        ASSERT_TRUE(testenv::wait_until([&] { return !view->drawing_in_passes(); }));
        QApplication::processEvents();
    }

    // What a plain view of the same scene, size, zoom and scroll position shows.
    QImage plain_picture() {
        QGraphicsView plain(&scene);
        plain.setRenderHint(QPainter::Antialiasing);
        plain.setBackgroundBrush(CANVAS);
        plain.resize(view->size());
        plain.setTransform(view->transform());
        plain.show();
        QApplication::processEvents();
        plain.horizontalScrollBar()->setValue(view->horizontalScrollBar()->value());
        plain.verticalScrollBar()->setValue(view->verticalScrollBar()->value());
        return plain.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    QImage shown() const { return view->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }
};

}  // namespace

// Once the bands are drawn, the view paints only from its picture: showing it again draws no
// item, and what it shows is what a plain view draws.
TEST_F(KeptFrameViewTest, ShowingAgainWithNothingChangedDrawsNoItem) {
    EXPECT_TRUE(view->frame_current());
    const int paints = box->paints;
    for (int i = 0; i < 3; ++i) {
        view->hide();
        QApplication::processEvents();
        view->show();
        view->repaint();
        QApplication::processEvents();
    }
    EXPECT_EQ(box->paints, paints);
    EXPECT_EQ(shown(), plain_picture());
}

// Whatever changes (the scene while the view is hidden or shown, the scroll position, the zoom),
// the view shows what a plain view shows at once, and again once its picture has caught up.
TEST_F(KeptFrameViewTest, ChangesShowAtOnceAndInThePictureOnceItCaughtUp) {
    const struct {
        const char* name;
        bool hidden;
        std::function<void(KeptFrameViewTest&)> change;
    } cases[] = {
        {"a box moved while hidden", true, [](KeptFrameViewTest& t) { t.box->setPos(180, 140); }},
        {"a box recoloured while shown", false, [](KeptFrameViewTest& t) { t.box->setBrush(QColor(0x4D, 0x80, 0xC0)); }},
        {"a text changed while hidden", true, [](KeptFrameViewTest& t) { t.label->setText(QStringLiteral("南方商會")); }},
        {"an item removed while hidden", true, [](KeptFrameViewTest& t) { delete t.label; t.label = nullptr; }},
        {"scrolled", false,
         [](KeptFrameViewTest& t) {
             t.view->horizontalScrollBar()->setValue(t.view->horizontalScrollBar()->value() + 37);
             t.view->verticalScrollBar()->setValue(t.view->verticalScrollBar()->value() + 23);
         }},
        {"zoomed while hidden", true, [](KeptFrameViewTest& t) { t.view->scale(1.15, 1.15); }},
        {"resized", false, [](KeptFrameViewTest& t) { t.view->resize(700, 380); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.reset();
        for (QGraphicsItem* item : scene.items())
            if (!item->parentItem()) delete item;
        SetUp();
        if (c.hidden) view->hide();
        QApplication::processEvents();
        c.change(*this);
        if (c.hidden) view->show();
        QApplication::processEvents();
        EXPECT_EQ(shown(), plain_picture());
        ASSERT_TRUE(testenv::wait_until([&] { return view->frame_current(); }));
        const int paints = box->paints;
        view->repaint();
        EXPECT_EQ(box->paints, paints);
        EXPECT_EQ(shown(), plain_picture());
    }
}

// While the scene is filled the viewport paints no item; the bands then draw the picture and the
// viewport paints from it.
TEST_F(KeptFrameViewTest, AHeldViewPaintsOnlyAfterItsBands) {
    view->hold_painting();
    EXPECT_FALSE(view->viewport()->updatesEnabled());
    box->setPos(400, 300);
    QApplication::processEvents();
    EXPECT_FALSE(view->viewport()->updatesEnabled());
    const int paints = box->paints;
    // Exposed meanwhile (the page shown), the viewport shows the empty canvas.
    const QImage exposed = shown();
    EXPECT_EQ(box->paints, paints);
    EXPECT_EQ(exposed.pixel(400 + 80, 300 + 45), CANVAS.rgba());
    view->draw_in_passes();
    EXPECT_TRUE(view->drawing_in_passes());
    EXPECT_EQ(box->paints, paints);  // the first band waits a turn
    ASSERT_TRUE(testenv::wait_until([&] { return !view->drawing_in_passes(); }));
    EXPECT_TRUE(view->viewport()->updatesEnabled());
    EXPECT_TRUE(view->frame_current());
    EXPECT_GT(box->paints, paints);  // into the picture
    const int drawn = box->paints;
    view->repaint();
    EXPECT_EQ(box->paints, drawn);
    EXPECT_EQ(shown(), plain_picture());
}
