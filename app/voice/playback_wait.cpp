#include "voice/playback_wait.h"

#include "core/completer.h"
#include "platform/audio_player.h"

#include <QPointer>

namespace vorel {

QCoro::Task<void> playUntilStopped(AudioPlayer* player) {
    if (!player) co_return;
    Completer<bool> ended;
    auto started = std::make_shared<bool>(false);
    QList<QMetaObject::Connection> links;
    links << QObject::connect(player, &AudioPlayer::stateChanged, player,
                              [ended, started](bool playing, AudioPlayer::Processing processing) mutable {
                                  if (playing) {
                                      *started = true;
                                      return;
                                  }
                                  if (processing == AudioPlayer::Processing::Completed || *started) ended.complete(true);
                              });
    links << QObject::connect(player, &AudioPlayer::errorOccurred, player,
                              [ended](const QString&) mutable { ended.complete(true); });
    links << QObject::connect(player, &QObject::destroyed, [ended]() mutable { ended.complete(true); });
    QPointer<AudioPlayer> guard(player);
    player->play();
    if (player->playing()) *started = true;
    co_await ended.future();
    if (guard)
        for (const auto& link : links) QObject::disconnect(link);
}

}  // namespace vorel
