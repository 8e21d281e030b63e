#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace vorel {

// A one-shot result that several coroutines can await: the first `complete` wins, later ones are
// ignored. Waiters resume from the event loop, not inside `complete`, so the code that completes
// finishes its own steps first (an abort shows its notice before the waiting turn goes on).
template <typename T>
class Completer {
public:
    Completer() : m_shared(std::make_shared<Shared>()) {}

    [[nodiscard]] bool isCompleted() const { return m_shared->value.has_value(); }

    // False when a value was already set.
    bool complete(T value) {
        if (m_shared->value) return false;
        m_shared->value = std::move(value);
        auto waiters = std::move(m_shared->waiters);
        m_shared->waiters.clear();
        for (auto handle : waiters) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
        return true;
    }

    struct Awaiter {
        std::shared_ptr<typename Completer::Shared> shared;
        bool await_ready() const noexcept { return shared->value.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { shared->waiters.push_back(h); }
        T await_resume() { return *shared->value; }
    };
    // Awaits the value; a completed completer answers at once.
    [[nodiscard]] Awaiter future() const { return Awaiter{m_shared}; }

private:
    struct Shared {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<Shared> m_shared;
};

}  // namespace vorel
