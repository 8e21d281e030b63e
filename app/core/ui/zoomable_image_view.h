#pragma once

#include "core/ui/web_picture_loader.h"
#include "platform/vorel_export.h"

#include <QImage>
#include <QPointF>
#include <QWidget>
#include <optional>

namespace vorel {

// One web picture that the wheel zooms about the pointer, from 0.8 times the scale at which the
// whole picture fits the view up to twice the scale at which it covers the view; it opens fitted
// and centred. A picture larger than the view is moved by dragging; otherwise the drag is left to
// the parent (a gallery pages with it). The caller's views show while it loads and when it cannot
// be had. Loading starts with load(), so a gallery fetches only the pictures near the one shown.
class VOREL_EXPORT ZoomableImageView final : public QWidget {
    Q_OBJECT
public:
    enum class State { Idle, Loading, Shown, Error };

    ZoomableImageView(QString address, WebPictureLoader::Options options, QWidget* parent = nullptr);

    // `placeholder` and `errorView` are optional; the view takes them over and centres them.
    void setViews(QWidget* placeholder, QWidget* errorView);
    // Starts loading once; later calls do nothing.
    void load();
    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] QString address() const { return m_address; }
    [[nodiscard]] double scale() const { return m_scale; }
    [[nodiscard]] double fitScale() const;
    [[nodiscard]] double coverScale() const;
    [[nodiscard]] double minScale() const { return 0.8 * fitScale(); }
    [[nodiscard]] double maxScale() const { return 2.0 * coverScale(); }
    // Zooms by `factor` about `anchor` (view coordinates), within the limits.
    void zoomBy(double factor, QPointF anchor);
    // Back to the fitted, centred picture.
    void resetZoom();
    // Whether the picture is larger than the view, so a drag moves it.
    [[nodiscard]] bool canPan() const;

Q_SIGNALS:
    void stateChanged(vorel::ZoomableImageView::State state);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setState(State state);
    void placeViews();
    void clampOffset();
    [[nodiscard]] QRectF pictureRect() const;

    QString m_address;
    WebPictureLoader::Options m_options;
    State m_state = State::Idle;
    QImage m_image;
    double m_scale = 1.0;
    QPointF m_center;  // the picture point shown at the view's centre
    bool m_fitted = true;
    std::optional<QPointF> m_panFrom;
    QWidget* m_placeholder = nullptr;
    QWidget* m_errorView = nullptr;
};

}  // namespace vorel
