#pragma once

#include <QObject>
#include <QTimer>

class QWidget;

namespace vorel {

// A press held on a widget for half a second (the desktop form of a long press): `longPressed`
// fires while the button is still down, and the release that follows is swallowed so the widget
// does not also take it as a click. A shorter press reaches the widget as usual.
class LongPress final : public QObject {
    Q_OBJECT
public:
    static constexpr int kHoldMs = 500;
    explicit LongPress(QWidget* watched);

signals:
    void longPressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTimer m_timer;
    bool m_fired = false;
};

}  // namespace vorel
