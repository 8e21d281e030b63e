#pragma once

#include "core/future_await.h"
#include "storage/db/db_handle.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace vorel {

// One open database file: a dedicated worker thread that owns the SQLite connection and runs jobs
// strictly in the order they were posted. Callers await a job as a task that resumes on their own
// thread, so the UI thread never blocks and a later statement never overtakes an earlier one.
// A transaction is one job (a callable that gets the whole connection), so it holds the queue for
// its whole length and cannot interleave with, or wait on, another job.
// Work that no caller waits for (the search index catching up with rows written in bulk, copying
// the log into the file) runs on the same worker a step at a time, only while no job waits, and a
// job posted meanwhile interrupts it (a step after a grace of 2 ms, in which it may end): the job
// waits for the interrupted statement to roll back, not for the step to end.
class DbConnection final {
public:
    // Damaged: SQLite met a damaged page; every later job fails with that DbDamagedError, so
    // nothing more is written into the file.
    enum class State { Opening, Open, Failed, Closed, Damaged };
    // Runs on the worker: opens the file and prepares its schema; a throw fails the open.
    using Opener = std::function<std::unique_ptr<DbHandle>(const QString& path)>;
    // One step of the idle work; answers whether more is left. A job posted during the step makes its
    // statement fail with SQLITE_INTERRUPT (a DbError of that code) once the grace has passed, and
    // the step should leave that part for a later step. A step that answers false is asked again only after the next job has
    // run (a job may leave more to do).
    using IdleWork = std::function<bool(DbHandle& db)>;

    // Starts the worker thread and posts the open as its first job.
    DbConnection(QString path, Opener opener, IdleWork idleWork = {});
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    [[nodiscard]] const QString& path() const { return m_path; }
    [[nodiscard]] State state() const;

    // Runs `fn(DbHandle&)` on the worker after every job posted before it, and resumes the caller with
    // its result (or its exception). Fails with the open error when the open failed and with
    // "error database_closed" after close().
    template <typename Fn>
    [[nodiscard]] auto run(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn&, DbHandle&>> {
        using R = std::invoke_result_t<Fn&, DbHandle&>;
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        post([promise, fn = std::move(fn)](DbHandle* db, const std::exception_ptr& unavailable) mutable {
            try {
                if (unavailable) std::rethrow_exception(unavailable);
                if constexpr (std::is_void_v<R>)
                    fn(*db);
                else
                    promise->addResult(fn(*db));
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        if constexpr (std::is_void_v<R>) {
            co_await awaitFuture(future);
        } else {
            // Wait (a failure rethrows here), then move the result out: copying a large result and
            // freeing the stored copy would cost the awaiting (UI) thread as much again.
            co_await awaitFuture(QFuture<void>(future));
            co_return future.takeResult();
        }
    }

    // Closes the SQLite connection after the jobs already posted; later jobs fail as closed.
    [[nodiscard]] QCoro::Task<void> close();

private:
    using Job = std::function<void(DbHandle*, const std::exception_ptr&)>;
    struct Worker;
    void post(Job job);

    QString m_path;
    std::shared_ptr<Worker> m_worker;
};

}  // namespace vorel
