#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QWidget>

class QVBoxLayout;

namespace vorel {

// A rounded, filled box around one message's content, optionally with a soft shadow painted
// around it (drawn, not a graphics effect, so a region of it renders the same pixels as the whole).
// A click on it (without a drag) is reported as tapped().
class VOREL_EXPORT BubbleFrame final : public QWidget {
    Q_OBJECT
public:
    BubbleFrame(QColor fill, int radius, int padding, bool shadow, QWidget* parent = nullptr);

    // Puts `content` inside the box (the box takes it over).
    void setContent(QWidget* content);
    void setFill(const QColor& fill);
    [[nodiscard]] QColor fill() const { return m_fill; }
    // How far the shadow reaches beyond the box on each side.
    [[nodiscard]] int shadowMargin() const { return m_shadow ? kShadow : 0; }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    static constexpr int kShadow = 6;

    QColor m_fill;
    int m_radius;
    bool m_shadow;
    bool m_pressed = false;
    QVBoxLayout* m_layout;
};

}  // namespace vorel
