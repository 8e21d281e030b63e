/*
 * Turns a text into a black-on-white QR picture and stores such a picture as a PNG file. The
 * encoder delivers a square matrix of modules, which is scaled to the requested pixel size and
 * painted module by module. Rendering and saving share no state, and both answer a failure with an
 * empty result and a reason in the optional `error`.
 */
#include "ai/api_config_qr_code.h"

#include <qrencode.h>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSaveFile>
#include <cerrno>
#include <cmath>
#include <memory>

namespace vorel {

std::optional<QImage> ApiConfigQrCode::render(const QString& payload, QString* error, int size) {
    const QByteArray bytes = payload.toUtf8();
    // Version 0 lets the encoder choose the symbol size. The deleter hands the result back through
    // QRcode_free, which the early return needs no extra code for.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) {
        if (error)
            *error =
                errno == ERANGE ? QStringLiteral("data too long for a QR code") : QStringLiteral("QR encoding failed");
        return std::nullopt;
    }
    const int modules = code->width;
    const int quiet = 4;
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // The quiet zone counts on both sides: 21 modules in 512 pixels give 512 / 29 = 17.66 pixels
    // each, so the first module spans pixels 71 to 88 and its neighbour starts at 88.
    const double cell = double(size) / double(modules + 2 * quiet);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Only the lowest bit tells dark from light; the other bits describe the module's role
            // in the symbol.
            if (!(code->data[y * modules + x] & 1)) continue;
            // Edges rounded to whole pixels so neighbouring modules meet without seams.
            const int left = int(std::lround((x + quiet) * cell)), top = int(std::lround((y + quiet) * cell));
            const int right = int(std::lround((x + quiet + 1) * cell)),
                      bottom = int(std::lround((y + quiet + 1) * cell));
            painter.drawRect(left, top, right - left, bottom - top);
        }
    }
    painter.end();
    return image;
}

std::optional<QString> ApiConfigQrCode::savePng(const QImage& image, const QString& folder, qint64 epochMs,
                                                QString* error) {
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("no pictures folder");
        return std::nullopt;
    }
    const QString path = QDir(folder).filePath(QStringLiteral("api_config_qr_%1.png").arg(epochMs));
    QSaveFile file(path);
    // The permissions are narrowed before any image byte is written. The target name appears only
    // with the commit, so a failed step leaves no half-written picture under it.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        !image.save(&file, "PNG", 80) || !file.commit()) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    return path;
}

}  // namespace vorel
