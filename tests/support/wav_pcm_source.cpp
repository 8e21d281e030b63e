/*
 * Plays the data chunk of a WAV file as if it were captured audio. Starting a stream loads the
 * samples, and a timer then hands out one slice per tick until none remain.
 */
#include "support/wav_pcm_source.h"

#include <QFile>
#include <QtEndian>

namespace vorel::test {

WavPcmSource::WavPcmSource(QString wavPath, int chunkBytes) : m_path(std::move(wavPath)), m_chunkBytes(chunkBytes) {
    m_timer.setInterval(0);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (exhausted()) {
            m_timer.stop();
            return;
        }
        const QByteArray chunk = m_pcm.mid(m_at, m_chunkBytes);
        m_at += chunk.size();
        if (m_onChunk) m_onChunk(chunk);
    });
}

QByteArray WavPcmSource::pcmOf(const QString& wavPath) {
    QFile file(wavPath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray wav = file.readAll();
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(wav.constData() + at + 4);
        if (id == "data") return wav.mid(at + 8, qsizetype(size));
        // RIFF pads odd-sized chunks to an even length without counting the pad byte: a 5-byte
        // chunk moves the position by 8 + 5 + 1 = 14.
        at += 8 + qsizetype(size) + (size & 1);
    }
    return {};
}

bool WavPcmSource::startPcmStream(PcmCallback onChunk) {
    stopPcmStream();
    m_pcm = pcmOf(m_path);
    if (m_pcm.isEmpty()) return false;
    m_at = 0;
    ++m_streams;
    m_onChunk = std::move(onChunk);
    m_timer.start();
    return true;
}

void WavPcmSource::stopPcmStream() {
    m_timer.stop();
    m_onChunk = nullptr;
}

}  // namespace vorel::test
