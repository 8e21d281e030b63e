/*
 * Plays one source at a time through Qt Multimedia and turns the media player's signals into the
 * base class's reports. A file path goes to the player as a URL; a Qt resource is read whole and
 * joins the path for in-memory bytes, which the player reads from a buffer kept here. State,
 * position and duration are asked of the player on demand, while volume and looping are also
 * remembered in members.
 */
#include "plugins/qt_audio_player.h"

#include <QAudioOutput>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

namespace vorel {

bool QtAudioPlayerFactory::hasOutputDevice() const { return !QMediaDevices::audioOutputs().isEmpty(); }

QtAudioPlayer::QtAudioPlayer()
    : m_output(std::make_unique<QAudioOutput>()), m_player(std::make_unique<QMediaPlayer>()) {
    m_player->setAudioOutput(m_output.get());
    m_output->setVolume(float(m_volume));
    // Both signals send the full pair of values, since the playing state and the end of the media
    // come from different properties of the player.
    QObject::connect(m_player.get(), &QMediaPlayer::playbackStateChanged, m_player.get(), [this] { report(); });
    QObject::connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, m_player.get(), [this] { report(); });
    QObject::connect(m_player.get(), &QMediaPlayer::positionChanged, m_player.get(),
                     [this](qint64 ms) { reportPosition(ms); });
    QObject::connect(m_player.get(), &QMediaPlayer::errorOccurred, m_player.get(),
                     [this](QMediaPlayer::Error, const QString& text) {
                         reportError(text.isEmpty() ? QStringLiteral("playback failed") : text);
                     });
}

QtAudioPlayer::~QtAudioPlayer() {
    // stop() can change the state, so the signals are cut first: no report may run from a player
    // that is being destroyed.
    m_player->disconnect();
    m_player->stop();
}

void QtAudioPlayer::setFileSource(const QString& path) {
    m_player->stop();
    m_buffer.reset();
    // A Qt resource is read through a device: the media back end cannot open ":/" paths itself.
    if (path.startsWith(QLatin1Char(':'))) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            reportError(QStringLiteral("cannot open ") + path);
            return;
        }
        setBytesSource(file.readAll(), path.endsWith(QLatin1String(".wav")) ? QStringLiteral("audio/wav")
                                                                               : QStringLiteral("audio/mpeg"));
        return;
    }
    // A relative path is made absolute first, because fromLocalFile would otherwise give a
    // relative URL.
    m_player->setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

void QtAudioPlayer::setBytesSource(const QByteArray& bytes, const QString& mimeType) {
    m_player->stop();
    // The player lets go of the old buffer before the next line destroys it.
    m_player->setSourceDevice(nullptr);
    m_buffer = std::make_unique<QBuffer>();
    // The data must be set before the buffer is opened: QBuffer does not accept setData while
    // open.
    m_buffer->setData(bytes);
    m_buffer->open(QIODevice::ReadOnly);
    // The address only tells the back end the format.
    const QString name = mimeType.contains(QLatin1String("wav")) ? QStringLiteral("memory.wav")
                                                                 : QStringLiteral("memory.mp3");
    m_player->setSourceDevice(m_buffer.get(), QUrl(name));
}

void QtAudioPlayer::clearSource() {
    m_player->stop();
    // The empty source detaches the player from the buffer, which may only then be freed.
    m_player->setSource(QUrl());
    m_buffer.reset();
}

void QtAudioPlayer::play() { m_player->play(); }
void QtAudioPlayer::pause() { m_player->pause(); }
void QtAudioPlayer::stop() { m_player->stop(); }

void QtAudioPlayer::setVolume(double volume) {
    // Out-of-range values are clamped: 1.4 becomes 1.0 and -0.2 becomes 0.0.
    m_volume = qBound(0.0, volume, 1.0);
    m_output->setVolume(float(m_volume));
}

void QtAudioPlayer::setLooping(bool loop) {
    m_loop = loop;
    m_player->setLoops(loop ? QMediaPlayer::Infinite : 1);
}

bool QtAudioPlayer::playing() const { return m_player->playbackState() == QMediaPlayer::PlayingState; }

AudioPlayer::Processing QtAudioPlayer::processing() const {
    switch (m_player->mediaStatus()) {
    case QMediaPlayer::NoMedia:
    case QMediaPlayer::InvalidMedia:
        return Processing::Idle;
    case QMediaPlayer::LoadingMedia:
        return Processing::Loading;
    case QMediaPlayer::EndOfMedia:
        return Processing::Completed;
    // Loaded, buffering, buffered and stalled media all count as ready.
    default:
        return Processing::Ready;
    }
}

qint64 QtAudioPlayer::positionMs() const { return m_player->position(); }

qint64 QtAudioPlayer::durationMs() const {
    // The player gives 0 while the length is unknown, which callers see as -1.
    const qint64 d = m_player->duration();
    return d > 0 ? d : -1;
}

void QtAudioPlayer::report() { reportState(playing(), processing()); }

}  // namespace vorel
