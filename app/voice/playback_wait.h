#pragma once

#include <QCoro/QCoroTask>

namespace vorel {

class AudioPlayer;

// Starts the player and completes when its playback stops: at the end of the source, on a pause,
// a stop, an error, or when the player is destroyed.
[[nodiscard]] QCoro::Task<void> playUntilStopped(AudioPlayer* player);

}  // namespace vorel
