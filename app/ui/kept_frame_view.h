#pragma once
// A graphics view that keeps a picture of what its viewport shows. Showing the page again with
// nothing changed, or uncovering the view, copies the picture instead of drawing every item once
// more. What changed is painted straight onto the viewport as usual and drawn into the picture
// later, a band per turn of the event loop once the view has been still for a moment (also while
// hidden), so that the picture never costs a paint of its own. A view whose scene was just filled
// draws its picture in bands before it paints at all, so that a big canvas never holds the window
// for one whole drawing.
//
// The picture follows the scene's reports of changed areas, the view's transform and scroll
// position, and the viewport's size; anything else that changes what the view draws must call
// forget_frame().
#include "app/ui/sliced_fill.h"

#include <QGraphicsView>
#include <QImage>
#include <QRegion>
#include <QTransform>

class QTimer;

class KeptFrameView : public QGraphicsView {
    Q_OBJECT
public:
    // The height in pixels of the band of the picture drawn per turn of the event loop.
    static constexpr int BAND_HEIGHT = 120;
    // How long the view stays still before the changed parts of the picture are drawn again.
    static constexpr int STILL_MS = 200;

    explicit KeptFrameView(QGraphicsScene* scene, QWidget* parent = nullptr);

    // Stops the viewport painting (and the bands under way) while the scene is being filled.
    void hold_painting();
    // Draws what the viewport is to show into the picture, a band per turn, and lets the viewport
    // paint (from the picture) after the last band. The viewport paints nothing until then.
    void draw_in_passes();
    bool drawing_in_passes() const { return held_ && bands_.running(); }
    // Drops the picture: what the viewport paints next is drawn in full.
    void forget_frame();
    // True when the picture holds everything the viewport is to show now: a paint only copies it.
    bool frame_current() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // False while the view paints in a way of its own that the picture must not take in (a drag
    // drawn from a cached background, say); those paints go straight to the viewport.
    virtual bool keeps_frame() const { return true; }

private:
    void scene_changed(const QList<QRectF>& areas);
    // Makes the picture fit the viewport and the view's transform: a scroll shifts it, anything
    // else leaves all of it to be drawn.
    void fit_frame();
    // Starts drawing the out-of-date parts of the picture in bands (a turn from now).
    void start_bands();
    // Draws the next band that is out of date; true once none is left.
    bool draw_band();
    // Whether the picture can be drawn now: not while the view paints its own way.
    bool may_draw_frame() const;

    QImage frame_;
    QTransform frame_transform_;
    // Viewport areas where the picture no longer shows the scene as it is.
    QRegion stale_;
    QTimer* still_timer_ = nullptr;
    SlicedFill bands_;
    int band_top_ = 0;
    // Set while the viewport paints into the picture.
    bool drawing_into_frame_ = false;
    // Set from hold_painting() until the bands of draw_in_passes() end.
    bool held_ = false;
};
