// DbService's row operations: each runs the statements of the store that owns its table on this
// handle's own connection (so a handle another holder closed fails as closed, as every operation
// of it does). Every write is announced by the process's store of the same file: the chat store
// for chat and message rows, the notebook, moment, LivePage and MCP server stores for theirs.
#include "storage/db/db_service.h"

#include "storage/db_chat_row_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/live_page_store.h"
#include "storage/stores/mcp_server_store.h"
#include "storage/stores/moment_store.h"
#include "storage/stores/notebook_store.h"

namespace vorel {

namespace {

// The process's store of `which` family when `db` names the process's database file.
template <typename Store>
QPointer<Store> processStore(const DbService& db, Store& (AppStores::*which)() const) {
    // A handle on another file, such as one used by a test or a tool, finds no stores here and
    // gets an empty pointer, so its writes are not announced.
    const auto stores = AppStores::ofDatabase(db);
    if (!stores) return {};
    // Calls the accessor that the member pointer names and keeps the address of the store it
    // returns. The QPointer turns null if that store is destroyed, which callers rely on when they
    // test it after an await.
    return &((*stores).*which)();
}

// The process's secure store when this handle's file is the process's database.
SecureStore* processSecrets(const DbService& db) {
    const auto stores = AppStores::ofDatabase(db);
    // Null for a handle on another file; the MCP operations below pass it on as it is.
    return stores ? stores->secureStore() : nullptr;
}

}  // namespace

// ---- Chats and messages ----

// The process's chat store, when this handle's file is the process's database: it announces what
// the rows below changed.
QPointer<ChatStore> DbService::processChats() const { return processStore(*this, &AppStores::chats); }

// Pattern of the chat readers: the row store is a local of the coroutine, so it lives until the
// awaited read ends, and no process store is looked up because nothing changes.
QCoro::Task<Json> DbService::getChatConfigs() {
    DbChatRowStore rows(*this);
    co_return co_await rows.getChatConfigs();
}

// Pattern of the chat writers: find the process's chat store, await the write, then announce. An
// exception from the write skips the announcement, so listeners do not hear of a change that
// failed.
QCoro::Task<void> DbService::saveChatMetaDataFromRecord(Json record) {
    DbChatRowStore rows(*this);
    const QPointer<ChatStore> chats = processChats();
    // Read before the record is moved into the row store; afterwards it could no longer be relied
    // on to hold its id.
    const QString chatId = jsonText(record, "id");
    co_await rows.saveChatMetaDataFromRecord(std::move(record));
    // Tested only now, after the await, because the chat store may have been destroyed while the
    // write was pending.
    if (chats) chats->noteChat(chatId, StoreChange::Updated);
}

QCoro::Task<void> DbService::updateChatConfig(Json record) {
    DbChatRowStore rows(*this);
    const QPointer<ChatStore> chats = processChats();
    // As in saveChatMetaDataFromRecord, the id has to be taken out before the move below.
    const QString chatId = jsonText(record, "id");
    co_await rows.updateChatConfig(std::move(record));
    if (chats) chats->noteChat(chatId, StoreChange::Updated);
}

QCoro::Task<Json> DbService::getChatRecord(QString chatId, bool withMessages) {
    DbChatRowStore rows(*this);
    co_return co_await rows.readChatRecord(std::move(chatId), withMessages);
}

QCoro::Task<void> DbService::deleteChatRecord(QString chatId) {
    DbChatRowStore rows(*this);
    const QPointer<ChatStore> chats = processChats();
    // Passed without std::move because the notice below still needs the id. The readers, which use
    // it once, move it.
    co_await rows.deleteChatRecord(chatId);
    if (chats) chats->noteChat(chatId, StoreChange::Removed);
}

QCoro::Task<Json> DbService::getChatMessages(QString chatId) {
    DbChatRowStore rows(*this);
    co_return co_await rows.getChatMessages(std::move(chatId));
}

QCoro::Task<qint64> DbService::appendChatMessage(QString chatId, Json message) {
    DbChatRowStore rows(*this);
    const QPointer<ChatStore> chats = processChats();
    // The row id exists only after the insert. It is announced as decimal text, the form in which
    // updateChatMessage and deleteChatMessage take message ids: row 42 becomes "42".
    const qint64 rowId = co_await rows.appendChatMessage(chatId, std::move(message));
    if (chats) chats->noteMessage(chatId, QString::number(rowId), StoreChange::Added);
    co_return rowId;
}

QCoro::Task<void> DbService::saveChatMessages(QString chatId, Json messages) {
    DbChatRowStore rows(*this);
    const QPointer<ChatStore> chats = processChats();
    co_await rows.saveChatMessages(chatId, std::move(messages));
    // The call takes a whole list, so the notice carries a null message id instead of naming one
    // row.
    if (chats) chats->noteMessage(chatId, QString(), StoreChange::Updated);
}

// Writes the chat and its messages through one call of the row store and then sends two notices,
// first for the chat and then for its messages, since listeners may follow either kind.
QCoro::Task<void> DbService::importChat(Json record, Json messages) {
    DbChatRowStore rows(*this);
    const QPointer<ChatStore> chats = processChats();
    const QString chatId = jsonText(record, "id");
    co_await rows.importChat(std::move(record), std::move(messages));
    // Leaves early only when there is no store to announce to; the import itself is complete by
    // then.
    if (!chats) co_return;
    chats->noteChat(chatId, StoreChange::Updated);
    chats->noteMessage(chatId, QString(), StoreChange::Updated);
}

QCoro::Task<void> DbService::touchChat(QString chatId, QString updatedAt, std::optional<QString> lastMessage) {
    DbChatRowStore rows(*this);
    const QPointer<ChatStore> chats = processChats();
    // Only the chat id is needed after the await, so the other two arguments are moved.
    co_await rows.touchChat(chatId, std::move(updatedAt), std::move(lastMessage));
    if (chats) chats->noteChat(chatId, StoreChange::Updated);
}

QCoro::Task<void> DbService::updateChatMessage(QString chatId, QString messageId, Json changes) {
    DbChatRowStore rows(*this);
    const QPointer<ChatStore> chats = processChats();
    // Both ids are kept for the notice, which names exactly the message that was changed; only the
    // changes are moved away.
    co_await rows.updateChatMessage(chatId, messageId, std::move(changes));
    if (chats) chats->noteMessage(chatId, messageId, StoreChange::Updated);
}

QCoro::Task<void> DbService::deleteChatMessage(QString chatId, QString messageId) {
    DbChatRowStore rows(*this);
    const QPointer<ChatStore> chats = processChats();
    co_await rows.deleteChatMessage(chatId, messageId);
    if (chats) chats->noteMessage(chatId, messageId, StoreChange::Removed);
}

QCoro::Task<void> DbService::deleteAllChatMessages(QString chatId) {
    DbChatRowStore rows(*this);
    const QPointer<ChatStore> chats = processChats();
    co_await rows.deleteAllChatMessages(chatId);
    // Removed with a null message id: the notice concerns the messages of the chat as a whole, not
    // a single row.
    if (chats) chats->noteMessage(chatId, QString(), StoreChange::Removed);
}

QCoro::Task<void> DbService::deleteChatMessagesSince(QString chatId, QString messageId) {
    DbChatRowStore rows(*this);
    const QPointer<ChatStore> chats = processChats();
    // The message id only marks where the deletion starts. Several rows can go, so the notice does
    // not name it and it can be moved.
    co_await rows.deleteChatMessagesSince(chatId, std::move(messageId));
    if (chats) chats->noteMessage(chatId, QString(), StoreChange::Removed);
}

QCoro::Task<Json> DbService::getChatMessagesPaginated(QString chatId, int limit, std::optional<qint64> sinceId) {
    DbChatRowStore rows(*this);
    co_return co_await rows.getChatMessagesPaginated(std::move(chatId), limit, sinceId);
}

QCoro::Task<int> DbService::getChatMessagesCount(QString chatId) {
    DbChatRowStore rows(*this);
    // The explicit conversion brings the row store's count to the int that this interface returns.
    co_return int(co_await rows.getChatMessagesCount(std::move(chatId)));
}

QCoro::Task<Json> DbService::searchChatMessages(QString chatId, QString keyword) {
    DbChatRowStore rows(*this);
    co_return co_await rows.searchChatMessages(std::move(chatId), std::move(keyword));
}

QCoro::Task<Json> DbService::getUnsyncedMessages(QString chatId) {
    DbChatRowStore rows(*this);
    co_return co_await rows.getUnsyncedMessages(std::move(chatId));
}

// Sends one notice for each id, in the order of the list: "3" and "7" give two, an empty list
// gives none. The ids come from the request, not from the rows that were changed, so an id that
// matched no row is announced as well.
QCoro::Task<void> DbService::markMessagesAsSynced(QString chatId, QStringList messageIds) {
    DbChatRowStore rows(*this);
    const QPointer<ChatStore> chats = processChats();
    // The list is passed without std::move because the loop below walks it again.
    co_await rows.markMessagesAsSynced(chatId, messageIds);
    if (chats)
        for (const QString& id : messageIds) chats->noteMessage(chatId, id, StoreChange::Updated);
}

QCoro::Task<Json> DbService::getAllChatMessages(QString chatId) {
    DbChatRowStore rows(*this);
    co_return co_await rows.getAllChatMessages(std::move(chatId));
}

QCoro::Task<bool> DbService::hasAnyPersistentMemoryEnabled() {
    DbChatRowStore rows(*this);
    co_return co_await rows.hasAnyPersistentMemoryEnabled();
}

// ---- Notebook rows ----

QCoro::Task<void> DbService::setKvData(QString chatId, QString category, QString key, QString value) {
    // Differs from the chat writers: the process's notebook store is handed to the temporary
    // store, and no notice is sent here. Every notebook operation that writes must pass this
    // second argument, or the open process store is not told of the change.
    NotebookStore store(*this, processStore(*this, &AppStores::notebook));
    co_await store.setKvData(std::move(chatId), std::move(category), std::move(key), std::move(value));
}

QCoro::Task<Json> DbService::getKvDataByKey(QString chatId, QString category, QString key) {
    // Readers leave out the second argument, as they have nothing to announce.
    NotebookStore store(*this);
    co_return co_await store.getKvDataByKey(std::move(chatId), std::move(category), std::move(key));
}

QCoro::Task<Json> DbService::getKvDataByCategory(QString chatId, QString category) {
    NotebookStore store(*this);
    co_return co_await store.getKvDataByCategory(std::move(chatId), std::move(category));
}

QCoro::Task<Json> DbService::getAllKvData(QString chatId) {
    NotebookStore store(*this);
    co_return co_await store.getAllKvData(std::move(chatId));
}

QCoro::Task<QStringList> DbService::getKvDataCategories(QString chatId) {
    NotebookStore store(*this);
    co_return co_await store.getKvDataCategories(std::move(chatId));
}

QCoro::Task<Json> DbService::searchKvData(QString chatId, QString category, Json condition) {
    NotebookStore store(*this);
    co_return co_await store.searchKvData(std::move(chatId), std::move(category), std::move(condition));
}

QCoro::Task<bool> DbService::deleteKvDataByKey(QString chatId, QString category, QString key) {
    // A delete counts as a write, so the process's notebook store goes along even though the call
    // also returns a result.
    NotebookStore store(*this, processStore(*this, &AppStores::notebook));
    co_return co_await store.deleteKvDataByKey(std::move(chatId), std::move(category), std::move(key));
}

QCoro::Task<int> DbService::deleteKvDataByCategory(QString chatId, QString category) {
    NotebookStore store(*this, processStore(*this, &AppStores::notebook));
    // The returned number is the store's own count of deleted entries, handed on unchanged.
    co_return co_await store.deleteKvDataByCategory(std::move(chatId), std::move(category));
}

// ---- Moments ----

QCoro::Task<void> DbService::createMoment(Json record) {
    // Moments follow the notebook's scheme: operations that change rows pass the process's moment
    // store, and the readers build a MomentStore on the handle alone.
    MomentStore store(*this, processStore(*this, &AppStores::moments));
    co_await store.createMoment(std::move(record));
}

QCoro::Task<Json> DbService::getRoleMoments(QString roleId, int limit, int offset) {
    MomentStore store(*this);
    co_return co_await store.getRoleMoments(std::move(roleId), limit, offset);
}

QCoro::Task<int> DbService::getRoleMomentsCount(QString roleId) {
    MomentStore store(*this);
    co_return co_await store.getRoleMomentsCount(std::move(roleId));
}

QCoro::Task<void> DbService::updateMomentContent(QString momentId, QString content) {
    MomentStore store(*this, processStore(*this, &AppStores::moments));
    co_await store.updateMomentContent(std::move(momentId), std::move(content));
}

QCoro::Task<void> DbService::updateMomentImages(QString momentId, QStringList images) {
    MomentStore store(*this, processStore(*this, &AppStores::moments));
    co_await store.updateMomentImages(std::move(momentId), std::move(images));
}

QCoro::Task<bool> DbService::toggleMomentLike(QString momentId, QString userName) {
    MomentStore store(*this, processStore(*this, &AppStores::moments));
    // Both an operation that changes rows and a query: it needs the process's store for the
    // announcement, and its answer goes back to the caller as it is.
    co_return co_await store.toggleMomentLike(std::move(momentId), std::move(userName));
}

QCoro::Task<void> DbService::addMomentComment(QString momentId, QString userName, QString content) {
    MomentStore store(*this, processStore(*this, &AppStores::moments));
    co_await store.addMomentComment(std::move(momentId), std::move(userName), std::move(content));
}

QCoro::Task<void> DbService::updateMomentComment(qint64 commentId, QString content) {
    MomentStore store(*this, processStore(*this, &AppStores::moments));
    // Comments are addressed by their numeric row id alone; the moment they belong to is not
    // passed, so the store has to work from the comment id.
    co_await store.updateMomentComment(commentId, std::move(content));
}

QCoro::Task<void> DbService::deleteMomentComment(qint64 commentId) {
    MomentStore store(*this, processStore(*this, &AppStores::moments));
    co_await store.deleteMomentComment(commentId);
}

QCoro::Task<void> DbService::deleteMoment(QString momentId) {
    MomentStore store(*this, processStore(*this, &AppStores::moments));
    co_await store.deleteMoment(std::move(momentId));
}

QCoro::Task<int> DbService::deleteRoleMoments(QString roleId) {
    MomentStore store(*this, processStore(*this, &AppStores::moments));
    co_return co_await store.deleteRoleMoments(std::move(roleId));
}

QCoro::Task<Json> DbService::getRelatedChatRecords(QString momentId) {
    MomentStore store(*this);
    co_return co_await store.getRelatedChatRecords(std::move(momentId));
}

void DbService::setMomentLogSink(std::function<void(const QString&)> sink) {
    // The sink is set on the MomentStore class and not on an object. It therefore applies to the
    // process and not just to this handle, and setting it through another handle reaches the same
    // place.
    MomentStore::setMomentLogSink(std::move(sink));
}

// ---- LivePages ----

QCoro::Task<void> DbService::saveLivePage(Json row) {
    // Errors thrown by the store, such as a refused row, pass through this coroutine to the caller
    // unchanged.
    LivePageStore store(*this, processStore(*this, &AppStores::livePages));
    co_await store.saveLivePage(std::move(row));
}

QCoro::Task<Json> DbService::getLivePageById(QString id) {
    LivePageStore store(*this);
    co_return co_await store.getLivePageById(std::move(id));
}

QCoro::Task<Json> DbService::getLivePageBySlug(QString slug) {
    LivePageStore store(*this);
    co_return co_await store.getLivePageBySlug(std::move(slug));
}

QCoro::Task<Json> DbService::getLivePages() {
    LivePageStore store(*this);
    co_return co_await store.getLivePages();
}

QCoro::Task<bool> DbService::livePageSlugExists(QString slug, QString excludeId) {
    LivePageStore store(*this);
    // A null excludeId must arrive as null and not as empty text, so it is moved on without any
    // conversion.
    co_return co_await store.livePageSlugExists(std::move(slug), std::move(excludeId));
}

QCoro::Task<void> DbService::deleteLivePage(QString id) {
    LivePageStore store(*this, processStore(*this, &AppStores::livePages));
    co_await store.deleteLivePage(std::move(id));
}

// ---- MCP servers ----

QCoro::Task<void> DbService::insertMcpServer(Json row) {
    // MCP server rows need two things of the process: the secure store and the store that
    // announces. Both lookups test the handle's file in the same way, so a handle on another file
    // passes null for both.
    McpServerStore store(*this, processSecrets(*this), processStore(*this, &AppStores::mcpServers));
    co_await store.insertMcpServer(std::move(row));
}

QCoro::Task<void> DbService::updateMcpServer(QString id, Json row) {
    McpServerStore store(*this, processSecrets(*this), processStore(*this, &AppStores::mcpServers));
    // The id travels beside the row, so the row may hold only the columns to change.
    co_await store.updateMcpServer(std::move(id), std::move(row));
}

QCoro::Task<void> DbService::deleteMcpServer(QString id) {
    // Deleting passes the secure store as well, so that McpServerStore is built alike for all
    // three writes.
    McpServerStore store(*this, processSecrets(*this), processStore(*this, &AppStores::mcpServers));
    co_await store.deleteMcpServer(std::move(id));
}

QCoro::Task<Json> DbService::getAllMcpServers() {
    // The one reader here that looks up something of the process: it passes the secure store, as
    // the writers do, but no announcing store, since listing changes nothing.
    McpServerStore store(*this, processSecrets(*this));
    co_return co_await store.getAllMcpServers();
}

}  // namespace vorel
