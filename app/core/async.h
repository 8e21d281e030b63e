#pragma once

#include "core/error_funnel.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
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

// Waits until `future` has finished (or was cancelled), resuming the caller exactly once. QCoro's
// own QFuture awaiter resumes on every "finished" its watcher announces, and Qt 6.4 can announce it
// twice when the future finishes on another thread while the watcher is being attached: the second
// resumption would run a coroutine that has already ended. Read the result (or the exception) from
// the future afterwards.
template <typename T>
QCoro::Task<void> whenFinished(QFuture<T> future) {
    if (future.isFinished() || future.isCanceled()) co_return;
    QFutureWatcher<T> watcher;
    // The awaiter takes the first signal only; a late second one reaches a watcher already gone.
    auto finished = qCoro(&watcher, &QFutureWatcherBase::finished);
    watcher.setFuture(future);
    co_await std::move(finished);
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

}  // namespace vorel
