/*
 * Shows the default camera in a widget and takes photos from it as a coroutine. The widget is the
 * only state: openViewfinder() hangs the session, camera and image capture on it as children, and
 * capture() finds the image capture there again. Failures come back as a Shot with an empty image
 * and an error text.
 */
#include "plugins/qt_photo_camera.h"

#include <QCamera>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QVideoWidget>
#include <chrono>
#include <memory>

namespace vorel {

namespace {

// Each of the two waits in capture() has this limit, so a call can take about 20 seconds.
constexpr auto kCameraWait = std::chrono::seconds(10);

// The one answer of a capture: the photo or the camera's error, whichever comes.
class ShotWaiter final : public QObject {
    Q_OBJECT
public:
    ShotWaiter(QImageCapture* capture, int id) {
        connect(capture, &QImageCapture::imageCaptured, this, [this, id](int shot, const QImage& image) {
            if (shot == id) emit done({image, {}});
        });
        connect(capture, &QImageCapture::errorOccurred, this,
                [this, id](int shot, QImageCapture::Error, const QString& text) {
                    // An error with id -1 names no particular shot and is taken as the answer too.
                    if (shot == id || shot == -1) emit done({{}, text});
                });
    }
signals:
    void done(vorel::PhotoCamera::Shot shot);
};

}  // namespace

bool QtPhotoCamera::hasCamera() {
    // Without a video device there is no camera, and asking the multimedia back end would start it
    // (seconds on a fresh plug-in registry) only to hear that.
    if (QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System).isEmpty()) return false;
    // A video device node need not be a camera input, so Qt has the last word.
    return !QMediaDevices::videoInputs().isEmpty();
}

QWidget* QtPhotoCamera::openViewfinder(QWidget* parent) {
    auto* view = new QVideoWidget(parent);
    auto* session = new QMediaCaptureSession(view);
    auto* camera = new QCamera(QMediaDevices::defaultVideoInput(), view);
    auto* capture = new QImageCapture(view);
    session->setCamera(camera);
    session->setImageCapture(capture);
    session->setVideoOutput(view);
    camera->start();
    return view;
}

QCoro::Task<PhotoCamera::Shot> QtPhotoCamera::capture(QWidget* viewfinder) {
    // The viewfinder may be closed during the wait below, which deletes the capture object; the
    // guarded pointer then turns null.
    QPointer<QImageCapture> capture = viewfinder ? viewfinder->findChild<QImageCapture*>() : nullptr;
    if (!capture) co_return Shot{{}, QStringLiteral("no camera")};
    if (!capture->isReadyForCapture()) {
        const auto ready = co_await qCoro(capture.data(), &QImageCapture::readyForCaptureChanged, kCameraWait);
        if (!capture) co_return Shot{{}, QStringLiteral("the camera closed")};
        // An empty result means the wait timed out, and a false value means the camera became
        // unready.
        if (!ready || !*ready) co_return Shot{{}, QStringLiteral("the camera is not ready")};
    }
    const int id = capture->capture();
    if (id < 0) co_return Shot{{}, capture->errorString()};
    auto waiter = std::make_unique<ShotWaiter>(capture.data(), id);
    const auto shot = co_await qCoro(waiter.get(), &ShotWaiter::done, kCameraWait);
    if (!shot) co_return Shot{{}, QStringLiteral("the camera did not answer")};
    co_return *shot;
}

}  // namespace vorel

#include "qt_photo_camera.moc"
