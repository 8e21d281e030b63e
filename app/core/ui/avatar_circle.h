#pragma once

#include "platform/vorel_export.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace vorel {

// A round picture from a stored avatar text ("rel://", "file://", an absolute path) or a file;
// a plain circle with a person glyph while there is none or it cannot be read.
class VOREL_EXPORT AvatarCircle final : public QWidget {
    Q_OBJECT
public:
    explicit AvatarCircle(int size, QWidget* parent = nullptr);

    void setSource(const QString& storedOrPath);
    [[nodiscard]] bool hasPicture() const { return !m_pixmap.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_pixmap;
};

}  // namespace vorel
