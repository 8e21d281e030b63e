#pragma once

#include "core/ui/navigator_observer.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QDialog;
class QMenu;
class QStackedWidget;

namespace vorel {

class RouteCompletion;

// The application's page stack with named routes. Pages are pushed, popped and replaced; a push can
// be awaited for the result the page is popped with. Dialogs and menus go through the navigator
// too, as popup routes, so observers see them. Overlay entries float above the pages. Each world's
// root view makes one; a widget finds its own through `of()`, code without a widget is handed it.
//
// A page pushed while a modal dialog of the navigator's window is open (a page opened from the
// dialog) would sit under the dialog and be blocked by it: it is shown instead in a window-modal
// host over that dialog, covering the navigator's area, so it is on top and takes input. It is
// still an ordinary route: popped, awaited and observed like any other page.
//
// A navigator nested inside another view (the floating panel's) is embedded: its dialogs show
// inside its own area under a barrier that covers only that area, so the rest of the window stays
// usable, and a page opened from such a dialog is hosted over it in the same area.
//
// A page that awaits something holds a QPointer to itself (or an AliveGuard) and returns after the
// wait when it is gone: a popped page is deleted.
class VOREL_EXPORT AppNavigator final : public QWidget {
    Q_OBJECT
public:
    using RouteBuilder = std::function<QWidget*(const QVariant& arguments)>;

    explicit AppNavigator(QWidget* parent = nullptr);
    ~AppNavigator() override;

    // The navigator a widget lives in: the nearest enclosing one (a navigator is its own), as inside a
    // panel with a navigator of its own; else the one of the window the widget's window stands over
    // (a dialog's, a menu's). Null for a widget in no window with a navigator.
    [[nodiscard]] static AppNavigator* of(const QWidget* widget);
    // The window's own navigator around `widget`, past any embedded one (a panel's).
    [[nodiscard]] static AppNavigator* rootOf(const QWidget* widget);

    void setRoutes(QHash<QString, RouteBuilder> routes) { m_routes = std::move(routes); }
    void registerRoute(const QString& name, RouteBuilder builder) { m_routes.insert(name, std::move(builder)); }
    [[nodiscard]] bool hasRoute(const QString& name) const { return m_routes.contains(name); }
    // Builds the page for a name without a route (none: such a name opens nothing).
    void setFallbackRoute(RouteBuilder builder) { m_fallback = std::move(builder); }

    void setEmbedded(bool embedded) { m_embedded = embedded; }
    [[nodiscard]] bool isEmbedded() const { return m_embedded; }
    // What a dialog of this navigator takes as its parent: the window, or the navigator itself
    // when it is embedded (so the dialog finds its way back here).
    [[nodiscard]] QWidget* dialogParent();

    // The new page, or nullptr for an unknown route. A page whose builder throws is replaced by the
    // error view. A popped keep-alive page is hidden instead of deleted and shown again, as it
    // was, by the next keep-alive push of its route name.
    QWidget* pushNamed(const QString& name, const QVariant& arguments = {}, bool keepAlive = false);
    // Takes ownership of `page`.
    QWidget* push(QWidget* page, const QString& name = {}, const QVariant& arguments = {});
    // Push and wait until the page is popped; its result (invalid when removed without one).
    [[nodiscard]] QCoro::Task<QVariant> pushNamedForResult(QString name, QVariant arguments = {});
    [[nodiscard]] QCoro::Task<QVariant> pushForResult(QWidget* page, QString name = {});

    // Pops the top page with `result`; false when only one page is left.
    bool pop(const QVariant& result = {});
    // Pops pages until the one named `name` is on top (or one page is left).
    void popUntil(const QString& name);
    // Replaces the top page by a new one; the old page's waiter gets `result`.
    QWidget* pushReplacementNamed(const QString& name, const QVariant& arguments = {}, const QVariant& result = {});
    // Removes every page and pushes `name`: afterwards it is the only page.
    QWidget* pushNamedAndRemoveAll(const QString& name, const QVariant& arguments = {});

    [[nodiscard]] bool canPop() const { return m_pages.size() > 1; }
    [[nodiscard]] int depth() const { return int(m_pages.size()); }
    [[nodiscard]] QStringList routeNames() const;
    [[nodiscard]] QWidget* currentPage() const;

    // Shows `dialog` as a popup route (window-modally, or inside the navigator's area when it is
    // embedded) and waits for its result code; the caller keeps ownership. No nested event loop
    // runs.
    [[nodiscard]] QCoro::Task<int> showDialog(QDialog* dialog);
    // Shows `menu` at `globalPos` as a popup route; the chosen action or nullptr.
    [[nodiscard]] QCoro::Task<QAction*> showMenu(QMenu* menu, QPoint globalPos);
    [[nodiscard]] int openPopupCount() const { return m_openPopups; }

    // Floats `entry` above the pages (it keeps its own geometry unless `fill`). Takes ownership.
    void insertOverlay(QWidget* entry, bool fill = false);
    void removeOverlay(QWidget* entry);

    void addObserver(NavigatorObserver* observer);
    void removeObserver(NavigatorObserver* observer);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Entry {
        Route route;
        bool keepAlive = false;
        std::shared_ptr<RouteCompletion> completion;
        QPointer<QDialog> host;  // set for a page shown over a modal dialog
    };

    QWidget* buildPage(const QString& name, const QVariant& arguments);
    QWidget* pushEntry(QWidget* page, const QString& name, const QVariant& arguments, bool keepAlive);
    // The open modal window of this navigator's window that a new page must sit above, if any.
    [[nodiscard]] QWidget* openModal() const;
    // Shows the entry's page: in the page stack, or in a host over `modal` when one is given.
    void placePage(Entry& entry, QWidget* modal);
    void showTopInStack();
    void discard(Entry& entry, const QVariant& result);
    void raiseOverlays();
    [[nodiscard]] QCoro::Task<int> showEmbeddedDialog(QDialog* dialog);
    void placeEmbeddedDialog(QWidget* barrier, QDialog* dialog) const;
    const Route* topRoute() const;
    // A popup (dialog, menu) counted and announced as it opens and as it closes.
    Route openPopup(QWidget* popup);
    void closePopup(const Route& route);
    void notifyPush(const Route& route, const Route* previous);
    void notifyPop(const Route& route, const Route* previous);

    QHash<QString, RouteBuilder> m_routes;
    RouteBuilder m_fallback;
    bool m_embedded = false;
    QList<QPointer<QWidget>> m_barriers;  // embedded dialogs open, the top one last
    QStackedWidget* m_stack;
    std::vector<Entry> m_pages;
    QHash<QString, QPointer<QWidget>> m_keptAlive;
    QList<QPointer<QWidget>> m_overlays;
    QList<QPointer<QWidget>> m_fillOverlays;
    QList<NavigatorObserver*> m_observers;
    int m_openPopups = 0;
};

// Completes the wait of `pushForResult` when its page leaves the stack.
class VOREL_EXPORT RouteCompletion final : public QObject {
    Q_OBJECT
public:
    void complete(const QVariant& result) {
        if (m_done) return;
        m_done = true;
        m_result = result;
        Q_EMIT completed(result);
    }
    [[nodiscard]] bool done() const { return m_done; }
    [[nodiscard]] QVariant result() const { return m_result; }
Q_SIGNALS:
    void completed(const QVariant& result);

private:
    bool m_done = false;
    QVariant m_result;
};

}  // namespace vorel
