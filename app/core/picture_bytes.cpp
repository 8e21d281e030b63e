/*
 * Decodes pictures held in memory or in files after checking that a PNG's chunks fit in the data
 * at hand. The file variants read the bytes and go through decode(), which runs the check and then
 * sets up the image reader. The off-thread variants run the same functions on the Qt thread pool
 * and resume the coroutine with the result.
 */
#include "core/picture_bytes.h"

#include "core/future_await.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <cstring>

namespace vorel {

namespace {
constexpr qsizetype kPngSignatureBytes = 8;

quint32 bigEndian32(const char* p) {
    const auto* u = reinterpret_cast<const quint8*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}
}  // namespace

bool PictureBytes::decodable(const QByteArray& bytes) {
    if (!bytes.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", kPngSignatureBytes))) return true;
    const qint64 size = bytes.size();
    qint64 offset = kPngSignatureBytes;
    // Eight bytes are needed to read a chunk's length and type. A first chunk at offset 8 that
    // declares 13 bytes ends at 8 + 12 + 13 = 33, where the next one starts.
    while (offset + 8 <= size) {
        const qint64 length = bigEndian32(bytes.constData() + offset);
        // Length, type, data and CRC: 64-bit offsets, so no declared length can wrap them.
        const qint64 end = offset + 12 + length;
        if (end > size) return false;
        if (std::memcmp(bytes.constData() + offset + 4, "IEND", 4) == 0) return true;
        offset = end;
    }
    return true;  // a file cut at a chunk's border decodes as far as it goes
}

QImage PictureBytes::decode(const QByteArray& bytes, const char* format) {
    Decoding how;
    how.format = format;
    return decode(bytes, how);
}

QImage PictureBytes::decode(const QByteArray& bytes, const Decoding& how) {
    if (bytes.isEmpty() || !decodable(bytes)) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer, how.format ? QByteArray(how.format) : QByteArray());
    // Without this the reader could fall back on the content and decode it as another format than
    // the one asked for.
    if (how.format) reader.setAutoDetectImageFormat(false);
    reader.setAllocationLimit(kDecodeLimitMiB);
    if (how.turned) reader.setAutoTransform(true);
    if (how.coverSide > 0) {
        // The size is asked for before the pixels are decoded. With coverSide 200, a 4000x2000
        // picture is decoded at 400x200, while one that fits inside the square keeps its own size.
        const QSize size = reader.size();
        if (size.isValid() && (size.width() > how.coverSide || size.height() > how.coverSide))
            reader.setScaledSize(size.scaled(how.coverSide, how.coverSide, Qt::KeepAspectRatioByExpanding));
    }
    return reader.read();
}

QImage PictureBytes::decodeFile(const QString& path, const Decoding& how) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kFileLimitBytes) return {};
    // The read is capped as well, so a file that grows after the size check still cannot exceed
    // the limit.
    return decode(file.read(kFileLimitBytes), how);
}

QCoro::Task<QImage> PictureBytes::decodeOffThread(QByteArray bytes, Decoding how) {
    // The worker owns the bytes, but how.format is copied as a bare pointer, so its text must
    // outlive the decoding.
    QFuture<QImage> decoding = QtConcurrent::run([bytes = std::move(bytes), how] { return decode(bytes, how); });
    co_return co_await awaitFuture(decoding);
}

QCoro::Task<QImage> PictureBytes::decodeFileOffThread(QString path, Decoding how) {
    QFuture<QImage> decoding = QtConcurrent::run([path = std::move(path), how] { return decodeFile(path, how); });
    co_return co_await awaitFuture(decoding);
}

}  // namespace vorel
