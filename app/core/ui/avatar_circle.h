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
    // As setSource(), with the file decoded on a worker thread at the circle's size and kept in a
    // small cache shared by every circle: a long list of them shows each at once when it has been
    // seen before, and draws the plain circle meanwhile otherwise.
    void setSourceOffThread(const QString& storedOrPath);
    [[nodiscard]] bool hasPicture() const { return !m_pixmap.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_pixmap;
    // The source asked for last (a decode that ends after another was asked for is dropped).
    QString m_source;
};

}  // namespace vorel
