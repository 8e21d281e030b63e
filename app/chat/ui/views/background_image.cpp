/*
 * Paints one picture behind other content, loading it from disk at once or from the web
 * asynchronously. setImagePath picks the source and every outcome ends in setState, which shows
 * the matching helper view and schedules a repaint. Downloaded pictures are shared between all
 * instances through a cache keyed by address.
 */
#include "chat/ui/views/background_image.h"

#include "storage/path_utils.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>

#include "chat/ui/views/view_network.h"

namespace vorel {

namespace {
// Web pictures fetched in this run, by address.
QHash<QString, QImage>& webCache() {
    static QHash<QString, QImage> cache;
    return cache;
}
}  // namespace

// Mouse events pass through to the widgets beneath.
BackgroundImage::BackgroundImage(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void BackgroundImage::setViews(QWidget* placeholder, QWidget* errorView) {
    m_placeholder = placeholder;
    m_errorView = errorView;
    for (QWidget* w : {placeholder, errorView}) {
        if (!w) continue;
        w->setParent(this);
        w->setGeometry(rect());
        w->hide();
    }
    // Both views were just hidden, so the current state is applied again to show the right one.
    setState(m_state);
}

void BackgroundImage::setImagePath(const QString& imagePath, double opacity) {
    m_opacity = opacity;
    // For an unchanged path only the opacity is new, so a running download or loaded picture is
    // kept.
    if (imagePath == m_path && m_state != State::Empty) {
        update();
        return;
    }
    m_path = imagePath;
    m_image = QImage();
    // Aborting makes the old reply finish at once; whatever state its handler sets is replaced
    // below.
    if (m_reply) m_reply->abort();
    if (imagePath.isEmpty()) return setState(State::Empty);
    if (imagePath.startsWith(QStringLiteral("http://")) || imagePath.startsWith(QStringLiteral("https://"))) {
        if (auto it = webCache().constFind(imagePath); it != webCache().constEnd()) {
            m_image = *it;
            return setState(State::Shown);
        }
        QNetworkReply* reply = viewNetwork().get(QNetworkRequest(QUrl(imagePath)));
        m_reply = reply;
        connect(reply, &QNetworkReply::finished, this, [this, reply, imagePath] {
            reply->deleteLater();
            // A reply superseded by a newer request must not overwrite the newer picture.
            if (m_reply != reply) return;
            const QImage img = reply->error() == QNetworkReply::NoError ? QImage::fromData(reply->readAll()) : QImage();
            if (img.isNull()) return setState(State::Error);
            // Only decodable pictures are cached, so a failed address can be fetched again later.
            webCache().insert(imagePath, img);
            m_image = img;
            setState(State::Shown);
        });
        return setState(State::Loading);
    }
    QString path;
    try {
        path = PathUtils::getAbsolutePath(imagePath);
    } catch (const std::exception&) {
        path.clear();
    }
    const QImage img = !path.isEmpty() && QFileInfo(path).isFile() ? QImage(path) : QImage();
    if (img.isNull()) return setState(State::Error);
    m_image = img;
    setState(State::Shown);
}

void BackgroundImage::setState(State s) {
    m_state = s;
    if (m_placeholder) m_placeholder->setVisible(s == State::Loading);
    if (m_errorView) m_errorView->setVisible(s == State::Error);
    update();
}

void BackgroundImage::resizeEvent(QResizeEvent*) {
    for (QWidget* w : {m_placeholder.data(), m_errorView.data()})
        if (w) w->setGeometry(rect());
}

void BackgroundImage::paintEvent(QPaintEvent*) {
    if (m_state != State::Shown || m_image.isNull()) return;
    QPainter p(this);
    p.setOpacity(m_opacity);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Scaling by the larger ratio covers the widget: a 400x300 picture in 800x400 becomes 800x600,
    // drawn from y = -100, which cuts 100 pixels off top and bottom.
    const QSizeF scaled = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
    p.drawImage(
        QRectF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height()),
        m_image);
}

}  // namespace vorel
