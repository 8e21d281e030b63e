#pragma once

#include "platform/plugin.h"

#include <QUrl>

namespace vorel {

// Audio playback of one source at a time (files, resources, network URLs).
class AudioPlayer : public Plugin {
public:
    static constexpr const char* kPluginKey = "audio player";

    enum class State { Stopped, Playing, Paused };

    virtual void play(const QUrl& source) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    virtual void setVolume(double volume) = 0;  // 0..1
    virtual void setLooping(bool loop) = 0;
    [[nodiscard]] virtual State state() const = 0;
};

}  // namespace vorel
