#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <QWidget>
#include <optional>

namespace vorel {

class BackgroundImage;

// One line for a picture reference (a web address, or a portable or absolute path): a small square
// thumbnail followed by a label and the shortened reference. An empty reference shows nothing and
// takes no space. Tapping it does nothing.
class VOREL_EXPORT UrlImagePreview final : public QWidget {
    Q_OBJECT
public:
    // `edge`: width and height of the thumbnail in logical pixels.
    UrlImagePreview(std::optional<QString> image, int edge, QString label, QWidget* parent = nullptr);

    void setImage(std::optional<QString> image);

    // A reference of at most 40 characters whole, a longer one as its first 18 characters, "..."
    // and its last 18.
    [[nodiscard]] static QString formatUrl(const QString& reference);

    // The line as shown before eliding: the label followed directly by the shortened reference.
    [[nodiscard]] QString text() const;
    [[nodiscard]] BackgroundImage* thumbnail() const { return m_picture; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void layoutThumbnail();

    std::optional<QString> m_image;
    int m_edge;
    QString m_label;
    BackgroundImage* m_picture;
};

}  // namespace vorel
