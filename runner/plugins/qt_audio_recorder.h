#pragma once

#include "platform/audio_recorder.h"

#include <QFile>
#include <memory>

class QAudioSource;

namespace vorel {

// Microphone capture with QAudioSource into a WAV file (16-bit PCM, 16 kHz, mono); the header's
// sizes are filled in when the recording stops.
class QtAudioRecorder : public AudioRecorder {
public:
    QtAudioRecorder();
    ~QtAudioRecorder() override;

    bool hasInputDevice() const override;
    bool start(const QString& wavPath) override;
    std::optional<QString> stop() override;
    bool isRecording() const override { return m_source != nullptr; }
    bool startPcmStream(PcmCallback onChunk) override;
    void stopPcmStream() override;

    // The 44-byte header of a PCM WAV file holding `dataBytes` bytes of 16 kHz mono 16-bit audio.
    static QByteArray wavHeader(quint32 dataBytes);

private:
    std::unique_ptr<QAudioSource> m_source;
    QFile m_file;
    std::unique_ptr<QAudioSource> m_stream;
};

}  // namespace vorel
