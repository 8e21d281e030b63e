#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QWidget>
#include <functional>
#include <memory>

namespace vorel {

class AppNavigator;
class FloatingLayerObserver;
class ToastMessenger;

// The root view: the window-drag strip over the navigator's pages, toasts and the floating layer
// above them. It follows the theme colour and UI language streams: a new colour restyles the
// whole application, a new language retranslates every widget; the open pages stay.
class VOREL_EXPORT MyApp final : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(QColor startColor, QWidget* parent = nullptr);
    ~MyApp() override;

    [[nodiscard]] AppNavigator* navigator() const { return m_navigator; }
    [[nodiscard]] ToastMessenger* messenger() const { return m_messenger; }

    // The floating ball's layer: when set, built once per root view and kept above every page.
    static void setFloatingLayerFactory(std::function<QWidget*(QWidget* root)> factory);

private:
    void rebuild();
    void applyLanguage();

    AppNavigator* m_navigator;
    ToastMessenger* m_messenger;
    std::unique_ptr<FloatingLayerObserver> m_observer;
};

}  // namespace vorel
