#pragma once

#include "platform/camera_code_scanner.h"

namespace vorel {

// The desktop's code scanner: zxing-cpp reads the QR codes of a picture on a worker thread.
class ZxingCodeScanner final : public CameraCodeScanner {
public:
    QCoro::Task<QStringList> readCodes(QImage picture) override;

    // The reading itself, on the calling thread.
    [[nodiscard]] static QStringList decode(const QImage& picture);
};

}  // namespace vorel
