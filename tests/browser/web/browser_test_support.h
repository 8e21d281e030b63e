#pragma once

#include "core/json.h"
#include "roles/png_processor.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace vorel::test {

// A small PNG picture of `size`.
inline QByteArray pngPicture(QSize size = QSize(8, 8)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG picture carrying `card` base64-encoded in a tEXt chunk keyed `keyword`, before IEND.
inline QByteArray cardPng(const Json& card, const QByteArray& keyword) {
    QByteArray png = pngPicture();
    const QByteArray chunk = PngProcessor::createTextChunk(keyword, QByteArray::fromStdString(card.dump()).toBase64());
    const qsizetype iend = png.lastIndexOf("IEND") - 4;
    png.insert(iend, chunk);
    return png;
}

}  // namespace vorel::test
