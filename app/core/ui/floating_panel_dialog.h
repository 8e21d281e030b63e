#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>

class QVariantAnimation;

namespace vorel {

class AppNavigator;
class AppRoutes;
class PreferenceValueStore;

// The floating creator panel: a movable, resizable window inside the application window with a
// page stack of its own (the "/creator/…" routes; any other name opens the shortcut page). It is
// not modal: the page beneath stays usable, and its own dialogs stay inside it. Minimizing only
// hides it, so its pages, size and place are there again when the ball opens it next. It shows
// while the floating ball controller says the panel is open.
class VOREL_EXPORT FloatingPanelDialog final : public QWidget {
    Q_OBJECT
public:
    // What minimizing needs of the chat pages: whether one runs a request, the question whether
    // to refresh them (answers true to refresh) and the refresh itself.
    struct Hooks {
        // The world's routes, whose "/creator/…" ones are the panel's pages.
        const AppRoutes* routes = nullptr;
        std::function<bool()> anyRequesting;
        std::function<QCoro::Task<bool>(QWidget* context)> confirmRefresh;
        std::function<void()> refreshActive;
    };

    static constexpr double kMinFactor = 0.5;
    static constexpr double kMaxFactor = 0.8;

    // Lies over `root` (the window content) and follows its size. `preferences` may be null: the
    // home route is then not stored.
    FloatingPanelDialog(PreferenceValueStore* preferences, Hooks hooks, QWidget* root);
    ~FloatingPanelDialog() override;

    [[nodiscard]] AppNavigator* navigator() const { return m_navigator; }
    [[nodiscard]] double widthFactor() const { return m_widthFactor; }
    [[nodiscard]] double heightFactor() const { return m_heightFactor; }
    // The panel's place in the window content, as the last layout computed it.
    [[nodiscard]] QRectF panelRect() const;

    // The header's and the handle's drags, in logical pixels.
    void moveBy(QPointF delta);
    void resizeBy(QPointF delta);
    // The home button: a fresh shortcut page as the only page.
    void goRoot();
    // The minimize button.
    QCoro::Task<void> minimize();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void followController();
    void layoutPanel();
    [[nodiscard]] QSizeF windowSize() const;
    void startOpening();

    PreferenceValueStore* m_preferences;
    Hooks m_hooks;
    QPointer<QWidget> m_root;
    AppNavigator* m_navigator;
    QWidget* m_handle;
    double m_x = 0;
    double m_y = 0;
    bool m_positioned = false;
    double m_widthFactor = kMaxFactor;
    double m_heightFactor = 0.6;
    QVariantAnimation* m_opening = nullptr;
    bool m_opened = false;
};

}  // namespace vorel
