#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <optional>

class QLabel;
class QPushButton;

namespace vorel {

class PhotoCamera;

// "Take Photo" of the avatar editors: the camera's live picture with Capture and Cancel. The photo
// goes to the private temporary folder, from where the editor hands it to the crop step like a
// picked picture. Where the machine has no camera the entry is shown disabled and says so.
class VOREL_EXPORT PhotoCaptureDialog final : public QDialog {
    Q_OBJECT
public:
    PhotoCaptureDialog(PhotoCamera& camera, QWidget* parent = nullptr);

    // Whether the camera plug-in has a camera to take a photo with.
    [[nodiscard]] static bool cameraPresent();
    // Gives a "Take Photo" button its state: usable, or disabled with "No camera found".
    static void setUpCameraButton(QPushButton* button);
    // Shows the camera over `context`; the photo's file, or none when the person closed it.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> takePhoto(QWidget* context);

    [[nodiscard]] const QString& photoFile() const { return m_photoFile; }

private:
    QCoro::Task<void> capture();

    PhotoCamera& m_camera;
    QWidget* m_viewfinder = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_capture = nullptr;
    QString m_photoFile;
};

}  // namespace vorel
