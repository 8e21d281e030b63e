#pragma once

#include "core/error_funnel.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <coroutine>
#include <memory>

namespace vorel {

// Starts a coroutine without waiting for it. A detached coroutine's exception would otherwise be
// lost inside its promise: this wrapper forwards it to the error funnel.
template <typename T>
void fireAndForget(QCoro::Task<T> task) {
    [](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            ErrorFunnel::report(std::current_exception());
        }
    }(std::move(task));
}

// "Is the widget that started this coroutine still shown?" after a co_await: hold a guard made
// before the wait and test it after.
class AliveGuard {
public:
    explicit AliveGuard(const QObject* owner) : m_owner(owner) {}
    bool alive() const { return !m_owner.isNull(); }
    explicit operator bool() const { return alive(); }

private:
    QPointer<const QObject> m_owner;
};

// Awaits a future that another thread finishes, resuming the coroutine exactly once. QCoro's own
// awaiter can resume it twice: a watcher attached while the worker finishes the future may report
// "finished" twice, and the second report resumed a coroutine that had already ended (a crash on
// freed memory, seen as a rare segfault under load). A failure stored in the future rethrows.
class FinishedFuture {
public:
    explicit FinishedFuture(QFuture<void> future) : m_future(std::move(future)) {}
    bool await_ready() const { return m_future.isFinished() || m_future.isCanceled(); }
    void await_suspend(std::coroutine_handle<> waiting) {
        auto* watcher = new QFutureWatcher<void>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, waiting] {
            watcher->disconnect();
            watcher->deleteLater();
            waiting.resume();
        });
        watcher->setFuture(m_future);
    }
    void await_resume() { m_future.waitForFinished(); }

private:
    QFuture<void> m_future;
};

}  // namespace vorel
