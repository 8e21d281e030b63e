#include "plugins/zxing_code_scanner.h"

#include "core/future_await.h"

#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace vorel {

QStringList ZxingCodeScanner::decode(const QImage& picture) {
    if (picture.isNull()) return {};
    // One byte of luminance per pixel is what the reader works on; a picture with transparency
    // is laid on white first, as a code on a screen or paper is seen.
    QImage flat = picture;
    if (flat.hasAlphaChannel()) {
        QImage white(flat.size(), QImage::Format_RGB32);
        white.fill(Qt::white);
        QPainter painter(&white);
        painter.drawImage(0, 0, flat);
        painter.end();
        flat = white;
    }
    const QImage gray = flat.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode | ZXing::BarcodeFormat::MicroQRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    QStringList texts;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints))
        if (result.isValid()) texts << QString::fromStdString(result.text());
    return texts;
}

QCoro::Task<QStringList> ZxingCodeScanner::readCodes(QImage picture) {
    QFuture<QStringList> reading = QtConcurrent::run(&ZxingCodeScanner::decode, std::move(picture));
    co_return co_await awaitFuture(std::move(reading));
}

}  // namespace vorel
