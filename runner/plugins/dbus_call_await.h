#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <chrono>

namespace vorel {

// Waits for an asynchronous D-Bus call (the UI thread keeps running) and returns the finished call;
// a call that does not answer within `timeout` comes back as an error.
inline QCoro::Task<QDBusPendingCall> awaitDbusCall(QDBusPendingCall call,
                                                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (call.isFinished()) co_return call;
    QDBusPendingCallWatcher watcher(call);
    (void)co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished, timeout);
    co_return call;
}

}  // namespace vorel
