// Every operation of the record store forwards to the store of its record family.
#include "storage/storage_service.h"

#include "platform/plugin_registry.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "storage/backup/backup_creator.h"
#include "storage/backup/backup_previewer.h"
#include "storage/backup/backup_restorer.h"
#include "storage/db/db_service.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_history_store.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/event_book_store.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/live_page_store.h"
#include "storage/stores/mcp_server_store.h"
#include "storage/stores/moment_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "storage/stores/role_store.h"
#include "storage/stores/story_store.h"
#include "storage/vector_book_cache.h"

namespace vorel {

namespace {

// A pointer that does not own: the caller keeps the plug-in alive, as it always had to.
template <typename T>
std::shared_ptr<T> borrowed(T* plugin) {
    // This is the aliasing constructor over an empty owner: get() returns the plug-in, but there
    // is no reference count and no deleter, so dropping the last copy destroys nothing. A null
    // plug-in gives a pointer that tests false.
    return std::shared_ptr<T>(std::shared_ptr<T>(), plugin);
}

// Picks the stores a service works on. Null arguments are first replaced by the registered
// plug-ins, then the current stores are reused if they rest on the same plug-ins, and otherwise a
// new set is built. The lookup must come before the comparison, because a null argument stands for
// the registered plug-in.
std::shared_ptr<AppStores> storesFor(PreferenceStore* prefs, SecureStore* secrets, std::shared_ptr<ChatRowStore> rows) {
    if (!prefs) prefs = plugin<PreferenceStore>();
    if (!secrets) secrets = plugin<SecureStore>();
    const auto current = AppStores::current();
    // With both pointers null and current stores built over the registered plug-ins, the lookups
    // above yield those same addresses and the service shares the current set. Caller-supplied
    // rows rule out sharing, since the current stores would not use them. Plug-ins are compared by
    // address, so an equal but separate preference store gets its own set.
    if (current && !rows && &current->preferenceStore() == prefs && current->secureStore() == secrets) return current;
    // Reached without a preference store only when neither the caller nor the registry had one.
    // The factory then does the building, so no null preference pointer goes to the constructor
    // below.
    if (!prefs) return AppStores::overRegisteredPlugins(std::move(rows));
    // The new set borrows both plug-ins, so they must outlive it. That includes tasks still
    // running after the service is gone, because held keeps the stores alive but not the plug-ins
    // beneath them.
    return std::make_shared<AppStores>(borrowed(prefs), borrowed(secrets), nullptr, std::move(rows));
}

// Keeps the stores alive until the store's task ends: a caller may drop its StorageService (a
// temporary) before it awaits the task.
template <typename T>
QCoro::Task<T> held(std::shared_ptr<AppStores> stores, QCoro::Task<T> task) {
    // The move puts the reference into a local, which is released when the body ends. Left in the
    // parameter, it would last as long as the coroutine frame, and so as long as someone holds the
    // finished task.
    [[maybe_unused]] const auto keep = std::move(stores);
    // The store's task is already running at this point, because a QCoro::Task starts when its
    // coroutine is called. Awaiting it here passes on its value, or rethrows its exception to
    // whoever awaits the outer task. The same line serves Task<void>, where co_return takes a void
    // expression.
    co_return co_await std::move(task);
}

}  // namespace

// Null pointers are allowed here and are resolved by storesFor. The service keeps only the
// resulting stores and not the arguments, so a plug-in registered later does not change an
// existing service.
StorageService::StorageService(PreferenceStore* prefs, SecureStore* secrets, std::shared_ptr<ChatRowStore> rows)
    : m_stores(storesFor(prefs, secrets, std::move(rows))) {}

// Shares stores that the caller already has, without any lookup. They must not be null: the
// methods use m_stores unchecked, and Q_ASSERT stops on a null only in builds that keep
// assertions.
StorageService::StorageService(std::shared_ptr<AppStores> stores) : m_stores(std::move(stores)) { Q_ASSERT(m_stores); }

// ---- Preference values ----

std::optional<QString> StorageService::getSystemPrompt() const { return m_stores->preferences().getSystemPrompt(); }
// The plain getters and setters of this section finish before they return. The service's own
// reference keeps the stores alive for that long, so they need no held.
qint64 StorageService::getHistoryCount() const { return m_stores->preferences().getHistoryCount(); }
qint64 StorageService::getMaxTokens() const { return m_stores->preferences().getMaxTokens(); }
bool StorageService::getEnableTemperature() const { return m_stores->preferences().getEnableTemperature(); }
double StorageService::getTemperature() const { return m_stores->preferences().getTemperature(); }
// The five values go to the store in one call, in the same order as declared here. The two
// neighbouring qint64 arguments convert silently if swapped, so keep history count before token
// limit.
void StorageService::saveSystemPrompt(const QString& systemPrompt, qint64 historyCount, qint64 maxTokens,
                                      bool enableTemperature, double temperature) {
    m_stores->preferences().saveSystemPrompt(systemPrompt, historyCount, maxTokens, enableTemperature, temperature);
}
qint64 StorageService::getGroupChatHistoryCount() const { return m_stores->preferences().getGroupChatHistoryCount(); }
qint64 StorageService::getGroupChatMaxTokens() const { return m_stores->preferences().getGroupChatMaxTokens(); }
// Count and limit have the same type, so a swapped call would still compile; the history count
// comes first.
void StorageService::saveGroupChatSettings(qint64 historyCount, qint64 maxTokens) {
    m_stores->preferences().saveGroupChatSettings(historyCount, maxTokens);
}
qint64 StorageService::getChatMessagePageSize() const { return m_stores->preferences().getChatMessagePageSize(); }
void StorageService::setChatMessagePageSize(qint64 size) { m_stores->preferences().setChatMessagePageSize(size); }

// Reads that return a task go through held, since the work may still be going on after this
// function has returned. m_stores is copied and not moved, because the second argument reads it
// too and C++ does not fix which argument is evaluated first.
QCoro::Task<Json> StorageService::getMomentsConfig() const {
    return held(m_stores, m_stores->preferences().getMomentsConfig());
}
QCoro::Task<bool> StorageService::saveMomentsConfig(bool enableImageGeneration, qint64 maxChatRecords,
                                                    std::optional<QString> selectedApiId,
                                                    std::optional<QString> selectedChatId, QString accessKey) {
    // The strings are taken by value and moved on, so the store's task never depends on a caller's
    // variable that may be gone when it resumes. The flag and the count are plain values and need
    // no move.
    return held(m_stores, m_stores->preferences().saveMomentsConfig(enableImageGeneration, maxChatRecords,
                                                                    std::move(selectedApiId), std::move(selectedChatId),
                                                                    std::move(accessKey)));
}
qint64 StorageService::getMomentsMaxChatRecords() const { return m_stores->preferences().getMomentsMaxChatRecords(); }
void StorageService::saveMomentsMaxChatRecords(qint64 count) {
    m_stores->preferences().saveMomentsMaxChatRecords(count);
}
bool StorageService::getMomentsEnableImageGeneration() const {
    return m_stores->preferences().getMomentsEnableImageGeneration();
}
void StorageService::saveMomentsEnableImageGeneration(bool enabled) {
    m_stores->preferences().saveMomentsEnableImageGeneration(enabled);
}
// The access key is read and saved through tasks, unlike the settings around it, so a caller has
// to await it before using the value.
QCoro::Task<QString> StorageService::getMomentsUnsplashAccessKey() const {
    return held(m_stores, m_stores->preferences().getMomentsUnsplashAccessKey());
}
// The bool is the store's own result, passed on unchanged; a caller that ignores it does not learn
// of a save reported as false.
QCoro::Task<bool> StorageService::saveMomentsUnsplashAccessKey(QString key) {
    return held(m_stores, m_stores->preferences().saveMomentsUnsplashAccessKey(std::move(key)));
}
std::optional<QString> StorageService::getMomentsSelectedApiId() const {
    return m_stores->preferences().getMomentsSelectedApiId();
}
// An empty optional is passed on as it is and not turned into an empty string, so the store can
// tell "no id" from an id without characters. The chat id below is treated the same way.
void StorageService::saveMomentsSelectedApiId(const std::optional<QString>& id) {
    m_stores->preferences().saveMomentsSelectedApiId(id);
}
std::optional<QString> StorageService::getMomentsSelectedChatId() const {
    return m_stores->preferences().getMomentsSelectedChatId();
}
void StorageService::saveMomentsSelectedChatId(const std::optional<QString>& id) {
    m_stores->preferences().saveMomentsSelectedChatId(id);
}
// The plan belongs to one role: the role id goes along with both the read and the save, so they
// must use the same id to meet.
Json StorageService::getMomentsAutoConfig(const QString& roleId) const {
    return m_stores->preferences().getMomentsAutoConfig(roleId);
}
void StorageService::saveMomentsAutoConfig(const QString& roleId, const Json& plan) {
    m_stores->preferences().saveMomentsAutoConfig(roleId, plan);
}
// Static, and asks the store class instead of a store object, so the default plan can be had
// without a service or any stores.
Json StorageService::defaultMomentsAutoConfig() { return PreferenceValueStore::defaultMomentsAutoConfig(); }

// The categories are kept per chat, and the chat id passed here must match the one used when
// saving.
QStringList StorageService::getNotebookAutoLoadCategories(const QString& chatId) const {
    return m_stores->preferences().getNotebookAutoLoadCategories(chatId);
}
void StorageService::saveNotebookAutoLoadCategories(const QString& chatId, const QStringList& categories) {
    m_stores->preferences().saveNotebookAutoLoadCategories(chatId, categories);
}

bool StorageService::isFloatingBallEnabled() const { return m_stores->preferences().isFloatingBallEnabled(); }
void StorageService::setFloatingBallEnabled(bool enabled) { m_stores->preferences().setFloatingBallEnabled(enabled); }
double StorageService::getFloatingBallAlpha() const { return m_stores->preferences().getFloatingBallAlpha(); }
void StorageService::setFloatingBallAlpha(double alpha) { m_stores->preferences().setFloatingBallAlpha(alpha); }
// The position comes back as one point but is saved as two numbers, x first. An empty optional is
// a possible answer, so check it before use.
std::optional<QPointF> StorageService::getFloatingBallPosition() const {
    return m_stores->preferences().getFloatingBallPosition();
}
void StorageService::saveFloatingBallPosition(double x, double y) {
    m_stores->preferences().saveFloatingBallPosition(x, y);
}
std::optional<QString> StorageService::getFloatingBallLastRoute() const {
    return m_stores->preferences().getFloatingBallLastRoute();
}
void StorageService::setFloatingBallLastRoute(const QString& route) {
    m_stores->preferences().setFloatingBallLastRoute(route);
}

QStringList StorageService::getSearchKeywordHistory() const {
    return m_stores->preferences().getSearchKeywordHistory();
}
// Takes a single keyword although the getter returns a list; how it joins the earlier ones is
// decided in the store. Pass the new keyword, not the whole history.
void StorageService::saveSearchKeywordHistory(const QString& keyword) {
    m_stores->preferences().saveSearchKeywordHistory(keyword);
}
void StorageService::clearSearchKeywordHistory() { m_stores->preferences().clearSearchKeywordHistory(); }

QStringList StorageService::getShortcutFavorites() const { return m_stores->preferences().getShortcutFavorites(); }
// Unlike the keyword history above, this takes the complete list, so a caller adding one favorite
// starts from getShortcutFavorites and passes the result back.
void StorageService::saveShortcutFavorites(const QStringList& favorites) {
    m_stores->preferences().saveShortcutFavorites(favorites);
}

bool StorageService::getCloudChatSyncEnabled() const { return m_stores->preferences().getCloudChatSyncEnabled(); }
void StorageService::setCloudChatSyncEnabled(bool enabled) { m_stores->preferences().setCloudChatSyncEnabled(enabled); }
QString StorageService::getCloudApiBaseUrl() const { return m_stores->preferences().getCloudApiBaseUrl(); }
void StorageService::setCloudApiBaseUrl(const QString& url) { m_stores->preferences().setCloudApiBaseUrl(url); }
// Static like the other defaults, so it returns the store class's default and not the address a
// user has set; getCloudApiBaseUrl reads that one.
QString StorageService::defaultCloudApiBaseUrl() { return PreferenceValueStore::defaultCloudApiBaseUrl(); }

bool StorageService::isLabEnabled() const { return m_stores->preferences().isLabEnabled(); }
bool StorageService::getGroupChatEnabled() const { return m_stores->preferences().getGroupChatEnabled(); }
void StorageService::saveGroupChatEnabled(bool enabled) { m_stores->preferences().saveGroupChatEnabled(enabled); }

std::optional<QString> StorageService::getLivePageApiConfigId() const {
    return m_stores->preferences().getLivePageApiConfigId();
}
// The id set here is what getLivePageApiConfig reads when it picks a configuration. A task already
// started keeps the id it read at its call.
void StorageService::setLivePageApiConfigId(const std::optional<QString>& id) {
    m_stores->preferences().setLivePageApiConfigId(id);
}
Json StorageService::getLivePageEnvVariables() const { return m_stores->preferences().getLivePageEnvVariables(); }
void StorageService::saveLivePageEnvVariables(const Json& variables) {
    m_stores->preferences().saveLivePageEnvVariables(variables);
}

// An empty optional is distinct from a Json value that happens to be empty, so test the optional
// itself before reading the settings.
std::optional<Json> StorageService::getDefaultDisplaySettings() const {
    return m_stores->preferences().getDefaultDisplaySettings();
}
void StorageService::saveDefaultDisplaySettings(const Json& settings) {
    m_stores->preferences().saveDefaultDisplaySettings(settings);
}
void StorageService::clearDefaultDisplaySettings() { m_stores->preferences().clearDefaultDisplaySettings(); }

// Custom prompts go to the prompt store, although the calls around them go to the preference
// values. Saving reports a bool from that store, while the neighbouring setters return nothing.
Json StorageService::getCustomPrompts() const { return m_stores->prompts().getCustomPrompts(); }
bool StorageService::saveCustomPrompts(const Json& prompts) { return m_stores->prompts().saveCustomPrompts(prompts); }
Json StorageService::getCommonTexts() const { return m_stores->preferences().getCommonTexts(); }
void StorageService::saveCommonTexts(const Json& texts) { m_stores->preferences().saveCommonTexts(texts); }

// Drafts are addressed by chat id, and deleteDraftMessage below is a separate call from saving a
// text.
QString StorageService::getDraftMessage(const QString& chatId) const {
    return m_stores->preferences().getDraftMessage(chatId);
}
void StorageService::saveDraftMessage(const QString& chatId, const QString& text) {
    m_stores->preferences().saveDraftMessage(chatId, text);
}
void StorageService::deleteDraftMessage(const QString& chatId) { m_stores->preferences().deleteDraftMessage(chatId); }

// ---- Configuration records ----

QCoro::Task<Json> StorageService::getApiConfigs() const {
    return held(m_stores, m_stores->apiConfigs().getApiConfigs());
}
// The list is taken by value and moved into the store's task, so changes the caller makes to its
// own copy after the call do not reach the save.
QCoro::Task<bool> StorageService::saveApiConfigs(Json configs) {
    return held(m_stores, m_stores->apiConfigs().saveApiConfigs(std::move(configs)));
}
QCoro::Task<Json> StorageService::getDefaultApiConfig() const {
    return held(m_stores, m_stores->apiConfigs().getDefaultApiConfig());
}
QCoro::Task<Json> StorageService::getActiveApiConfig() const {
    return held(m_stores, m_stores->apiConfigs().getActiveApiConfig());
}
QCoro::Task<Json> StorageService::getLivePageApiConfig() const {
    // Joins two stores: the preference values supply the chosen id, and the configuration store
    // resolves it. The id is read at once, during this call, so a later setLivePageApiConfigId
    // affects only the next call. An empty id is handed over as it is, and the configuration store
    // handles that case.
    return held(m_stores, m_stores->apiConfigs().getConfigOrActive(m_stores->preferences().getLivePageApiConfigId()));
}
// Needs the stores and returns a task, whereas its counterpart withoutApiKeys is static and
// returns at once. The given config is moved along, and the result arrives as a new value; the
// caller's own Json is not changed.
QCoro::Task<Json> StorageService::withApiKeys(Json config) const {
    return held(m_stores, m_stores->apiConfigs().withApiKeys(std::move(config)));
}
Json StorageService::withoutApiKeys(Json config) { return ApiConfigStore::withoutApiKeys(std::move(config)); }
// Returns a reference to the list held by ApiConfigStore, with no copy made here. Callers can read
// it but not change it.
const QStringList& StorageService::apiKeyFields() { return ApiConfigStore::apiKeyFields(); }
Json StorageService::defaultApiConfigs() { return ApiConfigStore::defaultApiConfigs(); }

Json StorageService::getRoleConfigs() const { return m_stores->roles().getRoleConfigs(); }
// Both the role id and the answer are optional: a caller may ask without an id, and must check the
// result before using it.
std::optional<Json> StorageService::getRoleConfig(const std::optional<QString>& roleId) const {
    return m_stores->roles().getRoleConfig(roleId);
}
void StorageService::saveRoleConfigs(const Json& roles) { m_stores->roles().saveRoleConfigs(roles); }
// Deleting returns a task, although reading and saving the roles are immediate. Await it before
// relying on the role being gone, and look at the bool for the store's result.
QCoro::Task<bool> StorageService::deleteRoleConfig(QString roleId) {
    return held(m_stores, m_stores->roles().deleteRoleConfig(std::move(roleId)));
}
// Masks have no store of their own; they are read and saved through the role store.
Json StorageService::getMaskConfigs() const { return m_stores->roles().getMaskConfigs(); }
void StorageService::saveMaskConfigs(const Json& masks) { m_stores->roles().saveMaskConfigs(masks); }

Json StorageService::getInjectedPrompts() const { return m_stores->prompts().getInjectedPrompts(); }
bool StorageService::saveInjectedPrompts(const Json& prompts) {
    return m_stores->prompts().saveInjectedPrompts(prompts);
}
// The new prompt is taken by value and moved into the store, so an id or default filled in there
// would not show in the caller's copy. Read the prompts again to see what was kept.
bool StorageService::addInjectedPrompt(Json prompt) { return m_stores->prompts().addInjectedPrompt(std::move(prompt)); }
bool StorageService::updateInjectedPrompt(const Json& prompt) {
    return m_stores->prompts().updateInjectedPrompt(prompt);
}
bool StorageService::deleteInjectedPrompt(const QString& promptId) {
    return m_stores->prompts().deleteInjectedPrompt(promptId);
}
// Takes Json prompts in the wanted order rather than a pair of positions, and returns the prompt
// store's bool.
bool StorageService::reorderInjectedPrompts(const Json& prompts) {
    return m_stores->prompts().reorderInjectedPrompts(prompts);
}

// Works only on the list it is given and reads no stored record, so the caller loads the list
// first. The fallback is passed along for findRecordById to use.
Json StorageService::findConfig(const Json& list, const QString& id, const Json& fallback) {
    return findRecordById(list, id, fallback);
}

// ---- Chat records ----

QCoro::Task<Json> StorageService::getChatConfigs() { return held(m_stores, m_stores->chats().getChatConfigs()); }
// withMessages is handed on unchanged, so the caller decides for each read whether messages are
// asked for. The same holds for getLatestChatRecordById.
QCoro::Task<Json> StorageService::getChatRecord(QString chatId, bool withMessages) {
    return held(m_stores, m_stores->chats().getChatRecord(std::move(chatId), withMessages));
}
QCoro::Task<Json> StorageService::getLatestChatRecordById(QString chatId, bool withMessages) {
    return held(m_stores, m_stores->chats().getLatestChatRecordById(std::move(chatId), withMessages));
}
// The record is a copy belonging to the task. Edits made by the caller after this call are not
// part of the save and need another one.
QCoro::Task<void> StorageService::saveChatRecord(Json record) {
    return held(m_stores, m_stores->chats().saveChatRecord(std::move(record)));
}
QCoro::Task<void> StorageService::saveChatMetaData(Json record) {
    return held(m_stores, m_stores->chats().saveChatMetaData(std::move(record)));
}
QCoro::Task<void> StorageService::updateChatConfig(Json record) {
    return held(m_stores, m_stores->chats().updateChatConfig(std::move(record)));
}
QCoro::Task<bool> StorageService::deleteChatRecord(QString chatId) {
    return held(m_stores, m_stores->chats().deleteChatRecord(std::move(chatId)));
}
// The qint64 comes straight from the chat store. Both arguments are moved, so a caller's temporary
// id or message may end before the append does.
QCoro::Task<qint64> StorageService::appendChatMessage(QString chatId, Json message) {
    return held(m_stores, m_stores->chats().appendChatMessage(std::move(chatId), std::move(message)));
}
QCoro::Task<void> StorageService::updateChatMessage(QString chatId, QString messageId, Json changes) {
    // Only the changes are passed, next to the two ids that address the message. Chat id comes
    // before message id; both are strings, so the compiler would not notice a swap.
    return held(m_stores,
                m_stores->chats().updateChatMessage(std::move(chatId), std::move(messageId), std::move(changes)));
}
QCoro::Task<void> StorageService::deleteChatMessage(QString chatId, QString messageId) {
    return held(m_stores, m_stores->chats().deleteChatMessage(std::move(chatId), std::move(messageId)));
}
QCoro::Task<void> StorageService::deleteAllChatMessages(QString chatId) {
    return held(m_stores, m_stores->chats().deleteAllChatMessages(std::move(chatId)));
}
// Takes a message id as the starting point, where deleteAllChatMessages above takes only the chat.
QCoro::Task<void> StorageService::deleteChatMessagesSince(QString chatId, QString messageId) {
    return held(m_stores, m_stores->chats().deleteChatMessagesSince(std::move(chatId), std::move(messageId)));
}
QCoro::Task<Json> StorageService::getChatMessages(QString chatId) {
    return held(m_stores, m_stores->chats().getChatMessages(std::move(chatId)));
}
QCoro::Task<qint64> StorageService::getChatMessagesCount(QString chatId) {
    return held(m_stores, m_stores->chats().getChatMessagesCount(std::move(chatId)));
}
// limit and sinceId are copied as they are, and an empty sinceId reaches the store as such. No
// range check happens here, so a zero or negative limit is passed on too.
QCoro::Task<Json> StorageService::getChatMessagesPaginated(QString chatId, int limit, std::optional<qint64> sinceId) {
    return held(m_stores, m_stores->chats().getChatMessagesPaginated(std::move(chatId), limit, sinceId));
}
// The optional sits inside the task: await first, then test for a value before reading the
// message.
QCoro::Task<std::optional<Json>> StorageService::getLastChatMessage(QString chatId) {
    return held(m_stores, m_stores->chats().getLastChatMessage(std::move(chatId)));
}
QCoro::Task<Json> StorageService::searchChatMessages(QString chatId, QString keyword) {
    return held(m_stores, m_stores->chats().searchChatMessages(std::move(chatId), std::move(keyword)));
}
QCoro::Task<int> StorageService::loadChatMetaAndMessagesFromFiles() {
    return held(m_stores, m_stores->chats().loadChatMetaAndMessagesFromFiles());
}

// ---- Chat history snapshots ----

QCoro::Task<QString> StorageService::saveChatHistory(QString chatId, Json messages, QString title) {
    // The messages are handed over by the caller and not read from the chat here. The awaited
    // string is the chat history store's result.
    return held(m_stores,
                m_stores->chatHistories().saveChatHistory(std::move(chatId), std::move(messages), std::move(title)));
}
QCoro::Task<Json> StorageService::getChatHistories(QString chatId) {
    return held(m_stores, m_stores->chatHistories().getChatHistories(std::move(chatId)));
}
// Snapshots are addressed by chat id and history id together, in that order, here and in the
// rename, delete and load calls below.
QCoro::Task<std::optional<Json>> StorageService::getChatHistory(QString chatId, QString historyId) {
    return held(m_stores, m_stores->chatHistories().getChatHistory(std::move(chatId), std::move(historyId)));
}
QCoro::Task<void> StorageService::updateChatHistoryTitle(QString chatId, QString historyId, QString title) {
    return held(m_stores, m_stores->chatHistories().updateChatHistoryTitle(std::move(chatId), std::move(historyId),
                                                                           std::move(title)));
}
QCoro::Task<void> StorageService::deleteChatHistory(QString chatId, QString historyId) {
    return held(m_stores, m_stores->chatHistories().deleteChatHistory(std::move(chatId), std::move(historyId)));
}
// The task carries no value, so no messages come back through it. Await it before reading the chat
// again, or the read may run alongside the load.
QCoro::Task<void> StorageService::loadChatHistory(QString chatId, QString historyId) {
    return held(m_stores, m_stores->chatHistories().loadChatHistory(std::move(chatId), std::move(historyId)));
}
QCoro::Task<void> StorageService::clearAllChatHistories(QString chatId) {
    return held(m_stores, m_stores->chatHistories().clearAllChatHistories(std::move(chatId)));
}

// ---- Event books and stories ----

QCoro::Task<Json> StorageService::getEventBooks() { return held(m_stores, m_stores->eventBooks().getEventBooks()); }
// The book is passed by non-const reference, so the store can write into the caller's object. held
// extends the life of the stores but not of the book, so the caller must keep the object alive and
// leave it alone until the task ends. The same rule holds for updateEventBook.
QCoro::Task<bool> StorageService::saveEventBook(Json& book) {
    return held(m_stores, m_stores->eventBooks().saveEventBook(book));
}
QCoro::Task<bool> StorageService::updateEventBook(Json& book) {
    return held(m_stores, m_stores->eventBooks().updateEventBook(book));
}
QCoro::Task<bool> StorageService::deleteEventBook(QString bookId) {
    return held(m_stores, m_stores->eventBooks().deleteEventBook(std::move(bookId)));
}
QCoro::Task<bool> StorageService::clearEventBooks() { return held(m_stores, m_stores->eventBooks().clearEventBooks()); }
QString StorageService::defaultEventBookName() { return EventBookStore::defaultEventBookName(); }
QCoro::Task<Json> StorageService::getStoryConfigs() { return held(m_stores, m_stores->stories().getStoryConfigs()); }
QCoro::Task<QString> StorageService::addStoryConfig(Json story) {
    return held(m_stores, m_stores->stories().addStoryConfig(std::move(story)));
}
// Takes the whole story record rather than an id, unlike deleteEventBook.
QCoro::Task<void> StorageService::deleteStoryConfig(Json story) {
    return held(m_stores, m_stores->stories().deleteStoryConfig(std::move(story)));
}

// ---- Knowledge books ----

QString StorageService::knowledgeSegmentSeparator() { return KnowledgeBookStore::knowledgeSegmentSeparator(); }
QCoro::Task<QStringList> StorageService::getKnowledgeBooks() {
    return held(m_stores, m_stores->knowledgeBooks().getKnowledgeBooks());
}
// Returns Json records, where getKnowledgeBooks returns a plain list of strings; pick by what the
// caller needs to show.
QCoro::Task<Json> StorageService::getKnowledgeBooksWithMeta() {
    return held(m_stores, m_stores->knowledgeBooks().getKnowledgeBooksWithMeta());
}
// The source file is given as a path string moved into the task, so the file itself must stay in
// place until the task has ended.
QCoro::Task<void> StorageService::addKnowledgeBook(QString sourceFile, std::optional<QString> group) {
    return held(m_stores, m_stores->knowledgeBooks().addKnowledgeBook(std::move(sourceFile), std::move(group)));
}
QCoro::Task<void> StorageService::createEmptyKnowledgeBook(QString name) {
    return held(m_stores, m_stores->knowledgeBooks().createEmptyKnowledgeBook(std::move(name)));
}
QCoro::Task<QString> StorageService::readKnowledgeBookContent(QString name) {
    return held(m_stores, m_stores->knowledgeBooks().readKnowledgeBookContent(std::move(name)));
}
QCoro::Task<void> StorageService::updateKnowledgeBookContent(QString name, QString content) {
    return held(m_stores, m_stores->knowledgeBooks().updateKnowledgeBookContent(std::move(name), std::move(content)));
}
// Segments are passed as separate strings in their list order, so a caller does not join them
// beforehand.
QCoro::Task<void> StorageService::appendKnowledgeBookContent(QString name, QStringList segments) {
    return held(m_stores, m_stores->knowledgeBooks().appendKnowledgeBookContent(std::move(name), std::move(segments)));
}
// Immediate, unlike the content calls around it, so there is nothing to await. An empty group is
// passed on as an empty optional.
void StorageService::updateKnowledgeBookMeta(const QString& name, const std::optional<QString>& group) {
    m_stores->knowledgeBooks().updateKnowledgeBookMeta(name, group);
}
QCoro::Task<qint64> StorageService::getFileSize(QString name) {
    return held(m_stores, m_stores->knowledgeBooks().getFileSize(std::move(name)));
}
// keepVectorFile goes to the store unchanged. The list version below has no such flag.
QCoro::Task<void> StorageService::deleteKnowledgeBook(QString name, bool keepVectorFile) {
    return held(m_stores, m_stores->knowledgeBooks().deleteKnowledgeBook(std::move(name), keepVectorFile));
}
QCoro::Task<void> StorageService::deleteKnowledgeBooks(QStringList names) {
    return held(m_stores, m_stores->knowledgeBooks().deleteKnowledgeBooks(std::move(names)));
}
QCoro::Task<QStringList> StorageService::getSelectedKnowledgeBooks() {
    return held(m_stores, m_stores->knowledgeBooks().getSelectedKnowledgeBooks());
}
// Saving the selection is immediate while reading it is a task. A caller that reads, edits and
// saves has a suspension in between, during which another caller may change the selection.
void StorageService::saveSelectedKnowledgeBooks(const QStringList& names) {
    m_stores->knowledgeBooks().saveSelectedKnowledgeBooks(names);
}
// The task yields a list of names from the store, so the caller can refresh its view from the
// result without a second read.
QCoro::Task<QStringList> StorageService::toggleKnowledgeBookSelection(QString name) {
    return held(m_stores, m_stores->knowledgeBooks().toggleKnowledgeBookSelection(std::move(name)));
}
QCoro::Task<bool> StorageService::isVectorized(QString name) {
    return held(m_stores, m_stores->knowledgeBooks().isVectorized(std::move(name)));
}
QCoro::Task<void> StorageService::saveVectorizedContent(QString name, Json chunks) {
    return held(m_stores, m_stores->knowledgeBooks().saveVectorizedContent(std::move(name), std::move(chunks)));
}
QCoro::Task<Json> StorageService::readVectorizedContent(QString name) {
    return held(m_stores, m_stores->knowledgeBooks().readVectorizedContent(std::move(name)));
}
// The result is shared and read-only. It has its own ownership, so the caller can keep the book
// after the service is gone, and must not try to change it in place because other holders may see
// the same object.
QCoro::Task<std::shared_ptr<const VectorBook>> StorageService::readVectorBook(QString name) {
    return held(m_stores, m_stores->knowledgeBooks().readVectorBook(std::move(name)));
}
QCoro::Task<void> StorageService::appendVectorizedContent(QString name, Json chunks) {
    return held(m_stores, m_stores->knowledgeBooks().appendVectorizedContent(std::move(name), std::move(chunks)));
}
QCoro::Task<void> StorageService::deleteVectorizedContent(QString name) {
    return held(m_stores, m_stores->knowledgeBooks().deleteVectorizedContent(std::move(name)));
}
// The old name comes first; both are strings, so a swapped call would still compile.
QCoro::Task<void> StorageService::renameVectorizedFile(QString oldName, QString newName) {
    return held(m_stores, m_stores->knowledgeBooks().renameVectorizedFile(std::move(oldName), std::move(newName)));
}

// ---- Database forwards (moments, LivePages, MCP servers) ----

QCoro::Task<void> StorageService::ensureDatabaseInitialized() {
    // The copy lives in the coroutine frame and keeps the stores alive across the await. Using
    // m_stores there would go through the service object, which the caller may have dropped by
    // then.
    const auto stores = m_stores;
    // Only completion matters here: the value of the await is discarded, so the caller learns that
    // the database could be obtained, or gets the exception if it failed. held does not fit,
    // because it would pass on the value's type instead of void.
    co_await stores->database().database();
}
QCoro::Task<int> StorageService::getRoleMomentsCount(QString roleId) {
    return held(m_stores, m_stores->moments().getRoleMomentsCount(std::move(roleId)));
}
// limit and offset go to the store unchecked. With a limit of 20, a caller asking for the third
// page passes offset 40.
QCoro::Task<Json> StorageService::getRoleMoments(QString roleId, int limit, int offset) {
    return held(m_stores, m_stores->moments().getRoleMoments(std::move(roleId), limit, offset));
}
QCoro::Task<void> StorageService::createMoment(Json record) {
    return held(m_stores, m_stores->moments().createMoment(std::move(record)));
}
QCoro::Task<void> StorageService::updateMomentContent(QString momentId, QString content) {
    return held(m_stores, m_stores->moments().updateMomentContent(std::move(momentId), std::move(content)));
}
QCoro::Task<void> StorageService::updateMomentImages(QString momentId, QStringList images) {
    return held(m_stores, m_stores->moments().updateMomentImages(std::move(momentId), std::move(images)));
}
QCoro::Task<void> StorageService::deleteMoment(QString momentId) {
    return held(m_stores, m_stores->moments().deleteMoment(std::move(momentId)));
}
// One call serves both directions, so repeating it is not harmless: a retry after success would
// toggle again. The bool is the moment store's result.
QCoro::Task<bool> StorageService::toggleMomentLike(QString momentId, QString userName) {
    return held(m_stores, m_stores->moments().toggleMomentLike(std::move(momentId), std::move(userName)));
}
QCoro::Task<void> StorageService::addMomentComment(QString momentId, QString userName, QString content) {
    return held(m_stores,
                m_stores->moments().addMomentComment(std::move(momentId), std::move(userName), std::move(content)));
}
QCoro::Task<void> StorageService::updateMomentComment(qint64 commentId, QString content) {
    // The store's result is dropped, so this awaits in its own body and returns void instead of
    // using held. An exception still reaches the caller, but a result value does not. The copied
    // pointer and the by-value content both last until the await ends.
    const auto keep = m_stores;
    (void)co_await keep->moments().updateMomentComment(commentId, std::move(content));
}
QCoro::Task<void> StorageService::deleteMomentComment(qint64 commentId) {
    // Same pattern as updateMomentComment: the local copy replaces held, and the value of the
    // store's task is ignored on purpose.
    const auto keep = m_stores;
    (void)co_await keep->moments().deleteMomentComment(commentId);
}
QCoro::Task<Json> StorageService::getRelatedChatRecords(QString momentId) {
    return held(m_stores, m_stores->moments().getRelatedChatRecords(std::move(momentId)));
}
QCoro::Task<void> StorageService::saveLivePage(Json row) {
    return held(m_stores, m_stores->livePages().saveLivePage(std::move(row)));
}
QCoro::Task<Json> StorageService::getLivePages() { return held(m_stores, m_stores->livePages().getLivePages()); }
QCoro::Task<Json> StorageService::getLivePageById(QString id) {
    return held(m_stores, m_stores->livePages().getLivePageById(std::move(id)));
}
QCoro::Task<Json> StorageService::getLivePageBySlug(QString slug) {
    return held(m_stores, m_stores->livePages().getLivePageBySlug(std::move(slug)));
}
// excludeId is passed on next to the slug, so a caller checking a page it is editing can name that
// page. Slug comes first; the two strings are easy to swap.
QCoro::Task<bool> StorageService::livePageSlugExists(QString slug, QString excludeId) {
    return held(m_stores, m_stores->livePages().livePageSlugExists(std::move(slug), std::move(excludeId)));
}
QCoro::Task<void> StorageService::deleteLivePage(QString id) {
    return held(m_stores, m_stores->livePages().deleteLivePage(std::move(id)));
}
QCoro::Task<Json> StorageService::getAllMcpServers() {
    return held(m_stores, m_stores->mcpServers().getAllMcpServers());
}
QCoro::Task<void> StorageService::insertMcpServer(Json row) {
    return held(m_stores, m_stores->mcpServers().insertMcpServer(std::move(row)));
}
// The id is passed separately from the row, and nothing here compares it with an id inside the
// row.
QCoro::Task<void> StorageService::updateMcpServer(QString id, Json row) {
    return held(m_stores, m_stores->mcpServers().updateMcpServer(std::move(id), std::move(row)));
}
QCoro::Task<void> StorageService::deleteMcpServer(QString id) {
    return held(m_stores, m_stores->mcpServers().deleteMcpServer(std::move(id)));
}

// ---- Backup archive ----

QCoro::Task<QString> StorageService::createBackup(QString password, std::function<void(double)> progress) {
    return held(m_stores, BackupCreator(m_stores).createBackup(std::move(password), std::move(progress)));
}
QCoro::Task<Json> StorageService::getBackupPreview(QString archivePath, std::optional<QString> password) {
    return held(m_stores, BackupPreviewer(m_stores).getBackupPreview(std::move(archivePath), std::move(password)));
}
QCoro::Task<bool> StorageService::restoreBackupSelective(QString archivePath, Json options, Json detailedOptions,
                                                         std::optional<QString> password) {
    // This body suspends, so it takes its own reference to the stores before the await and never
    // returns to the service object afterwards.
    const auto stores = m_stores;
    // The restorer is a local of the coroutine, so it stays alive until the awaited restore has
    // finished. The result is likewise copied out before the restorer goes.
    BackupRestorer restorer(stores);
    const BackupRestorer::Result result = co_await restorer.restore(std::move(archivePath), std::move(options),
                                                                    std::move(detailedOptions), std::move(password));
    // Only the ok flag of the result leaves this method. An exception from the restore passes
    // through the await instead and reaches the caller in place of a bool.
    co_return result.ok;
}

}  // namespace vorel
