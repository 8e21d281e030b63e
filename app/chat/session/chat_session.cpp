#include "chat/session/chat_session.h"

#include "storage/stores/mcp_server_store.h"
#include "tools/mcp/mcp_server_service.h"

#include "ai/agent/agent_service.h"
#include "ai/ai_service.h"
#include "ai/ai_service_factory.h"
#include "ai/api_config.h"
#include "chat/chat_cloud_sync.h"
#include "chat/chat_switches.h"
#include "chat/continue_marker.h"
#include "chat/session/chat_session_host.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/context_assembler.h"
#include "chat/turn/knowledge_recall.h"
#include "chat/turn/rewrite_controller.h"
#include "chat/turn/streamed_reply.h"
#include "chat/turn/suggested_replies.h"
#include "chat/turn/topic_controller.h"
#include "chat/turn/turn_driver.h"
#include "chat/turn/turn_event_progress.h"
#include "chat/turn/turn_regex_rules.h"
#include "chat/turn/undo_backups.h"
#include "core/async.h"
#include "core/error_text.h"
#include "platform/log.h"
#include "prompt/status_bar_extractor.h"
#include "prompt/thinking_log.h"
#include "storage/chat_meta_manager.h"
#include "storage/record_clock.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_history_store.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "storage/stores/role_store.h"
#include "tools/mcp/mcp_server_service.h"
#include "worldinfo/memory_service.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vorel {

namespace {

// Answers nothing and shows nothing: the session without a page.
ChatSessionHost& headless() {
    static ChatSessionHost host;
    return host;
}

int recordInt(const Json& record, const char* key, int fallback) {
    const Json* value = jsonMember(record, key);
    if (!value || !value->is_number()) return fallback;
    return int(value->get<double>());
}

// The vision configuration: the main one with the vision model, and the vision address and
// protocol where they are set, with the key that address may receive.
Json visionConfig(const Json& api) {
    Json copy = ApiConfig::withPurposeEndpoint(api, "visionApiUrl", "visionApiKey");
    copy["chatModel"] = toStd(jsonText(api, "visionModel"));
    if (const QString spec = jsonText(api, "visionApiSpec"); !spec.isEmpty()) copy["apiSpec"] = toStd(spec);
    return copy;
}

ChatSession::Services realServices(const Json& api) {
    ChatSession::Services built;
    built.chat = std::shared_ptr<AIService>(AIServiceFactory::createChatService(api));
    built.summary = std::shared_ptr<AIService>(AIServiceFactory::createSummaryService(api));
    if (!jsonText(api, "visionModel").isEmpty())
        built.vision = std::shared_ptr<AIService>(AIServiceFactory::createChatService(visionConfig(api)));
    return built;
}

// `service` released by its dispose; a failure is logged and the next release still runs.
void releaseService(std::shared_ptr<AIService>& service, const char* name) {
    auto held = std::exchange(service, nullptr);
    if (!held) return;
    try {
        held->dispose();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatSession - releasing the ") + QLatin1String(name) +
                QStringLiteral(" service failed: ") + errorText(e));
    }
}

// The value with every object's keys in sorted order, nested ones too: two copies of a record that
// differ only in the order their keys were written in (one built in memory, one read back from the
// database) compare equal this way.
Json withSortedKeys(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(withSortedKeys(item));
        return out;
    }
    if (!value.is_object()) return value;
    std::vector<const std::string*> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    Json out = Json::object();
    for (const std::string* key : keys) out[*key] = withSortedKeys(value[*key]);
    return out;
}

// The session's copy of the record after the store moved: `base` is the record as the session last
// knew it stored, `held` its copy now. Where the store moved a value, the stored one is taken (it
// is another writer's); a value only the session changed stays while the store did not move it; a
// key only the session ever held stays, one the store held and dropped since goes. Objects merge
// key by key, so a key the session added inside the API configuration survives a stored title.
Json mergedWithStored(const Json& base, const Json& held, const Json& stored) {
    if (!held.is_object() || !stored.is_object()) return held != stored && stored == base ? held : stored;
    Json out = stored;
    for (auto it = held.begin(); it != held.end(); ++it) {
        const Json* was = base.is_object() ? jsonMember(base, it.key().c_str()) : nullptr;
        if (auto now = out.find(it.key()); now != out.end())
            *now = mergedWithStored(was ? *was : Json(), it.value(), *now);
        else if (!was)
            out[it.key()] = it.value();
    }
    return out;
}

}  // namespace

// Counts a running action and keeps the session alive while it runs.
struct ChatSession::Running {
    std::shared_ptr<ChatSession> session;
    explicit Running(std::shared_ptr<ChatSession> s) : session(std::move(s)) { ++session->m_running; }
    ~Running() {
        --session->m_running;
        session->releaseUnusedRetired();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

ChatSession::ChatSession(const Json& record, ChatServices services, ChatToolsWiring chatTools, QObject* parent)
    : QObject(parent), m_chatId(jsonText(record, "id")), m_services(std::move(services)),
      m_chatTools(std::move(chatTools)) {
    Q_ASSERT(m_services.stores && m_services.chatList && m_services.messages);
    m_engine = std::make_unique<ChatTurnEngine>(m_state, *this);
    Json own = record.is_object() ? record : Json::object();
    Json carried = Json::array();
    if (auto it = own.find("messages"); it != own.end()) {
        if (it->is_array()) {
            const size_t page = size_t(std::max(1, m_services.messages->pageSize()));
            const size_t from = it->size() > page ? it->size() - page : 0;
            for (size_t i = from; i < it->size(); ++i) carried.push_back((*it)[i]);
        }
        own.erase(it);
    }
    m_state.chatRecord = std::move(own);
    m_storedCopy = m_state.chatRecord;
    m_state.chatMetaManager = m_services.chatList.get();
    m_state.stores = m_services.stores;
    m_state.memoryService = std::make_shared<MemoryService>();
    m_state.focusInputAfterSend = isOn(m_state.chatRecord, chat_switches::focusInputAfterSend);

    m_state.messageManager = m_services.messages->instance(m_chatId);
    if (isOn(m_state.chatRecord, chat_switches::persistentMemory))
        m_state.messageManager->setPersistentMemoryEnabled(true);
    m_state.messageManager->showUntilLoaded(std::move(carried));
    connect(m_state.messageManager.get(), &MessageManager::messageChanged, this, &ChatSession::onMessageChanged);
    connect(m_state.messageManager.get(), &MessageManager::windowReplaced, this, &ChatSession::onWindowReplaced);
    // The record as stored follows every writer of it (the event page, the list's pin, a restore),
    // so the turn reads what is stored and views redraw what changed.
    connect(&m_services.stores->chats(), &ChatStore::chatChanged, this, [this](const QString& chatId) {
        if (chatId == m_chatId && !m_disposed) fireAndForget(followStoredRecord());
    });
    // The chat's copies of its role, mask and API configuration follow their originals while the
    // chat is open: a persona or a model edited elsewhere is what the next turn sends.
    const auto follow = [this](const char* key) {
        return [this, key](const QString& id) {
            if (!m_disposed && m_started && !id.isEmpty() && id == copyId(key)) runDetached(followConfigurations());
        };
    };
    connect(&m_services.stores->roles(), &RoleStore::roleChanged, this, follow("role"));
    connect(&m_services.stores->roles(), &RoleStore::maskChanged, this, follow("mask"));
    connect(&m_services.stores->apiConfigs(), &ApiConfigStore::apiConfigChanged, this, follow("api"));
    updateStatusBar();
}

ChatSession::~ChatSession() {
    dispose();
    if (m_state.messageManager) {
        disconnect(m_state.messageManager.get(), nullptr, this, nullptr);
        // Another session of the chat may have taken the registry's slot meanwhile.
        if (m_services.messages->existing(m_chatId) == m_state.messageManager)
            m_services.messages->releaseInstance(m_chatId);
    }
}

void ChatSession::setHost(ChatSessionHost* host) { m_host = host; }

ChatSessionHost& ChatSession::host() const { return m_host ? *m_host : headless(); }

std::shared_ptr<ChatSession::Running> ChatSession::running() { return std::make_shared<Running>(shared_from_this()); }

QCoro::Task<void> ChatSession::tracked(QCoro::Task<void> task) {
    const auto hold = running();
    co_await std::move(task);
}

void ChatSession::runDetached(QCoro::Task<void> task) { fireAndForget(tracked(std::move(task))); }

// ---- start-up ----

QCoro::Task<void> ChatSession::start() {
    if (m_started) {
        auto waiting = m_started->future();
        co_await waiting;
        co_return;
    }
    m_started = std::make_shared<Completer<bool>>();
    const auto started = m_started;
    const auto hold = running();
    try {
        auto work = doStart();
        co_await std::move(work);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatSession - starting the chat failed: ") + errorText(e));
    }
    started->complete(true);
}

QCoro::Task<void> ChatSession::doStart() {
    // The services are built from the refreshed copies: built before it, they kept talking to the
    // API settings as they were when the chat was last saved, while the record already said otherwise.
    {
        auto refreshing = refreshConfigurations();
        co_await std::move(refreshing);
    }
    if (m_disposed) co_return;
    m_engine->recall().initializeKnowledgeSettings();
    fireAndForget(m_engine->regex().loadRegexConfig());
    const bool autoRewrite = m_engine->rewrite().getAutoRewritePref();
    m_state.autoRewriteEnabled = autoRewrite;
    ThinkingLog::log(autoRewrite ? QStringLiteral("[Rewrite] 自动重写偏好：开启")
                                 : QStringLiteral("[Rewrite] 自动重写偏好：关闭"));
    auto services = initServices();
    co_await std::move(services);
}

QCoro::Task<void> ChatSession::initServices() {
    AppStores& stores = *m_state.stores;
    const PreferenceValueStore& prefs = stores.preferences();
    m_state.globalMaxTokens = int(prefs.getMaxTokens());
    m_state.globalHistoryCount = int(prefs.getHistoryCount());
    const Json& record = m_state.chatRecord;
    if (isOn(record, chat_switches::overrideGlobalSettings)) {
        m_state.maxTokens = recordInt(record, "conversation_max_tokens", 10000);
        m_state.historyCount = recordInt(record, "conversation_history_count", 10);
    } else {
        m_state.maxTokens = m_state.globalMaxTokens;
        m_state.historyCount = m_state.globalHistoryCount;
    }
    m_state.enableTemperature = prefs.getEnableTemperature();
    m_state.temperature = prefs.getTemperature();
    try {
        m_state.customPrompts = stores.prompts().getCustomPrompts();
        if (!m_state.customPrompts.is_object()) m_state.customPrompts = Json::object();
    } catch (const std::exception& e) {
        m_state.customPrompts = Json::object();
        logLine(QStringLiteral("ChatSession - reading the custom prompts failed: ") + errorText(e));
    }

    Json api = record.contains("api") && record["api"].is_object() ? record["api"] : Json::object();
    try {
        auto keyed = stores.apiConfigs().withApiKeys(api);
        api = co_await std::move(keyed);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatSession - reading the API keys failed: ") + errorText(e));
    }
    if (m_disposed) co_return;
    // Every model call of the turn reads its configuration through the state, keys included.
    m_state.apiKeys = Json::object();
    for (const QString& field : ApiConfigStore::apiKeyFields()) {
        const std::string key = toStd(field);
        if (api.contains(key)) m_state.apiKeys[key] = api[key];
    }
    m_engine->recall().initializeKnowledgeSettings();
    m_engine->recall().prepareBooks();
    m_engine->events().prepareBooks();
    auto building = buildServices(api);
    co_await std::move(building);
    if (m_disposed) co_return;
    // A chat with a role keeps that role's moments at hand for its prompts.
    if (const Json* role = jsonMember(m_state.chatRecord, "role"); m_momentsLookup && role && role->is_object()) {
        const QString roleId = jsonText(*role, "id");
        if (!roleId.isEmpty()) m_engine->context().setMomentsSource(m_momentsLookup(roleId));
    }
    m_state.autoSpeechEnabled = isOn(m_state.chatRecord, chat_switches::autoSpeech);
    m_servicesReady = true;
    emit servicesChanged();
}

QCoro::Task<void> ChatSession::buildServices(Json api) {
    ++m_serviceBuilds;
    Services built;
    try {
        if (m_serviceBuilder) {
            built = m_serviceBuilder(api);
        } else if (AIServiceFactory::isAgentMode(api)) {
            auto agents = agentServices(api);
            built = co_await std::move(agents);
        } else {
            built = realServices(api);
        }
    } catch (const std::exception& e) {
        // The session stays usable; a send reports the missing service.
        logLine(QStringLiteral("ChatSession - building the AI services failed: ") + errorText(e));
        built = Services{};
    }
    // The services in use go only now, once the new ones exist: a turn sent meanwhile still had one,
    // and one that streams on them keeps them until it ends.
    retireServices();
    if (m_disposed) {
        releaseService(built.chat, "chat");
        releaseService(built.summary, "summary");
        releaseService(built.vision, "vision");
        co_return;
    }
    m_state.chatService = std::move(built.chat);
    m_state.summaryService = std::move(built.summary);
    m_state.visionService = std::move(built.vision);
}

QCoro::Task<ChatSession::Services> ChatSession::agentServices(Json api) {
    // The chat's MCP server service, made with its first agents (a chat that never runs in agent
    // mode reaches no MCP server); its clients stay connected for later builds.
    if (!m_mcpServers && !m_chatTools.mcpTools && m_chatTools.mcpServers) {
        m_mcpServers = m_chatTools.mcpServers();
        if (m_mcpServers) m_chatTools.mcpTools = mcpChatToolsOf(m_mcpServers);
    }
    // The chat and vision agents share the chat's tools; its MCP servers' tools are among them.
    auto making = ChatTools(m_chatTools).createChatTools(m_state.chatRecord);
    const AgentToolList tools = co_await std::move(making);
    Services built;
    auto chat = AgentService::fromConfigWithChat(api, AgentChatData{tools});
    built.chat = std::shared_ptr<AIService>(co_await std::move(chat));
    auto summary = AIServiceFactory::createSummaryServiceAsync(api);
    built.summary = std::shared_ptr<AIService>(co_await std::move(summary));
    if (!jsonText(api, "visionModel").isEmpty()) {
        auto vision = AgentService::fromConfigWithChat(visionConfig(api), AgentChatData{tools});
        built.vision = std::shared_ptr<AIService>(co_await std::move(vision));
    }
    co_return built;
}

void ChatSession::releaseServices() {
    releaseService(m_state.chatService, "chat");
    releaseService(m_state.summaryService, "summary");
    releaseService(m_state.visionService, "vision");
    for (auto& held : m_retired) releaseService(held, "replaced");
    m_retired.clear();
}

void ChatSession::retireServices() {
    for (auto* service : {&m_state.chatService, &m_state.summaryService, &m_state.visionService})
        if (auto held = std::exchange(*service, nullptr)) m_retired.push_back(std::move(held));
    releaseUnusedRetired();
}

void ChatSession::releaseUnusedRetired() {
    // Only the session still holds a service no request uses any more.
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        if (it->use_count() > 1) {
            ++it;
            continue;
        }
        releaseService(*it, "replaced");
        it = m_retired.erase(it);
    }
}

QString ChatSession::copyId(const char* key) const {
    const Json* copy = jsonMember(m_state.chatRecord, key);
    return copy && copy->is_object() ? jsonText(*copy, "id") : QString();
}

QCoro::Task<void> ChatSession::followConfigurations() {
    auto previous = m_following;
    const auto mine = std::make_shared<Completer<bool>>();
    m_following = mine;
    if (previous) co_await previous->future();
    if (!m_disposed) {
        auto refreshing = refreshConfigurations();
        // The services and the role's knowledge settings are built again from the record as stored.
        if (co_await std::move(refreshing) && !m_disposed) {
            auto applying = applySavedSettings(m_state.chatRecord);
            co_await std::move(applying);
        }
    }
    mine->complete(true);
}

QCoro::Task<void> ChatSession::configurationsSettled() {
    if (const auto following = m_following; following && !following->isCompleted()) co_await following->future();
}

QCoro::Task<bool> ChatSession::refreshConfigurations() {
    const auto hold = running();
    try {
        AppStores& stores = *m_state.stores;
        auto loadingApis = stores.apiConfigs().getApiConfigs();
        const Json apis = co_await std::move(loadingApis);
        if (m_disposed) co_return false;
        const Json roles = stores.roles().getRoleConfigs();
        const Json masks = stores.roles().getMaskConfigs();
        // The stored original of the record's copy under `key`, or null when the copy has no id or
        // the original is gone.
        auto original = [&](const char* key, const Json& list) -> Json {
            const Json* copy = jsonMember(m_state.chatRecord, key);
            if (!copy || !copy->is_object() || jsonText(*copy, "id").isEmpty()) return Json();
            const Json found = findRecordById(list, jsonText(*copy, "id"), Json());
            return found.is_object() && !found.empty() ? found : Json();
        };
        // Only a chat with both an API configuration and a role is refreshed. The two go together:
        // a role is not refreshed while its API configuration is gone. The mask follows on its own.
        const Json* apiCopy = jsonMember(m_state.chatRecord, "api");
        const Json* roleCopy = jsonMember(m_state.chatRecord, "role");
        if (!apiCopy || !roleCopy || !apiCopy->is_object() || !roleCopy->is_object() ||
            jsonText(*apiCopy, "id").isEmpty() || jsonText(*roleCopy, "id").isEmpty())
            co_return false;
        Json changes = Json::object();
        const Json api = original("api", apis);
        const Json role = original("role", roles);
        if (!api.is_null() && !role.is_null()) {
            const Json stripped = ApiConfigStore::withoutApiKeys(api);
            if (stripped != *apiCopy) changes["api"] = stripped;
            if (role != *roleCopy) changes["role"] = role;
        }
        const Json mask = original("mask", masks);
        const Json* maskCopy = jsonMember(m_state.chatRecord, "mask");
        if (!mask.is_null() && maskCopy && mask != *maskCopy) changes["mask"] = mask;
        // Nothing changed: no write, so opening a chat does not move it up the chat list.
        if (changes.empty()) co_return false;
        auto saving = storeRecordChanges(std::move(changes));
        const QString error = co_await std::move(saving);
        if (error.isEmpty()) co_return true;
        logLine(QStringLiteral("ChatSession - saving the chat record failed: ") + error);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatSession - refreshing the chat's configurations failed: ") + errorText(e));
    }
    co_return false;
}

QCoro::Task<void> ChatSession::applySavedSettings(Json record) {
    if (m_disposed) co_return;
    const auto hold = running();
    if (record.is_object()) {
        record.erase("messages");
        m_state.chatRecord = std::move(record);
        m_storedCopy = m_state.chatRecord;
    }
    m_state.focusInputAfterSend = isOn(m_state.chatRecord, chat_switches::focusInputAfterSend);
    m_engine->recall().updateKnowledgeSettings();
    m_engine->recall().prepareBooks();
    emit recordChanged();
    if (m_rebuild) {
        // A rebuild runs: it runs once more from the record as it is now, and this waits for it.
        m_rebuildAgain = true;
        auto waiting = m_rebuild->future();
        co_await waiting;
        co_return;
    }
    const auto done = std::make_shared<Completer<bool>>();
    m_rebuild = done;
    do {
        m_rebuildAgain = false;
        auto init = initServices();
        co_await std::move(init);
    } while (m_rebuildAgain && !m_disposed);
    m_rebuild.reset();
    done->complete(true);
}

QCoro::Task<QString> ChatSession::saveManagedSettings(Json opened, Json saved) {
    Json changes = Json::object();
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        if (it.key() == "messages" || it.key() == "pinned_buttons") continue;
        const Json* before = jsonMember(opened, it.key().c_str());
        if (!before || *before != it.value()) changes[it.key()] = it.value();
    }
    QStringList removed;
    for (const char* key : {"role", "mask"})
        if (!saved.contains(key)) removed << QLatin1String(key);
    auto storing = storeRecordChanges(std::move(changes), removed);
    const QString error = co_await std::move(storing);
    if (!error.isEmpty()) co_return error;
    // The services follow the stored record (a turn streaming meanwhile keeps its own).
    auto applying = applySavedSettings(m_state.chatRecord);
    co_await std::move(applying);
    co_return QString();
}

QCoro::Task<bool> ChatSession::hasArchivedTopics() {
    try {
        auto loading = m_services.stores->chatHistories().getChatHistories(m_chatId);
        const Json histories = co_await std::move(loading);
        co_return histories.is_array() && !histories.empty();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatSession - reading archived topics failed: ") + errorText(e));
    }
    co_return false;
}

QCoro::Task<void> ChatSession::downloadFromCloud() {
    if (!isOn(m_state.chatRecord, chat_switches::autoSync)) co_return;
    const std::shared_ptr<AppStores> stores = m_services.stores;
    ChatCloudSync sync(stores->chats(), stores->preferences());
    auto downloading = sync.downloadOnOpen(m_chatId);
    co_await std::move(downloading);
}

QCoro::Task<void> ChatSession::saveRecordChanges(Json changes) {
    auto storing = storeRecordChanges(std::move(changes));
    const QString error = co_await std::move(storing);
    if (!error.isEmpty()) logLine(QStringLiteral("ChatSession - saving the chat record failed: ") + error);
}

QCoro::Task<QString> ChatSession::storeRecordChanges(Json changes, QStringList removedKeys) {
    const auto hold = running();
    auto previous = m_lastRecordSave;
    auto mine = std::make_shared<Completer<bool>>();
    m_lastRecordSave = mine;
    if (previous) co_await previous->future();
    if (m_disposed) {
        mine->complete(false);
        co_return QStringLiteral("The chat is closed");
    }
    if (!changes.is_object()) changes = Json::object();
    changes.erase("messages");
    // Only the keys this save changes are written: whatever another writer (the event progress,
    // the chat list's pin, another page) stored meanwhile stays. The chat list follows the store.
    QString error;
    std::optional<Json> stored;
    try {
        auto saving = m_services.stores->chats().updateChatRecordKeys(m_chatId, changes, removedKeys);
        stored = co_await std::move(saving);
    } catch (const std::exception& e) {
        error = errorText(e);
        if (error.isEmpty()) error = QStringLiteral("unknown error");
    }
    mine->complete(error.isEmpty());
    if (!error.isEmpty() || m_disposed) co_return error;
    for (auto it = changes.begin(); it != changes.end(); ++it) m_state.chatRecord[it.key()] = it.value();
    for (const QString& key : std::as_const(removedKeys)) m_state.chatRecord.erase(toStd(key));
    // The stored record merges in, with what others wrote meanwhile; a chat not stored yet keeps
    // the changes in memory.
    if (stored && stored->is_object()) m_state.chatRecord = withStored(std::move(*stored));
    emit recordChanged();
    co_return QString();
}

Json ChatSession::withStored(Json stored) {
    stored.erase("messages");
    Json record = mergedWithStored(m_storedCopy, m_state.chatRecord, stored);
    m_storedCopy = std::move(stored);
    // The stored copy of the API configuration never holds keys; a copy the session was handed with
    // its keys keeps them.
    const Json* held = jsonMember(m_state.chatRecord, "api");
    if (Json* api = record.contains("api") ? &record["api"] : nullptr;
        held && held->is_object() && api && api->is_object() && jsonText(*held, "id") == jsonText(*api, "id"))
        for (const QString& field : ApiConfigStore::apiKeyFields())
            if (const Json* key = jsonMember(*held, toStd(field).c_str()); key && jsonText(*api, toStd(field).c_str()).isEmpty())
                (*api)[toStd(field)] = *key;
    return record;
}

void ChatSession::adoptStoredRecord(Json stored) {
    if (m_disposed || !stored.is_object()) return;
    Json record = withStored(std::move(stored));
    // A write that moved only the chat's time and summary (every stored message does) changes
    // nothing a view draws from the record.
    const bool visible = recordAsDrawn(record) != recordAsDrawn(m_state.chatRecord);
    m_state.chatRecord = std::move(record);
    if (visible) emit recordChanged();
}

Json ChatSession::recordAsDrawn(Json record) {
    if (!record.is_object()) return record;
    for (const char* key : {"updated_at", "last_message", "messages"}) record.erase(key);
    // The record read back after a save holds the same values in the database's order of keys: it
    // draws nothing new, and every row of the list would be built again if it counted as a change.
    return withSortedKeys(record);
}

QCoro::Task<void> ChatSession::followStoredRecord() {
    const std::shared_ptr<ChatSession> self = weak_from_this().lock();
    // A save of the session's own takes the stored record over when it ends.
    auto saving = [this] { return m_lastRecordSave && !m_lastRecordSave->isCompleted(); };
    if (!self || saving()) co_return;
    try {
        auto reading = m_services.stores->chats().getChatRecord(m_chatId, false);
        Json stored = co_await std::move(reading);
        // A chat without a row reads back as its id alone: nothing to take over.
        if (m_disposed || saving() || !stored.is_object() || stored.size() <= 1) co_return;
        adoptStoredRecord(std::move(stored));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatSession - reading the stored chat record failed: ") + errorText(e));
    }
}

void ChatSession::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    // The running turn stops: its stream is cancelled and its pending request answers false.
    m_engine->dispose();
    releaseServices();
    if (const auto mcp = std::exchange(m_mcpServers, nullptr)) {
        try {
            mcp->dispose();
        } catch (const std::exception& e) {
            logLine(QStringLiteral("释放 MCP 服务时出错: ") + errorText(e));
        }
    }
    m_host = nullptr;
}

// ---- the window ----

void ChatSession::onMessageChanged(const QString&, const QString& messageId, MessageManager::Change change) {
    switch (change) {
    case MessageManager::Change::Added:
        emit messageAdded(messageId);
        break;
    case MessageManager::Change::Changed:
        // While a reply streams in, its stored copy trails what the views were handed already.
        if (messageId == m_state.streamingMessageId) return;
        emit messageChanged(messageId);
        break;
    case MessageManager::Change::Removed:
        emit messageRemoved(messageId);
        break;
    }
    updateStatusBar();
}

void ChatSession::onWindowReplaced() {
    emit messagesReplaced();
    updateStatusBar();
}

void ChatSession::updateStatusBar() {
    QMap<QString, QString> fields;
    const TextMap found = StatusBarExtractor::extractFromMessages(lastVisibleMessage(m_state.messages()));
    for (const auto& [name, value] : found) fields.insert(name, value);
    if (fields == m_state.statusBarFields) return;
    m_state.statusBarFields = fields;
    emit stateChanged();
}

std::optional<QString> ChatSession::streamingText(const QString& messageId) const {
    if (messageId.isEmpty() || messageId != m_state.streamingMessageId || !m_state.streamingReply) return std::nullopt;
    return m_state.streamingReply->text();
}

// ---- actions ----

QCoro::Task<void> ChatSession::send(QString typedText) {
    const auto hold = running();
    if (m_following && !m_following->isCompleted()) {
        auto settling = configurationsSettled();
        co_await std::move(settling);
    }
    auto turn = m_engine->driver().sendMessage(typedText.trimmed(), true);
    co_await std::move(turn);
}

QCoro::Task<void> ChatSession::sendText(QString text, QStringList images) {
    const auto hold = running();
    if (m_following && !m_following->isCompleted()) {
        auto settling = configurationsSettled();
        co_await std::move(settling);
    }
    auto turn = m_engine->driver().sendMessage(std::move(text), false, std::nullopt, false, std::move(images));
    co_await std::move(turn);
}

QCoro::Task<void> ChatSession::continueChat() {
    const auto hold = running();
    auto settling = configurationsSettled();
    co_await std::move(settling);
    auto turn = m_engine->driver().handleContinueChat();
    co_await std::move(turn);
}

QCoro::Task<void> ChatSession::abort() {
    const auto hold = running();
    auto stopping = m_engine->driver().abortCurrentRequest();
    co_await std::move(stopping);
}

QCoro::Task<void> ChatSession::regenerate() {
    const auto hold = running();
    auto settling = configurationsSettled();
    co_await std::move(settling);
    auto rewrite = m_engine->rewrite().regenerateAIResponse();
    co_await std::move(rewrite);
}

QCoro::Task<void> ChatSession::undoOrBacktrack(QString messageId) {
    const auto hold = running();
    const Json& loaded = m_state.messages();
    const bool last = !loaded.empty() && jsonText(loaded.back(), "id") == messageId;
    if (last) {
        auto undo = m_engine->undo().confirmAndUndo(messageId);
        co_await std::move(undo);
    } else {
        auto backtrack = m_engine->topics().confirmAndStartBacktrack(messageId);
        co_await std::move(backtrack);
    }
}

QCoro::Task<void> ChatSession::newTopic(std::optional<QString> title) {
    const auto hold = running();
    if (!title) {
        auto asking = m_engine->topics().confirmAndStartNewTopic();
        co_await std::move(asking);
    } else {
        auto starting = m_engine->topics().startNewTopic(std::nullopt, *title);
        co_await std::move(starting);
    }
}

QCoro::Task<void> ChatSession::generateSuggestions() {
    const auto hold = running();
    auto generating = m_engine->suggestions().generateSuggestedReplies();
    co_await std::move(generating);
}

void ChatSession::hideSuggestions() {
    if (!m_state.showSuggestions) return;
    m_state.showSuggestions = false;
    emit suggestionsChanged();
}

void ChatSession::pickImages(const QStringList& paths) {
    if (paths.isEmpty()) return;
    m_state.selectedImages << paths;
    emit pickedImagesChanged();
}

void ChatSession::removePickedImage(int index) {
    if (index < 0 || index >= m_state.selectedImages.size()) return;
    m_state.selectedImages.removeAt(index);
    emit pickedImagesChanged();
}

}  // namespace vorel
