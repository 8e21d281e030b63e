/*
 * Takes one photo with the camera plug-in and saves it as a JPEG file in the cache folder.
 * takePhoto runs the dialog and waits for it; the Capture button starts capture, which writes the
 * file, stores its path in m_photoFile and accepts the dialog, and takePhoto then reads that path.
 * A failed shot leaves the dialog open with the reason shown, so the person can try again. Both
 * coroutines can resume after the dialog was deleted, so they check a QPointer before they touch
 * it.
 */
#include "core/ui/photo_capture_dialog.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/owned_dialog.h"
#include "core/ui/plain_text.h"
#include "platform/photo_camera.h"
#include "platform/plugin_registry.h"
#include "storage/path_utils.h"
#include "storage/record_clock.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <memory>

namespace vorel {

PhotoCaptureDialog::PhotoCaptureDialog(PhotoCamera& camera, QWidget* parent) : QDialog(parent), m_camera(camera) {
    setObjectName(QStringLiteral("photoCaptureDialog"));
    setWindowTitle(pickText("拍摄", "Take Photo"));
    auto* column = new QVBoxLayout(this);
    auto* heading = plainLabel(pickText("拍摄", "Take Photo"), this);
    QFont f = heading->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    heading->setFont(f);
    column->addWidget(heading);
    m_viewfinder = m_camera.openViewfinder(this);
    m_viewfinder->setObjectName(QStringLiteral("photoViewfinder"));
    m_viewfinder->setMinimumSize(240, 180);
    column->addWidget(m_viewfinder, 1);
    m_error = plainLabel(QString(), this);
    m_error->setObjectName(QStringLiteral("photoCaptureError"));
    m_error->setProperty("role", QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->hide();
    column->addWidget(m_error);
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("photoCaptureCancel"));
    cancel->setProperty("role", QStringLiteral("text"));
    m_capture = new QPushButton(pickText("拍照", "Capture"), this);
    m_capture->setObjectName(QStringLiteral("photoCaptureShoot"));
    m_capture->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(m_capture);
    column->addLayout(row);
    resize(480, 420);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_capture, &QPushButton::clicked, this, [this] { fireAndForget(capture()); });
}

bool PhotoCaptureDialog::cameraPresent() {
    auto* camera = plugin<PhotoCamera>();
    return camera && camera->hasCamera();
}

// The camera is looked up once, at this call: the button does not follow a camera connected or
// removed later until the function is called again.
void PhotoCaptureDialog::setUpCameraButton(QPushButton* button) {
    const bool present = cameraPresent();
    button->setEnabled(present);
    button->setText(present ? pickText("拍摄", "Take Photo") : pickText("未找到摄像头", "No camera found"));
    button->setToolTip(present ? QString()
                               : pickText("这台电脑没有可用的摄像头，请从相册选择图片",
                                          "This computer has no camera to take a photo with; pick a picture instead"));
}

QCoro::Task<void> PhotoCaptureDialog::capture() {
    QPointer<PhotoCaptureDialog> self(this);
    // Off while a shot is in progress, so a second click cannot start another capture on the same
    // viewfinder.
    m_capture->setEnabled(false);
    m_error->hide();
    auto taking = m_camera.capture(m_viewfinder);
    const PhotoCamera::Shot shot = co_await std::move(taking);
    // The dialog can be closed and deleted during the wait, so no member may be touched before
    // this check.
    if (!self) co_return;
    m_capture->setEnabled(true);
    QString failure = shot.error;
    if (!shot.image.isNull()) {
        QDir().mkpath(PathUtils::cachePath());
        const QString path = PathUtils::cachePath() + QStringLiteral("/photo_") +
                             QString::number(RecordClock::uniqueMillis()) + QStringLiteral(".jpg");
        // QSaveFile puts the file under its final name only in commit(), so a failed open, encode
        // or commit leaves no half-written photo there. JPEG has no alpha channel, hence the
        // conversion to RGB32.
        QSaveFile out(path);
        if (out.open(QIODevice::WriteOnly) && shot.image.convertToFormat(QImage::Format_RGB32).save(&out, "JPG", 95) &&
            out.commit()) {
            // Set before accept(), since takePhoto reads the path once the dialog has finished.
            m_photoFile = path;
            accept();
            co_return;
        }
        failure = out.errorString();
    }
    m_error->setText(pickText("拍照失败: ", "Could not take the photo: ") + failure);
    m_error->show();
}

QCoro::Task<std::optional<QString>> PhotoCaptureDialog::takePhoto(QWidget* context) {
    auto* camera = plugin<PhotoCamera>();
    if (!camera || !camera->hasCamera()) co_return std::nullopt;
    OwnedDialog<PhotoCaptureDialog> dialog(new PhotoCaptureDialog(*camera, DialogRunner::host(context)));
    QPointer<PhotoCaptureDialog> guard(dialog.get());
    auto shown = DialogRunner::run(dialog.get());
    const int result = co_await std::move(shown);
    // A parent window that goes away deletes the dialog with it. The owner must then give up its
    // pointer, or it would delete the dialog a second time.
    if (!guard) {
        (void)dialog.release();  // deleted with the window it sat on
        co_return std::nullopt;
    }
    if (result != QDialog::Accepted || dialog->photoFile().isEmpty()) co_return std::nullopt;
    co_return dialog->photoFile();
}

}  // namespace vorel
