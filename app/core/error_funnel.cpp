/*
 * Sorts errors that escaped every handler into three routes, which share one filter.
 * `reportFromEventDispatch` picks the route from the event type and the receiver; the routes log,
 * and `report` alone goes on to the installed handler. That handler and the hooks flag are
 * process-wide state, kept in function-local statics.
 */
#include "core/error_funnel.h"

#include "core/error_text.h"
#include "platform/log.h"

#include <QEvent>
#include <stdexcept>

namespace vorel {

namespace {
// Built on first use, so an error reported while other statics are still being constructed finds a
// valid, empty handler.
ErrorFunnel::Handler& handlerSlot() {
    static ErrorFunnel::Handler handler;
    return handler;
}
bool& hooksFlag() {
    static bool installed = false;
    return installed;
}
}  // namespace

// Both parts must occur, in this exact case; a text with `LateInitializationError` alone passes on
// to the normal route.
bool ErrorFunnel::isFilteredError(const QString& text) {
    return text.contains(QLatin1String("_server")) && text.contains(QLatin1String("LateInitializationError"));
}

void ErrorFunnel::report(const QString& error, const QString& stackTrace) {
    if (isFilteredError(error)) {
        logLine(QStringLiteral("已过滤未捕获的 MCP _server 初始化错误: ") + error);
        return;
    }
    logLine(QStringLiteral("未捕获的异常: ") + error + QLatin1Char('\n') + stackTrace);
    // An empty `std::function` tests false, so with no handler set the error ends at the log line
    // above.
    if (auto& h = handlerSlot()) h(error, stackTrace);
}

void ErrorFunnel::report(std::exception_ptr error) { report(errorText(error)); }

void ErrorFunnel::reportFrameworkError(const QString& error, const QString& stackTrace) {
    if (isFilteredError(error)) {
        logLine(QStringLiteral("已过滤 MCP _server 初始化错误: ") + error);
        return;
    }
    qWarning().noquote() << QStringLiteral("Exception caught while handling an event: ") + error;
    logLine(error + QLatin1Char('\n') + stackTrace);
}

bool ErrorFunnel::reportPlatformError(const QString& error, const QString& stackTrace) {
    if (isFilteredError(error)) {
        logLine(QStringLiteral("已过滤平台 MCP _server 初始化错误: ") + error);
        return true;
    }
    logLine(QStringLiteral("平台错误: ") + error + QLatin1Char('\n') + stackTrace);
    return true;
}

void ErrorFunnel::reportFromEventDispatch(std::exception_ptr error, Receiver receiver, int eventType) {
    const QString text = errorText(error);
    // Timers and queued calls are the asynchronous work of the application: the zone's errors.
    const bool asynchronous = eventType == QEvent::Timer || eventType == QEvent::MetaCall;
    // The asynchronous test comes first, so a timer event delivered to a widget still reaches the
    // handler instead of the console-only route.
    if (asynchronous || !hooksInstalled()) {
        report(text);
    } else if (receiver == Receiver::Widget) {
        reportFrameworkError(text);
    } else {
        (void)reportPlatformError(text);
    }
}

void ErrorFunnel::setHandler(Handler handler) { handlerSlot() = std::move(handler); }

void ErrorFunnel::setHooksInstalled(bool installed) { hooksFlag() = installed; }

bool ErrorFunnel::hooksInstalled() { return hooksFlag(); }

}  // namespace vorel
