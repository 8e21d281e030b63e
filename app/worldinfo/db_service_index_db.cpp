/*
 * Runs the full-text index's SQL through the application's database service and prepares
 * persistent memory at start-up. Single statements are passed on as they come. A batch travels as
 * one transaction job, and its failures come back as texts rather than as an exception.
 */
#include "worldinfo/db_service_index_db.h"

#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "worldinfo/persistent_memory_service.h"

#include <exception>
#include <memory>

namespace vorel {

QCoro::Task<Json> DbServiceIndexDb::query(QString sql, std::vector<Json> params) {
    QCoro::Task<Json> task = m_db.query(std::move(sql), std::move(params));
    Json rows = co_await std::move(task);
    co_return rows;
}

QCoro::Task<int> DbServiceIndexDb::execute(QString sql, std::vector<Json> params) {
    QCoro::Task<int> task = m_db.execute(std::move(sql), std::move(params));
    const int changed = co_await std::move(task);
    co_return changed;
}

QCoro::Task<QStringList> DbServiceIndexDb::executeEach(QList<FullTextStatement> statements) {
    auto job = [list = std::move(statements)](DbHandle& db) {
        QStringList errors;
        for (const FullTextStatement& s : list) {
            try {
                // Catching per statement lets the rest of the batch run. The list keeps one entry
                // per statement, so three statements with a failing second one give an empty text,
                // the message, an empty text.
                db.run(toStd(s.sql), s.params);
                errors << QString();
            } catch (const std::exception& e) {
                errors << QString::fromUtf8(e.what());
            }
        }
        return errors;
    };
    QCoro::Task<QStringList> task = m_db.transaction(std::move(job));
    QStringList errors = co_await std::move(task);
    co_return errors;
}

QCoro::Task<void> preInitPersistentMemory(std::shared_ptr<AppStores> stores) {
    QCoro::Task<bool> checking = stores->chats().hasAnyPersistentMemoryEnabled();
    if (!co_await std::move(checking)) co_return;
    // Lives in this coroutine's frame, so it outlasts the awaited initialisation.
    PersistentMemoryService service(stores->database());
    QCoro::Task<void> init = service.initialize();
    co_await std::move(init);
}

}  // namespace vorel
