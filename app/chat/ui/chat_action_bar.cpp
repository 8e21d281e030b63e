/*
 * Shows a chat's pinned actions as a strip of icon buttons beside a "more" button that opens a
 * menu of actions. It carries out none of them: clicks leave as the actionChosen and pinToggled
 * signals. setState replaces the whole state and rebuilds the strip, while the menu is built
 * afresh from that state each time it opens. The strip is limited by the window's width and
 * scrolls sideways; a menu too tall for the window becomes one scrolling column.
 */
#include "chat/ui/chat_action_bar.h"

#include "chat/ui/chat_actions.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/owned_dialog.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/tap_area.h"

#include <QCoro/QCoroSignal>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidgetAction>

namespace vorel {

namespace {

constexpr int kWindowMargin = 96;  // what the strip leaves of the window's width
// Distance from the top of the "more" button down to the top of the menu.
constexpr int kMenuOffset = 48;
constexpr int kMenuMinWidth = 200;
constexpr int kMenuMaxWidth = 280;
constexpr int kRowHeight = 48;
constexpr int kRowMinWidth = 180;
constexpr int kMenuIcon = 20;
constexpr int kSeparatorHeight = 9;  // the scrolling column's rule between groups, as tall as a separator

const QColor kMenuStarGrey(158, 158, 158);

// Owns the menu from here until it has closed. It is shown through the navigator when the anchor
// still exists and has one; otherwise it pops up directly and the coroutine waits for aboutToHide.
// That signal comes just before the menu hides, so the menu is still in use when this resumes.
QCoro::Task<void> runMenu(QPointer<QWidget> anchor, QMenu* menu, QPoint at) {
    OwnedDialog<QMenu> owned(menu);
    AppNavigator* nav = anchor ? AppNavigator::of(anchor) : nullptr;
    if (nav) {
        auto showing = nav->showMenu(menu, at);
        (void)co_await std::move(showing);
    } else {
        menu->popup(at);
        (void)co_await qCoro(menu, &QMenu::aboutToHide);
    }
    // The row's own handler may still be on the stack of this turn.
    if (QMenu* shown = owned.release()) shown->deleteLater();
}

}  // namespace

ChatActionBar::ChatActionBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatActions"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_strip = new QScrollArea(this);
    m_strip->setObjectName(QStringLiteral("pinnedActionStrip"));
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row keeps the size fitStrip gives it, which may be wider than the strip; that excess is
    // what scrolls.
    m_strip->setWidgetResizable(false);
    m_strip->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_strip->viewport()->setAutoFillBackground(false);
    // Wheel events arrive at the viewport rather than at the scroll area, so the filter has to sit
    // there.
    m_strip->viewport()->installEventFilter(this);
    m_row = new QWidget();
    m_row->setAttribute(Qt::WA_TranslucentBackground, true);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(0);
    m_strip->setWidget(m_row);
    // The strip starts at its right end, and comes back there whenever its content changes.
    connect(m_strip->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int max) { m_strip->horizontalScrollBar()->setValue(max); });
    layout->addWidget(m_strip);

    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("chatMoreButton"));
    m_more->setIcon(paintedIcon(PaintedIcon::more, Qt::white));
    m_more->setIconSize(QSize(24, 24));
    m_more->setAutoRaise(true);
    m_more->setToolTip(pickText("更多", "More"));
    connect(m_more, &QToolButton::clicked, this, [this] { showMenu(); });
    layout->addWidget(m_more);
    // Comes last because it works on the strip, the row and its layout, which must exist by now.
    rebuildStrip();
}

// The pins and flags change only here. After pinToggled or a choice that alters the state, the
// receiver has to pass in a new state before the bar shows it; a menu that is already open keeps
// its old rows.
void ChatActionBar::setState(State state) {
    m_state = std::move(state);
    rebuildStrip();
}

QStringList ChatActionBar::buttonIds() const { return m_shownIds; }

// Finds the button by the object name rebuildStrip gives it; null when the action is not in the
// strip.
QToolButton* ChatActionBar::button(const QString& id) const {
    return m_row->findChild<QToolButton*>(QStringLiteral("action_") + id);
}

void ChatActionBar::rebuildStrip() {
    // The order comes from rowOrder, not from the order of pinning: with a row order of a, b, c
    // and pins c and a, the strip shows a, c. An unset `offered` lets every pinned action through.
    QStringList shown;
    if (m_state.showTopIcons) {
        for (const QString& id : ChatActionId::rowOrder())
            if (m_state.pins.contains(id) && (!m_state.offered || m_state.offered(id))) shown << id;
    }
    // Tooltips and the speech icon follow the state even when the buttons stay.
    const bool sameButtons = shown == m_shownIds && m_rowLayout->count() == shown.size();
    if (!sameButtons) {
        // takeAt hands over the layout item but not its widget, so both are deleted. The widget
        // goes at once, not later, because button() searches by name and could otherwise find an
        // old button instead of its replacement.
        while (QLayoutItem* item = m_rowLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const QString& id : shown) {
            auto* b = new QToolButton(m_row);
            b->setObjectName(QStringLiteral("action_") + id);
            b->setAutoRaise(true);
            b->setIconSize(QSize(24, 24));
            b->setCursor(Qt::PointingHandCursor);
            connect(b, &QToolButton::clicked, this, [this, id] { emit actionChosen(id); });
            m_rowLayout->addWidget(b);
        }
        m_shownIds = shown;
    }
    for (const QString& id : shown) {
        QToolButton* b = button(id);
        b->setIcon(paintedIcon(ChatActionId::barIcon(id, m_state.autoSpeech), Qt::white));
        b->setToolTip(ChatActionId::tooltip(id, m_state.autoSpeech));
    }
    m_row->adjustSize();
    m_strip->setVisible(!shown.isEmpty());
    fitStrip();
}

// Gives the strip its natural width up to the window's width less the margin. In a window 400 wide
// the limit is 304: a row of 200 fits whole, a row of 400 is cut to 304 and leaves 96 to scroll.
// Below 96 the limit stops at 0 instead of going negative. Each call also scrolls back to the
// right end.
void ChatActionBar::fitStrip() {
    const QWidget* top = window();
    const int limit = std::max(0, (top ? top->width() : width()) - kWindowMargin);
    const int natural = m_row->sizeHint().width();
    m_strip->setFixedWidth(std::min(natural, limit));
    m_strip->setFixedHeight(std::max(m_row->sizeHint().height(), 40));
    m_row->resize(natural, m_strip->height());
    m_strip->horizontalScrollBar()->setValue(m_strip->horizontalScrollBar()->maximum());
}

void ChatActionBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitStrip();
}

bool ChatActionBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_strip->viewport() && event->type() == QEvent::Wheel) {
        // The wheel moves the strip sideways: it has no other direction to go.
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        // Vertical movement wins, horizontal is used only when there is none. A usual notch of 120
        // moves the strip by 60, towards the left end when the wheel turns up; setValue keeps the
        // result within the bar's range.
        const int step = delta.y() != 0 ? delta.y() : delta.x();
        QScrollBar* bar = m_strip->horizontalScrollBar();
        bar->setValue(bar->value() - step / 2);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Builds one menu row, used both as a direct menu entry and inside the scrolling column. Row and
// star both close the menu before they emit, so the receiver's work does not start under an open
// popup.
QWidget* ChatActionBar::menuRow(QMenu* menu, const QString& id, PaintedIcon icon, const QString& title,
                                bool withStar) {
    QPointer<QMenu> guard(menu);
    // A tap anywhere on the row but on its star chooses it.
    auto* row = new TapArea(
        [this, guard, id] {
            if (guard) guard->close();
            emit actionChosen(id);
        },
        menu);
    // The name is what the "#menuRow:hover" rule in buildMenu matches, and WA_Hover makes the row
    // repaint when the pointer enters or leaves.
    row->setObjectName(QStringLiteral("menuRow"));
    row->setAttribute(Qt::WA_Hover, true);
    row->setMinimumSize(kRowMinWidth, kRowHeight);
    row->setProperty("actionId", id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 0, 8, 0);
    line->setSpacing(12);
    auto* iconLabel = new QLabel(row);
    iconLabel->setPixmap(paintedIconPixmap(icon, kMenuIcon, {}, row->devicePixelRatioF()));
    line->addWidget(iconLabel);
    auto* text = plainLabel(title, row);
    text->setObjectName(QStringLiteral("menuRowTitle"));
    text->setStyleSheet(QStringLiteral("font-size: 14px;"));
    line->addWidget(text, 1);
    if (withStar) {
        const bool pinned = m_state.pins.contains(id);
        auto* star = new QToolButton(row);
        star->setObjectName(QStringLiteral("pinStar"));
        star->setProperty("pinned", pinned);
        star->setAutoRaise(true);
        star->setIconSize(QSize(kMenuIcon, kMenuIcon));
        star->setIcon(pinned ? paintedIcon(PaintedIcon::star, Qt::white)
                             : paintedIcon(PaintedIcon::starOutline, kMenuStarGrey));
        star->setToolTip(pinned ? pickText("取消固定", "Unpin") : pickText("固定到顶部", "Pin to top"));
        connect(star, &QToolButton::clicked, this, [this, guard, id] {
            if (guard) guard->close();
            emit pinToggled(id);
        });
        line->addWidget(star);
    }
    return row;
}

// Builds the menu at its natural height first and returns it if it fits `maxHeight`, where 0 or
// less means no limit. Otherwise the same entries are laid out again inside a scroll area that
// forms the menu's single entry.
QMenu* ChatActionBar::buildMenu(QWidget* parent, int maxHeight) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("chatMoreMenu"));
    menu->setMinimumWidth(kMenuMinWidth);
    menu->setMaximumWidth(kMenuMaxWidth);
    menu->setStyleSheet(QStringLiteral("#menuRow:hover { background: rgba(255,255,255,30); }"));

    struct Entry {
        QString id;
        PaintedIcon icon;
        QString title;
        bool withStar;
        bool separatorAfter;
    };
    // Collected once so both layouts show the same rows. Abort (only during a request) and the
    // icon toggle come first, have no star and are not filtered by `offered`; the rest follow
    // menuOrder.
    std::vector<Entry> entries;
    if (m_state.requesting)
        entries.push_back({QLatin1String(ChatActionId::abortRequest), PaintedIcon::stopCircle,
                           pickText("中止请求", "Abort Request"), false, true});
    entries.push_back({QLatin1String(ChatActionId::toggleIcons),
                       m_state.showTopIcons ? PaintedIcon::visibilityOff : PaintedIcon::visibility,
                       m_state.showTopIcons ? pickText("隐藏顶部图标", "Hide Top Icons")
                                            : pickText("显示顶部图标", "Show Top Icons"),
                       false, true});
    for (const QString& id : ChatActionId::menuOrder()) {
        if (m_state.offered && !m_state.offered(id)) continue;
        entries.push_back({id, ChatActionId::menuIcon(id, m_state.autoSpeech), ChatActionId::title(id), true, false});
    }

    // Each row an entry of the menu; taller than the room it has, the rows scroll in one column
    // instead of running past the window's bottom edge.
    for (const Entry& e : entries) {
        auto* action = new QWidgetAction(menu);
        action->setData(e.id);
        action->setText(e.title);
        action->setDefaultWidget(menuRow(menu, e.id, e.icon, e.title, e.withStar));
        menu->addAction(action);
        if (e.separatorAfter) menu->addSeparator();
    }
    const int natural = menu->sizeHint().height();
    if (maxHeight <= 0 || natural <= maxHeight) return menu;
    // Deletes the actions together with their row widgets, which is why the loop below calls
    // menuRow again instead of moving the old rows.
    menu->clear();
    auto* scroll = new QScrollArea(menu);
    scroll->setObjectName(QStringLiteral("chatMoreMenuScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* column = new QWidget(scroll);
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const Entry& e : entries) {
        rows->addWidget(menuRow(menu, e.id, e.icon, e.title, e.withStar));
        if (!e.separatorAfter) continue;
        auto* rule = new QFrame(column);
        rule->setFrameShape(QFrame::HLine);
        rule->setFixedHeight(kSeparatorHeight);
        rule->setStyleSheet(QStringLiteral("color: rgba(255,255,255,40);"));
        rows->addWidget(rule);
    }
    scroll->setWidget(column);
    // Leaves room for the vertical scroll bar beside the rows; with horizontal scrolling off,
    // anything it covered could not be reached.
    scroll->setMinimumWidth(column->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
    // Measured one row high first, to learn what the menu adds around its entry; the column then
    // gets the rest of the room (the menu measures its entries when they are added).
    scroll->setFixedHeight(kRowHeight);
    auto* holder = new QWidgetAction(menu);
    holder->setDefaultWidget(scroll);
    menu->addAction(holder);
    // If the menu measures 56 around a 48 high entry, the frame is 8, and a limit of 400 leaves
    // 392 for the column. The column never gets less than one row. Unlike clear(), removeAction
    // keeps the holder alive, so it can be added again at its new height.
    const int frame = menu->sizeHint().height() - kRowHeight;
    menu->removeAction(holder);
    scroll->setFixedHeight(std::max(kRowHeight, maxHeight - frame));
    menu->addAction(holder);
    return menu;
}

void ChatActionBar::showMenu() {
    const QWidget* top = window();
    QMenu* menu = buildMenu(this, top ? top->height() : 0);
    m_openMenu = menu;
    // A second menu may open before the first is destroyed, since deletion is deferred; the
    // comparison keeps the old one from clearing the pointer to the new one.
    connect(menu, &QObject::destroyed, this, [this, menu] {
        if (m_openMenu == menu) m_openMenu = nullptr;
    });
    const QSize size = menu->sizeHint();
    // Lines up the right edges of menu and button: with the button's right edge at 800 and a menu
    // 200 wide, the menu starts at 600.
    const QPoint corner = m_more->mapToGlobal(QPoint(m_more->width(), kMenuOffset));
    fireAndForget(runMenu(QPointer<QWidget>(this), menu, QPoint(corner.x() - size.width(), corner.y())));
}

}  // namespace vorel
