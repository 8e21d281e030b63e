#pragma once

#include "platform/vorel_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>

namespace vorel {

// How a picture is decoded (PictureBytes).
struct PictureDecoding {
    const char* format = nullptr;  // the format the bytes are known to be of; else the one they show
    bool turned = false;           // turned as its camera took it (the EXIF orientation)
    int coverSide = 0;             // when above 0: decoded at the smallest size covering a square of it
};

// Pictures from outside (web pictures, avatars, cards, pasted and cached files) decoded with their
// structure checked first. A PNG chunk declaring more bytes than the file holds makes the decoder
// wait for (and allocate) all of them, so such a file is refused before it is decoded.
class VOREL_EXPORT PictureBytes final {
public:
    PictureBytes() = delete;

    // The most memory one decoded picture may take.
    static constexpr int kDecodeLimitMiB = 256;
    // The largest picture file read for decoding.
    static constexpr qint64 kFileLimitBytes = 64 * 1024 * 1024;

    using Decoding = PictureDecoding;

    // Whether the bytes may be given to a decoder: a PNG only when no chunk (up to its end chunk)
    // declares more bytes than follow it; other formats pass.
    [[nodiscard]] static bool decodable(const QByteArray& bytes);
    // The picture (of `format` when given, else of the format the bytes show), or a null picture
    // for bytes that are refused or do not decode.
    [[nodiscard]] static QImage decode(const QByteArray& bytes, const char* format = nullptr);
    [[nodiscard]] static QImage decode(const QByteArray& bytes, const Decoding& how);
    // A picture file read whole, when it is no larger than kFileLimitBytes, and decoded as above.
    [[nodiscard]] static QImage decodeFile(const QString& path, const Decoding& how = {});
    // decode() and decodeFile() on a worker thread: the UI thread never waits for a decoder.
    [[nodiscard]] static QCoro::Task<QImage> decodeOffThread(QByteArray bytes, Decoding how = {});
    [[nodiscard]] static QCoro::Task<QImage> decodeFileOffThread(QString path, Decoding how = {});
};

}  // namespace vorel
