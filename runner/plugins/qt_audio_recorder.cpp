#include "plugins/qt_audio_recorder.h"

#include "platform/log.h"

#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>
#include <QtEndian>

namespace vorel {

namespace {
constexpr int kSampleRate = 16000;
constexpr int kChannels = 1;
constexpr int kBytesPerSample = 2;

void putLE32(QByteArray& b, quint32 v) {
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}
void putLE16(QByteArray& b, quint16 v) {
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}
}  // namespace

QtAudioRecorder::QtAudioRecorder() = default;
QtAudioRecorder::~QtAudioRecorder() {
    (void)stop();
    stopPcmStream();
}

bool QtAudioRecorder::startPcmStream(PcmCallback onChunk) {
    stopPcmStream();
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
        logLine(QStringLiteral("没有可用的麦克风"));
        return false;
    }
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(kChannels);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        logLine(QStringLiteral("麦克风不支持 16 kHz 单声道 16 位录音"));
        return false;
    }
    m_stream = std::make_unique<QAudioSource>(device, format);
    QIODevice* io = m_stream->start();
    if (!io) {
        m_stream.reset();
        return false;
    }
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

QByteArray QtAudioRecorder::wavHeader(quint32 dataBytes) {
    QByteArray h;
    h += "RIFF";
    putLE32(h, 36 + dataBytes);
    h += "WAVEfmt ";
    putLE32(h, 16);
    putLE16(h, 1);  // PCM
    putLE16(h, kChannels);
    putLE32(h, kSampleRate);
    putLE32(h, kSampleRate * kChannels * kBytesPerSample);
    putLE16(h, kChannels * kBytesPerSample);
    putLE16(h, 8 * kBytesPerSample);
    h += "data";
    putLE32(h, dataBytes);
    return h;
}

bool QtAudioRecorder::hasInputDevice() const { return !QMediaDevices::audioInputs().isEmpty(); }

bool QtAudioRecorder::start(const QString& wavPath) {
    if (m_source) return false;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
        logLine(QStringLiteral("没有可用的麦克风"));
        return false;
    }
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(kChannels);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        logLine(QStringLiteral("麦克风不支持 16 kHz 单声道 16 位录音"));
        return false;
    }
    m_file.setFileName(wavPath);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logLine(QStringLiteral("无法写入录音文件: ") + m_file.errorString());
        return false;
    }
    m_file.write(wavHeader(0));
    m_source = std::make_unique<QAudioSource>(device, format);
    m_source->start(&m_file);
    return true;
}

std::optional<QString> QtAudioRecorder::stop() {
    if (!m_source) return std::nullopt;
    m_source->stop();
    m_source.reset();
    const quint32 dataBytes = quint32(qMax<qint64>(0, m_file.size() - 44));
    m_file.seek(0);
    m_file.write(wavHeader(dataBytes));
    m_file.close();
    return m_file.fileName();
}

}  // namespace vorel
