#include "app/ui/kept_frame_view.h"

#include <QGraphicsScene>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <optional>

namespace {

// What a changed item may draw outside its reported area: the antialiased edge of its outline.
constexpr int KEPT_FRAME_EDGE = 2;

// The whole-pixel shift from `before` to `after` when the two differ by nothing else.
std::optional<QPoint> kept_frame_shift(const QTransform& before, const QTransform& after) {
    if (before.m11() != after.m11() || before.m12() != after.m12() || before.m21() != after.m21() ||
        before.m22() != after.m22() || before.type() > QTransform::TxScale || after.type() > QTransform::TxScale)
        return std::nullopt;
    const double dx = after.dx() - before.dx();
    const double dy = after.dy() - before.dy();
    if (dx != std::round(dx) || dy != std::round(dy)) return std::nullopt;
    return QPoint(static_cast<int>(dx), static_cast<int>(dy));
}

}  // namespace

KeptFrameView::KeptFrameView(QGraphicsScene* scene, QWidget* parent)
    : QGraphicsView(scene, parent), still_timer_(new QTimer(this)) {
    still_timer_->setSingleShot(true);
    still_timer_->setInterval(STILL_MS);
    connect(still_timer_, &QTimer::timeout, this, &KeptFrameView::start_bands);
    // The scene's reports reach the view also while it is hidden, which the toolkit's direct
    // updates of a view do not: a page changed while another one shows is drawn anew.
    if (scene) connect(scene, &QGraphicsScene::changed, this, &KeptFrameView::scene_changed);
}

void KeptFrameView::forget_frame() {
    stale_ = QRegion(viewport()->rect());
    if (!held_) still_timer_->start();
}

bool KeptFrameView::frame_current() const {
    const qreal ratio = viewport()->devicePixelRatioF();
    return !frame_.isNull() && frame_.devicePixelRatio() == ratio && frame_.size() == viewport()->size() * ratio &&
           frame_transform_ == viewportTransform() && (stale_ & viewport()->rect()).isEmpty();
}

void KeptFrameView::hold_painting() {
    bands_.cancel();
    still_timer_->stop();
    held_ = true;
    viewport()->setUpdatesEnabled(false);
}

void KeptFrameView::draw_in_passes() {
    held_ = true;
    viewport()->setUpdatesEnabled(false);
    still_timer_->stop();
    start_bands();
}

void KeptFrameView::start_bands() {
    if (!may_draw_frame()) {
        // A drag or a rubber band under way: the picture waits until the view is still again.
        if (held_) {
            held_ = false;
            viewport()->setUpdatesEnabled(true);
        } else {
            still_timer_->start();
        }
        return;
    }
    // The first band waits a turn: whoever asked has mostly just done work of its own.
    band_top_ = -1;
    bands_.start(this, [this] { return draw_band(); }, [this] {
        if (held_) {
            held_ = false;
            viewport()->setUpdatesEnabled(true);
        }
        if (!(stale_ & viewport()->rect()).isEmpty()) still_timer_->start();
    });
}

bool KeptFrameView::may_draw_frame() const { return keeps_frame() && rubberBandRect().isNull(); }

bool KeptFrameView::draw_band() {
    if (band_top_ < 0) {
        band_top_ = 0;
        return false;
    }
    if (!may_draw_frame()) return true;
    fit_frame();
    const int height = viewport()->height();
    for (; band_top_ < height; band_top_ += BAND_HEIGHT) {
        const QRegion todo = stale_ & QRect(0, band_top_, viewport()->width(), BAND_HEIGHT);
        if (todo.isEmpty()) continue;
        // The viewport paints into the picture the very way it paints itself.
        drawing_into_frame_ = true;
        viewport()->render(&frame_, todo.boundingRect().topLeft(), todo, QWidget::DrawWindowBackground);
        drawing_into_frame_ = false;
        stale_ -= todo;
        band_top_ += BAND_HEIGHT;
        return band_top_ >= height;
    }
    return true;
}

void KeptFrameView::scene_changed(const QList<QRectF>& areas) {
    QRegion changed;
    for (const QRectF& area : areas)
        changed += mapFromScene(area).boundingRect().adjusted(-KEPT_FRAME_EDGE, -KEPT_FRAME_EDGE, KEPT_FRAME_EDGE,
                                                               KEPT_FRAME_EDGE);
    changed &= viewport()->rect();
    if (changed.isEmpty()) return;
    stale_ += changed;
    if (!held_) still_timer_->start();
}

void KeptFrameView::fit_frame() {
    const qreal ratio = viewport()->devicePixelRatioF();
    const QSize size = viewport()->size() * ratio;
    if (frame_.isNull() || frame_.size() != size || frame_.devicePixelRatio() != ratio) {
        frame_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
        frame_.setDevicePixelRatio(ratio);
        frame_transform_ = viewportTransform();
        forget_frame();
        return;
    }
    const QTransform now = viewportTransform();
    if (frame_transform_ == now) return;
    // A scroll moves what is drawn already; only the uncovered strip is out of date.
    const std::optional<QPoint> shift = kept_frame_shift(frame_transform_, now);
    frame_transform_ = now;
    if (!shift || ratio != 1) {
        forget_frame();
        return;
    }
    QImage moved(frame_.size(), frame_.format());
    {
        QPainter painter(&moved);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(*shift, frame_);
    }
    frame_ = std::move(moved);
    const QRect whole = viewport()->rect();
    stale_.translate(*shift);
    stale_ += QRegion(whole) - whole.translated(*shift);
    stale_ &= whole;
    if (!held_) still_timer_->start();
}

void KeptFrameView::paintEvent(QPaintEvent* event) {
    if (drawing_into_frame_ || !may_draw_frame()) {
        QGraphicsView::paintEvent(event);
        return;
    }
    fit_frame();
    if (held_) {
        // The scene is being filled: an exposed viewport shows the empty canvas until the bands end.
        QPainter painter(viewport());
        painter.setClipRegion(event->region());
        painter.setTransform(viewportTransform());
        drawBackground(&painter, mapToScene(event->region().boundingRect()).boundingRect());
        return;
    }
    // The rest is drawn as usual (and into the picture later); the toolkit draws whole items over
    // it, so what the picture holds is copied last, over anything drawn past the rest's edge.
    const QRegion drawn = event->region() & stale_;
    if (!drawn.isEmpty()) {
        QPaintEvent part(drawn);
        QGraphicsView::paintEvent(&part);
    }
    const QRegion kept = event->region() - stale_;
    if (kept.isEmpty()) return;
    QPainter painter(viewport());
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const qreal ratio = frame_.devicePixelRatio();
    for (const QRect& rect : kept)
        painter.drawImage(QRectF(rect), frame_,
                          QRectF(rect.x() * ratio, rect.y() * ratio, rect.width() * ratio, rect.height() * ratio));
}

#include "moc_kept_frame_view.cpp"
