#pragma once

#include "core/ui/web_picture_loader.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <optional>

class QToolButton;
class QVariantAnimation;

namespace vorel {

class ZoomableImageView;

// The pictures of one moment over a black page: every picture of the moment (also those the feed
// row leaves out), one a page, starting at the one tapped. Pages change by dragging a picture that
// is not zoomed in, by the arrow keys and by the buttons at the sides; a drag past either end
// springs back. Each picture zooms on its own. The bar's share button shares the address of the
// picture the page opened at; the edit button, shown only when pictures may be replaced, closes the
// page with the result "edit".
class VOREL_EXPORT MomentsGalleryPage final : public QWidget {
    Q_OBJECT
public:
    struct Arguments {
        QStringList images;
        int index = 0;
        QString momentId;
        bool editable = false;
        WebPictureLoader::Options pictures;
    };
    static constexpr const char* kEditResult = "edit";

    explicit MomentsGalleryPage(Arguments arguments, QWidget* parent = nullptr);

    [[nodiscard]] static QVariant argumentsToVariant(const Arguments& arguments);
    [[nodiscard]] static Arguments argumentsFromVariant(const QVariant& value);

    [[nodiscard]] int currentIndex() const { return m_current; }
    [[nodiscard]] int pageCount() const { return int(m_views.size()); }
    [[nodiscard]] ZoomableImageView* view(int index) const;
    void showPage(int index, bool animated = true);
    void next();
    void previous();
    [[nodiscard]] QCoro::Task<void> shareImage();

    [[nodiscard]] QToolButton* editButton() const { return m_edit; }
    [[nodiscard]] QToolButton* shareButton() const { return m_share; }
    [[nodiscard]] QToolButton* previousButton() const { return m_previous; }
    [[nodiscard]] QToolButton* nextButton() const { return m_next; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void placePages();
    void settle(int index);
    void loadNear(int index);
    void updateButtons();

    Arguments m_arguments;
    int m_start = 0;
    int m_current = 0;
    double m_offset = 0;  // pixels the strip is moved from the current page (drag or animation)
    std::optional<double> m_dragFrom;
    QWidget* m_strip;
    QList<ZoomableImageView*> m_views;
    QWidget* m_bar;
    QToolButton* m_edit = nullptr;
    QToolButton* m_share;
    QToolButton* m_previous;
    QToolButton* m_next;
    QVariantAnimation* m_animation;
};

}  // namespace vorel
