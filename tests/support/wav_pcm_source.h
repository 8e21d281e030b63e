#pragma once

#include "platform/audio_recorder.h"

#include <QTimer>

namespace vorel::test {

// A microphone made of a recorded WAV file (16 kHz mono 16-bit): its samples reach the PCM stream's
// callback in chunks, one chunk per event-loop turn, exactly as live audio would.
class WavPcmSource final : public AudioRecorder {
public:
    explicit WavPcmSource(QString wavPath = {}, int chunkBytes = 3200);

    // Pause between two chunks: 0 delivers as fast as the event loop turns, 100 ms per 3200-byte
    // chunk is real time.
    void setIntervalMs(int ms) { m_timer.setInterval(ms); }
    // The file the next stream plays.
    void setFile(const QString& wavPath) { m_path = wavPath; }
    // Whether every chunk of the current stream was delivered.
    [[nodiscard]] bool exhausted() const { return m_at >= m_pcm.size(); }
    // How many bytes of the current stream were delivered so far.
    [[nodiscard]] qsizetype deliveredBytes() const { return m_at; }
    [[nodiscard]] int streamsStarted() const { return m_streams; }

    bool hasInputDevice() const override { return inputDevice; }
    bool inputDevice = true;  // false: a machine without a microphone
    bool start(const QString&) override { return false; }
    std::optional<QString> stop() override { return std::nullopt; }
    bool isRecording() const override { return m_timer.isActive(); }
    bool startPcmStream(PcmCallback onChunk) override;
    void stopPcmStream() override;

    // The PCM data of a WAV file's "data" chunk (empty when there is none).
    static QByteArray pcmOf(const QString& wavPath);

private:
    QString m_path;
    int m_chunkBytes;
    QByteArray m_pcm;
    qsizetype m_at = 0;
    int m_streams = 0;
    PcmCallback m_onChunk;
    QTimer m_timer;
};

}  // namespace vorel::test
