/*
 * Turns the player's listener callbacks into one awaitable end of playback.
 */
#include "voice/playback_wait.h"

#include "core/completer.h"
#include "platform/audio_player.h"

namespace vorel {

QCoro::Task<void> playUntilStopped(AudioPlayer* player) {
    if (!player) co_return;
    Completer<bool> ended;
    auto started = std::make_shared<bool>(false);
    auto gone = std::make_shared<bool>(false);
    AudioPlayer::Listener listener;
    listener.state = [ended, started](bool playing, AudioPlayer::Processing processing) mutable {
        if (playing) {
            *started = true;
            return;
        }
        // A "not playing" report before the start is ignored unless the source has completed.
        if (processing == AudioPlayer::Processing::Completed || *started) ended.complete(true);
    };
    listener.error = [ended](const QString&) mutable { ended.complete(true); };
    listener.destroyed = [ended, gone]() mutable {
        *gone = true;
        ended.complete(true);
    };
    const AudioPlayer::ListenerId id = player->addListener(std::move(listener));
    player->play();
    // Covers a player that is already playing and may not report a change.
    if (player->playing()) *started = true;
    co_await ended.future();
    // A destroyed player must not be touched, not even to remove the listener.
    if (!*gone) player->removeListener(id);
}

}  // namespace vorel
