// Notifications over D-Bus to a notification server on a bus of the test's own.
#include "plugins/dbus_local_notifications.h"
#include "platform/fake_notification_server.h"

#include <gtest/gtest.h>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

using namespace vorel;
using namespace vorel::test;

namespace {

// A private session bus: a dbus-daemon started for the test and stopped after it.
class PrivateBus {
public:
    PrivateBus() {
        // With --nofork the daemon stays a direct child, so terminate reaches it. With
        // --print-address it writes its address to standard output, where the first line is read.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        // On a failed start or no output within five seconds `address` stays empty, which the test
        // checks first.
        if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(5000)) return;
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        m_daemon.terminate();
        // Waits for the exit, so the QProcess is not destroyed while its process still runs.
        m_daemon.waitForFinished(5000);
    }
    QString address;

private:
    QProcess m_daemon;
};

}  // namespace

TEST(DbusLocalNotificationsTest, TheBodyReachesTheServerEscaped) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    // Server and client get connections with names of their own, so the calls really cross the
    // bus.
    QDBusConnection serverSide = QDBusConnection::connectToBus(bus.address, QStringLiteral("notification-server"));
    ASSERT_TRUE(serverSide.isConnected());
    FakeNotificationServer server;
    // The object is exported before the name is claimed, so whoever sees the name finds the object
    // behind it.
    ASSERT_TRUE(serverSide.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serverSide.registerService(QStringLiteral("org.freedesktop.Notifications")));

    QDBusConnection clientSide = QDBusConnection::connectToBus(bus.address, QStringLiteral("notification-client"));
    DbusLocalNotifications notifications(QStringLiteral("Vorel"), clientSide);
    // waitFor keeps the event loop running, which the fake server needs to answer from this same
    // thread.
    EXPECT_TRUE(QCoro::waitFor(notifications.initialize()));
    const auto id =
        QCoro::waitFor(notifications.show(QStringLiteral("Ann 发布了新的朋友圈"), QStringLiteral("a < b & c d e f")));
    ASSERT_TRUE(id.has_value());
    ASSERT_EQ(server.notices.size(), 1);
    EXPECT_EQ(server.notices[0].appName, "Vorel");
    EXPECT_EQ(server.notices[0].summary, "Ann 发布了新的朋友圈");
    EXPECT_EQ(server.notices[0].body, "a &lt; b &amp; c d e f");
    // The & of an inserted entity must not be escaped again: "<" gives "&lt;", not "&amp;lt;".
    EXPECT_EQ(DbusLocalNotifications::escapeBody(QStringLiteral("<b>x</b> & y")), "&lt;b&gt;x&lt;/b&gt; &amp; y");

    serverSide.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    // Named connections live in a process-wide table until they are disconnected.
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-client"));
}
