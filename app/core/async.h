#pragma once

#include "core/error_funnel.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <memory>

namespace vorel {

// How many coroutines started by fireAndForget have not ended yet. Nothing awaits a detached
// coroutine, so this count is the one proof that the work a step started has finished (a store
// written, a page rebuilt): a test waits for it to reach zero before it looks for what did not
// happen, and before its world goes.
class VOREL_EXPORT DetachedTasks {
public:
    [[nodiscard]] static int running();

    // Counts one detached coroutine for as long as it lives.
    class VOREL_EXPORT Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
};

// Starts a coroutine without waiting for it. A detached coroutine's exception would otherwise be
// lost inside its promise: this wrapper forwards it to the error funnel.
template <typename T>
void fireAndForget(QCoro::Task<T> task) {
    [](QCoro::Task<T> t) -> QCoro::Task<void> {
        const DetachedTasks::Scope counted;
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

}  // namespace vorel
