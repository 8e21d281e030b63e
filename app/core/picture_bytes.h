#pragma once

#include "platform/vorel_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>

namespace vorel {

// Pictures from outside (web pictures, avatars, cards, pasted and cached files) decoded with their
// structure checked first. A PNG chunk declaring more bytes than the file holds makes the decoder
// wait for (and allocate) all of them, so such a file is refused before it is decoded.
class VOREL_EXPORT PictureBytes final {
public:
    PictureBytes() = delete;

    // The most memory one decoded picture may take.
    static constexpr int kDecodeLimitMiB = 256;

    // Whether the bytes may be given to a decoder: a PNG only when no chunk (up to its end chunk)
    // declares more bytes than follow it; other formats pass.
    [[nodiscard]] static bool decodable(const QByteArray& bytes);
    // The picture (of `format` when given, else of the format the bytes show), or a null picture
    // for bytes that are refused or do not decode.
    [[nodiscard]] static QImage decode(const QByteArray& bytes, const char* format = nullptr);
    // decode() on a worker thread: the UI thread never waits for a decoder.
    [[nodiscard]] static QCoro::Task<QImage> decodeOffThread(QByteArray bytes);
};

}  // namespace vorel
