/*
 * Loads one picture asynchronously and paints it through a scale and a centre point, the picture
 * point that sits in the middle of the widget. Wheel and drag change these two values,
 * clampOffset() brings the centre back into range, and painting derives the rectangle from them.
 * The state decides which of the picture, the placeholder and the error view is visible, and wheel
 * zoom works only once the picture is shown.
 */
#include "core/ui/zoomable_image_view.h"

#include "core/async.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace vorel {

namespace {

constexpr double kWheelStep = 1.2;  // zoom factor of one wheel notch

}  // namespace

ZoomableImageView::ZoomableImageView(QString address, WebPictureLoader::Options options, QWidget* parent)
    : QWidget(parent), m_address(std::move(address)), m_options(std::move(options)) {
    setObjectName(QStringLiteral("zoomableImage"));
}

void ZoomableImageView::setViews(QWidget* placeholder, QWidget* errorView) {
    m_placeholder = placeholder;
    m_errorView = errorView;
    for (QWidget* w : {placeholder, errorView})
        if (w) w->setParent(this);
    placeViews();
    // Applies the current state again so that the new views get the right visibility; stateChanged
    // is emitted even though the state is the same.
    setState(m_state);
}

void ZoomableImageView::load() {
    // Only Idle passes, so a view that ended in Error does not load again either.
    if (m_state != State::Idle) return;
    setState(State::Loading);
    // The lambda captures nothing and takes its data by value, because parameters are copied into
    // the coroutine and outlive the suspension, while captures would go with the lambda object.
    // The QPointer turns null if the widget is destroyed during the download.
    fireAndForget(
        [](QPointer<ZoomableImageView> self, QString address, WebPictureLoader::Options options) -> QCoro::Task<void> {
            const QImage image = co_await WebPictureLoader::load(std::move(address), std::move(options));
            if (!self) co_return;
            if (image.isNull()) {
                self->setState(State::Error);
                co_return;
            }
            // Image and zoom are set before the state, so a slot on stateChanged already reads the
            // fitted scale.
            self->m_image = image;
            self->resetZoom();
            self->setState(State::Shown);
        }(QPointer<ZoomableImageView>(this), m_address, m_options));
}

void ZoomableImageView::setState(State state) {
    m_state = state;
    if (m_placeholder) m_placeholder->setVisible(state == State::Loading);
    if (m_errorView) m_errorView->setVisible(state == State::Error);
    update();
    Q_EMIT stateChanged(state);
}

void ZoomableImageView::placeViews() {
    for (QWidget* w : {m_placeholder, m_errorView}) {
        if (!w) continue;
        const QSize hint = w->sizeHint().boundedTo(size());
        // Centres the view at its size hint, cut to the widget: a 100x60 hint in a 400x300 widget
        // lands at (150, 120).
        w->setGeometry(QRect(QPoint((width() - hint.width()) / 2, (height() - hint.height()) / 2), hint));
    }
}

double ZoomableImageView::fitScale() const {
    // Without a picture or an area there is no ratio to take; 1.0 avoids a division by zero and
    // keeps the limits usable.
    if (m_image.isNull() || width() <= 0 || height() <= 0) return 1.0;
    // The tighter axis decides. An 800x400 picture in a 400x400 view gives min(0.5, 1.0) = 0.5,
    // while coverScale() gives 1.0, so zoom runs from 0.4 to 2.0.
    return std::min(double(width()) / m_image.width(), double(height()) / m_image.height());
}

double ZoomableImageView::coverScale() const {
    if (m_image.isNull() || width() <= 0 || height() <= 0) return 1.0;
    return std::max(double(width()) / m_image.width(), double(height()) / m_image.height());
}

void ZoomableImageView::resetZoom() {
    m_fitted = true;
    m_scale = fitScale();
    m_center = QPointF(m_image.width() / 2.0, m_image.height() / 2.0);
    update();
}

void ZoomableImageView::zoomBy(double factor, QPointF anchor) {
    if (m_image.isNull() || factor <= 0) return;
    const QPointF viewCenter(width() / 2.0, height() / 2.0);
    // The picture point under the anchor must stay there after zooming. With view centre 200,
    // anchor 300, picture centre 400 and scale 0.5 it is 400 + 100 / 0.5 = 600; at scale 1 the new
    // centre is 600 - 100 = 500, which puts 600 under the anchor again.
    const QPointF under = m_center + (anchor - viewCenter) / m_scale;
    const double next = std::clamp(m_scale * factor, minScale(), maxScale());
    // At a limit nothing changes, and a fitted picture stays marked as fitted.
    if (next == m_scale) return;
    m_scale = next;
    m_center = under - (anchor - viewCenter) / m_scale;
    m_fitted = false;
    clampOffset();
    update();
}

bool ZoomableImageView::canPan() const {
    if (m_image.isNull()) return false;
    // The half pixel absorbs rounding, so a picture that exactly fits does not count as larger.
    return m_image.width() * m_scale > width() + 0.5 || m_image.height() * m_scale > height() + 0.5;
}

// A picture smaller than the view stays centred along that axis; a larger one keeps the view covered.
void ZoomableImageView::clampOffset() {
    const auto clampAxis = [this](double& center, double extent, double view) {
        const double shown = extent * m_scale;
        if (shown <= view) {
            center = extent / 2.0;
            return;
        }
        // Half the view in picture pixels is the closest the centre may come to an edge. An 800
        // pixel extent at scale 1 in a 400 pixel view allows 200 to 600. As shown > view here, the
        // lower bound cannot pass the upper.
        const double half = view / 2.0 / m_scale;
        center = std::clamp(center, half, extent - half);
    };
    double x = m_center.x();
    double y = m_center.y();
    clampAxis(x, m_image.width(), width());
    clampAxis(y, m_image.height(), height());
    m_center = QPointF(x, y);
}

QRectF ZoomableImageView::pictureRect() const {
    const QSizeF shown = QSizeF(m_image.size()) * m_scale;
    const QPointF topLeft = QPointF(width() / 2.0, height() / 2.0) - m_center * m_scale;
    return QRectF(topLeft, shown);
}

void ZoomableImageView::paintEvent(QPaintEvent*) {
    if (m_state != State::Shown || m_image.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(pictureRect(), m_image);
}

void ZoomableImageView::resizeEvent(QResizeEvent*) {
    placeViews();
    if (m_image.isNull()) return;
    // A picture nobody has zoomed is fitted again to the new size; a zoomed one keeps its scale as
    // far as the new limits allow, since they depend on the view's size.
    if (m_fitted) {
        resetZoom();
        return;
    }
    m_scale = std::clamp(m_scale, minScale(), maxScale());
    clampOffset();
}

void ZoomableImageView::wheelEvent(QWheelEvent* event) {
    if (m_state != State::Shown) return event->ignore();
    // Qt reports 120 units for an ordinary wheel notch; finer devices send fractions, so 60 zooms
    // by the square root of 1.2, about 1.095.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) return event->ignore();
    zoomBy(std::pow(kWheelStep, notches), event->position());
    event->accept();
}

void ZoomableImageView::mousePressEvent(QMouseEvent* event) {
    // An ignored press goes on to the parent, and m_panFrom stays unset, so the move and release
    // handlers ignore the rest of that drag too.
    if (event->button() != Qt::LeftButton || !canPan()) return event->ignore();
    m_panFrom = event->position();
    event->accept();
}

void ZoomableImageView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_panFrom) return event->ignore();
    // The centre moves against the pointer so that the picture follows it: 50 pixels to the right
    // at scale 0.5 takes 100 picture pixels off x.
    m_center -= (event->position() - *m_panFrom) / m_scale;
    m_panFrom = event->position();
    clampOffset();
    update();
    event->accept();
}

void ZoomableImageView::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_panFrom) return event->ignore();
    m_panFrom.reset();
    event->accept();
}

}  // namespace vorel
