#pragma once

#include "core/error_funnel.h"

#include <QCoro/QCoroTask>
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
