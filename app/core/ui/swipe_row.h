#pragma once

#include "core/ui/swipe_gesture.h"
#include "platform/vorel_export.h"

#include <QWidget>
#include <vector>

namespace vorel {

// A list row that a horizontal drag moves aside: towards its end it uncovers a red ground with a
// white delete icon, towards its start a dark ground with an edit icon. Releasing past the
// gesture's threshold runs that direction's action and the row springs back; the actions are in
// the row's context menu too. A press and release without a drag is a tap. Without actions the
// row only reports taps.
class VOREL_EXPORT SwipeRow final : public QWidget {
    Q_OBJECT
public:
    SwipeRow(QWidget* content, std::vector<SwipeGesture::Action> actions, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* content() const { return m_content; }
    [[nodiscard]] SwipeGesture* gesture() const { return m_gesture; }
    // How far the row is dragged now (negative: towards its start).
    [[nodiscard]] int offset() const { return m_dx; }

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setOffset(int dx);

    QWidget* m_content;
    SwipeGesture* m_gesture = nullptr;
    int m_dx = 0;
    bool m_pressed = false;
};

}  // namespace vorel
