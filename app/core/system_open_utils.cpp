/*
 * Shows a file in the file browser, first by asking the desktop's file manager over the session
 * bus to select it, then, if that fails, by opening the containing folder with the URL launcher.
 * Failures end in the log and are not reported to the caller.
 */
#include "core/system_open_utils.h"

#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "platform/url_launcher.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QUrl>
#include <exception>

namespace vorel {

namespace {
QCoro::Task<bool> showItems(const QString& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) co_return false;
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    msg << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    QDBusPendingCall call = bus.asyncCall(msg, 5000);
    // A call that has already finished needs no waiting.
    if (!call.isFinished()) {
        QDBusPendingCallWatcher watcher(call);
        (void)co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished, std::chrono::seconds(6));
    }
    // The wait lasts a second longer than the call's own 5000 ms timeout, so that timeout normally
    // arrives first, as an error. A call still unfinished counts as failed.
    co_return call.isFinished() && !call.isError();
}
}  // namespace

QCoro::Task<void> SystemOpenUtils::revealFile(QString path) {
    try {
        const QString absolute = QFileInfo(path).absoluteFilePath();
        if (co_await showItems(absolute)) co_return;
        auto* launcher = plugin<UrlLauncher>();
        // Caught below, so a missing launcher is logged like other failures.
        if (!launcher) throw std::runtime_error("URL launcher is not registered");
        const QString folder = QFileInfo(absolute).absolutePath();
        if (!co_await launcher->launch(QUrl::fromLocalFile(folder)))
            logLine(QStringLiteral("SystemOpenUtils revealFile failed: cannot open ") + folder);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("SystemOpenUtils revealFile failed: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace vorel
