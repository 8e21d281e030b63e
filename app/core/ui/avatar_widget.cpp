/*
 * Sorts an avatar text into a kind of source, turns it into a picture and paints that as a circle.
 * sourceFor() picks the kind, load() puts the result in m_image, and paintEvent() draws a scaled
 * copy. Files and base64 text are decoded before load() returns. A web address leaves m_image null
 * and m_reply set until the finished handler runs, and painting reads that pair as "draw the
 * progress ring". The caches are function statics shared by the widgets without a lock, so this
 * code belongs on the GUI thread.
 */
#include "core/ui/avatar_widget.h"

#include "core/picture_bytes.h"
#include "core/ui/app_theme.h"
#include "storage/path_utils.h"

#include <QCache>
#include <QDateTime>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>

#include "core/ui/view_network.h"

namespace vorel {

namespace {
// Cap on the bytes received for a web avatar, 10485760. The progress handler aborts the reply once
// it is passed.
constexpr qint64 kMaxAvatarBytes = 10 * 1024 * 1024;
// Decoded avatar files by path and modification time, up to this many KiB of pixels: a list shows
// the same few avatars on many rows.
constexpr int kFileCacheKiB = 16 * 1024;
// Capacity for scaled copies shared between widgets. At four bytes a pixel an 80x80 copy costs 25
// KiB, so about 163 of them fit.
constexpr int kAvatarCacheKiB = 4 * 1024;

// The key holds modification time and size, so a file overwritten in place misses the cache and is
// read again. A file that fails to decode is not stored and is tried again on the next call.
QImage loadAvatarFile(const QString& path) {
    static QCache<QString, QImage> decoded(kFileCacheKiB);
    const QFileInfo info(path);
    if (!info.isFile()) return {};
    const QString key =
        path + u'|' + QString::number(info.lastModified().toMSecsSinceEpoch()) + u'|' + QString::number(info.size());
    if (const QImage* hit = decoded.object(key)) return *hit;
    const QImage image = PictureBytes::decodeFile(path);
    // The cache owns the new QImage and deletes it at once if its cost exceeds the capacity, so
    // the local copy is what gets returned. A 512x512 picture at four bytes a pixel costs 1024,
    // and the minimum of 1 keeps tiny pictures from counting as free.
    if (!image.isNull()) decoded.insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    return image;
}
}  // namespace

AvatarWidget::AvatarWidget(QWidget* parent) : QWidget(parent) {
    setFixedSize(m_size, m_size);
    showIcon();
}

// Delegating first puts the icon in place, so with an empty text setAvatar() finds nothing to
// change and the icon stays.
AvatarWidget::AvatarWidget(const QString& avatar, int size, bool showShadow, QWidget* parent) : AvatarWidget(parent) {
    setAvatarSize(size);
    setShowShadow(showShadow);
    setAvatar(avatar);
}

// Text that matches no form leaves the Source at its default kind, AppIcon.
AvatarWidget::Source AvatarWidget::sourceFor(const QString& avatar) {
    Source s;
    if (avatar.isEmpty()) return s;
    if (avatar.startsWith(QStringLiteral("file://")) || avatar.startsWith(QStringLiteral("rel://")) ||
        avatar.startsWith(u'/')) {
        // A plain absolute path is a local file too (older records store them so).
        s.kind = SourceKind::LocalFile;
        // Resolving the path may throw. That ends as an empty path, which is turned into AppIcon
        // below, so a LocalFile source has a non-empty path.
        try {
            s.path = PathUtils::getAbsolutePath(avatar);
        } catch (const std::exception&) {
            s.path.clear();
        }
        if (s.path.isEmpty()) s.kind = SourceKind::AppIcon;
        return s;
    }
    if (avatar.startsWith(QStringLiteral("data:image")) || avatar.contains(QStringLiteral("base64"))) {
        s.kind = SourceKind::Base64;
        const QString marker = QStringLiteral("base64,");
        const qsizetype at = avatar.indexOf(marker);
        if (at >= 0) {
            const qsizetype from = at + marker.size();
            const qsizetype second = avatar.indexOf(marker, from);
            // A length of -1 takes the rest of the text. With a second marker the text stops
            // before it: "base64,AAAAbase64,BBBB" gives "AAAA".
            s.base64 = avatar.mid(from, second < 0 ? -1 : second - from).toLatin1();
        } else {
            s.base64 = avatar.toLatin1();
        }
        return s;
    }
    const QUrl url(avatar);
    const QString scheme = url.scheme().toLower();
    if ((scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) && !url.host().isEmpty()) {
        s.kind = SourceKind::Web;
        s.url = url;
    }
    return s;
}

// Built on the first call and shared afterwards. The copies keep one cacheKey(), so widgets
// showing the icon at the same size also share its scaled copy.
QImage AvatarWidget::appIcon() {
    static const QImage icon = [] {
        // Read only when the asset is there: the image reader looks for a missing file under the
        // suffix of every image format, which loads every image format plug-in first (the longest
        // single step of the first chat a process opens).
        const QString asset = QStringLiteral(":/assets/icon.png");
        QImage img;
        if (QFileInfo::exists(asset)) img.load(asset);
        if (!img.isNull()) return img;
        // Drawn stand-in until the application icon asset ships: the theme colour with a head
        // and shoulders.
        // and shoulders, drawn as large as an avatar file is, so it stays sharp as a role's avatar.
        img = QImage(512, 512, QImage::Format_ARGB32_Premultiplied);
        img.fill(AppTheme::scheme().primaryContainer);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::scheme().onPrimaryContainer);
        // The shapes are laid out on a 128-unit grid, as 512 / 4 = 128. The head spans 44 to 84,
        // centred on 64, and the shoulders reach down to 144, so the image edge cuts them off at
        // 128.
        p.scale(4, 4);
        p.drawEllipse(QRectF(44, 24, 40, 40));
        p.drawEllipse(QRectF(24, 72, 80, 72));
        return img;
    }();
    return icon;
}

void AvatarWidget::setAvatar(const QString& avatar) {
    // The icon counts as a picture here, so setting a failed text again does not retry it. Another
    // text has to be set in between.
    if (avatar == m_avatar && (!m_image.isNull() || m_reply)) return;
    if (avatar != m_avatar) {
        m_decodedSource.clear();
        m_decodedImage = QImage();
    }
    m_avatar = avatar;
    load();
}

void AvatarWidget::setAvatarSize(int size) {
    // At least 1, so painting has a non-empty box to scale into. The next paint sees the new pixel
    // size and remakes m_scaled.
    m_size = std::max(1, size);
    setFixedSize(m_size, m_size);
    update();
}

void AvatarWidget::setShowBorder(bool on) {
    m_border = on;
    update();
}

void AvatarWidget::setShowShadow(bool on) {
    if (!on) {
        setGraphicsEffect(nullptr);
        return;
    }
    // The widget owns the effect, and installing a new one deletes the one before, so repeated
    // calls do not pile up.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    QColor c(0x61, 0x61, 0x61);
    c.setAlphaF(0.5f);
    shadow->setColor(c);
    shadow->setOffset(0, 4);
    shadow->setBlurRadius(12);
    setGraphicsEffect(shadow);
}

void AvatarWidget::showIcon() {
    m_image = appIcon();
    m_fallback = true;
    update();
}

void AvatarWidget::load() {
    if (m_reply) {
        // Aborting emits finished(), so the handler below may run for the old reply and set the
        // icon. The switch then overwrites that, since its branches each set m_image anew.
        m_reply->abort();
        m_reply = nullptr;
    }
    const Source src = sourceFor(m_avatar);
    switch (src.kind) {
    case SourceKind::AppIcon:
        showIcon();
        return;
    case SourceKind::LocalFile: {
        const QImage img = loadAvatarFile(src.path);
        if (img.isNull()) return showIcon();
        m_image = img;
        m_fallback = false;
        update();
        return;
    }
    case SourceKind::Base64: {
        if (m_decodedSource == m_avatar && !m_decodedImage.isNull()) {
            m_image = m_decodedImage;
            m_fallback = false;
            update();
            return;
        }
        ++m_decodes;
        // Strict decoding fails on a character outside the base64 alphabet instead of skipping it.
        // White space around the text is therefore trimmed first, while a line break inside still
        // leads to the icon.
        const auto bytes =
            QByteArray::fromBase64Encoding(src.base64.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
        const QImage img = (bytes && !bytes.decoded.isEmpty()) ? PictureBytes::decode(bytes.decoded) : QImage();
        if (img.isNull()) return showIcon();
        m_decodedSource = m_avatar;
        m_decodedImage = img;
        m_image = img;
        m_fallback = false;
        update();
        return;
    }
    case SourceKind::Web: {
        // paintEvent() tests m_image before m_reply, so an old picture left here would hide the
        // progress ring.
        m_image = QImage();
        m_fallback = false;
        m_progress = -1;
        QNetworkReply* reply = viewNetwork().get(QNetworkRequest(src.url));
        m_reply = reply;
        connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 got, qint64 total) {
            // The abort may run the finished handler at once, but that frees the reply with
            // deleteLater(), so it is still valid for the rest of this call. A total of zero or
            // less means the length is unknown and gives -1.
            if (got > kMaxAvatarBytes) reply->abort();
            m_progress = total > 0 ? double(got) / double(total) : -1;
            update();
        });
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            // A reply that has been replaced no longer matches m_reply, and its result must not
            // overwrite the newer picture. It is still released, because deleteLater() comes
            // first.
            if (m_reply != reply) return;
            m_reply = nullptr;
            const QImage img =
                reply->error() == QNetworkReply::NoError ? PictureBytes::decode(reply->readAll()) : QImage();
            if (img.isNull()) return showIcon();
            m_image = img;
            m_fallback = false;
            update();
        });
        update();
        return;
    }
    }
}

void AvatarWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, m_size, m_size);
    QPainterPath circle;
    circle.addEllipse(box);
    if (!m_image.isNull()) {
        // The picture scaled to cover the circle once per picture and size; painting then copies it.
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = (QSizeF(box.size()) * ratio).toSize();
        // QImage::size() counts device pixels, so a move to a screen with another ratio also
        // remakes the copy: size 40 at ratio 1.5 needs 60x60.
        if (m_scaledFrom.cacheKey() != m_image.cacheKey() || m_scaled.size() != pixels) {
            // Shared between the avatars that show the same picture at the same size.
            static QCache<QString, QImage> scaledCache(kAvatarCacheKiB);
            const QString key = QString::number(m_image.cacheKey()) + u'|' + QString::number(pixels.width()) + u'x' +
                                QString::number(pixels.height());
            if (const QImage* hit = scaledCache.object(key)) {
                m_scaled = *hit;
            } else {
                const QImage covering =
                    m_image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
                // Cuts the centre out of the covering picture: 200x100 for an 80x80 target scales
                // to 160x80 and is cropped from x = 40.
                m_scaled = covering.copy(
                    QRect(QPoint((covering.width() - pixels.width()) / 2, (covering.height() - pixels.height()) / 2),
                          pixels));
                scaledCache.insert(key, new QImage(m_scaled), qMax<qsizetype>(1, m_scaled.sizeInBytes() / 1024));
            }
            // Set on this widget's copy after caching, so the cached entry keeps ratio 1. The same
            // 80 pixels may serve size 40 at ratio 2 and size 80 at ratio 1.
            m_scaled.setDevicePixelRatio(ratio);
            m_scaledFrom = m_image;
        }
        p.save();
        p.setClipPath(circle);
        p.drawImage(box.topLeft(), m_scaled);
        p.restore();
    } else if (m_reply) {
        p.setPen(QPen(AppTheme::scheme().primary, 2));
        const QRectF ring = box.adjusted(m_size * 0.3, m_size * 0.3, -m_size * 0.3, -m_size * 0.3);
        // Angles are in sixteenths of a degree, from 12 o'clock, with negative spans running
        // clockwise. A progress of 0.25 gives -1440, a quarter turn; an unknown length draws a
        // fixed three-quarter arc.
        if (m_progress >= 0)
            p.drawArc(ring, 90 * 16, -int(m_progress * 360 * 16));
        else
            p.drawArc(ring, 90 * 16, -270 * 16);
    }
    if (m_border) {
        p.setPen(QPen(QColor(0x42, 0x42, 0x42), 2));
        p.setBrush(Qt::NoBrush);
        // Half of the 2-wide pen falls outside the outline, so the inset of 1 keeps the border
        // within the widget.
        p.drawEllipse(box.adjusted(1, 1, -1, -1));
    }
}

}  // namespace vorel
