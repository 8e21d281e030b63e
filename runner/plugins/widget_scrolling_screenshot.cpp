#include "plugins/widget_scrolling_screenshot.h"

#include <QPainter>
#include <QScrollArea>

namespace vorel {

QImage WidgetScrollingScreenshot::capture(QWidget* view, double pixelRatio) {
    if (!view) return {};
    QWidget* target = view;
    if (auto* area = qobject_cast<QScrollArea*>(view); area && area->widget()) target = area->widget();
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

}  // namespace vorel
