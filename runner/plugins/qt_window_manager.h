#pragma once

#include "platform/window_manager.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QMainWindow;

namespace vorel {

class ScreenInfo;

// The window manager over the runner's QMainWindow. Window events reach the listeners through an
// event filter on the window.
class QtWindowManager : public QObject, public WindowManager {
    Q_OBJECT
public:
    // `screens` answers "which display is under the pointer" for centring.
    QtWindowManager(QMainWindow* window, const ScreenInfo* screens);

    void applyOptions(const Options& options) override;
    QSize size() const override;
    QPoint position() const override;
    void setPosition(QPoint topLeft) override;
    void center() override;
    void setTitleBarHidden(bool hidden) override;
    void setAlwaysOnTop(bool onTop) override;
    bool isAlwaysOnTop() const override;
    bool isFrameless() const override;
    void show() override;
    void focus() override;
    bool isVisible() const override;
    bool startDragMove() override;
    void moveBy(QPoint delta) override;
    void setContent(QWidget* content) override;
    QWidget* content() const override;
    QWidget* window() const override;
    void addListener(WindowListener* listener) override;
    void removeListener(WindowListener* listener) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setFlag(Qt::WindowType flag, bool on);

    QPointer<QMainWindow> m_window;
    // The window the filter watches, compared as a plain address: events still arrive while the
    // window is being destroyed, when it may no longer be cast to a QMainWindow (nor read through
    // m_window, whose access casts).
    const QObject* m_watched = nullptr;
    const ScreenInfo* m_screens;
    QList<WindowListener*> m_listeners;
};

}  // namespace vorel
