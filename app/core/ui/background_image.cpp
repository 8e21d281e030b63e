/*
 * Shows one picture scaled to cover the widget, and moves between four states that decide what is
 * visible. setImagePath() settles local files and cached web pictures before it returns, while
 * other web addresses go through the load() coroutine. Results pass through setState(), which
 * switches the placeholder and error views, repaints and emits the signal. m_image is set before
 * the state becomes Shown, so a slot on stateChanged can read it.
 */
#include "core/ui/background_image.h"

#include "core/async.h"
#include "core/picture_bytes.h"
#include "core/ui/web_picture_loader.h"
#include "storage/path_utils.h"

#include <QCache>
#include <QFileInfo>
#include <QPainter>

namespace vorel {

namespace {

// Scaled copies shared by the views that show the same picture at the same size, up to this many
// KiB of pixels: rows that scroll back into view, and cells of one picture, cost no scaling.
constexpr int kScaledCacheKiB = 16 * 1024;

// `image` scaled to cover `target` and cropped to its centre. A picture more than twice as large
// first drops to twice the size by sampling, which costs little and looks the same once smoothed.
QImage coverScaled(const QImage& image, QSize target) {
    static QCache<QString, QImage> scaled(kScaledCacheKiB);
    const QString key = QString::number(image.cacheKey()) + u'|' + QString::number(target.width()) + u'x' +
                        QString::number(target.height());
    if (const QImage* hit = scaled.object(key)) return *hit;
    QImage source = image;
    // A 4000x3000 picture for a 400x400 target is first sampled to 1067x800, then smoothed to
    // 533x400 and cropped from x = 66. The sampling is skipped unless both sides shrink.
    const QSize twice = QSizeF(image.size()).scaled(QSizeF(target) * 2, Qt::KeepAspectRatioByExpanding).toSize();
    if (twice.width() < image.width() && twice.height() < image.height())
        source = image.scaled(twice, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QImage covering = source.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QImage cropped = covering.copy(
        QRect(QPoint((covering.width() - target.width()) / 2, (covering.height() - target.height()) / 2), target));
    scaled.insert(key, new QImage(cropped), qMax<qsizetype>(1, cropped.sizeInBytes() / 1024));
    return cropped;
}

}  // namespace

// The attribute covers child widgets too, so clicks also pass through the placeholder and error
// views.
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
    // Both views were just hidden, so the current state is applied again to show the one that
    // fits. This emits stateChanged although the state is the same.
    setState(m_state);
}

void BackgroundImage::setImagePath(const QString& imagePath, double opacity) {
    m_opacity = opacity;
    // The same path changes the opacity and nothing else. This includes the Error state, so a
    // failed path is retried only after a different one was set.
    if (imagePath == m_path && m_state != State::Empty) {
        update();
        return;
    }
    m_path = imagePath;
    m_image = QImage();
    // paintEvent() compares sizes alone, so a copy left from the previous picture would go on
    // being drawn.
    m_scaled = QImage();
    ++m_generation;  // a download still running for the previous address is ignored
    if (imagePath.isEmpty()) return setState(State::Empty);
    if (WebPictureLoader::isWebAddress(imagePath)) {
        if (auto cached = WebPictureLoader::cached(imagePath, m_maxSide)) {
            m_image = *cached;
            return setState(State::Shown);
        }
        // Loading is set before the coroutine starts, because a load that finishes without
        // suspending would otherwise have its final state overwritten.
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
    const QImage img = !path.isEmpty() && QFileInfo(path).isFile() ? PictureBytes::decodeFile(path) : QImage();
    if (img.isNull()) return setState(State::Error);
    m_image = img;
    setState(State::Shown);
}

// The arguments are taken by value because the coroutine can outlive the caller's strings. After
// the wait the widget may be gone, so members are reached through the weak pointer.
QCoro::Task<void> BackgroundImage::load(QString address, quint64 generation) {
    QPointer<BackgroundImage> self(this);
    WebPictureLoader::Options options;
    options.allowLocal = m_allowLocal;
    options.trustedOrigins = m_trustedOrigins;
    options.maxSide = m_maxSide;
    const QImage image = co_await WebPictureLoader::load(std::move(address), std::move(options));
    // If address A started as generation 1 and B raised it to 2, A's late result finds 1 != 2 and
    // is dropped.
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
    // Resizing does not touch the copy; the next paint finds the size differs. A 400x300 widget at
    // ratio 1.5 needs 600x450.
    if (m_scaled.size() != target) {
        m_scaled = coverScaled(m_image, target);
        m_scaled.setDevicePixelRatio(ratio);
    }
    QPainter p(this);
    p.setOpacity(m_opacity);
    p.drawImage(QPointF(0, 0), m_scaled);
}

}  // namespace vorel
