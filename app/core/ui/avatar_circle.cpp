/*
 * Shows a picture cropped to a circle, or a person icon while there is none. Both setters remember
 * the source and drop the old picture first; one then decodes before it returns, the other takes
 * the picture from a shared cache or waits for a background decode. Empty and http sources load
 * nothing, so the icon stays.
 */
#include "core/ui/avatar_circle.h"

#include "core/async.h"
#include "core/picture_bytes.h"
#include "core/ui/app_theme.h"
#include "storage/path_utils.h"
#include "core/ui/painted_icon.h"

#include <QCache>
#include <QPainter>
#include <cmath>
#include <QPainterPath>
#include <QPointer>

namespace vorel {

AvatarCircle::AvatarCircle(int size, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("avatarCircle"));
    setFixedSize(size, size);
}

namespace {

// Avatars decoded at the size they are shown, by file and side: a few hundred of them are a few
// megabytes.
QCache<QString, QImage>& decodedAvatars() {
    // Entries are inserted without a cost and count 1 each, so the limit is 400 pictures, not
    // bytes.
    static QCache<QString, QImage> cache(400);
    return cache;
}

}  // namespace

void AvatarCircle::setSourceOffThread(const QString& storedOrPath) {
    m_source = storedOrPath;
    m_pixmap = QPixmap();
    update();
    if (storedOrPath.isEmpty() || storedOrPath.startsWith(QLatin1String("http"))) return;
    const QString path = PathUtils::getAbsolutePath(storedOrPath);
    if (path.isEmpty()) return;
    // In device pixels, rounded up: 33 px at a ratio of 1.25 needs 42.
    const int side = int(std::ceil(std::max(width(), height()) * devicePixelRatioF()));
    const QString key = QString::number(side) + u'|' + path;
    if (const QImage* hit = decodedAvatars().object(key)) {
        m_pixmap = QPixmap::fromImage(*hit);
        // The update() above only scheduled a repaint, which will already find this picture.
        return;
    }
    // Captures nothing on purpose: the lambda is gone while the coroutine still waits, but
    // parameters live in the coroutine's own frame.
    auto run = [](QPointer<AvatarCircle> self, QString source, QString file, QString cacheKey,
                  int coverSide) -> QCoro::Task<void> {
        PictureBytes::Decoding how;
        how.coverSide = coverSide;
        auto decoding = PictureBytes::decodeFileOffThread(file, how);
        const QImage image = co_await std::move(decoding);
        if (image.isNull()) co_return;
        decodedAvatars().insert(cacheKey, new QImage(image));
        // During the wait the widget may have been deleted or given another source. The picture is
        // cached before this check, so the decode still serves the next request.
        if (!self || self->m_source != source) co_return;
        self->m_pixmap = QPixmap::fromImage(image);
        self->update();
    };
    fireAndForget(run(QPointer<AvatarCircle>(this), storedOrPath, path, key, side));
}

void AvatarCircle::setSource(const QString& storedOrPath) {
    m_source = storedOrPath;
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
    // A 200x100 picture in a 40 px circle is scaled to 80x40 and drawn at x = -20; the clip cuts
    // the overhang.
    p.drawPixmap(QPointF((width() - scaled.width()) / 2.0, (height() - scaled.height()) / 2.0), scaled);
}

}  // namespace vorel
