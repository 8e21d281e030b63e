#include "core/ui/background_image.h"

#include "core/async.h"
#include "core/outside_fetcher.h"
#include "storage/path_utils.h"

#include <QCache>
#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel {

namespace {

// Decoded web pictures fetched in this run, by address, up to this many KiB of pixels.
constexpr int kWebCacheKiB = 64 * 1024;

QCache<QString, QImage>& webCache() {
    static QCache<QString, QImage> cache(kWebCacheKiB);
    return cache;
}

}  // namespace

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
    ++m_generation;  // a download still running for the previous address is ignored
    if (imagePath.isEmpty()) return setState(State::Empty);
    if (imagePath.startsWith(QStringLiteral("http://")) || imagePath.startsWith(QStringLiteral("https://"))) {
        if (const QImage* cached = webCache().object(imagePath)) {
            m_image = *cached;
            return setState(State::Shown);
        }
        setState(State::Loading);
        fireAndForget(load(imagePath, m_generation));
        return;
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

QCoro::Task<void> BackgroundImage::load(QString address, quint64 generation) {
    QPointer<BackgroundImage> self(this);
    QImage image;
    try {
        OutsideFetcher::Request request;
        request.url = QUrl(address);
        request.maxBytes = OutsideFetcher::kImageCap;
        request.allowLocal = m_allowLocal;
        const OutsideFetcher fetcher;
        auto fetching = fetcher.fetch(std::move(request));
        const OutsideFetcher::Response response = co_await std::move(fetching);
        if (response.ok()) {
            // Decoding a large picture takes longer than a frame.
            auto decoding = [body = response.body] { return QImage::fromData(body); };
            QFuture<QImage> decoded = QtConcurrent::run(std::move(decoding));
            image = co_await decoded;
        }
    } catch (const std::exception&) {
        image = QImage();
    }
    if (!self || generation != self->m_generation) co_return;
    if (image.isNull()) {
        self->setState(State::Error);
        co_return;
    }
    // A picture larger than the whole cache is shown but not kept.
    webCache().insert(address, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    self->m_image = image;
    self->setState(State::Shown);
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
    const QSizeF scaled = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
    p.drawImage(
        QRectF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height()),
        m_image);
}

}  // namespace vorel
