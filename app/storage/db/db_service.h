#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/db/db_connection.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

// A handle to the application database (`database/vorel_chat.db` under the documents folder): the
// connection and its worker, transactions and general statements. Any number of handles may
// exist; they share one connection per file through the process-wide registry. Every statement
// runs on that connection's worker thread, in the order the calls were made, and every value is
// bound. The rows of each table belong to one store (DbChatRowStore under ChatStore, NotebookStore,
// MomentStore, LivePageStore, McpServerStore), which runs its statements through a handle.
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

private:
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
