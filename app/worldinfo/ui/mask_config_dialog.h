#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace vorel {

class AvatarCircle;
class TextareaWithFullScreen;

// The mask editor: a cropped avatar, a name and a description. It writes exactly `id`, `name`,
// `avatar` and `desp`; the screens that keep the list decide `isActive`. Save hands the record to
// `onSubmit` and closes; the close button closes without calling back.
class VOREL_EXPORT MaskConfigDialog final : public QDialog {
    Q_OBJECT
public:
    MaskConfigDialog(std::optional<Json> mask, std::function<void(const Json&)> onSubmit, QWidget* parent = nullptr);

    // Asks for a picture (gallery or camera: the platform's picker), crops and keeps it.
    QCoro::Task<void> pickImage();
    [[nodiscard]] bool hasAvatar() const { return m_imageFile.has_value(); }
    // "Take Photo": the camera's picture, cropped like a picked one.
    QCoro::Task<void> takePhoto();
    QCoro::Task<void> useImage(QString file);
    void handleSubmit();

    [[nodiscard]] std::optional<QString> chosenImage() const { return m_imageFile; }

private:
    std::optional<Json> m_mask;
    std::function<void(const Json&)> m_onSubmit;
    AvatarCircle* m_avatar;
    QLineEdit* m_name;
    QLabel* m_nameError;
    TextareaWithFullScreen* m_desp;
    std::optional<QString> m_imageFile;
};

}  // namespace vorel
