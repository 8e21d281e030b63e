#pragma once

#include "platform/vorel_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>
#include <optional>

class QWidget;

namespace vorel {

// Lets the user cut a picked picture to a frame (a circle for avatars, the window's shape for
// backgrounds), scales the cut to fit a size box and writes it to the private temporary folder.
// Callers copy the file where they keep pictures; nothing means "keep what you had".
class VOREL_EXPORT CropHelper {
public:
    CropHelper() = delete;

    [[nodiscard]] static QCoro::Task<std::optional<QString>> cropImage(QWidget* context, QString file, bool circle,
                                                                       int maxHeight, int maxWidth, QString title,
                                                                       double aspectRatio);
    // Circle, 512 × 512 box, square frame.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> cropAvatar(QWidget* context, QString file);
    // The window's shape, 3840 × 2160 box.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> cropBackground(QWidget* context, QString file,
                                                                            QSize windowSize);

    // The cut's size after scaling to meet the box (also upwards), each side rounded.
    [[nodiscard]] static QSize scaledSize(QSize cut, int maxWidth, int maxHeight);
    // PNG when the source path ends in ".png" in any letter case, else JPEG.
    [[nodiscard]] static bool writesPng(const QString& sourcePath);
    // Scales and encodes the cut bytes (written unchanged when they do not decode) into
    // "crop_<ms>.png|jpg" under the temporary folder. Throws with the reason on failure.
    [[nodiscard]] static QString writeCut(const QByteArray& cutBytes, const QString& sourcePath, int maxWidth,
                                          int maxHeight);
    // Copies a picture into the documents folder as "<prefix><epoch ms>.jpg" (whatever its content)
    // and answers the copy's path. Throws with the reason when it cannot.
    [[nodiscard]] static QString copyToDocuments(const QString& file, const QString& prefix);
    // Writes the application's picture into the documents folder as "avatar_<epoch ms>.jpg", the
    // avatar of a role that came without one; answers its path. Throws with the reason when it
    // cannot.
    [[nodiscard]] static QString writeDefaultAvatar();
};

}  // namespace vorel
