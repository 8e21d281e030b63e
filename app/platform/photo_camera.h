#pragma once

#include "platform/plugin.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>

class QWidget;

namespace vorel {

// Taking a photo with a camera of the machine (an avatar, say). A screen shows the camera's live
// picture in the viewfinder this makes, and takes the photo from it when the person asks.
class PhotoCamera : public Plugin {
public:
    static constexpr const char* kPluginKey = "photo camera";

    // Whether the machine has a camera to take a photo with. Cheap: screens ask when they open.
    [[nodiscard]] virtual bool hasCamera() = 0;

    // The first camera's live picture in a widget owned by `parent`; the camera runs while the
    // widget lives.
    [[nodiscard]] virtual QWidget* openViewfinder(QWidget* parent) = 0;

    struct Shot {
        QImage image;
        QString error;  // the camera's own account when there is no image
    };
    // The photo the viewfinder shows now; every wait for the camera ends (a camera that does not
    // answer gives an error).
    [[nodiscard]] virtual QCoro::Task<Shot> capture(QWidget* viewfinder) = 0;
};

}  // namespace vorel
