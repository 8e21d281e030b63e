#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <coroutine>
#include <memory>
#include <utility>

namespace vorel {

// Awaits a QFuture from a coroutine and resumes it exactly once, on the awaiting thread. A
// watcher can report "finished" a second time when the future completes while the watcher is
// being attached; resuming on that second report would re-enter a coroutine that has already
// run to its end and been freed. `co_await awaitFuture(f)` rethrows the future's exception.
template <typename T>
class FutureAwaiter {
public:
    explicit FutureAwaiter(QFuture<T> future) : m_future(std::move(future)) {}

    bool await_ready() const { return m_future.isFinished() || m_future.isCanceled(); }

    void await_suspend(std::coroutine_handle<> awaiting) {
        auto* watcher = new QFutureWatcher<T>();
        auto resumed = std::make_shared<bool>(false);
        QObject::connect(
            watcher, &QFutureWatcherBase::finished, watcher,
            [watcher, awaiting, resumed] {
                if (std::exchange(*resumed, true)) return;
                watcher->deleteLater();
                awaiting.resume();
            },
            Qt::SingleShotConnection);
        watcher->setFuture(m_future);
    }

    T await_resume() {
        if constexpr (std::is_void_v<T>)
            m_future.waitForFinished();
        else
            return m_future.result();
    }

private:
    QFuture<T> m_future;
};

template <typename T>
[[nodiscard]] FutureAwaiter<T> awaitFuture(QFuture<T> future) {
    return FutureAwaiter<T>(std::move(future));
}

}  // namespace vorel
