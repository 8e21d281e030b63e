/*
 * Shows the stored chats as a list of cards and lets the user open, pin, search, copy from, reset
 * and delete them. The rows come from a model that follows the chat list cache, so the actions
 * write to the stores or the cache and leave the rows to catch up through its announcements. Three
 * flags and the row count decide which view the body shows: error, spinner, list or empty hint.
 * Most actions are coroutines started without waiting for them, so a QPointer to the page is kept
 * where the page may be gone when a wait ends. Mouse input on the list is read in an event filter
 * that tells a tap, a long press and a drag apart.
 */
#include "chat/ui/chat_list_page.h"

#include "chat/ui/chat_list_delegate.h"
#include "chat/ui/chat_list_model.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/locale_service.h"
#include "core/time_ago_utils.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/hold_action.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/swipe_gesture.h"
#include "platform/log.h"
#include "prompt/prompt_templates.h"
#include "prompt/think_tag_filter.h"
#include "storage/chat_meta_manager.h"
#include "storage/message_manager.h"
#include "storage/message_manager_registry.h"
#include "storage/record_clock.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"

#include <QApplication>
#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

// The object check comes first because value() throws on anything else. A null record therefore
// counts as an ordinary chat, as does an object without the key.
bool isGroupChat(const Json& record) { return record.is_object() && record.value("is_group_chat", false) == true; }

constexpr int kRowLongPressMs = 600;
// Compared with the sum of the horizontal and vertical distance from the press. A move of 5 and 3
// pixels gives 8 and still counts as a press; 5 and 4 gives 9 and makes it a drag.
constexpr int kDragSlop = 8;

// A role other than these three is returned as it is stored, so a copied message still shows where
// it came from.
QString roleLabel(const QString& role) {
    if (role == QLatin1String("user")) return pickText("用户", "User");
    if (role == QLatin1String("assistant")) return pickText("AI助手", "AI assistant");
    if (role == QLatin1String("system")) return pickText("系统", "System");
    return role;
}

QToolButton* barButton(QWidget* parent, const char* name, PaintedIcon icon) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoRaise(true);
    b->setIcon(paintedIcon(icon));
    b->setIconSize(QSize(24, 24));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return b;
}

}  // namespace

// Several members are built as children of others in this list, such as the search field inside
// m_searchBar and the empty text inside m_emptyView. C++ initialises members in the order the
// class declares them, not in the order written here, so each parent has to be declared before its
// children. The three bar buttons start as null because their parent, the app bar, is only created
// in the body.
ChatListPage::ChatListPage(Wiring wiring, QWidget* parent)
    : QWidget(parent), m_wiring(std::move(wiring)), m_title(new QLabel(this)), m_searchButton(nullptr),
      m_cloudButton(nullptr), m_addButton(nullptr), m_searchBar(new QWidget(this)),
      m_searchField(new QLineEdit(m_searchBar)), m_body(new QStackedWidget(this)), m_errorView(new QWidget(m_body)),
      m_errorText(plainLabel({}, m_errorView)), m_retryButton(new QPushButton(m_errorView)),
      m_spinner(new QWidget(m_body)), m_list(new QListView(m_body)), m_model(new ChatListModel(this)),
      m_delegate(new ChatListDelegate(this)), m_emptyView(new QWidget(m_body)), m_emptyText(new QLabel(m_emptyView)),
      m_recoverButton(new QPushButton(m_emptyView)), m_longPress(new QTimer(this)) {
    setObjectName(QStringLiteral("chatListPage"));
    m_model->setLivePages(m_wiring.livePages);
    // Without this attribute a QWidget subclass does not paint a background set by a style sheet.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // App bar: title, then search, cloud download (only while cloud chat sync is on) and add.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("chatListAppBar"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 8, 8, 8);
    m_title->setObjectName(QStringLiteral("chatListTitle"));
    QFont tf = m_title->font();
    // Scales whatever size the application font has: 10 points become 13.
    tf.setPointSizeF(tf.pointSizeF() * 1.3);
    tf.setBold(true);
    m_title->setFont(tf);
    barRow->addWidget(m_title, 1);
    m_searchButton = barButton(bar, "chatListSearch", PaintedIcon::search);
    // Holding the search button (or its menu entry) brings back chats of the old storage.
    m_searchRecovery = new HoldAction(m_searchButton, QString());
    m_cloudButton = barButton(bar, "chatListCloudImport", PaintedIcon::cloud);
    m_addButton = barButton(bar, "chatListAdd", PaintedIcon::plus);
    // Hidden until updateCloudButton() has read the preference.
    m_cloudButton->setVisible(false);
    barRow->addWidget(m_searchButton);
    barRow->addWidget(m_cloudButton);
    barRow->addWidget(m_addButton);
    column->addWidget(bar);

    // Search field.
    m_searchBar->setObjectName(QStringLiteral("chatListSearchBar"));
    auto* searchRow = new QHBoxLayout(m_searchBar);
    searchRow->setContentsMargins(16, 0, 16, 8);
    auto* searchIcon = paintedIconLabel(PaintedIcon::search, 20, m_searchBar);
    m_searchField->setObjectName(QStringLiteral("chatListSearchField"));
    auto* closeSearchButton = new QToolButton(m_searchBar);
    closeSearchButton->setObjectName(QStringLiteral("chatListSearchClose"));
    setPaintedIcon(closeSearchButton, PaintedIcon::close);
    closeSearchButton->setAutoRaise(true);
    searchRow->addWidget(searchIcon);
    searchRow->addWidget(m_searchField, 1);
    searchRow->addWidget(closeSearchButton);
    m_searchBar->setVisible(false);
    column->addWidget(m_searchBar);

    // Body: error view, spinner, list, empty view.
    m_errorView->setObjectName(QStringLiteral("chatListErrorView"));
    auto* errorColumn = new QVBoxLayout(m_errorView);
    errorColumn->addStretch();
    auto* errorIcon = new QLabel(m_errorView);
    errorIcon->setPixmap(paintedIconPixmap(PaintedIcon::warning, 48, AppTheme::scheme().error, devicePixelRatioF()));
    errorIcon->setAlignment(Qt::AlignCenter);
    m_errorText->setObjectName(QStringLiteral("chatListErrorText"));
    m_errorText->setStyleSheet(QStringLiteral("color: #e53935;"));
    m_errorText->setWordWrap(true);
    m_errorText->setAlignment(Qt::AlignCenter);
    m_retryButton->setObjectName(QStringLiteral("chatListRetry"));
    errorColumn->addWidget(errorIcon);
    errorColumn->addWidget(m_errorText);
    errorColumn->addWidget(m_retryButton, 0, Qt::AlignHCenter);
    errorColumn->addStretch();

    auto* spinnerColumn = new QVBoxLayout(m_spinner);
    auto* spinnerBar = new QProgressBar(m_spinner);
    // An equal minimum and maximum of 0 turns the bar into a busy indicator that shows no progress
    // value.
    spinnerBar->setRange(0, 0);
    spinnerBar->setTextVisible(false);
    spinnerBar->setMaximumWidth(160);
    spinnerColumn->addStretch();
    spinnerColumn->addWidget(spinnerBar, 0, Qt::AlignHCenter);
    spinnerColumn->addStretch();

    m_list->setObjectName(QStringLiteral("chatListView"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    // The view does not know that an avatar became ready, so the whole viewport is repainted.
    // qOverload picks the update() without arguments among its overloads.
    connect(m_delegate, &ChatListDelegate::avatarsDecoded, m_list->viewport(), qOverload<>(&QWidget::update));
    // Lets the view measure one item and use that size for the rest, so the delegate must give all
    // rows the same height.
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setContentsMargins(16, 0, 16, 0);
    // A scroll area receives its mouse events on the viewport, not on the list widget itself. The
    // positions seen in eventFilter() are therefore viewport coordinates, which is what indexAt()
    // expects.
    m_list->viewport()->installEventFilter(this);

    m_emptyView->setObjectName(QStringLiteral("chatListEmptyView"));
    auto* emptyColumn = new QVBoxLayout(m_emptyView);
    emptyColumn->addStretch();
    m_emptyText->setObjectName(QStringLiteral("chatListEmptyText"));
    m_emptyText->setStyleSheet(QStringLiteral("color: grey;"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_recoverButton->setObjectName(QStringLiteral("chatListRecover"));
    m_recoverButton->setIcon(paintedIcon(PaintedIcon::refresh));
    m_recoverButton->setVisible(false);
    emptyColumn->addWidget(m_emptyText);
    emptyColumn->addWidget(m_recoverButton, 0, Qt::AlignHCenter);
    emptyColumn->addStretch();

    m_body->addWidget(m_errorView);
    m_body->addWidget(m_spinner);
    m_body->addWidget(m_list);
    m_body->addWidget(m_emptyView);
    column->addWidget(m_body, 1);

    // Card gestures: a drag to the left opens the settings, to the right deletes; the context menu
    // offers both and the copy of the last messages (also reached by a long press).
    new SwipeGesture(
        m_list,
        {{SwipeGesture::Direction::Left, pickText("设置", "Settings"),
          [this](QPoint at) {
              const QString id = idAt(at);
              // The id is empty when the gesture did not start on a card, and then nothing
              // happens.
              if (!id.isEmpty()) fireAndForget(openChatSettings(id));
          }},
         {SwipeGesture::Direction::Right, pickText("删除", "Delete"),
          [this](QPoint at) {
              const QString id = idAt(at);
              if (!id.isEmpty()) fireAndForget(handleDeleteChat(id));
          }},
         {SwipeGesture::Direction::Left, pickText("复制最后10条消息", "Copy last 10 messages"), [this](QPoint at) {
              const QModelIndex index = m_list->indexAt(at);
              if (index.isValid())
                  fireAndForget(copyLastMessagesToClipboard(index.data(ChatListModel::IdRole).toString(),
                                                            index.data(ChatListModel::TitleRole).toString()));
          }}});

    // Started by each left press and stopped by the release or by a drag past kDragSlop, so it
    // runs out only while the button is held nearly still for the whole interval.
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kRowLongPressMs);
    connect(m_longPress, &QTimer::timeout, this, [this] {
        if (!m_pressPos) return;
        const QModelIndex index = m_list->indexAt(*m_pressPos);
        if (!index.isValid()) return;
        // Set before the copy starts, so that the release which follows does not open the chat as
        // well.
        m_longPressFired = true;
        fireAndForget(copyLastMessagesToClipboard(index.data(ChatListModel::IdRole).toString(),
                                                  index.data(ChatListModel::TitleRole).toString()));
    });
    connect(m_searchRecovery, &HoldAction::triggered, this, [this] { fireAndForget(onSearchLongPress()); });
    connect(m_searchButton, &QToolButton::clicked, this, [this] { openSearch(); });
    connect(m_cloudButton, &QToolButton::clicked, this, [this] { fireAndForget(openCloudImportDialog()); });
    connect(m_addButton, &QToolButton::clicked, this, [this] { handleAddChat(); });
    connect(closeSearchButton, &QToolButton::clicked, this, [this] { closeSearch(); });
    // textEdited reports typing but not changes made by code. Clearing the field in closeSearch()
    // therefore does not reach this handler, and closeSearch() resets the query and the filter
    // itself.
    connect(m_searchField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_searchQuery = text;
        m_model->setFilter(text);
    });
    // The body follows the rows: the list while there are any, else the empty view.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { updateBody(); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] { updateBody(); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] { updateBody(); });
    connect(m_retryButton, &QPushButton::clicked, this, [this] { fireAndForget(refreshChatList()); });
    connect(m_recoverButton, &QPushButton::clicked, this, [this] { fireAndForget(recoverOldChats()); });
    connect(&LocaleService::instance(), &LocaleService::localeChanged, this, [this] { retranslate(); });
    // The cloud import button follows the switch wherever it is changed.
    connect(&m_wiring.services.stores->preferences(), &PreferenceValueStore::valueChanged, this,
            [this](const QString& key) {
                if (key == PreferenceValueStore::cloudChatSyncEnabledKey()) updateCloudButton();
            });

    TimeAgoUtils::initialize();
    // Finds a navigator only if the page already sits inside one; otherwise showEvent() tries
    // again.
    followNavigator();
    retranslate();
    updateBody();
    // The coroutine runs inside this call up to its first wait and already touches the cloud
    // button and the body. The widgets and connections above must exist before it starts.
    fireAndForget(initServices());
    // Delayed to the next turn of the event loop so that whoever creates the page can place it
    // first.
    QTimer::singleShot(0, this, [this] { checkVisibility(); });
}

ChatListPage::~ChatListPage() {
    // While the navigator itself is being destroyed (it deletes its pages last) it is no longer an
    // AppNavigator and has already dropped its observers.
    if (auto* nav = qobject_cast<AppNavigator*>(m_navigator.data())) nav->removeObserver(this);
}

// Sets the texts again from scratch, so it can run any number of times: once from the constructor,
// then on a language change event and on the locale service's signal.
void ChatListPage::retranslate() {
    m_title->setText(pickText("对话列表", "Chat list"));
    m_searchField->setPlaceholderText(pickText("搜索对话...", "Search chat..."));
    m_retryButton->setText(pickText("重试", "Retry"));
    m_recoverButton->setText(pickText("从旧版存储恢复聊天数据", "Recover old chats"));
    m_searchButton->setToolTip(pickText("搜索", "Search"));
    m_searchRecovery->setLabel(pickText("从旧版存储恢复聊天数据", "Recover old chats"));
    m_cloudButton->setToolTip(pickText("从云端导入", "Import from cloud"));
    m_addButton->setToolTip(pickText("新建对话", "New chat"));
    m_model->refreshTexts();  // the relative times and "No message" switch language
    updateEmptyView();
}

void ChatListPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

bool ChatListPage::event(QEvent* event) {
    // A window left open for hours shows the list's relative times as of now when it is used again
    // (the window passes its activation on to the widgets it shows).
    if (event->type() == QEvent::WindowActivate && m_isInitialized) m_model->refreshTexts();
    return QWidget::event(event);
}

// Connects the page to the chat list cache once. m_isInitialized is set only after everything
// succeeded, so a failed run can be repeated by the retry button, while a call after a success
// returns at once. Failures do not leave this coroutine: they end up in m_hasError and
// m_errorMessage, and callers have to look at the page's state or at loadError().
QCoro::Task<void> ChatListPage::initServices() {
    if (m_isInitialized) co_return;
    QPointer<ChatListPage> self(this);
    m_isLoading = true;
    m_hasError = false;
    updateBody();
    try {
        m_chatMetaManager = m_wiring.services.chatList.get();
        updateCloudButton();
        // The start-up's load (or one under way) is the page's: the list follows the stores'
        // notices from then on, so reading it once more would find the same.
        auto loaded = m_chatMetaManager->loadedChatRecords();
        co_await std::move(loaded);
        if (!self) co_return;
        // The cache reports a failed load as text instead of throwing. Turning it into an
        // exception sends it through the same catch block as the other failures.
        if (const QString failure = m_chatMetaManager->loadError(); !failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        // Taking the list from the record store already held the UI thread; the rows are built
        // in a turn of their own so the two do not add up to one long stall.
        auto yield = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await std::move(yield);
        if (!self) co_return;
        // Built once from the cache; from here on the rows follow its announcements.
        m_model->follow(m_chatMetaManager);
        m_isInitialized = true;
        m_isLoading = false;
        updateBody();
    } catch (const std::exception& e) {
        if (!self) co_return;
        m_isLoading = false;
        m_hasError = true;
        m_errorMessage = pickText("初始化失败: ", "Initialization failed: ") + errorText(e);
        updateBody();
    }
}

// Reloads the list, or sets the page up if that has not succeeded yet. The retry button after a
// failed start takes the second way: m_isInitialized is false, so initServices() does the reading
// and the reload is skipped. On a page already set up, initServices() returns at once and the
// reload runs.
QCoro::Task<void> ChatListPage::refreshChatList() {
    QPointer<ChatListPage> self(this);
    m_isLoading = true;
    m_hasError = false;
    updateBody();
    try {
        // The set-up reads the list; a refresh that waited for it has nothing newer to read.
        const bool readBySetUp = !m_isInitialized;
        auto init = initServices();
        co_await std::move(init);
        if (!self) co_return;
        // The live cache: a fresh start-up may have replaced the one the rows followed, which
        // they then follow instead (following the same one again changes nothing).
        m_chatMetaManager = m_wiring.services.chatList.get();
        m_model->follow(m_chatMetaManager);
        // The cache announces what the reload changed; the rows follow those announcements.
        if (!readBySetUp) {
            auto reload = m_chatMetaManager->reloadChatRecords();
            co_await std::move(reload);
            if (!self) co_return;
        }
        // Also catches a failure of the set-up above, which initServices() has handled without
        // throwing. The message shown then becomes the one for a failed refresh.
        if (const QString failure = m_chatMetaManager->loadError(); !failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        m_isLoading = false;
        m_model->refreshTexts();
        updateBody();
    } catch (const std::exception& e) {
        if (!self) co_return;
        m_isLoading = false;
        m_hasError = true;
        m_errorMessage = pickText("刷新列表失败: ", "Refreshing the list failed: ") + errorText(e);
        updateBody();
    }
}

void ChatListPage::updateCloudButton() {
    m_cloudChatSyncEnabled = m_wiring.services.stores->preferences().getCloudChatSyncEnabled();
    m_cloudButton->setVisible(m_cloudChatSyncEnabled);
}

// The order of the tests is the order of precedence. An error stays on screen even if rows arrive,
// until a new attempt clears m_hasError, and loading hides rows that are already there.
void ChatListPage::updateBody() {
    if (m_hasError) {
        m_errorText->setText(m_errorMessage);
        m_body->setCurrentWidget(m_errorView);
    } else if (m_isLoading) {
        m_body->setCurrentWidget(m_spinner);
    } else if (m_model->rowCount() > 0) {
        m_body->setCurrentWidget(m_list);
    } else {
        // Has to come before updateEmptyView(), which stops early unless the empty view is the
        // current one.
        m_body->setCurrentWidget(m_emptyView);
        updateEmptyView();
    }
}

// Sets the hint and looks for old chat files that could be recovered. An empty list during a
// search means that nothing matched, so the text depends on the query. The file check is skipped
// while another view is showing.
void ChatListPage::updateEmptyView() {
    m_emptyText->setText(m_searchQuery.isEmpty() ? pickText("点击右上角 + 号添加对话", "Click + to add a chat")
                                                 : pickText("没有找到匹配的对话", "No matching chat"));
    if (m_body->currentWidget() != m_emptyView) return;
    // Until the folder has been looked at, there is nothing to recover.
    m_recoverButton->setVisible(false);
    // Each check takes a new number, and a result counts only if its number is still the latest.
    // If checks 4 and 5 overlap and 4 finishes last, its answer is dropped because m_emptyCheck is
    // 5.
    const int check = ++m_emptyCheck;
    QPointer<ChatListPage> self(this);
    // The lambda captures nothing and takes its values as parameters. Parameters are copied into
    // the coroutine's frame, whereas captures live in the lambda object, which is gone once this
    // function returns while the coroutine may still be waiting.
    auto run = [](QPointer<ChatListPage> page, int token) -> QCoro::Task<void> {
        auto look = page->checkOldChatFilesExist();
        const bool exist = co_await std::move(look);
        if (page && page->m_emptyCheck == token) page->m_recoverButton->setVisible(exist);
    };
    fireAndForget(run(self, check));
}

void ChatListPage::openSearch() {
    m_isSearching = true;
    m_searchButton->setVisible(false);
    m_searchBar->setVisible(true);
    m_searchField->setFocus();
}

// Ends the search and brings all chats back. Query, field and filter are reset separately because
// clearing the field does not trigger the handler for typed text.
void ChatListPage::closeSearch() {
    m_isSearching = false;
    m_searchQuery.clear();
    m_searchField->clear();
    m_searchBar->setVisible(false);
    m_searchButton->setVisible(true);
    m_model->setFilter(QString());
    // Switches the empty view's text from "No matching chat" back to the hint for adding one, even
    // if the rows did not change.
    updateBody();
}

// The page counts as visible when it is the navigator's current page or lies somewhere inside it,
// as a tab does. The times are refreshed only on the step from hidden to visible; with no
// navigator the page counts as hidden.
void ChatListPage::checkVisibility() {
    AppNavigator* nav = AppNavigator::of(this);
    QWidget* top = nav ? nav->currentPage() : nullptr;
    const bool visible = top && (top == this || top->isAncestorOf(this));
    // The rows follow the chat list as it changes; coming back only moves the relative times on.
    if (visible && !m_isVisible && m_isInitialized) m_model->refreshTexts();
    m_isVisible = visible;
}

// Registers as an observer once. While no navigator is found m_navigator stays null, so a later
// call tries again; once it is set, further calls return early and cannot register the page twice.
// The destructor removes the registration.
void ChatListPage::followNavigator() {
    if (m_navigator) return;
    AppNavigator* navigator = AppNavigator::of(this);
    m_navigator = navigator;
    if (navigator) navigator->addObserver(this);
}

void ChatListPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A tab page is built before it is placed in the home screen.
    followNavigator();
    // Shown again (its tab chosen, the pages above it closed): the relative times move on.
    if (m_isInitialized) m_model->refreshTexts();
}

void ChatListPage::didPush(const Route& route, const Route*) {
    // A popup leaves the page below it in place, so it does not change the visibility. For other
    // routes the check waits for the next event loop turn and asks for the current page after this
    // notification has returned.
    if (route.isPopup) return;
    QTimer::singleShot(0, this, [this] { checkVisibility(); });
}

void ChatListPage::didPop(const Route& route, const Route*) {
    if (route.isPopup) return;
    QTimer::singleShot(0, this, [this] { checkVisibility(); });
}

QString ChatListPage::idAt(QPoint viewportPos) const {
    const QModelIndex index = m_list->indexAt(viewportPos);
    return index.isValid() ? index.data(ChatListModel::IdRole).toString() : QString();
}

// Watches the left button without taking the events away, so the list still handles them itself. A
// press stores its position and starts the timer. Released after 200 ms with little movement, it
// acts on the row; held past 600 ms, the timer copies the messages and the release does nothing;
// moved too far, it is a drag and neither happens.
bool ChatListPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) break;
            m_pressPos = e->position().toPoint();
            m_pressMoved = false;
            m_longPressFired = false;
            m_longPress->start();
            break;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            // Moves also arrive without a pressed button because mouse tracking is on; m_pressPos
            // is empty then and they are ignored.
            if (m_pressPos && (e->position().toPoint() - *m_pressPos).manhattanLength() > kDragSlop) {
                m_pressMoved = true;
                m_longPress->stop();
            }
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            m_longPress->stop();
            if (e->button() == Qt::LeftButton && m_pressPos && !m_pressMoved && !m_longPressFired)
                onRowReleased(e->position().toPoint());
            m_pressPos.reset();
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Acts on the row under the release point. The star's rectangle is worked out by the delegate from
// the row's rectangle, so a hit there toggles the pin and the rest of the row opens the chat.
void ChatListPage::onRowReleased(QPoint viewportPos) {
    const QModelIndex index = m_list->indexAt(viewportPos);
    if (!index.isValid()) return;
    const QString id = index.data(ChatListModel::IdRole).toString();
    if (ChatListDelegate::starRect(m_list->visualRect(index)).contains(viewportPos))
        fireAndForget(togglePinChat(id));
    else
        fireAndForget(openChat(id));
}

// Takes the id by value because the coroutine goes on after the caller's string is gone. The
// record is read afresh instead of being taken from the row, and it decides whether the group chat
// opener or the normal one is used.
QCoro::Task<void> ChatListPage::openChat(QString id) {
    QPointer<ChatListPage> self(this);
    // The chat page loads the messages itself, a page at a time.
    auto load = m_wiring.services.chatList->getLatestChatRecord(id, false);
    const Json record = co_await std::move(load);
    if (!self) co_return;
    if (isGroupChat(record)) {
        // The second argument tells the opener what to show: false for the chat, true for its
        // settings, as in openChatSettings().
        if (m_groupChatOpener) m_groupChatOpener(record, false);
        co_return;
    }
    if (m_wiring.chatOpener)
        m_wiring.chatOpener(record);
    else
        logLine(QStringLiteral("ChatListPage - no chat page to open ") + id);
}

QCoro::Task<void> ChatListPage::openChatSettings(QString id) {
    QPointer<ChatListPage> self(this);
    // The page reads only the record's settings; the messages stay where they are.
    auto load = m_wiring.services.chatList->getLatestChatRecord(id, false);
    const Json record = co_await std::move(load);
    if (!self) co_return;
    if (isGroupChat(record)) {
        if (m_groupChatOpener) m_groupChatOpener(record, true);
        co_return;
    }
    if (!m_wiring.settingsOpener) co_return;
    // Hands over the record with two callbacks that may be called long after this coroutine has
    // ended. The reset needs the page and checks that it still exists. The save holds its own copy
    // of the chat list pointer instead, so it does not depend on the page, and it passes the
    // record as it was opened along with the edited one.
    m_wiring.settingsOpener(
        record,
        [self, id] {
            if (self) fireAndForget(self->resetChat(id));
        },
        [list = m_wiring.services.chatList, record](Json edited) {
            fireAndForget(list->updateChatRecordFrom(record, std::move(edited)));
        });
}

// Reads the pin state from the store instead of trusting the row, then writes its opposite as the
// single changed field: a pinned chat gets is_pinned false. A failure is logged and not shown to
// the user.
QCoro::Task<void> ChatListPage::togglePinChat(QString id) {
    try {
        auto& meta = *m_wiring.services.chatList;
        auto load = m_wiring.services.stores->chats().getChatRecord(id, false);
        const Json record = co_await std::move(load);
        auto save = meta.updateChatRecord(id, Json{{"is_pinned", !ChatMetaManager::isPinned(record)}});
        co_await std::move(save);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("切换置顶失败: ") + errorText(e));
    }
}

// Returns true only when the chat was really deleted; an id the model does not hold, a cancelled
// dialog and a failed deletion all give false. The row is not removed here, since it goes when the
// cache announces the change.
QCoro::Task<bool> ChatListPage::handleDeleteChat(QString id) {
    QPointer<ChatListPage> self(this);
    if (!m_model->contains(id)) co_return false;
    ConfirmWordDialog::Texts texts;
    texts.title = pickText("确认删除", "Confirm delete");
    if (const QString title = m_model->titleOf(id); !title.isEmpty())
        texts.subject = pickText("对话：", "Chat: ") + title;
    texts.hint = pickText("请输入\"delete\"以确认删除", "Please enter \"delete\" to confirm deletion");
    texts.confirmLabel = pickText("删除", "Delete");
    // The word to type stays "delete" in both languages, matching the hint above.
    auto ask = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("delete"), texts);
    const bool confirmed = co_await std::move(ask);
    if (!confirmed) co_return false;
    auto remove = m_wiring.services.chatList->deleteChatRecord(id);
    const bool deleted = co_await std::move(remove);
    // A chat that could not be moved to the recycle bin stays stored, so its card stays too.
    if (!deleted) ToastUtils::showError(pickText("删除对话失败", "Failed to delete the chat"));
    co_return deleted;
}

// Does nothing until the page is set up. The handler receives a callback to store the finished
// record, which holds the chat list and not the page, so the new chat can be added after the page
// has gone.
void ChatListPage::handleAddChat() {
    if (!m_isInitialized) return;
    if (!m_wiring.newChatHandler) return;
    m_wiring.newChatHandler(
        [list = m_wiring.services.chatList](Json record) { fireAndForget(list->addChatRecord(std::move(record))); });
}

// Builds the text from its arguments alone; the time is passed in instead of being read here. A
// message from the user becomes a line like "[time] User:", then its content, then an empty line.
QString ChatListPage::formatCopiedMessages(const QString& title, const Json& messages, const QDateTime& now) {
    QString text;
    const QString colon = pickText("：", ":");
    text += QStringLiteral("=== ") + title + QStringLiteral(" ===\n");
    // Counts the messages actually present, so a chat with three of them says 3 even though ten
    // were asked for.
    text += pickText(QStringLiteral("最后%1条聊天记录：\n"), QStringLiteral("The last %1 messages:\n")).arg(messages.size());
    text += QLatin1Char('\n');
    for (const Json& m : messages) {
        const QString label = roleLabel(jsonText(m, "role"));
        const QDateTime at = RecordClock::parseIso(jsonText(m, "timestamp"));
        // A timestamp that cannot be parsed drops the bracketed time, and the heading keeps just
        // the role. The three values go into one arg() call, so a percent sign inside one of them
        // is not taken for a placeholder.
        if (at.isValid())
            text += QStringLiteral("[%1] %2%3\n").arg(at.toString(QStringLiteral("yyyy-MM-dd HH:mm")), label, colon);
        else
            text += label + colon + QLatin1Char('\n');
        text += ThinkTagFilter::filter(jsonText(m, "content"), false) + QLatin1Char('\n');
        text += QLatin1Char('\n');
    }
    text += pickText("--- 复制于 ", "--- Copied on ") + now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
            QStringLiteral(" ---\n");
    return text;
}

// Copies up to ten messages, then offers to delete the last one. An empty chat ends with a warning
// and leaves the clipboard as it was.
QCoro::Task<void> ChatListPage::copyLastMessagesToClipboard(QString id, QString title) {
    QPointer<ChatListPage> self(this);
    // The dialog deletes itself when closed, so the pointer becomes null by then and is tested
    // before each use, also in the catch block. open() returns at once and lets the coroutine go
    // on.
    QPointer<WaitingDialog> waiting = new WaitingDialog(window());
    waiting->setAttribute(Qt::WA_DeleteOnClose);
    waiting->open();
    try {
        auto load = m_wiring.services.stores->chats().getChatMessagesPaginated(id, 10);
        const Json messages = co_await std::move(load);
        // Closed before the page is checked, because the dialog belongs to the window and could
        // otherwise stay open after the page has gone.
        if (waiting) waiting->close();
        if (!self) co_return;
        if (!messages.is_array() || messages.empty()) {
            ToastUtils::showWarning(pickText("该对话暂无消息记录", "This chat has no messages yet"));
            co_return;
        }
        QGuiApplication::clipboard()->setText(formatCopiedMessages(title, messages, QDateTime::currentDateTime()));
        ToastUtils::showInfo(pickText(QStringLiteral("已复制最后%1条聊天记录到剪贴板"),
                                      QStringLiteral("Copied the last %1 messages to the clipboard"))
                                 .arg(messages.size()));
        auto ask =
            ChoiceDialog::ask(AppNavigator::of(this), pickText("删除最后一条消息", "Delete the last message"),
                              pickText("复制成功！是否删除最后一条消息？\n\n这个功能可以用于特殊情况下的修复。",
                                       "Copied. Delete the last message as well?\n\nThis can mend a chat whose last "
                                       "message went wrong."),
                              {{pickText("取消", "Cancel")}, {pickText("删除", "Delete")}});
        const int answer = co_await std::move(ask);
        // The answer is the index of the chosen button: 0 is cancel and 1 is delete. Any other
        // value leaves the message alone.
        if (self && answer == 1) co_await deleteLastMessage(id);
    } catch (const std::exception& e) {
        if (waiting) waiting->close();
        ToastUtils::showError(pickText("复制聊天记录失败: ", "Copying the messages failed: ") + errorText(e));
    }
}

QCoro::Task<void> ChatListPage::deleteLastMessage(QString id) {
    QPointer<ChatListPage> self(this);
    QPointer<WaitingDialog> waiting = new WaitingDialog(window());
    waiting->setAttribute(Qt::WA_DeleteOnClose);
    waiting->open();
    try {
        // Fetches the last message again instead of using the copied ones, since the chat may have
        // grown while the question was open. What gets deleted is the message that is last at this
        // moment.
        auto load = m_wiring.services.stores->chats().getChatMessagesPaginated(id, 1);
        const Json last = co_await std::move(load);
        if (waiting) waiting->close();
        if (!last.is_array() || last.empty()) {
            ToastUtils::showWarning(pickText("该对话暂无消息记录", "This chat has no messages yet"));
            co_return;
        }
        const QString messageId = jsonText(last.back(), "id");
        if (messageId.isEmpty()) {
            ToastUtils::showError(pickText("无法获取消息ID", "The message has no id"));
            co_return;
        }
        // An open chat's manager deletes it, so its window and the cloud upload follow.
        if (auto manager = m_wiring.services.messages->existing(id)) {
            auto remove = manager->deleteMessage(messageId);
            co_await std::move(remove);
        } else {
            auto remove = m_wiring.services.stores->chats().deleteChatMessage(id, messageId);
            co_await std::move(remove);
        }
        // The chat moves up the list; nothing else of its record is written.
        auto save = m_wiring.services.chatList->updateChatRecord(id, Json::object());
        co_await std::move(save);
        ToastUtils::showInfo(pickText("已删除最后一条消息", "The last message was deleted"));
    } catch (const std::exception& e) {
        if (waiting) waiting->close();
        ToastUtils::showError(pickText("删除消息失败: ", "Deleting the message failed: ") + errorText(e));
    }
}

QCoro::Task<void> ChatListPage::resetChat(QString id) {
    auto resetting = resetConversation(m_wiring.services, std::move(id));
    co_await std::move(resetting);
}

// Clears a chat's messages and, for role play, puts the character's first message back. It works
// on its own copy of the services and reads no member of the page. The record is read first: if it
// is not an object, value() throws and the reset ends in the catch block before anything is
// cleared.
QCoro::Task<void> ChatListPage::resetConversation(ChatServices services, QString id) {
    try {
        auto& meta = *services.chatList;
        auto read = meta.getChatRecord(id);
        const Json record = co_await std::move(read);
        const Json role = record.value("role", Json::object());
        const Json mask = record.value("mask", Json::object());
        const QString firstMessage = jsonText(role, "first_message");
        const QString roleName = jsonText(role, "name", pickText("助手", "Assistant"));
        const QString maskName = jsonText(mask, "name", pickText("用户", "User"));
        // The chat's own manager when its page is open; otherwise one just for the reset.
        std::shared_ptr<MessageManager> manager = services.messages->existing(id);
        // True when no manager existed, so the one fetched on the next line is there for this
        // reset and is released at the end. A manager that was already in use is left in place.
        const bool borrowed = !manager;
        if (!manager) manager = services.messages->instance(id);
        auto clear = manager->clearMessages();
        co_await std::move(clear);
        const Json rolePlay = record.value("role_play_enabled", Json(false));
        // The type is tested before get<bool>(), which throws on a value that is not a boolean. A
        // record without the setting gets false and thus no greeting.
        if (!firstMessage.isEmpty() && rolePlay.is_boolean() && rolePlay.get<bool>()) {
            const QString greeting = PromptTemplates::evalWithTime(
                firstMessage, {{QStringLiteral("char"), roleName}, {QStringLiteral("user"), maskName}});
            if (!greeting.isEmpty()) {
                Json message = Json::object();
                message["role"] = "assistant";
                message["content"] = toStd(greeting);
                message["timestamp"] = toStd(RecordClock::nowIso());
                // Added after clearMessages() has finished, otherwise the greeting would be wiped
                // with the old messages.
                auto add = manager->addMessage(std::move(message));
                co_await std::move(add);
            }
        }
        if (borrowed) services.messages->releaseInstance(id);
        auto save = meta.updateChatRecord(id, Json::object());
        co_await std::move(save);
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("重置失败: ", "Reset failed: ") + errorText(e));
    }
}

}  // namespace vorel
