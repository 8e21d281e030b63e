#include "plugins/widget_scrolling_screenshot.h"

#include <QApplication>
#include <QLayout>
#include <QPainter>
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

bool WidgetScrollingScreenshot::captureStrips(QWidget* view, double pixelRatio, int maxStripRows,
                                              const BeginCapture& begin, const TakeStrip& take) {
    if (!view || !begin || !take) return false;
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
    const QSize size = target->size().isEmpty() ? target->sizeHint() : target->size();
    if (size.isEmpty()) return false;
    if (target->size().isEmpty()) target->resize(size);
    const double ratio = pixelRatio > 0 ? pixelRatio : 1.0;
    const int physicalWidth = int(std::lround(size.width() * ratio));
    const auto physicalRow = [ratio](int y) { return int(std::lround(y * ratio)); };
    if (!begin(QSize(physicalWidth, physicalRow(size.height())))) return false;
    // Strips start on whole logical rows, so each physical row is painted by exactly one strip.
    const int logicalRows = std::max(1, int(std::floor(std::max(1, maxStripRows) / ratio)));
    for (int y = 0; y < size.height(); y += logicalRows) {
        const int height = std::min(logicalRows, size.height() - y);
        QImage strip(physicalWidth, physicalRow(y + height) - physicalRow(y), QImage::Format_ARGB32_Premultiplied);
        strip.setDevicePixelRatio(ratio);
        strip.fill(Qt::transparent);
        // render() places the top left of the region it is given at the target offset.
        QPainter painter(&strip);
        target->render(&painter, QPoint(), QRegion(0, y, size.width(), height),
                       QWidget::DrawWindowBackground | QWidget::DrawChildren);
        painter.end();
        if (!take(strip)) return false;
    }
    return true;
}

}  // namespace vorel
