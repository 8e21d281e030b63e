/*
 * Records the default microphone in two independent ways, each with its own audio source: into a
 * WAV file, or as chunks of raw PCM handed to a callback. Both take the device and the fixed
 * format from openableInput(). A second start() is refused while a recording runs, whereas a
 * second startPcmStream() replaces the first stream.
 */
#include "plugins/qt_audio_recorder.h"

#include "platform/log.h"
#include "platform/wav_header.h"

#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>
#include <QtEndian>

namespace vorel {

namespace {
constexpr int kSampleRate = 16000;
constexpr int kChannels = 1;

// The default microphone when it records 16 kHz mono 16-bit audio; a log line and nothing
// otherwise.
std::optional<std::pair<QAudioDevice, QAudioFormat>> openableInput() {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
        logLine(QStringLiteral("没有可用的麦克风"));
        return std::nullopt;
    }
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(kChannels);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        logLine(QStringLiteral("麦克风不支持 16 kHz 单声道 16 位录音"));
        return std::nullopt;
    }
    return std::make_pair(device, format);
}
}  // namespace

QtAudioRecorder::QtAudioRecorder() = default;
// Both captures end here and not in the members' own destructors: m_file is declared after
// m_source, so it would be destroyed while the source could still write to it.
QtAudioRecorder::~QtAudioRecorder() {
    (void)stop();
    stopPcmStream();
}

bool QtAudioRecorder::startPcmStream(PcmCallback onChunk) {
    stopPcmStream();
    const auto input = openableInput();
    if (!input) return false;
    m_stream = std::make_unique<QAudioSource>(input->first, input->second);
    QIODevice* io = m_stream->start();
    if (!io) {
        m_stream.reset();
        return false;
    }
    // The source is the context object, so the connection ends when stopPcmStream() destroys it.
    QObject::connect(io, &QIODevice::readyRead, m_stream.get(), [io, onChunk = std::move(onChunk)] {
        const QByteArray chunk = io->readAll();
        if (!chunk.isEmpty() && onChunk) onChunk(chunk);
    });
    return true;
}

void QtAudioRecorder::stopPcmStream() {
    if (!m_stream) return;
    m_stream->stop();
    m_stream.reset();
}

QByteArray QtAudioRecorder::wavHeader(quint32 dataBytes) { return pcmWavHeader(dataBytes); }

bool QtAudioRecorder::hasInputDevice() const { return !QMediaDevices::audioInputs().isEmpty(); }

bool QtAudioRecorder::start(const QString& wavPath) {
    if (m_source) return false;
    const auto input = openableInput();
    if (!input) return false;
    const auto& [device, format] = *input;
    m_file.setFileName(wavPath);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logLine(QStringLiteral("无法写入录音文件: ") + m_file.errorString());
        return false;
    }
    // A header for zero bytes holds the first 44 bytes until stop() knows the real size.
    m_file.write(wavHeader(0));
    m_source = std::make_unique<QAudioSource>(device, format);
    m_source->start(&m_file);
    return true;
}

std::optional<QString> QtAudioRecorder::stop() {
    if (!m_source) return std::nullopt;
    m_source->stop();
    m_source.reset();
    // The source has stopped, so the size is final. One second is 16000 samples of 2 bytes: a file
    // of 32044 bytes gives 32000 bytes of data.
    const quint32 dataBytes = quint32(qMax<qint64>(0, m_file.size() - 44));
    m_file.seek(0);
    m_file.write(wavHeader(dataBytes));
    m_file.close();
    return m_file.fileName();
}

}  // namespace vorel
