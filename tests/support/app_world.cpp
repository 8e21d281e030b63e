/*
 * Runs the whole application inside a test process, over a test environment and a real main
 * window, and drives it the way a person does. `start` resets the process-wide services, creates
 * the environment and the window, registers the platform plugins, writes preferences and then runs
 * the application's own start-up; the destructor takes this down in an order that lets the pages
 * go before their stores. Data helpers write through the stores and then let the event loop turn
 * so that notices arrive. Interaction helpers find widgets from the navigator downwards, send
 * input and mostly report failure as null or false instead of asserting.
 */
#include "support/app_world.h"

#include "chat/chat_record.h"
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_list_model.h"
#include "chat/ui/chat_list_page.h"
#include "chat/ui/views/chat_input_box.h"
#include "core/error_funnel.h"
#include "core/global_localization_service.h"
#include "core/locale_service.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/toast_messenger.h"
#include "core/ui/toast_widget.h"
#include "plugins/json_preference_store.h"
#include "plugins/qt_audio_player.h"
#include "plugins/qt_screen_info.h"
#include "plugins/qt_window_manager.h"
#include "shell/app_context.h"
#include "shell/home/home_tabs.h"
#include "shell/home/my_home_page.h"
#include "shell/my_app.h"
#include "shell/startup.h"
#include "shell/startup_seams.h"
#include "storage/chat_meta_manager.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/role_store.h"
#include "support/fake_audio_player.h"
#include "support/widget_waits.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QWindow>
#include <QListView>
#include <QTest>
#include <QTextEdit>

namespace vorel::test {

namespace {

// Local time with milliseconds and no zone offset.
QString nowStamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")); }

// The stored list with `record` in the place of the one of its id, or added last.
Json replacedById(Json list, const Json& record) {
    // Anything but an array is treated as an empty list, so the result is an array with at least
    // `record` in it.
    if (!list.is_array()) list = Json::array();
    // A missing id reads as an empty string, so a record without one would replace the first
    // object that has none either. Pass records with an id.
    const std::string id = record.value("id", std::string());
    for (Json& item : list)
        if (item.is_object() && item.value("id", std::string()) == id) {
            item = record;
            return list;
        }
    list.push_back(record);
    return list;
}

// The stored record of `id` in a list, or an empty map.
Json byId(const Json& list, const QString& id) {
    // The empty object for an unknown id lets callers read and erase keys without a check, but it
    // also means that a mistyped id is not reported here.
    if (list.is_array())
        for (const Json& item : list)
            if (jsonText(item, "id") == id) return item;
    return Json::object();
}

// Counts the close requests of the window it watches and refuses them.
class CloseWatch final : public QObject {
public:
    int requests = 0;
    // Looks at close events alone and passes the others on. Ignoring the event refuses the close,
    // and returning true keeps it from the window's own handler, so the window stays open.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Close) return false;
        ++requests;
        event->ignore();
        return true;
    }
};

}  // namespace

// Counts each player handed out, so a test can tell whether sound was asked for without using an
// audio device.
std::unique_ptr<AudioPlayer> CountingAudioPlayerFactory::createPlayer() {
    ++made;
    return std::make_unique<FakeAudioPlayer>();
}

AppWorld::AppWorld() : AppWorld(Options{}) {}

AppWorld::AppWorld(Options options) { start(std::move(options)); }

void AppWorld::start(Options options) {
    // The process-wide services as at a fresh start, on a system in the language asked for.
    LocaleService::instance().reset();
    GlobalLocalizationService::instance().reset();
    // Any language other than "zh" gets the English system locale.
    LocaleService::setSystemLocaleOverride(options.language == QLatin1String("zh") ? QStringLiteral("zh_CN")
                                                                                   : QStringLiteral("en_US"));
    // An error handler, hook mark or toast left by an earlier world in this process must not be
    // met by the new one.
    ErrorFunnel::setHandler({});
    ErrorFunnel::setHooksInstalled(false);
    ToastUtils::clearSnackBars();

    // Comes before the rest because the preferences, the context and the start-up seams are all
    // taken from this environment.
    m_env = options.profile ? std::make_unique<TestEnv>(*options.profile) : std::make_unique<TestEnv>();
    // The runner's main window and the desktop's window manager over it.
    m_window = std::make_unique<QMainWindow>();
    m_window->setObjectName(QStringLiteral("MainWindow"));
    m_window->setWindowTitle(QStringLiteral("VOrel"));
    m_window->resize(options.size);
    // A close (the window's close button, Ctrl+Q) would end the test process as it ends vorel.
    m_closeWatch = std::make_unique<CloseWatch>();
    // The filter is a separate object that the window does not own; the destructor detaches it
    // before the window goes.
    m_window->installEventFilter(m_closeWatch.get());
    auto screens = std::make_shared<QtScreenInfo>();
    pluginRegistry().add<ScreenInfo>(screens);
    // The window manager gets plain pointers to the window and the screen info, so both have to
    // outlive its use of them.
    pluginRegistry().add<WindowManager>(std::make_shared<QtWindowManager>(m_window.get(), screens.get()));
    // `m_audio` is set just for the counting factory; with real audio there is no count to read.
    if (options.realAudio) {
        pluginRegistry().add<AudioPlayerFactory>(std::make_shared<QtAudioPlayerFactory>());
    } else {
        m_audio = std::make_shared<CountingAudioPlayerFactory>();
        pluginRegistry().add<AudioPlayerFactory>(m_audio);
    }

    // These are written before the start-up runs, so it finds the language and a window size equal
    // to the one set above, and the privacy key already true.
    JsonPreferenceStore& preferences = m_env->preferences();
    preferences.setBool(QLatin1String(MyHomePage::kPrivacyKey), true);
    preferences.setString(QStringLiteral("selected_locale"), options.language);
    preferences.setDouble(QStringLiteral("window_width"), options.size.width());
    preferences.setDouble(QStringLiteral("window_height"), options.size.height());
    // Runs after the default preferences and before any loading, so a test can override them or
    // lay down data that the start-up will read.
    if (options.beforeStart) options.beforeStart(*m_env);

    // As Startup::main: the chat list starts loading at once, then the start-up runs.
    m_env->chatList();
    // Blocks until the start-up task is done, while the event loop keeps running.
    QCoro::waitFor(Startup::run(m_env->context(), m_env->seams()));
    // A finished start-up does not yet mean a usable screen, so this waits for the window, the
    // home page and its Chat tab button. The outcome is kept in `m_started` rather than asserted
    // here.
    m_started = waitUntil([this] {
        MyHomePage* page = home();
        return m_window->isVisible() && page && page->tabButton(HomeTabs::Chat) && page->isVisible();
    });
}

AppWorld::~AppWorld() {
    // Dialogs and editors over the window go with it; what the pages started ends before the world.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != m_window.get() && w->isVisible() && w->window() == w) w->close();
    m_window->removeEventFilter(m_closeWatch.get());
    // The pages are destroyed while the environment still exists, since they use its stores. Work
    // they started is then waited for, and the environment itself goes after that.
    m_window.reset();
    waitForDetachedWork();
    endEventLoopTurn(2);
    ToastUtils::clearSnackBars();
    // The presenter and the error handler are process-wide, so they are cleared before the
    // environment they may lead to is gone.
    ToastUtils::setPresenter(nullptr);
    ErrorFunnel::setHandler({});
    ErrorFunnel::setHooksInstalled(false);
    m_env.reset();
    LocaleService::setSystemLocaleOverride(std::nullopt);
}

// `CloseWatch` is local to this file, so the member is held under a base type. The cast holds
// because `start` puts nothing else there.
int AppWorld::closeRequests() const { return static_cast<CloseWatch*>(m_closeWatch.get())->requests; }

AppContext& AppWorld::context() const { return m_env->context(); }
AppStores& AppWorld::stores() const { return m_env->stores(); }
MyApp* AppWorld::app() const { return m_window ? qobject_cast<MyApp*>(m_window->centralWidget()) : nullptr; }
AppNavigator* AppWorld::navigator() const { return m_env ? m_env->context().navigator() : nullptr; }

// Searches below the navigator, so the home page is found even while another page covers it. Use
// `topPage` to learn what is on top.
MyHomePage* AppWorld::home() const {
    AppNavigator* nav = navigator();
    return nav ? nav->findChild<MyHomePage*>() : nullptr;
}

QWidget* AppWorld::topPage() const {
    AppNavigator* nav = navigator();
    return nav ? nav->currentPage() : nullptr;
}

Json AppWorld::putRole(Json role) {
    stores().roles().putRoleConfig(role);
    // The store's notice goes out at the end of this turn; a person's next step comes after it.
    endEventLoopTurn(2);
    return role;
}

Json AppWorld::useModelServer(const QString& baseUrl, const QString& id, const QString& model) {
    ApiConfigStore& configs = stores().apiConfigs();
    // `isActive` is stored as the text "true" or "false", not as a JSON boolean.
    const Json config = {{"id", toStd(id)},
                         {"name", "Loopback model"},
                         {"apiSpec", "openai"},
                         {"apiBaseUrl", toStd(baseUrl)},
                         {"apiKey", "sk-loopback-0000"},
                         {"chatModel", toStd(model)},
                         {"isActive", "true"}};
    // The only active one, by id, in the list as stored.
    auto activate = [config](Json& list) {
        // Every entry is switched off first and the new one put in after that, so exactly one
        // stays active. With A active and B stored, using id B replaces B and turns A off; using
        // id C turns both off and appends C.
        for (Json& c : list) c["isActive"] = "false";
        list = replacedById(list, config);
        return true;
    };
    QCoro::waitFor(configs.editApiConfigs(std::move(activate)));
    endEventLoopTurn(2);
    // Returns what the store now holds for the id, not the map built above; it is an empty object
    // if the configuration did not arrive.
    return byId(QCoro::waitFor(configs.getApiConfigs()), id);
}

// The role and the configuration should be stored before this call: an unknown id silently puts an
// empty object in their place.
Json AppWorld::addChat(const QString& id, const QString& title, const QString& roleId, const QString& apiId,
                       const Json& extra) {
    Json api = byId(QCoro::waitFor(stores().apiConfigs().getApiConfigs()), apiId);
    api.erase("apiKey");  // a chat's copy of its configuration holds no key
    ChatRecord::NewChat chat;
    chat.id = id;
    chat.now = nowStamp();
    chat.roles = Json::array({byId(stores().roles().getRoleConfigs(), roleId)});
    chat.api = api;
    chat.rolePlay = true;
    Json record = ChatRecord::buildNew(chat);
    record["title"] = toStd(title);
    // The record is saved as the chat's metadata, so the messages are left out of it.
    record.erase("messages");
    // Applied last, so `extra` can override any field set before, the title included. Each key
    // replaces the whole value; nested objects are not merged.
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) record[it.key()] = it.value();
    QCoro::waitFor(stores().chats().saveChatMetaData(record));
    return record;
}

QWidget* AppWorld::showTab(int index) {
    MyHomePage* page = home();
    if (!page || !page->tabButton(index)) return nullptr;
    // The home screen is on top first: a person reaches the tabs from there.
    if (navigator() && navigator()->currentPage() != page) return nullptr;
    QTest::mouseClick(page->tabButton(index), Qt::LeftButton);
    QWidget* shown = nullptr;
    // The page is asked for anew in each round, as it may not exist until the tab is clicked.
    // After a timeout the result may be null or a page that is still hidden.
    waitUntil([&] {
        shown = page->tabPage(index);
        return shown && shown->isVisible();
    });
    if (shown) waitForLaidOut(shown);
    return shown;
}

ChatListPage* AppWorld::chatList() {
    auto* page = qobject_cast<ChatListPage*>(showTab(HomeTabs::Chat));
    if (!page) return nullptr;
    // A page that exists but is still loading when the wait ends is reported as null, so a caller
    // can rely on a loaded list.
    return waitUntil([page] { return page->isInitialized() && !page->isLoading(); }) ? page : nullptr;
}

bool AppWorld::clickChatRow(const QString& chatId) {
    MyHomePage* page = home();
    auto* list = page ? qobject_cast<ChatListPage*>(page->tabPage(HomeTabs::Chat)) : nullptr;
    // Does not switch tabs itself: the Chat tab must already be showing, which `openChatFromList`
    // ensures by calling `chatList` first.
    if (!list || !list->isVisible()) return false;
    QListView* view = list->listView();
    QModelIndex row;
    // The row may reach the model later than the page shows, so the model is searched until the id
    // turns up.
    waitUntil([&] {
        for (int r = 0; r < view->model()->rowCount(); ++r) {
            const QModelIndex index = view->model()->index(r, 0);
            if (index.data(ChatListModel::IdRole).toString() == chatId) row = index;
        }
        return row.isValid();
    });
    if (!row.isValid()) return false;
    // The row must be scrolled into view and the event loop turned before its rectangle is read; a
    // row outside the viewport could not be hit by the click.
    view->scrollTo(row);
    endEventLoopTurn();
    const QRect rect = view->visualRect(row);
    // Left of the middle: the pin star sits at the row's right end.
    click(view->viewport(), QPoint(rect.left() + rect.width() / 3, rect.center().y()));
    return true;
}

// The conditions are checked from the cheapest on, starting with null, so the function can be
// polled while the page is still building. The initial scroll counts too, because content moving
// afterwards would shift click targets.
bool AppWorld::chatShown(ChatDetailPage* page) {
    return page && page->isVisible() && page->servicesReady() && !page->isInitialLoading() && page->initialScrollDone();
}

ChatDetailPage* AppWorld::openChatFromList(const QString& chatId) {
    if (!chatList() || !clickChatRow(chatId)) return nullptr;
    // Comparing the chat id keeps a detail page of another chat from being taken for the one just
    // opened.
    return waitForTop<ChatDetailPage>(
        [&chatId](ChatDetailPage* page) { return page->chatId() == chatId && chatShown(page); });
}

// Goes to the given widget, else to the one with focus, else to the active window. With none of
// them the key press is dropped silently.
void AppWorld::pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers, QWidget* target) {
    QWidget* to = target ? target : QApplication::focusWidget();
    if (!to) to = QApplication::activeWindow();
    if (to) QTest::keyClick(to, key, modifiers);
}

// `at` is in the target's own coordinates and defaults to its centre. A null target is ignored, so
// a failed lookup shows up in the test's later checks, not here.
void AppWorld::click(QWidget* target, std::optional<QPoint> at) {
    if (!target) return;
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at.value_or(target->rect().center()));
}

// Focus is set as by a mouse click, then the text is typed after whatever the field already holds
// and sent with Ctrl+Return.
void AppWorld::sendWithKeys(ChatDetailPage* page, const QString& text) {
    QTextEdit* field = page->inputBox()->field();
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
}

void AppWorld::doubleClick(QWidget* target, std::optional<QPoint> at, SecondClick second) {
    if (!target || !target->window()->windowHandle()) return;
    // The point is fixed in screen coordinates before the first click, because that click may
    // close or move the target.
    const QPoint global = target->mapToGlobal(at.value_or(target->rect().center()));
    // The window system's clock, past every event QTest sent so far: the two clicks are one
    // double click by their time stamps alone, however long the machine takes in between.
    int stamp = QTest::lastMouseTimestamp + 2 * QTest::mouseDoubleClickInterval;
    // Maps the point for the window it is given, since the two clicks may land in different
    // windows. Each event moves the clock by 20 ms: presses at +20 and +60, releases at +40 and
    // +80, so the presses are 40 ms apart.
    const auto clickAt = [&stamp, global](QWindow* window) {
        const QPointF local = window->mapFromGlobal(global);
        qt_handleMouseEvent(window, local, QPointF(global), Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                            Qt::NoModifier, stamp += 20);
        qt_handleMouseEvent(window, local, QPointF(global), Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
                            Qt::NoModifier, stamp += 20);
    };
    clickAt(target->window()->windowHandle());
    // In this mode the first click takes full effect before the second is sent; in the other the
    // second follows with no event processing in between.
    if (second == SecondClick::AfterFirstHandled) {
        QCoreApplication::processEvents();
        // What the first click did (a dialog closed) reaches the screen before the second one lands.
        endEventLoopTurn(2);
        // Widgets marked for later deletion are deleted now, so a closed dialog cannot still take
        // the second click.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Asks again which window lies at the point: it may be the one that was under a dialog. If
    // there is none, the second click is left out.
    if (QWindow* under = QGuiApplication::topLevelAt(global)) clickAt(under);
    QCoreApplication::processEvents();
    // Moves QTest's clock well past these events, so the next ordinary click is not counted as
    // part of this double click.
    QTest::lastMouseTimestamp = stamp + 2 * QTest::mouseDoubleClickInterval;
}

// An empty string stands for each way of having no toast: no application yet, no messenger, no
// current toast, or one that is not visible.
QString AppWorld::shownToast() const {
    MyApp* root = app();
    auto* messenger = root ? root->messenger() : nullptr;
    ToastWidget* toast = messenger ? messenger->current() : nullptr;
    auto* label = toast && toast->isVisible() ? toast->findChild<QLabel*>(QStringLiteral("toastText")) : nullptr;
    return label ? label->text() : QString();
}

// Waits for the layout before drawing, so the picture shows settled widgets. False means there is
// no window or the file could not be written.
bool AppWorld::grab(const QString& path) const {
    if (!m_window) return false;
    waitForLaidOut(m_window.get());
    return m_window->grab().save(path);
}

}  // namespace vorel::test
