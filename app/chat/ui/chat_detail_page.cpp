// The chat page's registry, its start-up, the AI services and its closing.
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/turn_dialogs.h"

#include "ai/ai_service.h"
#include "ai/ai_service_factory.h"
#include "chat/chat_environment.h"
#include "chat/turn/knowledge_recall.h"
#include "chat/turn/rewrite_controller.h"
#include "chat/turn/turn_regex_rules.h"
#include "chat/ui/chat_detail_core.h"
#include "chat/ui/detail/role_video_layers.h"
#include "chat/ui/views/chat_input_box.h"
#include "chat/ui/views/live_page_config_cache.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "platform/log.h"
#include "prompt/thinking_log.h"
#include "storage/chat_meta_manager.h"
#include "storage/message_manager.h"
#include "storage/record_clock.h"
#include "storage/storage_service.h"
#include "worldinfo/memory_service.h"

#include <QHash>
#include <QTextEdit>

namespace vorel {

namespace {

QHash<QString, QPointer<ChatDetailPage>>& activeInstances() {
    static QHash<QString, QPointer<ChatDetailPage>> pages;
    return pages;
}

const QStringList& defaultPinnedButtons() {
    static const QStringList ids{QStringLiteral("feedback"),  QStringLiteral("search"), QStringLiteral("prompts"),
                                 QStringLiteral("eventbook"), QStringLiteral("share"),  QStringLiteral("management")};
    return ids;
}

int recordInt(const Json& record, const char* key, int fallback) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_number()) return fallback;
    return int(it->get<double>());
}

// `service` released by its dispose; a failure is logged and the next release still runs.
void releaseService(std::shared_ptr<AIService>& service, const char* name) {
    auto held = std::exchange(service, nullptr);
    if (!held) return;
    try {
        held->dispose();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatDetailPage - releasing the ") + QLatin1String(name) +
                QStringLiteral(" service failed: ") + errorText(e));
    }
}

// The vision configuration: the main one with the vision model, and the vision address, key and
// protocol where they are set.
Json visionConfig(const Json& api) {
    Json copy = api;
    copy["chatModel"] = toStd(jsonText(api, "visionModel"));
    const std::pair<const char*, const char*> overrides[] = {
        {"apiBaseUrl", "visionApiUrl"}, {"apiKey", "visionApiKey"}, {"apiSpec", "visionApiSpec"}};
    for (const auto& [target, source] : overrides) {
        const QString value = jsonText(api, source);
        if (!value.isEmpty()) copy[target] = toStd(value);
    }
    return copy;
}

// Keeps the core alive until the work started from it has ended: the closing clean-up, then any
// turn that was still unwinding (its abort was requested). Gives up waiting after a minute.
void retireCore(std::shared_ptr<ChatDetailCore> core, QCoro::Task<void> cleanup) {
    fireAndForget([](std::shared_ptr<ChatDetailCore> core, QCoro::Task<void> cleanup) -> QCoro::Task<void> {
        try {
            co_await std::move(cleanup);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("ChatDetailPage - clean-up of empty messages failed: ") + errorText(e));
        }
        auto poll = std::make_shared<std::function<void(int)>>();
        *poll = [core, poll](int left) {
            if ((!core->state.isSending && !core->state.isGeneratingSuggestions) || left <= 0) {
                *poll = nullptr;  // breaks the cycle; the core goes with the last copy
                return;
            }
            QTimer::singleShot(100, [poll, left] {
                if (*poll) (*poll)(left - 1);
            });
        };
        (*poll)(600);
    }(std::move(core), std::move(cleanup)));
}

}  // namespace

// ---- proxy host ----

bool ChatDetailHostProxy::isMounted() const { return page && page->isMounted(); }
void ChatDetailHostProxy::stateChanged() {
    if (page) page->stateChanged();
}
QString ChatDetailHostProxy::inputText() const { return page ? page->inputText() : QString(); }
void ChatDetailHostProxy::setInputText(const QString& text) {
    if (page) page->setInputText(text);
}
void ChatDetailHostProxy::focusInput() {
    if (page) page->focusInput();
}
void ChatDetailHostProxy::unfocusInput() {
    if (page) page->unfocusInput();
}
void ChatDetailHostProxy::scrollToBottom() {
    if (page) page->scrollToBottom();
}
void ChatDetailHostProxy::scrollToBottomWhenNearBy() {
    if (page) page->scrollToBottomWhenNearBy();
}
void ChatDetailHostProxy::checkEmptyConversationAndGreetings() {
    if (page) page->checkEmptyConversationAndGreetings();
}
void ChatDetailHostProxy::switchToTalkingVideo() {
    if (page) page->switchToTalkingVideo();
}
void ChatDetailHostProxy::switchToStandingVideo() {
    if (page) page->switchToStandingVideo();
}
Json ChatDetailHostProxy::buildChatEnvironment() const { return page ? page->buildChatEnvironment() : Json::object(); }
void ChatDetailHostProxy::selectSuggestedReply(const QString& text, bool requestFocus) {
    if (page) page->selectSuggestedReply(text, requestFocus);
}
void ChatDetailHostProxy::openChatManagement() {
    if (page) page->openChatManagement();
}

// ---- registry ----

ChatDetailPage* ChatDetailPage::open(const Json& chatRecord, QWidget* parent) {
    const QString id = jsonText(chatRecord, "id");
    auto& pages = activeInstances();
    if (auto it = pages.find(id); it != pages.end() && it.value()) return it.value();
    auto* page = new ChatDetailPage(chatRecord, parent);
    pages.insert(id, page);
    return page;
}

ChatDetailPage* ChatDetailPage::registered(const QString& chatId) { return activeInstances().value(chatId); }

void ChatDetailPage::removeInstance(const QString& chatId) { activeInstances().remove(chatId); }

int ChatDetailPage::registeredCount() {
    int n = 0;
    for (const auto& p : std::as_const(activeInstances()))
        if (p) ++n;
    return n;
}

bool ChatDetailPage::anyRequesting() {
    for (const auto& p : std::as_const(activeInstances()))
        if (p && p->m_open && p->m_state.isRequesting) return true;
    return false;
}

void ChatDetailPage::refreshActive() {
    for (const auto& p : std::as_const(activeInstances()))
        if (p && p->m_open) p->rebuild();
}

QCoro::Task<bool> ChatDetailPage::confirmRefreshIfRequesting(QWidget* context) {
    (void)context;
    if (!anyRequesting()) co_return true;
    auto ask = ChoiceDialog::ask(
        AppNavigator::navigatorKey(), pickText("刷新聊天页面？", "Refresh Chat?"),
        pickText("当前聊天正在请求中，是否刷新页面？", "Chat is currently requesting. Refresh the page now?"),
        {{pickText("取消", "Cancel")}, {pickText("确定", "Confirm")}});
    const int answer = co_await std::move(ask);
    co_return answer == 1;
}

// ---- lifecycle ----

ChatDetailPage::ChatDetailPage(const Json& chatRecord, QWidget* parent)
    : QWidget(parent), m_chatId(jsonText(chatRecord, "id")), m_core(std::make_shared<ChatDetailCore>()),
      m_state(m_core->state) {
    setObjectName(QStringLiteral("chatDetailPage"));
    m_core->host.page = this;
    TurnDialogs::install(m_core->engine);
    m_core->greetings.changed = [this] { rebuild(); };
    // Messages never travel with the record; a record that carries them shows its newest page
    // until the first load (at most one page is kept, whatever the record holds).
    Json record = chatRecord.is_object() ? chatRecord : Json::object();
    Json carried = Json::array();
    if (auto it = record.find("messages"); it != record.end()) {
        if (it->is_array()) {
            const size_t page = size_t(std::max(1, MessageManager::globalPageSize()));
            const size_t from = it->size() > page ? it->size() - page : 0;
            for (size_t i = from; i < it->size(); ++i) carried.push_back((*it)[i]);
        }
        record.erase(it);
    }
    m_state.chatRecord = std::move(record);
    m_state.messages = std::move(carried);
    m_open = true;
    buildWidgets();
    pageStart();
    dependencyChanged();
}

ChatDetailPage::~ChatDetailPage() { dispose(); }

ChatPageState& ChatDetailPage::state() { return m_state; }
ChatTurnEngine& ChatDetailPage::engine() { return m_core->engine; }

void ChatDetailPage::pageStart() {
    // Desktop windows have no on-screen keyboard: the bottom inset stays 0, and the system UI
    // overlay modes have no counterpart.
    m_pinnedButtons = defaultPinnedButtons();
    const Json& record = m_state.chatRecord;
    LivePageConfigCache::instance().clear();
    fireAndForget(resetChatMetaData());
    m_core->engine.recall().initializeKnowledgeSettings();
    m_state.chatMetaManager = &ChatMetaManager::instance();
    m_showStatusBar = recordFlag(record, "show_status_bar", true);
    m_state.focusInputAfterSend = recordFlag(record, "focus_input_after_send", true);
    m_chatDisplayRatio = recordReal(record, "chat_display_ratio", 50.0);
    m_core->greetings.initAlternateGreetings();
    // The draft listener is the input box's change action (installed with the widgets).
    fireAndForget(checkChatHistories());

    m_state.messageManager = MessageManager::instance(m_chatId);
    if (recordFlag(record, "persistent_memory_enabled", false))
        m_state.messageManager->setPersistentMemoryEnabled(true);
    QPointer<ChatDetailPage> self(this);
    m_state.messageManager->onMessagesChanged = [self](const Json& list) {
        if (self) self->onMessagesChanged(list);
    };
    fireAndForget(initializeMessageLoading());
    fireAndForget(triggerAutoDownload());
    fireAndForget(m_core->engine.regex().loadRegexConfig());

    const bool autoRewrite = m_core->engine.rewrite().getAutoRewritePref();
    m_state.autoRewriteEnabled = autoRewrite;
    ThinkingLog::log(autoRewrite ? QStringLiteral("[Rewrite] 自动重写偏好：开启")
                                 : QStringLiteral("[Rewrite] 自动重写偏好：关闭"));
    rebuild();
}

// Runs once, right after the start. What the original layout step re-ran on every change of the
// window's metrics or language (building every service anew and restoring the draft over what
// the user typed) is limited here to the first call; services are rebuilt only when the chat's
// settings are saved (applySavedSettings).
void ChatDetailPage::dependencyChanged() {
    if (m_initialRefreshDone) return;
    m_initialRefreshDone = true;
    fireAndForget(initServices());
    // The first window is loaded once, by initializeMessageLoading: a second refresh here would
    // only load the same window again on the database queue ahead of the first paint.
}

QCoro::Task<void> ChatDetailPage::saveRecordChanges(Json changes) {
    QPointer<ChatDetailPage> self(this);
    auto previous = m_lastRecordSave;
    auto mine = std::make_shared<Completer<bool>>();
    m_lastRecordSave = mine;
    if (previous) co_await previous->future();
    if (!self || !m_open) {
        mine->complete(false);
        co_return;
    }
    Json copy = m_state.chatRecord;
    for (auto it = changes.begin(); it != changes.end(); ++it) copy[it.key()] = it.value();
    copy["updated_at"] = toStd(RecordClock::nowIso());
    ChatMetaManager* meta = m_state.chatMetaManager ? m_state.chatMetaManager : &ChatMetaManager::instance();
    bool stored = false;
    try {
        auto saving = meta->updateChatRecord(copy);
        co_await std::move(saving);
        stored = true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatDetailPage - saving the chat record failed: ") + errorText(e));
    }
    mine->complete(stored);
    if (!stored || !self || !m_open) co_return;
    // The stored copy becomes the record; keys changed meanwhile by others stay.
    for (auto it = changes.begin(); it != changes.end(); ++it) m_state.chatRecord[it.key()] = it.value();
    m_state.chatRecord["updated_at"] = copy["updated_at"];
    rebuild();
}

QCoro::Task<void> ChatDetailPage::resetChatMetaData() {
    QPointer<ChatDetailPage> self(this);
    try {
        StorageService storage;
        auto loadingApis = storage.getApiConfigs();
        const Json apis = co_await std::move(loadingApis);
        if (!self || !m_open) co_return;
        const Json roles = storage.getRoleConfigs();
        const Json masks = storage.getMaskConfigs();
        Json changes = Json::object();
        auto refresh = [&](const char* key, const Json& list, bool stripKeys) {
            auto it = m_state.chatRecord.find(key);
            if (it == m_state.chatRecord.end() || !it->is_object() || !it->contains("id")) return;
            const Json found = StorageService::findConfig(list, jsonText(*it, "id"), Json());
            if (!found.is_object()) return;
            Json stored = stripKeys ? StorageService::withoutApiKeys(found) : found;
            if (stored != *it) changes[key] = std::move(stored);
        };
        refresh("api", apis, true);
        refresh("role", roles, false);
        refresh("mask", masks, false);
        // Nothing changed: no write, so opening a chat does not move it up the chat list.
        if (changes.empty()) co_return;
        auto saving = saveRecordChanges(std::move(changes));
        co_await std::move(saving);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatDetailPage - refreshing the chat's configurations failed: ") + errorText(e));
    }
}

QCoro::Task<void> ChatDetailPage::initServices() {
    QPointer<ChatDetailPage> self(this);
    auto storage = std::make_shared<StorageService>();
    m_state.storageService = storage;
    m_state.memoryService = std::make_shared<MemoryService>();

    m_state.globalMaxTokens = int(storage->getMaxTokens());
    m_state.globalHistoryCount = int(storage->getHistoryCount());
    const Json& record = m_state.chatRecord;
    if (recordFlag(record, "override_global_settings", false)) {
        m_state.maxTokens = recordInt(record, "conversation_max_tokens", 10000);
        m_state.historyCount = recordInt(record, "conversation_history_count", 10);
    } else {
        m_state.maxTokens = m_state.globalMaxTokens;
        m_state.historyCount = m_state.globalHistoryCount;
    }
    m_state.enableTemperature = storage->getEnableTemperature();
    m_state.temperature = storage->getTemperature();
    try {
        m_state.customPrompts = storage->getCustomPrompts();
        if (!m_state.customPrompts.is_object()) m_state.customPrompts = Json::object();
    } catch (const std::exception& e) {
        m_state.customPrompts = Json::object();
        logLine(QStringLiteral("ChatDetailPage - reading the custom prompts failed: ") + errorText(e));
    }

    Json api = record.contains("api") && record["api"].is_object() ? record["api"] : Json::object();
    try {
        auto keyed = storage->withApiKeys(api);
        api = co_await std::move(keyed);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatDetailPage - reading the API keys failed: ") + errorText(e));
    }
    if (!self || !m_open) co_return;
    // Every model call of the turn reads its configuration through the state, keys included.
    m_state.apiKeys = Json::object();
    for (const QString& field : StorageService::apiKeyFields()) {
        const std::string key = toStd(field);
        if (api.contains(key)) m_state.apiKeys[key] = api[key];
    }
    m_core->engine.recall().initializeKnowledgeSettings();
    buildServices(api);

    const QString draft = storage->getDraftMessage(m_chatId);
    // A draft never replaces what the user typed while the page was starting.
    if (!draft.isEmpty() && inputText().isEmpty()) setInputText(draft);

    if (auto it = m_state.chatRecord.find("pinned_buttons"); it != m_state.chatRecord.end() && it->is_array()) {
        QStringList ids;
        for (const auto& v : *it) ids << (v.is_string() ? toQ(v.get<std::string>()) : toQ(v.dump()));
        m_pinnedButtons = ids;
    } else {
        m_pinnedButtons = defaultPinnedButtons();
        Json list = Json::array();
        for (const QString& id : m_pinnedButtons) list.push_back(toStd(id));
        fireAndForget(saveRecordChanges(Json{{"pinned_buttons", list}}));
    }
    m_state.autoSpeechEnabled = recordFlag(m_state.chatRecord, "auto_speech_enabled", false);
    m_showTopIcons = recordFlag(m_state.chatRecord, "show_top_icons", true);
    m_pinnedLivePageSlugs.clear();
    if (auto it = m_state.chatRecord.find("livepage_pinned_slugs"); it != m_state.chatRecord.end() && it->is_array()) {
        for (const auto& v : *it) {
            const QString slug = v.is_string() ? toQ(v.get<std::string>()) : toQ(v.dump());
            if (!slug.isEmpty() && !m_pinnedLivePageSlugs.contains(slug)) m_pinnedLivePageSlugs << slug;
        }
    }
    m_servicesReady = true;
    rebuild();
    fireAndForget(loadLivePages());
}

void ChatDetailPage::buildServices(const Json& api) {
    releaseServices();
    ++m_serviceBuilds;
    // The agent branch is not built yet: an agent configuration runs as a plain chat service.
    try {
        m_state.chatService = std::shared_ptr<AIService>(AIServiceFactory::createChatService(api));
        m_state.summaryService = std::shared_ptr<AIService>(AIServiceFactory::createSummaryService(api));
        if (!jsonText(api, "visionModel").isEmpty())
            m_state.visionService = std::shared_ptr<AIService>(AIServiceFactory::createChatService(visionConfig(api)));
    } catch (const std::exception& e) {
        // The page stays usable; a send reports the missing service.
        logLine(QStringLiteral("ChatDetailPage - building the AI services failed: ") + errorText(e));
    }
}

void ChatDetailPage::releaseServices() {
    releaseService(m_state.chatService, "chat");
    releaseService(m_state.summaryService, "summary");
    releaseService(m_state.visionService, "vision");
}

QCoro::Task<void> ChatDetailPage::applySavedSettings(Json record) {
    if (!m_open) co_return;
    if (record.is_object()) {
        record.erase("messages");
        m_state.chatRecord = std::move(record);
    }
    const Json& r = m_state.chatRecord;
    m_showStatusBar = recordFlag(r, "show_status_bar", true);
    m_state.focusInputAfterSend = recordFlag(r, "focus_input_after_send", true);
    m_chatDisplayRatio = recordReal(r, "chat_display_ratio", 50.0);
    m_core->engine.recall().updateKnowledgeSettings();
    auto init = initServices();
    co_await std::move(init);
}

QCoro::Task<void> ChatDetailPage::loadLivePages() {
    QPointer<ChatDetailPage> self(this);
    try {
        auto pinned = ChatEnvironment::loadPinnedLivePages(
            QSet<QString>(m_pinnedLivePageSlugs.begin(), m_pinnedLivePageSlugs.end()));
        const Json configs = co_await std::move(pinned);
        if (!self || !m_open) co_return;
        if (configs.is_object())
            for (auto it = configs.begin(); it != configs.end(); ++it) m_livePageConfigs[it.key()] = it.value();
        rebuildPinnedLivePageRow();
        auto all = ChatEnvironment::loadAllLivePages();
        const Json every = co_await std::move(all);
        if (!self || !m_open) co_return;
        if (every.is_object())
            for (auto it = every.begin(); it != every.end(); ++it) m_livePageConfigs[it.key()] = it.value();
        rebuildPinnedLivePageRow();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatDetailPage - loading LivePages failed: ") + errorText(e));
    }
}

void ChatDetailPage::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    // The running turn stops: its stream is cancelled and its pending request answers false.
    m_core->engine.dispose();
    removeInstance(m_chatId);
    if (m_state.messageManager) m_state.messageManager->onMessagesChanged = nullptr;
    MessageManager::releaseInstance(m_chatId);
    m_core->greetings.changed = nullptr;
    if (m_scrollAnim) m_scrollAnim->stop();
    releaseServices();
    if (m_videoLayers) m_videoLayers->stop();

    const QString text = inputText();
    try {
        StorageService storage;
        if (!text.isEmpty())
            storage.saveDraftMessage(m_chatId, text);
        else
            storage.deleteDraftMessage(m_chatId);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatDetailPage - keeping the draft failed: ") + errorText(e));
    }
    m_popTimer.stop();
    m_state.isRequesting = false;
    m_open = false;
    // From here on the engine and the parts see the page as gone.
    m_core->host.page = nullptr;
    retireCore(m_core, m_core->edits.cleanupEmptyMessages());
}

// ---- host calls the page answers itself ----

QString ChatDetailPage::inputText() const { return m_inputBox ? m_inputBox->field()->toPlainText() : QString(); }

void ChatDetailPage::setInputText(const QString& text) {
    if (!m_inputBox) return;
    QTextEdit* field = m_inputBox->field();
    field->setPlainText(text);
    QTextCursor cursor = field->textCursor();
    cursor.movePosition(QTextCursor::End);
    field->setTextCursor(cursor);
}

void ChatDetailPage::focusInput() {
    if (m_inputBox) m_inputBox->field()->setFocus(Qt::OtherFocusReason);
}

void ChatDetailPage::unfocusInput() {
    if (m_inputBox) m_inputBox->field()->clearFocus();
}

void ChatDetailPage::checkEmptyConversationAndGreetings() {
    if (m_open) m_core->greetings.checkEmptyConversationAndGreetings();
}

void ChatDetailPage::switchToTalkingVideo() {
    if (m_open && m_videoLayers) m_videoLayers->switchToTalkingVideo();
}

void ChatDetailPage::switchToStandingVideo() {
    if (m_open && m_videoLayers) m_videoLayers->switchToStandingVideo();
}

Json ChatDetailPage::buildChatEnvironment() const { return ChatEnvironment::build(m_state.chatRecord); }

}  // namespace vorel
