#pragma once

#include "platform/plugin.h"
#include "platform/vorel_export.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

namespace vorel {

// One audio player: a single source (a file, a Qt resource, or bytes held in memory), volume,
// looping, and its reports. Reports arrive as signals on the event loop, in the order the player
// produces them.
class VOREL_EXPORT AudioPlayer : public QObject {
    Q_OBJECT
public:
    // Where the player is with its source: none, loading it, ready to play (or playing), at its end.
    enum class Processing { Idle, Loading, Ready, Completed };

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

signals:
    void stateChanged(bool playing, vorel::AudioPlayer::Processing processing);
    void positionChanged(qint64 positionMs);
    void errorOccurred(const QString& message);
};

// Makes players; each owner (a read-aloud service, the audio queue) holds its own.
class AudioPlayerFactory : public Plugin {
public:
    static constexpr const char* kPluginKey = "audio player";

    [[nodiscard]] virtual std::unique_ptr<AudioPlayer> createPlayer() = 0;
};

}  // namespace vorel
