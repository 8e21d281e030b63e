#pragma once

#include <sys/resource.h>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

namespace vorel::test {

// The PNG CRC (CRC-32 of the chunk's type and data), so the chunks below pass a decoder's checks.
inline quint32 pngCrc(const QByteArray& typeAndData) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : typeAndData) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// A PNG of 83 bytes, a one-pixel picture whose text chunk declares 2 GB: the image decoder trusts
// the length, allocates that much and waits a second and a half for bytes that never come.
inline QByteArray pngDeclaringTwoGigabytes() {
    const auto be32 = [](quint32 v) {
        QByteArray out(4, '\0');
        qToBigEndian(v, out.data());
        return out;
    };
    QByteArray ihdr("IHDR");
    ihdr += be32(1) + be32(1) + QByteArray("\x08\x02\x00\x00\x00", 5);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += be32(13) + ihdr + be32(pngCrc(ihdr));
    png += be32(0x7FFFFFF0u) + QByteArray("tEXtk") + QByteArray(1, '\0') + QByteArray(40, 'x');
    return png;
}

inline QString writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    return path;
}

// The most memory the process has held so far, in MiB: a decoder that trusted a declared length
// shows here long after it let go.
inline long peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace vorel::test
