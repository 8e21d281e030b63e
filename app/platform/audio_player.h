#pragma once

#include "platform/plugin.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vorel {

// One audio player: a single source (a file, a Qt resource, or bytes held in memory), volume,
// looping, and its reports. Reports reach the listeners on the event loop, in the order the player
// produces them. Header-only apart from the implementations: the runner's plug-ins implement it
// without linking App.
class AudioPlayer {
public:
    // Where the player is with its source: none, loading it, ready to play (or playing), at its end.
    enum class Processing { Idle, Loading, Ready, Completed };

    struct Listener {
        std::function<void(bool playing, Processing processing)> state;
        std::function<void(qint64 positionMs)> position;
        std::function<void(const QString& message)> error;
        std::function<void()> destroyed;  // the player is going away
    };
    using ListenerId = int;

    virtual ~AudioPlayer() {
        const auto listeners = std::move(m_listeners);
        for (const auto& entry : listeners)
            if (entry.second.destroyed) entry.second.destroyed();
    }

    ListenerId addListener(Listener listener) {
        m_listeners.emplace_back(++m_lastId, std::move(listener));
        return m_lastId;
    }
    void removeListener(ListenerId id) {
        std::erase_if(m_listeners, [id](const auto& entry) { return entry.first == id; });
    }
    void clearListeners() { m_listeners.clear(); }

    // A file path or a Qt resource path (":/...").
    virtual void setFileSource(const QString& path) = 0;
    // Plays bytes from memory; `mimeType` names their format ("audio/mpeg").
    virtual void setBytesSource(const QByteArray& bytes, const QString& mimeType) = 0;
    virtual void clearSource() = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void setVolume(double volume) = 0;  // 0..1
    [[nodiscard]] virtual double volume() const = 0;
    // On: the source repeats until stop().
    virtual void setLooping(bool loop) = 0;
    [[nodiscard]] virtual bool looping() const = 0;

    [[nodiscard]] virtual bool playing() const = 0;
    [[nodiscard]] virtual Processing processing() const = 0;
    [[nodiscard]] virtual qint64 positionMs() const = 0;
    // -1 while unknown.
    [[nodiscard]] virtual qint64 durationMs() const = 0;

protected:
    void reportState(bool playing, Processing processing) {
        const auto listeners = m_listeners;
        for (const auto& entry : listeners)
            if (entry.second.state) entry.second.state(playing, processing);
    }
    void reportPosition(qint64 positionMs) {
        const auto listeners = m_listeners;
        for (const auto& entry : listeners)
            if (entry.second.position) entry.second.position(positionMs);
    }
    void reportError(const QString& message) {
        const auto listeners = m_listeners;
        for (const auto& entry : listeners)
            if (entry.second.error) entry.second.error(message);
    }

private:
    std::vector<std::pair<ListenerId, Listener>> m_listeners;
    ListenerId m_lastId = 0;
};

// Makes players; each owner (a read-aloud service, the audio queue) holds its own.
class AudioPlayerFactory : public Plugin {
public:
    static constexpr const char* kPluginKey = "audio player";

    [[nodiscard]] virtual std::unique_ptr<AudioPlayer> createPlayer() = 0;
    // Whether the machine has a device to play sound on. A factory that cannot tell answers yes.
    [[nodiscard]] virtual bool hasOutputDevice() const { return true; }
};

}  // namespace vorel
