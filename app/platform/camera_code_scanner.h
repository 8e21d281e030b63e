#pragma once

#include "platform/plugin.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QStringList>

namespace vorel {

// QR codes read for the screens that ask for one (a card link, an API configuration, a cloud key,
// a story link). A phone points its camera at the code; the desktop has no camera scanner, so its
// scanner reads the code from a picture: one the person picks from a file or one on the clipboard
// (the scan page fetches the picture, the scanner reads it).
class CameraCodeScanner : public Plugin {
public:
    static constexpr const char* kPluginKey = "camera code scanner";

    // The texts of the QR codes in `picture`, in the order found; empty when it shows none (or is
    // no picture at all). Reads off the UI thread.
    [[nodiscard]] virtual QCoro::Task<QStringList> readCodes(QImage picture) = 0;
};

}  // namespace vorel
