#pragma once

#include "platform/photo_camera.h"

namespace vorel {

// The camera through Qt Multimedia: the default video input in a QVideoWidget, photos through
// QImageCapture.
class QtPhotoCamera : public PhotoCamera {
public:
    bool hasCamera() override;
    QWidget* openViewfinder(QWidget* parent) override;
    QCoro::Task<Shot> capture(QWidget* viewfinder) override;
};

}  // namespace vorel
