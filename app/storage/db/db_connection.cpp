#include "storage/db/db_connection.h"

#include "core/toast_utils.h"
#include "platform/log.h"
#include "storage/db/db_error.h"

#include <sqlite3.h>
#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vorel {

namespace {

// The write-ahead log is copied into the file once it holds this many pages (some 4 MB), at a
// moment when no job waits, so no caller's statement (a send's commit) pays for the copy.
constexpr int kIdleCheckpointPages = 1000;

// How long a posted job lets an idle step go on before interrupting it: a step about to end keeps
// its work, so steady traffic cannot keep the idle work from ever finishing one.
constexpr qint64 kStepGraceNs = 2'000'000;
// How many virtual-machine steps of an idle step go between two looks at a waiting job.
constexpr int kProgressSteps = 1000;

qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Idle work ends with the application object: no step starts once it is gone, and the one under way
// (a few milliseconds) is waited for, so no worker is inside a statement while the process ends.
std::atomic<bool> idleWorkStopped{false};
std::atomic<int> idleStepsRunning{0};

void stopIdleWork() {
    idleWorkStopped = true;
    while (idleStepsRunning.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void stopIdleWorkWithTheApplication() {
    static std::once_flag once;
    if (QCoreApplication::instance()) std::call_once(once, [] { qAddPostRoutine(stopIdleWork); });
}

}  // namespace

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
    IdleWork idleWork;
    bool idleWorkDue = false;
    // What the worker does that no caller waits for, guarded by the mutex. A job posted during an
    // idle step interrupts it once the grace has passed (jobPostedNs, read by the step's progress
    // handler); one posted during an idle checkpoint interrupts it at once.
    enum class IdlePhase { None, Step, Checkpoint };
    IdlePhase phase = IdlePhase::None;
    std::atomic<qint64> jobPostedNs{0};
    std::thread thread;

    void loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty() || idleWorkDue; });
                if (queue.empty()) {
                    if (stopping) break;  // every posted job has run
                } else {
                    job = std::move(queue.front());
                    queue.pop_front();
                }
            }
            if (job) {
                job(db.get(), unavailable);
                // Whatever the job wrote may have left work for the idle steps.
                idleWorkDue = bool(idleWork);
            } else {
                idleStep();
            }
            if (db && db->damage()) stopOnDamage();
            if (db) checkpoint();
            if (!db) idleWorkDue = false;
        }
        db.reset();
    }

    // Marks the start of work a posted job interrupts; false when a job already waits.
    bool beginIdle(IdlePhase what) {
        std::lock_guard lock(mutex);
        if (!db || !queue.empty()) return false;
        phase = what;
        jobPostedNs = 0;
        return true;
    }
    void endIdle() {
        std::lock_guard lock(mutex);
        phase = IdlePhase::None;
    }
    // Interrupts the idle step once a job has waited for the grace.
    static int jobWaitedLongEnough(void* self) {
        const qint64 posted = static_cast<Worker*>(self)->jobPostedNs.load(std::memory_order_relaxed);
        return posted != 0 && steadyNs() - posted >= kStepGraceNs ? 1 : 0;
    }
    // Called by post() with the mutex held.
    void jobPosted() {
        if (phase == IdlePhase::Step && jobPostedNs == 0) jobPostedNs = steadyNs();
        if (phase == IdlePhase::Checkpoint) sqlite3_interrupt(db->raw());
    }

    void idleStep() {
        if (!beginIdle(IdlePhase::Step)) return;
        sqlite3_progress_handler(db->raw(), kProgressSteps, &Worker::jobWaitedLongEnough, this);
        ++idleStepsRunning;
        if (idleWorkStopped) {
            idleWorkDue = false;
        } else {
            try {
                idleWorkDue = idleWork(*db);
            } catch (const std::exception& e) {
                // What is left waits until a later job gives the work another look.
                idleWorkDue = false;
                logLine(QStringLiteral("DbConnection - background work failed: ") + QString::fromUtf8(e.what()));
            }
        }
        --idleStepsRunning;
        if (db) sqlite3_progress_handler(db->raw(), 0, nullptr, nullptr);
        endIdle();
    }

    void checkpoint() {
        if (!beginIdle(IdlePhase::Checkpoint)) return;
        try {
            db->checkpointIfDue(kIdleCheckpointPages);
        } catch (const std::exception& e) {
            // The log stays and is copied next time; a damaged file stops the connection.
            logLine(QStringLiteral("DbConnection - checkpoint failed: ") + QString::fromUtf8(e.what()));
        }
        endIdle();
        if (db->damage()) stopOnDamage();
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

DbConnection::DbConnection(QString path, Opener opener, IdleWork idleWork)
    : m_path(std::move(path)), m_worker(std::make_shared<Worker>()) {
    auto worker = m_worker;
    if (idleWork) stopIdleWorkWithTheApplication();
    worker->idleWork = std::move(idleWork);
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
        // Work nobody waits for gives way; whatever of it was not committed is done again.
        m_worker->jobPosted();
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
