#pragma once

#include "platform/plugin.h"

#include <QPoint>
#include <QSize>

class QWidget;

namespace vorel {

// Window events for listeners of the main window.
class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual void onWindowResized() {}
    virtual void onWindowMoved() {}
    virtual void onWindowClose() {}
};

// The main window: size, position, centring, title bar, always-on-top, show and focus, events,
// and the content App puts into it.
class WindowManager : public Plugin {
public:
    static constexpr const char* kPluginKey = "window manager";

    struct Options {
        QSize size;
        bool center = false;
        bool alwaysOnTop = false;
        bool titleBarHidden = true;
    };

    // Leaves full-screen, maximised and minimised states and applies `options`; the window is not
    // shown yet.
    virtual void applyOptions(const Options& options) = 0;

    [[nodiscard]] virtual QSize size() const = 0;
    [[nodiscard]] virtual QPoint position() const = 0;
    virtual void setPosition(QPoint topLeft) = 0;
    // Centres the window on the display under the pointer (the primary display when none is).
    virtual void center() = 0;
    virtual void setTitleBarHidden(bool hidden) = 0;
    virtual void setAlwaysOnTop(bool onTop) = 0;
    [[nodiscard]] virtual bool isAlwaysOnTop() const = 0;
    [[nodiscard]] virtual bool isFrameless() const = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
    [[nodiscard]] virtual bool isVisible() const = 0;
    // Starts a move of the window by the pointer (the drag strip); false when the desktop refuses.
    virtual bool startDragMove() = 0;
    virtual void moveBy(QPoint delta) = 0;

    // Replaces the window's content; the window takes ownership of `content`.
    virtual void setContent(QWidget* content) = 0;
    [[nodiscard]] virtual QWidget* content() const = 0;
    [[nodiscard]] virtual QWidget* window() const = 0;

    virtual void addListener(WindowListener* listener) = 0;
    virtual void removeListener(WindowListener* listener) = 0;
};

}  // namespace vorel
