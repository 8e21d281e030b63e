#pragma once

#include "core/ui/floating_layer_observer.h"
#include "platform/vorel_export.h"

#include <QColor>
#include <QWidget>
#include <functional>
#include <memory>

namespace vorel {

class AppContext;
class AppNavigator;
class DoubleClickTail;
class ToastMessenger;

// The root view: the window-drag strip (with the window's controls) over the navigator's pages,
// toasts and the floating layer above them, and the frameless window's resize border around it
// all. It follows the theme colour and UI language streams: a new colour restyles the
// whole application, a new language retranslates every widget; the open pages stay.
class VOREL_EXPORT MyApp final : public QWidget {
    Q_OBJECT
public:
    // What floats above every page: the floating ball's layer, built once per root view (it may
    // place further widgets, the panel, beside itself in the root), and how the root navigator's
    // observer hides the panel under dialogs. Empty: nothing floats.
    struct FloatingLayer {
        std::function<QWidget*(QWidget* root)> build;
        FloatingLayerObserver::PanelControl panel;
    };

    // The navigator opens the routes of `context` and is the world's while this view lives.
    MyApp(AppContext& context, QColor startColor, FloatingLayer floating = {}, QWidget* parent = nullptr);
    ~MyApp() override;

    [[nodiscard]] AppNavigator* navigator() const { return m_navigator; }
    [[nodiscard]] ToastMessenger* messenger() const { return m_messenger; }

private:
    void rebuild();
    void applyLanguage();

    AppNavigator* m_navigator;
    ToastMessenger* m_messenger;
    FloatingLayerObserver::PanelControl m_panel;
    std::unique_ptr<FloatingLayerObserver> m_observer;
    std::unique_ptr<DoubleClickTail> m_doubleClickTail;  // a double click's second half after a close
};

}  // namespace vorel
