#include "plugins/widget_scrolling_screenshot.h"

#include <QApplication>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <cmath>

namespace vorel {

namespace {

QWidget* contentOf(QWidget* view) {
    if (auto* area = qobject_cast<QScrollArea*>(view); area && area->widget()) return area->widget();
    return view;
}

}  // namespace

QImage WidgetScrollingScreenshot::capture(QWidget* view, double pixelRatio) {
    if (!view) return {};
    QWidget* target = contentOf(view);
    const QSize size = target->size().isEmpty() ? target->sizeHint() : target->size();
    if (size.isEmpty()) return {};
    if (target->size().isEmpty()) target->resize(size);
    const double ratio = pixelRatio > 0 ? pixelRatio : 1.0;
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    // render() paints the whole widget, including the parts outside the scroll area's viewport.
    QPainter painter(&image);
    target->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter.end();
    return image;
}

namespace {

// Strips start on whole logical rows, so each physical row is painted by exactly one strip.
class WidgetStrips final : public ScrollingScreenshot::Strips {
public:
    WidgetStrips(QWidget* target, double ratio, int maxStripRows)
        : m_target(target), m_logical(target->size()), m_ratio(ratio),
          m_stripRows(std::max(1, int(std::floor(std::max(1, maxStripRows) / ratio)))) {}

    QSize size() const override { return {physical(m_logical.width()), physical(m_logical.height())}; }
    bool atEnd() const override { return m_y >= m_logical.height(); }

    QImage next() override {
        if (atEnd() || !m_target || m_target->width() != m_logical.width()) return {};
        const int height = std::min(m_stripRows, m_logical.height() - m_y);
        QImage strip(physical(m_logical.width()), physical(m_y + height) - physical(m_y),
                     QImage::Format_ARGB32_Premultiplied);
        strip.setDevicePixelRatio(m_ratio);
        strip.fill(Qt::transparent);
        // render() places the top left of the region it is given at the target offset.
        QPainter painter(&strip);
        m_target->render(&painter, QPoint(), QRegion(0, m_y, m_logical.width(), height),
                         QWidget::DrawWindowBackground | QWidget::DrawChildren);
        painter.end();
        m_y += height;
        return strip;
    }

private:
    int physical(int logical) const { return int(std::lround(logical * m_ratio)); }

    QPointer<QWidget> m_target;
    QSize m_logical;
    double m_ratio;
    int m_stripRows;
    int m_y = 0;
};

}  // namespace

std::unique_ptr<ScrollingScreenshot::Strips> WidgetScrollingScreenshot::captureStrips(QWidget* view, double pixelRatio,
                                                                                      int maxStripRows) {
    if (!view) return nullptr;
    QWidget* target = contentOf(view);
    // What changed just before (rows hidden or shown) is laid out now, so the size and the strips
    // are those of the content as it stands, not of the last layout pass.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (QLayout* layout = target->layout()) {
        layout->activate();
        const QSize wanted(
            target->width() > 0 ? target->width() : layout->sizeHint().width(),
            layout->hasHeightForWidth() ? layout->totalHeightForWidth(target->width()) : layout->sizeHint().height());
        if (wanted.isValid() && wanted != target->size()) target->resize(wanted.expandedTo(target->minimumSize()));
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    if (target->size().isEmpty()) target->resize(target->sizeHint());
    if (target->size().isEmpty()) return nullptr;
    return std::make_unique<WidgetStrips>(target, pixelRatio > 0 ? pixelRatio : 1.0, maxStripRows);
}

}  // namespace vorel
