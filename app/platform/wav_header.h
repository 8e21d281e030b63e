#pragma once

#include <QByteArray>
#include <QtEndian>

namespace vorel {

// The 44-byte header of a PCM WAV file of 16 kHz mono 16-bit audio holding `dataBytes` bytes of
// samples (little-endian). Header-only: the runner's recorder writes it too.
inline QByteArray pcmWavHeader(quint32 dataBytes) {
    QByteArray h;
    const auto put32 = [&h](quint32 v) {
        char c[4];
        qToLittleEndian(v, c);
        h.append(c, 4);
    };
    const auto put16 = [&h](quint16 v) {
        char c[2];
        qToLittleEndian(v, c);
        h.append(c, 2);
    };
    h += "RIFF";
    put32(36 + dataBytes);
    h += "WAVEfmt ";
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(16000);
    put32(32000);  // bytes per second
    put16(2);      // bytes per frame
    put16(16);     // bits per sample
    h += "data";
    put32(dataBytes);
    return h;
}

}  // namespace vorel
