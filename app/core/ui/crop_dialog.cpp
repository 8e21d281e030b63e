/*
 * Lets the user place a frame of fixed ratio over a picture and cuts that part out as PNG.
 * CropView keeps the frame in picture pixels and converts to widget coordinates for painting, so
 * resizing the window does not change the cut. Drags, the wheel and setFrame() all pass through
 * clamp(), which holds the frame inside the picture. CropDialog::save() accepts even when the cut
 * fails, so a caller must check cutError() before using cutBytes().
 */
#include "core/ui/crop_dialog.h"

#include "core/l10n.h"
#include "core/ui/app_theme.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace vorel {

// Paints the picture scaled to fit and the frame over it; keeps the frame in picture pixels.
class CropDialog::CropView final : public QWidget {
public:
    // A ratio of zero or less becomes 1.0, because the ratio is used as a divisor.
    CropView(QImage image, bool circle, double aspect, QWidget* parent)
        : QWidget(parent), m_image(std::move(image)), m_circle(circle), m_aspect(aspect > 0 ? aspect : 1.0) {
        setObjectName(QStringLiteral("cropView"));
        setMinimumSize(200, 200);
        // The largest frame of the ratio that fits, centred.
        const double w = m_image.width(), h = m_image.height();
        // Full width is tried first, then full height. For a 400 × 300 picture and ratio 1, the
        // frame starts as 400 × 400, is too high, and ends as 300 × 300 at (50, 0).
        double fw = w, fh = w / m_aspect;
        if (fh > h) {
            fh = h;
            fw = h * m_aspect;
        }
        m_frame = QRectF((w - fw) / 2, (h - fh) / 2, fw, fh);
    }

    QRectF frame() const { return m_frame; }
    void setFrame(const QRectF& f) {
        m_frame = clamp(f);
        update();
    }
    // toAlignedRect() rounds outwards, so the cut may be a pixel larger than the frame: left 10.4
    // and width 100 give pixels 10 to 110, which is 101. The intersection matters because
    // QImage::copy() would fill any part outside the picture with blank pixels.
    QImage cut() const { return m_image.copy(m_frame.toAlignedRect().intersected(m_image.rect())); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.fillRect(rect(), Qt::black);
        const QRectF target = imageRect();
        p.drawImage(target, m_image);
        const QRectF f = toView(m_frame);
        QPainterPath veil;
        veil.addRect(target);
        QPainterPath hole;
        // The circle is a matter of drawing; cut() takes the whole rectangle around it.
        if (m_circle)
            hole.addEllipse(f);
        else
            hole.addRect(f);
        p.fillPath(veil.subtracted(hole), QColor(0, 0, 0, 150));
        p.setPen(QPen(Qt::white, 2));
        if (m_circle)
            p.drawEllipse(f);
        else
            p.drawRect(f);
    }
    // Sets the starting point of the drag, so the first move does not make the frame jump.
    void mousePressEvent(QMouseEvent* e) override { m_last = e->position(); }
    void mouseMoveEvent(QMouseEvent* e) override {
        const double s = scale();
        // The scale is 0 for a null picture, and the next step divides by it.
        if (s <= 0) return;
        // Widget distance becomes picture distance: at scale 0.5, a drag of 10 moves the frame by
        // 20 picture pixels.
        const QPointF d = (e->position() - m_last) / s;
        // Updated even when the frame is stopped at an edge, so it moves again as soon as the
        // pointer turns back.
        m_last = e->position();
        setFrame(m_frame.translated(d));
    }
    void wheelEvent(QWheelEvent* e) override {
        const double factor = e->angleDelta().y() > 0 ? 0.9 : 1.1;
        const QPointF c = m_frame.center();
        // The width leads and the height follows from the ratio. With ratio 2 on a 1000 × 300
        // picture, growing from 550 gives 605 × 302.5, which the height limit turns into 600 ×
        // 300. The second limit can only reduce the width, so the first still holds.
        double w = std::max(16.0, m_frame.width() * factor);
        double h = w / m_aspect;
        if (w > m_image.width()) {
            w = m_image.width();
            h = w / m_aspect;
        }
        if (h > m_image.height()) {
            h = m_image.height();
            w = h * m_aspect;
        }
        // The centre stays where it was unless clamp() has to push the frame back from an edge.
        setFrame(QRectF(c.x() - w / 2, c.y() - h / 2, w, h));
    }

private:
    double scale() const {
        if (m_image.isNull()) return 0;
        // The smaller ratio lets the whole picture fit; it may exceed 1, which enlarges a small
        // picture.
        return std::min(double(width()) / m_image.width(), double(height()) / m_image.height());
    }
    QRectF imageRect() const {
        const double s = scale();
        const QSizeF size(m_image.width() * s, m_image.height() * s);
        return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    }
    QRectF toView(const QRectF& r) const {
        const double s = scale();
        const QPointF o = imageRect().topLeft();
        return QRectF(o.x() + r.x() * s, o.y() + r.y() * s, r.width() * s, r.height() * s);
    }
    // The size is limited before the position: std::clamp needs an upper bound not below the lower
    // one, and a frame wider than the picture would make it negative.
    QRectF clamp(QRectF f) const {
        f.setWidth(std::min(f.width(), double(m_image.width())));
        f.setHeight(std::min(f.height(), double(m_image.height())));
        f.moveLeft(std::clamp(f.left(), 0.0, m_image.width() - f.width()));
        f.moveTop(std::clamp(f.top(), 0.0, m_image.height() - f.height()));
        return f;
    }

    QImage m_image;
    bool m_circle;
    double m_aspect;
    QRectF m_frame;
    // The last pointer position, in widget coordinates unlike the frame.
    QPointF m_last;
};

CropDialog::CropDialog(QImage image, bool circle, double aspectRatio, const QString& title, QWidget* parent)
    : QDialog(parent), m_view(new CropView(std::move(image), circle, aspectRatio, this)) {
    setObjectName(QStringLiteral("cropDialog"));
    setWindowTitle(title);
    setModal(true);
    if (parent)
        resize(parent->size());
    else
        resize(800, 800);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout();
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("cropClose"));
    setPaintedIcon(close, PaintedIcon::close);
    auto* heading = plainLabel(title, this);
    auto* save = new QPushButton(pickText("保存", "Save"), this);
    save->setObjectName(QStringLiteral("cropSave"));
    save->setProperty("role", QStringLiteral("text"));
    bar->addWidget(close);
    bar->addWidget(heading, 1);
    bar->addWidget(save);
    column->addLayout(bar);
    column->addWidget(m_view, 1);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &CropDialog::save);
}

QRectF CropDialog::frame() const { return m_view->frame(); }
void CropDialog::setFrame(const QRectF& frame) { m_view->setFrame(frame); }

void CropDialog::save() {
    const QImage cut = m_view->cut();
    // Both results are emptied first, so nothing from an earlier save remains.
    m_cutBytes.clear();
    m_cutError.clear();
    QBuffer buffer(&m_cutBytes);
    buffer.open(QIODevice::WriteOnly);
    if (cut.isNull() || !cut.save(&buffer, "PNG")) m_cutError = pickText("裁剪失败", "The cut could not be made");
    accept();
}

}  // namespace vorel
