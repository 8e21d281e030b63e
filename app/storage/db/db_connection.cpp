#include "storage/db/db_connection.h"

#include "core/toast_utils.h"
#include "platform/log.h"
#include "storage/db/db_error.h"

#include <QCoreApplication>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vorel {

// Everything the worker thread touches lives here, shared with the thread itself, so the thread
// stays valid even if the last owner of the connection lets go of it from inside a job.
struct DbConnection::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    bool stopping = false;
    std::atomic<State> state{State::Opening};
    // Touched only by the worker thread.
    std::unique_ptr<DbHandle> db;
    std::exception_ptr unavailable;
    std::thread thread;

    void loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                if (queue.empty()) break;  // stopping, and every posted job has run
                job = std::move(queue.front());
                queue.pop_front();
            }
            job(db.get(), unavailable);
            if (db && db->damage()) stopOnDamage();
        }
        db.reset();
    }

    // The file is damaged: the connection closes, every later job gets the same error, and the
    // person is told once what happened and what to do.
    void stopOnDamage() {
        unavailable = db->damage();
        db.reset();
        state = State::Damaged;
        QString message;
        try {
            std::rethrow_exception(unavailable);
        } catch (const std::exception& e) {
            message = QString::fromUtf8(e.what());
        }
        logLine(QStringLiteral("DbConnection - the database is damaged; writes stopped: ") + message);
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [message] { ToastUtils::showError(message); }, Qt::QueuedConnection);
    }
};

DbConnection::DbConnection(QString path, Opener opener)
    : m_path(std::move(path)), m_worker(std::make_shared<Worker>()) {
    auto worker = m_worker;
    worker->thread = std::thread([worker] { worker->loop(); });
    post([worker, path = m_path, opener = std::move(opener)](DbHandle*, const std::exception_ptr&) {
        try {
            worker->db = opener(path);
            if (!worker->db) throw DbError(QStringLiteral("database not opened"));
            worker->state = State::Open;
        } catch (...) {
            // The opener closed what it half opened; every job queued behind sees this error.
            worker->unavailable = std::current_exception();
            worker->state = State::Failed;
        }
    });
}

DbConnection::~DbConnection() {
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->stopping = true;
    }
    m_worker->wake.notify_one();
    if (m_worker->thread.get_id() == std::this_thread::get_id())
        m_worker->thread.detach();
    else
        m_worker->thread.join();
}

DbConnection::State DbConnection::state() const { return m_worker->state.load(); }

void DbConnection::post(Job job) {
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->queue.push_back(std::move(job));
    }
    m_worker->wake.notify_one();
}

QCoro::Task<void> DbConnection::close() {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    auto worker = m_worker;
    post([worker, promise](DbHandle*, const std::exception_ptr&) {
        worker->db.reset();
        worker->unavailable = std::make_exception_ptr(DbError(QStringLiteral("error database_closed")));
        worker->state = State::Closed;
        promise->finish();
    });
    co_await awaitFuture(future);
}

}  // namespace vorel
