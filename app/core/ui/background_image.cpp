#include "core/ui/background_image.h"

#include "core/async.h"
#include "core/ui/web_picture_loader.h"
#include "storage/path_utils.h"

#include <QFileInfo>
#include <QPainter>

namespace vorel {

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
    setState(m_state);
}

void BackgroundImage::setImagePath(const QString& imagePath, double opacity) {
    m_opacity = opacity;
    if (imagePath == m_path && m_state != State::Empty) {
        update();
        return;
    }
    m_path = imagePath;
    m_image = QImage();
    m_scaled = QImage();
    ++m_generation;  // a download still running for the previous address is ignored
    if (imagePath.isEmpty()) return setState(State::Empty);
    if (WebPictureLoader::isWebAddress(imagePath)) {
        if (auto cached = WebPictureLoader::cached(imagePath)) {
            m_image = *cached;
            return setState(State::Shown);
        }
        setState(State::Loading);
        fireAndForget(load(imagePath, m_generation));
        return;
    }
    if (m_webOnly) return setState(State::Error);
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

QCoro::Task<void> BackgroundImage::load(QString address, quint64 generation) {
    QPointer<BackgroundImage> self(this);
    WebPictureLoader::Options options;
    options.allowLocal = m_allowLocal;
    options.trustedOrigins = m_trustedOrigins;
    const QImage image = co_await WebPictureLoader::load(std::move(address), std::move(options));
    if (!self || generation != self->m_generation) co_return;
    if (image.isNull()) {
        self->setState(State::Error);
        co_return;
    }
    self->m_image = image;
    self->setState(State::Shown);
}

void BackgroundImage::setState(State s) {
    m_state = s;
    if (m_placeholder) m_placeholder->setVisible(s == State::Loading);
    if (m_errorView) m_errorView->setVisible(s == State::Error);
    update();
    Q_EMIT stateChanged(s);
}

void BackgroundImage::resizeEvent(QResizeEvent*) {
    for (QWidget* w : {m_placeholder.data(), m_errorView.data()})
        if (w) w->setGeometry(rect());
}

void BackgroundImage::paintEvent(QPaintEvent*) {
    if (m_state != State::Shown || m_image.isNull() || size().isEmpty()) return;
    const qreal ratio = devicePixelRatioF();
    const QSize target = (QSizeF(size()) * ratio).toSize();
    if (m_scaled.size() != target) {
        // Scaled to cover, then cropped to the centre: painting is then a plain copy.
        const QImage covering = m_image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        m_scaled = covering.copy(
            QRect(QPoint((covering.width() - target.width()) / 2, (covering.height() - target.height()) / 2), target));
        m_scaled.setDevicePixelRatio(ratio);
    }
    QPainter p(this);
    p.setOpacity(m_opacity);
    p.drawImage(QPointF(0, 0), m_scaled);
}

}  // namespace vorel
