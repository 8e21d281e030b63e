#pragma once

#include "platform/vorel_export.h"

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QRectF>

class QPushButton;

namespace vorel {

// The full-screen crop dialog: the picture with a frame of fixed aspect ratio (drawn as a circle
// when asked) that the user drags and resizes with the wheel. "Save" takes the cut and accepts;
// the close button rejects. Clicking outside does not dismiss it.
class VOREL_EXPORT CropDialog final : public QDialog {
    Q_OBJECT
public:
    CropDialog(QImage image, bool circle, double aspectRatio, const QString& title, QWidget* parent = nullptr);

    // The frame in picture pixels.
    [[nodiscard]] QRectF frame() const;
    void setFrame(const QRectF& frame);
    // After "Save": the cut as PNG bytes, or the reason it failed.
    [[nodiscard]] QByteArray cutBytes() const { return m_cutBytes; }
    [[nodiscard]] QString cutError() const { return m_cutError; }

private:
    void save();

    class CropView;
    CropView* m_view;
    QByteArray m_cutBytes;
    QString m_cutError;
};

}  // namespace vorel
