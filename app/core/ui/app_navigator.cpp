#include "core/ui/app_navigator.h"

#include "core/error_funnel.h"
#include "core/error_text.h"
#include "core/ui/error_view_widget.h"
#include "core/ui/floating_dialog_frame.h"
#include "core/ui/layout_helpers.h"
#include "platform/log.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <exception>
#include <memory>

namespace vorel {

namespace {
// Relays the end of a popup (dialog finished, menu hidden, or either destroyed) to its waiter.
class PopupRelay final : public QObject {
    Q_OBJECT
public:
    explicit PopupRelay(QObject* popup) {
        connect(popup, &QObject::destroyed, this, [this] { Q_EMIT done(QDialog::Rejected); });
    }
Q_SIGNALS:
    void done(int result);
};

// The window of a page opened over a modal dialog: frameless and window-modal over it, so the page
// stays on top and takes input while the dialog waits beneath. Escape and closing the window go
// back like the page's own back control.
class PageHost final : public QDialog {
public:
    PageHost(QWidget* page, QWidget* over, std::function<void()> back)
        : QDialog(over, Qt::Dialog | Qt::FramelessWindowHint), m_back(std::move(back)) {
        setObjectName(QStringLiteral("navigatorPageHost"));
        setWindowModality(Qt::WindowModal);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(page);
        page->show();
    }
    void reject() override {
        if (m_back) m_back();
    }

private:
    std::function<void()> m_back;
};

// What covers an embedded navigator while one of its dialogs is open: a shade that takes every
// click meant for the pages beneath, with the dialog inside it.
class DialogBarrier final : public QWidget {
public:
    explicit DialogBarrier(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("navigatorDialogBarrier"));
        setAttribute(Qt::WA_NoMousePropagation);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 115));
    }
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void wheelEvent(QWheelEvent* e) override { e->accept(); }
};

constexpr int kEmbeddedDialogMargin = 12;
constexpr int kEmbeddedDialogMinWidth = 160;
constexpr int kEmbeddedDialogMinHeight = 80;
}  // namespace

AppNavigator::AppNavigator(QWidget* parent) : QWidget(parent), m_stack(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("appNavigator"));
}

AppNavigator::~AppNavigator() {
    // Whoever awaits a page's result learns that it is gone.
    for (auto& e : m_pages)
        if (e.completion) e.completion->complete({});
}

AppNavigator* AppNavigator::of(const QWidget* widget) {
    const QWidget* outermost = nullptr;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* nav = qobject_cast<AppNavigator*>(const_cast<QWidget*>(w))) return nav;
        outermost = w;
    }
    // A window of its own (a dialog, a menu, a page hosted over a dialog) stands over the window it
    // was opened from: its navigator is that window's own, not one embedded in a panel there.
    if (!outermost) return nullptr;
    const auto found = outermost->findChildren<AppNavigator*>();
    for (AppNavigator* nav : found)
        if (!nav->isEmbedded()) return nav;
    return nullptr;
}

AppNavigator* AppNavigator::rootOf(const QWidget* widget) {
    AppNavigator* nav = of(widget);
    while (nav && nav->isEmbedded()) nav = of(nav->parentWidget());
    return nav;
}

QWidget* AppNavigator::dialogParent() { return m_embedded ? static_cast<QWidget*>(this) : window(); }

QWidget* AppNavigator::buildPage(const QString& name, const QVariant& arguments) {
    auto it = m_routes.constFind(name);
    const RouteBuilder* builder = it != m_routes.constEnd() ? &*it : (m_fallback ? &m_fallback : nullptr);
    if (!builder) {
        logLine(QStringLiteral("未知路由: ") + name);
        return nullptr;
    }
    try {
        return (*builder)(arguments);
    } catch (...) {
        const QString error = errorText(std::current_exception());
        logLine(QStringLiteral("构建错误小部件: ") + error);
        return new ErrorViewWidget(error, QString());
    }
}

QWidget* AppNavigator::pushNamed(const QString& name, const QVariant& arguments, bool keepAlive) {
    if (keepAlive) {
        if (QPointer<QWidget> kept = m_keptAlive.take(name); kept) return pushEntry(kept, name, arguments, true);
    }
    QWidget* page = buildPage(name, arguments);
    if (!page) return nullptr;
    return pushEntry(page, name, arguments, keepAlive);
}

QWidget* AppNavigator::push(QWidget* page, const QString& name, const QVariant& arguments) {
    if (!page) return nullptr;
    return pushEntry(page, name, arguments, false);
}

QWidget* AppNavigator::pushEntry(QWidget* page, const QString& name, const QVariant& arguments, bool keepAlive) {
    const Route* previous = topRoute();
    Route previousCopy = previous ? *previous : Route{};
    Entry entry;
    entry.route = Route{name, arguments, false, page};
    entry.keepAlive = keepAlive;
    entry.completion = std::make_shared<RouteCompletion>();
    placePage(entry, openModal());
    m_pages.push_back(std::move(entry));
    raiseOverlays();
    notifyPush(m_pages.back().route, previous ? &previousCopy : nullptr);
    return page;
}

QWidget* AppNavigator::openModal() const {
    if (m_embedded) {
        for (auto it = m_barriers.crbegin(); it != m_barriers.crend(); ++it)
            if (*it) return *it;
        return nullptr;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return nullptr;
    // A modal window of another top-level window does not cover this navigator.
    for (QWidget* w = modal; w; w = w->parentWidget())
        if (w == window()) return modal;
    return nullptr;
}

void AppNavigator::placePage(Entry& entry, QWidget* modal) {
    QWidget* page = entry.route.widget;
    if (!modal) {
        m_stack->addWidget(page);
        m_stack->setCurrentWidget(page);
        return;
    }
    QPointer<QWidget> guard(page);
    auto* host = new PageHost(page, modal, [this, guard] {
        if (guard && currentPage() == guard) pop();
    });
    if (m_embedded) {
        // Inside the navigator's own area, above the barrier of the dialog it was opened from.
        host->setParent(this, Qt::Widget);
        host->setGeometry(rect());
        entry.host = host;
        host->show();
        host->raise();
        page->setFocus();
        return;
    }
    // The navigator's area, and the whole of the dialog it was opened from when that dialog covers
    // more (an editor as large as the window, over the drag strip too): the page lies exactly over
    // what opened it instead of a strip lower.
    QRect area(mapToGlobal(QPoint(0, 0)), size());
    if (modal->isWindow() && modal->isVisible()) area = area.united(modal->geometry());
    host->setGeometry(area);
    entry.host = host;
    host->show();
    host->raise();
    host->activateWindow();
}

void AppNavigator::showTopInStack() {
    // A hosted page has its own window; the stack keeps showing the page beneath it.
    for (auto it = m_pages.rbegin(); it != m_pages.rend(); ++it) {
        if (it->host || !it->route.widget) continue;
        m_stack->setCurrentWidget(it->route.widget);
        return;
    }
}

QCoro::Task<QVariant> AppNavigator::pushNamedForResult(QString name, QVariant arguments) {
    QPointer<AppNavigator> self(this);
    if (!pushNamed(name, arguments)) co_return QVariant();
    std::shared_ptr<RouteCompletion> completion = m_pages.back().completion;
    if (!completion->done()) co_await qCoro(completion.get(), &RouteCompletion::completed);
    co_return completion->result();
}

QCoro::Task<QVariant> AppNavigator::pushForResult(QWidget* page, QString name) {
    if (!push(page, name)) co_return QVariant();
    std::shared_ptr<RouteCompletion> completion = m_pages.back().completion;
    if (!completion->done()) co_await qCoro(completion.get(), &RouteCompletion::completed);
    co_return completion->result();
}

void AppNavigator::discard(Entry& entry, const QVariant& result) {
    QWidget* page = entry.route.widget;
    if (page) {
        if (m_stack->indexOf(page) >= 0) m_stack->removeWidget(page);
        if (entry.keepAlive && !entry.route.name.isEmpty()) {
            page->hide();
            page->setParent(this);
            page->hide();
            m_keptAlive.insert(entry.route.name, page);
        } else {
            page->hide();
            page->deleteLater();
        }
    }
    if (entry.host) {
        // Deleting the host would take a page it still holds along.
        entry.host->hide();
        entry.host->deleteLater();
    }
    if (entry.completion) entry.completion->complete(result);
}

bool AppNavigator::pop(const QVariant& result) {
    if (m_pages.size() <= 1) return false;
    Entry entry = std::move(m_pages.back());
    m_pages.pop_back();
    showTopInStack();
    const Route popped = entry.route;
    discard(entry, result);
    notifyPop(popped, topRoute());
    return true;
}

void AppNavigator::popUntil(const QString& name) {
    while (m_pages.size() > 1 && m_pages.back().route.name != name) pop();
}

QWidget* AppNavigator::pushReplacementNamed(const QString& name, const QVariant& arguments, const QVariant& result) {
    QWidget* page = buildPage(name, arguments);
    if (!page) return nullptr;
    if (m_pages.empty()) return pushEntry(page, name, arguments, false);
    Entry old = std::move(m_pages.back());
    m_pages.pop_back();
    Entry entry;
    entry.route = Route{name, arguments, false, page};
    entry.completion = std::make_shared<RouteCompletion>();
    // The new page takes the old one's place: over the same dialog when the old one was hosted.
    placePage(entry, old.host ? old.host->parentWidget() : openModal());
    m_pages.push_back(std::move(entry));
    const Route oldRoute = old.route;
    discard(old, result);
    raiseOverlays();
    for (auto* o : std::as_const(m_observers)) o->didReplace(m_pages.back().route, oldRoute);
    return page;
}

QWidget* AppNavigator::pushNamedAndRemoveAll(const QString& name, const QVariant& arguments) {
    QWidget* page = buildPage(name, arguments);
    if (!page) return nullptr;
    std::vector<Entry> old = std::move(m_pages);
    m_pages.clear();
    // Hosts of the pages going away must not become the new page's parent.
    for (auto& e : old)
        if (e.host) e.host->hide();
    pushEntry(page, name, arguments, false);
    for (auto it = old.rbegin(); it != old.rend(); ++it) {
        const Route removed = it->route;
        discard(*it, {});
        for (auto* o : std::as_const(m_observers)) o->didRemove(removed);
    }
    return page;
}

QStringList AppNavigator::routeNames() const {
    QStringList names;
    for (const auto& e : m_pages) names << e.route.name;
    return names;
}

QWidget* AppNavigator::currentPage() const { return m_pages.empty() ? nullptr : m_pages.back().route.widget.data(); }

const Route* AppNavigator::topRoute() const { return m_pages.empty() ? nullptr : &m_pages.back().route; }

QCoro::Task<int> AppNavigator::showDialog(QDialog* dialog) {
    if (!dialog) co_return QDialog::Rejected;
    if (m_embedded) {
        auto shown = showEmbeddedDialog(dialog);
        co_return co_await std::move(shown);
    }
    QPointer<AppNavigator> self(this);
    QPointer<QDialog> guard(dialog);
    if (!dialog->parentWidget()) dialog->setParent(window(), dialog->windowFlags() | Qt::Dialog);
    auto relay = std::make_unique<PopupRelay>(dialog);
    connect(dialog, &QDialog::finished, relay.get(), &PopupRelay::done);
    const Route route = openPopup(dialog);
    placeDialogOver(dialog, dialog->parentWidget());
    // The window the dialog opens over: a modal one already open (an editor over the whole
    // window), else its parent's.
    QWidget* beneath = dialog->parentWidget()->window();
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != dialog && modal->isVisible())
        beneath = modal;
    auto frame = std::make_unique<FloatingDialogFrame>(dialog, beneath);
    const QPointer<QWidget> ownParent = dialog->parentWidget();
    const bool lightweight = FloatingDialogFrame::closesOnOutsideClick(dialog);
    if (lightweight) {
        // Not modal, so the click beside it reaches the shade; over a modal window (an editor) it
        // becomes that window's child for the while, which the modal window does not block.
        if (beneath != ownParent->window()) dialog->setParent(beneath, dialog->windowFlags());
        dialog->show();
        dialog->activateWindow();
    } else {
        dialog->open();
    }
    const int result = co_await qCoro(relay.get(), &PopupRelay::done);
    frame.reset();
    if (lightweight && guard && ownParent && guard->parentWidget() != ownParent)
        guard->setParent(ownParent, guard->windowFlags());
    if (self) closePopup(route);
    co_return result;
}

QCoro::Task<int> AppNavigator::showEmbeddedDialog(QDialog* dialog) {
    QPointer<AppNavigator> self(this);
    QPointer<QDialog> guard(dialog);
    // The dialog becomes a child of the barrier while it shows and goes back to its own parent
    // (hidden) afterwards, so whoever owns it still deletes it.
    const QPointer<QWidget> ownParent = dialog->parentWidget();
    const Qt::WindowFlags ownFlags = dialog->windowFlags();
    QPointer<QWidget> barrier = new DialogBarrier(this);
    m_barriers << barrier;
    barrier->setGeometry(rect());
    dialog->setParent(barrier, Qt::Widget);
    placeEmbeddedDialog(barrier, dialog);
    barrier->show();
    barrier->raise();
    dialog->show();
    dialog->setFocus();
    if (QWidget* first = dialog->nextInFocusChain(); first && first != dialog && dialog->isAncestorOf(first))
        first->setFocus();

    const Route route = openPopup(dialog);
    auto relay = std::make_unique<PopupRelay>(dialog);
    connect(dialog, &QDialog::finished, relay.get(), &PopupRelay::done);
    const int result = co_await qCoro(relay.get(), &PopupRelay::done);
    if (guard) {
        guard->hide();
        guard->setParent(ownParent, ownFlags);
        guard->setProperty("vorelEmbeddedSize", QVariant());
    }
    if (barrier) {
        barrier->hide();
        barrier->deleteLater();
    }
    if (self) {
        m_barriers.removeAll(barrier);
        m_barriers.removeAll(nullptr);
        closePopup(route);
    }
    co_return result;
}

void AppNavigator::placeEmbeddedDialog(QWidget* barrier, QDialog* dialog) const {
    // The size the dialog asked for (or its hint), within the navigator's area less a margin.
    static const char* const kWanted = "vorelEmbeddedSize";
    if (!dialog->property(kWanted).isValid())
        dialog->setProperty(kWanted, dialog->testAttribute(Qt::WA_Resized) ? dialog->size() : dialog->sizeHint());
    const QSize room = (barrier->size() - QSize(2, 2) * kEmbeddedDialogMargin).expandedTo(QSize(1, 1));
    const QSize wanted = dialog->property(kWanted)
                             .toSize()
                             .expandedTo(dialog->minimumSizeHint())
                             .expandedTo(QSize(kEmbeddedDialogMinWidth, kEmbeddedDialogMinHeight))
                             .boundedTo(room);
    // Made narrower than it asked for, wrapping text takes more lines: the height follows the width.
    QSize placed = wanted;
    if (QLayout* layout = dialog->layout(); layout && layout->hasHeightForWidth())
        placed.setHeight(
            std::min(std::max(wanted.height(), layout->totalHeightForWidth(wanted.width())), room.height()));
    const QRect area = barrier->rect();
    dialog->setGeometry(
        QRect(QPoint(area.center().x() - placed.width() / 2 + 1, area.center().y() - placed.height() / 2 + 1), placed));
}

QCoro::Task<QAction*> AppNavigator::showMenu(QMenu* menu, QPoint globalPos) {
    if (!menu) co_return nullptr;
    QPointer<AppNavigator> self(this);
    QPointer<QAction> chosen;
    auto relay = std::make_unique<PopupRelay>(menu);
    connect(menu, &QMenu::triggered, relay.get(), [&chosen](QAction* a) { chosen = a; });
    connect(menu, &QMenu::aboutToHide, relay.get(), [r = relay.get()] {
        // `triggered` follows `aboutToHide`: let it arrive first.
        QMetaObject::invokeMethod(
            r, [r] { Q_EMIT r->done(0); }, Qt::QueuedConnection);
    });
    const Route route = openPopup(menu);
    popupInsideWindow(menu, globalPos, this);
    (void)co_await qCoro(relay.get(), &PopupRelay::done);
    if (self) closePopup(route);
    co_return chosen.data();
}

Route AppNavigator::openPopup(QWidget* popup) {
    Route route{popup->objectName(), {}, true, popup};
    const Route* previous = topRoute();
    Route previousCopy = previous ? *previous : Route{};
    ++m_openPopups;
    notifyPush(route, previous ? &previousCopy : nullptr);
    return route;
}

void AppNavigator::closePopup(const Route& route) {
    m_openPopups = qMax(0, m_openPopups - 1);
    notifyPop(route, topRoute());
}

void AppNavigator::insertOverlay(QWidget* entry, bool fill) {
    if (!entry) return;
    entry->setParent(this);
    if (fill) {
        m_fillOverlays << entry;
        entry->setGeometry(rect());
    }
    m_overlays << entry;
    entry->show();
    entry->raise();
}

void AppNavigator::removeOverlay(QWidget* entry) {
    m_overlays.removeAll(entry);
    m_fillOverlays.removeAll(entry);
    if (entry) entry->deleteLater();
}

void AppNavigator::raiseOverlays() {
    for (const auto& o : std::as_const(m_overlays))
        if (o) o->raise();
}

void AppNavigator::addObserver(NavigatorObserver* observer) {
    if (observer && !m_observers.contains(observer)) m_observers << observer;
}

void AppNavigator::removeObserver(NavigatorObserver* observer) { m_observers.removeAll(observer); }

void AppNavigator::notifyPush(const Route& route, const Route* previous) {
    const auto observers = m_observers;
    for (auto* o : observers) o->didPush(route, previous);
}

void AppNavigator::notifyPop(const Route& route, const Route* previous) {
    const auto observers = m_observers;
    for (auto* o : observers) o->didPop(route, previous);
}

void AppNavigator::resizeEvent(QResizeEvent* event) {
    m_stack->setGeometry(rect());
    for (const auto& o : std::as_const(m_fillOverlays))
        if (o) o->setGeometry(rect());
    for (const auto& e : m_pages)
        if (e.host) e.host->setGeometry(m_embedded ? rect() : QRect(mapToGlobal(QPoint(0, 0)), size()));
    for (const auto& barrier : std::as_const(m_barriers)) {
        if (!barrier) continue;
        barrier->setGeometry(rect());
        for (auto* dialog : barrier->findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly))
            placeEmbeddedDialog(barrier, dialog);
    }
    QWidget::resizeEvent(event);
}

}  // namespace vorel

#include "app_navigator.moc"
