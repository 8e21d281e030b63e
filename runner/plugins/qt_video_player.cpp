/*
 * Builds a video widget that carries its own player and sound output as children, so deleting the
 * widget also ends playback.
 */
#include "plugins/qt_video_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QVideoWidget>

namespace vorel {

QWidget* QtVideoPlayer::createPlayerWidget(const QUrl& source, bool autoplay, QWidget* parent) {
    auto* widget = new QVideoWidget(parent);
    auto* player = new QMediaPlayer(widget);
    auto* output = new QAudioOutput(widget);
    player->setAudioOutput(output);
    player->setVideoOutput(widget);
    player->setSource(source);
    if (autoplay) player->play();
    return widget;
}

}  // namespace vorel
