/*
 * Shows and closes desktop notifications through the session's D-Bus notification service. Each
 * operation picks a bus, gives up at once if it is not connected, then sends one method call and
 * suspends until the reply or the timeout. The id that a successful show returns is what cancel
 * needs later.
 */
#include "plugins/dbus_local_notifications.h"

#include "platform/log.h"
#include "plugins/dbus_call_await.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace vorel {

namespace {
const char* const kNotificationsService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";

// The service's name doubles as its interface name, hence its use twice.
QDBusMessage call(const char* method) {
    return QDBusMessage::createMethodCall(QLatin1String(kNotificationsService), QLatin1String(kPath),
                                          QLatin1String(kNotificationsService), QLatin1String(method));
}
}  // namespace

// The body may be read as markup, so its special characters become entities: "a<b & c" gives
// "a&lt;b &amp; c". A single pass keeps the ampersands it inserts from being escaped again.
QString DbusLocalNotifications::escapeBody(const QString& body) {
    QString out;
    out.reserve(body.size());
    for (const QChar c : body) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

QDBusConnection DbusLocalNotifications::bus() const { return m_bus ? *m_bus : QDBusConnection::sessionBus(); }

QCoro::Task<bool> DbusLocalNotifications::initialize() {
    auto bus = this->bus();
    if (!bus.isConnected()) co_return false;
    QDBusPendingCall reply = co_await awaitDbusCall(bus.asyncCall(call("GetServerInformation")));
    // A timed-out call is unfinished yet carries no error, so both checks are needed.
    co_return !reply.isError() && reply.isFinished();
}

QCoro::Task<std::optional<quint32>> DbusLocalNotifications::show(QString title, QString body) {
    auto bus = this->bus();
    if (!bus.isConnected()) co_return std::nullopt;
    QDBusMessage msg = call("Notify");
    // Id 0 replaces no earlier notification, and -1 leaves the expiry to the server.
    msg << m_appName << quint32(0) << QString() << title << escapeBody(body) << QStringList() << QVariantMap()
        << qint32(-1);
    QDBusPendingReply<quint32> reply = co_await awaitDbusCall(bus.asyncCall(msg));
    // Must precede value(), which would block the thread on an unfinished reply.
    if (!reply.isFinished() || reply.isError()) {
        logLine(QStringLiteral("发送系统通知失败: ") + reply.error().message());
        co_return std::nullopt;
    }
    co_return reply.value();
}

QCoro::Task<bool> DbusLocalNotifications::cancel(quint32 id) {
    auto bus = this->bus();
    if (!bus.isConnected()) co_return false;
    QDBusMessage msg = call("CloseNotification");
    msg << id;
    QDBusPendingCall reply = co_await awaitDbusCall(bus.asyncCall(msg));
    co_return reply.isFinished() && !reply.isError();
}

}  // namespace vorel
