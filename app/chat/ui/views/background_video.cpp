/*
 * Plays a silent, endlessly looping video as a background layer, with a still image standing in
 * until it is ready or when it fails. setInputs starts initializeVideo, which resolves the path to
 * a source for startPlayer; the player's signals then mark the layer ready or call fail. Frames
 * arrive through a video sink and are painted by the widget itself. A generation counter ties each
 * asynchronous lookup to the inputs that started it.
 */
#include "chat/ui/views/background_video.h"

#include "core/async.h"
#include "core/ui/background_image.h"
#include "storage/path_utils.h"

#include <QFileInfo>
#include <QMediaPlayer>
#include <QPainter>
#include <QVideoFrame>
#include <QVideoSink>

namespace vorel {

BackgroundVideo::BackgroundVideo(VideoCache cache, QWidget* parent) : QWidget(parent), m_cache(std::move(cache)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_fallback = new BackgroundImage(this);
    refresh();
}

BackgroundVideo::~BackgroundVideo() { disposeController(); }

void BackgroundVideo::setInputs(const QString& videoPath, const QString& backgroundImage, double opacity) {
    m_backgroundImage = backgroundImage;
    m_opacity = opacity;
    m_fallback->setImagePath(backgroundImage, opacity);
    // A new opacity or image alone keeps the running player. The same path starts over only while
    // there is neither a player nor a recorded failure, for instance during a pending cache
    // lookup.
    if (videoPath != m_videoPath || (!m_player && !m_hasError)) {
        disposeController();
        m_videoPath = videoPath;
        auto task = initializeVideo(videoPath, ++m_generation);
        fireAndForget(std::move(task));
    }
    refresh();
}

QCoro::Task<void> BackgroundVideo::initializeVideo(QString path, quint64 generation) {
    if (path.isEmpty()) co_return;
    QPointer<BackgroundVideo> self(this);
    if (path.startsWith(QStringLiteral("http://")) || path.startsWith(QStringLiteral("https://"))) {
        std::optional<QString> cached;
        // The cache's functions are copied: the widget may go while the lookup runs.
        if (const auto lookup = m_cache.lookup) {
            try {
                auto task = lookup(path);
                cached = co_await std::move(task);
            } catch (...) {
                // A failing lookup counts as a miss, and the video is streamed.
                cached.reset();
            }
        }
        // The widget may be gone or have new inputs after the wait. If lookup 1 is pending when
        // setInputs raises the counter to 2, lookup 1 ends here without starting a player.
        if (!self || generation != self->m_generation) co_return;
        if (cached) {
            self->startPlayer(QUrl::fromLocalFile(*cached));
        } else {
            // Stream now; the cached copy serves the next time.
            if (const auto download = self->m_cache.download) download(path);
            self->startPlayer(QUrl(path));
        }
        co_return;
    }
    QString file;
    try {
        file = PathUtils::getAbsolutePath(path);
    } catch (const std::exception&) {
        file.clear();
    }
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        fail();
        co_return;
    }
    startPlayer(QUrl::fromLocalFile(file));
}

void BackgroundVideo::startPlayer(const QUrl& source) {
    m_player = new QMediaPlayer(this);
    m_sink = new QVideoSink(this);
    // No audio output is attached: the layer is silent and never takes the audio device, so
    // read-aloud and voice keep playing.
    m_player->setVideoSink(m_sink);
    m_player->setLoops(QMediaPlayer::Infinite);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        m_frame = frame.toImage();
        update();
    });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        // Either status may come first. The m_initialized test keeps later buffering from
        // restarting a paused video or announcing readiness twice.
        if ((status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) && !m_initialized) {
            m_initialized = true;
            m_hasError = false;
            m_player->play();
            refresh();
            Q_EMIT readyChanged(true);
        } else if (status == QMediaPlayer::InvalidMedia) {
            fail();
        }
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
        if (error != QMediaPlayer::NoError) fail();
    });
    // Set last, so the handlers above are connected before loading can report anything.
    m_player->setSource(source);
}

// One problem can arrive both as InvalidMedia and as an error. readyChanged(false) is sent only if
// the video had been ready, and after the view is updated.
void BackgroundVideo::fail() {
    m_hasError = true;
    const bool was = m_initialized;
    m_initialized = false;
    refresh();
    if (was) Q_EMIT readyChanged(false);
}

// The pointers are cleared at once although deletion is deferred, so the other methods immediately
// see no player.
void BackgroundVideo::disposeController() {
    if (m_player) {
        m_player->stop();
        m_player->deleteLater();
    }
    if (m_sink) m_sink->deleteLater();
    m_player = nullptr;
    m_sink = nullptr;
    m_frame = QImage();
    m_initialized = false;
    m_hasError = false;
}

void BackgroundVideo::play() {
    if (!m_player || !m_initialized) return;
    m_player->setLoops(QMediaPlayer::Infinite);
    m_player->play();
}

void BackgroundVideo::pause() {
    if (!m_player || !m_initialized) return;
    m_player->pause();
}

void BackgroundVideo::stop() {
    if (!m_player || !m_initialized) return;
    m_player->pause();
    // Pausing and rewinding keeps the media loaded for play(). The state is tested again because
    // handlers run by pause() may have changed it.
    if (m_player && m_initialized) m_player->setPosition(0);
}

bool BackgroundVideo::showsFallback() const { return m_hasError || !m_initialized; }

void BackgroundVideo::refresh() {
    // Without an image path the fallback stays hidden.
    m_fallback->setVisible(showsFallback() && !m_backgroundImage.isEmpty());
    update();
}

void BackgroundVideo::resizeEvent(QResizeEvent*) { m_fallback->setGeometry(rect()); }

void BackgroundVideo::paintEvent(QPaintEvent*) {
    if (showsFallback() || m_frame.isNull()) return;
    QPainter p(this);
    p.setOpacity(m_opacity);
    p.setClipRect(rect());
    const QSizeF natural = m_frame.size().isEmpty() ? QSizeF(1, 1) : QSizeF(m_frame.size());
    // Covers the widget like a cropped photo: a 1600x900 frame in 400x450 scales to 800x450 and
    // starts at x = -200.
    const QSizeF scaled = natural.scaled(size(), Qt::KeepAspectRatioByExpanding);
    p.drawImage(
        QRectF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height()),
        m_frame);
}

}  // namespace vorel
