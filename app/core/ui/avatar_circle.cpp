#include "core/ui/avatar_circle.h"

#include "core/picture_bytes.h"
#include "core/ui/app_theme.h"
#include "storage/path_utils.h"
#include "core/ui/painted_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace vorel {

AvatarCircle::AvatarCircle(int size, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("avatarCircle"));
    setFixedSize(size, size);
}

void AvatarCircle::setSource(const QString& storedOrPath) {
    m_pixmap = QPixmap();
    if (!storedOrPath.isEmpty() && !storedOrPath.startsWith(QLatin1String("http"))) {
        const QString path = PathUtils::getAbsolutePath(storedOrPath);
        if (!path.isEmpty()) m_pixmap = QPixmap::fromImage(PictureBytes::decodeFile(path));
    }
    update();
}

void AvatarCircle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r = rect();
    QPainterPath circle;
    circle.addEllipse(r);
    if (m_pixmap.isNull()) {
        p.fillPath(circle, AppTheme::scheme().secondaryContainer);
        const int side = int(r.height() * 0.6);
        p.drawPixmap(QPointF(r.center().x() - side / 2.0, r.center().y() - side / 2.0),
                     paintedIconPixmap(PaintedIcon::person, side, AppTheme::scheme().onSecondaryContainer,
                                       devicePixelRatioF()));
        return;
    }
    p.setClipPath(circle);
    // Cover: scale to fill and centre.
    const QPixmap scaled = m_pixmap.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    p.drawPixmap(QPointF((width() - scaled.width()) / 2.0, (height() - scaled.height()) / 2.0), scaled);
}

}  // namespace vorel
