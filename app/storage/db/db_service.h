#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/db/db_connection.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class ChatStore;

// A handle to the application database (`database/vorel_chat.db` under the documents folder): the
// connection, its queue, transactions and general statements. Any number of handles may exist;
// they share one connection per file through the process-wide registry. Every statement runs on
// that connection's worker thread, in the order the calls were made, and every value is bound.
//
// The row operations below keep the names callers know; each runs the statements of the store
// that owns its table (DbChatRowStore, NotebookStore, MomentStore, LivePageStore, McpServerStore)
// on this handle's own connection; every write is announced by the process's store of the same
// file (AppStores).
//
// Lists come back as JSON arrays of row maps whose keys keep the documented order; "no row" is null.
class VOREL_EXPORT DbService final {
public:
    // The file under the documents folder of the registered path provider.
    DbService();
    // Another file (tests, tools).
    explicit DbService(QString databasePath);
    // A handle for holders that live as long as the process (the stores): when another holder
    // closed the file, the next use opens it again instead of failing as closed, so a file that a
    // restore replaced is picked up. `databasePath` empty: the documents folder's file.
    [[nodiscard]] static DbService reopening(QString databasePath = {});

    // The open connection; the first use opens (and creates or upgrades) the file.
    [[nodiscard]] QCoro::Task<std::shared_ptr<DbConnection>> database();
    // Closes the shared connection for every holder; this instance opens the file again on next use.
    [[nodiscard]] QCoro::Task<void> close();
    [[nodiscard]] QString getDatabasePath() const;

    // General statements for stores that own their own tables' queries (the full-text index, ...).
    // Each runs as one job in the connection's queue.
    [[nodiscard]] QCoro::Task<Json> query(QString sql, DbParams params = {});
    [[nodiscard]] QCoro::Task<int> execute(QString sql, DbParams params = {});
    // Runs `fn(DbHandle&)` inside one transaction that holds the queue until it ends: committed when
    // fn returns, rolled back when it throws. fn runs on the worker thread and must not wait on
    // anything, so a transaction can never wait on another job.
    // Inside a coroutine, name the callable before awaiting (`auto job = [..]{..}; co_await
    // db.transaction(std::move(job));`): GCC 12 destroys a closure temporary twice when it sits in a
    // co_await expression.
    template <typename Fn>
    [[nodiscard]] auto transaction(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn&, DbHandle&>> {
        return run([fn = std::move(fn)](DbHandle& db) mutable {
            DbTransaction tx(db);
            if constexpr (std::is_void_v<std::invoke_result_t<Fn&, DbHandle&>>) {
                fn(db);
                tx.commit();
            } else {
                auto result = fn(db);
                tx.commit();
                return result;
            }
        });
    }

    // Runs `fn(DbHandle&)` as one job in the connection's queue, after everything posted before it:
    // the one way in of every statement (the stores' included). fn runs on the worker thread.
    template <typename Fn>
    [[nodiscard]] auto run(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn&, DbHandle&>> {
        auto conn = connection();
        Cache cache = m_cache;
        try {
            co_return co_await conn->run(std::move(fn));
        } catch (...) {
            forgetIfFailed(cache, conn);
            throw;
        }
    }

    // Chats.
    [[nodiscard]] QCoro::Task<Json> getChatConfigs();
    [[nodiscard]] QCoro::Task<void> saveChatMetaDataFromRecord(Json record);
    [[nodiscard]] QCoro::Task<void> updateChatConfig(Json record);
    [[nodiscard]] QCoro::Task<Json> getChatRecord(QString chatId, bool withMessages = true);
    [[nodiscard]] QCoro::Task<void> deleteChatRecord(QString chatId);

    // Messages. Message ids are the decimal text of the row id.
    [[nodiscard]] QCoro::Task<Json> getChatMessages(QString chatId);
    [[nodiscard]] QCoro::Task<qint64> appendChatMessage(QString chatId, Json message);
    [[nodiscard]] QCoro::Task<void> saveChatMessages(QString chatId, Json messages);
    // The chat's row and its messages under the same id, in one transaction (old per-chat files).
    [[nodiscard]] QCoro::Task<void> importChat(Json record, Json messages);
    // Sets `updated_at` and, when given, `last_message` of an existing chat and leaves every other
    // stored field as it is. No row: nothing happens.
    [[nodiscard]] QCoro::Task<void> touchChat(QString chatId, QString updatedAt, std::optional<QString> lastMessage);
    [[nodiscard]] QCoro::Task<void> updateChatMessage(QString chatId, QString messageId, Json changes);
    [[nodiscard]] QCoro::Task<void> deleteChatMessage(QString chatId, QString messageId);
    [[nodiscard]] QCoro::Task<void> deleteAllChatMessages(QString chatId);
    [[nodiscard]] QCoro::Task<void> deleteChatMessagesSince(QString chatId, QString messageId);
    [[nodiscard]] QCoro::Task<Json> getChatMessagesPaginated(QString chatId, int limit,
                                                             std::optional<qint64> sinceId = std::nullopt);
    [[nodiscard]] QCoro::Task<int> getChatMessagesCount(QString chatId);
    [[nodiscard]] QCoro::Task<Json> searchChatMessages(QString chatId, QString keyword);
    [[nodiscard]] QCoro::Task<Json> getUnsyncedMessages(QString chatId);
    [[nodiscard]] QCoro::Task<void> markMessagesAsSynced(QString chatId, QStringList messageIds);
    [[nodiscard]] QCoro::Task<Json> getAllChatMessages(QString chatId);
    [[nodiscard]] QCoro::Task<Json> getRelatedChatRecords(QString momentId);

    // Notebook entries of a chat. A null category means "any"; a null condition means none.
    [[nodiscard]] QCoro::Task<void> setKvData(QString chatId, QString category, QString key, QString value);
    [[nodiscard]] QCoro::Task<Json> getKvDataByKey(QString chatId, QString category, QString key);
    [[nodiscard]] QCoro::Task<Json> getKvDataByCategory(QString chatId, QString category);
    [[nodiscard]] QCoro::Task<Json> getAllKvData(QString chatId);
    [[nodiscard]] QCoro::Task<QStringList> getKvDataCategories(QString chatId);
    [[nodiscard]] QCoro::Task<Json> searchKvData(QString chatId, QString category = {}, Json condition = nullptr);
    [[nodiscard]] QCoro::Task<bool> deleteKvDataByKey(QString chatId, QString category, QString key);
    [[nodiscard]] QCoro::Task<int> deleteKvDataByCategory(QString chatId, QString category);

    // Moments with their pictures, likes and comments.
    [[nodiscard]] QCoro::Task<void> createMoment(Json record);
    [[nodiscard]] QCoro::Task<Json> getRoleMoments(QString roleId, int limit, int offset);
    [[nodiscard]] QCoro::Task<int> getRoleMomentsCount(QString roleId);
    [[nodiscard]] QCoro::Task<void> updateMomentContent(QString momentId, QString content);
    [[nodiscard]] QCoro::Task<void> updateMomentImages(QString momentId, QStringList images);
    [[nodiscard]] QCoro::Task<bool> toggleMomentLike(QString momentId, QString userName);
    [[nodiscard]] QCoro::Task<void> addMomentComment(QString momentId, QString userName, QString content);
    [[nodiscard]] QCoro::Task<void> updateMomentComment(qint64 commentId, QString content);
    [[nodiscard]] QCoro::Task<void> deleteMomentComment(qint64 commentId);
    [[nodiscard]] QCoro::Task<void> deleteMoment(QString momentId);
    // Every moment of the role, in one transaction; answers how many went.
    [[nodiscard]] QCoro::Task<int> deleteRoleMoments(QString roleId);
    // Where createMoment writes its step-by-step lines (the moments reasoning log once that exists;
    // the console until then). Lines arrive on the calling thread.
    static void setMomentLogSink(std::function<void(const QString&)> sink);

    // LivePages.
    [[nodiscard]] QCoro::Task<void> saveLivePage(Json row);
    [[nodiscard]] QCoro::Task<Json> getLivePageById(QString id);
    [[nodiscard]] QCoro::Task<Json> getLivePageBySlug(QString slug);
    [[nodiscard]] QCoro::Task<Json> getLivePages();
    [[nodiscard]] QCoro::Task<bool> livePageSlugExists(QString slug, QString excludeId = {});
    [[nodiscard]] QCoro::Task<void> deleteLivePage(QString id);

    // MCP servers.
    [[nodiscard]] QCoro::Task<void> insertMcpServer(Json row);
    [[nodiscard]] QCoro::Task<void> updateMcpServer(QString id, Json row);
    [[nodiscard]] QCoro::Task<void> deleteMcpServer(QString id);
    [[nodiscard]] QCoro::Task<Json> getAllMcpServers();

    // Whether any stored chat has persistent memory switched on.
    [[nodiscard]] QCoro::Task<bool> hasAnyPersistentMemoryEnabled();

private:
    [[nodiscard]] QPointer<ChatStore> processChats() const;

    // The cached connection lives in a holder shared with running operations, so an operation that
    // outlives its DbService still finishes safely.
    using Cache = std::shared_ptr<std::shared_ptr<DbConnection>>;
    std::shared_ptr<DbConnection> connection();
    static void forgetIfFailed(const Cache& cache, const std::shared_ptr<DbConnection>& connection);

    QString m_path;  // empty: the documents folder's file, resolved at each open
    Cache m_cache = std::make_shared<std::shared_ptr<DbConnection>>();
    bool m_reopensClosed = false;
};

}  // namespace vorel
