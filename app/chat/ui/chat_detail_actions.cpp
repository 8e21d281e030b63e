// The chat page's actions: the app-bar row and the more menu with their pins and switches, the
// pages they open with the chat's arguments, the LivePage picker, the feedback mail, and the
// management page's round trip.
#include "chat/ui/chat_detail_page.h"

#include "chat/chat_environment.h"
#include "chat/chat_switches.h"
#include "chat/session/chat_session.h"
#include "chat/ui/chat_action_bar.h"
#include "chat/ui/chat_actions.h"
#include "chat/ui/chat_routes.h"
#include "chat/ui/detail/greeting_controller.h"
#include "chat/ui/detail/role_video_layers.h"
#include "chat/ui/feedback_dialog.h"
#include "chat/ui/live_page_picker_dialog.h"
#include "chat/ui/page_app_bar.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_routes.h"
#include "core/ui/creator_routes.h"
#include "core/ui/owned_dialog.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "platform/url_launcher.h"
#include "storage/message_manager.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/live_page_store.h"
#include "storage/stores/prompt_store.h"
#include "worldinfo/ui/injected_prompts_manager.h"

#include <QCoro/QCoroSignal>
#include <QVBoxLayout>

namespace vorel {

namespace {

using Id = ChatActionId;

bool is(const QString& id, const char* action) { return id == QLatin1String(action); }

// A list member of the record as texts (every element turned into text).
QStringList textsOf(const Json& record, const char* key) {
    // A missing member or one that is not a list gives an empty result; order and duplicates are
    // kept.
    QStringList out;
    const Json* list = jsonMember(record, key);
    if (!list || !list->is_array()) return out;
    for (const Json& v : *list) out << jsonAsText(v);
    return out;
}

// A stored empty list is respected, so a chat whose pins were all removed stays without pins. The
// defaults apply only when no list is stored.
QStringList pinsOf(const Json& record) {
    const Json* list = jsonMember(record, "pinned_buttons");
    return list && list->is_array() ? textsOf(record, "pinned_buttons") : ChatActionId::defaultPins();
}

// Starting from an array makes an empty list store as [] rather than null, which is how pinsOf()
// can tell "no pins" from "nothing stored".
Json jsonList(const QStringList& texts) {
    Json list = Json::array();
    for (const QString& t : texts) list.push_back(toStd(t));
    return list;
}

// The chat's enabled manual prompts: `config.enabledPromptIds` as texts, each once.
QStringList enabledPromptIds(const Json& record) {
    // The first occurrence keeps its place: a, b, a gives a, b.
    QStringList ids;
    const Json* config = jsonMember(record, "config");
    if (config && config->is_object())
        for (const QString& id : textsOf(*config, "enabledPromptIds"))
            if (!ids.contains(id)) ids << id;
    return ids;
}

QCoro::Task<bool> launchUrl(QUrl url) {
    UrlLauncher& launcher = requiredPlugin<UrlLauncher>();
    auto launching = launcher.launch(std::move(url));
    co_return co_await std::move(launching);
}

// Shows `dialog` over the navigator (or by itself without one) until it closes.
QCoro::Task<void> runDialog(AppNavigator* nav, QDialog* dialog) {
    QPointer<QDialog> alive(dialog);
    if (nav) {
        auto showing = nav->showDialog(dialog);
        (void)co_await std::move(showing);
        co_return;
    }
    // open() returns at once, so it is the wait for finished that holds the coroutine until the
    // dialog closes.
    dialog->open();
    (void)co_await qCoro(dialog, &QDialog::finished);
}

}  // namespace

// Looked up on each call instead of being stored, and null while the page is not on a navigator,
// so callers must test it.
AppNavigator* ChatDetailPage::navigator() const {
    AppNavigator* nav = AppNavigator::of(this);
    return nav;
}

LivePagePickerDialog* ChatDetailPage::livePagePicker() const {
    // The cast is unchecked, so m_picker must only ever hold a LivePagePickerDialog. It is null
    // when no picker is there.
    return static_cast<LivePagePickerDialog*>(m_picker.data());
}

// ---- the row and the menu ----

bool ChatDetailPage::isActionOffered(const QString& id) const {
    // The record is asked first, then what can open the action. LivePage has to be answered before
    // the route test: it has no route and would otherwise fall through to the final true even with
    // no opener wired.
    if (!ChatActionId::conditionHolds(id, m_state.chatRecord)) return false;
    if (is(id, Id::livepage)) return bool(m_wiring.openLivePage);
    if (const char* route = ChatActionId::route(id)) {
        // The navigator the page is on opens the page; before the page is on one, the world's
        // routes tell.
        if (const AppNavigator* nav = navigator()) return nav->hasRoute(QLatin1String(route));
        return m_wiring.routes && m_wiring.routes->contains(QLatin1String(route));
    }
    // Actions without a route are carried out by this page itself, so nothing further has to exist
    // for them.
    return true;
}

// The bar receives copies of the pins and switches, so a change to them shows only after another
// call. `offered` is different: it captures the page and reads the chat record whenever the bar
// asks, so it must not be called after the page is gone.
void ChatDetailPage::applyActionBar() {
    ChatActionBar::State s;
    s.pins = m_pinnedButtons;
    s.showTopIcons = m_showTopIcons;
    s.requesting = m_state.isRequesting;
    s.autoSpeech = m_state.autoSpeechEnabled;
    s.offered = [this](const QString& id) { return isActionOffered(id); };
    m_actions->setState(std::move(s));
}

// Ids not named here (search, notebook, memory, voice, debug, tool_test) end in openActionPage(),
// which also turns away unknown ids because they have no route.
void ChatDetailPage::runAction(const QString& id) {
    if (!m_open) return;
    if (is(id, Id::abortRequest))
        fireAndForget(m_session->abort());
    else if (is(id, Id::toggleIcons))
        fireAndForget(toggleTopIcons());
    else if (is(id, Id::autospeech))
        fireAndForget(toggleAutoSpeech());
    else if (is(id, Id::newtopic))
        fireAndForget(m_session->newTopic());
    else if (is(id, Id::management))
        openChatManagement();
    else if (is(id, Id::feedback))
        fireAndForget(showFeedbackDialog());
    else if (is(id, Id::prompts))
        fireAndForget(openInjectedPromptsManager());
    else if (is(id, Id::livepage))
        fireAndForget(openLivePagePicker());
    else if (is(id, Id::eventbook))
        fireAndForget(openEventBookSettings());
    else if (is(id, Id::share))
        openScreenshotPreview();
    else
        openActionPage(id);
}

// The change is shown first and stored afterwards, then undone if storing fails. The page can be
// destroyed during the wait, hence the guarded pointer and the coroutine's own copy of the session
// handle.
QCoro::Task<void> ChatDetailPage::togglePin(QString id) {
    QPointer<ChatDetailPage> self(this);
    const auto session = m_session;
    // A new pin goes to the end of the list, which does not move its button, since the strip keeps
    // its own fixed order. removeAll also clears duplicates that a stored list may hold.
    if (m_pinnedButtons.contains(id))
        m_pinnedButtons.removeAll(id);
    else
        m_pinnedButtons << id;
    applyActionBar();
    auto storing = session->storeRecordChanges(Json{{"pinned_buttons", jsonList(m_pinnedButtons)}});
    const QString error = co_await std::move(storing);
    // `self` must be tested first: m_open is a member and may not be read once the page is gone.
    if (!self || !m_open || error.isEmpty()) co_return;
    // The store kept the pins it had: the row and the stars show those again.
    m_pinnedButtons = pinsOf(m_state.chatRecord);
    applyActionBar();
    ToastUtils::showError(error);
}

QCoro::Task<void> ChatDetailPage::toggleTopIcons() {
    QPointer<ChatDetailPage> self(this);
    const auto session = m_session;
    m_showTopIcons = !m_showTopIcons;
    // Copied before the wait so that the message reports this toggle even if the switch is flipped
    // again while storing.
    const bool shown = m_showTopIcons;
    rebuild();
    auto storing = session->storeRecordChanges(Json{{"show_top_icons", shown}});
    const QString error = co_await std::move(storing);
    if (!self || !m_open) co_return;
    if (!error.isEmpty()) {
        // Read back from the record rather than flipped, because another toggle during the wait
        // would make a plain flip land on the wrong value.
        m_showTopIcons = isOn(m_state.chatRecord, chat_switches::showTopIcons);
        rebuild();
        ToastUtils::showError(error);
        co_return;
    }
    ToastUtils::showInfo(shown ? pickText("已显示顶部图标", "Top icons are on") : pickText("已隐藏顶部图标", "Top icons are off"));
}

QCoro::Task<void> ChatDetailPage::toggleAutoSpeech() {
    QPointer<ChatDetailPage> self(this);
    const auto session = m_session;
    // Follows the same course as toggleTopIcons(), but the flag sits in m_state, from where
    // applyActionBar() hands it to the bar.
    m_state.autoSpeechEnabled = !m_state.autoSpeechEnabled;
    const bool on = m_state.autoSpeechEnabled;
    rebuild();
    auto storing = session->storeRecordChanges(Json{{"auto_speech_enabled", on}});
    const QString error = co_await std::move(storing);
    if (!self || !m_open) co_return;
    if (!error.isEmpty()) {
        m_state.autoSpeechEnabled = isOn(m_state.chatRecord, chat_switches::autoSpeech);
        rebuild();
        ToastUtils::showError(error);
        co_return;
    }
    ToastUtils::showInfo(on ? pickText("已开启自动语音播放", "Auto speech is on")
                            : pickText("已关闭自动语音播放", "Auto speech is off"));
}

// ---- the pages of the actions ----

bool ChatDetailPage::openActionPage(const QString& id) {
    AppNavigator* nav = navigator();
    const char* route = ChatActionId::route(id);
    // Checked again at the moment of opening, because the button or menu row may have been drawn
    // before the record changed. On false nothing has been pushed.
    if (!m_open || !nav || !route || !isActionOffered(id)) return false;
    nav->pushNamed(QLatin1String(route),
                   ChatActionArgs::forAction(id, m_state.chatRecord, m_session->services().messages->pageSize()));
    return true;
}

// The check for an empty chat is made only here, so the share action has to come through this
// method and not straight to openActionPage().
void ChatDetailPage::openScreenshotPreview() {
    if (m_state.messages().empty()) {
        ToastUtils::showWarning(pickText("对话为空，无法截图", "Chat is empty, cannot screenshot"));
        return;
    }
    openActionPage(QLatin1String(Id::share));
}

QCoro::Task<void> ChatDetailPage::openEventBookSettings() {
    AppNavigator* nav = navigator();
    // For the event book this test amounts to asking whether its route is available, since the
    // record sets no condition for it.
    if (!nav || !isActionOffered(QLatin1String(Id::eventbook))) co_return;
    // The page writes the chat's event data through the chat store; the session follows its notice.
    auto pushing = nav->pushNamedForResult(QLatin1String(routes::kChatEventBook),
                                           ChatActionArgs::record(m_state.chatRecord));
    (void)co_await std::move(pushing);
}

QCoro::Task<void> ChatDetailPage::openInjectedPromptsManager() {
    // The prompts page is pushed as a page of its own and its callback may fire after the chat
    // page has gone, so the callback holds a guarded pointer instead of `this`.
    QPointer<ChatDetailPage> self(this);
    AppNavigator* nav = navigator();
    if (!nav || !m_open) co_return;
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("chatPromptsPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PageAppBar(pickText("提示词注入管理", "Injected prompts"), page));
    // Every switch reports the whole set; each is stored in turn.
    const auto managerGuard = std::make_shared<QPointer<InjectedPromptsManager>>();
    // The callback needs the very manager it is being passed to, which does not exist yet. Both
    // therefore share a holder that is filled once the constructor has returned; until then it is
    // null, and storePromptIds() would leave the switches alone.
    auto* manager = new InjectedPromptsManager(
        enabledPromptIds(m_state.chatRecord),
        [self, managerGuard](const QStringList& ids) {
            if (self) fireAndForget(self->storePromptIds(ids, *managerGuard));
        },
        m_session->services().stores->prompts(), page);
    *managerGuard = manager;
    column->addWidget(manager, 1);
    auto pushing = nav->pushForResult(page, QLatin1String(routes::kChatPrompts));
    (void)co_await std::move(pushing);
}

QCoro::Task<void> ChatDetailPage::storePromptIds(QStringList ids, QPointer<InjectedPromptsManager> manager) {
    QPointer<ChatDetailPage> self(this);
    const auto session = m_session;
    // `config` is stored as a whole, so the new ids are put into a copy of the current one;
    // sending only enabledPromptIds would lose its other members. A missing or mistyped config
    // starts as an empty object.
    const Json* current = jsonMember(m_state.chatRecord, "config");
    Json config = current && current->is_object() ? *current : Json::object();
    config["enabledPromptIds"] = jsonList(ids);
    auto storing = session->storeRecordChanges(Json{{"config", config}});
    const QString error = co_await std::move(storing);
    if (error.isEmpty()) co_return;
    // The switches go back to what the chat has stored.
    if (manager && self) manager->setEnabledPromptIds(enabledPromptIds(m_state.chatRecord));
    // Shown even if the chat page or the manager has gone, since the message needs neither of
    // them.
    ToastUtils::showError(error);
}

QCoro::Task<void> ChatDetailPage::openLivePagePicker() {
    QPointer<ChatDetailPage> self(this);
    if (!m_open || !m_wiring.openLivePage) co_return;
    // The pages are loaded before any dialog exists, so the chat may have been closed by the time
    // they arrive.
    auto loading = ChatEnvironment::loadAllLivePages(m_state.stores->livePages());
    const Json pages = co_await std::move(loading);
    if (!self || !m_open) co_return;
    // Loaded configs replace those under the same key; entries that were not loaded again stay.
    if (pages.is_object())
        for (auto it = pages.begin(); it != pages.end(); ++it) m_livePageConfigs[it.key()] = it.value();
    AppNavigator* nav = navigator();
    // The dialog may be parented to the navigator's dialog area and not to this page, so its hooks
    // hold guarded pointers and test them on each use.
    LivePagePickerDialog::Hooks hooks;
    hooks.open = [self](const Json& config) {
        if (!self || !self->m_open) return;
        // Without data of its own the page opens with what this chat last gave it, else its sample.
        self->m_wiring.openLivePage(self, config, std::nullopt, self->m_chatId, self->buildChatEnvironment(),
                                    self->m_state.chatRecord.value("api", Json::object()));
    };
    hooks.togglePin = [self](const QString& slug) {
        if (self) fireAndForget(self->togglePinnedLivePage(slug));
    };
    // Without that route `manage` stays unset.
    if (nav && nav->hasRoute(QLatin1String(routes::kCreatorLivePage)))
        hooks.manage = [navGuard = QPointer<AppNavigator>(nav)] {
            if (navGuard) navGuard->pushNamed(QLatin1String(routes::kCreatorLivePage));
        };
    OwnedDialog<LivePagePickerDialog> dialog(
        new LivePagePickerDialog(pages, m_pinnedLivePageSlugs, std::move(hooks), nav ? nav->dialogParent() : this));
    // Remembered so that togglePinnedLivePage() can update the stars while the picker is open.
    m_picker = dialog.get();
    auto showing = runDialog(nav, dialog.get());
    // The page may be gone after this wait, so what follows uses only the local dialog and no
    // member.
    co_await std::move(showing);
    // A row's own handler may be what closed the dialog: it goes once that handler returned.
    dialog.release()->deleteLater();
}

QCoro::Task<void> ChatDetailPage::togglePinnedLivePage(QString slug) {
    QPointer<ChatDetailPage> self(this);
    const auto session = m_session;
    if (m_pinnedLivePageSlugs.contains(slug))
        m_pinnedLivePageSlugs.removeAll(slug);
    else
        m_pinnedLivePageSlugs << slug;
    // The open picker and the pinned row both show these slugs, so they are updated together, here
    // and again if storing fails.
    if (auto* picker = livePagePicker()) picker->setPinned(m_pinnedLivePageSlugs);
    rebuildPinnedLivePageRow();
    auto storing = session->storeRecordChanges(Json{{"livepage_pinned_slugs", jsonList(m_pinnedLivePageSlugs)}});
    const QString error = co_await std::move(storing);
    if (!self || !m_open || error.isEmpty()) co_return;
    // Unlike the action pins there is no default: with no stored list, no page is pinned. The
    // picker is looked up afresh below because it may have closed during the wait.
    m_pinnedLivePageSlugs = textsOf(m_state.chatRecord, "livepage_pinned_slugs");
    if (auto* picker = livePagePicker()) picker->setPinned(m_pinnedLivePageSlugs);
    rebuildPinnedLivePageRow();
    ToastUtils::showError(error);
}

// launchUrl is handed in as a function, so the dialog itself needs no knowledge of the launcher
// plugin.
QCoro::Task<void> ChatDetailPage::showFeedbackDialog() {
    if (!m_open) co_return;
    AppNavigator* nav = navigator();
    OwnedDialog<FeedbackDialog> dialog(new FeedbackDialog(FeedbackDialog::mailFor(m_state.chatRecord), launchUrl,
                                                              nav ? nav->dialogParent() : this));
    auto showing = runDialog(nav, dialog.get());
    co_await std::move(showing);
    // Deletion is left to the event loop because the signal that ended the wait may still be
    // running inside the dialog.
    dialog.release()->deleteLater();
}

// ---- the management page ----

void ChatDetailPage::openChatManagement() {
    AppNavigator* nav = navigator();
    // All reasons to refuse are settled before the videos are paused; returning after the pause
    // would leave them stopped, since only the end of the pushed page resumes them.
    if (!nav || !m_open || !nav->hasRoute(QLatin1String(routes::kChatManagement))) return;
    QPointer<ChatDetailPage> self(this);
    // The role's videos hold still while the settings cover the chat.
    if (m_videoLayers) m_videoLayers->pause();
    // An archived topic loaded back there goes through the chat's own window, which shows it.
    fireAndForget([](QPointer<AppNavigator> nav, QVariantMap args, QPointer<ChatDetailPage> self) -> QCoro::Task<void> {
        // The lambda takes its values as parameters, not captures: parameters are copied into the
        // coroutine's frame, while captures would die with the temporary lambda at the first
        // suspension.
        auto pushing = nav->pushNamedForResult(QLatin1String(routes::kChatManagement), args);
        co_await std::move(pushing);
        // Reached once the management page has closed. Both the chat page and its video layers may
        // have gone by then.
        if (self && self->m_videoLayers) self->m_videoLayers->resume();
    }(nav, ChatActionArgs::record(m_state.chatRecord), self));
}

QCoro::Task<void> ChatDetailPage::saveManagedSettings(Json opened, Json saved) {
    QPointer<ChatDetailPage> self(this);
    const auto session = m_session;
    // Anything but an object means there is nothing to save, and no message is shown.
    if (!saved.is_object()) co_return;
    auto saving = session->saveManagedSettings(std::move(opened), std::move(saved));
    const QString error = co_await std::move(saving);
    // The error is reported before the page is tested, so a failed save is announced even after
    // the chat has closed.
    if (!error.isEmpty()) {
        ToastUtils::showError(error);
        co_return;
    }
    if (!self || !m_open) co_return;
    // The page keeps its own copy of the pins, so it is taken anew from the record after the save;
    // otherwise the bar would go on showing the old ones. The messages are refreshed last.
    m_pinnedButtons = pinsOf(m_state.chatRecord);
    applyActionBar();
    auto refreshing = m_state.messageManager->refreshMessages();
    co_await std::move(refreshing);
}

// Does nothing once the page has closed.
void ChatDetailPage::afterChatReset() {
    if (m_open) m_greetings->checkEmptyConversationAndGreetings();
}

}  // namespace vorel
