#pragma once

#include "platform/vorel_export.h"

#include <QImage>
#include <QString>
#include <optional>

namespace vorel {

// The QR image of an API configuration's payload (also of the cloud E2EE password): UTF-8 bytes in
// byte mode, error correction M, the smallest version that holds them, drawn `size` pixels square
// (512 by default) with a quiet zone.
class VOREL_EXPORT ApiConfigQrCode {
public:
    ApiConfigQrCode() = delete;

    static constexpr int kImageSize = 512;

    // The image, or nothing with the reason in `error` (a payload longer than version 40 holds).
    [[nodiscard]] static std::optional<QImage> render(const QString& payload, QString* error = nullptr,
                                                      int size = kImageSize);
    // Writes "api_config_qr_<epochMs>.png" into `folder` (created when missing), readable only by
    // the user: the payload may hold keys. The full path, or nothing with the reason in `error`.
    [[nodiscard]] static std::optional<QString> savePng(const QImage& image, const QString& folder, qint64 epochMs,
                                                        QString* error = nullptr);
};

}  // namespace vorel
