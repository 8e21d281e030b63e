#pragma once

#include "platform/photo_camera.h"

#include <QImage>
#include <QLabel>

namespace vorel::test {

// A camera that is there or not as the test says, shows a plain label as its picture and takes
// the photo the test gave it (or fails with the test's error).
class FakePhotoCamera : public PhotoCamera {
public:
    bool hasCamera() override { return present; }
    QWidget* openViewfinder(QWidget* parent) override {
        ++opened;
        return new QLabel(QStringLiteral("viewfinder"), parent);
    }
    QCoro::Task<Shot> capture(QWidget*) override {
        ++captures;
        Shot shot{photo, error};  // a copy: co_return of members would move them away
        co_return shot;
    }

    bool present = true;
    QImage photo;
    QString error;
    int opened = 0;
    int captures = 0;
};

}  // namespace vorel::test
