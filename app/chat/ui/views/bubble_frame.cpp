/*
 * Paints a rounded box with an optional shadow and turns a left press and release into tapped().
 * The widget is larger than the visible box by shadowMargin() on each side; the layout margins and
 * the painting both rely on that value, so they have to change together.
 */
#include "chat/ui/views/bubble_frame.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vorel {

BubbleFrame::BubbleFrame(QColor fill, int radius, int padding, bool shadow, QWidget* parent)
    : QWidget(parent), m_fill(std::move(fill)), m_radius(radius), m_shadow(shadow), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("bubbleFrame"));
    const int margin = padding + shadowMargin();
    m_layout->setContentsMargins(margin, margin, margin, margin);
    m_layout->setSpacing(0);
}

void BubbleFrame::setContent(QWidget* content) {
    content->setParent(this);
    // Appends to the layout, so a second call stacks its widget below the first instead of
    // replacing it.
    m_layout->addWidget(content);
}

void BubbleFrame::setFill(const QColor& fill) {
    m_fill = fill;
    update();
}

void BubbleFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(shadowMargin(), shadowMargin(), -shadowMargin(), -shadowMargin());
    if (m_shadow) {
        // Rings of falling opacity, a little lower than the box, stand for a blurred shadow.
        p.setPen(Qt::NoPen);
        // Each ring has the same alpha of 10; the fading comes from overlap. Half a pixel left of
        // the box all six rings cover the spot, 5.5 pixels away only the largest does.
        for (int i = kShadow; i >= 1; --i) {
            QPainterPath ring;
            ring.addRoundedRect(box.adjusted(-i, -i + 2, i, i + 2), m_radius + i, m_radius + i);
            p.fillPath(ring, QColor(0, 0, 0, 10));
        }
    }
    QPainterPath path;
    path.addRoundedRect(box, m_radius, m_radius);
    p.fillPath(path, m_fill);
}

void BubbleFrame::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void BubbleFrame::mouseReleaseEvent(QMouseEvent* event) {
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    // The base handler still runs on this object afterwards, so a connected slot must not delete
    // the frame directly; deleteLater() is the way.
    if (tap) emit tapped();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace vorel
