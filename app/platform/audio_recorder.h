#pragma once

#include "platform/plugin.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace vorel {

// Microphone capture as 16-bit PCM, 16 kHz, mono, written to a WAV file.
class AudioRecorder : public Plugin {
public:
    static constexpr const char* kPluginKey = "audio recorder";

    [[nodiscard]] virtual bool hasInputDevice() const = 0;
    // Starts writing to `wavPath`; false when no microphone can be opened.
    [[nodiscard]] virtual bool start(const QString& wavPath) = 0;
    // Ends the recording; the finished file's path, or nullopt when nothing was recording.
    [[nodiscard]] virtual std::optional<QString> stop() = 0;
    [[nodiscard]] virtual bool isRecording() const = 0;

    // Live microphone audio for voice-activity detection: 16 kHz mono signed 16-bit little-endian
    // chunks handed to `onChunk` on the event loop as they arrive. False when no microphone can be
    // opened. One stream at a time; a second start replaces the first.
    using PcmCallback = std::function<void(const QByteArray& chunk)>;
    [[nodiscard]] virtual bool startPcmStream(PcmCallback onChunk) = 0;
    virtual void stopPcmStream() = 0;
};

}  // namespace vorel
